#!/usr/bin/env bash
# Sets up the machine, builds the test configuration and runs every test; then builds and runs the
# whole suite again under AddressSanitizer + UndefinedBehaviorSanitizer, and runs the fuzzers for a
# bounded time. TARNWICK_QUICK=1 skips the sanitizer and fuzzing stages (for a quick local check).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

echo "== format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== build: test configuration"
cmake --preset test
cmake --build --preset test
echo "== tests"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600

# Once, in the plain pass: every source of src/ and of the shipped tools compiled for Windows with
# mingw-w64 (real objects where the libraries exist for mingw, a syntax check of the rest), and the
# platform tests run under wine64 (cmake/TarnwickWindowsCheck.cmake). About 5 minutes on two cores
# from an empty cache, 4 with ccache warm; the tests 15 s.
# Once, in the plain pass: update after update of one root under seeded random faults (scripts/soak.sh).
echo "== soak: 3 minutes"
build/test/tests/soak/tarnwick_soak --minutes 3 --seed "${TARNWICK_SOAK_SEED:-20261216}"

echo "== Windows: mingw-w64 build and the platform tests under wine64"
cmake --preset windows
cmake --build --preset windows
ctest --test-dir build/windows --output-on-failure --timeout 600

# The real Windows programs against the sysroot of scripts/windows-deps.sh (kept in ~/.cache/tarnwick),
# their tests and runs under wine64 (scripts/windows-run.sh). Not yet seen to pass on these machines, so
# only on request (TARNWICK_WINDOWS_FULL=1) and with a complete sysroot.
if [ "${TARNWICK_WINDOWS_FULL:-0}" = "1" ] && windows_sysroot=$(bash scripts/windows-deps.sh --print); then
    echo "== Windows: the programs against the Windows sysroot $windows_sysroot, run under wine64"
    export TARNWICK_WINDOWS_SYSROOT=$windows_sysroot
    cmake --preset windows-test
    cmake --build --preset windows-test --target tarnwick_launcher tarnwick_cli tarnwick_installer \
        windows_platform_tests windows_core_tests
    ctest --test-dir build/windows-test --output-on-failure --timeout 600
    bash scripts/windows-run.sh build/test build/windows-test
else
    echo "Windows: the full stage (real programs under wine64) was skipped: it needs a complete sysroot (bash scripts/windows-deps.sh, about 70 minutes on two cores) and TARNWICK_WINDOWS_FULL=1"
fi

if [ "${TARNWICK_QUICK:-0}" = "1" ]; then
    exit 0
fi

echo "== build: sanitizers"
cmake --preset asan
cmake --build --preset asan
echo "== tests under ASan + UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" \
    ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 900 -LE once

# The roads the pass above leaves to the plain one (label `once`), once more under the sanitizers: the
# disk-full and read-only cases and one seeded kill point per download system and victim.
echo "== fault and kill matrices under ASan + UBSan (a seeded subset)"
TARNWICK_KILL_POINTS=1 TARNWICK_KILL_SEED=20261216 \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp" QT_QPA_PLATFORM=offscreen \
    build/asan/tests/faults/fault_matrix_tests --gtest_filter='DiskFullTest.*:Victims/KillMatrixTest.*'

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzzers"
    bash scripts/fuzz.sh
fi
