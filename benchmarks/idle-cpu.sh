#!/usr/bin/env bash
# Prints the CPU that the open Standalone uses while nobody touches it, as % of one core over
# 10 seconds, under Xvfb: once with an empty list, once with 30 results listed (served by a
# stand-in search service on 127.0.0.1). The baseline is an empty JUCE window of the same size:
# what JUCE's own window machinery costs on this machine. It stays open beside every window
# measured, and is measured over the same seconds: the machine's noise (the bare window alone
# varies by a third from one minute to the next) then weighs on both figures alike.
#   benchmarks/idle-cpu.sh [path to the Standalone binary] [path to tavik_bare_window] [path to tavik_playing_window]
# The Standalone is the test-only build (target TavikSornLoopback_Standalone), whose processor
# talks to the stand-in service; the shipped one talks to Freesound only.
# Last, when tavik_playing_window is there: the window while a preview plays through a stand-in
# audio device (the Standalone has none under Xvfb), its message thread counted alone. A click on
# the start of the row's waveform every 3 s keeps the four-second preview playing. Then the same
# window once its one preview has played to its end.
# Each measurement also lists the wake-ups per second of every thread (its context switches,
# voluntary and not, summed by thread name).
#   (IDLE_CPU_SCREENSHOT=<file.xwd> also keeps a screenshot of the 30 results.)
#   IDLE_CPU_THREADS=1 also lists every thread on its own.
#   IDLE_CPU_BEFORE=<build folder of an earlier checkout> measures its Standalone and playing
#   window too, in the same run, and prints their wake-ups beside these.
set -euo pipefail
cd "$(dirname "$0")/.."

app="${1:-build/tests/TavikSornLoopback_artefacts/Release/Standalone/Tavik Sorn Loopback}"
bare="${2:-build/benchmarks/tavik_bare_window}"
playing="${3:-build/benchmarks/tavik_playing_window}"
seconds="${IDLE_CPU_SECONDS:-10}"   # IDLE_CPU_SECONDS: a longer look evens out a noisy machine
work="$(mktemp -d)"
pids=()

cleanup()
{
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A stand-in for the search service: every search gets 30 commercial-safe results, each with a
# waveform image, so that the rows in view show their waveforms.
cat > "$work/server.py" <<'PY'
import http.server, json, math, struct, sys, zlib
def png(width=120, height=71):
    # A waveform image as the service draws one: dark background, a light shape around the middle.
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            half = (0.2 + 0.8 * abs(math.sin(x / 9.0))) * height / 2
            row += bytes([230, 140, 60, 255] if abs(y - height / 2) <= half else [0, 0, 0, 255])
        rows.append(bytes(row))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
image = png()
preview = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        origin = "http://" + self.headers["Host"]
        if self.path.startswith("/images/"):
            body, kind = image, "image/png"
        elif self.path.startswith("/previews/"):
            body, kind = preview, "audio/mpeg"
        else:
            results = [{"id": i, "name": "idle sound %d" % i, "username": "bench", "duration": 1.5,
                        "license": "http://creativecommons.org/publicdomain/zero/1.0/",
                        "images": {"waveform_m": "%s/images/%d.png" % (origin, i)},
                        "previews": {"preview-hq-mp3": "%s/previews/%d.mp3" % (origin, i)}} for i in range(1, 31)]
            body, kind = json.dumps({"count": 30, "next": None, "results": results}).encode(), "application/json"
        self.send_response(200); self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
# A four-second preview, a quiet 220 Hz tone made with lame: the playhead crosses a pixel column
# of the row's waveform every tick, the most repaints it ever asks for.
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<h", int(3000 * math.sin(2 * math.pi * 220 * i / 44100))) for i in range(44100 * 4)))
PY
lame --quiet -b 128 "$work/tone.wav" "$work/tone.mp3"

python3 "$work/server.py" "$work/tone.mp3" > "$work/port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -n1 "$work/port")"

Xvfb -displayfd 3 -screen 0 1920x900x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"

# Context switches (voluntary and not) of every thread of a process: "<tid> <count> <name>".
switches()
{
    local t
    for t in /proc/"$1"/task/*; do
        awk -v tid="${t##*/}" -v name="$(cat "$t/comm" 2>/dev/null || echo gone)" \
            '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { n += $2 } END { print tid, n, name }' "$t/status" 2>/dev/null || true
    done
}

# Wake-ups per second by thread name between two snapshots; a thread born meanwhile counts from 0.
wakeups()   # <before file> <after file> <seconds>
{
    awk -v s="$3" 'NR == FNR { seen[$1] = $2; next }
                   { name = $3; for (i = 4; i <= NF; ++i) name = name " " $i
                     rate[name] += ($2 - seen[$1]) / s; threads[name]++ }
                   END { for (n in rate) printf "%s\t%d\t%.1f\n", n, threads[n], rate[n] }' "$1" "$2" | sort
}

