#!/usr/bin/env bash
# Command-line programs against their expected output and exit codes.
set -u
bin=${ZYT_BIN:?}
failures=0

# expect NAME STATUS PATTERN -- COMMAND...: the command exits with STATUS and
# its combined output matches the extended regular expression PATTERN.
expect() {
    local name=$1 status=$2 pattern=$3
    shift 4
    local out rc
    out=$("$@" 2>&1)
    rc=$?
    if [[ $rc -ne $status ]] || ! grep -Eq -- "$pattern" <<<"$out"; then
        echo "FAIL $name: exit $rc (want $status)"
        echo "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

expect info-rows 0 'ImportFile +1001' -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-last-row 0 'szDLLName +1008' -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-version 0 '^version: 0x07000007$' -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-path 0 "^szDLLName: $bin/veziv2.flt\$" -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-sibling 0 '^rows: 3$' -- "$bin/flthost" info "$bin/imvt_2.flt"
expect info-missing 1 'cannot load /nonexistent.flt' -- "$bin/flthost" info /nonexistent.flt
expect info-not-filter 1 'is not a filter module' -- "$bin/flthost" info "$bin/not_a_filter.flt"
expect no-args 2 '^usage: flthost' -- "$bin/flthost"
expect help 0 '^usage: flthost' -- "$bin/flthost" --help
expect unknown 2 "unknown command 'frob'" -- "$bin/flthost" frob

exit $((failures != 0))
