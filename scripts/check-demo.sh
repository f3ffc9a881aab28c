#!/usr/bin/env bash
# Checks what scripts/demo.sh left behind, independently of the demo's own checks: the root ends at the
# last published game version (3), its record of installed packs says so, and every pack's MD5 equals
# the published list. CI runs it after the demo; a failed or half-finished demo fails here too.
#
#   scripts/check-demo.sh [RUN_DIR] [BUILD_DIR]     (defaults: build/demo-run, build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."

run=${1:-build/demo-run}
bin=${2:-build/demo}
tree=$run/tree
root=$run/root
expected_version=3
cli=$bin/tools/cli/tarnwick-cli

fail() {
    echo "check-demo: $*" >&2
    exit 1
}

[ -f "$tree/game_version_file.txt" ] || fail "no published tree in $tree (did the demo run?)"
published=$(tr -d '[:space:]' <"$tree/game_version_file.txt")
[ "$published" = "$expected_version" ] ||
    fail "the demo published game version $published, not $expected_version: it stopped early"

record=$root/packs/user_packs_info
[ -f "$record" ] || fail "the root has no record of installed packs ($record): the update never verified"
installed=$("$cli" record decode "$record" | python3 -c 'import json, sys; print(json.load(sys.stdin)["version"])')
[ "$installed" = "$expected_version" ] ||
    fail "the root's record says game version $installed, not $expected_version"

failed=0
count=0
while read -r name md5; do
    count=$((count + 1))
    file=$root/packs/$name.tw
    if [ ! -f "$file" ]; then
        echo "  $name.tw: missing" >&2
        failed=1
    elif [ "$(md5sum "$file" | cut -c1-32)" != "$md5" ]; then
        echo "  $name.tw: MD5 $(md5sum "$file" | cut -c1-32), published $md5" >&2
        failed=1
    fi
done < <(python3 -c '
import json, sys
for name, pack in json.load(open(sys.argv[1])).items():
    print(name, pack["pack_md5"])' "$tree/packs_info.json")
[ "$count" -gt 0 ] || fail "the published list $tree/packs_info.json names no pack"
[ "$failed" = 0 ] || fail "the installed packs differ from the published list"
echo "check-demo: $root is at game version $expected_version; all $count packs as published"