# The clicks that keep the preview playing end with their measurement, before the next window opens.
clicker=""
stopClicking()
{
    if [ -n "$clicker" ]; then
        kill "$clicker" 2>/dev/null || true
        wait "$clicker" 2>/dev/null || true
        clicker=""
    fi
}

measure()   # <label> [program] [window name] [tag]
{
    local program="${2:-$app}" name="${3:-Tavik Sorn}" tag="${4:-now}"
    local pid window=""

    if [ "$1" = "bare-window" ] && [ -n "$barePid" ]; then
        pid="$barePid"
    else
        local home="$work/home-$1-$tag"
        mkdir -p "$home/.config/Tavik/Tavik Sorn/Auth"
        printf '{"client_id": "", "api_key": "benchkey"}' > "$home/.config/Tavik/Tavik Sorn/Auth/credentials.json"
        HOME="$home" TAVIK_SORN_TEST_ORIGIN="http://127.0.0.1:$port" "$program" >/dev/null 2>&1 &
        pid=$!
        pids+=("$pid")

        for _ in $(seq 200); do
            window="$(xdotool search --name "^$name\$" 2>/dev/null | head -n1 || true)"
            [ -n "$window" ] && break
            sleep 0.1
        done
        [ -n "$window" ] || { echo "no window"; exit 1; }
    fi

    if [ "$1" = "playing" ] || [ "$1" = "ended" ]; then
        # No Options bar above the editor here: the search field at (36, 93), row 1's play
        # square at (58, 162).
        eval "$(xdotool getwindowgeometry --shell "$window")"
        xdotool mousemove "$((X + 40))" "$((Y + 93))" click 1
        xdotool type --delay 20 "rain"
        xdotool key Return
        sleep 2
        xdotool mousemove "$((X + 58))" "$((Y + 162))" click 1
        xdotool mousemove "$((X + 600))" "$((Y + 20))"
        if [ "$1" = "playing" ]; then
            ( while sleep 3; do xdotool mousemove "$((X + 252))" "$((Y + 171))" click 1; done ) &
            clicker=$!
            pids+=("$clicker")
        else
            sleep 4   # the four-second preview plays to its end
        fi
    fi

    if [ "$1" = "30-results" ]; then
        # Click into the search field (below the title bar: 24 + 12, 76 + 17 in the editor) and search.
        eval "$(xdotool getwindowgeometry --shell "$window")"
        xdotool mousemove "$((X + 40))" "$((Y + 27 + 93))" click 1
        xdotool type --delay 20 "rain"
        xdotool key Return
    fi

    sleep 3   # let it settle (search answered, list drawn)

    # IDLE_CPU_SCREENSHOT=<file.xwd> keeps a picture of the listed results, to check by eye.
    if [ "$1" = "30-results" ] && [ -n "${IDLE_CPU_SCREENSHOT:-}" ]; then
        xwd -root -silent > "$IDLE_CPU_SCREENSHOT"
    elif [ "$1" = "playing" ] && [ -n "${IDLE_CPU_SCREENSHOT:-}" ]; then
        xwd -root -silent > "${IDLE_CPU_SCREENSHOT%.xwd}-playing.xwd"
    fi

    # Run time of every thread of the process, in nanoseconds (finer than the 10 ms clock ticks).
    runtime() { cat /proc/"${1:-$pid}"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f", sum }'; }
    mainThread() { awk '{ printf "%.0f", $1 }' /proc/"$pid"/task/"$pid"/schedstat; }
    local before after mainBefore mainAfter bareBefore=0 bareAfter=0
    switches "$pid" > "$work/switches-before"
    [ -n "$barePid" ] && bareBefore="$(runtime "$barePid")"
    before="$(runtime)"
    mainBefore="$(mainThread)"
    sleep "$seconds"
    after="$(runtime)"
    mainAfter="$(mainThread)"
    [ -n "$barePid" ] && bareAfter="$(runtime "$barePid")"
    # The bare window over these same seconds is the baseline.
    if [ -n "$barePid" ]; then
        baseline="$(awk -v b="$bareBefore" -v a="$bareAfter" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * (a - b) / (s * 1e9) }')"
    fi
    switches "$pid" > "$work/switches-after"
    wakeups "$work/switches-before" "$work/switches-after" "$seconds" > "$work/wakeups-$1-$tag"

    # IDLE_CPU_THREADS=1: every thread on its own, with where it sleeps.
    if [ -n "${IDLE_CPU_THREADS:-}" ]; then
        echo "  $1 ($tag), per thread: tid, wake-ups per second, name, kernel wait channel"
        awk -v s="$seconds" 'NR == FNR { seen[$1] = $2; next }
                             { name = $3; for (i = 4; i <= NF; ++i) name = name " " $i
                               printf "    %-8s %8.1f  %s\n", $1, ($2 - seen[$1]) / s, name }' "$work/switches-before" "$work/switches-after" |
            while read -r tid rest; do echo "    $tid $rest  $(cat /proc/"$pid"/task/"$tid"/wchan 2>/dev/null)"; done
    fi

    if [ "$tag" != "now" ]; then
        stopClicking
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return
    fi

    if [ "$1" = "playing" ] || [ "$1" = "ended" ]; then
        local whole main
        whole="$(awk -v b="$before" -v a="$after" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * (a - b) / (s * 1e9) }')"
        main="$(awk -v b="$mainBefore" -v a="$mainAfter" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * (a - b) / (s * 1e9) }')"
        printf "%-9s window (message thread) %6.3f %% of one core over %d s   (%.3f %% above the bare window's %.3f %%; target: at most 2 %%)\n" \
               "$1:" "$main" "$seconds" "$(awk -v p="$main" -v b="${baseline:-0}" 'BEGIN { print p - b }')" "${baseline:-0}"
        printf "          whole process %6.3f %% (with the stand-in audio thread and the decoder)\n" "$whole"
        stopClicking
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return
    fi

    local percent
    percent="$(awk -v b="$before" -v a="$after" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * (a - b) / (s * 1e9) }')"

    if [ "$1" = "bare-window" ]; then
        printf "idle CPU, %-12s %6.3f %% of one core over %d s   (JUCE's own floor on this machine)\n" "$1:" "$percent" "$seconds"
    elif [ -n "$baseline" ]; then
        printf "idle CPU, %-12s %6.3f %% of one core over %d s   (%.3f %% above the bare window's %.3f %% over the same seconds; target: at most 0.3 %%)\n" \
               "$1:" "$percent" "$seconds" "$(awk -v p="$percent" -v b="$baseline" 'BEGIN { print p - b }')" "$baseline"
    else
        printf "idle CPU, %-12s %6.3f %% of one core over %d s   (target: at most 0.3 %%)\n" "$1:" "$percent" "$seconds"
    fi

    if [ "$pid" != "$barePid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}
baseline=""
barePid=""
before="${IDLE_CPU_BEFORE:-}"
if [ -n "$before" ]; then
    beforeApp="$before/tests/TavikSornLoopback_artefacts/Release/Standalone/Tavik Sorn Loopback"
    beforePlaying="$before/benchmarks/tavik_playing_window"
fi

labels=()
if [ -x "$bare" ]; then
    # The bare window opens first, at the right-hand edge of the screen, clear of the windows
    # measured (which open in the middle), and stays open to the end.
    "$bare" >/dev/null 2>&1 &
    barePid=$!
    pids+=("$barePid")
    bareWindow=""
    for _ in $(seq 200); do
        bareWindow="$(xdotool search --name "^Bare JUCE Window\$" 2>/dev/null | head -n1 || true)"
        [ -n "$bareWindow" ] && break
        sleep 0.1
    done
    [ -n "$bareWindow" ] || { echo "no bare window"; exit 1; }
    eval "$(xdotool getwindowgeometry --shell "$bareWindow")"
    xdotool windowmove "$bareWindow" "$((1920 - WIDTH))" 0
    sleep 1
    measure "bare-window" "$bare" "Bare JUCE Window"
    labels+=("bare-window")
fi
for label in "empty-list" "30-results"; do
    measure "$label"
    labels+=("$label")
    if [ -n "$before" ] && [ -x "$beforeApp" ]; then
        measure "$label" "$beforeApp" "Tavik Sorn" "before"
    fi
done
if [ -x "$playing" ]; then
    for label in "playing" "ended"; do
        measure "$label" "$playing" "Tavik Sorn"
        labels+=("$label")
        if [ -n "$before" ] && [ -x "$beforePlaying" ]; then
            measure "$label" "$beforePlaying" "Tavik Sorn" "before"
        fi
    done
fi

# Wake-ups per second of each thread: this build, and beside it the earlier one when measured.
echo
echo "wake-ups per second by thread (context switches; threads of that name in brackets):"
for label in "${labels[@]}"; do
    printf "  %s\n" "$label"
    join -t $'\t' -a 1 -a 2 -e "-" -o 0,1.2,1.3,2.2,2.3 \
        <(sort -t $'\t' -k1,1 "$work/wakeups-$label-now") \
        <(sort -t $'\t' -k1,1 "$work/wakeups-$label-before" 2>/dev/null || true) |
        awk -F '\t' -v before="${before:+yes}" '{ if (before) printf "    %-32s now %8s (%s)   before %8s (%s)\n", $1, $3, $2, $5, $4
                                                   else printf "    %-32s %8s (%s)\n", $1, $3, $2 }'
done
