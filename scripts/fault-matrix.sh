#!/usr/bin/env bash
# The whole fault matrix: hostile and broken server answers, full disks, read-only packs, and the kill -9
# matrix at 20 points per download system and victim (the CLI, then its update worker alone). CI runs the
# same tests with 2 kill points; this is the long run. Needs root (tmpfs mounts, chattr).
#   TARNWICK_KILL_POINTS (default 20)   kill points per system and victim
#   TARNWICK_KILL_SEED   (default 20261216) picks the moments; a failing point prints its seed
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset test
cmake --build build/test --target tarnwick_cli tarnwick_devserver tarnwick_publish tarnwick_democontent \
    fault_matrix_tests
export TARNWICK_KILL_POINTS="${TARNWICK_KILL_POINTS:-20}"
export TARNWICK_KILL_SEED="${TARNWICK_KILL_SEED:-20261216}"
echo "== fault matrix: $TARNWICK_KILL_POINTS kill points per system and victim, seed $TARNWICK_KILL_SEED"
build/test/tests/faults/fault_matrix_tests 2>&1 | tee build/test/fault-matrix.log
echo "== figures"
grep '\[ figures  \]' build/test/fault-matrix.log
