#!/usr/bin/env bash
# The reference check fails on a public declaration without a comment and
# names it by header and line; the tree as it is passes.
# Usage: docs_check_test.sh SOURCE-DIR DOXYFILE
set -u
source_dir=$1 doxyfile=$2
doxygen=$(command -v doxygen) || { echo "skipped: doxygen is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "docs check test: $*" >&2; exit 1; }

# A copy of what the reference reads, with one declaration left bare.
mkdir -p "$work/src/doc" "$work/src/include" "$work/out"
cp "$source_dir/README.md" "$work/src/"
cp "$source_dir"/doc/*.md "$work/src/doc/"
cp -r "$source_dir/include/zyt" "$work/src/include/"
cp -r "$source_dir/examples" "$work/src/"
sed -i 's|^ZYT_API double dabs(double x);$|&\nZYT_API int32_t zytBare(int32_t a);|' "$work/src/include/zyt/strings.h"
grep -q zytBare "$work/src/include/zyt/strings.h" || fail "fixture not made"
sed -e "s|$source_dir|$work/src|g" -e "s|^OUTPUT_DIRECTORY .*|OUTPUT_DIRECTORY = $work/out|" \
    -e "s|^WARN_LOGFILE .*|WARN_LOGFILE = $work/out/warnings.log|" "$doxyfile" >"$work/Doxyfile"

if bash "$source_dir/scripts/docs.sh" "$doxygen" "$work/Doxyfile" "$work/out" 2>"$work/err.txt"; then
    fail "an undocumented declaration passed"
fi
line=$(grep -n 'zytBare' "$work/src/include/zyt/strings.h" | cut -d: -f1)
grep -qx "include/zyt/strings.h:$line: zytBare(int32_t a) (function): not documented" "$work/err.txt" ||
    fail "the warning does not name the declaration: $(cat "$work/err.txt")"
test "$(grep -c 'not documented' "$work/err.txt")" = 1 || fail "more than the one warning: $(cat "$work/err.txt")"
echo "docs check test passed"
