#!/usr/bin/env bash
# zyt ini against expected output, files and exit codes.
set -u
zyt=${ZYT_BIN:?}/zyt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/cli_lib.sh"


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
expect_split get-spaced-key 1 '' "no key 'Mode' in section \[Opts\]" -- "$zyt" ini get "$p" Opts Mode
expect_split get-no-value 1 '' "no key 'Flag' in section \[Opts\]" -- "$zyt" ini get "$p" Opts Flag
expect_split get-no-section 1 '' 'no section \[Nope\]' -- "$zyt" ini get "$p" Nope X
expect_split get-no-file 1 '' "cannot open $work/none.ini" -- "$zyt" ini get "$work/none.ini" Opts X
expect_split keys 0 $'Mode \nName\nFlag' '' -- "$zyt" ini keys "$p" Opts
expect_split keys-no-section 1 '' 'no section \[Nope\]' -- "$zyt" ini keys "$p" Nope

expect_split set-replace 0 '' '' -- "$zyt" ini set "$p" Opts mode 3
# "Mode = 2" has the key "Mode " for the reader: another key, left alone.
same set-replace-file "$p" '; settings\r\n[Opts]\r\nMode = 2 ; two\r\nName="a b"\r\nFlag\r\nmode=3\r\n[Other]\r\nX=1\r\n'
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

expect_split help 0 'usage: zyt ini get FILE SECTION KEY' '' -- bash -c '"$0" ini --help | head -n 1' "$zyt"
expect_split no-args 2 '' '^usage: zyt ini' -- "$zyt" ini
expect_split wrong-count 2 '' "wrong number of arguments for 'get'" -- "$zyt" ini get "$p" Opts
expect_split unknown 2 '' "unknown command 'frob'" -- "$zyt" ini frob
[[ $(ls -A "$work" | wc -l) -eq 2 ]] || fail leftovers "$(ls -A "$work")"

finish
