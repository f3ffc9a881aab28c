#!/usr/bin/env bash
# The whole game update measured against its two halves, on loopback: `tarnwick-cli update` against
# `tarnwick-devserver`, for a release of GIB GiB (three packs of tarnwick-democontent), in two scenarios
# with each download system (torrent, http):
#
#   empty:  an empty root brought to version 1 (download and extraction);
#   patch:  the root of version 1 brought to version TO (patch chains, whole packs where a patch does not
#           pay), the later versions published after version 1 was installed.
#
# For each, from the same run:
#   download  the same download list fetched by the same system through the launcher's own download
#             layer, nothing applied (tw_update_bench download);
#   apply     the update worker alone on a copy of the root as it was before the update, with those
#             archives already in its archive folder (tw_update_bench apply);
#   whole     the wall time of `tarnwick-cli update`, and of its UPDATE_GAME state within it;
#   floor     empty root only: the disk's floor for the bytes the update writes (its archives and its
#             packs), `dd ... conv=fsync` of that size (the packs' bytes, not zeros) in the same run;
#   ratio     whole / max(download, apply, floor). Goals: from an empty root within 1.15x at 1 GiB and
#             1.2x at 4 GiB; a patch update within 1.3x, and within 1.5x of md5sum.
#   md5sum    patch scenario only: `md5sum` reading the packs of the root before the update once, as
#             cached as they are for the update; the whole update against it.
#   memory    the peak resident memory (VmHWM, sampled every 100 ms) of the CLI and of its update worker
#             during the whole run. Goal: the worker under 256 MiB.
#
# Usage: bench/update/run.sh [--gib N (default 1)] [--pack-mib M (default: N GiB over three packs)]
#                            [--to-version V (default 2; 3 adds a chain two long and two whole packs)]
#                            [--only empty|patch] [--verified-root] [--edited-packs K]
# --edited-packs K: K packs, each edited a little in every version, instead of the demo's three (so a
# patch update patches every pack); the release is still N GiB unless --pack-mib says otherwise.
# --verified-root: before each patch scenario, the copied root is verified by the CLI (untimed, the
# update declined), as a launcher that checked the game at an earlier start leaves it: its pack digests
# then belong to the copy's files, and the whole update's verification before UPDATE_GAME reads no pack.
# TARNWICK_BIN=DIR uses an existing build folder (default: build/demo, built here with the demo preset).
# Works under build/bench-update, removed at the end (KEEP=1 keeps it). Not a test and not part of CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../../scripts/lib/launcher_window.sh
source scripts/lib/launcher_window.sh

gib=1
pack_mib=""
to_version=2
only=""
verified_root=0
edited_packs=0
while [ $# -gt 0 ]; do
    case "$1" in
    --gib) gib=$2; shift 2 ;;
    --pack-mib) pack_mib=$2; shift 2 ;;
    --to-version) to_version=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --verified-root) verified_root=1; shift ;;
    --edited-packs) edited_packs=$2; shift 2 ;;
    *) echo "usage: $0 [--gib N] [--pack-mib M] [--to-version 2|3] [--only empty|patch] [--verified-root]" \
           "[--edited-packs K]" >&2
       exit 2 ;;
    esac
done
[[ "$gib" =~ ^[1-9][0-9]*$ ]] || { echo "--gib takes a whole number of GiB" >&2; exit 2; }
[[ "$to_version" =~ ^[23]$ ]] || { echo "--to-version is 2 or 3" >&2; exit 2; }
[[ "$only" =~ ^(|empty|patch)$ ]] || { echo "--only is empty or patch" >&2; exit 2; }
[[ "$edited_packs" =~ ^[0-9]+$ ]] && [ "$edited_packs" -le 64 ] || { echo "--edited-packs takes 1 to 64" >&2; exit 2; }
# Version 1 has three packs (or the edited ones); at least GIB GiB in all.
packs=3
content_options=()
if [ "$edited_packs" -gt 0 ]; then
    packs=$edited_packs
    content_options=(--edited-packs "$edited_packs")
