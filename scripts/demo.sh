#!/usr/bin/env bash
# The launcher's main job on a local update server, in one command on a fresh Debian 12 machine:
#
#   1. installs what is missing (scripts/setup.sh) and builds with the demo build settings (every host
#      on 127.0.0.1, preset "demo");
#   2. writes three versions of demo game content (packs of TARNWICK_DEMO_PACK_MIB MiB, default 12;
#      a game folder whose game/x64/start_protected_game.exe runs on Linux) and publishes version 1;
#   3. starts tarnwick-devserver (update server, CDN, site, statistics, echo, tracker, seeder) and
#      brings an empty game root (build/demo-run/root) up to date with `tarnwick-cli update`: whole
#      packs, until CAN_PLAY, every pack's MD5 checked against the published list; runs the game
#      stand-in;
#   4. publishes versions 2 and 3 and updates the same root again: patch chains for the edited packs,
#      whole packs for a remade and a new one, checked the same way.
#
# TARNWICK_DEMO_SYSTEM=http uses the HTTP download system instead of BitTorrent (the CDN lacks the
# patches, so they come from the update server). Everything it starts is stopped when it ends, and
# nothing listens beyond 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

pack_mib=${TARNWICK_DEMO_PACK_MIB:-12}
system=${TARNWICK_DEMO_SYSTEM:-torrent}
# The ports of config/settings.local.json, which the demo build is made with; only the tracker's is
# the demo's own choice (the torrents name it when they are published).
tracker_port=18460

say() { printf '\n== %s\n' "$*"; }

bash scripts/setup.sh
say "building (preset demo)"
cmake --preset demo
cmake --build --preset demo

bin=build/demo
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

work=build/demo-run
tree=$work/tree
root=$work/root
state=$work/devserver
rm -rf "$work"
mkdir -p "$work" "$root"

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
trap stop_server EXIT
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

publish_version() {
    local version=$1
    say "publishing game version $version"
    "$democontent" --out "$work/content$version" --version "$version" --pack-mib "$pack_mib"
    "$publish" --content "$work/content$version" --version "$version" --tree "$tree" \
        --announce "http://127.0.0.1:$tracker_port/announce" \
        --launcher "$launcher" --launcher-version "$("$cli" version)"
}

# Every pack of the published list, installed with the same MD5.
check_packs() {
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
    return $failed
}

update_root() {
    say "tarnwick-cli update --root $root --system $system"
    local status=0
    # The launcher finds its CA file beside itself (certs/cacert.pem in the root); the command-line
    # tool lives elsewhere and is pointed at the same file.
    env -u TARNWICK_BUILD_SETTINGS SSL_CERT_FILE="$root/certs/cacert.pem" \
        "$cli" update --root "$root" --system "$system" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        echo "demo: tarnwick-cli update ended with status $status; the root's logs:" >&2
        find "$root" -maxdepth 2 -name '*.log' -exec tail -n 40 {} + >&2 || true
        exit 1
    fi
    say "installed packs against $tree/packs_info.json"
    check_packs
}

publish_version 1
say "starting tarnwick-devserver"
start_server
update_root

say "running the game stand-in ($root/game/x64/start_protected_game.exe)"
if [ -x "$root/game/x64/start_protected_game.exe" ]; then
    (cd "$root/game/x64" && ./start_protected_game.exe)
else
    echo "note: the game client was installed without its execute bit; running it through sh"
    (cd "$root/game/x64" && sh ./start_protected_game.exe)
fi

say "step 2: the next versions, installed through patches"
stop_server
publish_version 2
publish_version 3
start_server
update_root
say "what the update worker applied (launcher_updater.log)"
find "$root" -name launcher_updater.log -exec grep -h -i -E 'patch|extract' {} + | tail -n 30 || true

say "requests served: $(cat "$work"/devserver-*.log | grep -c '^\[' || true) (logs: $work/devserver-*.log)"
say "demo finished: $root is at game version $(cat "$tree/game_version_file.txt"); reports received by the statistics server: $(ls "$state/reports" | wc -l)"
