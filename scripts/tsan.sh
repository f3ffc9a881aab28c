#!/usr/bin/env bash
# The tests of the threaded core under ThreadSanitizer: downloads (HTTP and the torrent manager), the
# game updater and its worker, the workflow thread and the closing road, child processes, the
# diagnostics thread and the parallel digests of the verification. Builds the `tsan` preset (only
# these targets), runs each test program, and prints per program its result and the reports it drew;
# ends non-zero when a test failed or a report is left. Suppressions (tests/tsan.supp) name only
# third-party code, each with its reason. Logs: build/tsan/logs/ (<program>.log, the program's output;
# <program>.tsan.<executable>.<pid>, the reports of each of its processes).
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
# Every process of a program's run writes its reports to its own file: the test program and the
# children it starts (the update worker, tarnwick-cli, the launcher, dev servers), which are TSan builds
# too and inherit these options. log_path takes no %p here; TSan appends ".<executable>.<pid>" to it
# (log_exe_name=1), so a program's files are build/tsan/logs/<program>.tsan.<executable>.<pid>, and the
# path is absolute because children may run in other folders. Every report in them is counted.
# exitcode=0: a report alone does not change any process's exit status (TSan's default of 66 would
# override it), so a child that only drew a report is not taken by its test for a failed one and the
# test's checks of exit statuses keep their meaning; reports are counted from the files instead, and
# either a failed test or a report makes this script fail.
tsan_options="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 history_size=4 halt_on_error=0"
# print_suppressions=1: each process's file also lists the suppressions its reports matched, and how
# often (called_from_lib entries are not counted there: they silence calls, not reports).
tsan_options+=" exitcode=0 log_exe_name=1 print_suppressions=1"
export QT_QPA_PLATFORM=offscreen
failed=0
for program in "${programs[@]}"; do
    binary=$(find build/tsan/tests -type f -name "$program" -perm -u+x | head -n1)
    status=0
    TSAN_OPTIONS="$tsan_options log_path=$PWD/$logs/$program.tsan" "$binary" >"$logs/$program.log" 2>&1 ||
        status=$?
    # A process that lost the options would still report on the output: counted too.
    reports=$(grep -c '^WARNING: ThreadSanitizer' "$logs/$program.log" || true)
    child_reports=0
    shopt -s nullglob
    for file in "$logs/$program.tsan".*; do
        count=$(grep -c '^WARNING: ThreadSanitizer' "$file" || true)
        reports=$((reports + count))
        case "$file" in
        "$logs/$program.tsan.$program".*) ;;
        *) child_reports=$((child_reports + count)) ;;
        esac
    done
    shopt -u nullglob
    summary=$(grep -E '^\[  (PASSED|FAILED)  \]' "$logs/$program.log" | tr '\n' ' ')
    echo "tsan: $program: exit $status, $reports reports ($child_reports from children); $summary"
    if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ]; then failed=1; fi
done
exit "$failed"
