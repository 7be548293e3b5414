#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds against it: a C++
# filter module with find_package and with pkg-config, each loaded in
# flthost; then a C module and the README's C host, each both ways. The C
# module must load in a host that carries neither the toolkit nor its
# runtime. Installed modules carry no debug information and export nothing
# but the declared interface. The installed headers compile without a
# warning in every dialect a user may pick, and the guides' example
# programs, installed with them, build both ways and do what the guides say,
# on the installed samples, as do the manual pages' examples.
set -eu
build=$1 consumer=$2 flags=$3 cxx=$4 cc=$5 cflags=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }
# A cross build's programs run through its emulator (flags name the target).
ZYT_RUN=${ZYT_RUN:-}

cmake --install "$build" --prefix "$prefix" >/dev/null
filters=$prefix/lib/zyt/filters

cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
$ZYT_RUN "$prefix/bin/flthost" info "$work/cmake-build/consumer.flt" | grep -q '^  Hello  *1$' || fail "CMake module"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cxx" $flags -std=c++20 -shared -fPIC -fvisibility=hidden -o "$work/pc.flt" \
    "$consumer/consumer.cpp" $(pkg-config --cflags --libs zyt)
$ZYT_RUN "$prefix/bin/flthost" info "$work/pc.flt" | grep -q '^  Hello  *1$' || fail "pkg-config module"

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
    $ZYT_RUN "$work/c-build/dl_host" "$dir/c_module.flt" | grep -qx 'Hello 1' || fail "$dir: C module in a plain C host"
    $ZYT_RUN "$dir/c_host" "$dir/c_module.flt" | grep -qx 'Hello 1' || fail "$dir: C module in the README host"
    $ZYT_RUN "$dir/c_host" "$filters/veziv2.flt" | grep -qx 'setup made' || fail "$dir: veziv2.flt in the README host"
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

