#!/usr/bin/env bash
# Builds the HTML reference and fails on any Doxygen warning, listed per
# header and line so that an undocumented declaration is quick to find.
# Usage: scripts/docs.sh DOXYGEN DOXYFILE OUTPUT-DIR
set -eu
doxygen=$1 doxyfile=$2 out=$3
log=$out/warnings.log
mkdir -p "$out"
rm -f "$log"
"$doxygen" "$doxyfile"
# Paths are shown from the tree the reference was made of.
source_dir=$(sed -n 's/^STRIP_FROM_PATH *= *\([^ ]*\).*/\1/p' "$doxyfile")
if [ -s "$log" ]; then
    count=$(grep -c ': warning: ' "$log" || true)
    echo "docs: $count warning(s); every public declaration needs a /** */ or ///< comment:" >&2
    # "include/zyt/x.h:12: warning: Member f(int a) (function) of file x.h is not documented."
    # becomes "include/zyt/x.h:12: f(int a) (function): not documented".
    sed -e "s|^$source_dir/||" \
        -e 's/: warning: Member \(.*\) of \(file\|struct\|union\) [^ ]* is not documented\.$/: \1: not documented/' \
        -e 's/: warning: Compound \(.*\) is not documented\.$/: \1 (record): not documented/' \
        -e 's/: warning: /: /' "$log" |
        # Doxygen places some warnings at "<name>:1"; give them the line
        # that declares name.
        while IFS= read -r line; do
            if [[ $line =~ ^\<([A-Za-z_][A-Za-z0-9_]*)\>:1:(.*)$ ]]; then
                at=$(cd "$source_dir" && grep -nE "\\b${BASH_REMATCH[1]}\\b *\\(" include/zyt/*.h | head -1 | cut -d: -f1,2)
                line="${at:-<${BASH_REMATCH[1]}>:1}:${BASH_REMATCH[2]}"
            fi
            printf '%s\n' "$line"
        done | sort -t: -k1,1 -k2,2n >&2
    exit 1
fi
echo "docs: reference in $out/html/index.html"
