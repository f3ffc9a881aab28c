#!/usr/bin/env bash
# The Windows tarnwick-cli under wine64 against the Linux tarnwick-devserver over loopback TLS:
#   1. game version 1 published (the Windows launcher as the launcher file, signed); an empty root
#      brought to CAN_PLAY through BitTorrent, another through HTTP; every pack's MD5 checked;
#   2. versions 2 and 3 published; both roots updated through the patch chains; checked again;
#   3. a newer launcher published (this Windows launcher under the next version, signed): the update
#      replaces the root's launcher and ends with UPDATE_LAUNCHER.
# Usage: scripts/windows-run.sh [LINUX_BUILD [WINDOWS_BUILD]] (default build/test, build/windows-test):
# the Linux build gives tarnwick-devserver, tarnwick-publish and tarnwick-democontent, the Windows build
# (preset windows-test) tarnwick-cli.exe and the launcher. Nothing listens beyond 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."

linux=${1:-build/test}
windows=${2:-build/windows-test}
cli_exe=$PWD/$windows/tools/cli/tarnwick-cli.exe
launcher_exe="$PWD/$windows/src/app/Tarnwick Launcher.exe"
publish=$linux/tools/publish/tarnwick-publish
devserver=$linux/tools/devserver/tarnwick-devserver
democontent=$linux/tools/democontent/tarnwick-democontent
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
for program in "$cli_exe" "$launcher_exe" "$publish" "$devserver" "$democontent"; do
    [ -f "$program" ] || { echo "windows-run: $program is missing" >&2; exit 1; }
done

# The tracker's port; the other ports are those of config/settings.local.json.
tracker_port=18460
work=$PWD/$windows/windows-run
tree=$work/tree
state=$work/devserver
signing_key=$work/launcher-signing-key.pem
rm -rf "$work"
mkdir -p "$work"

export WINEPREFIX=$PWD/$windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine maps the Linux file system to drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
say() { printf '\n== %s\n' "$*"; }

