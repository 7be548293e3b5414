#!/usr/bin/env bash
# Installs the npm peer of the compound-file tests into DIR (the build tree).
# Usage: scripts/npm_peers.sh DIR. Without node and npm, or offline, it says
# so and succeeds (the test that needs the package is skipped), except in
# CI (CI=true).
set -eu
dir=$1
package=cfb@1.2.2
[ -f "$dir/node_modules/cfb/package.json" ] && exit 0
problem=
if ! command -v npm >/dev/null; then
    problem="npm is not installed"
elif ! out=$(npm install --silent --no-audit --no-fund --fetch-retries=1 --prefix "$dir" "$package" 2>&1); then
    problem="npm install $package failed: $(tail -n 3 <<<"$out")"
fi
[ -z "$problem" ] && exit 0
echo "npm_peers.sh: $problem" >&2
[ "${CI:-}" = true ] && exit 1
exit 0