# Every installed header, alone and all together, in each dialect.
headers=$prefix/include/zyt
for header in "$headers"/*.h; do echo "#include <zyt/$(basename "$header")>"; done >"$work/all_headers.h"
for header in "$headers"/*.h "$work/all_headers.h"; do
    printf '#include "%s"\nint zyt_dialect_check;\n' "$header" >"$work/dialect.c"
    cp "$work/dialect.c" "$work/dialect.cpp"
    for std in c99 gnu99 c11; do
        # shellcheck disable=SC2086
        "$cc" $cflags -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" "$work/dialect.c" ||
            fail "$(basename "$header") warns as $std"
    done
    for std in c++17 c++20; do
        # shellcheck disable=SC2086
        "$cxx" $flags -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" "$work/dialect.cpp" ||
            fail "$(basename "$header") warns as $std"
    done
done

# The guides and their examples are installed; the reference when built.
docs=$prefix/share/doc/zyt
for file in README.md host-guide.md module-guide.md examples/CMakeLists.txt examples/veziv2.ini; do
    test -f "$docs/$file" || fail "share/doc/zyt/$file not installed"
done
if [ -f "$build/doc/html/index.html" ]; then
    test -f "$docs/html/index.html" || fail "the HTML reference was built but not installed"
fi

# The examples, from the installed copies: with CMake ...
cmake -S "$docs/examples" -B "$work/ex-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/ex-cmake" >/dev/null || fail "the examples do not build with CMake"
# ... and with pkg-config.
mkdir "$work/ex-pc"
for program in import_host profile_keys; do
    # shellcheck disable=SC2046,SC2086
    "$cc" $cflags -std=c11 -o "$work/ex-pc/$program" "$docs/examples/$program.c" $(pkg-config --cflags --libs zyt) ||
        fail "$program does not build with pkg-config"
done
# shellcheck disable=SC2046,SC2086
"$cxx" $flags -std=c++20 -o "$work/ex-pc/compound_demo" "$docs/examples/compound_demo.cpp" \
    $(pkg-config --cflags --libs zyt) || fail "compound_demo does not build with pkg-config"
# ... and as the host guide links a host that takes only the calls it makes.
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -std=c11 -o "$work/plain_host" "$docs/examples/import_host.c" $(pkg-config --cflags zyt) \
    -L"$(pkg-config --variable=libdir zyt)" -lzyt -lstdc++ -lm -ldl || fail "import_host does not build plainly linked"
(cd "$work" && env INIDIR= $ZYT_RUN "$work/plain_host" "$filters/veziv2.flt" "$docs/examples/plain.eps") |
    grep -q '^result 0$' || fail "the plainly linked import_host does not import"

# The samples the examples run on are the installed ones, where pkg-config
# says they are.
samples=$(cd "$(pkg-config --variable=examplesdir zyt)" && pwd)
test "$samples" = "$(cd "$docs/examples" && pwd)" || fail "pkg-config names $samples for the examples"
for sample in ai_creator ai_resource ai_setup_procset dos_eps plain prefix128; do
    test -f "$samples/$sample.eps" || fail "the sample $sample.eps is not installed"
done
olefile_python=
if /usr/bin/python3 -c 'import olefile' 2>/dev/null; then olefile_python=/usr/bin/python3; fi
for dir in "$work/ex-cmake" "$work/ex-pc"; do
    out=$work/out.txt
    # shellcheck disable=SC2086
    (cd "$work" && env INIDIR= $ZYT_RUN "$dir/import_host" "$filters/veziv2.flt" "$samples/ai_creator.eps") >"$out" ||
        fail "$dir: import_host failed: $(cat "$out")"
    for line in "sibling 't' took source \"$samples/ai_creator.eps\"" 'callback open' 'callback close' \
        'comment Creator: Adobe Illustrator(TM) 5.0' 'options 5016=2 5069=0 5065=5066 byte=0'; do
        grep -qF "$line" "$out" || fail "$dir: import_host printed no '$line'"
    done
    test "$(grep -c '^result 0$' "$out")" = 2 || fail "$dir: import_host: not both imports succeeded"
    test "$(grep -c 'code 7001' "$out")" = 2 || fail "$dir: import_host: the sibling was not reached twice"
    # No profile found: the setup's szProfile stays empty.
    grep -qx 'profile "(none: defaults)"' "$out" || fail "$dir: import_host found a profile where none is"
    # shellcheck disable=SC2086
    (cd "$work" && env INIDIR="$samples" $ZYT_RUN "$dir/import_host" "$filters/veziv2.flt" "$samples/plain.eps") >"$out" ||
        fail "$dir: import_host failed on plain.eps: $(cat "$out")"
    grep -qxF "profile \"$samples/veziv2.ini\"" "$out" || fail "$dir: import_host did not name the profile it used"
    grep -qF "sibling 'i' took" "$out" || fail "$dir: plain.eps did not reach the PostScript sibling"

    rm -f "$work/demo.cfb"
    $ZYT_RUN "$dir/compound_demo" "$work/demo.cfb" >"$out" || fail "$dir: compound_demo failed"
    for line in 'root Root Entry, class id ROOT_CLASSID' '    storage Größe, class id STORAGE_CLASSID' \
        '      stream Notiz, class id none' 'read back as written'; do
        grep -qxF "$line" "$out" || fail "$dir: compound_demo printed no '$line'"
    done
    if [ -n "$olefile_python" ]; then
        "$olefile_python" - "$work/demo.cfb" <<'PY' || fail "$dir: olefile does not read compound_demo's file"
import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
assert ole.openstream(["Pictures", "Größe", "Notiz"]).read() == b"Eine Notiz in einem Strom."
assert ole.openstream("Readme").read() == b"Written by compound_demo."
assert ole.root.clsid == "EA7BAE70-FB3B-11CD-A903-00AA00510EA3", ole.root.clsid
assert ole.getclsid(["Pictures", "Größe"]) == "00020801-0000-0000-C000-000000000046"
PY
    else
        echo "install test: python3-olefile not installed; compound_demo's file not checked with it"
    fi

    rm -f "$work/demo.ini"
    $ZYT_RUN "$dir/profile_keys" "$work/demo.ini" >"$out" || fail "$dir: profile_keys failed: $(cat "$out")"
    grep -qx 'Copies = 16' "$out" || fail "$dir: profile_keys did not read the number back"
    grep -qx 'Title=Eine Zeichnung' "$work/demo.ini" || fail "$dir: profile_keys did not write the profile"
done
# The manual pages' examples run on the installed tree as shown (natively
# only: they call the programs by name).
if [ -z "$ZYT_RUN" ]; then
    bash "$(dirname "$0")/man_examples.sh" "$prefix" "$(dirname "$0")/../man" >/dev/null ||
        fail "the manual pages' examples do not run as shown"
fi
echo "install test passed"
