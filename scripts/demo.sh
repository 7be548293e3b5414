#!/usr/bin/env bash
# The demo: what a host sees of the import module.
set -eu
bin=$1
echo "== flthost info veziv2.flt"
"$bin/flthost" info "$bin/veziv2.flt"