fi
[ -n "$pack_mib" ] || pack_mib=$(((gib * 1024 + packs - 1) / packs))
release_mib=$((pack_mib * packs))

lw_work=build/bench-update
# At the peak: the server tree (every version's archives), the root of version 1 (its packs and the
# archives its update left in temp/zip), and two copies of it: the one the CLI updates and the one the
# worker alone updates.
need_mib=$((release_mib * 9 + 1024))
mkdir -p build
free_mib=$(df --output=avail -B1M build | tail -n 1 | tr -d ' ')
if [ "$free_mib" -lt "$need_mib" ]; then
    echo "Not enough free disk for a $release_mib MiB release: about $need_mib MiB are needed under" \
        "build/, $free_mib MiB are free. Free some space or choose a smaller --gib." >&2
    exit 1
fi

if [ -n "${TARNWICK_BIN:-}" ]; then
    bin=$TARNWICK_BIN
else
    cmake --preset demo >/dev/null
    cmake --build build/demo --target tarnwick_cli tarnwick_publish tarnwick_devserver tarnwick_democontent \
        tw_update_bench -- -j"${JOBS:-2}" >/dev/null
    bin=build/demo
fi
cli=$PWD/$bin/tools/cli/tarnwick-cli
bench=$PWD/$bin/bench/update/tw_update_bench

busy=$(pgrep -fc _fuzzer || true)

running_pids=()
cleanup() {
    local pid
    for pid in "${running_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    lw_stop_port_server
    if [ "${KEEP:-0}" = 1 ]; then
        echo "kept: $lw_work" >&2
    else
        rm -rf "$lw_work"
    fi
}
rm -rf "$lw_work"
mkdir -p "$lw_work"
work=$PWD/$lw_work
trap cleanup EXIT

lw_pick_ports
lw_write_port_settings "$work/build-settings.json" "$work/state"
# The CLI and the bench program trust the dev server's CA the same way.
export TARNWICK_BUILD_SETTINGS=$work/build-settings.json
export SSL_CERT_FILE=$work/state/pki/cacert.pem
unset CURL_CA_BUNDLE REQUESTS_CA_BUNDLE

publish() {
    local version=$1
    "$bin/tools/democontent/tarnwick-democontent" --out "$work/content" --version "$version" \
        --pack-mib "$pack_mib" "${content_options[@]}" >/dev/null
    # The launcher's own version is published, so the update never turns into a self-update.
    "$bin/tools/publish/tarnwick-publish" --content "$work/content" --version "$version" --tree "$work/tree" \
        --announce "http://127.0.0.1:$lw_port_tracker/announce" \
        --launcher "$cli" --launcher-version "$("$cli" version)" >/dev/null
    rm -rf "$work/content"
}

# Seconds with microseconds; bash's own clock, no process per reading.
now() { echo "$EPOCHREALTIME"; }
stamp() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}
# "VmHWM RssAnon" of a process in KiB ("0 0" once it is gone). The peak counts the file pages a process
# maps (libtorrent maps the archives it writes), which the kernel can drop at will; RssAnon is the
# memory the process itself holds, sampled.
memory_kib() {
    local line
    line=$(awk '/^VmHWM:/ { h = $2 } /^RssAnon:/ { a = $2 } END { print h + 0, a + 0 }' \
        "/proc/$1/status" 2>/dev/null || true)
    echo "${line:-0 0}"
}
max() { echo $(($1 > $2 ? $1 : $2)); }
# The machine's busy processor time so far, in clock ticks over all cores (everything but idle and
# waiting for the disk).
cpu_busy() {
    awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8; exit }' /proc/stat
}
# The processor time of the dev server (its web servers, tracker and seeder) so far, in clock ticks.
server_cpu() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/${lw_server_pid:-0}/stat" 2>/dev/null || echo 0
}

