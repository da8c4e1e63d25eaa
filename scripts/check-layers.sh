#!/usr/bin/env bash
# Checks that a library uses nothing defined by the libraries above it: every symbol it needs
# from elsewhere must not be one that an upper library defines.
#   check-layers.sh <library> <upper library>...
set -euo pipefail

lower="$1"
shift

needed=$(nm -P --undefined-only "$lower" | awk 'NF >= 2 { print $1 }' | sort -u)
provided=$(for upper in "$@"; do nm -P --defined-only --extern-only "$upper" | awk 'NF >= 2 && $2 != "V" && $2 != "W" && $2 != "u" { print $1 }'; done | sort -u)
crossing=$(comm -12 <(printf '%s\n' "$needed") <(printf '%s\n' "$provided") || true)

if [[ -n "$crossing" ]]; then
    echo "$(basename "$lower") uses $(printf '%s\n' "$crossing" | wc -l) symbols of the layers above it, for example:"
    printf '%s\n' "$crossing" | head -20 | c++filt
    exit 1
fi

echo "$(basename "$lower") uses nothing of $(for upper in "$@"; do basename "$upper"; done | tr '\n' ' ')"
