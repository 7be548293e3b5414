#!/usr/bin/env bash
# A fuzzing campaign: every target in BIN for SECONDS, JOBS of them at a
# time, each from its seeds in fuzz/corpus/NAME. New inputs that reach new
# code (and are at most MAX_LEN bytes) are merged back into fuzz/corpus/NAME,
# minimised by libFuzzer's merge. Findings are kept in WORK/NAME/ and named
# at the end. Usage: scripts/fuzz_long.sh BIN SECONDS JOBS [WORK]
set -euo pipefail
bin=$(cd "$1" && pwd) seconds=$2 jobs=$3
root=$(cd "$(dirname "$0")/.." && pwd)
work=${4:-$(mktemp -d /tmp/zyt-fuzz-long-XXXXXX)}
max_len=${MAX_LEN:-16384}
mkdir -p "$work"

run_one() {  # run_one TARGET
    local target=$1 name
    name=$(basename "$target")
    local dir=$work/$name seeds=$root/fuzz/corpus/${name#fuzz_}
    mkdir -p "$dir/corpus" "$dir/findings" "$seeds"
    (cd "$dir/findings" &&
        "$target" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 \
            -timeout=60 -artifact_prefix="$dir/findings/" "$dir/corpus" "$seeds" >"$dir/log" 2>&1) || true
    find "$dir/corpus" -type f -size +"${max_len}"c -delete
    "$target" -merge=1 -max_len="$max_len" "$seeds" "$dir/corpus" >"$dir/merge.log" 2>&1 || true
}
export -f run_one
export work seconds max_len root

ls "$bin"/fuzz_* | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}

status=0
printf '%-22s %12s %8s %8s %8s\n' target runs cov ft findings
for log in "$work"/*/log; do
    dir=$(dirname "$log") name=$(basename "$(dirname "$log")")
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo 0)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*' || echo 0)
    findings=$(find "$dir/findings" -type f | wc -l)
    printf '%-22s %12s %8s %8s %8s\n' "$name" "${runs:-0}" "${cov:-0}" "${ft:-0}" "$findings"
    [ "$findings" -eq 0 ] || status=1
done
[ $status -eq 0 ] || echo "findings are in $work/*/findings"
exit $status
