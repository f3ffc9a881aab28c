#!/usr/bin/env bash
# Restore from the tray as a new player does it, again and again: the close button sends the window to
# the tray, a second start of the launcher brings it back. Every round must end with the window mapped
# and active; the second start ends with status 0 and without a window of its own. Xvfb with openbox
# and trayer (a tray), the shipped launcher against the dev server.
# Usage: tray_restore.sh LAUNCHER DEVSERVER DEMOCONTENT PUBLISH CLI [ROUNDS]
set -euo pipefail
launcher=$1 devserver=$2 democontent=$3 publish=$4 cli=$5 rounds=${6:-6}
for tool in Xvfb openbox trayer xdotool xprop xwininfo import python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh)"; exit 0; }
done

lw_work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/launcher_window.sh"
tray_pid=""
cleanup() {
    [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
    lw_stop_port_server || true
    lw_stop_all
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$lw_work"
}
trap cleanup EXIT

TARNWICK_HEADLESS=1 lw_open_display
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
    >"$lw_work/trayer.log" 2>&1 &
tray_pid=$!

lw_pick_ports
"$democontent" --out "$lw_work/content" --version 1 --pack-mib 1 >/dev/null
"$publish" --content "$lw_work/content" --version 1 --tree "$lw_work/tree" \
    --announce "http://127.0.0.1:$lw_port_tracker/announce" \
    --launcher "$launcher" --launcher-version "$("$cli" version)" >/dev/null
lw_start_port_server "$devserver" "$lw_work/tree" "$lw_work/state"
lw_write_port_settings "$lw_work/settings.json" "$lw_work/state"

root=$lw_work/root
lw_install_launcher "$launcher" "$root"
lw_start_launcher "$root" "$lw_work/settings.json"
first_tmp=$lw_tmp
lw_wait_log '\[ui\] SystemTray is available' 30
lw_wait_log '\[ui\] state \[CAN_PLAY\]' 120
lw_find_window 30

map_state() { xwininfo -id "$lw_window" | sed -n 's/.*Map State: //p'; }
active() { xprop -root _NET_ACTIVE_WINDOW | grep -qi "$(printf '0x%x' "$lw_window")"; }

failures=0
for round in $(seq "$rounds"); do
    # The close button lies at (865, 30); with "to_tray" on (the default) it hides to the tray.
    lw_mark
    lw_click 880 45
    for _ in $(seq 100); do [ "$(map_state)" = IsUnMapped ] && break; sleep 0.1; done
    [ "$(map_state)" = IsUnMapped ] || lw_fail "round $round: the close button did not hide the window"
    # A player's second start comes some moments later.
    sleep "${TW_RESTORE_DELAY:-0.5}"
    status=0
    env -u SSL_CERT_FILE -u CURL_CA_BUNDLE TMPDIR="$first_tmp" TARNWICK_BUILD_SETTINGS="$lw_work/settings.json" \
        "$root/Tarnwick Launcher" >"$lw_work/second-$round.out" 2>&1 || status=$?
    [ "$status" = 0 ] || lw_fail "round $round: the second start ended with $status"
    lw_wait_log 'Shown first window from tray' 10
    shown=0
    for _ in $(seq 50); do
        if [ "$(map_state)" = IsViewable ] && active; then shown=1; break; fi
        sleep 0.1
    done
    if [ "$shown" = 1 ]; then
        echo "round $round: shown"
        [ "$round" = 1 ] && lw_screenshot "$lw_work/restored.png"
    else
        echo "round $round: the window stayed $(map_state)"
        import -window root "$lw_work/round-$round.png" 2>/dev/null || true
        failures=$((failures + 1))
        # Bring it back for the next round as a player would, from the tray's menu of a new start.
        xdotool windowmap "$lw_window" 2>/dev/null || true
        sleep 1
    fi
done
[ "$failures" = 0 ] || lw_fail "$failures of $rounds restores left the window hidden"
lw_stop_launcher
echo "PASS: $rounds restores from the tray (the first one photographed: $lw_work/restored.png)"
