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
    log=$(mktemp)
    # A run that hangs for a minute is a finding too.
    if "$target" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 "$corpus" >"$log" 2>&1; then
        tail -n 3 "$log"
    else
        # The finding: what the target printed, and the input kept for a rerun.
        status=1
        grep -v '^#[0-9]' "$log" | tail -n 60
        echo "== $name failed"
    fi
    rm -rf "$corpus" "$log"
done
exit $status