# Runs a command in the background and samples, every 100 ms while it lives, the memory of it and of its
# child that runs the update worker. Sets run_status, run_seconds, run_sync, run_cpu (processor seconds the
# whole machine spent meanwhile: the command, its children, the dev server and the kernel for them),
# run_hwm and run_anon (the command's
# peak and its largest anonymous memory seen), worker_hwm and worker_anon.
run_sampled() {
    local out=$1
    shift
    local fifo=$work/stamp.fifo begin end pid stamp_pid child cmdline hwm anon
    # Every step starts with nothing left to write back and is timed until what it wrote is on the disk
    # (run_sync: the sync after it). Otherwise a step pays for the gigabytes the one before it wrote (a
    # download measured right after the whole update took twice as long), and a step that ends before
    # the kernel writes its data back looks faster than the disk allows.
    sync
    rm -f "$fifo"
    mkfifo "$fifo"
    stamp <"$fifo" >"$out" &
    stamp_pid=$!
    local cpu_begin server_begin
    cpu_begin=$(cpu_busy)
    server_begin=$(server_cpu)
    begin=$(now)
    "$@" >"$fifo" 2>"$out.err" &
    pid=$!
    running_pids=("$pid")
    run_hwm=0 run_anon=0 worker_hwm=0 worker_anon=0
    while kill -0 "$pid" 2>/dev/null; do
        read -r hwm anon < <(memory_kib "$pid")
        run_hwm=$(max "$run_hwm" "$hwm")
        run_anon=$(max "$run_anon" "$anon")
        for child in $(pgrep -P "$pid" || true); do
            cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$child/cmdline" || true)
            if [[ "$cmdline" == *" update_worker "* ]]; then
                read -r hwm anon < <(memory_kib "$child")
                worker_hwm=$(max "$worker_hwm" "$hwm")
                worker_anon=$(max "$worker_anon" "$anon")
            fi
        done
        sleep 0.1
    done
    run_status=0
    wait "$pid" || run_status=$?
    end=$(now)
    running_pids=()
    sync
    run_sync=$(awk -v a="$end" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
    wait "$stamp_pid" || true
    rm -f "$fifo"
    run_seconds=$(awk -v a="$begin" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    run_cpu=$(awk -v a="$cpu_begin" -v b="$(cpu_busy)" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", (b - a) / hz }')
    run_server_cpu=$(awk -v a="$server_begin" -v b="$(server_cpu)" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.2f", (b - a) / hz }')
    run_begin=$begin
}

fail_run() {
    echo "$1 failed (status $run_status); its output:" >&2
    tail -n 20 "$2" "$2.err" >&2 || true
    exit 1
}

# The download list as the whole run logged it. Taken from that run rather than computed again, so the
# halves fetch and apply exactly what the whole update did (the list depends on the root before it).
download_list() {
    local root=$1 line
    line=$(cat "$root"/launcher.log.1 "$root"/launcher.log 2>/dev/null | grep 'init_download_list: files_count=' |
        tail -n 1) || true
    [ -n "$line" ] || { echo "no download list in $root/launcher.log" >&2; return 1; }
    sed -E "s/.*file_list=\[(.*)\]$/\1/" <<<"$line" | tr ',' '\n' | sed -E "s/^ *'//; s/'$//" | grep -v '^$'
}

# The CLI's run in three parts: before its first "state: UPDATE_GAME" (server checks, verification of
# the root), that state until the next one, and the rest (verification of the result, the record).
update_phases() {
    awk -v begin="$2" -v total="$3" '
        $2 == "state:" { if (start == "" && $3 == "UPDATE_GAME") start = $1
                         else if (start != "" && $3 != "UPDATE_GAME" && end == "") end = $1 }
        END { if (start == "" || end == "") print "? ? ?"
              else printf "%.3f %.3f %.3f\n", start - begin, end - start, begin + total - end }' "$1"
}

# When the update worker began each item and received its last archive, in seconds after the CLI
# entered UPDATE_GAME (which starts the worker and the download together): "BEGUN LAST" with BEGUN a
# comma-separated list, or "? ?". Read from the worker's own log (local time, milliseconds); lines of an
# earlier update in a copied root lie before the start and are skipped.
worker_times() {
    local root=$1 start=$2
    [ "$start" != "" ] || { echo "? ?"; return; }
    cat "$root"/launcher_updater.log.1 "$root"/launcher_updater.log 2>/dev/null | awk -F '\t' -v start="$start" '
        function at(stamp,   t) {
            gsub(/[][]/, "", stamp)
            split(stamp, t, /[-: ,]/)
            return mktime(t[1] " " t[2] " " t[3] " " t[4] " " t[5] " " t[6]) + t[7] / 1000 - start
        }
        { t = at($1) }
        t < -1 { next }
        $4 ~ /^(apply_pack|apply_patch): / { begun = begun (begun == "" ? "" : ",") sprintf("%.2f", t) }
        $4 ~ /^received file: / { last = t }
        END { if (begun == "" || last == "") print "? ?"; else printf "%s %.2f\n", begun, last }'
}

# The bytes of the files in a folder (and its subfolders) that match the find expression after it.
bytes_of() {
    find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }'
}

results=()
# measure SCENARIO SYSTEM BEFORE: BEFORE is the root as it stands before the update (empty: none).
measure() {
    local scenario=$1 system=$2 before=$3 label="$1/$2" tag="$1-$2" root=$work/root-$1-$2
    local dl_root=$work/download-$1-$2 apply_root=$work/apply-$1-$2 list=$work/list-$1-$2
    local names=$work/names-$1-$2 whole before_phase phase after_phase download prepare apply archives pack
    local cli_hwm cli_anon whole_worker_hwm whole_worker_anon whole_sync

    rm -rf "$root" "$dl_root" "$apply_root"
    if [ -n "$before" ]; then cp -a "$before" "$root"; else mkdir -p "$root"; fi
    if [ -n "$before" ] && [ "$verified_root" = 1 ]; then
        # Exit 3: the update declined, as intended.
        "$cli" update --root "$root" --system "$system" --no-update >"$work/verify-$tag.out" 2>&1 ||
            [ $? = 3 ] || { echo "verifying the copied root ($label) failed" >&2; exit 1; }
    fi
    local md5sum_seconds=0
    if [ "$scenario" = patch ]; then
        # md5sum reading the packs once, as cached as the update finds them (the copy just made).
        sync
        local md5_begin
        md5_begin=$(now)
        md5sum "$root"/packs/*.tw >/dev/null
        md5sum_seconds=$(awk -v a="$md5_begin" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')
    fi
    run_sampled "$work/whole-$tag.out" "$cli" update --root "$root" --system "$system"
    if [ "$run_status" != 0 ] || ! grep -q 'state: CAN_PLAY' "$work/whole-$tag.out"; then
        fail_run "tarnwick-cli update ($label)" "$work/whole-$tag.out"
    fi
    read -r before_phase phase after_phase < <(update_phases "$work/whole-$tag.out" "$run_begin" "$run_seconds")
    local update_start first_item last_archive
    update_start=$(awk '$2 == "state:" && $3 == "UPDATE_GAME" { print $1; exit }' "$work/whole-$tag.out")
    read -r first_item last_archive < <(worker_times "$root" "$update_start")
    whole_sync=$run_sync
    whole=$(awk -v a="$run_seconds" -v b="$run_sync" 'BEGIN { printf "%.3f", a + b }')
    cli_hwm=$run_hwm cli_anon=$run_anon whole_worker_hwm=$worker_hwm whole_worker_anon=$worker_anon
    local whole_cpu=$run_cpu whole_server_cpu=$run_server_cpu download_cpu download_server_cpu apply_cpu
    download_list "$root" >"$list"

    run_sampled "$work/download-$tag.out" "$bench" download --root "$dl_root" --system "$system" \
        --list-file "$list" --names-out "$names"
    [ "$run_status" = 0 ] || fail_run "download alone ($label)" "$work/download-$tag.out"
    download_cpu=$run_cpu download_server_cpu=$run_server_cpu
    read -r download prepare archives < <(awk -v sync="$run_sync" '{ print $3 + sync, $5, $7 }' \
        "$work/download-$tag.out")

    if [ -n "$before" ]; then cp -a "$before" "$apply_root"; else mkdir -p "$apply_root"; fi
    # What an earlier update left in the archive folder goes, as the download's preparation clears it.
    rm -rf "$apply_root/temp/zip"
    mkdir -p "$apply_root/temp"
    mv "$dl_root/temp/zip" "$apply_root/temp/zip"
    rm -rf "$dl_root"
    local written_bytes
    written_bytes=$(bytes_of "$apply_root"/temp/zip)
    run_sampled "$work/apply-$tag.out" "$bench" apply --root "$apply_root" --list-file "$list" \
        --names-file "$names"
    [ "$run_status" = 0 ] || fail_run "apply alone ($label)" "$work/apply-$tag.out"
    apply=$(awk -v sync="$run_sync" '{ print $3 + sync }' "$work/apply-$tag.out")
    apply_cpu=$run_cpu

    # The worker alone must have made the same packs as the whole update, or its time means nothing.
    for pack in "$root"/packs/*.tw; do
        cmp -s "$pack" "$apply_root/packs/$(basename "$pack")" ||
            { echo "apply alone ($label): $(basename "$pack") differs from the whole update's" >&2; exit 1; }
    done

    # The disk's floor for what an update from an empty root writes: its archives and its packs.
    local floor=0 written_mib=0
    if [ "$scenario" = empty ]; then
        written_bytes=$((written_bytes + $(bytes_of "$root"/packs -name '*.tw')))
        written_mib=$(((written_bytes + 1048575) / 1048576))
        # The packs' own bytes, twice (read from the page cache): a disk may store zeros for nothing.
        run_sampled "$work/floor-$tag.out" bash -c 'cat "$@" "$@" | dd of="$0" bs=1M count='"$written_mib"' \
            iflag=fullblock conv=fsync status=none' "$work/floor.bin" "$root"/packs/*.tw
        [ "$run_status" = 0 ] || fail_run "dd" "$work/floor-$tag.out"
        floor=$(awk -v a="$run_seconds" -v b="$run_sync" 'BEGIN { printf "%.3f", a + b }')
        rm -f "$work/floor.bin"
    fi

    results+=("$(awk -v label="$label" -v n="$(wc -l <"$list")" -v a="$archives" -v w="$whole" \
        -v b="$before_phase" -v p="$phase" -v af="$after_phase" -v d="$download" -v pr="$prepare" -v ap="$apply" \
        -v ch="$cli_hwm" -v ca="$cli_anon" -v wh="$whole_worker_hwm" -v wa="$whole_worker_anon" \
        -v awh="$worker_hwm" -v ws="$whole_sync" -v fi="$first_item" -v la="$last_archive" \
        -v goal="$([ "$scenario" = empty ] && echo "$goal_empty" || echo "$goal_patch")" \
        -v fl="$floor" -v fm="$written_mib" -v md="$md5sum_seconds" -v wc="$whole_cpu" -v dc="$download_cpu" \
        -v ac="$apply_cpu" -v cores="$(nproc)" -v ws_cpu="$whole_server_cpu" -v ds_cpu="$download_server_cpu" 'BEGIN {
        m = d > ap ? d : ap
        if (fl > m) m = fl
        r = w / m
        printf "%s (%d entries, %d archives; each time until its writes are on the disk)\n", label, n, a
        printf "  download alone   %8.2f s  (of which list preparation %.2f s)\n", d, pr
        if (awh > 0) printf "  apply alone      %8.2f s  (worker peak %.1f MiB)\n", ap, awh / 1024
        else printf "  apply alone      %8.2f s  (worker ended within one 100 ms sample)\n", ap
        if (fl > 0) printf "  disk floor       %8.2f s  (dd of the %d MiB the update writes, conv=fsync)\n", fl, fm
        printf "  whole update     %8.2f s  = %s s before UPDATE_GAME + %s s UPDATE_GAME + %s s after + %s s sync\n", w, b, p, af, ws
        printf "  ratio whole / max(download, apply%s) = %.2f, goal <= %.2f: %s", (fl > 0) ? ", floor" : "", r, goal,
            (r <= goal) ? "met" : "NOT met"
        if (p != "?") printf " (UPDATE_GAME alone: %.2f)", p / m
        printf "\n  processor time   whole %.2f s, download alone %.2f s, apply alone %.2f s (all processes);", wc, dc, ac
        printf " (download + apply) / %d cores = %.2f s, whole / that = %.2f", cores, (dc + ac) / cores, w / ((dc + ac) / cores)
        printf "\n                   of which the dev server (web, tracker, seeder): whole %.2f s, download alone %.2f s", ws_cpu, ds_cpu
        if (md > 0) printf "\n  md5sum of the packs once %.2f s; whole update / md5sum = %.2f, goal <= 1.5: %s", md, w / md,
            (w / md <= 1.5) ? "met" : "NOT met"
        printf "\n  worker: items begun at %s s after the download started, last archive received at %s s", fi, la
        printf "\n  peak resident memory: CLI %.1f MiB (anonymous %.1f MiB at most),", ch / 1024, ca / 1024
        printf " update worker %.1f MiB (anonymous %.1f MiB); goal worker < 256 MiB: %s\n", wh / 1024, wa / 1024,
            (wh > 0 && wh < 256 * 1024) ? "met" : (wh == 0 ? "not sampled" : "NOT met")
    }')")
    echo "measured $label: whole update $whole s" >&2
    rm -rf "$apply_root"
    [ "$scenario" = empty ] && [ "$system" = torrent ] && mv "$root" "$work/installed-v1" && return
    rm -rf "$root"
}

goal_empty=$(awk -v g="$gib" 'BEGIN { print (g >= 4) ? 1.2 : 1.15 }')
goal_patch=1.3
echo "publishing version 1: $packs packs of $pack_mib MiB ($release_mib MiB)" >&2
publish 1
lw_start_port_server "$bin/tools/devserver/tarnwick-devserver" "$work/tree" "$work/state"
if [ "$only" = patch ]; then
    # The patch scenario starts from the root of version 1: made by the CLI, untimed.
    mkdir -p "$work/installed-v1"
    "$cli" update --root "$work/installed-v1" --system http >"$work/install-v1.out" 2>&1 ||
        { echo "installing version 1 failed" >&2; exit 1; }
else
    measure empty torrent ""
    measure empty http ""
fi
if [ "$only" = empty ]; then
    echo
    printf '%s\n' "${results[@]}"
    exit 0
fi

for version in $(seq 2 "$to_version"); do
    echo "publishing version $version" >&2
    publish "$version"
done
# The seeder seeds what the tree held when it started.
lw_stop_port_server
lw_start_port_server "$bin/tools/devserver/tarnwick-devserver" "$work/tree" "$work/state"
measure patch torrent "$work/installed-v1"
measure patch http "$work/installed-v1"

echo
echo "tarnwick-cli update on loopback, release of $release_mib MiB ($packs packs of $pack_mib MiB), patch scenario" \
    "1 -> $to_version; $(nproc) cores"
if [ "$busy" -gt 0 ]; then
    echo "NOTE: the machine was busy: $busy fuzzer process(es) were running at the start"
fi
printf '%s\n' "${results[@]}"
