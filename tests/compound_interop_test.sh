#!/usr/bin/env bash
# Compound files against independent implementations.
#   write: files packed by `zyt cfb pack` must open in python3-olefile (with
#          no defect noted), in gsf and in the npm package cfb with the same
#          storages, streams, sizes and bytes (and read back through this
#          layer).
#   read:  files written by the npm package cfb must unpack through this
#          layer to the tree that package itself reads back.
#   peers: files made by gsf, by the npm package cfb and by the generator
#          (version 4, no MiniFAT, DIFAT, odd names): every storage and
#          stream python3-olefile lists must read back through this layer,
#          byte for byte, and nothing more.
#   read and peers also unpack and pack every sound file again: the same
#          `zyt cfb ls -l` and the same bytes.
# Usage: compound_interop_test.sh write WORKDIR CASE...   (sizes many 64mib
#        difat127 difatcount), read WORKDIR or peers WORKDIR; ZYT_BIN: the
#        programs, ZYT_NPM_DIR: where to install the npm package.
# Exit 77 (skipped) when a peer is not installed; in CI that fails.
set -u
mode=$1 work=$2
shift 2
bin=${ZYT_BIN:?}
# A cross build runs its programs through an emulator (ZYT_RUN).
ZYT_RUN=${ZYT_RUN:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/peers.sh"
failures=0
check() {  # check NAME COMMAND...: run, report
    local name=$1
    shift
    local out
    if out=$("$@" 2>&1); then
        echo "ok   $name"
    else
        echo "FAIL $name"
        echo "$out" | sed 's/^/    /' | head -n 20
        failures=$((failures + 1))
    fi
}

# Writes the test trees: DIR CASE.
make_case() {
    "$py" - "$1" "$2" <<'EOF'
import os, random, sys
root, case = sys.argv[1], sys.argv[2]
rng = random.Random(case)
def put(path, size):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(rng.randbytes(size))
os.makedirs(root, exist_ok=True)
if case == "sizes":
    for size in (0, 100, 4095, 4096, 5000):
        put("s%d" % size, size)
    put("Outer/Middle/Inner/deep", 300)
    put("Outer/Middle/big", 70000)
    put("Outer/small", 1)
    os.makedirs(os.path.join(root, "Outer/EmptyStorage"), exist_ok=True)
elif case == "many":
    for i in range(1000):
        put("stream%04d" % i, 1 + i % 200)
elif case == "64mib":
    put("big", 64 << 20)
    put("small", 100)
elif case == "difat127":
    # 29,750 data sectors: 233 FAT blocks, T = 236, one DIFAT sector exactly full.
    put("data", 29750 * 512)
elif case == "difatcount":
    # 29,823 data sectors: T = 237 FAT sectors, 235 of them used.
    put("data", 29823 * 512)
EOF
}

check_olefile() {  # FILE DIR
    "$py" - "$1" "$2" <<'EOF'
import os, sys, olefile
path, root = sys.argv[1], sys.argv[2]
ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
if ole.parsing_issues:
    sys.exit("defects: %s" % ole.parsing_issues[:5])
want = {}
for d, dirs, files in os.walk(root):
    rel = os.path.relpath(d, root)
    if rel != ".":
        want[rel] = None
    for f in files:
        want[os.path.normpath(os.path.join(rel, f))] = os.path.join(d, f)
got = {"/".join(e) for e in ole.listdir(streams=True, storages=True)}
if got != set(want):
    sys.exit("entries differ: missing %s, extra %s" % (sorted(set(want) - got)[:5], sorted(got - set(want))[:5]))
for name, file in want.items():
    kind = ole.get_type(name)
    if file is None:
        if kind != olefile.STGTY_STORAGE:
            sys.exit("%s: not a storage" % name)
        continue
    data = open(file, "rb").read()
    if kind != olefile.STGTY_STREAM or ole.get_size(name) != len(data):
        sys.exit("%s: type %s size %s, want a stream of %d" % (name, kind, ole.get_size(name), len(data)))
    if ole.openstream(name).read() != data:
        sys.exit("%s: bytes differ" % name)
ole.close()
EOF
}

check_gsf() {  # FILE DIR
    "$py" - "$1" "$2" <<'EOF'
import os, subprocess, sys
path, root = sys.argv[1], sys.argv[2]
listing = subprocess.run(["gsf", "list", path], capture_output=True, text=True)
if listing.returncode != 0 or listing.stderr.strip():
    sys.exit("gsf list: %s" % (listing.stderr.strip() or listing.returncode))
got = {}
for line in listing.stdout.splitlines()[1:]:
    kind, size, name = line.split(None, 2)
    if name != "*root*":
        got[name] = (kind, int(size))
want = {}
streams = []
for d, dirs, files in os.walk(root):
    rel = os.path.relpath(d, root)
    if rel != ".":
        want[rel] = ("d", 0)
    for f in files:
        name = os.path.normpath(os.path.join(rel, f))
        want[name] = ("f", os.path.getsize(os.path.join(d, f)))
        streams.append((name, os.path.join(d, f)))
for name, (kind, size) in want.items():
    if kind == "d" and got.get(name) == ("f", 0):
        got[name] = want[name]  # gsf lists a storage without children as a file
if got != want:
    diff = sorted(set(got.items()) ^ set(want.items()))[:5]
    sys.exit("gsf list differs: %s" % diff)
streams.sort()
cat = subprocess.run(["gsf", "cat", path] + [n for n, _ in streams], capture_output=True)
if cat.returncode != 0 or cat.stderr.strip():
    sys.exit("gsf cat: %s" % (cat.stderr.decode(errors="replace").strip() or cat.returncode))
if cat.stdout != b"".join(open(f, "rb").read() for _, f in streams):
    sys.exit("gsf cat: bytes differ")
EOF
}

# The npm package cfb, installed once into $ZYT_NPM_DIR.
npm=${ZYT_NPM_DIR:-$work/../npm}

# Lays out FILE as python3-olefile reads it: DIR/storage/.../stream.
olefile_dump() {  # FILE DIR
    "$py" - "$1" "$2" <<'EOF'
import os, sys, olefile
path, out = sys.argv[1], sys.argv[2]
ole = olefile.OleFileIO(path)
os.makedirs(out)
for entry in sorted(ole.listdir(streams=True, storages=True), key=len):
    full = os.path.join(out, *entry)
    if ole.get_type(entry) == olefile.STGTY_STORAGE:
        os.makedirs(full, exist_ok=True)
    else:
        with open(full, "wb") as f:
            f.write(ole.openstream(entry).read())
ole.close()
EOF
}


# What unpack writes beside the tree: no stream of the file.
manifest=.zyt-cfb-manifest-of-this-directory.json

# Unpack and pack again: the same listing (class ids, times, state bits
# included) and the same bytes.
repack() {  # FILE WORKDIR
    local f=$1 d=$2
    $ZYT_RUN "$bin/zyt" cfb unpack "$f" "$d/a" && $ZYT_RUN "$bin/zyt" cfb pack "$d/a" "$d/re.cfb" &&
        $ZYT_RUN "$bin/zyt" cfb unpack "$d/re.cfb" "$d/b" || return 1
    diff <($ZYT_RUN "$bin/zyt" cfb ls -l "$f") <($ZYT_RUN "$bin/zyt" cfb ls -l "$d/re.cfb") && diff -r "$d/a" "$d/b"
}

rm -rf "$work"
mkdir -p "$work"

case $mode in
write)
    need_olefile
    need_gsf
    need_npm_cfb "$npm"
    for c in "$@"; do
        make_case "$work/$c" "$c"
        check "$c: pack" $ZYT_RUN "$bin/zyt" cfb pack "$work/$c" "$work/$c.cfb"
        check "$c: python3-olefile" check_olefile "$work/$c.cfb" "$work/$c"
        check "$c: gsf" check_gsf "$work/$c.cfb" "$work/$c"
        check "$c: npm cfb" node "$here/compound_interop_cfb_check.js" "$npm/node_modules/cfb" "$work/$c.cfb" "$work/$c"
        check "$c: unpack" $ZYT_RUN "$bin/zyt" cfb unpack "$work/$c.cfb" "$work/$c.back"
        check "$c: same tree" diff -r -x "$manifest" "$work/$c" "$work/$c.back"
        rm -rf "$work/$c.back" "$work/$c.cfb" "$work/$c"
    done
    ;;
