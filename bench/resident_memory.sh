#!/usr/bin/env bash
# Resident memory of an idle daemon holding the recogniser, against the
# runtime's own C program holding the same model: both decode the same short
# clip (the daemon as a dictation, headless, with the fixture batch model and
# 4 threads, as the shipped configuration has them), then sit idle; their
# resident size is read after two quiet seconds. Trials interleaved; printed:
# the median of each, the ratio with its spread, and what is ours, mapping by
# mapping (each library, the heap, anonymous memory, stacks), largest
# difference first. The dictation is a WAV file played as the microphone, so
# the sound server's library is not opened; where pulseaudio is installed,
# the same is done once more with a private server: the daemon records its
# dictation from it, as a user's does, and the anchor records a second from
# it before decoding, so that both hold the sound server's library. Then the
# idle unload (set to one minute): what the daemon still holds once the
# runtime is let go, mapping by mapping. Fails when either ratio is above
# 1.15x.
#
# bench/resident_memory.sh [BUILD_DIR] (default build); TRIALS=N (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
trials=${TRIALS:-3}
model=$root/tests/sherpa/fixtures/batch
library=$root/vendor/sherpa/lib/libsherpa-onnx-c-api.so
for needed in "$build/parlow-voice-daemon" "$build/parlow-voice" "$build/bench/sherpa_minimal" \
    "$library" "$model/tokens.txt"; do
    if [[ ! -e $needed ]]; then
        echo "resident_memory: $needed is missing (build, and run scripts/fetch-sherpa.sh)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work
unset PARLOW_VOICE_CONFIG PARLOW_VOICE_SHERPA_DIR PARLOW_VOICE_FAKE_MODEL DISPLAY WAYLAND_DISPLAY
export PARLOW_VOICE_MODEL_DIR=$model
mkdir -p "$work/config/parlow-voice"
printf 'tones = false\nidle_unload_minutes = 1\n' >"$work/config/parlow-voice/config.toml"
clip=$work/bursts.wav
sox -n -r 16000 -c 1 -b 16 "$clip" synth 0.3 sine 440 vol 0.3 pad 0.25 0.5 repeat 2
export PARLOW_VOICE_FAKE_AUDIO=$clip
endpoint=$work/data/parlow-voice/endpoint
log=$work/data/parlow-voice/log

# Starts the daemon and has it decode one dictation of $1 seconds (default
# 0.3); sets $daemon.
start_daemon() {
    rm -f "$endpoint" "$log"
    "$build/parlow-voice-daemon" 2>/dev/null &
    daemon=$!
    pids+=("$daemon")
    for _ in $(seq 200); do
        [[ -s $endpoint ]] && break
        sleep 0.05
    done
    "$build/parlow-voice" toggle >/dev/null
    sleep "${1:-0.3}"
    "$build/parlow-voice" toggle >/dev/null
    for _ in $(seq 200); do
        grep -q '] delivered ' "$log" 2>/dev/null && return
        sleep 0.05
    done
    echo "resident_memory: the daemon did not decode a dictation with the fixture model" >&2
    exit 1
}

# Starts the anchor on the clip (or on what it records, given `pulse`) and
# waits for its text; sets $anchor.
start_anchor() {
    rm -f "$work/anchor.out"
    "$build/bench/sherpa_minimal" "$library" "$model" "${1:-$clip}" 1 idle >"$work/anchor.out" \
        2>/dev/null &
    anchor=$!
    pids+=("$anchor")
    for _ in $(seq 200); do
        [[ -s $work/anchor.out ]] && return
        sleep 0.05
    done
    echo "resident_memory: the runtime's C program gave no text" >&2
    exit 1
}

stop() {
    kill "$1"
    wait "$1" 2>/dev/null || true
}

for trial in $(seq "$trials"); do
    start_daemon
    sleep 2
    cp "/proc/$daemon/smaps" "$work/ours.$trial"
    stop "$daemon"
    start_anchor
    sleep 2
    cp "/proc/$anchor/smaps" "$work/anchor.$trial"
    stop "$anchor"
done

start_daemon
for _ in $(seq 1200); do
    grep -q libsherpa-onnx-c-api.so "/proc/$daemon/maps" || break
    sleep 0.1
done
if grep -q libsherpa-onnx-c-api.so "/proc/$daemon/maps"; then
    echo "resident_memory: the runtime was not unloaded after a minute of idle" >&2
    exit 1
fi
sleep 1
cp "/proc/$daemon/smaps" "$work/unloaded"
stop "$daemon"

