# Sourced by the tests that run peers (python3-olefile, gsf, node with the
# npm package cfb). A missing peer skips the test with the reason (exit 77),
# or fails it in CI (CI=true), where every peer is installed first.
py=/usr/bin/python3  # Debian's olefile is installed for this interpreter

skip() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $* (every peer must be present in CI)"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

need_olefile() { "$py" -c 'import olefile' 2>/dev/null || skip "python3-olefile is not installed for $py"; }
need_gsf() { command -v gsf >/dev/null || skip "gsf (libgsf-bin) is not installed"; }
# need_npm_cfb DIR: the npm package cfb under DIR (scripts/npm_peers.sh puts
# it there), installed now when missing.
need_npm_cfb() {
    command -v node >/dev/null && command -v npm >/dev/null || skip "node and npm are not installed"
    [ -f "$1/node_modules/cfb/package.json" ] ||
        npm install --silent --no-audit --no-fund --prefix "$1" cfb@1.2.2 >/dev/null 2>&1 ||
        skip "could not install the npm package cfb"
}
