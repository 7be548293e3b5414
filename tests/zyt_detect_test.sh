#!/usr/bin/env bash
# zyt detect against expected output and exit codes.
set -u
bin=${ZYT_BIN:?}
source "$(dirname "$0")/cli_lib.sh"
zyt=$(programs "$bin")/zyt
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$examples"

# json NAME PYTHON -- COMMAND...: the command's standard output is one JSON
# document that python3 -m json.tool takes, and PYTHON (an expression over
# it, named d) holds.
json() {
    local name=$1 test=$2
    shift 3
    local out
    out=$("$@" 2>/dev/null)
    if ! python3 -m json.tool <<<"$out" >/dev/null 2>&1; then
        fail "$name" "not one JSON document" "$out"
    elif ! python3 -c "import json, sys; d = json.load(sys.stdin); sys.exit(0 if ($test) else 1)" <<<"$out"; then
        fail "$name" "does not hold: $test" "$out"
    else
        pass "$name"
    fi
}

# le32 VALUE: four bytes, least significant first, as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# dos_eps FILE OFFSET LENGTH TEXT: a DOS EPS header, then TEXT at offset 30.
dos_eps() {
    printf "\\xc5\\xd0\\xd3\\xc6$(le32 "$2")$(le32 "$3")$(le32 0)$(le32 0)$(le32 0)$(le32 0)\\xff\\xff" >"$1"
    printf '%s' "$4" >>"$1"
}

mkdir "$work/adir"
: >"$work/empty.eps"
printf '%%!PS\n%%%%Creator: Adobe Illustrator\n' >"$work/bang.eps"
printf '%%!PS-Adobe-3.0 EPSF-3.0' >"$work/noend.eps"
printf 'x%.0s' {1..300} >"$work/long.eps"
sed -i '1s/^/%!/; s/$/%!PS-Adobe\n/' "$work/long.eps"
head -c 100 /dev/zero >"$work/short_prefix.eps"
ctl=$work/$'a\tb\001.eps'
cp plain.eps "$ctl"
mkfifo "$work/fifo"
# Sections the stream cannot reach: the first line is the one after the header.
dos_eps "$work/far.eps" 2147483648 100 $'%!PS-Adobe-3.0\n%%EndSetup\n'
dos_eps "$work/far_ai.eps" 4294967295 100 $'%!PS-Adobe-3.0\n%%Creator: Adobe Illustrator\n'
dos_eps "$work/far_junk.eps" 2147483648 100 $'junk\n'
dos_eps "$work/nosection.eps" 30 4294967294 ''
# Well-known signatures.
printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n' >"$work/doc.pdf"
printf '\x89PNG\r\n\x1a\n\0\0\0\rIHDR' >"$work/image.png"
printf '\xff\xd8\xff\xe0\0\x10JFIF' >"$work/image.jpg"
printf 'GIF89a\x01\0\x01\0' >"$work/image.gif"
printf 'II*\0\x08\0\0\0' >"$work/le.tif"
printf 'MM\0*\0\0\0\x08' >"$work/be.tif"
printf 'PK\x03\x04\x14\0' >"$work/a.zip"
printf '\x1f\x8b\x08\0' >"$work/a.gz"
printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' >"$work/a.cfb"
printf '%%PD\n' >"$work/short_pdf"
latin1=$work/$'caf\xe9.eps'
cp plain.eps "$latin1"
utf8=$work/$'caf\xc3\xa9.eps'
cp plain.eps "$utf8"

expect_exact samples 0 'ai_creator.eps: Illustrator, PostScript at 0
ai_setup_procset.eps: Illustrator, PostScript at 0
ai_resource.eps: Illustrator, PostScript at 0
plain.eps: other PostScript, PostScript at 0
dos_eps.eps: Illustrator, PostScript at 30
prefix128.eps: other PostScript, PostScript at 128
not_postscript.txt: not PostScript (first byte 0x54: none of %, 0x00 for a 128-byte prefix, 0xC5 for a DOS EPS header)' -- \
    "$zyt" detect ai_creator.eps ai_setup_procset.eps ai_resource.eps plain.eps dos_eps.eps prefix128.eps not_postscript.txt

