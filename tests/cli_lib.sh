# Shared by the command-line tests: each check runs a command, compares its
# exit status and output, prints "ok NAME" or "FAIL NAME" with what differed,
# and counts failures. Source it, run checks, end with `finish`.
failures=0

# pass NAME / fail NAME REASON [DETAIL]: record one outcome.
pass() { echo "ok   $1"; }
fail() {
    echo "FAIL $1: $2"
    [[ $# -gt 2 ]] && sed 's/^/    /' <<<"$3"
    failures=$((failures + 1))
}

# expect NAME STATUS PATTERN -- COMMAND...: the command exits with STATUS and
# its combined output matches the extended regular expression PATTERN.
expect() {
    local name=$1 status=$2 pattern=$3
    shift 4
    local out rc
    out=$("$@" 2>&1)
    rc=$?
    if [[ $rc -ne $status ]] || ! grep -Eq -- "$pattern" <<<"$out"; then
        fail "$name" "exit $rc (want $status)" "$out"
    else
        pass "$name"
    fi
}

# expect_exact NAME STATUS EXPECTED -- COMMAND...: the command exits with
# STATUS and prints exactly EXPECTED (standard output and error together).
expect_exact() {
    local name=$1 status=$2 expected=$3
    shift 4
    local out rc
    out=$("$@" 2>&1)
    rc=$?
    if [[ $rc -ne $status || "$out" != "$expected" ]]; then
        fail "$name" "exit $rc (want $status)" "$(diff <(echo "$expected") <(echo "$out"))"
    else
        pass "$name"
    fi
}

# expect_split NAME STATUS STDOUT STDERR-PATTERN -- COMMAND...: exact standard
# output, standard error matching the pattern ('' for empty), exit status.
expect_split() {
    local name=$1 status=$2 want=$3 pattern=$4
    shift 5
    local out err rc errfile
    errfile=$(mktemp)
    out=$("$@" 2>"$errfile")
    rc=$?
    err=$(cat "$errfile")
    rm -f "$errfile"
    if [[ $rc -ne $status || "$out" != "$want" ]] ||
        { [[ -z $pattern ]] && [[ -n $err ]]; } ||
        { [[ -n $pattern ]] && ! grep -Eq -- "$pattern" <<<"$err"; }; then
        fail "$name" "exit $rc (want $status)" "$(sed 's/^/out: /' <<<"$out"; sed 's/^/err: /' <<<"$err")"
    else
        pass "$name"
    fi
}

# check NAME STATUS INPUT STDOUT STDERR-PATTERN -- COMMAND...: one row of a
# table. INPUT is a file whose bytes reach standard input through a pipe
# ('-' for none), STDOUT the exact standard output, STDERR-PATTERN as for
# expect_split.
check() {
    local name=$1 status=$2 input=$3 want=$4 pattern=$5
    shift 6
    if [[ $input == - ]]; then
        expect_split "$name" "$status" "$want" "$pattern" -- "$@" </dev/null
    else
        expect_split "$name" "$status" "$want" "$pattern" -- "$@" < <(cat "$input")
    fi
}

# to_full COMMAND...: runs the command with its standard output on a full
# device.
to_full() { "$@" >/dev/full; }

finish() { exit $((failures != 0)); }
