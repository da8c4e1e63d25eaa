#!/usr/bin/env bash
# Launches the built Standalone under Xvfb with a temporary home folder, waits for its window,
# takes a screenshot, closes it with its own close button and checks that it exits cleanly.
#   scripts/check-standalone.sh <path to the Standalone binary> <output folder>
set -euo pipefail

app="$1"
out="${2:-standalone-check}"
mkdir -p "$out"

home="$(mktemp -d)"
displayFile="$(mktemp)"
xvfbPid=""
appPid=""

cleanup()
{
    [ -n "$appPid" ] && kill -9 "$appPid" 2>/dev/null || true
    [ -n "$xvfbPid" ] && kill "$xvfbPid" 2>/dev/null || true
    rm -rf "$home" "$displayFile"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$displayFile" >/dev/null 2>&1 &
xvfbPid=$!

for _ in $(seq 100); do [ -s "$displayFile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$displayFile")"

HOME="$home" "$app" >"$out/standalone.log" 2>&1 &
appPid=$!

window=""
for _ in $(seq 200); do
    window="$(xdotool search --name '^Tavik Sorn$' 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$appPid" 2>/dev/null || { echo "the Standalone exited before showing its window"; cat "$out/standalone.log"; exit 1; }
    sleep 0.1
done

[ -n "$window" ] || { echo "no 'Tavik Sorn' window appeared"; exit 1; }

sleep 1
xwd -root -silent > "$out/standalone.xwd"
shot="$out/standalone.xwd"

if command -v convert >/dev/null 2>&1 && convert "xwd:$out/standalone.xwd" "$out/standalone.png" 2>/dev/null; then
    shot="$out/standalone.png"
    rm -f "$out/standalone.xwd"
fi

echo "window $window found; screenshot in $shot"

# The close button sits at the right end of the window's own title bar.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove "$((X + WIDTH - 17))" "$((Y + 13))" click 1

for _ in $(seq 100); do
    kill -0 "$appPid" 2>/dev/null || break
    sleep 0.1
done

if kill -0 "$appPid" 2>/dev/null; then
    echo "the Standalone did not close within 10 seconds"
    exit 1
fi

set +e
wait "$appPid"
status=$?
set -e
appPid=""

echo "the Standalone exited with code $status"
[ "$status" -eq 0 ]
