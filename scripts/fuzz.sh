#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz, ASan + UBSan) and runs each for a bounded time,
# FUZZ_SECONDS (default 60; `--long`: 900 per fuzzer), starting from seed corpora made here (real
# xdelta3 deltas, a pack list, zip entry names). Exits non-zero when a fuzzer reports a finding; its
# input is kept under build/fuzz/findings.
#   bash scripts/fuzz.sh            short run (CI)
#   bash scripts/fuzz.sh --long     15 minutes per fuzzer
#   bash scripts/fuzz.sh [--long] NAME...   only the fuzzers named (e.g. aescrypt_fuzzer)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
if [ "${1:-}" = "--long" ]; then
    seconds=${FUZZ_SECONDS:-900}
    shift
fi
build=build/fuzz

echo "== fuzz: configure and build ($build)"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNWICK_BUILD_FUZZERS=ON -DTARNWICK_BUILD_TESTS=OFF -DTARNWICK_SANITIZE=ON \
    -DTARNWICK_SETTINGS="$PWD/config/settings.local.json" -DTARNWICK_ALLOW_SETTINGS_OVERRIDE=ON >/dev/null
fuzzers=(vcdiff_decoder_fuzzer patch_file_fuzzer aescrypt_fuzzer record_codec_fuzzer pack_list_fuzzer zip_entry_name_fuzzer)
cmake --build "$build" --target "${fuzzers[@]}"
if [ $# -gt 0 ]; then
    for name in "$@"; do
        [[ " ${fuzzers[*]} " == *" $name "* ]] || { echo "fuzz: no fuzzer named $name" >&2; exit 2; }
    done
    fuzzers=("$@")
fi

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/decoder" "$seeds/container" "$seeds/aescrypt" "$seeds/record" "$seeds/packs" "$seeds/names" \
    "$build/findings"
printf '{"world":{"pack_md5":"00112233445566778899aabbccddeeff","version":3,"patches":[{"from_to":"0000000001to0000000002"}]},"gamedir":{"pack_md5":"ff","version":"3"}}' >"$seeds/packs/list"
for name in game/client.exe ../../etc/passwd /abs/path 'C:\\win\\x' 'a/./b/../c' 'dir/' 'x:stream'; do
    printf '%s' "$name" >"$seeds/names/$(printf '%s' "$name" | md5sum | cut -c1-8)"
done
printf '\001' >"$seeds/aescrypt/valid-header"
printf '\000AES\002\000\000\000' >"$seeds/aescrypt/raw"
printf '\xa1\x63key\x82\x01\xfb\x3f\xf0\x00\x00\x00\x00\x00\x00' >"$seeds/record/map"

# Little-endian integers as raw bytes.
le() { # value, byte count
    local value=$1 count=$2 i
    for ((i = 0; i < count; i++)); do
        printf "\\x$(printf %02x $((value & 255)))"
        value=$((value >> 8))
    done
}

# Sources and targets: related and unrelated, longer and shorter, with runs of zeros.
make_pair() { # name, source size, change
    local name=$1 size=$2 change=$3
    head -c "$size" /dev/urandom >"$seeds/$name.src"
    case $change in
    grow) { head -c $((size / 2)) "$seeds/$name.src"; head -c 700 /dev/urandom; tail -c +$((size / 2 + 1)) "$seeds/$name.src"; } ;;
    shrink) { head -c $((size / 3)) "$seeds/$name.src"; tail -c +$((size / 2)) "$seeds/$name.src"; } ;;
    zeros) { head -c $((size / 4)) "$seeds/$name.src"; head -c 3000 /dev/zero; tail -c +$((size / 4)) "$seeds/$name.src"; } ;;
    other) head -c "$size" /dev/urandom ;;
    esac >"$seeds/$name.tgt"
}
make_pair a 6000 grow
make_pair b 6000 shrink
make_pair c 4000 zeros
make_pair d 3000 other

n=0
for name in a b c d; do
    for options in "-n" "" "-n -W 16384" "-W 16384"; do
        n=$((n + 1))
        # shellcheck disable=SC2086
        xdelta3 -e -f -S none -A $options -s "$seeds/$name.src" "$seeds/$name.tgt" "$seeds/delta"
        size=$(stat -c %s "$seeds/$name.src")
        { le "$size" 2; cat "$seeds/$name.src" "$seeds/delta"; } >"$seeds/decoder/xdelta-$n"
    done
    # The container fuzzer cuts packs into 512-byte windows: one delta per piece of the new pack.
    target_size=$(stat -c %s "$seeds/$name.tgt")
    pieces=$(((target_size + 511) / 512))
    {
        printf 'VCDIFF\0\0'
        le "$pieces" 8
        for ((k = 0; k < pieces; k++)); do
            dd if="$seeds/$name.src" of="$seeds/w" bs=512 skip=$k count=1 status=none
            dd if="$seeds/$name.tgt" of="$seeds/t" bs=512 skip=$k count=1 status=none
            xdelta3 -e -f -S none -A -n -s "$seeds/w" "$seeds/t" "$seeds/piece"
            le "$(stat -c %s "$seeds/piece")" 8
            cat "$seeds/piece"
        done
    } >"$seeds/patch"
    { le "$(stat -c %s "$seeds/$name.src")" 2; cat "$seeds/$name.src" "$seeds/patch"; } >"$seeds/container/xdelta-$name"
done
# open-vcdiff's extended format, interleaved, with its seed-0 checksum: "ab" + copy of "0123".
{ le 4 2; printf '0123\xd6\xc3\xc4\x53\x00\x05\x04\x00\x0e\x06\x00\x00\x05\x00\xb0\xe8\x83\x09\x03\x61\x62\x14\x00'; } >"$seeds/decoder/extended"

status=0
for fuzzer in "${fuzzers[@]}"; do
    case $fuzzer in
    vcdiff_decoder_fuzzer) corpus=$seeds/decoder ;;
    patch_file_fuzzer) corpus=$seeds/container ;;
    aescrypt_fuzzer) corpus=$seeds/aescrypt ;;
    record_codec_fuzzer) corpus=$seeds/record ;;
    pack_list_fuzzer) corpus=$seeds/packs ;;
    zip_entry_name_fuzzer) corpus=$seeds/names ;;
    esac
    echo "== fuzz: $fuzzer for ${seconds}s"
    if ! "$build/fuzz/$fuzzer" -max_total_time="$seconds" -timeout=20 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$fuzzer-" "$corpus" 2>"$build/$fuzzer.log"; then
        tail -n 60 "$build/$fuzzer.log"
        echo "fuzz: $fuzzer reported a finding (see $build/findings)"
        status=1
    else
        grep -E "^stat::(number_of_executed_units|new_units_added|peak_rss_mb)" "$build/$fuzzer.log" || true
    fi
done
exit $status
