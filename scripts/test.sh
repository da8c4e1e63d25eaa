#!/usr/bin/env bash
# Installs what the build needs, builds everything (plug-ins, tests, benchmarks) and runs every
# test, then runs the tests again in address/undefined and thread sanitizer builds
# (TAVIK_SANITIZERS=0 skips those), then gives every fuzz target a short run, 20 seconds each
# (TAVIK_FUZZ_SECONDS sets how long, 0 skips them). The tests run against a private Xvfb server,
# so that the clipboard and popup-menu tests have a display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
bash scripts/with-xvfb.sh ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${TAVIK_SANITIZERS:-1}" = "1" ]; then
    for sanitizer in address thread; do
        dir="build-$sanitizer"
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_SANITIZER="$sanitizer" -DTAVIK_BUILD_BENCHMARKS=OFF
        cmake --build "$dir" --target tavik_tests -j "$jobs"
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
            bash scripts/with-xvfb.sh ctest --test-dir "$dir" --output-on-failure -j "$jobs"
    done
fi

fuzzSeconds="${TAVIK_FUZZ_SECONDS:-20}"

if [ "$fuzzSeconds" != "0" ]; then
    TAVIK_FUZZ_JOBS="$jobs" bash scripts/fuzz.sh "$fuzzSeconds"
fi
