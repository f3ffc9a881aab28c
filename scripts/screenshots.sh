#!/usr/bin/env bash
# Photographs the launcher's main window in its main states, in Russian and English, for the README:
# docs/screenshots/<ru|en>-{maintenance,updating,ready-to-play}.png. The real launcher runs on an Xvfb
# display with openbox against tarnwick-devserver on free loopback ports: the server is under
# maintenance first, then opens with a game of three 48 MiB packs (large enough for the update to be
# caught with both progress bars moving), and the window ends ready to play with the news shown.
# Builds what it needs with the demo preset (JOBS sets the build's parallel jobs, default 2);
# TARNWICK_BIN=DIR uses an existing build folder instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/launcher_window.sh
source scripts/lib/launcher_window.sh

out=docs/screenshots
bash scripts/setup.sh
if [ -n "${TARNWICK_BIN:-}" ]; then
    bin=$TARNWICK_BIN
else
    cmake --preset demo >/dev/null
    cmake --build build/demo --target tarnwick_launcher tarnwick_cli tarnwick_publish tarnwick_devserver \
        tarnwick_democontent -- -j"${JOBS:-2}"
    bin=build/demo
fi
cli=$bin/tools/cli/tarnwick-cli
launcher="$bin/src/app/Tarnwick Launcher"

lw_work=build/screenshots-run
rm -rf "$lw_work"
mkdir -p "$lw_work" "$out"
trap 'lw_stop_all; lw_stop_port_server' EXIT
trap 'exit 130' INT TERM

export TARNWICK_HEADLESS=1
lw_open_display
echo "screenshots: Xvfb display $DISPLAY"

# One launcher run in language INDEX (the order of the language selector) named NAME.
photograph() {
    local name=$1 index=$2 work=$lw_work/$1
    mkdir -p "$work"
    lw_pick_ports
    "$bin/tools/democontent/tarnwick-democontent" --out "$work/content" --version 1 --pack-mib 48 >/dev/null
    "$bin/tools/publish/tarnwick-publish" --content "$work/content" --version 1 --tree "$work/tree" \
        --announce "http://127.0.0.1:$lw_port_tracker/announce" \
        --launcher "$launcher" --launcher-version "$("$cli" version)" --access-status 1 >/dev/null
    lw_start_port_server "$bin/tools/devserver/tarnwick-devserver" "$work/tree" "$work/state"
    lw_write_port_settings "$work/build-settings.json" "$PWD/$work/state"

    local root=$work/root
    lw_install_launcher "$launcher" "$root"
    echo "{\"locale_index\": $index}" | "$cli" record encode "$root/settings.ini"
    lw_start_launcher "$root" "$PWD/$work/build-settings.json"
    lw_find_window 60
    lw_wait_log '_on_change_main_state: \(CHECK_SERVER_PATCH' 60
    lw_screenshot "$out/$name-maintenance.png" 0.5
    echo 2 >"$work/tree/server_access_file.txt"
    lw_screenshot_updating "$out/$name-updating.png" || lw_fail "the update ended before it was photographed"
    lw_wait_log '\[ui\] state \[CAN_PLAY\]' 300
    lw_screenshot "$out/$name-ready-to-play.png" 1.5
    lw_stop_launcher || lw_fail "the launcher did not end cleanly"
    lw_stop_port_server
    echo "screenshots: $out/$name-{maintenance,updating,ready-to-play}.png"
}

photograph ru 0
photograph en 1
