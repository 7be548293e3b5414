#!/usr/bin/env bash
# Installs what a build variant needs and a fresh Debian machine may lack.
# Usage: scripts/deps.sh [--optional] [base|m32|s390x|fuzz|bench|interop|docs]...
# As root it installs with apt-get; otherwise it names every missing package
# in one line and fails. With --optional a package that cannot be had is
# named and the run goes on (the tests that need it report themselves
# skipped), except in CI (CI=true), where every package must be there.
set -eu
optional=false
if [ "${1:-}" = --optional ]; then
    optional=true
    shift
fi
missing=()
need() {  # need PACKAGE TEST-COMMAND...
    local package=$1
    shift
    "$@" >/dev/null 2>&1 || missing+=("$package")
}
for variant in "${@:-base}"; do
    case $variant in
    base)
        need cmake command -v cmake
        need g++ command -v g++
        need make command -v make
        need pkg-config command -v pkg-config
        need libgtest-dev test -f /usr/include/gtest/gtest.h
        # The manual pages are built with scdoc and checked with groff; the
        # tools' memory test reads peak sizes with GNU time.
        need scdoc command -v scdoc
        need groff-base command -v groff
        need time test -x /usr/bin/time
        ;;
    m32)
        need g++-multilib test -d /usr/lib/gcc/x86_64-linux-gnu/12/32
        need googletest test -f /usr/src/googletest/CMakeLists.txt
        ;;
    s390x)
        # clang for s390x with the cross binutils and libraries (a cross g++
        # would conflict with g++-multilib); the programs run under qemu-user.
        need clang-14 command -v clang++-14
        need binutils-s390x-linux-gnu command -v s390x-linux-gnu-ld
        need libc6-dev-s390x-cross test -f /usr/s390x-linux-gnu/include/stdio.h
        need libstdc++-12-dev-s390x-cross test -f /usr/lib/gcc-cross/s390x-linux-gnu/12/libstdc++.so
        need qemu-user-static sh -c 'command -v qemu-s390x-static || command -v qemu-s390x'
        # The sources of the target's own C.UTF-8 locale.
        need locales test -f /usr/share/i18n/charmaps/UTF-8.gz
        need googletest test -f /usr/src/googletest/CMakeLists.txt
        ;;
    fuzz)
        need clang-14 command -v clang++-14
        need libclang-rt-14-dev sh -c 'ls /usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a'
        ;;
    bench)
        need libbenchmark-dev test -f /usr/include/benchmark/benchmark.h
        ;;
    docs)
        need doxygen command -v doxygen
        ;;
    interop)
        # The peers of the compound-file tests. They run under Debian's own
        # interpreter, whatever python3 comes first on PATH.
        need python3-olefile /usr/bin/python3 -c 'import olefile'
        need libgsf-bin command -v gsf
        need nodejs command -v node
        need npm command -v npm
        need ca-certificates test -f /etc/ssl/certs/ca-certificates.crt
        ;;
    *)
        echo "deps.sh: unknown variant '$variant'" >&2
        exit 2
        ;;
    esac
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null; then
        exit 0
    fi
    echo "deps.sh: could not install: ${missing[*]}" >&2
else
    echo "missing packages: ${missing[*]} (install them with apt-get as root)" >&2
fi
if $optional && [ "${CI:-}" != true ]; then
    echo "deps.sh: going on without them; the tests that need them are skipped" >&2
    exit 0
fi
exit 1
