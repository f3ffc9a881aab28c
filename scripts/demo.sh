#!/usr/bin/env bash
# Sets up the machine, builds the launcher with the local (127.0.0.1) build settings and starts it in
# a fresh game root folder under build/demo-root, then prints its log.
#
# What runs today: the launcher's start-up (logging, start message, parked-copy removal, name guard,
# Qt application set-up, CA bundle). The update road (server, tracker, seeder, downloads, patches)
# joins this demo as those parts land.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset demo
cmake --build --preset demo

root=build/demo-root
rm -rf "$root"
mkdir -p "$root"
cp "build/demo/src/app/Tarnwick Launcher" "$root/"
echo "== starting the launcher in $root"
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$root/Tarnwick Launcher"
echo "== $root/launcher.log"
cat "$root/launcher.log"
