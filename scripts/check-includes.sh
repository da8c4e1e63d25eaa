#!/usr/bin/env bash
# Checks that no source folder includes from a folder above it. The order, bottom up:
# the sample model; storage; playback (decoding and streaming previews, the mixer); the Freesound
# client, which hands back playable previews; the browser session; the window; the plug-in.
#   check-includes.sh <source folder>
set -euo pipefail

layers=(model storage playback freesound session ui plugin)
source_dir="$1"
status=0

for ((i = 0; i < ${#layers[@]}; ++i)); do
    for ((j = i + 1; j < ${#layers[@]}; ++j)); do
        if grep -rnE "#include \"${layers[j]}/" "$source_dir/${layers[i]}"; then
            echo "${layers[i]} includes from ${layers[j]}, which is above it"
            status=1
        fi
    done
done

if ((status == 0)); then
    echo "no folder includes from one above it (${layers[*]})"
fi

exit $status
