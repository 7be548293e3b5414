#!/usr/bin/env bash
# zyt cfb against expected output and exit codes.
# Usage: cfb_cli_test.sh WORKDIR   (ZYT_BIN: the programs)
set -u
bin=${ZYT_BIN:?}
work=$1
source "$(dirname "$0")/cli_lib.sh"
rm -rf "$work"
mkdir -p "$work/in/Sub/Inner"

same() {  # same NAME FILE1 FILE2
    if cmp -s "$2" "$3"; then pass "$1"; else fail "$1" "files differ" "$(diff "$2" "$3" | head -n 20)"; fi
}

printf abc >"$work/in/a"
: >"$work/in/Sub/b"
head -c 5000 /dev/urandom >"$work/in/Sub/Inner/c"
cfb=$work/t.cfb

expect pack 0 '^$' -- "$bin/zyt" cfb pack "$work/in" "$cfb"
cat >"$work/ls.want" <<'LS'
storage          -  /
storage          -  /Sub/
storage          -  /Sub/Inner/
stream        5000  /Sub/Inner/c
stream           0  /Sub/b
stream           3  /a
LS
"$bin/zyt" cfb ls "$cfb" >"$work/ls.got" 2>&1
same ls "$work/ls.want" "$work/ls.got"
"$bin/zyt" cfb cat "$cfb" sub/inner/C >"$work/c.got"
same cat-any-case "$work/in/Sub/Inner/c" "$work/c.got"
expect cat-small 0 '^abc$' -- "$bin/zyt" cfb cat "$cfb" /a
expect cat-missing 1 "no stream named 'Sub/nothing'" -- "$bin/zyt" cfb cat "$cfb" Sub/nothing
expect cat-storage 1 "no stream named 'Sub'" -- "$bin/zyt" cfb cat "$cfb" Sub
expect cat-through-stream 1 "no stream named 'a/b'" -- "$bin/zyt" cfb cat "$cfb" a/b
expect unpack 0 '^$' -- "$bin/zyt" cfb unpack "$cfb" "$work/out"
expect unpacked-tree 0 '^$' -- diff -r "$work/in" "$work/out"

printf 'plain text, not a compound file' >"$work/plain"
expect ls-not-compound 1 'plain: not a compound file, or damaged' -- "$bin/zyt" cfb ls "$work/plain"
expect ls-missing 1 'cannot open the file' -- "$bin/zyt" cfb ls "$work/missing.cfb"
head -c 1536 "$cfb" >"$work/cut.cfb"
expect ls-truncated 1 'not a compound file, or damaged' -- "$bin/zyt" cfb ls "$work/cut.cfb"
# The first FAT sector's first entry: the data of every stream is cut off.
cp "$cfb" "$work/short.cfb"
fat=$(od -An -tu4 -j76 -N4 "$cfb" | tr -d ' ')
printf '\xef\xcd\xab\x00' | dd of="$work/short.cfb" bs=1 seek=$(((fat + 1) * 512)) conv=notrunc status=none
expect unpack-damaged 1 "is damaged" -- "$bin/zyt" cfb unpack "$work/short.cfb" "$work/short"

# A storage named ".." (here "zz" renamed in place) is refused and not
# entered: nothing lands outside the target directory.
mkdir -p "$work/dots/zz" "$work/dots/ok"
printf evil >"$work/dots/zz/evil"
printf fine >"$work/dots/ok/fine"
"$bin/zyt" cfb pack "$work/dots" "$work/dots.cfb"
/usr/bin/python3 - "$work/dots.cfb" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
name = "zz".encode("utf-16-le") + b"\0\0"
assert data.count(name) == 1
open(sys.argv[1], "wb").write(data.replace(name, "..".encode("utf-16-le") + b"\0\0"))
EOF
mkdir -p "$work/dots.out/in"
expect unpack-dot-dot 1 "refusing to unpack the entry '\.\.'" -- "$bin/zyt" cfb unpack "$work/dots.cfb" "$work/dots.out/in"
if [ ! -e "$work/dots.out/evil" ] && [ -f "$work/dots.out/in/ok/fine" ]; then pass unpack-stays-inside
else fail unpack-stays-inside "a file landed outside the target directory"; fi

mkdir -p "$work/long"
: >"$work/long/a-name-of-thirty-two-characters!"
expect pack-long-name 1 'longer than 31 characters' -- "$bin/zyt" cfb pack "$work/long" "$work/long.cfb"
if [ ! -e "$work/long.cfb" ]; then pass pack-removes-output; else fail pack-removes-output "output left behind"; fi
expect pack-not-dir 1 'not a directory' -- "$bin/zyt" cfb pack "$work/plain" "$work/x.cfb"
expect usage 2 '^usage: zyt cfb ls' -- "$bin/zyt" cfb
expect usage-args 2 '^usage: zyt cfb ls' -- "$bin/zyt" cfb cat "$cfb"
expect help 0 'zyt cfb unpack FILE DIR' -- "$bin/zyt" cfb --help
finish
