#!/usr/bin/env bash
# What `parlow-voice transcribe` costs beyond the recogniser runtime itself,
# in time and in peak memory: clips of 30 to 600 s (one tone burst a second,
# the fixture model's "words"), at 16 kHz mono and at 48 kHz stereo, each
# decoded by transcribe and by a minimal C program that calls the runtime's
# entry points directly (averaging the channels and leaving the resampling to
# the runtime). Both decode the whole clip in one stream per run (chunk_seconds
# is the clip's length so transcribe does not split it, and the repeat
# collapse of the text rules is off so every word stays) with 4 threads, runs
# enough for about 600 s of audio per trial, trials interleaved. Printed per
# clip: the fastest trial of each (the least disturbed on a shared machine),
# the ratio with its spread over the trials, and each one's peak resident
# memory (getrusage) with their ratio. Fails when transcribe takes 5 % more
# than the runtime.
#
# bench/transcribe_overhead.sh [BUILD_DIR]   (default: build); LENGTHS and
# TRIALS override the clip lengths (default "30 60 150 300 600") and trials (5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
model="$root/tests/sherpa/fixtures/batch"
library="$root/vendor/sherpa/lib/libsherpa-onnx-c-api.so"
lengths=${LENGTHS:-30 60 150 300 600}
trials=${TRIALS:-5}

for needed in "$build/parlow-voice" "$build/bench/sherpa_minimal" "$library" "$model/tokens.txt"; do
  if [[ ! -e $needed ]]; then
    echo "transcribe_overhead: $needed is missing (build, and run scripts/fetch-sherpa.sh)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export PARLOW_VOICE_CONFIG="$work/config.toml" PARLOW_VOICE_MODEL_DIR="$model"
unset PARLOW_VOICE_SHERPA_DIR

failed=0
for format in 16000:1 48000:2; do
  rate=${format%:*}
  channels=${format#*:}
  for seconds in $lengths; do
    clip="$work/bursts.wav"
    /usr/bin/python3 - "$clip" "$rate" "$channels" "$seconds" <<'EOF'
import math, struct, sys, wave
path, rate, channels, seconds = sys.argv[1], *map(int, sys.argv[2:])
second = bytearray()
for i in range(rate):
    value = 0.3 * math.sin(2 * math.pi * 440 * i / rate) if i < 0.3 * rate else 0.0
    second += struct.pack('<h', int(round(value * 32767))) * channels
with wave.open(path, 'wb') as out:
    out.setnchannels(channels)
    out.setsampwidth(2)
    out.setframerate(rate)
    out.writeframes(bytes(second) * seconds)
EOF
    printf 'chunk_seconds = %s.0\ncleanup = false\n' "$seconds" >"$work/config.toml"
    runs=$(( seconds >= 600 ? 1 : 600 / seconds ))
    /usr/bin/python3 - "$work" "$trials" "$seconds" "$rate" "$channels" "$runs" \
      "$build/parlow-voice" transcribe --repeat "$runs" "$clip" -- \
      "$build/bench/sherpa_minimal" "$library" "$model" "$clip" "$runs" <<'EOF' || failed=1
import os, subprocess, sys, time
work, trials, seconds, rate, channels, runs = sys.argv[1], *map(int, sys.argv[2:7])
split = sys.argv.index('--')
commands = [sys.argv[7:split], sys.argv[split + 1:]]

def run(command):
    with open(os.path.join(work, 'out'), 'wb') as out, open(os.path.join(work, 'err'), 'wb') as err:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.monotonic() - start
    text = open(os.path.join(work, 'out')).read()
    if status != 0 or len(text.split()) != seconds:
        sys.exit(f'transcribe_overhead: {command[0]} gave {len(text.split())} words '
                 f'for {seconds}, status {status}: {open(os.path.join(work, "err")).read()}')
    return elapsed, usage.ru_maxrss / 1024

times = [[], []]
memory = [[], []]
for _ in range(trials):
    for side, command in enumerate(commands):
        elapsed, peak = run(command)
        times[side].append(elapsed)
        memory[side].append(peak)
ratios = sorted(a / b for a, b in zip(*times))
ours, anchor = min(times[0]), min(times[1])
peak_ours, peak_anchor = max(memory[0]), max(memory[1])
print(f'{rate / 1000:g} kHz x{channels}, {seconds:4d} s x{runs:2d}: transcribe {ours:.3f} s, '
      f'runtime {anchor:.3f} s, ratio {ours / anchor:.3f}x ({ratios[0]:.3f}-{ratios[-1]:.3f}); '
      f'peak memory {peak_ours:.1f} MiB, runtime {peak_anchor:.1f} MiB, '
      f'ratio {peak_ours / peak_anchor:.2f}x')
sys.exit(1 if ours / anchor >= 1.05 else 0)
EOF
  done
done
if ((failed)); then
  echo "transcribe_overhead: over the limit" >&2
fi
exit "$failed"
