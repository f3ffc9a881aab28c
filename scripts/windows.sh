#!/usr/bin/env bash
# The Windows programs, built here with mingw-w64 against the sysroot of scripts/windows-deps.sh (built
# first when missing: about 70 minutes on two cores; reused after that):
#   - preset windows-test: the launcher and tarnwick-cli with the loopback build settings, honouring
#     TARNWICK_BUILD_SETTINGS (as Linux's demo and test builds);
#   - preset windows-release: the release launcher and its installer (makensis), with the settings file
#     TARNWICK_RELEASE_SETTINGS names (see below for a build without one).
# Ends with three lines: "windows: launcher <path>", "windows: cli <path>", "windows: installer <path>".
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh >&2
TARNWICK_WINDOWS_SYSROOT="$(bash scripts/windows-deps.sh)"
export TARNWICK_WINDOWS_SYSROOT

cmake --preset windows-test >&2
cmake --build --preset windows-test --target tarnwick_launcher tarnwick_cli >&2
# A release build takes launcher updates only when signed by the key its settings name. The release
# engineer's settings come through TARNWICK_RELEASE_SETTINGS; without them this builds a local release
# from config/settings.release.json with a key pair made here for this build tree alone (the private key
# stays in build/windows-release/local-release/, nothing is committed or shipped with it).
release_settings=${TARNWICK_RELEASE_SETTINGS:-}
if [ -z "$release_settings" ]; then
    local_release=$PWD/build/windows-release/local-release
    mkdir -p "$local_release"
    if [ ! -f "$local_release/launcher-signing-key.pem" ]; then
        openssl genpkey -algorithm ed25519 -out "$local_release/launcher-signing-key.pem"
        chmod 600 "$local_release/launcher-signing-key.pem"
    fi
    public_key=$(openssl pkey -in "$local_release/launcher-signing-key.pem" -pubout -outform DER | tail -c 32 |
        od -An -tx1 | tr -d ' \n')
    release_settings=$local_release/settings.json
    python3 - "$public_key" config/settings.release.json "$release_settings" <<'PY'
import json, sys
key, source, target = sys.argv[1:]
settings = json.load(open(source))
settings["launcher_public_key"] = key
json.dump(settings, open(target, "w"), indent=2)
PY
    echo "windows: no TARNWICK_RELEASE_SETTINGS: a local release signed by $local_release/launcher-signing-key.pem" >&2
fi
cmake --preset windows-release -DTARNWICK_SETTINGS="$release_settings" >&2
cmake --build --preset windows-release --target tarnwick_installer >&2

version=$(sed -n 's/^project(TarnwickLauncher VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
echo "windows: launcher $PWD/build/windows-test/src/app/Tarnwick Launcher.exe"
echo "windows: cli $PWD/build/windows-test/tools/cli/tarnwick-cli.exe"
echo "windows: installer $PWD/build/windows-release/TarnwickLauncherSetup-$version.exe"
