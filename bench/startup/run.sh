#!/usr/bin/env bash
# The launcher's start and its idle cost, as a player meets them, on an Xvfb display with openbox:
#
#   start: from just before the process starts to its main window viewable (as the X server sees it,
#          by bench/startup/window_watch.cpp), over RUNS starts (default 7) of a launcher whose game is
#          installed and current; page cache warm. The window appears before the workflow's network
#          checks end, as on a player's machine.
#   idle:  the launcher left ready to play (CAN_PLAY) for IDLE_SECONDS (default 10): its resident
#          memory (VmRSS, with its child processes if any) and the CPU it used (user + system).
#
# Goals: start under 300 ms (median), idle under 120 MiB and CPU near zero. Prints the figures; not a
# test and not part of CI.
# Usage: bench/startup/run.sh     (TARNWICK_BIN=DIR: an existing build folder; default: build/demo,
#                                  built here with the demo preset)
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../../scripts/lib/launcher_window.sh
source scripts/lib/launcher_window.sh

RUNS=${RUNS:-7}
IDLE_SECONDS=${IDLE_SECONDS:-10}
for tool in Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh)" >&2; exit 1; }
done
if [ -n "${TARNWICK_BIN:-}" ]; then
    bin=$TARNWICK_BIN
else
    cmake --preset demo >/dev/null
    cmake --build build/demo --target tarnwick_launcher tarnwick_cli tarnwick_publish tarnwick_devserver \
        tarnwick_democontent tw_window_watch -- -j"${JOBS:-2}" >/dev/null
    bin=build/demo
fi
cli=$bin/tools/cli/tarnwick-cli
launcher="$bin/src/app/Tarnwick Launcher"
watch=$bin/bench/startup/tw_window_watch

lw_work=build/bench-startup
rm -rf "$lw_work"
mkdir -p "$lw_work"
trap 'lw_stop_all; lw_stop_port_server' EXIT
export TARNWICK_HEADLESS=1
lw_open_display

lw_pick_ports
"$bin/tools/democontent/tarnwick-democontent" --out "$lw_work/content" --version 1 --pack-mib 4 >/dev/null
"$bin/tools/publish/tarnwick-publish" --content "$lw_work/content" --version 1 --tree "$lw_work/tree" \
    --announce "http://127.0.0.1:$lw_port_tracker/announce" \
    --launcher "$launcher" --launcher-version "$("$cli" version)" >/dev/null
lw_start_port_server "$bin/tools/devserver/tarnwick-devserver" "$lw_work/tree" "$lw_work/state"
lw_write_port_settings "$lw_work/build-settings.json" "$PWD/$lw_work/state"
settings=$PWD/$lw_work/build-settings.json
root=$lw_work/root
lw_install_launcher "$launcher" "$root"

# The game installed once, so every measured start finds it current.
lw_start_launcher "$root" "$settings"
lw_wait_log '\[ui\] state \[CAN_PLAY\]' 300
lw_stop_launcher

now_ns() { date +%s%N; }
# The X server's view of the window, from a watcher listening before each start. Polling with xdotool
# every 5 ms, as this script once did, took three quarters of a core from the launcher it measured
# (a process start of about 10 ms per look) and added half a polling round to every figure.
watch_fifo=$lw_work/watch.fifo
mkfifo "$watch_fifo"
starts=()
for run in $(seq "$RUNS"); do
    "$watch" --name 'Tarnwick Launcher' --timeout-ms 60000 >"$watch_fifo" &
    watch_pid=$!
    exec {watch_fd}<"$watch_fifo"
    read -r ready <&"$watch_fd"
    [ "$ready" = ready ] || { lw_fail "the window watcher did not start"; exit 1; }
    lw_start_launcher "$root" "$settings"
    shown_us=""
    until read -r -t 0.05 shown_us <&"$watch_fd"; do
        lw_launcher_running || { lw_fail "the launcher ended before its window was shown"; exit 1; }
        if ! kill -0 "$watch_pid" 2>/dev/null; then
            # It may have written its line and ended since the last look: the line waits in the pipe.
            read -r shown_us <&"$watch_fd" || true
            break
        fi
    done
    if ! wait "$watch_pid" || [ -z "$shown_us" ]; then
        lw_fail "the window was not seen within 60 s"
        exit 1
    fi
    exec {watch_fd}<&-
    started_us=${lw_started_at/./}
    starts+=($(((shown_us - started_us + 500) / 1000)))
    printf 'start %d: %d ms\n' "$run" "${starts[-1]}"
    # Let this start reach its end state before it is closed, so every start meets the same root.
    lw_wait_log '\[ui\] state \[CAN_PLAY\]' 120
    lw_stop_launcher
done
sorted=($(printf '%s\n' "${starts[@]}" | sort -n))
median=${sorted[$((RUNS / 2))]}

# Idle: CAN_PLAY reached, news shown, then measured.
lw_start_launcher "$root" "$settings"
lw_wait_log '\[ui\] state \[CAN_PLAY\]' 120
sleep 2
family() { echo "$lw_launcher_pid"; pgrep -P "$lw_launcher_pid" || true; }
cpu_ticks() {
    local pid total=0
    for pid in $(family); do
        # utime and stime: fields 14 and 15, counted after the command name's closing parenthesis.
        total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }')))
    done
    echo "$total"
}
rss_kib() {
    local pid total=0
    for pid in $(family); do
        total=$((total + $(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")))
    done
    echo "$total"
}
ticks_before=$(cpu_ticks)
begin=$(now_ns)
peak=0
for _ in $(seq "$IDLE_SECONDS"); do
    sleep 1
    rss=$(rss_kib)
    [ "$rss" -gt "$peak" ] && peak=$rss
done
ticks=$(($(cpu_ticks) - ticks_before))
elapsed_ms=$((($(now_ns) - begin) / 1000000))
hz=$(getconf CLK_TCK)
processes=$(family | wc -l)
lw_stop_launcher

echo
echo "start to window shown, $RUNS runs: median $median ms (min ${sorted[0]}, max ${sorted[-1]}); goal < 300 ms, ratio $(awk -v m="$median" 'BEGIN { printf "%.2f", m / 300 }') of the goal"
awk -v peak="$peak" -v ticks="$ticks" -v hz="$hz" -v ms="$elapsed_ms" -v n="$processes" 'BEGIN {
    printf "idle in CAN_PLAY for %.1f s (%d process(es)): resident memory %.1f MiB at most (goal < 120 MiB, ratio %.2f); CPU %.2f %% of one core (%d ticks of 1/%d s)\n",
        ms / 1000, n, peak / 1024, peak / 1024 / 120, ticks / hz / (ms / 1000) * 100, ticks, hz }'