read)
    need_npm_cfb "$npm"
    check "cfb writes" node "$here/compound_interop_cfb.js" "$npm/node_modules/cfb" "$work"
    for f in "$work"/*.cfb; do
        name=$(basename "$f" .cfb)
        check "$name: unpack" $ZYT_RUN "$bin/zyt" cfb unpack "$f" "$work/$name.back"
        check "$name: same tree" diff -r -x "$manifest" "$work/$name.expect" "$work/$name.back"
        mkdir -p "$work/$name.re"
        check "$name: unpack and pack keep ls -l and the bytes" repack "$f" "$work/$name.re"
    done
    ;;
peers)
    need_olefile
    need_gsf
    need_npm_cfb "$npm"
    cfb=$npm/node_modules/cfb
    files=$work/files
    mkdir -p "$files" "$work/in/tree/Sub/Deeper" "$work/in/tree/EmptyDir"
    check "generator" $ZYT_RUN "$bin/compound_peer_tool" make "$files"
    check "cfb writes" node "$here/compound_interop_cfb.js" "$cfb" "$files"
    rm -rf "$files"/*.expect
    "$py" - "$work/in" <<'EOF'
import os, random, sys
rng = random.Random(11)
root = sys.argv[1]
def put(path, size):
    with open(os.path.join(root, path), "wb") as f:
        f.write(rng.randbytes(size))
put("f5000", 5000)  # alone: a file without MiniFAT
put("empty", 0)
for size in (1, 100, 4095, 4096, 4097, 70000):
    put("tree/s%d" % size, size)
put("tree/Sub/inner", 300)
put("tree/Sub/Deeper/leaf", 9000)
EOF
    (cd "$work/in" && gsf createole "$files/gsf-single5000.cfb" f5000 &&
        gsf createole "$files/gsf-empty-stream.cfb" empty &&
        gsf createole "$files/gsf-tree.cfb" tree) >/dev/null 2>&1 || check "gsf createole" false
    for f in "$files"/*.cfb; do
        name=$(basename "$f" .cfb)
        check "$name: python3-olefile reads it" olefile_dump "$f" "$work/$name.olefile"
        check "$name: this layer reads it" $ZYT_RUN "$bin/compound_peer_tool" dump "$f" "$work/$name.ours"
        check "$name: same storages, streams and bytes" diff -r "$work/$name.olefile" "$work/$name.ours"
        # Files this layer reads only in part (names the writer cannot make) are not repacked.
        if $ZYT_RUN "$bin/zyt" cfb check "$f" >/dev/null 2>&1; then
            mkdir -p "$work/$name.re"
            check "$name: unpack and pack keep ls -l and the bytes" repack "$f" "$work/$name.re"
        fi
    done
    ;;
*)
    echo "usage: $0 write WORKDIR CASE... | read WORKDIR | peers WORKDIR" >&2
    exit 2
    ;;
esac
exit $((failures != 0))
