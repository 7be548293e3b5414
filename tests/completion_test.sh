#!/usr/bin/env bash
# The bash completion of the programs, asked as bash asks it: commands,
# options (a zyt command's as its own --help names them), files and values.
set -u
dir=$1
bin=${ZYT_BIN:?}
source "$(dirname "$0")/cli_lib.sh"
run=$(programs "$bin")
export LC_ALL=C
for program in zyt flthost unxrc; do
    # shellcheck disable=SC1090
    source "$dir/$program" || { fail "source-$program" "the completion does not load"; finish; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
: >a.flt
: >a.ini
: >b.eps
printf '[One]\nk=1\n[Two]\n' >p.ini

# completion NAME EXPECTED FUNCTION WORD...: the function, asked to complete
# the last WORD of the line WORD..., offers EXPECTED (sorted, one line).
completion() {
    local name=$1 want=$2 function=$3
    shift 3
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    "$function" 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    got=${got% }
    if [[ $got == "$want" ]]; then pass "$name"; else fail "$name" "offered '$got' (want '$want')"; fi
}

zyt=$run/zyt
#          name                    expected                          function  words
completion zyt-commands            '--help --version cfb detect help ini' _zyt "$zyt" ''
completion zyt-help-command        'cfb'                             _zyt      "$zyt" help c
completion zyt-cfb-verbs           'cat check'                       _zyt      "$zyt" cfb c
completion zyt-cfb-option          '--json'                          _zyt      "$zyt" cfb ls --j
completion zyt-cfb-own-options     '--force --no-manifest'           _zyt      "$zyt" cfb unpack --
completion zyt-cfb-long-forms      '--json --long'                   _zyt      "$zyt" cfb ls --
completion zyt-cfb-file            'a.flt a.ini'                     _zyt      "$zyt" cfb ls a
completion zyt-detect-option       '--brief'                         _zyt      "$zyt" detect --b
completion zyt-detect-file         'b.eps'                           _zyt      "$zyt" detect -b b
completion zyt-ini-verbs           'delete'                          _zyt      "$zyt" ini d
completion zyt-ini-file            'p.ini'                           _zyt      "$zyt" ini get p
completion zyt-ini-sections        'One Two'                         _zyt      "$zyt" ini get p.ini ''
completion flthost-commands        'fileinfo'                        _flthost  flthost f
completion flthost-help-command    'import info'                     _flthost  flthost help i
completion flthost-help-once       ''                                _flthost  flthost help import ''
completion flthost-import-options  '--memory --mode --module'        _flthost  flthost import --m
completion flthost-setup-options   '--mode --module'                 _flthost  flthost setup --mo
completion flthost-module-file     'a.flt'                           _flthost  flthost setup --module a.f
completion flthost-profile-file    'a.ini'                           _flthost  flthost setup --profile a.i
completion flthost-escape-codes    '15 81 82'                        _flthost  flthost escape ''
completion flthost-escape-values   '154 155 156 166 167'             _flthost  flthost escape --profile a.ini 15 ''
completion flthost-import-file     'b.eps'                           _flthost  flthost import --raw b
completion unxrc-options           '/a /d /e /i /l /p /r /s /t /x'   _unxrc    unxrc ''
completion unxrc-one-action        '/a /e /i /t /x'                  _unxrc    unxrc /e a.flt /L ''
completion unxrc-file              'a.flt a.ini'                     _unxrc    unxrc /E a.
completion unxrc-types             'STRINGTABLE'                     _unxrc    unxrc /e a.flt /p /t S
completion unxrc-no-id             ''                                _unxrc    unxrc /e a.flt /i ''
completion unxrc-long              '--help --version'                _unxrc    unxrc --
finish
