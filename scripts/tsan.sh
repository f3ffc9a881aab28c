#!/usr/bin/env bash
# The tests of the threaded core under ThreadSanitizer: downloads (HTTP and the torrent manager), the
# game updater and its worker, the workflow thread and the closing road, child processes, the
# diagnostics thread and the parallel digests of the verification. Builds the `tsan` preset (only
# these targets), runs each test program, and prints per program its result and the reports it drew;
# ends non-zero when a test failed or a report is left. Suppressions (tests/tsan.supp) name only
# third-party code, each with its reason. Logs: build/tsan/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
programs=(downloads_tests game_updater_tests workflow_tests game_thread_tests closing_tests platform_tests
          diagnostics_tests verification_tests)
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target "${programs[@]}" -- -j"${JOBS:-2}"

logs=build/tsan/logs
rm -rf "$logs"
mkdir -p "$logs"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 history_size=4 halt_on_error=0"
export QT_QPA_PLATFORM=offscreen
failed=0
for program in "${programs[@]}"; do
    binary=$(find build/tsan/tests -type f -name "$program" -perm -u+x | head -n1)
    status=0
    "$binary" >"$logs/$program.log" 2>&1 || status=$?
    reports=$(grep -c '^WARNING: ThreadSanitizer' "$logs/$program.log" || true)
    summary=$(grep -E '^\[  (PASSED|FAILED)  \]' "$logs/$program.log" | tr '\n' ' ')
    echo "tsan: $program: exit $status, $reports reports; $summary"
    if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then failed=1; fi
done
exit "$failed"
