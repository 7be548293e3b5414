#!/usr/bin/env bash
# Installs what a build variant needs and a fresh Debian machine may lack.
# Usage: scripts/deps.sh [base|m32|fuzz|bench|interop]...
# As root it installs with apt-get; otherwise it names the missing packages.
set -eu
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
        ;;
    m32)
        need g++-multilib test -d /usr/lib/gcc/x86_64-linux-gnu/12/32
        need googletest test -f /usr/src/googletest/CMakeLists.txt
        ;;
    fuzz)
        need clang-14 command -v clang++-14
        need libclang-rt-14-dev sh -c 'ls /usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a'
        ;;
    bench)
        need libbenchmark-dev test -f /usr/include/benchmark/benchmark.h
        ;;
    interop)
        need python3-olefile /usr/bin/python3 -c 'import olefile'
        need libgsf-bin command -v gsf
        need nodejs command -v node
        need npm command -v npm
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
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
else
    echo "missing packages: ${missing[*]} (install them with apt-get as root)" >&2
    exit 1
fi
