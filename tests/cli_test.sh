#!/usr/bin/env bash
# Command-line programs against their expected output and exit codes.
set -u
bin=${ZYT_BIN:?}
source "$(dirname "$0")/cli_lib.sh"


expect info-rows 0 'ImportFile +1001' -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-last-row 0 'szDLLName +1008' -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-version 0 '^version: 0x07000007$' -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-path 0 "^szDLLName: $bin/veziv2.flt\$" -- "$bin/flthost" info "$bin/veziv2.flt"
expect info-sibling 0 '^rows: 3$' -- "$bin/flthost" info "$bin/imvt_2.flt"
expect info-missing 1 'cannot load /nonexistent.flt' -- "$bin/flthost" info /nonexistent.flt
expect info-not-filter 1 'is not a filter module' -- "$bin/flthost" info "$bin/not_a_filter.flt"
expect no-args 2 '^usage: flthost' -- "$bin/flthost"
expect help 0 '^usage: flthost' -- "$bin/flthost" --help
expect unknown 2 "unknown command 'frob'" -- "$bin/flthost" frob


# ---- flthost with the samples ------------------------------------------
examples=$(cd "$(dirname "$0")/../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$examples"
host=$bin/flthost

expect_exact import-one 0 'import ai_resource.eps (by name)
  report: kind 1, code 7001, severity 0: sibling imvt_ (Illustrator files) took it, with source "ai_resource.eps" and file "ai_resource.eps"
  report: kind 1, code 7003, severity 0: options 2, 0, 5066, byte 0
  report: kind 1, code 7002, severity 0: Creator: (sample writer 1.0)
  report: kind 1, code 7002, severity 0: Title: (line.eps)
  report: kind 1, code 7002, severity 0: CreationDate: (07/04/1996) (9:30 AM)
  report: kind 1, code 7002, severity 0: BoundingBox: 0 0 200 20
  report: kind 1, code 7002, severity 0: Pages: 1
  report: kind 1, code 7002, severity 0: ProcSet: Adobe_Illustrator_1.1
  result 0: imported' -- "$host" import --profile veziv2.ini ai_resource.eps
expect import-plain 0 'sibling imvti \(other PostScript\) took it' -- "$host" import plain.eps
expect import-memory 0 'Creator: \(a drawing program with a file header\)' -- \
    "$host" import --memory prefix128.eps
expect import-memory-source 0 'with source "" and file "dos_eps.eps"' -- "$host" import --memory dos_eps.eps
expect import-callback 0 '^  input callback: 2 opens$' -- "$host" import --callback ai_creator.eps
expect import-mode-options 0 'options 0, 0, 5066, byte 0' -- \
    "$host" import --profile veziv2.ini --mode '*Best' plain.eps
expect import-missing 1 '^  report: kind 3, code 10, severity 0: arguments 0 0 0 0 0 0 0 0 0 0$' -- \
    "$host" import plain.eps /nonexistent.eps
expect import-missing-result 1 '^  result 10: ' -- "$host" import /nonexistent.eps plain.eps
expect import-not-ps 1 '^  result 11: the sibling found no PostScript' -- "$host" import not_postscript.txt
expect import-two-forms 2 'exclude each other' -- "$host" import --memory --callback plain.eps
expect import-no-files 2 '^usage: flthost' -- "$host" import
expect import-bad-module 1 'cannot load /nonexistent.flt' -- "$host" import --module /nonexistent.flt plain.eps

expect setup-default-mode 0 '^mode section: Draft$' -- "$host" setup --profile veziv2.ini
expect setup-fonts 0 '^  002 Sans, Sans-Bold$' -- "$host" setup --profile veziv2.ini --mode '*Best'
expect setup-colours 0 '^colours: 3 loaded, 3 used$' -- "$host" setup --profile veziv2.ini --mode '*Best'
expect setup-defaults 0 '^driver: IM_ZAZ.0$' -- "$host" setup --profile /nonexistent.ini
expect setup-no-driver 1 'CreateSetup failed' -- "$host" setup --profile veziv2.ini --mode Missing

expect escape-option 0 'nOption5016 1,' -- "$host" escape --profile veziv2.ini 15 155
expect escape-unlisted 1 '^escape 15: result -1$' -- "$host" escape --profile veziv2.ini 15 160
expect escape-byte 0 'byte option 7,' -- "$host" escape 82 7
expect escape-callback 0 'input callback set$' -- "$host" escape 81
expect escape-other 0 '^escape 99: result 0$' -- "$host" escape 99 1
expect escape-bad-code 2 'are numbers' -- "$host" escape fifteen
cp veziv2.ini "$work/veziv2.ini"
expect escape-write-back 0 'nOption5069 1,' -- "$host" escape --profile "$work/veziv2.ini" --write-back 15 167
expect write-back-file 0 '^Not Defined=1$' -- cat "$work/veziv2.ini"

expect fileinfo 0 '^flags: 0x000$' -- "$host" fileinfo plain.eps
expect fileinfo-missing 0 '^result: 0$' -- "$host" fileinfo /nonexistent.eps

# ---- zyt detect ---------------------------------------------------------
expect_exact detect-samples 0 'ai_creator.eps: Illustrator, PostScript at 0
ai_setup_procset.eps: Illustrator, PostScript at 0
ai_resource.eps: Illustrator, PostScript at 0
plain.eps: other PostScript, PostScript at 0
dos_eps.eps: Illustrator, PostScript at 30
prefix128.eps: other PostScript, PostScript at 128
not_postscript.txt: not PostScript' -- "$bin/zyt" detect ai_creator.eps ai_setup_procset.eps ai_resource.eps \
    plain.eps dos_eps.eps prefix128.eps not_postscript.txt
expect detect-missing 1 'cannot open /nonexistent.eps' -- "$bin/zyt" detect plain.eps /nonexistent.eps
expect detect-usage 2 '^usage: zyt detect' -- "$bin/zyt" detect

finish
