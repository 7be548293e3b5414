#!/usr/bin/env bash
# zyt cfb cat of many names against gsf cat of the same names: whole
# processes, medians of interleaved pairs. Prints one row per file size
# (1,000, 10,000 and 100,000 streams; 2,000 names drawn from each): the
# median times and the median of the pairs' time ratios ours/gsf; the goal
# is a ratio of at most 1.0 at 10,000 streams.
# Usage: bench/cfb_cat_bench.sh [ZYT_BIN_DIR]   (default: build/bin)
#        CFB_BENCH_SIZES="1000 10000 100000" CFB_BENCH_RUNS=5
#        CFB_BENCH_NAMES=2000 to change.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-$here/../build/bin}
zyt=$bin/zyt
[ -x "$zyt" ] || { echo "no $zyt: build first (make, or cmake --build build)" >&2; exit 2; }
command -v gsf >/dev/null || { echo "gsf (libgsf-bin) is not installed" >&2; exit 77; }
work=$(mktemp -d /tmp/cfb-cat-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$zyt" "$work" "${CFB_BENCH_SIZES:-1000 10000 100000}" "${CFB_BENCH_RUNS:-5}" "${CFB_BENCH_NAMES:-2000}" <<'PY'
import os, random, statistics, subprocess, sys, time
zyt, work, sizes, runs = sys.argv[1], sys.argv[2], [int(n) for n in sys.argv[3].split()], int(sys.argv[4])
NAMES = int(sys.argv[5])

def timed(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (cmd[0], done.stderr.decode(errors="replace")[:300]))
    return elapsed

print("%9s %6s %10s %10s %9s %13s" % ("streams", "names", "zyt s", "gsf s", "zyt/gsf", "zyt us/name"))
for n in sizes:
    tree = os.path.join(work, "t%d" % n)
    os.makedirs(tree)
    rng = random.Random(n)
    for i in range(n):
        with open(os.path.join(tree, "s%06d" % i), "wb") as f:
            f.write(rng.randbytes(1 + i % 300))
    cfb = os.path.join(work, "t%d.cfb" % n)
    subprocess.run([zyt, "cfb", "pack", tree, cfb], check=True)
    names = ["s%06d" % rng.randrange(n) for _ in range(NAMES)]
    ours_cmd, gsf_cmd = [zyt, "cfb", "cat", cfb] + names, ["gsf", "cat", cfb] + names
    # Same bytes first: the race is between equals.
    a = subprocess.run(ours_cmd, capture_output=True, check=True).stdout
    b = subprocess.run(gsf_cmd, capture_output=True, check=True).stdout
    if a != b:
        sys.exit("zyt cfb cat and gsf cat differ at %d streams" % n)
    ours, theirs = [], []
    for r in range(runs):
        pair = [(ours, ours_cmd), (theirs, gsf_cmd)]
        if r % 2:
            pair.reverse()
        for sink, cmd in pair:
            sink.append(timed(cmd))
    o, g = statistics.median(ours), statistics.median(theirs)
    # The ratio of each pair, whose two sides met the same load.
    ratio = statistics.median(a / b for a, b in zip(ours, theirs))
    print("%9d %6d %10.3f %10.3f %9.2f %13.1f" % (n, NAMES, o, g, ratio, o / NAMES * 1e6), flush=True)
    subprocess.run(["rm", "-rf", tree, cfb])
PY
