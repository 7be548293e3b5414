#!/usr/bin/env bash
# man_examples.sh PREFIX MAN_SOURCE_DIR: the examples of the manual pages
# that work on the installed tree run as shown. On each page, from the first
# example block that asks pkg-config where the tree is, or makes its input
# with printf, to the page's end,
# the blocks run in order in one shell in a scratch directory, with the
# installed programs first on PATH. A block of plain commands must succeed
# line by line; in a block of "$ " prompts, what the commands print must be
# the lines shown after them (compared word by word, since the page wraps
# long messages).
set -u
prefix=$1 pages=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
export PATH=$prefix/bin:$PATH PKG_CONFIG_PATH=$prefix/lib/pkgconfig LC_ALL=C.UTF-8

# blocks PAGE: each example block as "@block" and its lines, scdoc's
# escapes and line breaks undone.
blocks() {
    awk '
        /^# / { examples = ($0 == "# EXAMPLES"); next }
        !examples { next }
        /^```/ { if (fenced) { fenced = 0 } else { fenced = 1; print "@block" } next }
        fenced { print; next }
        /^\t/ { print "@block"; sub(/^\t/, ""); going = 1 }
        going && /^$/ { going = 0 }
        going { line = $0; more = sub(/\+\+$/, "", line); print line; going = more }
    ' "$1" | sed -E 's/\\(.)/\1/g'
}

for page in "$pages"/*.scd; do
    name=${page##*/}
    mapfile -t lines < <(blocks "$page")
    # Start at the first block that finds the installed tree or makes its
    # own input.
    start=-1
    for i in "${!lines[@]}"; do
        [[ ${lines[i]} == @block ]] && block=$i
        if [[ ${lines[i]} =~ pkg-config|^(\$ )?printf && $start -lt 0 ]]; then start=$block; fi
    done
    ((start < 0)) && continue
    dir=$work/${name%.scd}
    mkdir -p "$dir"
    script=$dir/.script
    {
        echo 'set -u; fail=0'
        echo 'check() { if [ "$(tr -s " \n\t" "   " <"$1" | sed "s/ *$//")" != "$(tr -s " \n\t" "   " <"$2" | sed "s/ *$//")" ]; then'
        echo '    echo "printed:"; cat "$1"; echo "shown:"; cat "$2"; fail=1; fi; }'
        n=0 want=
        for ((i = start; i < ${#lines[@]}; ++i)); do
            line=${lines[i]}
            [[ -z $line ]] && continue
            if [[ $line == @block ]]; then
                [[ -n $want ]] && echo "check \"\$out\" $want"
                want=
                continue
            fi
            if [[ $line == '$ '* ]]; then
                [[ -n $want ]] && echo "check \"\$out\" $want"
                n=$((n + 1))
                want=$dir/.want$n
                : >"$want"
                printf 'out=%q; { %s; } >"$out" 2>&1\n' "$dir/.out$n" "${line#\$ }"
            elif [[ -n $want ]]; then
                printf '%s\n' "$line" >>"$want"
            else
                printf '%s || { echo %q failed; fail=1; }\n' "$line" "$line"
            fi
        done
        [[ -n $want ]] && echo "check \"\$out\" $want"
        echo 'exit $fail'
    } >"$script"
    if output=$(cd "$dir" && bash "$script" 2>&1); then
        echo "ok $name: its examples run as shown"
    else
        echo "man examples: $name: an example does not run as shown:" >&2
        printf '%s\n' "$output" >&2
        status=1
    fi
done
exit $status
