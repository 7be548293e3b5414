#!/usr/bin/env bash
# zyt cfb against expected output and exit codes, over fixtures made here by
# zyt itself, by a small generator (sound and damaged files, version 3 and
# 4, property sets), by `gsf createole` and by the npm package cfb; listings
# compared with python3-olefile's. Peers that are missing skip their rows.
# Usage: cfb_cli_test.sh WORKDIR   (ZYT_BIN: the programs; ZYT_NPM_DIR: where
# the npm package cfb is installed, or is to be)
set -u
bin=${ZYT_BIN:?}
work=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cli_lib.sh"
source "$here/peers.sh"
need_python  # the generator of damaged files
zyt=$(programs "$bin")/zyt
rm -rf "$work"
mkdir -p "$work/in/Sub/Inner"
cd "$work" || exit 1

same() {  # same NAME FILE1 FILE2
    if cmp -s "$2" "$3"; then pass "$1"; else fail "$1" "files differ" "$(diff "$2" "$3" | head -n 20)"; fi
}
truth() {  # truth NAME COMMAND...: passes when the command succeeds
    local name=$1 out
    shift
    if out=$("$@" 2>&1); then pass "$name"; else fail "$name" "not so" "$out"; fi
}

# ---- the generator ---------------------------------------------------------
# gen.py OUT CASE: a compound file laid out from scratch (version 3, or 4
# for CASE v4*), then damaged as CASE says.
cat >gen.py <<'EOF'
import struct, sys
FREE, END, FATS, DIFS = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC
out, case = sys.argv[1], sys.argv[2]
version = 4 if case.startswith("v4") else 3
S = 512 if version == 3 else 4096

def key(name):
    return (len(name), name.upper())

entries = []
def new(name, kind, data=b""):
    entries.append(dict(name=name, type=kind, left=FREE, right=FREE, child=FREE, colour=1,
                        start=END, size=0, data=data, clsid=b"\0" * 16, state=0, ctime=0, mtime=0))
    return len(entries) - 1

def fill(parent, tree):
    kids = []
    for name, v in tree.items():
        if isinstance(v, dict):
            k = new(name, 1)
            fill(k, v)
        else:
            k = new(name, 2, v)
        kids.append(k)
    kids.sort(key=lambda k: key(entries[k]["name"]))
    depth = {}
    def balanced(lo, hi, d):
        if lo >= hi:
            return FREE
        mid = (lo + hi) // 2
        k = kids[mid]
        depth[k] = d
        entries[k]["left"] = balanced(lo, mid, d + 1)
        entries[k]["right"] = balanced(mid + 1, hi, d + 1)
        return k
    entries[parent]["child"] = balanced(0, len(kids), 0)
    deepest = max(depth.values(), default=0)
    for k, d in depth.items():  # a red bottom row keeps the black heights equal
        entries[k]["colour"] = 0 if d == deepest and deepest > 0 else 1

tree = {"a": b"abc" * 70, "big": bytes(range(256)) * 20, "Sub": {"x": b"x" * 100, "y": b""}}
if case == "many":
    tree = {"s%03d" % i: b"m" * (i + 1) for i in range(40)}
if case == "twins":
    tree = {"S1": {"x": b"1"}, "S2": {"y": b"2"}, "S3": {"z": b"3"}}
new("Root Entry", 5)
entries[0]["clsid"] = bytes(range(16))
entries[0]["mtime"] = 132223104000000000  # 2020-01-01T00:00:00Z
fill(0, tree)
if case == "unreached":
    new("lost", 2, b"")

sectors, fat = [], []
def alloc(data):
    if not data:
        return END
    first = len(sectors)
    count = (len(data) + S - 1) // S
    for i in range(count):
        sectors.append(data[i * S:(i + 1) * S].ljust(S, b"\0"))
        fat.append(first + i + 1 if i + 1 < count else END)
    return first

mini, minifat = bytearray(), []
for e in entries:
    if e["type"] == 2 and 0 < len(e["data"]) < 4096:
        e["start"] = len(mini) // 64
        count = (len(e["data"]) + 63) // 64
        minifat += [e["start"] + i + 1 if i + 1 < count else END for i in range(count)]
        mini += e["data"].ljust(count * 64, b"\0")
        e["size"] = len(e["data"])
for e in entries:
    if e["type"] == 2 and len(e["data"]) >= 4096:
        e["start"] = alloc(e["data"])
        e["size"] = len(e["data"])
entries[0]["start"] = alloc(bytes(mini)) if mini else END
entries[0]["size"] = len(mini)
if case == "mini-past-size":
    entries[0]["size"] = len(mini) - 40  # Sub/x's last mini sector now ends past it
hook_sector = None
if case == "difat-loop":
    hook_sector = len(sectors)
    sectors.append(b"\xff" * (S - 4) + struct.pack("<I", hook_sector))
    fat.append(DIFS)

def damage_entries():
    byname = {e["name"]: i for i, e in enumerate(entries)}
    if case == "dir-loop":
        entries[byname["a"]]["right"] = byname["a"]
    elif case == "size-past-chain":
        entries[byname["big"]]["size"] = 50000
    elif case == "order":
        # Two siblings' names swapped, links kept.
        i, j = byname["a"], byname["big"]
        entries[i]["name"], entries[j]["name"] = "big", "a"
    elif case == "red-red":
        top = entries[0]["child"]
        entries[top]["colour"] = 0
        for side in ("left", "right"):
            if entries[top][side] != FREE:
                entries[entries[top][side]]["colour"] = 0
    elif case == "empty-name":
        entries[byname["Sub"]]["name"] = ""
    elif case == "stamped":
        sub = entries[byname["Sub"]]
        sub["clsid"], sub["state"] = bytes(range(16, 32)), 0x12345678
        sub["ctime"], sub["mtime"] = 132223104000000001, 132223104123456789
        entries[byname["a"]]["state"] = 7
    elif case == "twins":
        for other in ("S2", "S3"):
            entries[byname[other]]["child"] = entries[byname["S1"]]["child"]
    elif case == "ctrl":
        entries[byname["a"]]["name"] = "\x05Sum\nmary"
