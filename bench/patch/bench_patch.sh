#!/usr/bin/env bash
# Benchmark of in-place patching: `tarnwick-cli patch` over a whole patch file against `xdelta3 -d`
# decoding the same per-64-MiB-window deltas into a new file. Prints both times, the ratio
# (ours / xdelta3) and our peak resident memory. Goal: ratio at most 1.0, memory under 256 MiB.
# So that the first ratio cannot flatter us by the reference's process starts per window, one
# `xdelta3 -d` over a single delta of the whole pack (source window as large as the pack) is timed too.
#
# Usage: bench/patch/bench_patch.sh [SIZE_MIB]    (default 512; BENCH_ROUNDS, default 3, best round)
# Needs tarnwick-cli from the test build (TARNWICK_CLI overrides the path), xdelta3 and GNU time.
set -euo pipefail
cd "$(dirname "$0")/../.."

size_mib=${1:-512}
rounds=${BENCH_ROUNDS:-3}
cli=$(realpath "${TARNWICK_CLI:-build/test/tools/cli/tarnwick-cli}")
chunk_mib=64
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

le64() {
    local value=$1 i
    for ((i = 0; i < 8; i++)); do
        printf "\\x$(printf %02x $((value & 255)))"
        value=$((value >> 8))
    done
}

echo "== pack of $size_mib MiB and a modified version"
size=$((size_mib * 1048576))
head -c "$size" /dev/urandom >old.tw
cp old.tw mod.tw
# A 4 KiB change every 8 MiB, then 100 KiB inserted at a third and 50 KiB removed at two thirds.
for ((offset = 4096; offset < size; offset += 8388608)); do
    dd if=/dev/urandom of=mod.tw bs=4096 count=1 seek=$((offset / 4096)) conv=notrunc status=none
done
third=$((size / 3))
{
    head -c "$third" mod.tw
    head -c 102400 /dev/urandom
    dd if=mod.tw bs=1M iflag=skip_bytes,count_bytes skip="$third" count="$third" status=none
    dd if=mod.tw bs=1M iflag=skip_bytes skip=$((2 * third + 51200)) status=none
} >new.tw
rm mod.tw
new_size=$(stat -c %s new.tw)
pieces=$(((new_size + chunk_mib * 1048576 - 1) / (chunk_mib * 1048576)))

echo "== $pieces deltas with xdelta3 -e -S none -A -n (one per ${chunk_mib} MiB window)"
for ((k = 0; k < pieces; k++)); do
    dd if=old.tw of="src.$k" bs=1M skip=$((k * chunk_mib)) count=$chunk_mib status=none
    dd if=new.tw of=piece bs=1M skip=$((k * chunk_mib)) count=$chunk_mib status=none
    xdelta3 -e -f -S none -A -n -s "src.$k" piece "delta.$k"
done
rm piece
echo "== one delta of the whole pack (xdelta3 -e -S none -A -n -B <pack size>)"
source_window=$(((size + 1048575) / 1048576 * 1048576))
xdelta3 -e -f -S none -A -n -B "$source_window" -s old.tw new.tw whole.delta
echo "whole delta: $(stat -c %s whole.delta) bytes"
{
    printf 'VCDIFF\0\0'
    le64 "$pieces"
    for ((k = 0; k < pieces; k++)); do
        le64 "$(stat -c %s "delta.$k")"
        cat "delta.$k"
    done
} >pack.patch
echo "patch file: $(stat -c %s pack.patch) bytes"

cat >xdelta_all.sh <<'SCRIPT'
for ((k = 0; k < $1; k++)); do xdelta3 -d -c -s "src.$k" "delta.$k"; done >out.tw
SCRIPT

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.3f", (e - s) / 1e9 }'; }
best_ours="" best_ref="" best_single="" peak_kib=0
for ((round = 1; round <= rounds; round++)); do
    cp old.tw pack.tw
    sync # no writeback of the copy may slow the patch's own writes
    cat pack.tw pack.patch src.* delta.* >/dev/null # same warm page cache for both sides
    start=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o ours.txt "$cli" patch pack.tw pack.patch
    end=$(date +%s%N)
    ours=$(seconds "$start" "$end")
    read -r rss ours_user ours_sys <ours.txt
    peak_kib=$((rss > peak_kib ? rss : peak_kib))

    sync
    start=$(date +%s%N)
    /usr/bin/time -f "%U %S" -o ref.txt bash xdelta_all.sh "$pieces"
    end=$(date +%s%N)
    ref=$(seconds "$start" "$end")
    read -r ref_user ref_sys <ref.txt
    sync
    cat old.tw whole.delta >/dev/null
    start=$(date +%s%N)
    xdelta3 -d -f -B "$source_window" -s old.tw whole.delta single.tw
    end=$(date +%s%N)
    single=$(seconds "$start" "$end")
    echo "round $round: ours ${ours}s (cpu ${ours_user}+${ours_sys}s), xdelta3 ${ref}s (cpu ${ref_user}+${ref_sys}s)," \
        "xdelta3 single delta ${single}s"
    best_single=$(awk -v a="$single" -v b="${best_single:-$single}" 'BEGIN { print (a < b ? a : b) }')
    best_ours=$(awk -v a="$ours" -v b="${best_ours:-$ours}" 'BEGIN { print (a < b ? a : b) }')
    best_ref=$(awk -v a="$ref" -v b="${best_ref:-$ref}" 'BEGIN { print (a < b ? a : b) }')
done

want=$(md5sum <new.tw | cut -d' ' -f1)
[ "$(md5sum <pack.tw | cut -d' ' -f1)" = "$want" ] || { echo "FAILED: patched pack differs from the new pack"; exit 1; }
[ "$(md5sum <out.tw | cut -d' ' -f1)" = "$want" ] || { echo "FAILED: xdelta3 output differs from the new pack"; exit 1; }
[ "$(md5sum <single.tw | cut -d' ' -f1)" = "$want" ] || { echo "FAILED: xdelta3's single-delta output differs"; exit 1; }

echo "== result ($size_mib MiB pack, $pieces records, best of $rounds)"
echo "ours (file_patch_inplace): ${best_ours}s"
echo "xdelta3 -d:                ${best_ref}s"
echo "xdelta3 -d, single delta:  ${best_single}s"
awk -v a="$best_ours" -v b="$best_ref" 'BEGIN { printf "ratio (ours / xdelta3):    %.2f\n", a / b }'
awk -v a="$best_ours" -v b="$best_single" 'BEGIN { printf "ratio (ours / single):     %.2f\n", a / b }'
echo "our peak resident memory:  $((peak_kib / 1024)) MiB"
