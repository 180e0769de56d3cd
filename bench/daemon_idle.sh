#!/usr/bin/env bash
# CPU and memory of an idle daemon, started headless from build/parlow-voice-daemon.
# First with the fake model: it settles, then /proc is read over a quiet spell.
# Then with the real runtime and the fixture batch model, as a user's daemon
# has it after a dictation: resident size with the recogniser loaded, and
# again once the idle unload (set to the first whole minute after the quiet
# spell, so that the spell is all spent loaded) has let the runtime go.
# Usage: bench/daemon_idle.sh [program] (default build/parlow-voice-daemon);
# SECONDS_IDLE=N (default 60) for each quiet spell.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/parlow-voice-daemon}
cli=$(dirname "$program")/parlow-voice
idle=${SECONDS_IDLE:-60}
model=$PWD/tests/sherpa/fixtures/batch
runtime=libsherpa-onnx-c-api.so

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
unset PARLOW_VOICE_CONFIG WALRUS_DICTATE_CONFIG DISPLAY WAYLAND_DISPLAY
endpoint=$home/data/parlow-voice/endpoint
log=$home/data/parlow-voice/log

start_daemon() {
    rm -f "$endpoint"
    "$program" 2>/dev/null &
    pid=$!
    for _ in $(seq 200); do
        [[ -s $endpoint ]] && return
        sleep 0.05
    done
    echo "daemon_idle: $program wrote no endpoint file" >&2
    exit 1
}

stop_daemon() {
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
}

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
field() { awk -v name="$1:" '$1 == name {print $2}' "/proc/$pid/status"; }

# CPU over a quiet spell, then the resident size at its end.
quiet_spell() {
    local hz before start after end
    hz=$(getconf CLK_TCK)
    before=$(ticks)
    start=$(date +%s.%N)
    sleep "$idle"
    after=$(ticks)
    end=$(date +%s.%N)
    awk -v what="$1" -v b="$before" -v a="$after" -v hz="$hz" -v s="$start" -v e="$end" \
        -v rss="$(field VmRSS)" -v hwm="$(field VmHWM)" -v threads="$(field Threads)" 'BEGIN {
        cpu = (a - b) / hz / (e - s) * 100
        printf "%s, idle %.0f s: cpu %.3f %% of one core (%d ticks at %d Hz)\n", what, e - s, cpu, a - b, hz
        printf "%s: resident %.1f MiB, peak %.1f MiB, %d threads\n", what, rss / 1024, hwm / 1024, threads
    }'
}

runtime_mapped() { grep -q "$runtime" "/proc/$pid/maps"; }

export PARLOW_VOICE_FAKE_MODEL="idle"
start_daemon
sleep 2
quiet_spell "fake model"
stop_daemon

unset PARLOW_VOICE_FAKE_MODEL
export PARLOW_VOICE_MODEL_DIR=$model
mkdir -p "$home/config/parlow-voice"
unload_minutes=$((idle / 60 + 1))
printf 'tones = false\nidle_unload_minutes = %d\n' "$unload_minutes" \
    >"$home/config/parlow-voice/config.toml"
clip=$home/bursts.wav
sox -n -r 16000 -c 1 -b 16 "$clip" synth 0.3 sine 440 vol 0.3 pad 0.25 0.5 repeat 2
export PARLOW_VOICE_FAKE_AUDIO=$clip
start_daemon
"$cli" toggle >/dev/null
sleep 0.3
"$cli" toggle >/dev/null
for _ in $(seq 200); do
    grep -q '] delivered ' "$log" 2>/dev/null && break
    sleep 0.05
done
if ! grep -q '] delivered ' "$log" 2>/dev/null || ! runtime_mapped; then
    echo "daemon_idle: the fixture model did not decode a dictation" >&2
    exit 1
fi
sleep 2
quiet_spell "fixture model loaded"
if ! runtime_mapped; then
    echo "daemon_idle: the runtime was let go during the quiet spell" >&2
    exit 1
fi
for _ in $(seq $((unload_minutes * 600))); do
    runtime_mapped || break
    sleep 0.1
done
if runtime_mapped; then
    echo "daemon_idle: the runtime was not unloaded after $unload_minutes minutes of idle" >&2
    exit 1
fi
sleep 1
onnxruntime=unloaded
if grep -q libonnxruntime.so "/proc/$pid/maps"; then
    onnxruntime="still mapped"
fi
awk -v rss="$(field VmRSS)" -v hwm="$(field VmHWM)" -v threads="$(field Threads)" \
    -v onnx="$onnxruntime" 'BEGIN {
    printf "fixture model after the idle unload: resident %.1f MiB, peak %.1f MiB, %d threads, libonnxruntime.so %s\n", rss / 1024, hwm / 1024, threads, onnx
}'
