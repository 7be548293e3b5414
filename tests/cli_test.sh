#!/usr/bin/env bash
# Command-line programs against their expected output and exit codes.
set -u
bin=${ZYT_BIN:?}
source "$(dirname "$0")/cli_lib.sh"
run=$(programs "$bin")


expect info-rows 0 'ImportFile +1001' -- "$run/flthost" info "$bin/veziv2.flt"
expect info-last-row 0 'szDLLName +1008' -- "$run/flthost" info "$bin/veziv2.flt"
expect info-version 0 '^version: 0x07000007$' -- "$run/flthost" info "$bin/veziv2.flt"
expect info-path 0 "^szDLLName: $bin/veziv2.flt\$" -- "$run/flthost" info "$bin/veziv2.flt"
expect info-sibling 0 '^rows: 3$' -- "$run/flthost" info "$bin/imvt_2.flt"
expect info-missing 1 'cannot load /nonexistent.flt: No such file or directory' -- "$run/flthost" info /nonexistent.flt
expect info-not-filter 1 'is not a filter module' -- "$run/flthost" info "$bin/not_a_filter.flt"
expect no-args 2 '^usage: flthost' -- "$run/flthost"
expect help 0 '^usage: flthost' -- "$run/flthost" --help
expect unknown 2 "unknown command 'frob'" -- "$run/flthost" frob
expect version 0 '^flthost [0-9]+\.[0-9]+\.[0-9]+$' -- "$run/flthost" --version


# ---- flthost with the samples ------------------------------------------
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$examples"
host=$run/flthost

expect_exact import-one 0 'import ai_resource.eps (by name)
  report: kind 1 (message), code 7001, severity 0: sibling imvt_2.flt (Illustrator files) took it, with source "ai_resource.eps" and file "ai_resource.eps"
  report: kind 1 (message), code 7003, severity 0: options 2, 0, 5066, byte 0
  report: kind 1 (message), code 7002, severity 0: Creator: (sample writer 1.0)
  report: kind 1 (message), code 7002, severity 0: Title: (line.eps)
  report: kind 1 (message), code 7002, severity 0: CreationDate: (07/04/1996) (9:30 AM)
  report: kind 1 (message), code 7002, severity 0: BoundingBox: 0 0 200 20
  report: kind 1 (message), code 7002, severity 0: Pages: 1
  report: kind 1 (message), code 7002, severity 0: ProcSet: Adobe_Illustrator_1.1
  result 0: imported' -- "$host" import --profile veziv2.ini ai_resource.eps
expect import-plain 0 'sibling imvti2.flt \(other PostScript\) took it' -- "$host" import plain.eps
expect import-memory 0 'Creator: \(a drawing program with a file header\)' -- \
    "$host" import --memory prefix128.eps
expect import-memory-source 0 'with source "" and file "dos_eps.eps"' -- "$host" import --memory dos_eps.eps
expect import-callback 0 '^  input callback: 2 opens$' -- "$host" import --callback ai_creator.eps
expect import-mode-options 0 'options 0, 0, 5066, byte 0' -- \
    "$host" import --profile veziv2.ini --mode '*Best' plain.eps
expect import-missing 1 "^  report: kind 3 \(error\), code 10, severity 0: the module's own failure: the input cannot be opened" -- \
    "$host" import plain.eps /nonexistent.eps
expect import-missing-reason 1 '^flthost: cannot open /nonexistent.eps: No such file or directory$' -- \
    "$host" import plain.eps /nonexistent.eps
expect import-raw 0 '^    words: 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x69 0x0 0x0 0x0 0x0$' -- \
    "$host" import --raw plain.eps
expect import-missing-result 1 '^  result 10: ' -- "$host" import /nonexistent.eps plain.eps
expect import-not-ps 1 '^  result 11: the sibling found no PostScript' -- "$host" import not_postscript.txt
expect import-two-forms 2 'exclude each other' -- "$host" import --memory --callback plain.eps
expect import-no-files 2 '^flthost: import needs a FILE' -- "$host" import
expect import-bad-module 1 'cannot load /nonexistent.flt' -- "$host" import --module /nonexistent.flt plain.eps

