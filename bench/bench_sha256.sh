#!/usr/bin/env bash
# sha256_file against sha256sum on one 512 MiB file, both reading from the page
# cache, best of several runs each. Usage: bench/bench_sha256.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
program="$build/bench/bench_sha256"
[ -x "$program" ] || { echo "build $program first (cmake --build $build)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file="$work/model.bin"
head -c $((512 * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null

best_sha256sum=
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  expected=$(sha256sum "$file" | cut -d' ' -f1)
  end=$(date +%s.%N)
  took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  if [ -z "$best_sha256sum" ] || awk -v t="$took" -v b="$best_sha256sum" 'BEGIN { exit !(t < b) }'; then
    best_sha256sum=$took
  fi
done

output=$("$program" "$file" "$runs")
digest=$(echo "$output" | sed -n 1p)
best_ours=$(echo "$output" | sed -n 2p)
[ "$digest" = "$expected" ] || { echo "digests differ: $digest vs $expected" >&2; exit 1; }

mib_per_s() { awk -v t="$1" 'BEGIN { printf "%.1f", 512 / t }'; }
echo "file          512 MiB, best of $runs runs"
echo "sha256sum     ${best_sha256sum}s  $(mib_per_s "$best_sha256sum") MiB/s"
echo "sha256_file   ${best_ours}s  $(mib_per_s "$best_ours") MiB/s"
echo "ratio         $(awk -v a="$best_sha256sum" -v b="$best_ours" 'BEGIN { printf "%.1f", 100 * a / b }') % of sha256sum's throughput"
