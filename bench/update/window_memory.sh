#!/usr/bin/env bash
# The launcher window's memory while it brings an empty root to the current game over BitTorrent (its
# default download system), as a player's task manager shows it: on an Xvfb display with openbox, a
# release of GIB GiB (three packs of tarnwick-democontent) from `tarnwick-devserver` on loopback.
#
# Sampled every 100 ms from the start to ready to play (CAN_PLAY): the launcher's resident memory
# (VmRSS, and its peak VmHWM), its anonymous part (RssAnon: what it holds itself, as against file pages
# the system may drop), and the same of its update worker. Goal: the launcher under 256 MiB, the worker
# under 256 MiB. Prints the figures; not a test and not part of CI.
# Usage: bench/update/window_memory.sh [--gib N (default 4)]
# TARNWICK_BIN=DIR uses an existing build folder (default: build/demo, built here with the demo preset).
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../../scripts/lib/launcher_window.sh
source scripts/lib/launcher_window.sh

gib=4
while [ $# -gt 0 ]; do
    case "$1" in
    --gib) gib=$2; shift 2 ;;
    *) echo "usage: $0 [--gib N]" >&2; exit 2 ;;
    esac
done
[[ "$gib" =~ ^[1-9][0-9]*$ ]] || { echo "--gib takes a whole number of GiB" >&2; exit 2; }
pack_mib=$(((gib * 1024 + 2) / 3))
for tool in Xvfb openbox; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh)" >&2; exit 1; }
done
if [ -n "${TARNWICK_BIN:-}" ]; then
    bin=$TARNWICK_BIN
else
    cmake --preset demo >/dev/null
    cmake --build build/demo --target tarnwick_launcher tarnwick_cli tarnwick_publish tarnwick_devserver \
        tarnwick_democontent -- -j"${JOBS:-2}" >/dev/null
    bin=build/demo
fi
cli=$bin/tools/cli/tarnwick-cli
launcher="$bin/src/app/Tarnwick Launcher"

lw_work=build/bench-window-memory
# The server tree's archives, and the root's packs and archives.
need_mib=$((pack_mib * 3 * 3 + 1024))
mkdir -p build
free_mib=$(df --output=avail -B1M build | tail -n 1 | tr -d ' ')
if [ "$free_mib" -lt "$need_mib" ]; then
    echo "Not enough free disk: about $need_mib MiB are needed under build/, $free_mib MiB are free." >&2
    exit 1
fi
rm -rf "$lw_work"
mkdir -p "$lw_work"
trap 'lw_stop_all; lw_stop_port_server; [ "${KEEP:-0}" = 1 ] || rm -rf "$lw_work"' EXIT
export TARNWICK_HEADLESS=1
lw_open_display

lw_pick_ports
echo "publishing 3 packs of $pack_mib MiB" >&2
"$bin/tools/democontent/tarnwick-democontent" --out "$lw_work/content" --version 1 --pack-mib "$pack_mib" >/dev/null
"$bin/tools/publish/tarnwick-publish" --content "$lw_work/content" --version 1 --tree "$lw_work/tree" \
    --announce "http://127.0.0.1:$lw_port_tracker/announce" \
    --launcher "$launcher" --launcher-version "$("$cli" version)" >/dev/null
rm -rf "$lw_work/content"
lw_start_port_server "$bin/tools/devserver/tarnwick-devserver" "$lw_work/tree" "$lw_work/state"
lw_write_port_settings "$lw_work/build-settings.json" "$PWD/$lw_work/state"
root=$lw_work/root
lw_install_launcher "$launcher" "$root"

# "VmRSS VmHWM RssAnon" of a process in KiB ("0 0 0" once it is gone).
memory_kib() {
    local line
    line=$(awk '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } /^RssAnon:/ { a = $2 } END { print r + 0, h + 0, a + 0 }' \
        "/proc/$1/status" 2>/dev/null || true)
    echo "${line:-0 0 0}"
}
max() { echo $(($1 > $2 ? $1 : $2)); }

sync
begin=$(date +%s%N)
lw_start_launcher "$root" "$PWD/$lw_work/build-settings.json"
rss=0 hwm=0 anon=0 worker_rss=0 worker_hwm=0 worker_anon=0 samples=0
while ! lw_log | grep -E '\[ui\] state \[CAN_PLAY\]' >/dev/null; do
    lw_launcher_running || { lw_fail "the launcher ended before it was ready to play"; exit 1; }
    [ $(($(date +%s%N) - begin)) -lt $((3600 * 1000000000)) ] || { lw_fail "not ready to play within an hour"; exit 1; }
    read -r r h a < <(memory_kib "$lw_launcher_pid")
    rss=$(max "$rss" "$r") hwm=$(max "$hwm" "$h") anon=$(max "$anon" "$a")
    for child in $(pgrep -P "$lw_launcher_pid" || true); do
        if [[ "$(tr '\0' ' ' 2>/dev/null <"/proc/$child/cmdline" || true)" == *" update_worker "* ]]; then
            read -r r h a < <(memory_kib "$child")
            worker_rss=$(max "$worker_rss" "$r") worker_hwm=$(max "$worker_hwm" "$h")
            worker_anon=$(max "$worker_anon" "$a")
        fi
    done
    samples=$((samples + 1))
    sleep 0.1
done
seconds=$(awk -v a="$begin" -v b="$(date +%s%N)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
read -r r h a < <(memory_kib "$lw_launcher_pid")
lw_stop_launcher || true
for pack in "$root"/packs/*.tw; do
    [ -s "$pack" ] || { echo "$(basename "$pack") is missing or empty" >&2; exit 1; }
done

echo
echo "The launcher window from an empty root to ready to play, BitTorrent, release of $((pack_mib * 3)) MiB" \
    "(3 packs of $pack_mib MiB): $seconds s, $samples samples"
awk -v r="$rss" -v h="$hwm" -v a="$anon" -v wr="$worker_rss" -v wh="$worker_hwm" -v wa="$worker_anon" -v ready="$r" 'BEGIN {
    printf "  launcher: resident at most %.1f MiB (peak VmHWM %.1f MiB), anonymous at most %.1f MiB; %.1f MiB when ready;" \
        " goal < 256 MiB: %s\n", r / 1024, h / 1024, a / 1024, ready / 1024, (h < 256 * 1024) ? "met" : "NOT met"
    printf "  update worker: resident at most %.1f MiB (peak VmHWM %.1f MiB), anonymous at most %.1f MiB; goal < 256 MiB: %s\n",
        wr / 1024, wh / 1024, wa / 1024, (wh > 0 && wh < 256 * 1024) ? "met" : (wh == 0 ? "not sampled" : "NOT met")
}'
