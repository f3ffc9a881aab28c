#!/usr/bin/env bash
# Update after update of one game root against the dev server while a seeded random schedule mixes
# faults: kill -9 of tarnwick-cli or of its update worker, a graceful close, dropped and stalled
# connections, the server under maintenance, new releases between runs, a full disk (the root lives
# on a tmpfs of its own, so this needs root), both download systems. Every run allowed to finish must
# leave exactly the published release; the first that does not stops the soak with the seed.
#   scripts/soak.sh [--minutes M] [--seed S] [--pack-mib X]     (default: 3 minutes, a new seed)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
[ -f build/test/build.ninja ] || cmake --preset test
cmake --build build/test --target tarnwick_soak
exec build/test/tests/soak/tarnwick_soak "$@"
