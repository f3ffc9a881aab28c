#!/usr/bin/env bash
# The shipped launcher as a player meets it: copied into an empty game root under a wrong file name,
# started on its own Xvfb display with openbox, found by its title with xdotool, and played by a click
# at Play's place once the window says the game is ready. Proves the executable, not only its classes.
# Usage: launcher_blackbox.sh LAUNCHER DEVSERVER DEMOCONTENT PUBLISH CLI
set -euo pipefail
launcher=$1 devserver=$2 democontent=$3 publish=$4 cli=$5
for tool in Xvfb openbox xdotool import python3; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup.sh)"; exit 0; }
done

work=$(mktemp -d)
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$root/launcher.log" ] && tail -n 40 "$root/launcher.log" >&2
    exit 1
}

# A display of our own, numbered by Xvfb itself; -noreset keeps it from resetting (and refusing a
# client that connects just then) whenever its last client leaves.
Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

read -r server cdn site statistics echo_port tracker < <(python3 -c '
import socket
s = [socket.socket() for _ in range(6)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

"$democontent" --out "$work/content" --version 1 --pack-mib 1 >/dev/null
"$publish" --content "$work/content" --version 1 --tree "$work/tree" \
    --announce "http://127.0.0.1:$tracker/announce" \
    --launcher "$launcher" --launcher-version "$("$cli" version)" >/dev/null
"$devserver" --tree "$work/tree" --state "$work/state" --ready-file "$work/ready" \
    --server-port "$server" --cdn-port "$cdn" --site-port "$site" --statistics-port "$statistics" \
    --echo-port "$echo_port" --tracker-port "$tracker" >"$work/devserver.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || fail "tarnwick-devserver did not start"

cat >"$work/settings.json" <<JSON
{"default_server_urls": ["https://127.0.0.1:$server/"], "default_cdn_url": "https://127.0.0.1:$cdn/",
 "key_servers": [], "site_url": "https://127.0.0.1:$site/", "support_url": "https://127.0.0.1:$site/support/",
 "statistics_url": "http://127.0.0.1:$statistics/",
 "echo_services": ["http://127.0.0.1:$echo_port/", "http://127.0.0.1:$echo_port/ip2",
                   "http://127.0.0.1:$echo_port/ip3", "http://127.0.0.1:$echo_port/ip4",
                   "http://127.0.0.1:$echo_port/ip5"],
 "ca_bundle": "$work/state/pki/cacert.pem"}
JSON

# Under a wrong name: the name guard renames it, and the workers must start from the new name.
root=$work/root
mkdir -p "$root"
cp "$launcher" "$root/Tarnwick Launcher (2)"
cp -r "$(dirname "$launcher")/res" "$root/res"
TARNWICK_BUILD_SETTINGS=$work/settings.json "$root/Tarnwick Launcher (2)" >"$work/launcher.out" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")

window=""
for _ in $(seq 300); do
    window=$(xdotool search --name '^Tarnwick Launcher$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window titled 'Tarnwick Launcher'"
[ -f "$root/Tarnwick Launcher" ] || fail "the launcher did not take its proper name"

# The update question counts down and answers itself; then the game is ready.
for _ in $(seq 1200); do
    grep -q '\[ui\] state \[CAN_PLAY\]' "$root/launcher.log" 2>/dev/null && break
    kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended"
    sleep 0.1
done
grep -q '\[ui\] state \[CAN_PLAY\]' "$root/launcher.log" || fail "CAN_PLAY not reached"
sleep 0.5
import -window "$window" "$work/can_play.png" || true
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" = 910 ] && [ "$HEIGHT" = 660 ] || fail "window is ${WIDTH}x$HEIGHT, not the background's 910x660"

# Play lies at (720, 550), 129 x 43.
xdotool mousemove --window "$window" 784 571 click 1
for _ in $(seq 200); do [ -f "$TMPDIR/tarnwick_demo_game_ran.txt" ] && break; sleep 0.1; done
[ -f "$TMPDIR/tarnwick_demo_game_ran.txt" ] || fail "Play did not run the game"
grep -q "install " "$TMPDIR/tarnwick_demo_anticheat_setup.txt" || fail "the anti-cheat setup did not run"
for _ in $(seq 300); do grep -q '_on_finish_game' "$root/launcher.log" && break; sleep 0.1; done
grep -q '_on_finish_game' "$root/launcher.log" || fail "the game's end was not noticed"

# The session ends the launcher: it stops its workflow and leaves with status 0, nothing behind.
kill -TERM "$launcher_pid"
status=0
wait "$launcher_pid" || status=$?
[ "$status" = 0 ] || fail "the launcher ended with status $status"
pgrep -f "$root/Tarnwick Launcher" >/dev/null && fail "a launcher process is left"
echo "PASS: window found, game updated and played, launcher ended cleanly"
