#!/usr/bin/env bash
# What `parlow-voice transcribe` costs beyond the recogniser runtime itself:
# the same 30 s clip (30 tone bursts, the fixture model's "words") decoded 20
# times by transcribe and by a minimal C program that calls the runtime's
# entry points directly. Both decode the whole clip in one stream per run
# (chunk_seconds is set so transcribe does not split it, and the repeat
# collapse of the text rules is off so all 30 words stay) with 4 threads.
# Everything transcribe adds (WAV reading, resampling, levelling, splitting,
# rules, output) must stay under 5 % of its total time.
#
# bench/transcribe_overhead.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
model="$root/tests/sherpa/fixtures/batch"
library="$root/vendor/sherpa/lib/libsherpa-onnx-c-api.so"
runs=20
trials=10

for needed in "$build/parlow-voice" "$build/bench/sherpa_minimal" "$library" "$model/tokens.txt"; do
  if [[ ! -e $needed ]]; then
    echo "transcribe_overhead: $needed is missing (build, and run scripts/fetch-sherpa.sh)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/bursts-30s.wav"
/usr/bin/python3 - "$clip" <<'EOF'
import math, struct, sys, wave
rate = 16000
frames = bytearray()
for second in range(30):
    for i in range(rate):
        value = 0.3 * math.sin(2 * math.pi * 440 * i / rate) if i < 0.3 * rate else 0.0
        frames += struct.pack('<h', int(round(value * 32767)))
with wave.open(sys.argv[1], 'wb') as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(rate)
    out.writeframes(bytes(frames))
EOF
printf 'chunk_seconds = 30.0\ncleanup = false\n' >"$work/config.toml"

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export PARLOW_VOICE_CONFIG="$work/config.toml" PARLOW_VOICE_MODEL_DIR="$model"
unset PARLOW_VOICE_SHERPA_DIR

elapsed() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>"$work/err"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

least() {
  sort -g | head -n 1
}

: >"$work/t.transcribe"
: >"$work/t.minimal"
for ((trial = 0; trial < trials; trial++)); do
  elapsed "$build/parlow-voice" transcribe --repeat "$runs" "$clip" >>"$work/t.transcribe"
  words_transcribe=$(wc -w <"$work/out")
  summary=$(cat "$work/err")
  elapsed "$build/bench/sherpa_minimal" "$library" "$model" "$clip" "$runs" >>"$work/t.minimal"
  words_minimal=$(wc -w <"$work/out")
  decode_minimal=$(awk '{ print $3 }' "$work/err" | median)
done

if [[ $words_transcribe -ne 30 || $words_minimal -ne 30 ]]; then
  echo "transcribe_overhead: expected 30 words, got $words_transcribe (transcribe) and $words_minimal (minimal)" >&2
  exit 1
fi

# The machine is shared: the fastest trial of each is the one least disturbed
# by other work, so the limit is checked on those; medians are shown too.
t_transcribe=$(least <"$work/t.transcribe")
t_minimal=$(least <"$work/t.minimal")
overhead=$(awk -v t="$t_transcribe" -v m="$t_minimal" 'BEGIN { printf "%.2f", (t - m) * 100 / t }')
printf 'clip              30 s, 30 words, %d runs per command, %d trials each\n' "$runs" "$trials"
printf 'transcribe        %.3f s fastest, %.3f s median\n' "$t_transcribe" "$(median <"$work/t.transcribe")"
printf '  %s\n' "$summary"
printf 'minimal C         %.3f s fastest, %.3f s median (median run %.4f s)\n' "$t_minimal" \
  "$(median <"$work/t.minimal")" "$decode_minimal"
printf 'overhead          %s %% of transcribe'"'"'s fastest total (limit 5 %%)\n' "$overhead"
if awk -v o="$overhead" 'BEGIN { exit !(o >= 5) }'; then
  echo "transcribe_overhead: over the limit" >&2
  exit 1
fi
