#!/usr/bin/env bash
# Runs every benchmark in BIN.
set -eu
bin=$1
for b in "$bin"/bench_*; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
