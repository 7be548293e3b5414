#!/usr/bin/env bash
# An installed flthost finds the installed module from where it stands:
# installed into one prefix and moved to another, it still loads the module
# (and its siblings) without being told where they are.
set -u
build=$1 examples=$2
source "$(dirname "$0")/cli_lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null || { fail install "cmake --install failed"; finish; }
mv "$work/first" "$work/moved"
host=$(programs "$work/moved/bin")/flthost
cd "$work"

expect setup 0 '^magic: 0xffeeddcc$' -- env INIDIR= "$host" setup
expect import 0 'sibling imvt_2.flt \(Illustrator files\) took it' -- "$host" import "$examples/ai_creator.eps"

# The manuals and the completion go where man and bash look for them.
for program in zyt flthost unxrc; do
    expect_exact "completion-$program" 0 '' -- test -f "$work/moved/share/bash-completion/completions/$program"
    if command -v scdoc >/dev/null; then
        expect_exact "man-$program" 0 '' -- test -f "$work/moved/share/man/man1/$program.1"
    fi
done
finish
