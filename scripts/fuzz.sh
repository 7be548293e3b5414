#!/usr/bin/env bash
# Runs every fuzz target in BIN for SECONDS each, from its seed corpus.
set -euo pipefail
bin=$1 seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in "$bin"/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    seeds=$root/fuzz/corpus/${name#fuzz_}
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    echo "== $name ($seconds s)"
    # A run that hangs for a minute is a finding too.
    "$target" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 "$corpus" 2>&1 | tail -n 3 || status=1
    rm -rf "$corpus"
done
exit $status
