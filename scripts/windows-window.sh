#!/usr/bin/env bash
# The Windows launcher's window under wine64, as a player meets it, on an Xvfb display of its own with
# openbox: started from a game root whose path holds blanks, &, ^, (, ), ! and Cyrillic, against the
# Linux tarnwick-devserver over loopback TLS. It must open its window, bring an empty root to
# ready-to-play, and on Play run the anti-cheat setup through cmd.exe (arguments "install" and the
# product id, in the anti-cheat folder) and then the bootstrapper (in the game client folder) — two
# Windows stand-ins built by the same toolchain (tests/windows/game_standin.cpp); a second start must
# bring the first window back. Screenshots go to WINDOWS_BUILD/windows-window/*.png.
# Usage: scripts/windows-window.sh [LINUX_BUILD [WINDOWS_BUILD]] (default build/test, build/windows-test).
set -euo pipefail
cd "$(dirname "$0")/.."

linux=${1:-build/test}
windows=${2:-build/windows-test}
launcher_exe="$PWD/$windows/src/app/Tarnwick Launcher.exe"
standin_exe=$PWD/$windows/tests/windows/tw_game_standin.exe
cli_exe=$PWD/$windows/tools/cli/tarnwick-cli.exe
publish=$linux/tools/publish/tarnwick-publish
devserver=$linux/tools/devserver/tarnwick-devserver
democontent=$linux/tools/democontent/tarnwick-democontent
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
for program in "$launcher_exe" "$standin_exe" "$cli_exe" "$publish" "$devserver" "$democontent"; do
    [ -f "$program" ] || { echo "windows-window: $program is missing" >&2; exit 1; }
