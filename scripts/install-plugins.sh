#!/usr/bin/env bash
# Installs what the build needs, builds the VST3 and LV2 and copies them where Linux hosts look
# for one user's plug-ins: ~/.vst3/Tavik Sorn.vst3 and ~/.lv2/Tavik Sorn.lv2 (an earlier copy is
# replaced). Under sudo they go to the user who asked (SUDO_USER), never to root's own folders,
# and belong to that user. --no-build copies what the build folder (TAVIK_BUILD_DIR, default
# build) already holds.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--no-build" ]; then
    bash scripts/install-deps.sh
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    cmake --build build --target TavikSorn_VST3 TavikSorn_LV2 -j "$(nproc)"
fi

user="$(id -un)"
home="$HOME"

if [ "$(id -u)" = "0" ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != "root" ]; then
    user="$SUDO_USER"
    home="$(getent passwd "$user" | cut -d: -f6)"

    if [ -z "$home" ] || [ ! -d "$home" ]; then
        echo "The home folder of $user was not found." >&2
        exit 1
    fi
fi

artefacts="${TAVIK_BUILD_DIR:-build}/TavikSorn_artefacts/Release"

for format in vst3 lv2; do
    case "$format" in
        vst3) bundle="$artefacts/VST3/Tavik Sorn.vst3" ;;
        lv2)  bundle="$artefacts/LV2/Tavik Sorn.lv2" ;;
    esac

    if [ ! -d "$bundle" ]; then
        echo "$bundle is not built." >&2
        exit 1
    fi

    folder="$home/.$format"
    target="$folder/$(basename "$bundle")"
    created=0
    [ -d "$folder" ] || created=1
    mkdir -p "$folder"
    rm -rf "$target"
    cp -R "$bundle" "$target"

    if [ "$user" != "$(id -un)" ]; then
        chown -R "$user:$(id -gn "$user")" "$target"
        [ "$created" = "0" ] || chown "$user:$(id -gn "$user")" "$folder"
    fi

    echo "Installed $target (for $user)"
done
