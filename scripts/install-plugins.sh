#!/usr/bin/env bash
# Installs what the build needs, builds the VST3 and LV2 and copies them where Linux hosts look
# for them: ~/.vst3/Tavik Sorn.vst3 and ~/.lv2/Tavik Sorn.lv2 (an earlier copy is replaced).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target TavikSorn_VST3 TavikSorn_LV2 -j "$(nproc)"

artefacts=build/TavikSorn_artefacts/Release

for format in vst3 lv2; do
    case "$format" in
        vst3) bundle="$artefacts/VST3/Tavik Sorn.vst3" ;;
        lv2)  bundle="$artefacts/LV2/Tavik Sorn.lv2" ;;
    esac

    target="$HOME/.$format/$(basename "$bundle")"
    mkdir -p "$HOME/.$format"
    rm -rf "$target"
    cp -R "$bundle" "$target"
    echo "Installed $target"
done
