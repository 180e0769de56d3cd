#!/usr/bin/env bash
# CPU of an idle daemon on a private Xvfb, where its overlay thread wakes every
# 16 ms: the whole daemon's share of one core and the overlay thread's own,
# from the scheduler's run time of each thread over a quiet spell.
# Usage: bench/overlay_idle.sh [program] (default build/parlow-voice-daemon); SECONDS_IDLE=N (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/parlow-voice-daemon}
idle=${SECONDS_IDLE:-60}

home=$(mktemp -d)
pid=
xvfb=
cleanup() {
    for p in $pid $xvfb; do
        if kill -0 "$p" 2>/dev/null; then
            kill "$p"
        fi
    done
    rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home
export PARLOW_VOICE_FAKE_MODEL="idle"
unset PARLOW_VOICE_CONFIG WALRUS_DICTATE_CONFIG WAYLAND_DISPLAY

Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$home/xvfb-out" 2>/dev/null &
xvfb=$!
for _ in $(seq 200); do
    [[ -s $home/xvfb-out ]] && break
    sleep 0.05
done
export DISPLAY=:$(head -n1 "$home/xvfb-out")

"$program" 2>/dev/null &
pid=$!
endpoint=$home/data/parlow-voice/endpoint
for _ in $(seq 200); do
    [[ -s $endpoint ]] && break
    sleep 0.05
done
if [[ ! -s $endpoint ]]; then
    echo "overlay_idle: $program wrote no endpoint file" >&2
    exit 1
fi
sleep 2

# Run time in ns and wake-ups of every thread, one "name ns wakeups" line each.
threads() {
    local task
    for task in /proc/$pid/task/*; do
        echo "$(cat "$task/comm") $(awk '{print $1, $3}' "$task/schedstat")"
    done
}
threads >"$home/before"
start=$(date +%s.%N)
sleep "$idle"
threads >"$home/after"
end=$(date +%s.%N)

paste "$home/before" "$home/after" | awk -v s="$start" -v e="$end" -v display="$DISPLAY" '{
    secs = e - s
    run = ($5 - $2) / 1e9
    total += run
    if ($1 == "overlay") {
        printf "overlay thread: cpu %.3f %% of one core, %.0f wake-ups a second, %.1f us each\n",
            run / secs * 100, ($6 - $3) / secs, run * 1e6 / (($6 - $3) > 0 ? $6 - $3 : 1)
    }
} END {
    printf "daemon on Xvfb %s, idle %.0f s: cpu %.3f %% of one core\n", display, e - s, total / (e - s) * 100
}'
