#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, address and undefined sanitizers) and runs
# each one on a temporary copy of its seed corpus in fuzz/corpus.
#
# Usage: scripts/fuzz.sh [seconds per target] [target...]
#   seconds            how long each target runs (default 30)
#   target             fuzz target names without the fuzz_ prefix (default: all of them)
#   TAVIK_FUZZ_RUNS=N  run N inputs per target instead of a fixed time
#   TAVIK_FUZZ_JOBS=N  build jobs (default 2)
#   TAVIK_FUZZ_BUILD_DIR=D  the clang build to use (default build-fuzz; the test command's
#                      address-sanitizer build, build-asan, has the fuzzers too)
#
# Prints the number of inputs each target ran and fails when any of them finds a crash, a leak,
# undefined behaviour or a broken invariant. Inputs that fail are kept in
# build-fuzz/fuzz-artifacts/<target>/, full logs in build-fuzz/fuzz-logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
shift || true
targets=("$@")

if [ "${#targets[@]}" -eq 0 ]; then
    targets=(search_response credentials library_reader plugin_state file_naming)
fi

# The project's build packages, clang with its fuzzer and sanitizer runtimes among them.
bash scripts/install-deps.sh

buildDir="${TAVIK_FUZZ_BUILD_DIR:-build-fuzz}"

if [ ! -f "$buildDir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$buildDir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_FUZZERS=ON \
        -DTAVIK_BUILD_TESTS=OFF -DTAVIK_BUILD_BENCHMARKS=OFF
fi

cmake --build "$buildDir" --target tavik_fuzzers -j "${TAVIK_FUZZ_JOBS:-2}"

# Undefined behaviour stops the run, except the findings in JUCE listed in the suppressions file
# (the fuzzers default to the same).
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/fuzz/ubsan-suppressions.txt"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

if [ -n "${TAVIK_FUZZ_RUNS:-}" ]; then
    limit=(-runs="$TAVIK_FUZZ_RUNS")
else
    limit=(-max_total_time="$seconds")
fi

workDir="$(mktemp -d)"
trap 'rm -rf "$workDir"' EXIT

mkdir -p "$buildDir/fuzz-logs"
failed=()

for target in "${targets[@]}"; do
    fuzzer="$buildDir/fuzz/fuzz_$target"
    seeds="fuzz/corpus/$target"
    artifacts="$buildDir/fuzz-artifacts/$target"
    log="$buildDir/fuzz-logs/$target.log"

    if [ ! -x "$fuzzer" ] || [ ! -d "$seeds" ]; then
        echo "$target: no such fuzz target" >&2
        failed+=("$target")
        continue
    fi

    corpus="$workDir/$target"
    mkdir -p "$corpus" "$artifacts"
    cp -R "$seeds/." "$corpus/"

    status=0
    "$fuzzer" "${limit[@]}" -timeout=25 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" >"$log" 2>&1 || status=$?

    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"

    if [ "$status" -eq 0 ]; then
        echo "$target: ${runs:-?} inputs in ${took:-?} s (${rate:-?} exec/s), no failure"
    else
        echo "$target: FAILED after ${runs:-?} inputs (exit $status); see $log"
        grep -E "^(==[0-9]+==ERROR|SUMMARY|Invariant broken|.*runtime error)|Test unit written to" "$log" | head -n 8 || true
        failed+=("$target")
    fi
done

if [ "${#failed[@]}" -ne 0 ]; then
    echo "Failing fuzz targets: ${failed[*]}" >&2
    exit 1
fi

echo "All ${#targets[@]} fuzz targets ran without a failure."
