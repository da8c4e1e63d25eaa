#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the checks need, and any packages
# named as arguments (scripts/fuzz.sh adds clang that way). Run as root.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git patch
    juce-modules-source lv2-dev
    libasound2-dev libjack-jackd2-dev libcurl4-gnutls-dev libfreetype-dev libfontconfig-dev libfribidi-dev
    libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev libmpg123-dev libsamplerate0-dev librubberband-dev
    libgtest-dev libgmock-dev nlohmann-json3-dev
    fonts-dejavu-core fonts-droid-fallback fonts-nanum fonts-noto-cjk fontconfig
    lilv-utils sordi ardour xvfb xdotool x11-utils x11-apps lame
    clang libclang-rt-14-dev lld ccache
    dpkg-dev file lintian desktop-file-utils appstream librsvg2-bin
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