not_ps='none of %, 0x00 for a 128-byte prefix, 0xC5 for a DOS EPS header'
#     name                 status input            stdout                                  stderr pattern                                        command
check pipe-stdin           0 plain.eps            '-: other PostScript, PostScript at 0'  ''                                                    -- "$zyt" detect -
check pipe-named           0 ai_creator.eps       '/dev/stdin: Illustrator, PostScript at 0' ''                                                 -- "$zyt" detect /dev/stdin
check pipe-prefix          0 prefix128.eps        'other PostScript, PostScript at 128'   ''                                                    -- "$zyt" detect -b -
check dos-stdin            0 dos_eps.eps          'Illustrator, PostScript at 30'         ''                                                    -- "$zyt" detect -b /dev/stdin
check bang                 0 -                    'not PostScript (no %!PS-Adobe mark)'  ''                                                    -- "$zyt" detect -b "$work/bang.eps"
check empty                0 -                    'not PostScript (empty)'               ''                                                    -- "$zyt" detect -b "$work/empty.eps"
check no-line-end          0 -                    'not PostScript (the line has no line end, so it is not read)' ''                           -- "$zyt" detect -b "$work/noend.eps"
check long-line            0 -                    'not PostScript (no %!PS-Adobe mark in the first 255 characters of the line)' ''            -- "$zyt" detect -b "$work/long.eps"
check short-prefix         0 -                    'not PostScript (the line at offset 1 has no line end, so it is not read; offset 128 is out of reach)' '' -- "$zyt" detect -b "$work/short_prefix.eps"
check first-byte           0 -                    "not PostScript (first byte 0x54: $not_ps)" ''                                               -- "$zyt" detect -b not_postscript.txt
check fifo                 0 -                    "$work/fifo: Illustrator, PostScript at 30" ''                                                -- bash -c 'cat dos_eps.eps >"$1" & "$0" detect "$1"' "$zyt" "$work/fifo"
check no-section           0 -                    'Illustrator (DOS EPS header without a usable PostScript section)' ''                        -- "$zyt" detect -b "$work/nosection.eps"
# An offset of 2^31 or more is an unsigned offset the stream cannot reach.
check far-section          0 -                    'other PostScript, PostScript at 2147483648 (out of reach: the first line was read at offset 30)' '' -- "$zyt" detect -b "$work/far.eps"
check far-section-ai       0 -                    'Illustrator, PostScript at 4294967295 (out of reach: the first line was read at offset 30)' '' -- "$zyt" detect -b "$work/far_ai.eps"
check far-section-not-ps   0 -                    'not PostScript (no %!PS-Adobe mark in the line at offset 30; offset 2147483648 is out of reach)' '' -- "$zyt" detect -b "$work/far_junk.eps"
# A directory, a missing file: standard error, nothing on standard output.
check directory            1 -                    ''                                      "^zyt detect: cannot open $work/adir: Is a directory\$" -- "$zyt" detect "$work/adir"
check missing-reason       1 -                    ''                                      '^zyt detect: cannot open /nonexistent.eps: No such file or directory$' -- "$zyt" detect /nonexistent.eps
check many                 1 -                    $'plain.eps: other PostScript, PostScript at 0\nai_creator.eps: Illustrator, PostScript at 0' 'cannot open missing.eps' -- "$zyt" detect plain.eps "$work/adir" missing.eps ai_creator.eps
check full                 1 -                    ''                                      '^zyt detect: cannot write standard output: No space left on device$' -- to_full "$zyt" detect plain.eps
check json-full            1 -                    ''                                      '^zyt detect: cannot write standard output: No space left on device$' -- to_full "$zyt" detect --json plain.eps
check unknown-option       2 -                    ''                                      "^zyt detect: unknown option '-q'\$"                  -- "$zyt" detect -q plain.eps
check usage                2 -                    ''                                      '^usage: zyt detect'                                  -- "$zyt" detect
check help                 0 -                    "$("$zyt" detect --help)"               ''                                                    -- "$zyt" help detect

