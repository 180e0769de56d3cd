#!/usr/bin/env bash
# Wake-ups and CPU of an idle daemon, against a bare program doing the least
# the same session asks for, in one run: headless (a bare loopback listener)
# and on a private Xvfb inside a private session bus (a bare X client with a
# window and the clipboard). On Xvfb the daemon has dictated once first, so
# its overlay, clipboard, hotkey and tray threads all run.
# A wake-up is a context switch of any thread (voluntary or not), from
# /proc/PID/task/*/status; CPU from the process's ticks.
# Usage: bench/idle_wakeups.sh [build dir] (default build); SECONDS_IDLE=N (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
idle=${SECONDS_IDLE:-60}
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || -z ${IDLE_WAKEUPS_BUS:-} ]]; then
    IDLE_WAKEUPS_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
program=$build/parlow-voice-daemon
cli=$build/parlow-voice
anchor=$build/bench/bare_idle_client

home=$(mktemp -d)
scratch=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        if kill -0 "$p" 2>/dev/null; then
            kill "$p"
        fi
    done
    rm -rf "$home" "$scratch"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home
export PARLOW_VOICE_FAKE_MODEL="idle"
unset PARLOW_VOICE_CONFIG WALRUS_DICTATE_CONFIG WAYLAND_DISPLAY PARLOW_VOICE_FAKE_DELIVERY
endpoint=$home/data/parlow-voice/endpoint
log=$home/data/parlow-voice/log
clip=$scratch/word.wav
sox -n -r 16000 -c 1 -b 16 "$clip" synth 0.3 sine 440 vol 0.3
export PARLOW_VOICE_FAKE_AUDIO=$clip

start_daemon() {
    rm -f "$endpoint"
    "$program" 2>/dev/null &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 200); do
        [[ -s $endpoint ]] && return
        sleep 0.05
    done
    echo "idle_wakeups: $program wrote no endpoint file" >&2
    exit 1
}

start_anchor() {
    "$anchor" "$1" >"$scratch/anchor-out" &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 200); do
        [[ -s $scratch/anchor-out ]] && return
        sleep 0.05
    done
    echo "idle_wakeups: $anchor $1 did not start" >&2
    exit 1
}

dictate_once() {
    "$cli" toggle >/dev/null
    sleep 0.4
    "$cli" toggle >/dev/null
    for _ in $(seq 200); do
        grep -q '] delivered \|Transcript copied\|paste it yourself' "$log" 2>/dev/null && return
        sleep 0.05
    done
    echo "idle_wakeups: the daemon did not deliver a dictation" >&2
    exit 1
}

# "name switches" for every thread of $1.
switches() {
    local task
    for task in /proc/$1/task/*; do
        printf '%s %s\n' "$(tr ' ' '_' <"$task/comm")" \
            "$(awk '/^(non)?voluntary_ctxt_switches:/ {n += $2} END {print n}' "$task/status")"
    done
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Wake-ups a second and CPU of process $1 over a quiet spell; prints
# "rate cpu" and keeps the threads that woke for the report.
measure() {
    local before_ticks after_ticks start end
    switches "$1" >"$scratch/before"
    before_ticks=$(ticks "$1")
    start=$(date +%s.%N)
    sleep "$idle"
    switches "$1" >"$scratch/after"
    after_ticks=$(ticks "$1")
    end=$(date +%s.%N)
    paste -d' ' "$scratch/before" "$scratch/after" | awk -v s="$start" -v e="$end" \
        -v t="$((after_ticks - before_ticks))" -v hz="$(getconf CLK_TCK)" -v what="$2" -v threads_file="$scratch/threads" '{
        woke = $4 - $2
        total += woke
        if (woke > 0) {
            threads = threads sprintf(" %s %.2f/s", $1, woke / (e - s))
        }
    } END {
        printf "%.3f %.3f\n", total / (e - s), t / hz / (e - s) * 100
        if (threads != "") {
            printf "  %s: threads that woke:%s\n", what, threads >> threads_file
        }
    }'
}

report() {
    read -r ours ours_cpu <<<"$2"
    read -r bare bare_cpu <<<"$3"
    awk -v what="$1" -v o="$ours" -v oc="$ours_cpu" -v b="$bare" -v bc="$bare_cpu" \
        -v idle="$idle" 'BEGIN {
        printf "%s, idle %d s: ours %.2f wake-ups/s (cpu %.3f %%), anchor %.2f wake-ups/s (cpu %.3f %%), ", what, idle, o, oc, b, bc
        if (b > 0) {
            printf "ratio %.2fx", o / b
        } else {
            printf "difference %+.2f/s", o - b
        }
        printf "; goal at most 1/s: %s\n", o <= 1 ? "met" : "short"
    }'
    if [[ -s $scratch/threads ]]; then
        cat "$scratch/threads"
    fi
    rm -f "$scratch/threads"
}

unset DISPLAY
start_daemon
sleep 2
headless=$(measure "$pid" "headless daemon")
kill "$pid"
start_anchor tcp
bare=$(measure "$pid" "bare loopback listener")
kill "$pid"
report "headless" "$headless" "$bare"

Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$scratch/xvfb-out" 2>/dev/null &
pids+=("$!")
for _ in $(seq 200); do
    [[ -s $scratch/xvfb-out ]] && break
    sleep 0.05
done
export DISPLAY=:$(head -n1 "$scratch/xvfb-out")
start_daemon
sleep 1
dictate_once
sleep 2
echo "daemon threads on Xvfb: $(cat /proc/$pid/task/*/comm | tr "\n" " ")"
desktop=$(measure "$pid" "daemon on Xvfb")
kill "$pid"
start_anchor x11
bare=$(measure "$pid" "bare X client")
kill "$pid"
report "Xvfb $DISPLAY" "$desktop" "$bare"