expect setup-default-mode 0 '^mode section: Draft$' -- "$host" setup --profile veziv2.ini
expect setup-fonts 0 '^  002 Sans, Sans-Bold$' -- "$host" setup --profile veziv2.ini --mode '*Best'
expect setup-colours 0 '^colours: 3 loaded, 3 used$' -- "$host" setup --profile veziv2.ini --mode '*Best'
# Without any profile the module takes its defaults; that is no failure.
expect setup-defaults 0 '^driver: IM_ZAZ.0$' -- bash -c 'cd "$1" && INIDIR= "$0" setup' "$host" "$work"
expect_exact setup-no-mode 1 'flthost: CreateSetup failed: mode Nope has no section in the profile veziv2.ini' -- \
    env INIDIR= "$host" setup --profile veziv2.ini --mode Nope
printf '[IM_ZAZ]\n~Mode=Bare\n[Bare]\nColorTableSource=FILE\n' >"$work/bare.ini"
expect_exact setup-no-driver 1 "flthost: CreateSetup failed: mode (from ~Mode) Bare has no Driver in the profile $work/bare.ini" -- \
    env INIDIR= "$host" setup --profile "$work/bare.ini"
printf '[Other]\nDriver=x\n' >"$work/nomode.ini"
expect_exact setup-no-mode-named 1 "flthost: CreateSetup failed: the profile $work/nomode.ini names no mode (no ~Mode in [IM_ZAZ])" -- \
    env INIDIR= "$host" setup --profile "$work/nomode.ini"
expect_exact setup-no-mode-inidir 1 "flthost: CreateSetup failed: mode Nope has no section in the profile $work/bare.ini" -- \
    env INIDIR="$work" "$host" setup --profile bare.ini --mode Nope

expect escape-option 0 'nOption5016 1,' -- "$host" escape --profile veziv2.ini 15 155
expect escape-unlisted 1 '^escape 15: result -1$' -- "$host" escape --profile veziv2.ini 15 160
expect escape-byte 0 'byte option 7,' -- "$host" escape 82 7
expect escape-callback 0 'input callback set$' -- "$host" escape 81
expect escape-other 0 '^escape 99: result 0$' -- "$host" escape 99 1
expect escape-other-explained 0 "^  code 99 is not one the module acts on: .*15 VALUE \(154, 155, 156" -- "$host" escape 99 1
expect escape-unlisted-explained 1 '^  value 160 is not one escape 15 takes: 154, 155, 156 .* 166, 167' -- \
    "$host" escape --profile veziv2.ini 15 160
expect escape-bad-code 2 'are 32-bit numbers' -- "$host" escape fifteen
cp veziv2.ini "$work/veziv2.ini"
expect escape-write-back 0 'nOption5069 1,' -- "$host" escape --profile "$work/veziv2.ini" --write-back 15 167
expect write-back-file 0 '^Not Defined=1$' -- cat "$work/veziv2.ini"

# What the module and its siblings hand back is shown in the same form.
printf '[IM_ZAZ]\n~Mode=M\n[M]\nDriver=IM_ZAZ.1\nFont[001]="A\033[2Jb", "c"\n' >"$work/ctl.ini"
expect setup-escaped-font 0 '^  001 A\\x1B\[2Jb, c$' -- "$host" setup --profile "$work/ctl.ini"
printf '%%!PS-Adobe-3.0\n%%%%Title: (t\033]0;x\007)\n%%%%EndComments\n' >"$work/ctl.eps"
expect import-escaped-comment 0 'Title: \(t\\x1B\]0;x\\x07\)$' -- "$host" import "$work/ctl.eps"
expect fileinfo 0 '^flags: 0x000$' -- "$host" fileinfo plain.eps
expect fileinfo-pipe 0 '^file: -$' -- bash -c '"$0" fileinfo - <plain.eps' "$host"

