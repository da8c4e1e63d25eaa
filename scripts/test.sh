#!/usr/bin/env bash
# Installs what the build needs, builds everything (plug-ins, tests, benchmarks) and runs every
# test, then runs the tests again in address/undefined and thread sanitizer builds
# (TAVIK_SANITIZERS=0 skips those).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${TAVIK_SANITIZERS:-1}" = "1" ]; then
    for sanitizer in address thread; do
        dir="build-$sanitizer"
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_SANITIZER="$sanitizer" -DTAVIK_BUILD_BENCHMARKS=OFF
        cmake --build "$dir" --target tavik_tests -j "$jobs"
        # Plug-ins are loaded by the host tests only in the plain build: a sanitized host cannot
        # load a sanitized plug-in's second runtime copy reliably.
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=0" \
            ctest --test-dir "$dir" --output-on-failure -j "$jobs" -E "PluginHost"
    done
fi
