#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private Xvfb server, which is stopped afterwards.
# Usage: scripts/with-xvfb.sh command [arguments...]
set -euo pipefail

displayFile="$(mktemp)"
xvfbPid=""

cleanup()
{
    [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null || true
    rm -f "$displayFile"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$displayFile" >/dev/null 2>&1 &
xvfbPid=$!

for _ in $(seq 100); do [ -s "$displayFile" ] && break; sleep 0.1; done

if [ ! -s "$displayFile" ]; then
    echo "with-xvfb: Xvfb did not start" >&2
    exit 1
fi

export DISPLAY=":$(head -n1 "$displayFile")"
"$@"
