#!/usr/bin/env bash
# CPU and memory of an idle daemon: starts build/parlow-voice-daemon headless
# with the fake model, lets it settle, then reads /proc over a quiet spell.
# Usage: bench/daemon_idle.sh [program] (default build/parlow-voice-daemon); SECONDS_IDLE=N.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/parlow-voice-daemon}
idle=${SECONDS_IDLE:-60}

home=$(mktemp -d)
pid=
cleanup() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
    fi
    rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home
export PARLOW_VOICE_FAKE_MODEL="idle"
unset PARLOW_VOICE_CONFIG WALRUS_DICTATE_CONFIG DISPLAY WAYLAND_DISPLAY

"$program" 2>/dev/null &
pid=$!
endpoint=$home/data/parlow-voice/endpoint
for _ in $(seq 200); do
    [[ -s $endpoint ]] && break
    sleep 0.05
done
if [[ ! -s $endpoint ]]; then
    echo "daemon_idle: $program wrote no endpoint file" >&2
    exit 1
fi
sleep 2

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
start=$(date +%s.%N)
sleep "$idle"
after=$(ticks)
end=$(date +%s.%N)
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")

awk -v b="$before" -v a="$after" -v hz="$hz" -v s="$start" -v e="$end" -v rss="$rss" \
    -v hwm="$hwm" -v threads="$threads" 'BEGIN {
    cpu = (a - b) / hz / (e - s) * 100
    printf "idle %.0f s: cpu %.3f %% of one core (%d ticks at %d Hz)\n", e - s, cpu, a - b, hz
    printf "resident %.1f MiB, peak %.1f MiB, %d threads\n", rss / 1024, hwm / 1024, threads
}'