# ---- Conventions every program keeps ------------------------------------
# Fixtures: what the rules have to tell apart.
zyt=$run/zyt
mkdir "$work/adir"
printf '[S]\nk=1\n' >"$work/p.ini"
truncate -s 5G "$work/huge.eps"

#     name                  status input            stdout                                  stderr pattern                                        command
check zyt-version           0 -                    "zyt $("$zyt" --version | cut -d' ' -f2)" ''                                                 -- "$zyt" --version
check zyt-help-full         1 -                    ''                                      '^zyt: cannot write standard output: No space left on device$' -- to_full "$zyt" --help
check zyt-unknown-option    2 -                    ''                                      "^zyt: unknown option '--frob'$"                     -- "$zyt" --frob
check ini-keys-full         1 -                    ''                                      '^zyt ini: cannot write standard output: No space left on device$' -- to_full "$zyt" ini keys "$work/p.ini" S
check ini-get-full          1 -                    ''                                      'No space left on device'                            -- to_full "$zyt" ini get "$work/p.ini" S k
check ini-get-stdin         0 "$work/p.ini"        '1'                                     ''                                                    -- "$zyt" ini get - S k
check ini-keys-pipe         0 "$work/p.ini"        'k'                                     ''                                                    -- "$zyt" ini keys /dev/stdin S
check ini-directory         1 -                    ''                                      "^zyt ini: cannot read $work/adir: Is a directory$"  -- "$zyt" ini get "$work/adir" S k
check ini-set-directory     1 -                    ''                                      "^zyt ini: cannot update $work/adir: Is a directory$" -- "$zyt" ini set "$work/adir" S k v
check ini-set-stdin         2 -                    ''                                      'need a file, not standard input'                    -- bash -c 'cd "$1" && "$0" ini set - S k v' "$zyt" "$work"
check ini-missing           1 -                    ''                                      "^zyt ini: cannot open $work/none.ini: No such file or directory$" -- "$zyt" ini keys "$work/none.ini" S
check info-full             1 -                    ''                                      '^flthost: cannot write standard output: No space left on device$' -- to_full "$host" info "$bin/veziv2.flt"
check setup-full            1 -                    ''                                      'No space left on device'                            -- to_full "$host" setup
check fileinfo-missing      1 -                    ''                                      '^flthost: cannot open missing.eps: No such file or directory$' -- "$host" fileinfo missing.eps
check fileinfo-directory    1 -                    ''                                      "^flthost: cannot read $work/adir: Is a directory$"  -- "$host" fileinfo "$work/adir"
check setup-missing-profile 1 -                    ''                                      '^flthost: cannot open /nonexistent.ini: No such file or directory$' -- "$host" setup --profile /nonexistent.ini
check import-directory      1 -                    ''                                      "^flthost: cannot read $work/adir: Is a directory$"  -- "$host" import "$work/adir"
check import-memory-huge    1 -                    ''                                      '^flthost: cannot read .*huge.eps into memory: larger than a memory block \(4 GiB\)$' -- timeout 20 "$host" import --memory "$work/huge.eps"
check escape-no-value       2 -                    ''                                      '^flthost: escape 15 needs a VALUE; the module acts on 15 VALUE \(154' -- "$host" escape 15
check escape-byte-range     2 -                    ''                                      '^flthost: escape 82 takes a byte, 0 to 255 \(not 256\)$' -- "$host" escape 82 256
check flthost-bad-option    2 -                    ''                                      "^flthost: unknown option '--frob'$"                 -- "$host" import --frob plain.eps
check fileinfo-no-setup     2 -                    ''                                      "^flthost: unknown option '--profile'$|^Try 'flthost --help'.$" -- "$host" fileinfo --profile veziv2.ini plain.eps
check import-full           1 -                    ''                                      '^flthost: cannot write standard output: No space left on device$' -- to_full "$host" import plain.eps
check import-stdin          0 ai_creator.eps       '1' '' -- bash -c '"$0" import - | grep -c "sibling imvt_2.flt (Illustrator files) took it"' "$host"
check import-callback-pipe  0 plain.eps            '1' '' -- bash -c '"$0" import --callback /dev/stdin | grep -c "result 0: imported"' "$host"
check import-memory-pipe    0 prefix128.eps        '1' '' -- bash -c '"$0" import --memory - | grep -c "result 0: imported"' "$host"
check flthost-cmd-help      0 -                    "$("$host" --help)"                     ''                                                    -- "$host" escape --help
check flthost-help-command  0 -                    "$("$host" --help)"                     ''                                                    -- "$host" help import
check flthost-help-unknown  2 -                    ''                                      "^flthost: unknown command 'nope'$|^Try 'flthost --help'.$" -- "$host" help nope