damage_entries()

def entry_bytes(e):
    units = e["name"].encode("utf-16-le")
    name = (units + b"\0\0").ljust(64, b"\0") if e["type"] else b"\0" * 64
    length = len(units) + 2 if e["type"] else 0
    return (name + struct.pack("<HBB3I", length, e["type"], e["colour"], e["left"], e["right"], e["child"])
            + e["clsid"] + struct.pack("<IQQIII", e["state"], e["ctime"], e["mtime"], e["start"], e["size"], 0))

directory = b"".join(entry_bytes(e) for e in entries)
per = S // 128
while len(directory) % S:
    directory += entry_bytes(dict(name="", type=0, colour=0, left=FREE, right=FREE, child=FREE,
                                  clsid=b"\0" * 16, state=0, ctime=0, mtime=0, start=0, size=0))
dir_start = alloc(directory)
dir_count = len(directory) // S
mf_bytes = b"".join(struct.pack("<I", v) for v in minifat)
mf_bytes = mf_bytes.ljust((len(mf_bytes) + S - 1) // S * S, b"\xff") if minifat else b""
mf_start = alloc(mf_bytes) if minifat else END
mf_count = len(mf_bytes) // S

if case == "fat-loop":
    big = [e for e in entries if e["name"] == "big"][0]
    fat[big["start"] + 2] = big["start"] + 1
if case == "minifat-loop":
    a = [e for e in entries if e["name"] == "a"][0]
    minifat[a["start"] + 1] = a["start"]
    mf_bytes = b"".join(struct.pack("<I", v) for v in minifat).ljust(mf_count * S, b"\xff")
    sectors[mf_start] = mf_bytes[:S]

nfat = 1
while len(fat) + nfat > nfat * S // 4:
    nfat += 1
fat_start = len(sectors)
fat += [FATS] * nfat
fat += [FREE] * (nfat * S // 4 - len(fat))
for i in range(nfat):
    sectors.append(b"".join(struct.pack("<I", v) for v in fat[i * S // 4:(i + 1) * S // 4]))

difat = [fat_start + i for i in range(nfat)] + [FREE] * (109 - nfat)
fields = dict(fat_count=nfat, dir_start=dir_start, mf_start=mf_start, mf_count=mf_count,
              difat_start=END, difat_count=0, dir_count=dir_count if version == 4 else 0)
if case == "fat-past-end":
    difat[0] = 9999
elif case == "count-lies":
    fields["fat_count"] = 3
    difat[1:3] = [FREE, FREE]
elif case == "difat-loop":
    fields["difat_start"], fields["difat_count"] = hook_sector, 2
elif case == "minifat-count":
    fields["mf_count"] = 2
header = (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 16
          + struct.pack("<HHHHH", 0x3E, version, 0xFFFE, 9 if version == 3 else 12, 6) + b"\0" * 6
          + struct.pack("<9I", fields["dir_count"], fields["fat_count"], fields["dir_start"], 0, 4096,
                        fields["mf_start"], fields["mf_count"], fields["difat_start"], fields["difat_count"])
          + b"".join(struct.pack("<I", v) for v in difat))
if case == "signature":
    header = b"NOTCFB!!" + header[8:]
data = header.ljust(S, b"\0") + b"".join(sectors)
if case == "cut":
    data = data[:len(data) - 3 * S - 100]
open(out, "wb").write(data)
EOF

gen() { "$py" gen.py "$1" "$2"; }

# ---- pack, ls, cat ---------------------------------------------------------
printf abc >in/a
: >in/Sub/b
head -c 5000 /dev/urandom >in/Sub/Inner/c
printf 'unicode' >"in/Ünï"
printf 'summary' >"in/"$'\x05'"SummaryInformation"
printf 'escaped' >'in/\x01Esc'
cfb=$work/t.cfb

expect pack 0 '^$' -- "$zyt" cfb pack in "$cfb"
expect check-packed 0 'no defects found' -- "$zyt" cfb check "$cfb"
expect_exact ls 0 'storage          -  /
stream           7  /\x01Esc
stream           7  /\x05SummaryInformation
storage          -  /Sub/
storage          -  /Sub/Inner/
stream        5000  /Sub/Inner/c
stream           0  /Sub/b
stream           3  /a
stream           7  /Ünï' -- "$zyt" cfb ls "$cfb"
"$zyt" cfb cat "$cfb" sub/inner/C >c.got
same cat-any-case in/Sub/Inner/c c.got
expect_exact cat-escaped 0 'summary' -- "$zyt" cfb cat "$cfb" '\x05SummaryInformation'
expect_exact cat-in-order 0 'unicodeabcescaped' -- "$zyt" cfb cat "$cfb" /Ünï a '\x01esc'
expect_exact cat-stdin 0 'abc' -- sh -c "\"$zyt\" cfb cat - a <\"$cfb\""
expect_exact cat-pipe 0 'abcunicode' -- sh -c "cat \"$cfb\" | \"$zyt\" cfb cat - a Ünï"
expect_exact cat-dev-stdin 0 'abc' -- sh -c "cat \"$cfb\" | \"$zyt\" cfb cat /dev/stdin a"
expect cat-missing 1 "t.cfb: Sub/nothing: no such entry" -- "$zyt" cfb cat "$cfb" Sub/nothing
expect cat-storage 1 "t.cfb: Sub: a storage, not a stream" -- "$zyt" cfb cat "$cfb" Sub
expect cat-through-stream 1 "a/b: 'a' is a stream" -- "$zyt" cfb cat "$cfb" a/b
expect cat-bad-escape 1 "a backslash starts no escape" -- "$zyt" cfb cat "$cfb" '\q'
expect cat-some-missing 1 "nothing: no such entry" -- "$zyt" cfb cat "$cfb" a nothing Ünï
cp "$cfb" keep.cfb
expect cat-onto-itself 1 'standard output is that same file' -- sh -c "\"$zyt\" cfb cat \"$cfb\" a >>\"$cfb\""
same cat-onto-itself-intact keep.cfb "$cfb"

if have_olefile; then
    truth olefile-reads-names "$py" - "$cfb" <<'EOF'
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
got = sorted("/".join(p) for p in ole.listdir(streams=True, storages=True))
want = sorted(["\x01Esc", "\x05SummaryInformation", "Sub", "Sub/Inner", "Sub/Inner/c", "Sub/b", "a", "Ünï"])
assert got == want, got
assert ole.openstream("Ünï").read() == b"unicode"
EOF
else
    skip_row olefile-reads-names "python3-olefile is not installed"
fi

# ---- listings against olefile ----------------------------------------------
# Every fixture: ls --json gives the entries, types and sizes olefile lists
# (names escaped by the same rule), ls -l the same times and class ids.
cat >compare.py <<'EOF'
import datetime, json, subprocess, sys, olefile
zyt, path = sys.argv[1], sys.argv[2]
def escape(name):
    out = ""
    for c in name:
        o = ord(c)
        if c == "\\": out += "\\\\"
        elif o < 0x20 or o == 0x7F or c == "/": out += "\\x%02X" % o
        elif 0x80 <= o <= 0x9F or o in (0x2028, 0x2029) or 0xD800 <= o <= 0xDFFF or 0xFDD0 <= o <= 0xFDEF or (o & 0xFFFE) == 0xFFFE:
            out += "".join("\\u%04X" % u for u in struct.unpack("<%dH" % len(c.encode("utf-16-le", "surrogatepass")) // 2, c.encode("utf-16-le", "surrogatepass")))
        else: out += c
    return out
import struct
ole = olefile.OleFileIO(path)
want = {}
for p in ole.listdir(streams=True, storages=True):
    key = "/" + "/".join(escape(n) for n in p)
    kind = "storage" if ole.get_type(p) == olefile.STGTY_STORAGE else "stream"
    want[key] = (kind, ole.get_size(p) if kind == "stream" else 0)
run = subprocess.run([zyt, "cfb", "ls", "--json", path], capture_output=True, text=True)
assert run.returncode == 0, run.stderr
records = json.loads(run.stdout)  # one document: an array of entries
root = records[0]
assert root["path"] == "/" and root["type"] == "root", root
got = {r["path"]: (r["type"], r["size"]) for r in records[1:]}
assert len(got) == len(records) - 1, "a path listed twice"
assert got == want, sorted(set(got.items()) ^ set(want.items()))[:6]
def iso(d):
    return None if d is None else d.strftime("%Y-%m-%dT%H:%M:%S") + ("." + ("%06d" % d.microsecond).rstrip("0") if d.microsecond else "") + "Z"
for r in records:
    e = ole.root if r["path"] == "/" else ole.direntries[r["entry"]]
    assert r["name"] == e.name or r["path"] == "/", (r, e.name)
    if r["type"] != "stream":
        assert r["clsid"] == (e.clsid or "00000000-0000-0000-0000-000000000000"), (r, e.clsid)
    for field, value in (("modified", e.getmtime()), ("created", e.getctime())):
        assert r[field] == iso(value), (r, field, value)
EOF
if have_olefile; then
    gen g3.cfb sound
    gen g4.cfb v4
    gen gctrl.cfb ctrl
    for f in t.cfb g3.cfb g4.cfb gctrl.cfb; do truth "ls-matches-olefile-$f" "$py" compare.py "$zyt" "$f"; done
else
    skip_row ls-matches-olefile "python3-olefile is not installed"
    gen g3.cfb sound
    gen g4.cfb v4
    gen gctrl.cfb ctrl
fi
expect_exact ls-long 0 'storage          -  00000000  -                    2020-01-01T00:00:00Z 03020100-0504-0706-0809-0A0B0C0D0E0F  /
storage          -  00000000  -                    -                    00000000-0000-0000-0000-000000000000  /Sub/
stream         100  00000000  -                    -                    -                                     /Sub/x
stream           0  00000000  -                    -                    -                                     /Sub/y
stream         210  00000000  -                    -                    -                                     /a
stream        5120  00000000  -                    -                    -                                     /big' -- "$zyt" cfb ls -l g3.cfb
# A name holding a line break stays on its line.
expect_exact ls-control-names 0 'storage          -  /
stream         210  /\x05Sum\x0Amary
storage          -  /Sub/
stream         100  /Sub/x
stream           0  /Sub/y
stream        5120  /big' -- "$zyt" cfb ls gctrl.cfb
expect_exact cat-control-name 0 "$(printf 'abc%.0s' $(seq 70))" -- "$zyt" cfb cat gctrl.cfb '\x05sum\x0amary'
expect json-escapes 0 '"path":"/\\\\x05Sum\\\\x0Amary","name":"\\u0005Sum\\u000amary"' -- "$zyt" cfb ls --json gctrl.cfb
expect check-v4 0 'no defects found' -- "$zyt" cfb check g4.cfb
"$zyt" cfb cat g4.cfb big >big4.got
"$py" -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 20)' >big4.want
same cat-v4 big4.want big4.got

# Peers' files: gsf and the npm package cfb.
if have_gsf; then
    mkdir -p gsfin
    printf 'one' >gsfin/one
    head -c 6000 /dev/zero >gsfin/Big
    (cd gsfin && gsf createole ../gsf.cfb one Big >/dev/null 2>&1)
    expect_exact ls-gsf 0 'storage          -  /
stream        6000  /Big
stream           3  /one' -- "$zyt" cfb ls gsf.cfb
    have_olefile && truth ls-matches-olefile-gsf "$py" compare.py "$zyt" gsf.cfb
    # gsf links siblings as a list of black nodes: not a red-black tree.
    expect check-gsf-tree 0 'gsf.cfb: warning: the tree of the root is not a red-black tree' -- "$zyt" cfb check gsf.cfb
    expect check-gsf-strict 1 'gsf.cfb: warning: the tree of the root is not a red-black tree' -- "$zyt" cfb check --strict gsf.cfb
    expect_exact cat-gsf 0 'one' -- "$zyt" cfb cat gsf.cfb one
else
    skip_row gsf "gsf (libgsf-bin) is not installed"
fi
npm=${ZYT_NPM_DIR:-$work/npm}
if have_npm_cfb "$npm"; then
    cat >npm.js <<'EOF'
const CFB = require(process.argv[2]);
const doc = CFB.utils.cfb_new();
CFB.utils.cfb_add(doc, '/a', Buffer.from('abc'));
CFB.utils.cfb_add(doc, '/Ünï/ёлка', Buffer.from('tree'));
CFB.utils.cfb_add(doc, '/big', Buffer.alloc(70000, 7));
CFB.utils.cfb_add(doc, '/\u0005SummaryInformation', Buffer.alloc(10, 1));
CFB.utils.cfb_add(doc, '/line\nbreak', Buffer.from('lf'));
for (let i = 0; i < 20; i++) CFB.utils.cfb_add(doc, '/m' + i, Buffer.alloc(i * 10, 2));
CFB.writeFile(doc, process.argv[3]);
EOF
    node npm.js "$npm/node_modules/cfb" npm.cfb
    have_olefile && truth ls-matches-olefile-npm "$py" compare.py "$zyt" npm.cfb
    expect ls-npm-line-break 0 '^stream           2  /line\\x0Abreak$' -- "$zyt" cfb ls npm.cfb
    expect_exact cat-npm 0 'treelf' -- "$zyt" cfb cat npm.cfb 'ünï/ЁЛКА' 'line\x0Abreak'
else
    skip_row npm "node, npm or the npm package cfb is not available"
fi

# ---- damaged files: check names and grades the defect; readers refuse or stop ----
# case | check status | what check says | info status | ls status (* any)
while IFS='|' read -r case check_status said info_status ls_status; do
    gen "d-$case.cfb" "$case"
    expect "check-$case" "$check_status" "$said" -- "$zyt" cfb check "d-$case.cfb"
    expect "check-strict-$case" 1 "$said" -- "$zyt" cfb check --strict "d-$case.cfb"
    expect "info-$case" "$info_status" "damaged +(yes|no)|not a compound file" -- "$zyt" cfb info "d-$case.cfb"
    [[ $ls_status == '*' ]] || expect "ls-$case" "$ls_status" '' -- "$zyt" cfb ls "d-$case.cfb"
    "$zyt" cfb unpack "d-$case.cfb" "d-$case.out" >/dev/null 2>&1
    [[ $? -le 1 ]] && pass "unpack-$case" || fail "unpack-$case" "crashed"
done <<'TABLE'
fat-loop|1|error: the chain of stream /big loops back to sector|0|1
fat-past-end|1|error: FAT sector 9999 lies past the end of the file|0|1
count-lies|1|error: FAT sector 1 is missing: the DIFAT holds FREESECT there|0|1
difat-loop|1|error: the DIFAT chain returns to sector|0|0
dir-loop|1|error: entry 1 is reached twice \(again from entry 1\)|0|0
minifat-loop|1|error: the chain of stream /a loops back to mini sector|0|1
minifat-count|1|error: the header counts 2 MiniFAT sectors; the chain holds 1|0|1
mini-past-size|1|error: the chain of stream /Sub/x runs past the mini stream's 344 bytes \(its mini sector 5 ends at byte 356\)|0|1
size-past-chain|1|error: stream /big: its 50000 bytes need 98 sectors of 512 bytes; its chain holds 10|0|1
order|0|warning: the tree of the root is out of order|0|0
red-red|0|warning: in the tree of the root, the red entry .* has a red child|0|0
unreached|0|warning: entry 6 \('lost'\) is not reached from the root|0|0
signature|1|error: the file does not start with the compound-file signature|1|1
cut|1|error: .*cut short by the end of the file|0|1
TABLE
expect check-grades-counted 0 '^d-order.cfb: 0 errors, 1 warning$' -- "$zyt" cfb check d-order.cfb
expect info-warnings-apart 0 'departures +1 \(readers agree on them\):' -- "$zyt" cfb info d-order.cfb
expect check-quiet 1 '^$' -- "$zyt" cfb check -q d-fat-loop.cfb
# --json: one document, an object for one file and an array for several.
"$zyt" cfb check --json d-fat-loop.cfb >check1.json
expect check-json-object 0 '"grade": "error"' -- "$py" -m json.tool check1.json
"$zyt" cfb check --json d-order.cfb d-fat-loop.cfb >check2.json
expect check-json-array-parses 0 '^\[' -- "$py" -m json.tool check2.json
if command -v jq >/dev/null; then
    expect check-json-counts 0 '^[1-9][0-9]* [0-9]+ error$' -- jq -r '"\(.errors) \(.warnings) \(.findings[0].grade)"' check1.json
    expect check-json-array 0 '^d-order.cfb 0 1 warning$' -- jq -r '.[0] | "\(.file) \(.errors) \(.warnings) \(.findings[0].grade)"' check2.json
else
    skip_row check-json-jq "jq is not installed"
fi
expect check-several-status 1 'd-fat-loop.cfb: error: ' -- "$zyt" cfb check d-order.cfb d-fat-loop.cfb
expect check-many 0 'no defects found' -- "$zyt" cfb check "$(gen many.cfb many; echo many.cfb)"
# Many names in one run, in any order and case, repeated: each its own bytes.
names=() want=""
for i in 39 0 17 17 5 38 1; do names+=("$(printf 'S%03d' "$i")"); want+=$(printf 'm%.0s' $(seq $((i + 1)))); done
expect_exact cat-many-names 0 "$want" -- "$zyt" cfb cat many.cfb "${names[@]}"
expect ls-refuses-with-reason 1 'd-signature.cfb: not a compound file, or damaged: the file does not start with the compound-file signature' -- "$zyt" cfb ls d-signature.cfb
expect cat-short-stream 1 "big: damaged: its entry says 50000 bytes, 5120 could be read" -- sh -c "\"$zyt\" cfb cat d-size-past-chain.cfb big >/dev/null"
expect json-readable 1 '"path":"/big".*"size":50000,"readable":5120' -- "$zyt" cfb ls --json d-size-past-chain.cfb
expect info-names-place 0 'FAT sector 9999 lies past the end of the file' -- "$zyt" cfb info d-fat-past-end.cfb
expect_exact info 0 'version                3 (minor 62)
sector size            512 bytes
mini sector size       64 bytes, cutoff 4096
file size              8192 bytes, 15 sectors
FAT sectors            1
DIFAT sectors          0, first ENDOFCHAIN
directory sectors      2, first 11
directory entries      6 in use
MiniFAT sectors        1, first 13
mini stream            384 bytes
damaged                no' -- "$zyt" cfb info g3.cfb
expect info-v4 0 'version +4 \(minor 62\)' -- "$zyt" cfb info g4.cfb
expect info-not-compound 1 'not a compound file' -- "$zyt" cfb info gen.py
expect check-empty 1 'holds 0 bytes, less than a header' -- "$zyt" cfb check /dev/null

# Storages that share one child list: each entry is listed once, the
# sharing reported as damage.
"$py" - g3.cfb shared.cfb <<'EOF'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
dir0 = (struct.unpack_from("<I", data, 48)[0] + 1) * 512
entries = [data[dir0 + i * 128: dir0 + i * 128 + 128] for i in range(6)]
names = [bytes(e[:64]).decode("utf-16-le").split("\0")[0] for e in entries]
sub, top = names.index("Sub"), struct.unpack_from("<I", data, dir0 + 76)[0]
struct.pack_into("<I", data, dir0 + sub * 128 + 76, top)  # Sub's children: the root's own
open(sys.argv[2], "wb").write(data)
EOF
out=$("$zyt" cfb ls shared.cfb 2>&1)
rc=$?
listed=$(grep -c '^st' <<<"$out")
if [[ $rc -eq 1 && $listed -eq 4 ]] && grep -q 'reached twice; listed once' <<<"$out"; then pass ls-shared-subtree
else fail ls-shared-subtree "exit $rc, $listed lines" "$out"; fi
# Three storages on one child list: the damage is told once.
gen twins.cfb twins
out=$("$zyt" cfb ls twins.cfb 2>&1 >/dev/null)
said=$(grep -c 'is reached twice' <<<"$out")
[[ $said -eq 1 ]] && pass ls-damage-once || fail ls-damage-once "said $said times" "$out"
out=$("$zyt" cfb unpack twins.cfb twins.out 2>&1 >/dev/null)
said=$(grep -c 'is reached twice' <<<"$out")
[[ $said -eq 1 ]] && pass unpack-damage-once || fail unpack-damage-once "said $said times" "$out"

# ---- unpack: nothing outside the target is written --------------------------
expect unpack 0 '^$' -- "$zyt" cfb unpack "$cfb" out
# The escaped file name packed as U+0001 comes back as that character.
cp -r in in.want && mv 'in.want/\x01Esc' "in.want/"$'\x01'"Esc"
manifest=.zyt-cfb-manifest-of-this-directory.json
expect unpacked-tree 0 '^$' -- diff -r -x "$manifest" in.want out
expect unpack-again 1 'out/a: exists; --force replaces it' -- "$zyt" cfb unpack "$cfb" out
expect unpack-force 0 '^$' -- "$zyt" cfb unpack --force "$cfb" out
expect unpack-one 0 '^$' -- "$zyt" cfb unpack "$cfb" part sub/INNER
expect_exact unpack-one-tree 0 "part/$manifest
part/Sub/Inner/c" -- sh -c 'find part -type f | sort'

mkdir -p outside trap
printf precious >outside/precious
ln -s ../outside/precious trap/a
ln -s ../outside trap/Sub
expect unpack-file-link 1 'trap/a: a symbolic link stands there; not followed' -- "$zyt" cfb unpack "$cfb" trap
expect unpack-dir-link 1 'trap/Sub: a symbolic link stands there; not followed' -- "$zyt" cfb unpack --force "$cfb" trap
expect_exact links-untouched 0 'outside/precious
precious' -- sh -c 'find outside -type f; cat outside/precious'
mkfifo fifo-dir-a 2>/dev/null && mkdir -p fifo && mv fifo-dir-a fifo/a
expect unpack-fifo 1 'fifo/a: exists and is not a regular file' -- timeout 10 "$zyt" cfb unpack --force "$cfb" fifo

# An archive holding a stream of its own name, unpacked beside itself.
mkdir -p self/doc
printf inner >self/doc/doc.cfb
"$zyt" cfb pack self/doc self/doc.cfb.new && mv self/doc.cfb.new self/doc/doc.cfb
cp self/doc/doc.cfb self/copy.cfb
expect unpack-self 1 'doc.cfb: exists; --force replaces it' -- "$zyt" cfb unpack self/doc/doc.cfb self/doc
expect unpack-self-force 1 'is the compound file being read; not written over' -- "$zyt" cfb unpack --force self/doc/doc.cfb self/doc
same unpack-self-intact self/copy.cfb self/doc/doc.cfb

# A storage named ".." (here "zz" renamed in place) is refused and not
# entered: nothing lands outside the target directory.
mkdir -p dots/zz dots/ok
printf evil >dots/zz/evil
printf fine >dots/ok/fine
"$zyt" cfb pack dots dots.cfb
"$py" - dots.cfb <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
name = "zz".encode("utf-16-le") + b"\0\0"
assert data.count(name) == 1
open(sys.argv[1], "wb").write(data.replace(name, "..".encode("utf-16-le") + b"\0\0"))
EOF
mkdir -p dots.out/in
expect unpack-dot-dot 1 "refusing to unpack the entry '\.\.'" -- "$zyt" cfb unpack dots.cfb dots.out/in
if [ ! -e dots.out/evil ] && [ -f dots.out/in/ok/fine ]; then pass unpack-stays-inside
else fail unpack-stays-inside "a file landed outside the target directory"; fi
expect unpack-damaged 1 "big: damaged: its entry says 50000 bytes, 5120 could be read; .*removed" -- "$zyt" cfb unpack d-size-past-chain.cfb dmg
[ ! -e dmg/big ] && pass unpack-damaged-removed || fail unpack-damaged-removed "dmg/big left behind"

# ---- the empty name: \0 in listings, paths and on disk -------------------------
gen empty.cfb empty-name
expect_exact ls-empty-name 0 'storage          -  /
storage          -  /\0/
stream         100  /\0/x
stream           0  /\0/y
stream         210  /a
stream        5120  /big' -- "$zyt" cfb ls empty.cfb
expect_exact cat-empty-name 0 "$(printf 'x%.0s' $(seq 100))" -- "$zyt" cfb cat empty.cfb '\0/x'
expect cat-empty-name-inside 1 '\\0 stands alone, for the empty name' -- "$zyt" cfb cat empty.cfb 'a\0b'
expect check-empty-name 0 'warning: entry [0-9]+ has an empty name' -- "$zyt" cfb check empty.cfb
expect unpack-empty-name 0 '^$' -- "$zyt" cfb unpack empty.cfb empty.d
expect_exact unpack-empty-name-tree 0 'empty.d/\0/x
empty.d/\0/y' -- sh -c 'find empty.d/\\0 -type f | sort'
expect unpack-empty-name-path 0 '^$' -- "$zyt" cfb unpack empty.cfb empty.one '\0/x'
[ -f 'empty.one/\0/x' ] && pass unpack-empty-name-one || fail unpack-empty-name-one "not unpacked"
expect pack-empty-name 1 'empty.d/\\0: the empty name; this writer makes no entry without a name' -- "$zyt" cfb pack empty.d empty2.cfb

# ---- unpack + pack keeps what the file carries ---------------------------------
# Every intact fixture: the same ls -l (entries, sizes, class ids, times,
# state bits) and the same bytes in every stream.
gen stamped.cfb stamped
for f in stamped.cfb t.cfb g3.cfb g4.cfb gctrl.cfb many.cfb gsf.cfb npm.cfb "$here"/../fuzz/corpus/compound/*.cfb; do
    [ -f "$f" ] || continue
    n=rt-$(basename "$f" .cfb)
    if "$zyt" cfb unpack "$f" "$n.d" && "$zyt" cfb pack "$n.d" "$n.cfb" && "$zyt" cfb unpack "$n.cfb" "$n.d2"; then
        "$zyt" cfb ls -l "$f" >"$n.want"
        "$zyt" cfb ls -l "$n.cfb" >"$n.got"
        same "repack-ls-$(basename "$f")" "$n.want" "$n.got"
        expect "repack-bytes-$(basename "$f")" 0 '^$' -- diff -r "$n.d" "$n.d2"
    else
        fail "repack-$(basename "$f")" "unpack or pack failed"
    fi
done
expect repack-stamped-shown 0 'storage +- +12345678 +2020-01-01T00:00:00.0000001Z 2020-01-01T00:00:12.3456789Z 13121110-1514-1716-1819-1A1B1C1D1E1F  /Sub/' -- "$zyt" cfb ls -l rt-stamped.cfb
expect repack-packed-clean 0 'no defects found' -- "$zyt" cfb check rt-stamped.cfb
# Without the manifest the writer's defaults stand in; a damaged one is refused.
rm rt-stamped.d/$manifest
"$zyt" cfb pack rt-stamped.d rt-plain.cfb
expect repack-no-manifest 0 '^storage +- +00000000 +- +- +00020801-0000-0000-C000-000000000046  /Sub/$' -- "$zyt" cfb ls -l rt-plain.cfb
printf '{"zyt-cfb-manifest": 1, "entries": [{"path": "/", "state": -1}]}' >rt-stamped.d/$manifest
expect repack-bad-manifest 1 "$manifest: not a sound manifest: entry 0: 'state' is not a whole number in range" -- "$zyt" cfb pack rt-stamped.d rt-bad.cfb
printf '{"zyt-cfb-manifest": 1, "entries": [' >rt-stamped.d/$manifest
expect repack-cut-manifest 1 "$manifest: not a sound manifest: the document ends early" -- "$zyt" cfb pack rt-stamped.d rt-bad.cfb
[ ! -e rt-bad.cfb ] && pass repack-bad-writes-nothing || fail repack-bad-writes-nothing "output left"
expect unpack-manifest-exists 1 "$manifest: exists; --force replaces it" -- "$zyt" cfb unpack stamped.cfb rt-stamped.d
expect unpack-no-manifest 0 '^$' -- "$zyt" cfb unpack --no-manifest g3.cfb rt-none
[ ! -e rt-none/$manifest ] && pass unpack-no-manifest-none || fail unpack-no-manifest-none "written"
# A manifest that cannot be written leaves the one before it whole.
mkdir -p quiet && : >quiet/empty
"$zyt" cfb pack quiet quiet.cfb
printf old >quiet/$manifest
expect unpack-manifest-fails 1 "$manifest: File too large; not written" -- bash -c "trap '' XFSZ; ulimit -f 0; \"$zyt\" cfb unpack --force quiet.cfb quiet"
expect_exact unpack-manifest-kept 0 'old' -- cat quiet/$manifest
expect_exact unpack-manifest-no-temporary 0 "$manifest
empty" -- ls -A quiet
expect manifest-parses 0 '"zyt-cfb-manifest": 1' -- "$py" -m json.tool rt-g3.d/$manifest

# ---- pack ---------------------------------------------------------------------
# Its own output inside the tree is skipped, on the first run and the next.
mkdir -p own
printf data >own/data
expect pack-into-itself 0 '^$' -- "$zyt" cfb pack own own/out.cfb
expect pack-into-itself-again 0 '^$' -- "$zyt" cfb pack own own/out.cfb
expect_exact pack-skips-output 0 'storage          -  /
stream           4  /data' -- "$zyt" cfb ls own/out.cfb
expect_exact pack-no-temporary 0 'data
out.cfb' -- ls -A own

# A failing pack leaves an existing output as it was, and no temporary file.
mkdir -p long
: >"long/a-name-of-thirty-two-characters2"
printf precious >kept.cfb
expect pack-long-name 1 'longer than 31 characters' -- "$zyt" cfb pack long kept.cfb
expect_exact pack-keeps-output 0 'precious' -- cat kept.cfb
expect_exact pack-cleans-up 0 '' -- sh -c 'ls -A | grep "^\.kept" || true'
mkdir -p bigtree
head -c 300000 /dev/urandom >bigtree/big
expect pack-file-size-limit 1 'kept.cfb: not written' -- bash -c "trap '' XFSZ; ulimit -f 100; \"$zyt\" cfb pack bigtree kept.cfb"
expect_exact pack-limit-keeps-output 0 'precious' -- cat kept.cfb
expect_exact pack-limit-cleans-up 0 '' -- sh -c 'ls -A | grep "^\.kept" || true'
mkfifo pipe.cfb
expect pack-onto-fifo 1 'pipe.cfb: exists and is not a regular file; not replaced' -- "$zyt" cfb pack own pipe.cfb
[ -p pipe.cfb ] && pass pack-fifo-stays || fail pack-fifo-stays "the FIFO was replaced"

# Beyond the format's bounds: refused before any writing.
mkdir -p huge huge2
truncate -s 3G huge/one
expect pack-stream-too-large 1 'huge/one: 3221225472 bytes; a stream holds at most 2147483647' -- "$zyt" cfb pack huge huge.cfb
truncate -s 1500M huge2/one huge2/two
expect pack-file-too-large 1 'huge2: its files take [0-9]+ bytes as a compound file; a compound file written here holds at most 2147483647' -- "$zyt" cfb pack huge2 huge2.cfb
[ ! -e huge.cfb ] && [ ! -e huge2.cfb ] && pass pack-too-large-writes-nothing || fail pack-too-large-writes-nothing "output left"
rm -rf huge huge2

mkdir -p names1 names2 names3
: >names1/Same
: >names1/SAME
expect pack-case-twins 1 "one name to a compound file" -- "$zyt" cfb pack names1 n1.cfb
: >names2/$'\xff'
expect pack-not-utf8 1 'not valid UTF-8' -- "$zyt" cfb pack names2 n2.cfb
: >"names3/a:b"
expect pack-reserved 1 "names cannot hold ':'" -- "$zyt" cfb pack names3 n3.cfb
# A non-ASCII name compared first in a sub-directory leaves errno set by
# the locale's loading; that is no error of the listing.
mkdir -p accents/d
: >accents/d/é
: >accents/d/è
expect pack-accents-below 0 '^$' -- "$zyt" cfb pack accents accents.cfb
expect_exact pack-accents-listed 0 'storage          -  /
storage          -  /d/
stream           0  /d/è
stream           0  /d/é' -- "$zyt" cfb ls accents.cfb
# Links are not followed: skipped with a message, exit 1, the rest packed.
mkdir -p linked/sub secret
printf hush >secret/key
printf data >linked/sub/real
ln -s ../../secret/key linked/sub/key
ln -s ../secret linked/dir
expect pack-link-skipped 1 'linked/sub/key: a symbolic link; not followed' -- "$zyt" cfb pack linked linked.cfb
expect pack-link-dir-skipped 1 'linked/dir: a symbolic link; not followed' -- "$zyt" cfb pack linked linked.cfb
expect_exact pack-link-rest 0 'storage          -  /
storage          -  /sub/
stream           4  /sub/real' -- "$zyt" cfb ls linked.cfb
expect pack-dereference 0 '^$' -- "$zyt" cfb pack --dereference linked linked2.cfb
expect_exact pack-dereference-cat 0 'hushhush' -- "$zyt" cfb cat linked2.cfb sub/key dir/key
# DIR itself a link: not followed either, unless asked (or named with a
# trailing slash, which leads through it).
ln -s secret linked-top
expect pack-top-link 1 '^zyt cfb: linked-top: a symbolic link; not followed \(--dereference follows links\)$' -- "$zyt" cfb pack linked-top top.cfb
expect pack-top-link-nothing 1 '^$' -- test -e top.cfb
expect pack-top-link-dereference 0 '^$' -- "$zyt" cfb pack -L linked-top top.cfb
expect pack-top-link-slash 0 '^$' -- "$zyt" cfb pack linked-top/ top2.cfb
expect_exact pack-top-link-cat 0 'hushhush' -- sh -c "\"$zyt\" cfb cat top.cfb key && \"$zyt\" cfb cat top2.cfb key"
mkfifo linked/fifo
expect pack-special-skipped 1 'linked/fifo: neither a directory nor a regular file; skipped' -- "$zyt" cfb pack linked linked.cfb
rm linked/fifo
expect pack-not-dir 1 'plain: not a directory' -- sh -c "printf x >plain; \"$zyt\" cfb pack plain x.cfb"

# ---- property sets --------------------------------------------------------------
mkdir -p office
"$py" - office <<'EOF'
import struct, sys
def section(props):
    # props: (id, type, payload bytes)
    head = 8 + 8 * len(props)
    body, table = b"", b""
    for pid, vt, payload in props:
        table += struct.pack("<II", pid, head + len(body))
        value = struct.pack("<I", vt) + payload
        body += value.ljust((len(value) + 3) // 4 * 4, b"\0")
    return struct.pack("<II", head + len(body), len(props)) + table + body
def lpstr(text, cp="cp1252"):
    raw = text.encode(cp) + b"\0"
    return struct.pack("<I", len(raw)) + raw
def stream(fmtid, props):
    sec = section(props)
    return (struct.pack("<HHI", 0xFFFE, 0, 0x00020006) + b"\0" * 16 + struct.pack("<I", 1)
            + fmtid + struct.pack("<I", 48) + sec)
summary = bytes.fromhex("e0859ff2f94f6810ab9108002b27b3d9")
docsummary = bytes.fromhex("02d5cdd59c2e1b10939708002b2cf9ae")
when = 132223104000000000 + 36000000000  # 2020-01-01T01:00:00Z
props = [(1, 2, struct.pack("<h", 1252)), (2, 30, lpstr("Hello, world")), (4, 30, lpstr("Zoë Ünï")),
         (12, 64, struct.pack("<Q", when)), (10, 64, struct.pack("<Q", 600 * 10**7)),
         (14, 3, struct.pack("<i", 3)), (99, 3, struct.pack("<i", -7)), (100, 31, struct.pack("<I", 3) + "ok\0".encode("utf-16-le"))]
open(sys.argv[1] + "/\x05SummaryInformation", "wb").write(stream(summary, props))
doc = [(1, 2, struct.pack("<h", 1252)), (15, 30, lpstr("ACME")), (11, 11, struct.pack("<h", 0)),
       (13, 0x101E, struct.pack("<I", 2) + lpstr("Part one") + lpstr("Two")),
       (12, 0x100C, struct.pack("<II", 2, 30) + lpstr("Title") + struct.pack("<Ii", 3, 1))]
open(sys.argv[1] + "/\x05DocumentSummaryInformation", "wb").write(stream(docsummary, doc))
bad = bytearray(stream(summary, props))
struct.pack_into("<I", bad, 52, 100000)  # the section counts more properties than it holds
open(sys.argv[1] + "/BadCount", "wb").write(bad)
bad = bytearray(stream(summary, props))
struct.pack_into("<I", bad, 48 + 8 + 8 + 4, 60000)  # a property's offset past the section
open(sys.argv[1] + "/BadOffset", "wb").write(bad)
EOF
"$zyt" cfb pack office office.cfb
expect_exact props 0 '\x05SummaryInformation:
  section F29F85E0-4FF9-1068-AB91-08002B27B3D9 summary information
           1  codepage               I2             1252
           2  title                  LPSTR          "Hello, world"
           4  author                 LPSTR          "Zoë Ünï"
          12  create_time            FILETIME       2020-01-01T01:00:00Z
          10  total_edit_time        FILETIME       600 s
          14  num_pages              I4             3
          99  -                      I4             -7
         100  -                      LPWSTR         "ok"
\x05DocumentSummaryInformation:
  section D5CDD502-2E9C-101B-9397-08002B2CF9AE document summary information
           1  codepage_doc           I2             1252
          15  company                LPSTR          "ACME"
          11  scale_crop             BOOL           false
          13  titles_of_parts        VECTOR|LPSTR   ["Part one", "Two"]
          12  heading_pairs          VECTOR|VARIANT ["Title", 1]' -- "$zyt" cfb props office.cfb
expect props-bad-count 1 'BadCount: not a sound property set: the section counts 100000 properties' -- "$zyt" cfb props office.cfb BadCount
expect props-bad-offset 1 'BadOffset: not a sound property set: .*offset 60000 pass its end' -- "$zyt" cfb props office.cfb BadOffset
expect props-none 1 'holds no summary property sets' -- "$zyt" cfb props g3.cfb
expect props-not-a-set 1 'x05SummaryInformation: not a sound property set: the byte order mark is 0x7573' -- "$zyt" cfb props "$cfb"
if have_olefile; then
    truth props-match-olefile "$py" - office.cfb <<'EOF'
import datetime, sys, olefile
m = olefile.OleFileIO(sys.argv[1]).get_metadata()
assert m.title == b"Hello, world", m.title
assert m.author.decode("cp1252") == "Zoë Ünï", m.author
assert m.create_time == datetime.datetime(2020, 1, 1, 1, 0), m.create_time
assert m.num_pages == 3 and m.company == b"ACME", (m.num_pages, m.company)
EOF
else
    skip_row props-match-olefile "python3-olefile is not installed"
fi
if have_gsf; then
    expect_exact props-match-gsf 0 'dc:title: 	= "Hello, world"
gsf:document-parts: 	[0] = "Part one"
	[1] = "Two"
gsf:heading-pairs: 	[0] = "Title"
	[1] = 1' -- gsf props office.cfb dc:title gsf:document-parts gsf:heading-pairs
else
    skip_row props-match-gsf "gsf (libgsf-bin) is not installed"
fi

# ---- usage and errors -------------------------------------------------------------
for verb in ls cat info check props unpack pack; do
    expect "help-$verb" 0 "^usage: zyt cfb $verb" -- "$zyt" cfb "$verb" --help
    expect "unknown-option-$verb" 2 "^zyt cfb: unknown option '--bogus' for '$verb'\$" -- "$zyt" cfb "$verb" --bogus x y
done
expect usage 2 '^usage: zyt cfb ls' -- "$zyt" cfb
expect usage-args 2 '^zyt cfb: cat takes a FILE and at least one PATH$' -- "$zyt" cfb cat "$cfb"
expect unknown-command 2 "unknown command 'frob'" -- "$zyt" cfb frob
expect unknown-command-escaped 2 "unknown command 'fr\\\\x0Aob'" -- "$zyt" cfb $'fr\nob'
expect unknown-option-escaped 2 "zyt cfb: unknown option '--b\\\\x1Bogus' for 'ls'" -- "$zyt" cfb ls $'--b\eogus' x
expect help 0 'zyt cfb unpack \[-f\|--force\] \[--no-manifest\] FILE DIR' -- "$zyt" cfb --help
expect version 0 '^zyt cfb [0-9]' -- "$zyt" cfb --version
expect ls-missing 1 'missing.cfb: No such file or directory' -- "$zyt" cfb ls missing.cfb
expect_exact ls-name-escaped 1 'zyt cfb: a\x0Ab: No such file or directory' -- "$zyt" cfb ls $'a\nb'
expect ls-directory 1 'in: is a directory' -- "$zyt" cfb ls in
expect check-directory 1 'in: is a directory' -- "$zyt" cfb check in
expect ls-full-device 1 'standard output: No space left on device' -- sh -c "\"$zyt\" cfb ls \"$cfb\" >/dev/full"
expect help-full-device 1 'standard output: No space left on device' -- sh -c "\"$zyt\" cfb --help >/dev/full"
expect verb-help-full-device 1 'standard output: No space left on device' -- sh -c "\"$zyt\" cfb ls --help >/dev/full"
expect cat-full-device 1 'cannot be written out: No space left on device' -- sh -c "\"$zyt\" cfb cat \"$cfb\" a >/dev/full"
printf 'plain text, not a compound file' >plain
expect ls-not-compound 1 'plain: not a compound file, or damaged: the file holds 31 bytes, less than a header' -- "$zyt" cfb ls plain
finish_with_peers
