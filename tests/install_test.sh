#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a small filter module
# against it twice: with find_package and with pkg-config. Each module must
# load in flthost.
set -eu
build=$1 consumer=$2 flags=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$prefix/bin/flthost" info "$work/cmake-build/consumer.flt" | grep -q '^  Hello  *1$'

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cxx" $flags -std=c++20 -shared -fPIC -fvisibility=hidden -o "$work/pc.flt" \
    "$consumer/consumer.cpp" $(pkg-config --cflags --libs zyt)
"$prefix/bin/flthost" info "$work/pc.flt" | grep -q '^  Hello  *1$'

test -f "$prefix/lib/zyt/filters/veziv2.flt"
test -f "$prefix/lib/zyt/filters/imvt_2.flt"
test -f "$prefix/lib/zyt/filters/imvti2.flt"
test -f "$prefix/include/zyt/abi.h"
echo "install test passed"
