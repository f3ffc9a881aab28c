#!/usr/bin/env bash
# The taskbar progress and the tray's ready message as a player's desktop sees them. On its own session
# bus a dock's listener (dbus-monitor) records the launcher's LauncherEntry Update signals; Xvfb with
# openbox and trayer (a tray), the shipped launcher against the dev server with a slowed download. The
# window goes to the tray during the update; when the update ends the tray shows its message and the
# window stays hidden; a click on the message brings it back. The signals: the bar rising during the
# download, never urgent, gone when ready and after the close.
# Usage: taskbar_tray.sh LAUNCHER DEVSERVER DEMOCONTENT PUBLISH CLI
set -euo pipefail
launcher=$1 devserver=$2 democontent=$3 publish=$4 cli=$5
for tool in Xvfb openbox trayer xdotool xwininfo dbus-run-session dbus-monitor dbus-send python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh)"; exit 0; }
done
# A session bus of this test's own, whatever the machine has.
if [ -z "${TW_TASKBAR_OWN_BUS:-}" ]; then
    exec env TW_TASKBAR_OWN_BUS=1 dbus-run-session -- bash "$0" "$@"
fi

lw_work=$(mktemp -d)
source "$(dirname "$0")/../../scripts/lib/launcher_window.sh"
tray_pid="" monitor_pid=""
cleanup() {
    [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
    [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null || true
    lw_stop_port_server || true
    lw_stop_all
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$lw_work"
}
trap cleanup EXIT

monitor=$lw_work/monitor.txt
dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" >"$monitor" 2>&1 &
monitor_pid=$!
# The listener is in place once it hears a probe of our own.
for _ in $(seq 100); do
    dbus-send --session --type=signal /probe com.canonical.Unity.LauncherEntry.Update string:probe
    grep -q '"probe"' "$monitor" && break
    sleep 0.1
done
grep -q '"probe"' "$monitor" || { cat "$monitor" >&2; echo "dbus-monitor did not start" >&2; exit 1; }

TARNWICK_HEADLESS=1 lw_open_display
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
    >"$lw_work/trayer.log" 2>&1 &
tray_pid=$!

lw_pick_ports
"$democontent" --out "$lw_work/content" --version 1 --pack-mib 3 >/dev/null
"$publish" --content "$lw_work/content" --version 1 --tree "$lw_work/tree" \
    --announce "http://127.0.0.1:$lw_port_tracker/announce" \
    --launcher "$launcher" --launcher-version "$("$cli" version)" >/dev/null
lw_start_port_server "$devserver" "$lw_work/tree" "$lw_work/state"
# About 1 MB/s, so the window can go to the tray while the packs arrive. The set replaces the build's
# whole: the loopback-only settings are repeated; libtorrent exempts local peers from limits unless told.
lw_write_port_settings "$lw_work/settings.json" "$lw_work/state" '"torrent_settings": {
    "download_rate_limit": 1000000, "ignore_limits_on_local_network": false,
    "listen_interfaces": "127.0.0.1:0", "enable_dht": false, "enable_lsd": false, "enable_upnp": false,
    "enable_natpmp": false, "enable_incoming_utp": false, "enable_outgoing_utp": false,
    "min_reconnect_time": 1}'

root=$lw_work/root
lw_install_launcher "$launcher" "$root"
lw_start_launcher "$root" "$lw_work/settings.json"
lw_wait_log '\[ui\] SystemTray is available' 30
lw_find_window 30
map_state() { xwininfo -id "$lw_window" | sed -n 's/.*Map State: //p'; }

# The update question counts down and answers itself; then to the tray with the close button (865, 30).
lw_wait_log '\[ui\] state \[UPDATE_GAME\] [0-9]+% ' 60
lw_click 880 45
for _ in $(seq 100); do [ "$(map_state)" = IsUnMapped ] && break; sleep 0.1; done
[ "$(map_state)" = IsUnMapped ] || lw_fail "the close button did not hide the window"
lw_log | grep -q '\[ui\] state \[CAN_PLAY\]' && lw_fail "the update ended before the window was hidden"

lw_wait_log '\[ui\] tray message: the game is ready to play' 120
sleep 0.5
[ "$(map_state)" = IsUnMapped ] || lw_fail "the message brought the window back by itself"

# The message is the launcher's one other visible window beside the tray icon: the widest.
balloon="" width=0
for _ in $(seq 50); do
    for window in $(xdotool search --onlyvisible --pid "$lw_launcher_pid" 2>/dev/null); do
        [ "$window" = "$lw_window" ] && continue
        w=$(xwininfo -id "$window" | sed -n 's/.*Width: //p')
        if [ "${w:-0}" -gt 100 ] && [ "$w" -gt "$width" ]; then balloon=$window width=$w; fi
    done
    [ -n "$balloon" ] && break
    sleep 0.1
done
[ -n "$balloon" ] || lw_fail "no tray message on the display"
import -window root "$lw_work/message.png" 2>/dev/null || true
# Its text, away from the close button in its top right corner.
xdotool mousemove --window "$balloon" 12 "$(($(xwininfo -id "$balloon" | sed -n 's/.*Height: //p') - 8))" click 1
shown=0
for _ in $(seq 50); do [ "$(map_state)" = IsViewable ] && { shown=1; break; }; sleep 0.1; done
[ "$shown" = 1 ] || lw_fail "a click on the tray message left the window $(map_state)"
lw_stop_launcher

# The dock's record: (progress, visible, urgent) of every Update of the launcher, in order.
python3 - "$monitor" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
updates = []
for block in text.split("\nsignal ")[1:]:
    if "member=Update" not in block or '"probe"' in block:
        continue
    assert "path=/com/tarnwick/launcher" in block, block
    assert 'string "application://TarnwickLauncher.desktop"' in block, block
    progress = float(re.search(r'"progress"\s+variant\s+double (\S+)', block).group(1))
    visible = re.search(r'"progress-visible"\s+variant\s+boolean (\w+)', block).group(1) == "true"
    urgent = re.search(r'"urgent"\s+variant\s+boolean (\w+)', block).group(1) == "true"
    updates.append((progress, visible, urgent))
print("updates:", updates)
assert updates, "no Update signal"
assert not any(u[2] for u in updates), "urgent without an error"
assert any(v and 0 < p < 1 for p, v, _ in updates), "no bar between empty and full"
assert updates[-1] == (0.0, False, False), "the bar stayed after the close"
PY
echo "PASS: the taskbar's bar over a download, the tray's ready message, and the window back on its click"
