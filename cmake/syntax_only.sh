#!/bin/sh
# Compiler launcher of the Windows syntax check: runs the compile command (which carries
# -fsyntax-only, so nothing is written) and on success touches the object file it names, so the next
# build checks only what changed.
out=""
prev=""
for arg in "$@"; do
    if [ "$prev" = "-o" ]; then
        out="$arg"
    fi
    prev="$arg"
done
"$@" || exit $?
if [ -n "$out" ]; then
    mkdir -p "$(dirname "$out")" && : >"$out"
fi