# What the first bytes of a file that is not PostScript look like.
check signature-doc.pdf    0 -                    'not PostScript (no %!PS-Adobe mark; the file starts like a PDF document)' ''                -- "$zyt" detect -b "$work/doc.pdf"
for row in 'image.png:a PNG image' 'image.jpg:a JPEG image' 'image.gif:a GIF image' 'le.tif:a TIFF image' \
    'be.tif:a TIFF image' 'a.zip:a ZIP archive' 'a.gz:gzip data' 'a.cfb:a compound file'; do
    file=${row%%:*}
    byte=$(head -c1 "$work/$file" | od -An -tx1 | tr -d ' ' | tr a-f A-F)
    check "signature-$file" 0 - "not PostScript (first byte 0x$byte: $not_ps; the file starts like ${row#*:})" '' -- \
        "$zyt" detect -b "$work/$file"
done
check signature-none       0 -                    'not PostScript (no %!PS-Adobe mark)'  ''                                                    -- "$zyt" detect -b "$work/short_pdf"

# Names in the one escape form of the programs (the shared helper's).
out=$("$zyt" detect "$ctl" 2>&1)
if [[ $out == "$work/a\\x09b\\x01.eps: other PostScript, PostScript at 0" ]]; then
    pass escaped-name
else
    fail escaped-name "name not escaped" "$out"
fi

# --json: one document per run, which json.tool takes.
json json-one 'd["file"] == "plain.eps" and d["kind"] == "postscript" and d["start"] == 0 and d["error"] is None' -- \
    "$zyt" detect --json plain.eps
json json-brief '"file" not in d and d["kind"] == "illustrator" and d["start"] == 30 and d["preview"] == "tiff" and
    d["dos_eps"] == {"postscript": {"offset": 30, "length": 276}, "wmf": {"offset": 0, "length": 0},
                     "tiff": {"offset": 306, "length": 36}}' -- "$zyt" detect -b --json dos_eps.eps
json json-many '[e["kind"] for e in d] == ["postscript", "error", "not-postscript", "error"] and
    d[1]["error"] == "Is a directory" and d[3]["error"] == "No such file or directory" and d[2]["start"] is None' -- \
    "$zyt" detect --json plain.eps "$work/adir" not_postscript.txt /nonexistent.eps
json json-one-failed 'd["kind"] == "error" and d["start"] is None' -- "$zyt" detect --json "$work/adir"
json json-far 'd["kind"] == "postscript" and d["start"] == 2147483648 and d["first_line"] == 30 and
    d["dos_eps"]["postscript"]["offset"] == 2147483648' -- "$zyt" detect --json "$work/far.eps"
json json-no-section 'd["kind"] == "illustrator" and d["start"] is None and d["reason"].startswith("DOS EPS")' -- \
    "$zyt" detect --json "$work/nosection.eps"
json json-signature 'd["signature"] == "png" and d["reason"].endswith("a PNG image")' -- "$zyt" detect --json "$work/image.png"
json json-names 'd[0]["file"].endswith("caf\\xE9.eps") and d[1]["file"].endswith("caf\u00e9.eps") and
    d[2]["file"].endswith(".eps") and "\t" not in d[2]["file"]' -- "$zyt" detect --json "$latin1" "$utf8" "$ctl"
check json-exit            1 -                    "$("$zyt" detect --json "$work/adir" 2>/dev/null)" 'cannot open' -- "$zyt" detect --json "$work/adir"

finish