server_pid=""
server_runs=0
stop_server() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -INT "$server_pid"
        wait "$server_pid" || true
    fi
    server_pid=""
}
cleanup() {
    stop_server
    /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

start_server() {
    rm -f "$work/ready"
    server_runs=$((server_runs + 1))
    local log=$work/devserver-$server_runs.log
    "$devserver" --tree "$tree" --state "$state" --cacert "$work/cacert.pem" --cdn-lacks binaries/patches/ \
        --tracker-port "$tracker_port" --ready-file "$work/ready" >"$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 600); do
        [ -f "$work/ready" ] && return 0
        if ! kill -0 "$server_pid" 2>/dev/null; then
            cat "$log" >&2
            echo "windows-run: tarnwick-devserver did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "windows-run: tarnwick-devserver not ready after 60 s" >&2
    exit 1
}

# Static programs: nothing to ship beside them, only the system's own DLLs imported.
for program in "$cli_exe" "$launcher_exe"; do
    foreign=$(x86_64-w64-mingw32-objdump -p "$program" | awk '/DLL Name:/ { print $3 }' |
        grep -viE '^(advapi32|bcrypt|crypt32|dwmapi|gdi32|imm32|iphlpapi|kernel32|msvcrt|mswsock|netapi32|ole32|oleaut32|shell32|user32|userenv|uxtheme|version|winmm|ws2_32|wtsapi32)\.dll$' || true)
    [ -z "$foreign" ] || { echo "windows-run: $program imports DLLs that are not the system's: $foreign" >&2; exit 1; }
done
echo "the launcher and tarnwick-cli.exe import only the system's DLLs"

launcher_version=$("$wine" "$cli_exe" version | tr -d '\r')
public_key=""
# Publishes game VERSION with the Windows launcher as launcher version AS_VERSION (default: its own),
# and the demo content of CONTENT_VERSION (default: VERSION).
publish_version() {
    local version=$1 as_version=${2:-$launcher_version} content=${3:-$1}
    "$democontent" --out "$work/content$version" --version "$content" --pack-mib 4 >/dev/null
    "$publish" --content "$work/content$version" --version "$version" --tree "$tree" \
        --announce "http://127.0.0.1:$tracker_port/announce" --launcher "$launcher_exe" \
        --launcher-version "$as_version" --signing-key "$signing_key" >"$work/publish-$version.out"
    public_key=$(sed -n 's/.*launcher: signed, public key \([0-9a-f]\{64\}\).*/\1/p' "$work/publish-$version.out")
    [ -n "$public_key" ] || { echo "windows-run: tarnwick-publish printed no public key" >&2; exit 1; }
    printf '{"launcher_public_key": "%s"}\n' "$public_key" >"$work/build-settings.json"
}

# Every pack of the published list installed in ROOT with the same MD5.
check_packs() {
    local root=$1 name md5 failed=0
    while read -r name md5; do
        if [ "$(md5sum <"$root/packs/$name.tw" 2>/dev/null | cut -c1-32)" != "$md5" ]; then
            echo "windows-run: $root/packs/$name.tw is missing or differs from the published one" >&2
            failed=1
        fi
    done < <(awk '/^  "[A-Za-z0-9_]+": \{/ { name = $1; gsub(/[":]/, "", name) }
                  /"pack_md5"/ { md5 = $2; gsub(/[",]/, "", md5); print name, md5 }' "$tree/packs_info.json")
    [ "$failed" = 0 ] || exit 1
    echo "every pack in $root has its published MD5 ($(grep -c '"pack_md5"' "$tree/packs_info.json") packs)"
}

# tarnwick-cli.exe update over ROOT with SYSTEM; the exit status must be EXPECTED.
cli_update() {
    local root=$1 system=$2 expected=$3 status=0
    local out=$work/cli-$system-$RANDOM.out
    mkdir -p "$root"
    say "tarnwick-cli.exe update --root $(winpath "$root") --system $system"
    TARNWICK_BUILD_SETTINGS=$(winpath "$work/build-settings.json") SSL_CERT_FILE=$(winpath "$work/cacert.pem") \
        "$wine" "$cli_exe" update --root "$(winpath "$root")" --system "$system" >"$out" 2>&1 || status=$?
    tr -d '\r' <"$out" | grep -E '^state: ' | tail -n 3
    if [ "$status" != "$expected" ]; then
        tr -d '\r' <"$out" | tail -n 20 >&2
        find "$root" -maxdepth 2 -name '*.log' -exec tail -n 40 {} + >&2 || true
        echo "windows-run: tarnwick-cli.exe update ended with status $status, not $expected" >&2
        exit 1
    fi
    last_out=$out
}

openssl genpkey -algorithm ed25519 -out "$signing_key"
say "game version 1 published; tarnwick-devserver on 127.0.0.1"
publish_version 1
start_server
for system in torrent http; do
    # The root holds its launcher, as an installed one does: a launcher update swaps it.
    mkdir -p "$work/root-$system"
    cp "$launcher_exe" "$work/root-$system/Tarnwick Launcher.exe"
    cli_update "$work/root-$system" "$system" 0
    check_packs "$work/root-$system"
done

say "game versions 2 and 3 published: the roots at version 1 update through the patch chains"
stop_server
publish_version 2
publish_version 3
start_server
for system in torrent http; do
    cli_update "$work/root-$system" "$system" 0
    check_packs "$work/root-$system"
done

say "a newer launcher published with game version 4 (version 3's content), signed: the update replaces the root's launcher"
newer=$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$launcher_version")
stop_server
publish_version 4 "$newer" 3
start_server
root=$work/root-torrent
cli_update "$root" torrent 4
grep -q '^state: UPDATE_LAUNCHER' <(tr -d '\r' <"$last_out") ||
    { echo "windows-run: the launcher was not updated" >&2; exit 1; }
cmp -s "$root/Tarnwick Launcher.exe" "$tree/launcher/update.exe" ||
    { echo "windows-run: the root's launcher is not the published one" >&2; exit 1; }
cmp -s "$root/Tarnwick Launcher_temp.exe" "$launcher_exe" ||
    { echo "windows-run: the replaced launcher was not parked beside the new one" >&2; exit 1; }
echo "the root's launcher is the signed update; the replaced one is parked as Tarnwick Launcher_temp.exe"
say "the installer: a silent install into a folder of blanks and Cyrillic, a silent uninstall"
setup=$(ls "$PWD/$windows"/TarnwickLauncherSetup-*.exe)
place="$work/Игры Tarnwick (x64)"
# NSIS takes /D= only unquoted and last, so the command line is handed over through cmd.exe.
"$wine" cmd /c "$(winpath "$setup") /S /D=$(winpath "$place")"
"${wine%/*}/wineserver" -w
for installed in "Tarnwick Launcher.exe" "Uninstall Tarnwick Launcher.exe" res/bg.png; do
    [ -f "$place/$installed" ] || { echo "windows-run: the installer left no $installed in $place" >&2; exit 1; }
done
shortcut=$(find "$WINEPREFIX/drive_c/users" -path '*Start Menu/Programs/Tarnwick Launcher/Tarnwick Launcher.lnk')
[ -n "$shortcut" ] || { echo "windows-run: no Start-menu shortcut" >&2; exit 1; }
echo "installed in $place, Start-menu shortcut $shortcut"
mkdir -p "$place/packs"
echo "game content" >"$place/packs/kept.tw"
"$wine" "$place/Uninstall Tarnwick Launcher.exe" /S
# The uninstaller runs from a copy of itself in the temporary folder; wait for it.
"${wine%/*}/wineserver" -w
left=$(cd "$place" && find . -type f ! -path './packs/*')
[ -z "$left" ] || { echo "windows-run: the uninstaller left $left" >&2; exit 1; }
[ -f "$place/packs/kept.tw" ] || { echo "windows-run: the silent uninstall removed the game's content" >&2; exit 1; }
[ -z "$(find "$WINEPREFIX/drive_c/users" -name 'Tarnwick Launcher.lnk')" ] ||
    { echo "windows-run: the uninstaller left the shortcut" >&2; exit 1; }
echo "uninstalled: no launcher file left, the game's content kept"
say "windows-run: all Windows runs passed"
