#!/usr/bin/env bash
# zyt ini against expected output, files and exit codes.
set -u
zyt=${ZYT_BIN:?}/zyt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME STATUS STDOUT STDERR-PATTERN -- COMMAND...: exact standard
# output, standard error matching the pattern ('' for empty), exit status.
check() {
    local name=$1 status=$2 want=$3 pattern=$4
    shift 5
    local out err rc
    out=$("$@" 2>"$work/err")
    rc=$?
    err=$(cat "$work/err")
    if [[ $rc -ne $status || "$out" != "$want" ]] ||
        { [[ -z $pattern ]] && [[ -n $err ]]; } ||
        { [[ -n $pattern ]] && ! grep -Eq -- "$pattern" <<<"$err"; }; then
        echo "FAIL $name: exit $rc (want $status)"
        echo "$out" | sed 's/^/    out: /'
        echo "$err" | sed 's/^/    err: /'
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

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

check get 0 'a b' '' -- "$zyt" ini get "$p" opts NAME
check get-spaced-key 1 '' "no key 'Mode' in section \[Opts\]" -- "$zyt" ini get "$p" Opts Mode
check get-no-value 1 '' "no key 'Flag' in section \[Opts\]" -- "$zyt" ini get "$p" Opts Flag
check get-no-section 1 '' 'no section \[Nope\]' -- "$zyt" ini get "$p" Nope X
check get-no-file 1 '' "cannot open $work/none.ini" -- "$zyt" ini get "$work/none.ini" Opts X
check keys 0 $'Mode \nName\nFlag' '' -- "$zyt" ini keys "$p" Opts
check keys-no-section 1 '' 'no section \[Nope\]' -- "$zyt" ini keys "$p" Nope

check set-replace 0 '' '' -- "$zyt" ini set "$p" Opts mode 3
same set-replace-file "$p" '; settings\r\n[Opts]\r\nmode=3\r\nName="a b"\r\nFlag\r\n[Other]\r\nX=1\r\n'
check get-after-set 0 '3' '' -- "$zyt" ini get "$p" OPTS Mode
check set-new-section 0 '' '' -- "$zyt" ini set "$p" New k 'v w'
check get-new 0 'v w' '' -- "$zyt" ini get "$p" new K
check set-too-long 1 '' 'longer than 255' -- "$zyt" ini set "$p" Opts k "$(printf '%0300d' 0)"
check set-empty-key 1 '' 'empty key' -- "$zyt" ini set "$p" Opts '' v
check delete-key 0 '' '' -- "$zyt" ini delete "$p" Opts Name
check delete-missing-key 1 '' "no key 'Name'" -- "$zyt" ini delete "$p" Opts Name
check delete-section 0 '' '' -- "$zyt" ini delete "$p" Other
check delete-missing-section 1 '' 'no section \[Other\]' -- "$zyt" ini delete "$p" Other
same after-edits "$p" '; settings\r\n[Opts]\r\nmode=3\r\nFlag\r\n[New]\r\nk=v w\r\n'
check delete-no-file 1 '' "cannot open $work/none.ini" -- "$zyt" ini delete "$work/none.ini" Opts
[[ -e $work/none.ini ]] && { echo "FAIL delete-no-file created the file"; failures=$((failures + 1)); }

mkdir "$work/inidir"
printf '[S]\nk=1\n' >"$work/inidir/found.ini"
check inidir-get 0 '1' '' -- env INIDIR="$work/inidir" "$zyt" ini get found.ini S k
check inidir-set 0 '' '' -- env INIDIR="$work/inidir" "$zyt" ini set found.ini S k 2
same inidir-file "$work/inidir/found.ini" '[S]\nk=2\n'

check help 0 'usage: zyt ini get FILE SECTION KEY' '' -- bash -c '"$0" ini --help | head -n 1' "$zyt"
check no-args 2 '' '^usage: zyt ini' -- "$zyt" ini
check wrong-count 2 '' "wrong number of arguments for 'get'" -- "$zyt" ini get "$p" Opts
check unknown 2 '' "unknown command 'frob'" -- "$zyt" ini frob
[[ $(ls -A "$work" | wc -l) -eq 3 ]] || { echo "FAIL leftovers: $(ls -A "$work")"; failures=$((failures + 1)); }

exit $((failures != 0))
