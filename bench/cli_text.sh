#!/usr/bin/env bash
# Median wall time of `parlow-voice text hello world` as a shell starts it,
# beside /bin/true started the same way (the cost of starting any program).
# Usage: bench/cli_text.sh [program] (default build/parlow-voice); RUNS=N.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/parlow-voice}
runs=${RUNS:-300}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_RUNTIME_DIR=$home
unset PARLOW_VOICE_CONFIG WALRUS_DICTATE_CONFIG

if ! out=$("$program" text hello world); then
    echo "cli_text: $program text hello world failed" >&2
    exit 1
fi
echo "output: $out"

python3 - "$program" "$runs" <<'PY'
import statistics, subprocess, sys, time

program, runs = sys.argv[1], int(sys.argv[2])

def times(argv):
    for _ in range(10):
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    samples = []
    for _ in range(runs):
        start = time.perf_counter_ns()
        subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
        samples.append((time.perf_counter_ns() - start) / 1e6)
    samples.sort()
    return statistics.median(samples), samples[int(0.9 * (len(samples) - 1))], samples[0]

for name, argv in (("parlow-voice text hello world", [program, "text", "hello", "world"]),
                   ("/bin/true", ["/bin/true"])):
    median, p90, low = times(argv)
    print(f"{name:32} median {median:6.2f} ms  p90 {p90:6.2f} ms  min {low:6.2f} ms  ({runs} runs)")
PY
