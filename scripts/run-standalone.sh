#!/usr/bin/env bash
# Installs what the build needs, builds the Standalone application and launches it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target TavikSorn_Standalone -j "$(nproc)"
exec "build/TavikSorn_artefacts/Release/Standalone/Tavik Sorn" "$@"
