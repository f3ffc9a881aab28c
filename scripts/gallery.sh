#!/usr/bin/env bash
# Renders every widget of the launcher, each state of the stateful ones, in Russian, English and Chinese
# into build/gallery/<language>/*.png (offscreen platform, no display needed).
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
