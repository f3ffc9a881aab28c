#!/usr/bin/env bash
# Download benchmark: our HTTP system against curl and aria2c over our local HTTPS test server and over
# a stock nginx with the operators' configuration, and our torrent
# transfer against aria2c over a local tracker and seeder, 1 GiB of archives each, in one run.
# Usage: bash bench/downloads/run.sh [--files N] [--file-mib M] [--connections C] [--runs R]
#                                   [--http-only | --torrent-only]
# Each contender runs R times (default 5), taking turns; their medians are compared.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${TARNWICK_BUILD_DIR:-$root/build/test}"
if [ ! -f "$build/build.ninja" ]; then
    cmake --preset test -S "$root" >/dev/null
fi
cmake --build "$build" --target downloads_bench >/dev/null
work="$(mktemp -d /tmp/tw-downloads-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$build/bench/downloads/downloads_bench" --work "$work" "$@"
