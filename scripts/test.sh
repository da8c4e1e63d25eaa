#!/usr/bin/env bash
# Installs what the build needs, builds everything (plug-ins, tests, benchmarks) and runs every
# test; then (TAVIK_SANITIZERS=0 skips this) one clang build with the address and
# undefined-behaviour sanitizers that runs every test again and gives every fuzz target a short
# run, 20 seconds each (TAVIK_FUZZ_SECONDS sets how long, 0 skips them), and a thread-sanitizer
# build that runs the tests in which more than one thread takes part. The tests run against a
# private Xvfb server, so that the clipboard and popup-menu tests have a display. ccache keeps
# compiled objects between runs on the same machine. Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
stepStarted=$SECONDS

step()
{
    echo "==> $* (after $((SECONDS - started)) s)"
    stepStarted=$SECONDS
}

stepDone()
{
    echo "==> took $((SECONDS - stepStarted)) s"
}

step "installing packages"
bash scripts/install-deps.sh
stepDone

jobs="$(nproc)"
configureFlags=(-G Ninja)

if command -v ccache >/dev/null; then
    # Paths below the checkout are hashed relative to it, so a fresh clone reuses the cache.
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    ccache --max-size=20G >/dev/null
    configureFlags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

runTests()
{
    bash scripts/with-xvfb.sh ctest --test-dir "$1" --output-on-failure -j "$jobs" "${@:2}"
}

step "plain build"
cmake -S . -B build "${configureFlags[@]}" -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
stepDone

step "plain build: every test"
runTests build
stepDone

if [ "${TAVIK_SANITIZERS:-1}" = "1" ]; then
    # Undefined behaviour stops a run, except the findings inside JUCE that the suppressions
    # file lists; the fuzzers' coverage hooks ride along in this build.
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/fuzz/ubsan-suppressions.txt"
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"

    step "address and undefined-behaviour build (clang), with the fuzzers"
    CC=clang CXX=clang++ cmake -S . -B build-asan "${configureFlags[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
        -DTAVIK_FUZZERS=ON -DTAVIK_BUILD_BENCHMARKS=OFF
    cmake --build build-asan --target tavik_engine_tests tavik_tests tavik_host_tests tavik_fuzzers -j "$jobs"
    stepDone

    step "address and undefined-behaviour build: every test"
    runTests build-asan
    stepDone

    fuzzSeconds="${TAVIK_FUZZ_SECONDS:-20}"

    if [ "$fuzzSeconds" != "0" ]; then
        step "fuzzing, $fuzzSeconds s a target"
        TAVIK_FUZZ_BUILD_DIR=build-asan TAVIK_FUZZ_JOBS="$jobs" bash scripts/fuzz.sh "$fuzzSeconds"
        stepDone
    fi

    step "thread-sanitizer build"
    cmake -S . -B build-thread "${configureFlags[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" \
        -DTAVIK_SANITIZER=thread -DTAVIK_BUILD_BENCHMARKS=OFF
    cmake --build build-thread --target tavik_engine_tests tavik_tests tavik_host_tests -j "$jobs"
    stepDone

    # Tests that run on one thread only have nothing to show this sanitizer.
    step "thread-sanitizer build: the tests with more than one thread"
    runTests build-thread -E '^(SampleModel|SearchResponse|LookAndFeel|DrawingHelpers|LoadingOverlay|ResultRow|FileNaming|PreviewCache|Processor|Configure|Layers)\.'
    stepDone
fi

echo "==> all done in $((SECONDS - started)) s"
