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

# Once, in the plain pass: update after update of one root under seeded random faults (scripts/soak.sh).
echo "== soak: 3 minutes"
build/test/tests/soak/tarnwick_soak --minutes 3 --seed "${TARNWICK_SOAK_SEED:-20261216}"

# Once, in the plain pass: the README's first command as a newcomer runs it, from the demo build it makes
# itself, headless; it must end at game version 3 with every pack as published (about 8 minutes from an
# empty compiler cache, 3 with the cache warm).
echo "== demo: bash scripts/demo.sh (headless)"
TARNWICK_HEADLESS=1 bash scripts/demo.sh
bash scripts/check-demo.sh build/demo-run

# The release road on Linux: the release settings with a throwaway signing key made here (a release build
# refuses to configure without one); mostly compiler cache hits after the demo build's Release objects.
echo "== build: release preset (throwaway signing key)"
release_settings=$PWD/build/release-settings
rm -rf "$release_settings"
mkdir -p "$release_settings"
openssl genpkey -algorithm ed25519 -out "$release_settings/key.pem"
release_key=$(openssl pkey -in "$release_settings/key.pem" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')
sed "s/\"launcher_public_key\": \"\"/\"launcher_public_key\": \"$release_key\"/" config/settings.release.json \
    >"$release_settings/settings.json"
cmake --preset release -DTARNWICK_SETTINGS="$release_settings/settings.json"
cmake --build --preset release
build/release/tools/cli/tarnwick-cli version

# Once, in the plain pass. With a complete sysroot of scripts/windows-deps.sh (kept in ~/.cache/tarnwick;
# two to three and a half hours on two shared cores to build once): the real Windows programs, their
# tests under wine64, tarnwick-cli.exe updating roots from the Linux dev server (scripts/windows-run.sh)
# and the launcher's window played on Xvfb (scripts/windows-window.sh); about 6 minutes with ccache warm.
# Without one: every source compiled for Windows with mingw-w64 (real objects where the libraries exist
# for mingw, a syntax check of the rest) and the platform tests under wine64
# (cmake/TarnwickWindowsCheck.cmake); about 5 minutes.
if windows_sysroot=$(bash scripts/windows-deps.sh --print); then
    echo "== Windows: the programs against the Windows sysroot $windows_sysroot, run under wine64"
    export TARNWICK_WINDOWS_SYSROOT=$windows_sysroot
    cmake --preset windows-test
    cmake --build --preset windows-test --target tarnwick_launcher tarnwick_cli tarnwick_installer \
        windows_platform_tests windows_core_tests tw_game_standin
    ctest --test-dir build/windows-test --output-on-failure --timeout 600
    bash scripts/windows-run.sh build/test build/windows-test
    bash scripts/windows-window.sh build/test build/windows-test
else
    echo "Windows: the full stage (real programs under wine64) was skipped: it needs a complete sysroot (bash scripts/windows-deps.sh); the check stage runs instead"
    echo "== Windows: mingw-w64 build and the platform tests under wine64"
    cmake --preset windows
    cmake --build --preset windows
    ctest --test-dir build/windows --output-on-failure --timeout 600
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
