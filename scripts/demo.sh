#!/usr/bin/env bash
# The launcher's main job on a local update server, in one command on a fresh Debian 12 machine:
#
#   1. installs what is missing (scripts/setup.sh) and builds with the demo build settings (every host
#      on 127.0.0.1, preset "demo");
#   2. makes an Ed25519 key pair for signing launcher builds, writes three versions of demo game content
#      (packs of TARNWICK_DEMO_PACK_MIB MiB, default 12; a game folder whose
#      game/x64/start_protected_game.exe runs on Linux) and publishes version 1 with the launcher signed;
#   3. starts tarnwick-devserver (update server, CDN, site, statistics, echo, tracker, seeder), installs
#      the launcher in an empty game root (build/demo-run/root) and opens its window: the update
#      question counts down and answers itself, the packs are downloaded and installed, and the window
#      waits in "ready to play"; every pack's MD5 is then checked against the published list and the
#      game stand-in is run;
#   4. offers a newer launcher (this build, published under the next version and signed) and lets
#      `tarnwick-cli update` take it: the signature is checked against the public key the launcher
#      was given; a signature made with another key is refused;
#   5. publishes versions 2 and 3, puts the server under maintenance for a while, starts the launcher
#      again, and the same window shows the maintenance picture, then updates through the patch
#      chains; checked the same way.
#
# With a display ($DISPLAY answers) the window opens there and waits for the player: press Play, close
# it when done; after TARNWICK_DEMO_PAUSE seconds (default 120) the demo closes it itself. Without one
# (or with TARNWICK_HEADLESS=1) the launcher runs on an Xvfb display of its own with openbox, the demo
# presses Play and closes the window itself and saves screenshots of the main states in
# build/demo-run/screenshots.
#
# Knobs: TARNWICK_DEMO_FRONT=cli updates with `tarnwick-cli update` instead of the window (no display
# needed); TARNWICK_DEMO_SYSTEM=http uses the HTTP download system instead of BitTorrent (the CDN lacks
# the patches, so they come from the update server); TARNWICK_DEMO_MAINTENANCE is how long the server stays under maintenance in step 5 (seconds, default
# 8); TARNWICK_BIN=DIR uses an existing build folder (a "demo" or "test" preset build) instead of
# building. Everything it starts is stopped when it ends, and nothing listens beyond 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/launcher_window.sh
source scripts/lib/launcher_window.sh

pack_mib=${TARNWICK_DEMO_PACK_MIB:-12}
system=${TARNWICK_DEMO_SYSTEM:-torrent}
front=${TARNWICK_DEMO_FRONT:-window}
pause=${TARNWICK_DEMO_PAUSE:-120}
maintenance=${TARNWICK_DEMO_MAINTENANCE:-8}
# The ports of config/settings.local.json, which the demo build is made with; only the tracker's is
# the demo's own choice (the torrents name it when they are published).
tracker_port=18460
# Play's place in the main window (x, y of its middle).
play_x=784 play_y=571

say() { printf '\n== %s\n' "$*"; }

bash scripts/setup.sh
if [ -n "${TARNWICK_BIN:-}" ]; then
    bin=$TARNWICK_BIN
    say "using the build in $bin"
else
    say "building (preset demo)"
    cmake --preset demo
    cmake --build --preset demo
    bin=build/demo
fi

cli=$bin/tools/cli/tarnwick-cli
publish=$bin/tools/publish/tarnwick-publish
devserver=$bin/tools/devserver/tarnwick-devserver
democontent=$bin/tools/democontent/tarnwick-democontent
launcher="$bin/src/app/Tarnwick Launcher"

help=$("$cli" --help)
if ! grep -q '^  update ' <<<"$help"; then
    echo "demo: this build's tarnwick-cli has no 'update' subcommand yet" >&2
    exit 1
fi

work=$PWD/build/demo-run
tree=$work/tree
root=$work/root
state=$work/devserver
shots=$work/screenshots
signing_key=$work/launcher-signing-key.pem
rm -rf "$work"
mkdir -p "$work" "$root"
lw_work=$work

