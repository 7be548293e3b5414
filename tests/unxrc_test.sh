#!/usr/bin/env bash
# The resource tool against its expected output: add, list, strip, edit,
# run the printed line, remove.
set -u
bin=${ZYT_BIN:?}
source "$(dirname "$0")/cli_lib.sh"
work=$(mktemp -d /tmp/zyt-unxrc-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export PATH="$bin:$PATH"


cp "$bin/exmin2.flt" mod.flt
cp mod.flt original.flt
printf '1|Hello|\n0x10|World wide|\n\n3|  spaced|\n' >strings.txt
printf 'raw\0bytes' >blob.bin

expect_exact add-table 0 '' -- unxrc /e mod.flt /r strings.txt /i 9 /t STRINGTABLE
expect_exact list 0 'STRINGTABLE 9' -- unxrc /e mod.flt /l
expect_exact print 0 'Resource Type[3]: STRINGTABLE
Resource ID:      9
Data Length:      68
    1: Hello
   16: World wide
    3:   spaced' -- unxrc /e mod.flt /p /i 9
line=$(unxrc /e mod.flt /s mod /i 9 /x)
expect_exact strip-line 0 'unxrc /e $e /r mod.S_9 /i 9 /t STRINGTABLE' -- echo "$line"
expect_exact stripped-source 0 '0x0001|Hello|
0x0010|World wide|
0x0003|  spaced|' -- cat mod.S_9
cp mod.flt self.S_9
expect_exact strip-onto-itself 1 'unxrc: self.S_9 is the resource file itself' -- unxrc /e self.S_9 /s self /i 9
expect_exact self-kept 0 '' -- cmp self.S_9 mod.flt

# Edit the source and run the line the strip printed.
sed -i 's/World wide/Welt/; $a 0x20|new|' mod.S_9
expect_exact printed-line-runs 0 '' -- bash -c "e=mod.flt; $line"
expect_exact edited-table 0 'Resource Type[3]: STRINGTABLE
Resource ID:      9
Data Length:      80
0x0001: Hello
0x0010: Welt
0x0003:   spaced
0x0020: new' -- unxrc /e mod.flt /p /i 9 /x
expect_exact module-still-loads 0 'rows: 4' -- bash -c 'flthost info ./mod.flt | grep "^rows:"'

expect_exact add-raw 0 '' -- unxrc /e mod.flt /r blob.bin /i 0x21 /t TEXT
expect_exact list-raw 0 'TEXT 33' -- unxrc /e mod.flt /l /t TEXT
expect_exact list-filtered 1 'unxrc: no matching resources in mod.flt' -- unxrc /e mod.flt /l /t STRINGTABLE
expect_exact remove-raw 0 '' -- unxrc /e mod.flt /d
expect_exact remove-edited 0 '' -- unxrc /e mod.flt /d
expect_exact back-to-first 0 'STRINGTABLE 9' -- unxrc /e mod.flt /l
expect_exact remove-first 0 '' -- unxrc /e mod.flt /d
expect_exact original-restored 0 '' -- cmp mod.flt original.flt

expect_exact no-table 1 'unxrc: no such string table in mod.flt' -- unxrc /e mod.flt /s mod /i 9
expect_exact missing-source 1 'unxrc: cannot read nothing.txt' -- unxrc /e mod.flt /r nothing.txt /i 1 /t STRINGTABLE
expect_exact bad-type 2 "unxrc: unknown resource type 'FONT'" -- unxrc /e mod.flt /r blob.bin /i 1 /t FONT
expect_exact bad-id 2 "unxrc: bad identifier '-4'" -- unxrc /e mod.flt /r blob.bin /i -4 /t TEXT
expect_exact no-action 2 "$(unxrc --help)" -- unxrc /e mod.flt
expect_exact help 0 "$(unxrc --help)" -- unxrc /?

finish
