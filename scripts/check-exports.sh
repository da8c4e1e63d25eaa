#!/usr/bin/env bash
# Usage: check-exports.sh LIBRARY NAME...
# Passes when the shared library's dynamic symbol table defines exactly the names given: the
# plug-in format's entry points, and no other function or object. Prints how many it exports.
set -euo pipefail

library="$1"
shift

if [ ! -f "$library" ]; then
    echo "no such library: $library" >&2
    exit 1
fi

# Defined dynamic symbols, without the absolute symbols that name version nodes.
exported="$(nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | sort -u)"
functions="$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWwi]$/ { print $3 }' | sort -u)"
expected="$(printf '%s\n' "$@" | sort -u)"

echo "$(basename "$library"): $(printf '%s' "$functions" | grep -c . || true) exported functions, $(printf '%s' "$exported" | grep -c . || true) exported symbols in all"

if [ "$exported" != "$expected" ]; then
    echo "expected exactly these exports:" >&2
    printf '  %s\n' $expected >&2
    echo "but the library exports (first 40 shown):" >&2
    printf '%s\n' "$exported" | head -n 40 | sed 's/^/  /' >&2
    exit 1
fi
