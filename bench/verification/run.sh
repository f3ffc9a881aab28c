#!/usr/bin/env bash
# verify_game_integrity on a game folder of a few GiB: the forced hash verification (every core hashes)
# against md5sum over the same pack files one after the other (the single-core limit; page cache warm for
# both, alternating runs), once more with a cold cache where this machine lets root drop it, and the quick
# verification of a game folder of 20 000 files.
# Usage: bench/verification/run.sh [PACKS (default 4)] [PACK_MIB (default 512)] [DATA_DIR (default build/bench-data)]
# Prints both means, the speed-up md5sum/ours (goal: at least 1.8 on two cores) and the quick verification's
# time (goal: well under a second).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
PACKS="${1:-4}"
PACK_MIB="${2:-512}"
DATA_DIR="${3:-$ROOT/build/bench-data}"
BUILD_DIR="$ROOT/build/test"
RUNS="${RUNS:-5}"
GAME_FILES="${GAME_FILES:-20000}"

for tool in md5sum hyperfine python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cmake --build "$BUILD_DIR" --target tw_verification_bench >/dev/null
BENCH="$BUILD_DIR/bench/verification/tw_verification_bench"

# Two game folders over the same packs (hard links, one page cache): the hash verification's folder has a
# small game folder archive, so its figure is the packs' hashing; the quick verification's has GAME_FILES.
GAME="$DATA_DIR/verification-game"
QUICK="$DATA_DIR/verification-game-quick"
cleanup() { rm -rf "$GAME" "$QUICK" "$DATA_DIR"/verification-hyperfine.csv; }
trap cleanup EXIT
rm -rf "$GAME" "$QUICK"
mkdir -p "$GAME/packs" "$QUICK/packs"

# Incompressible packs, so no layer below can take a shortcut.
for i in $(seq 1 "$PACKS"); do
    head -c "$((PACK_MIB * 1048576))" /dev/urandom >"$GAME/packs/pack$i.tw"
    ln "$GAME/packs/pack$i.tw" "$QUICK/packs/pack$i.tw"
done
# The game folder archives: small files spread over 100 folders.
make_gamedir() {
    python3 - "$1/packs/gamedir.tw" "$2" <<'PY'
import sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
    for i in range(count):
        archive.writestr(f"game/d{i % 100:02d}/file{i:05d}.dat", f"game file {i}\n")
PY
    # The server's list, with every pack's MD5 from md5sum.
    (cd "$1/packs" && md5sum ./*.tw) | python3 -c '
import json, sys
info = {}
for line in sys.stdin:
    digest, name = line.split()
    info[name[2:-3]] = {"pack_md5": digest, "version": 1}
json.dump(info, open(sys.argv[1], "w"))
' "$1/packs_info.json"
}
make_gamedir "$GAME" 100
make_gamedir "$QUICK" "$GAME_FILES"

# The first runs extract the game folders and write the records; they also warm the page cache.
"$BENCH" hash "$QUICK" "$QUICK/packs_info.json" >&2
"$BENCH" hash "$GAME" "$GAME/packs_info.json" >&2

hyperfine --style basic --warmup 1 --runs "$RUNS" --export-csv "$DATA_DIR/verification-hyperfine.csv" \
    -n md5sum "md5sum $GAME/packs/pack*.tw" \
    -n hash_verify "'$BENCH' hash '$GAME' '$GAME/packs_info.json'" >&2

read -r md5sum_mean ours_mean < <(awk -F, '
    $1 == "md5sum" { m = $2 } $1 == "hash_verify" { o = $2 } END { print m, o }' "$DATA_DIR/verification-hyperfine.csv")

quick_best=""
for _ in $(seq 1 "$RUNS"); do
    line="$("$BENCH" quick "$QUICK" "$QUICK/packs_info.json")"
    case "$line" in *"packs hashed: 0"*) ;; *) echo "quick verification hashed packs: $line" >&2; exit 1 ;; esac
    t="$(awk '{ print $2 }' <<<"$line")"
    if [[ -z "$quick_best" ]] || awk -v a="$t" -v b="$quick_best" 'BEGIN { exit !(a < b) }'; then
        quick_best="$t"
    fi
done

# Cold cache: both read from the disk; only where root may drop the page cache (not in every container).
cold=""
if [ "$(id -u)" = 0 ] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    start=$(date +%s.%N); md5sum "$GAME"/packs/pack*.tw >/dev/null; end=$(date +%s.%N)
    cold_md5sum=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    sync && echo 3 >/proc/sys/vm/drop_caches
    cold_ours=$("$BENCH" hash "$GAME" "$GAME/packs_info.json" | awk '{ print $2 }')
    cold=$(awk -v m="$cold_md5sum" -v o="$cold_ours" 'BEGIN { printf "cold cache: md5sum %.3f s, hash_verify %.3f s, speed-up %.2f", m, o, m / o }')
else
    cold="cold cache: not measurable here (the page cache cannot be dropped)"
fi

total_mib=$((PACKS * PACK_MIB))
awk -v size="$total_mib" -v m="$md5sum_mean" -v o="$ours_mean" -v q="$quick_best" -v files="$GAME_FILES" 'BEGIN {
    printf "packs: %d MiB in all\n", size
    printf "md5sum:      %.3f s mean, %.0f MiB/s\n", m, size / m
    printf "hash_verify: %.3f s mean, %.0f MiB/s\n", o, size / o
    printf "speed-up md5sum/hash_verify: %.2fx (goal >= 1.8 on two cores)\n", m / o
    printf "quick verification, %d game files: %.3f s best of runs (goal well under 1 s)\n", files, q
}'
echo "$cold"