# Standard input is held once: 64 MiB piped in costs about 64 MiB more than
# a few bytes do (holding it twice costs twice that), in every command that
# reads a stream whole.
peak_kib() {
    /usr/bin/time -o "$work/peak" -f %M "$@" >"$work/peak.out" 2>&1
    tail -1 "$work/peak"
}
for command in 'detect' 'cfb ls' 'cfb info' 'cfb check'; do
    # shellcheck disable=SC2086  # the command's words
    small=$(peak_kib "$zyt" $command - < <(printf '%%!PS-Adobe-3.0\n'))
    # shellcheck disable=SC2086
    large=$(peak_kib "$zyt" $command - < <({ printf '%%!PS-Adobe-3.0\n'; cat /dev/zero; } | head -c 64M))
    if [[ $command == detect && $(cat "$work/peak.out") != '-: other PostScript, PostScript at 0' ]]; then
        fail "stdin-held-once $command" "the piped input was not read" "$(cat "$work/peak.out")"
    elif ((large - small > (64 + 24) * 1024)); then
        fail "stdin-held-once $command" "64 MiB piped in took $(((large - small) / 1024)) MiB more than a few bytes"
    else
        pass "stdin-held-once $command"
    fi
done
# Without a place for the temporary file a long stream is still read.
check stdin-no-tmpdir       0 -                    '-: other PostScript, PostScript at 0'  ''   -- \
    bash -c '{ printf "%%!PS-Adobe-3.0\n"; head -c 3M /dev/zero; } | TMPDIR=/nonexistent "$0" detect -' "$zyt"
# A temporary file that cannot be written fails the read, and says why.
check stdin-spool-fails     1 -                    ''   '^zyt detect: cannot read -: File too large$' -- \
    bash -c 'ulimit -f 1024; { printf "%%!PS-Adobe-3.0\n"; head -c 3M /dev/zero; } | "$0" detect -' "$zyt"

# The frame's arguments: values after '=' or as the next word, negative
# numbers as operands, '--' ending the options, and names shown in one form.
expect option-equals 1 '^flthost: cannot load /nonexistent.flt: No such file or directory$' -- "$host" setup --module=/nonexistent.flt
check option-no-value       2 -                    ''   "^flthost: --module needs a value$|^Try 'flthost --help'.$" -- "$host" setup --module
check flag-with-value       2 -                    ''   "^flthost: unknown option '--raw=1'$"           -- "$host" import --raw=1 plain.eps
check negative-operand      0 -                    ''   ''                                              -- bash -c '"$0" escape -5 | grep -q "^escape -5: result 0$"' "$host"
check options-end           2 -                    ''   "^flthost: setup takes no operand \('--raw'\)$" -- "$host" setup -- --raw
check shown-bytes           1 -                    ''   '^zyt detect: cannot open \\xFF\\xC2\\x9Bé\\x7F\\\\.eps: No such file or directory$' -- "$zyt" detect $'\xff\xc2\x9b\xc3\xa9\x7f\\.eps'