done
for tool in Xvfb openbox xdotool xprop import; do
    command -v "$tool" >/dev/null || { echo "windows-window: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done

work=$PWD/$windows/windows-window
rm -rf "$work"
mkdir -p "$work"
export WINEPREFIX=$PWD/$windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { printf 'Z:%s' "${1//\//\\}"; }
say() { printf '\n== %s\n' "$*"; }

pids=()
cleanup() {
    # Quiet as a whole: the shell's own notice of a job that wineserver killed ("Killed ...") goes too.
    {
        "$wineserver" -k || true
        for pid in "${pids[@]}"; do kill -INT "$pid" || true; done
        for pid in "${pids[@]}"; do wait "$pid" || true; done
    } 2>/dev/null
}
trap cleanup EXIT
fail() {
    echo "windows-window: $*" >&2
    [ -f "$root/launcher.log" ] && tail -n 40 "$root/launcher.log" >&2
    exit 1
}

Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

# The ports are those of config/settings.local.json (the windows-test build's settings).
tracker_port=18460
product_id=$(sed -n 's/.*"anticheat_product_id": "\([0-9a-f]*\)".*/\1/p' config/settings.local.json)
launcher_version=$("$wine" "$cli_exe" version | tr -d '\r')

say "game version 1 published, its anti-cheat setup and bootstrapper Windows stand-ins"
"$democontent" --out "$work/content" --version 1 --pack-mib 2 >/dev/null
x64=$work/content/gamedir/game/x64
cp "$standin_exe" "$x64/start_protected_game.exe"
cp "$standin_exe" "$x64/EasyAntiCheat/EasyAntiCheat_EOS_Setup.exe"
openssl genpkey -algorithm ed25519 -out "$work/signing-key.pem"
"$publish" --content "$work/content" --version 1 --tree "$work/tree" \
    --announce "http://127.0.0.1:$tracker_port/announce" --launcher "$launcher_exe" \
    --launcher-version "$launcher_version" --signing-key "$work/signing-key.pem" >"$work/publish.out"
public_key=$(sed -n 's/.*launcher: signed, public key \([0-9a-f]\{64\}\).*/\1/p' "$work/publish.out")
[ -n "$public_key" ] || fail "tarnwick-publish printed no public key"
# The window trusts the CA the build settings name (it sets SSL_CERT_FILE itself from them).
printf '{"launcher_public_key": "%s", "ca_bundle": "%s"}\n' "$public_key" \
    "$(winpath "$work/cacert.pem" | sed 's/\\/\\\\/g')" >"$work/build-settings.json"

"$devserver" --tree "$work/tree" --state "$work/devserver" --cacert "$work/cacert.pem" \
    --tracker-port "$tracker_port" --ready-file "$work/ready" >"$work/devserver.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || { cat "$work/devserver.log" >&2; fail "tarnwick-devserver did not start"; }

# No "%" here: the launcher hands a "%" to cmd.exe as "^%" outside the quotes, which Windows' cmd reads
# as a plain "%" and wine's cmd keeps as "^%" (see WindowsSystemShell in tests/windows/platform_test.cpp),
# so under wine the setup would not be found.
say "the launcher started from a root with blanks, &, ^, (, ), ! and Cyrillic"
root="$work/Игры R&D ^(x64)! Tarnwick"
mkdir -p "$root"
cp "$launcher_exe" "$root/Tarnwick Launcher.exe"
cp -r "$(dirname "$launcher_exe")/res" "$root/res"
trace=$work/standin-trace.txt
export TARNWICK_BUILD_SETTINGS TARNWICK_STANDIN_TRACE
TARNWICK_BUILD_SETTINGS=$(winpath "$work/build-settings.json")
TARNWICK_STANDIN_TRACE=$(winpath "$trace")
"$wine" "$root/Tarnwick Launcher.exe" >"$work/launcher.out" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")

window=""
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^Tarnwick Launcher$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window titled 'Tarnwick Launcher'"
echo "window $window opened"

# The update question counts down and answers itself; then the game is ready.
for _ in $(seq 1800); do
    grep -q '\[ui\] state \[CAN_PLAY\]' "$root/launcher.log" 2>/dev/null && break
    kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended"
    sleep 0.1
done
grep -q '\[ui\] state \[CAN_PLAY\]' "$root/launcher.log" 2>/dev/null || fail "CAN_PLAY not reached"
sleep 1
import -window "$window" "$work/can_play.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "ready to play; the window is ${WIDTH}x$HEIGHT"
[ "$WIDTH" = 910 ] && [ "$HEIGHT" = 660 ] || fail "window is ${WIDTH}x$HEIGHT, not the background's 910x660"

say "Play: the anti-cheat setup through cmd.exe, then the bootstrapper"
# Play lies at (720, 550), 129 x 43.
xdotool mousemove --window "$window" 784 571 click 1
for _ in $(seq 300); do grep -q '^game|' "$trace" 2>/dev/null && break; sleep 0.1; done
[ -f "$trace" ] || fail "Play ran neither the anti-cheat setup nor the game"
tr -d '\r' <"$trace"
game_folder="$(winpath "$root")\\game\\x64"
expected_setup="setup|$game_folder\\EasyAntiCheat|install|$product_id"
expected_game="game|$game_folder"
[ "$(tr -d '\r' <"$trace" | sed -n 1p)" = "$expected_setup" ] ||
    fail "the anti-cheat setup did not run as '$expected_setup'"
[ "$(tr -d '\r' <"$trace" | sed -n 2p)" = "$expected_game" ] || fail "the game did not run as '$expected_game'"
for _ in $(seq 300); do grep -q '_on_finish_game' "$root/launcher.log" && break; sleep 0.1; done
grep -q '_on_finish_game' "$root/launcher.log" || fail "the game's end was not noticed"
echo "setup and game ran with the expected folders and arguments; the game's end was noticed"

say "a second start brings the hidden window back"
sleep 1
xdotool search --onlyvisible --name '^Tarnwick Launcher$' >/dev/null 2>&1 &&
    fail "the window stayed visible while the game ran"
status=0
timeout 60 "$wine" "$root/Tarnwick Launcher.exe" >"$work/second.out" 2>&1 || status=$?
echo "the second start ended with status $status"
[ "$status" = 0 ] || fail "the second start ended with status $status"
shown=""
for _ in $(seq 100); do
    shown=$(xdotool search --onlyvisible --name '^Tarnwick Launcher$' 2>/dev/null | head -n 1) && [ -n "$shown" ] && break
    sleep 0.1
done
[ -n "$shown" ] || fail "the second start did not bring the window back"
sleep 1
import -window "$shown" "$work/restored.png"
kill -0 "$launcher_pid" 2>/dev/null || fail "the first launcher ended"
[ "$(pgrep -fc 'Tarnwick Launcher.exe')" -le 1 ] || fail "a second launcher is left running"
say "windows-window: the window opened, played and came back (pictures in $work)"
