#!/usr/bin/env bash
# Usage: check-shipped-names.sh NAMES_FILE BINARY...
# Fails when any binary holds one of the names in NAMES_FILE (one a line, # comments) as a whole
# word in its symbols (demangled, the full table when there is one, else the dynamic one) or in
# its strings. Lists every name found and where.
set -euo pipefail

namesFile="$1"
shift

mapfile -t names < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$namesFile" | grep -v '^$')

if [ "${#names[@]}" -eq 0 ]; then
    echo "no names in $namesFile" >&2
    exit 1
fi

found=0

for binary in "$@"; do
    if [ ! -f "$binary" ]; then
        echo "no such binary: $binary" >&2
        exit 1
    fi

    text="$( { nm -C "$binary" 2>/dev/null || nm -C -D "$binary"; strings -a "$binary"; } )"

    for name in "${names[@]}"; do
        if hits="$(grep -w -F -- "$name" <<<"$text")"; then
            echo "$(basename "$binary"): holds $name, e.g. $(head -n 1 <<<"$hits")"
            found=1
        fi
    done
done

if [ "$found" -ne 0 ]; then
    exit 1
fi

echo "none of ${#names[@]} test-only names in $# binaries"