# Every program and every verb reports bad usage, its version and a help
# that cannot be written the one way.
try() { printf '%s\nTry '"'"'%s --help'"'"'.' "$1" "$2"; }
version=$("$zyt" --version | cut -d' ' -f2)
while IFS='|' read -r name status want command; do
    eval "args=($command)"
    expect_exact "$name" "$status" "$(eval "echo \"$want\"")" -- "${args[@]}"
done <<'ROWS'
unknown-zyt|2|$(try "zyt: unknown option '--frob'" zyt)|"$zyt" --frob x
unknown-flthost|2|$(try "flthost: unknown option '--frob'" flthost)|"$host" import --frob plain.eps
unknown-unxrc|2|$(try "unxrc: unknown option '--frob'" unxrc)|"$run/unxrc" --frob
unknown-detect|2|$(try "zyt detect: unknown option '-q'" "zyt detect")|"$zyt" detect -q plain.eps
unknown-ini-verb|2|$(try "zyt ini: unknown option '-x' for 'get'" "zyt ini get")|"$zyt" ini get -x p.ini S k
unknown-cfb-verb|2|$(try "zyt cfb: unknown option '--bogus' for 'ls'" "zyt cfb ls")|"$zyt" cfb ls --bogus x
unknown-ini-command|2|$(try "zyt ini: unknown command 'frob'" "zyt ini")|"$zyt" ini frob
unknown-cfb-command|2|$(try "zyt cfb: unknown command 'frob'" "zyt cfb")|"$zyt" cfb frob
unknown-cfb-option|2|$(try "zyt cfb: unknown option '--frob'" "zyt cfb")|"$zyt" cfb --frob
count-fileinfo|2|$(try "flthost: fileinfo takes one FILE" flthost)|"$host" fileinfo
count-detect|2|$(try "zyt detect: at least one FILE expected" "zyt detect")|"$zyt" detect --json
count-ini|2|$(try "zyt ini: delete takes FILE SECTION [KEY]" "zyt ini delete")|"$zyt" ini delete p.ini
count-cfb|2|$(try "zyt cfb: ls takes one FILE" "zyt cfb ls")|"$zyt" cfb ls --json a b
count-cfb-pack|2|$(try "zyt cfb: pack takes a DIR and an OUT file" "zyt cfb pack")|"$zyt" cfb pack -L dir
help-count|2|$(try "zyt: help takes one COMMAND" zyt)|"$zyt" help ini cfb
no-value|2|$(try "flthost: --module needs a value" flthost)|"$host" setup --module
version-flthost|0|flthost $version|"$host" --version
version-unxrc|0|unxrc $version|"$run/unxrc" --version
version-detect|0|zyt detect $version|"$zyt" detect --version
version-ini|0|zyt ini $version|"$zyt" ini --version
version-ini-verb|0|zyt ini $version|"$zyt" ini keys --version
version-cfb|0|zyt cfb $version|"$zyt" cfb --version
version-cfb-verb|0|zyt cfb $version|"$zyt" cfb check --version
help-full-detect|1|zyt detect: cannot write standard output: No space left on device|to_full "$zyt" detect --help
help-full-ini|1|zyt ini: cannot write standard output: No space left on device|to_full "$zyt" ini --help
help-full-ini-verb|1|zyt ini: cannot write standard output: No space left on device|to_full "$zyt" ini set --help
help-full-cfb-verb|1|zyt cfb: cannot write standard output: No space left on device|to_full "$zyt" cfb pack --help
help-full-flthost|1|flthost: cannot write standard output: No space left on device|to_full "$host" --help
ROWS
# "help VERB" is "VERB --help" in every program with verbs.
check help-verb-zyt         0 -                    "$("$zyt" cfb --help)"                  ''   -- "$zyt" help cfb
check help-verb-cfb         0 -                    "$("$zyt" cfb unpack --help)"           ''   -- "$zyt" cfb help unpack
check help-verb-ini         0 -                    "$("$zyt" ini --help)"                  ''   -- "$zyt" ini help set

finish
