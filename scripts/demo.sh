#!/usr/bin/env bash
# The demo: what a host sees of the import module.
set -eu
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
examples=$here/examples
echo "== flthost info veziv2.flt"
"$bin/flthost" info "$bin/veziv2.flt"

samples=(ai_creator.eps ai_setup_procset.eps ai_resource.eps plain.eps dos_eps.eps prefix128.eps
         not_postscript.txt)
cd "$examples"

echo
echo "== zyt detect: how the module classes each sample"
"$bin/zyt" detect "${samples[@]}"
echo
echo "== zyt detect --json: the DOS EPS header's sections and its preview"
"$bin/zyt" detect --json dos_eps.eps

echo
echo "== flthost setup: the setup block from veziv2.ini (mode from ~Mode, then *Best)"
"$bin/flthost" setup --profile veziv2.ini
"$bin/flthost" setup --profile veziv2.ini --mode '*Best'

# Imports exit 1 when one of them failed; the text sample is meant to.
for form in "" --memory --callback; do
    echo
    echo "== flthost import ${form:-(by name)}"
    "$bin/flthost" import --profile veziv2.ini ${form:+"$form"} "${samples[@]}" || true
done

echo
echo "== flthost import --raw: each report decoded, then its ten argument words"
"$bin/flthost" import --profile veziv2.ini --raw plain.eps
echo
echo "== flthost escape 15 155: option 5016 becomes 1"
"$bin/flthost" escape --profile veziv2.ini 15 155 | grep -E '^(escape|options)'
echo
echo "== flthost escape 15 160: a value escape 15 does not take, explained"
"$bin/flthost" escape --profile veziv2.ini 15 160 | grep -E '^(escape|  value)' || true
echo
echo "== flthost import of a missing file: the module's own failure, reported"
"$bin/flthost" import --profile veziv2.ini missing.eps || true
echo
echo "== flthost fileinfo plain.eps"
"$bin/flthost" fileinfo plain.eps
