#!/usr/bin/env bash
# Loads the built LV2 and VST3 in a real DAW: Ardour's headless session tool (Debian's ardour,
# "None (Dummy)" audio backend) creates a session with each plug-in on a stereo track, rolls,
# sets "Preview Gain" to 0.5 through Ardour and saves; a fresh Ardour process reopens the session
# and checks that both instances and both gains came back (scripts/ardour-session-check.lua).
#   scripts/check-ardour-session.sh <VST3 bundle> <LV2 bundle> <LV2 URI> <output folder>
#
# Ardour runs with a home, configuration and plug-in cache of its own in a temporary folder, and
# sees only the two bundles given. Ardour's headless tool reads VST3 plug-ins only from its plug-in
# cache, so the package's VST3 scanner indexes the bundle first. The plug-in searches Freesound
# only when its window asks; the check fails if it made any request (they would all go to a
# listener on 127.0.0.1).
set -euo pipefail

vst3Bundle="$(realpath "$1")"
lv2Bundle="$(realpath "$2")"
lv2Uri="$3"
out="$(realpath -m "$4")"

here="$(cd "$(dirname "$0")" && pwd)"
script="$here/ardour-session-check.lua"
luaSession="$(command -v ardour7-lua || true)"
# The scanner is not on the PATH; like ardour7-lua, it finds Ardour's libraries in its folder.
vst3Scanner="/usr/lib/ardour7/ardour-vst3-scanner"

if [ -z "$luaSession" ] || [ ! -x "$vst3Scanner" ]; then
    echo "Ardour's ardour7-lua and ardour-vst3-scanner are missing: scripts/install-deps.sh installs Debian's ardour"
    exit 1
fi

[ -d "$vst3Bundle" ] || { echo "no VST3 bundle at $vst3Bundle"; exit 1; }
[ -d "$lv2Bundle" ] || { echo "no LV2 bundle at $lv2Bundle"; exit 1; }

rm -rf "$out"
mkdir -p "$out"

work="$(mktemp -d)"
childPid=""
xvfbPid=""
listenerPid=""

cleanup()
{
    if [ -n "$childPid" ]; then
        kill -KILL "$childPid" 2>/dev/null || true
    fi

    if [ -n "$xvfbPid" ]; then
        kill "$xvfbPid" 2>/dev/null || true
    fi

    if [ -n "$listenerPid" ]; then
        kill "$listenerPid" 2>/dev/null || true
    fi

    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# JUCE's plug-ins open an X display when they start (":0" if none is set), so they get a private
# Xvfb server of their own rather than whatever display this machine has.
# Like the listener below, it ends by itself after the longest run the steps allow (they are
# given 270 s in all, and CTest 300 s), should this script be killed without its clean-up.
timeout 290 Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfbPid=$!

for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# A private home and XDG folders: Ardour writes its configuration, plug-in scan log and plug-in
# cache there, and the plug-in its runtime folder.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Only the built bundles: each plug-in search path holds nothing but a link to one of them.
mkdir -p "$work/lv2" "$work/vst3"
ln -s "$lv2Bundle" "$work/lv2/$(basename "$lv2Bundle")"
ln -s "$vst3Bundle" "$work/vst3/$(basename "$vst3Bundle")"
export LV2_PATH="$work/lv2" VST3_PATH="$work/vst3"
unset LXVST_PATH VST_PATH LADSPA_PATH WAYLAND_DISPLAY || true

# The plug-in's service origin and every proxy point at a listener on 127.0.0.1 that writes down
# each connection and closes it: no request can leave the machine, and none may be made.
timeout 290 perl -MIO::Socket::INET -e '
    my $server = IO::Socket::INET->new (LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 16, ReuseAddr => 1) or die "listen: $!";
    open (my $portFile, ">", $ARGV[0]) or die; print $portFile $server->sockport, "\n"; close $portFile;
    while (my $client = $server->accept) {
        my $line = <$client> // "";
        open (my $log, ">>", $ARGV[1]) or die; print $log "connection: $line"; close $log;
        close $client;
    }' "$work/listener-port" "$work/connections" &
listenerPid=$!

for _ in $(seq 100); do [ -s "$work/listener-port" ] && break; sleep 0.1; done
[ -s "$work/listener-port" ] || { echo "the loopback listener did not start"; exit 1; }
listener="http://127.0.0.1:$(head -n1 "$work/listener-port")"

export http_proxy="$listener" https_proxy="$listener" HTTPS_PROXY="$listener" ALL_PROXY="$listener"
unset no_proxy NO_PROXY || true

# Runs a command with a time limit, its output in a log file; ends it if this script is stopped.
run()
{
    local seconds="$1" log="$2"
    shift 2

    timeout --kill-after=10 "$seconds" "$@" >"$log" 2>&1 &
    childPid=$!

    local status=0
    wait "$childPid" || status=$?
    childPid=""
    return "$status"
}

started=$SECONDS

step()
{
    local name="$1" seconds="$2"
    shift 2

    local status=0
    run "$seconds" "$out/$name.log" "$@" || status=$?

    # Ardour's own chatter (its event-loop and pool messages) stays in the log.
    grep -E '^(ok|FAILED|note): |check\(s\) failed|all checks passed' "$out/$name.log" || true

    if [ "$status" -ne 0 ]; then
        [ "$status" -eq 124 ] && echo "$name: no end within $seconds s"
        echo "$name failed with status $status; its log, $out/$name.log, ends:"
        tail -n 30 "$out/$name.log"
        exit 1
    fi
}

echo "== scanning the VST3 into Ardour's plug-in cache"
step vst3-scan 30 env LD_LIBRARY_PATH=/usr/lib/ardour7 "$vst3Scanner" --force "$work/vst3/$(basename "$vst3Bundle")"

echo "== creating the session"
step create 120 "$luaSession" "$script" create "$work/session" tavik "$lv2Uri"

echo "== reopening it in a fresh Ardour"
step reopen 120 "$luaSession" "$script" reopen "$work/session" tavik "$lv2Uri"

if [ -s "$work/connections" ]; then
    echo "FAILED: a plug-in made network requests:"
    cat "$work/connections"
    exit 1
fi

echo "ok: no plug-in made a network request"
cp "$work/session/tavik.ardour" "$work/session/reopened.ardour" "$out/" 2>/dev/null || true
echo "Ardour kept both plug-ins and their gain ($((SECONDS - started)) s); logs and session files in $out"