# A private server whose default input is a tone. A daemon records its
# dictation from it, as a user's does; the anchor then records a second from
# it too before it decodes, so both hold the sound server's library.
if command -v pulseaudio >/dev/null; then
    mkdir -p "$work/pulse"
    printf '%s\n' "load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native" \
        'load-module module-sine-source source_name=bench_tone rate=48000 frequency=440' \
        'set-default-source bench_tone' >"$work/pulse/server.pa"
    PULSE_RUNTIME_PATH=$work/pulse pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 \
        --use-pid-file=no --disable-shm=yes --realtime=no --high-priority=no \
        --log-target=stderr -F "$work/pulse/server.pa" 2>/dev/null &
    pids+=("$!")
    for _ in $(seq 100); do
        [[ -S $work/pulse/native ]] && break
        sleep 0.05
    done
    unset PARLOW_VOICE_FAKE_AUDIO
    export PULSE_SERVER=unix:$work/pulse/native
    for trial in $(seq "$trials"); do
        start_daemon 1
        sleep 2
        cp "/proc/$daemon/smaps" "$work/pulse-ours.$trial"
        stop "$daemon"
        start_anchor pulse
        sleep 2
        cp "/proc/$anchor/smaps" "$work/pulse-anchor.$trial"
        stop "$anchor"
    done
fi

/usr/bin/python3 - "$work" "$trials" <<'EOF'
import collections, os, statistics, sys
work, trials = sys.argv[1], int(sys.argv[2])

def mappings(path):
    """Resident KiB by what is mapped: a file's name, the main stack, or the
    heap and anonymous memory together (malloc puts a thread's blocks in an
    arena of its own, so the runtime's heap is one or the other)."""
    rss = collections.Counter()
    name = None
    for line in open(path):
        fields = line.split()
        if not fields[0].endswith(':'):
            target = fields[5] if len(fields) > 5 else '[heap]'
            name = os.path.basename(target) if target.startswith('/') else target
            if name == '[heap]':
                name = '[heap and anonymous]'
        elif fields[0] == 'Rss:':
            rss[name] += int(fields[1])
    return rss

ours = [mappings(f'{work}/ours.{t}') for t in range(1, trials + 1)]
anchor = [mappings(f'{work}/anchor.{t}') for t in range(1, trials + 1)]
total = lambda m: sum(m.values()) / 1024
ratios = sorted(total(a) / total(b) for a, b in zip(ours, anchor))
mine, theirs = statistics.median(map(total, ours)), statistics.median(map(total, anchor))
print(f'idle with the fixture model loaded: daemon {mine:.1f} MiB, the runtime\'s C program '
      f'{theirs:.1f} MiB, ratio {mine / theirs:.3f}x ({ratios[0]:.3f}-{ratios[-1]:.3f}, '
      f'{trials} trials)')

pulse_ratio = None
if os.path.exists(f'{work}/pulse-ours.1'):
    p_ours = [mappings(f'{work}/pulse-ours.{t}') for t in range(1, trials + 1)]
    p_anchor = [mappings(f'{work}/pulse-anchor.{t}') for t in range(1, trials + 1)]
    p_ratios = sorted(total(a) / total(b) for a, b in zip(p_ours, p_anchor))
    p_mine = statistics.median(map(total, p_ours))
    p_theirs = statistics.median(map(total, p_anchor))
    pulse_ratio = p_mine / p_theirs
    print(f'recorded from a PulseAudio server: daemon {p_mine:.1f} MiB, the runtime\'s C program '
          f'after recording a second from it {p_theirs:.1f} MiB, ratio {pulse_ratio:.3f}x '
          f'({p_ratios[0]:.3f}-{p_ratios[-1]:.3f}, {trials} trials); against the C program '
          f'that recorded nothing {p_mine / theirs:.3f}x')

def table(title, rows):
    print(title)
    for name, a, b in rows:
        print(f'  {name:36s} {a:8d} {b:8d} {a - b:+8d}')

def median_of(runs, name):
    return int(statistics.median(run[name] for run in runs))

names = set().union(*ours, *anchor)
rows = [(n, median_of(ours, n), median_of(anchor, n)) for n in names]
rows = sorted((r for r in rows if r[1] != r[2]), key=lambda r: r[2] - r[1])
table('resident KiB by mapping: daemon, anchor, difference', rows)
if pulse_ratio is not None:
    names = set().union(*p_ours, *p_anchor)
    rows = [(n, median_of(p_ours, n), median_of(p_anchor, n)) for n in names]
    rows = sorted((r for r in rows if r[1] != r[2]), key=lambda r: r[2] - r[1])
    table('recorded from the server, resident KiB by mapping: daemon, anchor, difference', rows)

after = mappings(f'{work}/unloaded')
runtime = ('libsherpa-onnx-c-api.so', 'libonnxruntime.so')
kept = [n for n in runtime if after[n]]
print(f'after the idle unload: daemon {total(after):.1f} MiB; still mapped of the runtime: '
      f'{", ".join(kept) if kept else "nothing"}')
loaded = collections.Counter({n: median_of(ours, n) for n in names})
rows = sorted(((n, after[n], loaded[n]) for n in set(after) | set(loaded) if after[n] or loaded[n]),
              key=lambda r: -r[1])
table('resident KiB after the unload: after, loaded, difference', rows[:12])
sys.exit(1 if max(mine / theirs, pulse_ratio or 0) > 1.15 else 0)
EOF
