#!/usr/bin/env bash
# zyt ini against expected output, files and exit codes.
set -u
bin=${ZYT_BIN:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/cli_lib.sh"
zyt=$(programs "$bin")/zyt


# same NAME FILE CONTENT: the file holds exactly CONTENT (printf format).
same() {
    if [[ "$(od -c "$2")" != "$(printf "$3" | od -c)" ]]; then
        echo "FAIL $1: file differs"
        od -c "$2" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

p=$work/p.ini
printf '; settings\r\n[Opts]\r\nMode = 2 ; two\r\nName="a b"\r\nFlag\r\n[Other]\r\nX=1\r\n' >"$p"

expect_split get 0 'a b' '' -- "$zyt" ini get "$p" opts NAME
expect_split get-spaced-key 1 '' \
    "^zyt ini: no key 'Mode' in section \[Opts\] of $p; the line 'Mode = 2' has the key 'Mode '\$" -- \
    "$zyt" ini get "$p" Opts Mode
expect_split get-spaced-key-asked 1 '' "the line 'Mode = 2' has the key 'Mode '\$" -- "$zyt" ini get "$p" Opts ' mode'
expect_split get-spaced-exact 0 ' 2' '' -- "$zyt" ini get "$p" Opts 'Mode '
expect_split get-no-value 1 '' "no key 'Flag' in section \[Opts\] of $p; the line 'Flag' has no '=', so it has no value\$" -- \
    "$zyt" ini get "$p" Opts Flag
expect_split get-no-section 1 '' 'no section \[Nope\]' -- "$zyt" ini get "$p" Nope X
expect_split get-no-file 1 '' "cannot open $work/none.ini" -- "$zyt" ini get "$work/none.ini" Opts X
expect_split keys 0 $'\'Mode \'\nName\nFlag\t(no value)' '' -- "$zyt" ini keys "$p" Opts
expect_split sections 0 $'Opts\nOther' '' -- "$zyt" ini sections "$p"

# What the reader takes as entries: not blank lines or ';' comments, but a
# '#' line and an indented bracket line (no value), a key with a tab, a line
# of leading '=' (the key starts after them), in every section of the name.
r=$work/reader.ini
printf '[A]\n\n; note\n# hash = 1\n#bare\n  [B]\n==x=1\nt\tab=2\n[other]\n[ a ]\nlate=3\n' >"$r"
expect_split keys-reader 0 $'\'# hash \'\n#bare\t(no value)\n[B]\t(no value)\nx\n\'t\\x09ab\'\nlate' '' -- \
    "$zyt" ini keys "$r" a
# Bytes beyond ASCII are listed in the shared form: UTF-8 as it is, C1
# controls and bytes that are no UTF-8 as \xHH.
printf '[S]\n\xc3\xa9t\xc3\xa9=1\n\xff\xc2\x9bk=2\n\xc3\xa9 \\=3\n' >"$work/bytes.ini"
expect_split keys-bytes 0 $'\xc3\xa9t\xc3\xa9\n\'\\xFF\\xC2\\x9Bk\'\n\'\xc3\xa9 \\\\\'' '' -- "$zyt" ini keys "$work/bytes.ini" S
rm -f "$work/bytes.ini"
expect_split sections-once 0 $'A\nother' '' -- "$zyt" ini sections "$r"
expect_split get-hash 0 ' 1' '' -- "$zyt" ini get "$r" A '# hash '
# A header longer than the reader's 255 characters is the section of what
# the reader sees of it.
long=$(printf 'L%.0s' $(seq 300))
printf '[%s]\nk=1\n' "$long" >"$r"
expect_split sections-long 0 "${long:0:254}" '' -- "$zyt" ini sections "$r"
rm -f "$r"

# A value on a line longer than the reader takes is reported, not passed
# off as whole; a long comment after a short value cuts nothing.
l=$work/long.ini
{ echo '[S]'; printf 'k=%0280d\n' 0; printf 'c=short ; %0280d\n' 0; } >"$l"
expect get-cut 1 "^zyt ini: the value of 'k' in section \[S\] of $l is cut: its line is longer than" -- \
    "$zyt" ini get "$l" S k
# What the reader saw is still printed: the start of the value.
expect get-cut-prints 1 '^0{250,255}$' -- "$zyt" ini get "$l" S k
expect_split get-long-comment 0 'short' '' -- "$zyt" ini get "$l" S c
rm -f "$l"

# A new file: the writer adds a section at the end after an empty line,
# and a new file is no exception.
expect_split set-new-file 0 '' '' -- "$zyt" ini set "$work/new.ini" S k v
same set-new-file-bytes "$work/new.ini" '\n[S]\nk=v\n'
expect_split get-new-file 0 'v' '' -- "$zyt" ini get "$work/new.ini" S k
rm -f "$work/new.ini"
expect_split keys-no-section 1 '' 'no section \[Nope\]' -- "$zyt" ini keys "$p" Nope

# "Mode = 2" has the key "Mode " for the reader, but most programs take it
# for Mode: set refuses to add a second line beside it, --force adds it.
before=$(od -c "$p")
expect_split set-near-miss 1 '' \
    "^zyt ini: not set: the line 'Mode = 2' in section \[Opts\] of $p has the key 'Mode ', which programs that trim spaces or fold case take for 'mode'; --force adds the key anyway\$" -- \
    "$zyt" ini set "$p" Opts mode 3
[[ $(od -c "$p") == "$before" ]] || fail set-near-miss-unchanged "$(od -c "$p")"
expect_split set-near-miss-force 0 '' '' -- "$zyt" ini set --force "$p" Opts mode 3
same set-replace-file "$p" '; settings\r\n[Opts]\r\nMode = 2 ; two\r\nName="a b"\r\nFlag\r\nmode=3\r\n[Other]\r\nX=1\r\n'
# Now an exact line is there too: the near miss still stops a set or a delete.
expect_split set-near-miss-again 1 '' "not set: the line 'Mode = 2'" -- "$zyt" ini set "$p" Opts Mode 4
expect_split delete-near-miss 1 '' \
    "^zyt ini: not deleted: the line 'Mode = 2' in section \[Opts\] of $p has the key 'Mode ', which programs that trim spaces or fold case take for 'Mode'; --force deletes only the key given\$" -- \
    "$zyt" ini delete "$p" Opts Mode
expect_split set-spaced-asked 1 '' "not set: the line 'Mode = 2'" -- "$zyt" ini set "$p" Opts ' MODE' 4
expect_split unknown-force 2 '' "unknown option '--force' for 'get'" -- "$zyt" ini get --force "$p" Opts X
# Case the reader does not fold: letters beyond ASCII.
u=$work/utf.ini
printf '[S]\n\303\204pfel=1\nBirne=2\n' >"$u"
expect_split set-case-near-miss 1 '' "not set: the line '.{1,12}pfel=1' in section" -- \
    "$zyt" ini set "$u" S "$(printf '\303\244pfel')" 2
expect_split set-ascii-case-is-same 0 '' '' -- "$zyt" ini set "$u" S BIRNE 3
same set-ascii-case-file "$u" '[S]\n\303\204pfel=1\nBIRNE=3\n'
expect_split delete-case-force 1 '' "no key" -- "$zyt" ini delete -f "$u" S "$(printf '\303\244pfel')"
rm -f "$u"
expect_split get-after-set 0 '3' '' -- "$zyt" ini get "$p" OPTS Mode
expect_split set-new-section 0 '' '' -- "$zyt" ini set "$p" New k 'v w'
expect_split get-new 0 'v w' '' -- "$zyt" ini get "$p" new K
expect_split set-too-long 1 '' 'longer than 255' -- "$zyt" ini set "$p" Opts k "$(printf '%0300d' 0)"
expect_split set-empty-key 1 '' 'empty key' -- "$zyt" ini set "$p" Opts '' v
expect_split delete-key 0 '' '' -- "$zyt" ini delete "$p" Opts Name
expect_split delete-missing-key 1 '' "no key 'Name'" -- "$zyt" ini delete "$p" Opts Name
expect_split delete-section 0 '' '' -- "$zyt" ini delete "$p" Other
expect_split delete-missing-section 1 '' 'no section \[Other\]' -- "$zyt" ini delete "$p" Other
same after-edits "$p" '; settings\r\n[Opts]\r\nMode = 2 ; two\r\nFlag\r\nmode=3\r\n[New]\r\nk=v w\r\n'
expect_split delete-no-file 1 '' "cannot open $work/none.ini" -- "$zyt" ini delete "$work/none.ini" Opts
[[ -e $work/none.ini ]] && { echo "FAIL delete-no-file created the file"; failures=$((failures + 1)); }

mkdir "$work/inidir"
printf '[S]\nk=1\n' >"$work/inidir/found.ini"
expect_split inidir-get 0 '1' '' -- env INIDIR="$work/inidir" "$zyt" ini get found.ini S k
expect_split inidir-set 0 '' '' -- env INIDIR="$work/inidir" "$zyt" ini set found.ini S k 2
same inidir-file "$work/inidir/found.ini" '[S]\nk=2\n'

# Options come first: a key or a value after FILE may start with '-'.
d=$work/dash.ini
expect_split dash-value 0 '' '' -- "$zyt" ini set "$d" S -f -v
expect_split dash-get 0 '-v' '' -- "$zyt" ini get "$d" S -f
expect_split dash-after-force 0 '' '' -- "$zyt" ini set --force "$d" S k --force
same dash-file "$d" '\n[S]\n-f=-v\nk=--force\n'
rm -f "$d"

expect_split help 0 'usage: zyt ini get FILE SECTION KEY' '' -- bash -c '"$0" ini --help | head -n 1' "$zyt"
expect_split help-verb 0 'usage: zyt ini get FILE SECTION KEY' '' -- bash -c '"$0" ini keys --help | head -n 1' "$zyt"
expect_split unknown-option 2 '' "unknown option '-x' for 'get'" -- "$zyt" ini get -x "$p" Opts X
expect_split no-args 2 '' '^usage: zyt ini' -- "$zyt" ini
expect_split wrong-count 2 '' "^zyt ini: get takes FILE SECTION KEY\$" -- "$zyt" ini get "$p" Opts
expect_split unknown 2 '' "unknown command 'frob'" -- "$zyt" ini frob
[[ $(ls -A "$work" | wc -l) -eq 2 ]] || fail leftovers "$(ls -A "$work")"

finish
