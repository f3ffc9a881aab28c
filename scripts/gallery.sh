#!/usr/bin/env bash
# Renders every widget of the launcher, each state of the stateful ones, in Russian, English and Chinese
# into build/gallery/<language>/*.png (offscreen platform, no display needed), and as displays scaled to
# 150 % and 200 % show them into build/gallery/x1.5/<language>/ and build/gallery/x2/<language>/ (on an
# Xvfb display of its own: the offscreen platform's screen is smaller than the scaled window, and widgets
# beyond it are drawn out of place).
# JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if [ ! -f build/test/build.ninja ]; then
    cmake --preset test
fi
cmake --build build/test --target tarnwick_gallery -- -j"${JOBS:-2}"
rm -rf build/gallery
QT_QPA_PLATFORM=offscreen build/test/tools/gallery/tarnwick-gallery build/gallery

mkdir -p build/gallery
number_file=build/gallery/xvfb-display
Xvfb -displayfd 3 -noreset -screen 0 2560x1600x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$number_file"' EXIT
for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
done
[ -s "$number_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
for scale in 1.5 2; do
    DISPLAY=":$(tr -d '[:space:]' <"$number_file")" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale \
        build/test/tools/gallery/tarnwick-gallery "build/gallery/x$scale"
done
