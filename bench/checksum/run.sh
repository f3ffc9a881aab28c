#!/usr/bin/env bash
# checksum_md5 against md5sum on the same multi-GiB file, page cache warm for both, in one run.
# Usage: bench/checksum/run.sh [SIZE_MIB (default 2048)] [DATA_DIR (default build/bench-data)]
# Prints the throughput of each, the ratio ours/md5sum (goal: at least 0.95) and our peak RSS.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SIZE_MIB="${1:-2048}"
DATA_DIR="${2:-$ROOT/build/bench-data}"
BUILD_DIR="$ROOT/build/test"
RUNS="${RUNS:-5}"

for tool in md5sum hyperfine; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cmake --build "$BUILD_DIR" --target tw_checksum_bench >/dev/null
BENCH="$BUILD_DIR/bench/checksum/tw_checksum_bench"

mkdir -p "$DATA_DIR"
FILE="$DATA_DIR/checksum-${SIZE_MIB}MiB.bin"
SMALL="$DATA_DIR/checksum-64MiB.bin"
cleanup() { rm -f "$FILE" "$SMALL" "$DATA_DIR"/hyperfine.csv; }
trap cleanup EXIT

# Incompressible content, so no layer below can take a shortcut.
head -c "$((SIZE_MIB * 1048576))" /dev/urandom >"$FILE"
head -c "$((64 * 1048576))" /dev/urandom >"$SMALL"

ours_digest="$("$BENCH" "$FILE" 2>/dev/null | cut -d' ' -f1)"
reference_digest="$(md5sum "$FILE" | cut -d' ' -f1)"
if [[ "$ours_digest" != "$reference_digest" ]]; then
    echo "digests differ: ours $ours_digest, md5sum $reference_digest" >&2
    exit 1
fi

# Alternating runs after a warm-up of each; the page cache holds the file for both.
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-csv "$DATA_DIR/hyperfine.csv" \
    -n md5sum "md5sum '$FILE'" -n checksum_md5 "'$BENCH' '$FILE'" >&2

# Columns: command,mean,stddev,median,user,system,min,max. On a shared machine the CPU time (user +
# system) is the steadier figure; wall time is shown beside it.
read -r md5sum_mean md5sum_cpu ours_mean ours_cpu < <(awk -F, '
    $1 == "md5sum" { m = $2; mc = $5 + $6 } $1 == "checksum_md5" { o = $2; oc = $5 + $6 }
    END { print m, mc, o, oc }' "$DATA_DIR/hyperfine.csv")

rss_big="$("$BENCH" "$FILE" 2>&1 >/dev/null | awk '/peak_rss_kib/ { print $2 }')"
rss_small="$("$BENCH" "$SMALL" 2>&1 >/dev/null | awk '/peak_rss_kib/ { print $2 }')"

awk -v size="$SIZE_MIB" -v m="$md5sum_mean" -v mc="$md5sum_cpu" -v o="$ours_mean" -v oc="$ours_cpu" \
    -v big="$rss_big" -v small="$rss_small" 'BEGIN {
    printf "file: %d MiB, digests equal\n", size
    printf "md5sum:       %.3f s wall mean (%.0f MiB/s), %.3f s CPU\n", m, size / m, mc
    printf "checksum_md5: %.3f s wall mean (%.0f MiB/s), %.3f s CPU\n", o, size / o, oc
    printf "throughput ratio ours/md5sum: %.3f by wall time, %.3f by CPU time (goal >= 0.95)\n", m / o, mc / oc
    printf "peak RSS of checksum_md5: %d KiB on %d MiB, %d KiB on 64 MiB\n", big, size, small
}'
