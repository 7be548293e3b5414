#!/usr/bin/env bash
# Runs every benchmark in BIN, after saying at which level the library was
# built (the figures hold for that level only).
set -eu
bin=$1
cache="$bin/../CMakeCache.txt"
if [ -f "$cache" ]; then
    echo "== build type: $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")"
fi
for b in "$bin"/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
