#!/usr/bin/env bash
# The manual pages: each source is built, renders without a warning, and
# names every option its program's --help names.
set -u
source_dir=$1 man_dir=$2
bin=${ZYT_BIN:?}
source "$(dirname "$0")/cli_lib.sh"
run=$(programs "$bin")
if ! command -v scdoc >/dev/null || ! command -v groff >/dev/null; then
    echo "SKIP: scdoc or groff is not available (scripts/deps.sh base installs them)"
    exit 77
fi

# options PROGRAM...: the options its help names, one a line.
options() {
    "$@" --help 2>/dev/null |
        grep -oE '(^|[][ (|,])(--?[a-zA-Z][a-zA-Z-]*|/[a-zA-Z?])' | sed -E 's/^[][ (|,]//' | sort -u
}

for source in "$source_dir"/*.scd; do
    page=${source##*/}
    page=${page%.scd}
    section=${page##*.}
    built=$man_dir/man$section/$page
    if [[ ! -f $built ]]; then
        fail "$page" "not built: $built is missing"
        continue
    fi
    warnings=$(groff -man -ww -z "$built" 2>&1)
    if [[ -n $warnings ]]; then
        fail "$page-renders" "groff warns" "$warnings"
    else
        pass "$page-renders"
    fi
    # zyt-cfb.1 is the page of "zyt cfb".
    name=${page%.*}
    read -ra program <<<"${name//-/ }"
    [[ -x $run/${program[0]} ]] || continue
    text=$(groff -man -Tascii -P-cbou -rLL=10000n -rHY=0 "$built" 2>/dev/null)
    missing=()
    while read -r option; do
        [[ -z $option ]] && continue
        grep -qE -- "(^|[^a-zA-Z-])$(sed 's/[?]/[?]/' <<<"$option")(\$|[^a-zA-Z-])" <<<"$text" || missing+=("$option")
    done < <(options "$run/${program[0]}" "${program[@]:1}")
    if ((${#missing[@]} != 0)); then
        fail "$page-options" "options of '${program[*]} --help' the page does not name: ${missing[*]}"
    else
        pass "$page-options"
    fi
done
finish
