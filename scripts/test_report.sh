#!/usr/bin/env bash
# After ctest in BUILD: names each skipped test with the reason it printed
# (ctest itself shows only "Skipped").
set -u
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3; reason = "" }
    /^SKIP: / && name != "" && reason == "" { reason = substr($0, 7) }
    # GoogleTest prints "FILE:LINE: Skipped" and the reason on the next line.
    /: Skipped$/ && name != "" && reason == "" { if ((getline line) > 0) reason = line }
    /^<end of output>/ { if (reason != "") printf "skipped %s: %s\n", name, reason; name = "" }
' "$log"
