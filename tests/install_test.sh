#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds against it: a C++
# filter module with find_package and with pkg-config, each loaded in
# flthost; then a C module and the README's C host, each both ways. The C
# module must load in a host that carries neither the toolkit nor its
# runtime. Installed modules carry no debug information and export nothing
# but the declared interface.
set -eu
build=$1 consumer=$2 flags=$3 cxx=$4 cc=$5 cflags=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
filters=$prefix/lib/zyt/filters

cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$prefix/bin/flthost" info "$work/cmake-build/consumer.flt" | grep -q '^  Hello  *1$' || fail "CMake module"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cxx" $flags -std=c++20 -shared -fPIC -fvisibility=hidden -o "$work/pc.flt" \
    "$consumer/consumer.cpp" $(pkg-config --cflags --libs zyt)
"$prefix/bin/flthost" info "$work/pc.flt" | grep -q '^  Hello  *1$' || fail "pkg-config module"

# C: the module and both hosts with CMake ...
cmake -S "$consumer/c" -B "$work/c-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" >/dev/null
cmake --build "$work/c-build" >/dev/null
# ... and with pkg-config.
mkdir "$work/c-pc"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -std=c11 -shared -fPIC -fvisibility=hidden -o "$work/c-pc/c_module.flt" \
    "$consumer/c/c_module.c" $(pkg-config --cflags --libs zyt)
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -std=c11 -o "$work/c-pc/c_host" "$consumer/c/c_host.c" $(pkg-config --cflags --libs zyt)
for dir in "$work/c-build" "$work/c-pc"; do
    "$work/c-build/dl_host" "$dir/c_module.flt" | grep -qx 'Hello 1' || fail "$dir: C module in a plain C host"
    "$dir/c_host" "$dir/c_module.flt" | grep -qx 'Hello 1' || fail "$dir: C module in the README host"
    "$dir/c_host" "$filters/veziv2.flt" | grep -qx 'setup made' || fail "$dir: veziv2.flt in the README host"
done

for module in veziv2 imvt_2 imvti2 isbrq2; do
    file=$filters/$module.flt
    test -f "$file" || fail "$module.flt not installed"
    if readelf -S "$file" | grep -q '\.debug_'; then fail "$module.flt keeps debug information"; fi
done
for file in "$filters/veziv2.flt" "$work/cmake-build/consumer.flt" "$work/pc.flt" \
    "$work/c-build/c_module.flt" "$work/c-pc/c_module.flt"; do
    # Only plain global symbols: no weak instantiations, no unique objects.
    odd=$(nm -D --defined-only "$file" | awk '$2 !~ /^[TDBR]$/')
    test -z "$odd" || fail "$file exports $odd"
done
nm -D --defined-only "$work/c-pc/c_module.flt" | grep -q ' T GlobalAlloc$' || fail "toolkit not exported"
test -f "$prefix/include/zyt/abi.h"
echo "install test passed"
