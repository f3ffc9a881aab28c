#!/usr/bin/env bash
# The Windows programs, built here with mingw-w64 against the sysroot of scripts/windows-deps.sh (built
# first when missing: about 70 minutes on two cores; reused after that):
#   - preset windows-test: the launcher and tarnwick-cli with the loopback build settings, honouring
#     TARNWICK_BUILD_SETTINGS (as Linux's demo and test builds);
#   - preset windows-release: the release launcher and its installer (makensis).
# Ends with three lines: "windows: launcher <path>", "windows: cli <path>", "windows: installer <path>".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2
TARNWICK_WINDOWS_SYSROOT="$(bash scripts/windows-deps.sh)"
export TARNWICK_WINDOWS_SYSROOT

cmake --preset windows-test >&2
cmake --build --preset windows-test --target tarnwick_launcher tarnwick_cli >&2
cmake --preset windows-release >&2
cmake --build --preset windows-release --target tarnwick_installer >&2

version=$(sed -n 's/^project(TarnwickLauncher VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "windows: launcher $PWD/build/windows-test/src/app/Tarnwick Launcher.exe"
echo "windows: cli $PWD/build/windows-test/tools/cli/tarnwick-cli.exe"
echo "windows: installer $PWD/build/windows-release/TarnwickLauncherSetup-$version.exe"