server_pid=""
server_runs=0
server_log=""
stop_server() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -INT "$server_pid"
        wait "$server_pid" || true
    fi
    server_pid=""
}
cleanup() {
    lw_stop_all || true
    stop_server
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_server() {
    rm -f "$work/ready"
    server_runs=$((server_runs + 1))
    server_log=$work/devserver-$server_runs.log
    # The CA stays in $state across restarts; its certificate is what the demo launcher ships with.
    "$devserver" --tree "$tree" --state "$state" --cacert "$root/certs/cacert.pem" \
        --cdn-lacks binaries/patches/ --tracker-port "$tracker_port" --ready-file "$work/ready" \
        >"$server_log" 2>&1 &
    server_pid=$!
    for _ in $(seq 600); do
        [ -f "$work/ready" ] && break
        if ! kill -0 "$server_pid" 2>/dev/null; then
            cat "$server_log"
            echo "demo: tarnwick-devserver did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    grep -v '^\[' "$server_log"
}

launcher_version=$("$cli" version)
# The next launcher version: the last number of this build's version, plus one.
newer_launcher_version=$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$launcher_version")
public_key=""

# Publishes game version VERSION with this launcher build as launcher version LAUNCHER_VERSION (default:
# its own), signed with the demo's key.
publish_version() {
    local version=$1 as_version=${2:-$launcher_version}
    say "publishing game version $version (launcher $as_version, signed)"
    "$democontent" --out "$work/content$version" --version "$version" --pack-mib "$pack_mib"
    "$publish" --content "$work/content$version" --version "$version" --tree "$tree" \
        --announce "http://127.0.0.1:$tracker_port/announce" \
        --launcher "$launcher" --launcher-version "$as_version" --signing-key "$signing_key" |
        tee "$work/publish-$version.out"
    public_key=$(sed -n 's/.*launcher: signed, public key \([0-9a-f]\{64\}\).*/\1/p' "$work/publish-$version.out")
    [ -n "$public_key" ] || { echo "demo: tarnwick-publish printed no public key" >&2; exit 1; }
}

# The launcher's settings beyond its build: the public key every launcher update must be signed with.
write_build_settings() {
    printf '{"launcher_public_key": "%s"}\n' "$public_key" >"$work/build-settings.json"
}

# Every pack of the published list, installed with the same MD5.
check_packs() {
    say "installed packs against $tree/packs_info.json"
    local name md5 local_md5 failed=0
    while read -r name md5; do
        if [ ! -f "$root/packs/$name.tw" ]; then
            echo "  $name: missing"
            failed=1
            continue
        fi
        local_md5=$(md5sum "$root/packs/$name.tw" | cut -c1-32)
        if [ "$local_md5" = "$md5" ]; then
            echo "  $name.tw  $local_md5  = published"
        else
            echo "  $name.tw  $local_md5  != published $md5"
            failed=1
        fi
    done < <(awk '/^  "[A-Za-z0-9_]+": \{/ { name = $1; gsub(/[":]/, "", name) }
                  /"pack_md5"/ { md5 = $2; gsub(/[",]/, "", md5); print name, md5 }' "$tree/packs_info.json")
    if [ "$failed" -ne 0 ]; then
        echo "demo: the installed packs differ from the published ones" >&2
        exit 1
    fi
}

run_game_stand_in() {
    say "running the game stand-in ($root/game/x64/start_protected_game.exe)"
    if [ -x "$root/game/x64/start_protected_game.exe" ]; then
        (cd "$root/game/x64" && TMPDIR="$work" ./start_protected_game.exe)
    else
        echo "note: the game client was installed without its execute bit; running it through sh"
        (cd "$root/game/x64" && TMPDIR="$work" sh ./start_protected_game.exe)
    fi
}

# tarnwick-cli update over the root; the exit status it ended with must be EXPECTED.
cli_update() {
    local expected=${1:-0}
    say "tarnwick-cli update --root $root --system $system"
    local status
    # The launcher finds its CA file beside itself (certs/cacert.pem in the root); the command-line
    # tool lives elsewhere and is pointed at the same file.
    set +e
    TARNWICK_BUILD_SETTINGS="$work/build-settings.json" SSL_CERT_FILE="$root/certs/cacert.pem" \
        "$cli" update --root "$root" --system "$system" 2>&1 | tee "$work/cli.out"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -ne "$expected" ]; then
        echo "demo: tarnwick-cli update ended with status $status, not $expected; the root's logs:" >&2
        find "$root" -maxdepth 2 -name '*.log' -exec tail -n 40 {} + >&2 || true
        exit 1
    fi
}

# The player's part: with the user's display, the window stays until it is closed or the pause is
# over; on the demo's own display, Play is pressed like a person would and the window is closed.
let_the_player_play() {
    if [ "$lw_interactive" = 1 ]; then
        say "the launcher window is open on $DISPLAY: press Play to run the game stand-in, then close the" \
            "window (from the tray menu if it went to the tray); the demo goes on by itself in $pause s"
        for _ in $(seq $((pause * 10))); do
            lw_launcher_running || break
            sleep 0.1
        done
        lw_launcher_running && echo "the pause is over: the demo closes the launcher"
    else
        say "pressing Play ($play_x, $play_y in the window)"
        # Marked before the click: the stand-in game ends at once, and the check cycle after it can be
        # ready to play again before this script looks.
        lw_mark
        lw_click "$play_x" "$play_y"
        local trace=$lw_tmp/tarnwick_demo_game_ran.txt
        for _ in $(seq 200); do
            [ -f "$trace" ] && break
            sleep 0.1
        done
        [ -f "$trace" ] || lw_fail "Play did not run the game stand-in"
        cat "$lw_tmp/tarnwick_demo_anticheat_setup.txt" "$trace"
        lw_wait_log '_on_finish_game' 30
        # The check cycle runs again after the game and ends ready to play.
        lw_wait_log '\[ui\] state \[CAN_PLAY\]' 60
        echo "the game ran, and the launcher is ready to play again; closing it"
    fi
    local status=0
    lw_stop_launcher || status=$?
    [ "$status" = 0 ] || lw_fail "the launcher ended with status $status"
}

# The first start: an empty root brought to "ready to play" through the window.
window_first_run() {
    say "starting the launcher in $root (its log: $root/launcher.log)"
    lw_start_launcher "$root" "$work/build-settings.json"
    lw_find_window 60
    echo "window shown; the update question counts down from 6 and answers itself"
    if [ "$lw_interactive" = 0 ]; then
        lw_screenshot_updating "$shots/1-updating.png" ||
            echo "note: the update ended before it could be photographed"
    fi
    lw_wait_log '\[ui\] state \[CAN_PLAY\]' 600
    echo "ready to play"
    # The news arrive with CAN_PLAY's neighbour state; give them a moment to be painted.
    [ "$lw_interactive" = 1 ] || lw_screenshot "$shots/2-ready-to-play.png" 1
    let_the_player_play
}

# The second start: the server under maintenance for a while, then open with versions 2 and 3.
window_second_run() {
    say "starting the launcher again; the server is under maintenance for $maintenance s"
    lw_start_launcher "$root" "$work/build-settings.json"
    lw_find_window 60
    lw_wait_log '_on_change_main_state: \(CHECK_SERVER_PATCH' 60
    echo "the window shows the maintenance picture"
    [ "$lw_interactive" = 1 ] || lw_screenshot "$shots/3-maintenance.png" 0.5
    sleep "$maintenance"
    echo 2 >"$tree/server_access_file.txt"
    echo "the server is open again; the launcher notices it at its next check"
    if [ "$lw_interactive" = 0 ]; then
        lw_screenshot_updating "$shots/4-updating-patches.png" ||
            echo "note: the update ended before it could be photographed"
    fi
    lw_wait_log '\[ui\] state \[CAN_PLAY\]' 600
    echo "ready to play at version 3"
    [ "$lw_interactive" = 1 ] || lw_screenshot "$shots/5-ready-to-play-v3.png" 1
    let_the_player_play
}

say "an Ed25519 key pair for signing launcher builds: $signing_key"
openssl genpkey -algorithm ed25519 -out "$signing_key"
publish_version 1
write_build_settings
echo "the launcher is given the public key through TARNWICK_BUILD_SETTINGS=$work/build-settings.json"
say "starting tarnwick-devserver"
start_server
lw_install_launcher "$launcher" "$root"

if [ "$front" = window ]; then
    lw_open_display
    if [ "$lw_interactive" = 1 ]; then
        say "the launcher window opens on your display $DISPLAY"
    else
        say "no display: the launcher runs on Xvfb display $DISPLAY with openbox"
    fi
    window_first_run
else
    cli_update 0
fi
check_packs
run_game_stand_in

say "step 2: a newer launcher, signed ($newer_launcher_version; this same build under the next version)"
stop_server
publish_version 2 "$newer_launcher_version"
start_server
cli_update 4
grep -q '^state: UPDATE_LAUNCHER' "$work/cli.out" || { echo "demo: the launcher was not updated" >&2; exit 1; }
echo "the launcher update's signature held for the demo's public key; the root's launcher was replaced"

say "the same launcher update signed with another key (what a stranger in control of the server could do)"
# The launcher checks the signed manifest (product, version, size and SHA-256 of update.exe), signed
# behind its context line as tarnwick-publish signs it.
cp "$tree/launcher/update.exe.manifest.sig" "$work/update.exe.manifest.sig.good"
openssl genpkey -algorithm ed25519 -out "$work/stranger-key.pem"
{ printf 'tarnwick-launcher-manifest-v1\n'; cat "$tree/launcher/update.exe.manifest"; } >"$work/manifest.signed"
openssl pkeyutl -sign -rawin -inkey "$work/stranger-key.pem" -in "$work/manifest.signed" \
    -out "$tree/launcher/update.exe.manifest.sig"
cli_update 1
grep -h 'Invalid signature' "$root"/*.log | tail -n 1 | cut -f 4
echo "refused: the launcher update whose signature does not hold is not installed"
cp "$work/update.exe.manifest.sig.good" "$tree/launcher/update.exe.manifest.sig"

say "step 3: the next game versions, installed through patches"
stop_server
publish_version 3
echo 1 >"$tree/server_access_file.txt"
start_server
if [ "$front" = window ]; then
    window_second_run
else
    echo 2 >"$tree/server_access_file.txt"
    cli_update 0
fi
check_packs
run_game_stand_in
say "what the update worker applied (launcher_updater.log)"
find "$root" -name launcher_updater.log -exec grep -h -i -E 'patch|extract' {} + | tail -n 30 || true

say "requests served: $(cat "$work"/devserver-*.log | grep -c '^\[' || true) (logs: $work/devserver-*.log)"
if [ "$front" = window ] && [ "$lw_interactive" = 0 ]; then
    say "screenshots of the window: $(cd "$shots" && ls *.png | tr '\n' ' ')in $shots"
fi
say "demo finished: $root is at game version $(cat "$tree/game_version_file.txt"); reports received by the statistics server: $(ls "$state/reports" 2>/dev/null | wc -l)"
