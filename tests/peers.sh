# Sourced by the tests that run peers (python3 with olefile, gsf, node with
# the npm package cfb). A test that cannot run without a peer skips with the
# reason (exit 77); a test of many rows skips the rows that need a missing
# peer and ends skipped after the others. In CI (CI=true), where every peer
# is installed first, a missing peer fails the test instead.
py=/usr/bin/python3  # Debian's olefile is installed for this interpreter
peers_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts" && pwd)

skip() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $* (every peer must be present in CI)"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

have_python() { command -v "$py" >/dev/null; }
have_olefile() { "$py" -c 'import olefile' 2>/dev/null; }
have_gsf() { command -v gsf >/dev/null; }
# have_npm_cfb DIR: the npm package cfb under DIR (scripts/npm_peers.sh puts
# it there), installed now when missing.
have_npm_cfb() {
    command -v node >/dev/null && command -v npm >/dev/null || return 1
    mkdir -p "$1" || return 1
    # Tests run in parallel: one installs, the others wait for it.
    flock "$1/.lock" bash "$peers_scripts/npm_peers.sh" "$1" 2>/dev/null && [ -f "$1/node_modules/cfb/package.json" ]
}

need_python() { have_python || skip "python3 is not installed ($py)"; }
need_olefile() { have_olefile || skip "python3-olefile is not installed for $py"; }
need_gsf() { have_gsf || skip "gsf (libgsf-bin) is not installed"; }
need_npm_cfb() { have_npm_cfb "$1" || skip "node, npm or the npm package cfb is not available"; }

# skip_row NAME REASON: a row that needs a missing peer.
missing_peers=()
skip_row() {
    echo "skip $1: $2"
    missing_peers+=("$2")
}
# The end of a test of many rows (after cli_lib.sh's counting): failed rows
# fail it; otherwise skipped rows skip it, naming what was missing.
finish_with_peers() {
    [ "$failures" -ne 0 ] && exit 1
    [ ${#missing_peers[@]} -eq 0 ] && exit 0
    skip "$(printf '%s\n' "${missing_peers[@]}" | sort -u | paste -sd ';' -)"
}
