#!/usr/bin/env bash
# The resource tool against its expected output: add, list, strip, edit,
# run the printed line, remove; then a table of the conventions every
# program keeps (exit status, errors naming the file and the reason, full
# output devices, directories, missing files, names with control characters).
set -u
bin=${ZYT_BIN:?}
source "$(dirname "$0")/cli_lib.sh"
work=$(mktemp -d /tmp/zyt-unxrc-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export PATH="$(programs "$bin"):$PATH"

# Helpers of this file.
# fed INPUT COMMAND...: the command with INPUT on standard input.
fed() {
    local input=$1
    shift
    "$@" <<<"$input"
}
# files: the names in the working directory, one line.
files() { ls -A | tr '\n' ' '; }

marker='\xff\x0f\xfe\xee\xaa\xaf\xf1\xff'

cp "$bin/exmin2.flt" mod.flt
cp mod.flt original.flt
printf '1|Hello|\n0x10|World wide|\n\n3|  spaced|\n' >strings.txt
printf 'raw\0bytes' >blob.bin

expect_exact add-table 0 '' -- unxrc /e mod.flt /r strings.txt /i 9 /t STRINGTABLE
expect_split list 0 'STRINGTABLE 9' '^mod.flt: the final run of resources \(/a lists every run\)$' -- unxrc /e mod.flt /l
expect_exact print 0 'Resource Type[3]: STRINGTABLE
Resource ID:      9
Data Length:      68
    1: Hello
   16: World wide
    3:   spaced' -- unxrc /e mod.flt /p /i 9
line=$(unxrc /e mod.flt /s mod /i 9 /x)
expect_exact strip-line 0 'unxrc /e mod.flt /r mod.S_9 /i 9 /t STRINGTABLE' -- echo "$line"
expect_exact stripped-source 0 '0x0001|Hello|
0x0010|World wide|
0x0003|  spaced|' -- cat mod.S_9
cp mod.flt self.S_9
expect_exact strip-onto-itself 1 'unxrc: self.S_9 is the resource file itself' -- unxrc /e self.S_9 /s self /i 9
expect_exact self-kept 0 '' -- cmp self.S_9 mod.flt

# Edit the source and run the line the strip printed, as printed.
sed -i 's/World wide/Welt/; $a 0x20|new|' mod.S_9
expect_exact printed-line-runs 0 '' -- bash -c "$line"
expect_exact edited-table 0 'Resource Type[3]: STRINGTABLE
Resource ID:      9
Data Length:      80
0x0001: Hello
0x0010: Welt
0x0003:   spaced
0x0020: new' -- unxrc /e mod.flt /p /i 9 /x
expect_exact module-still-loads 0 'rows: 4' -- bash -c 'flthost info ./mod.flt | grep "^rows:"'

expect_exact add-raw 0 '' -- unxrc /e mod.flt /r blob.bin /i 0x21 /t TEXT
expect_split list-raw 0 'TEXT 33' '' -- bash -c 'unxrc /e mod.flt /l /t TEXT 2>/dev/null'
expect_split list-all 0 '1 TEXT 33
2 STRINGTABLE 9
3 STRINGTABLE 9' '^mod.flt: every run of resources, newest first \(1 is the final run\)$' -- unxrc /e mod.flt /l /a
expect_split list-all-filtered 0 '2 STRINGTABLE 9
3 STRINGTABLE 9' '' -- bash -c 'unxrc /e mod.flt /l /a /t STRINGTABLE 2>/dev/null'
expect_split list-filtered 1 '' 'no matching resources in mod.flt' -- unxrc /e mod.flt /l /t STRINGTABLE
expect_exact raw-from-stdin 0 '' -- fed 'piped' unxrc /e mod.flt /r - /i 5 /t IMAGE
# A stream longer than what is held in memory while reading comes whole.
head -c 3000000 /dev/urandom >big.bin
expect_exact long-from-pipe 0 '' -- bash -c 'cat big.bin | unxrc /e long.flt /r - /i 1 /t TEXT'
expect_exact long-from-pipe-bytes 0 '' -- bash -c 'tail -c +17 long.flt | head -c 3000000 | cmp - big.bin'
expect_exact table-from-pipe 0 '' -- fed '1|piped|' unxrc /e mod.flt /r /dev/stdin /i 6 /t STRINGTABLE
expect_split table-from-pipe-read 0 '    1: piped' '' -- bash -c 'unxrc /e mod.flt /p /i 6 2>/dev/null'
expect_exact remove-pipe 0 '' -- unxrc /e mod.flt /d
expect_exact remove-stdin 0 '' -- unxrc /e mod.flt /d
expect_exact remove-raw 0 '' -- unxrc /e mod.flt /d
expect_exact remove-edited 0 '' -- unxrc /e mod.flt /d
expect_split back-to-first 0 'STRINGTABLE 9' '' -- bash -c 'unxrc /e mod.flt /l 2>/dev/null'
expect_exact remove-first 0 '' -- unxrc /e mod.flt /d
expect_exact original-restored 0 '' -- cmp mod.flt original.flt
expect_split nothing-to-remove 1 '' '^unxrc: mod.flt has no resources to remove$' -- unxrc /e mod.flt /d
expect_exact nothing-removed 0 '' -- cmp mod.flt original.flt

# A source that gives strings the way the compiler takes them is reported
# line by line; the table is compiled all the same.
printf '1|one|\n\nword|two|\n5|\nno bar here\n1|again|\n0x1ffffffff|big|\n||\n' >odd.txt
expect_exact source-lines-reported 0 'unxrc: odd.txt:3: identifier '"'word'"' is not a 32-bit number; taken as 0
unxrc: odd.txt:4: no string on this line (no text after the '"'|'"'); skipped
unxrc: odd.txt:5: no string on this line (no '"'|'"' after the identifier); skipped
unxrc: odd.txt:6: identifier 1 repeats line 1
unxrc: odd.txt:7: identifier '"'0x1ffffffff'"' is not a 32-bit number; taken as -1
unxrc: odd.txt:8: no string on this line (no '"'|'"' after the identifier); skipped' -- unxrc /e odd.flt /r odd.txt /i 2 /t STRINGTABLE
expect_split odd-table-compiled 0 '    1: one
    0: two
    1: again
   -1: big' '' -- bash -c 'unxrc /e odd.flt /p /i 2 2>/dev/null'
: >empty.txt
expect_exact empty-source 0 'unxrc: empty.txt holds no strings; adding an empty table' -- unxrc /e odd.flt /r empty.txt /i 3 /t STRINGTABLE
# An empty table is there: /p prints its header, /s writes an empty source;
# a table that is not there is an error for both.
expect_exact print-empty-table 0 'Resource Type[3]: STRINGTABLE
Resource ID:      3
Data Length:      0' -- unxrc /e odd.flt /p /i 3
expect_split strip-empty-table 0 'unxrc /e odd.flt /r e.S_3 /i 3 /t STRINGTABLE' '' -- unxrc /e odd.flt /s e /i 3
expect_exact stripped-empty-source 0 '0' -- stat -c %s e.S_3
expect_split print-absent-table 1 '' '^unxrc: no string table 4 in odd.flt$' -- unxrc /e odd.flt /p /i 4
expect_split strip-absent-table 1 '' '^unxrc: no string table 4 in odd.flt$' -- unxrc /e odd.flt /s e /i 4
expect_exact strip-absent-wrote-nothing 1 '' -- test -e e.S_4

# A file without resources lists nothing and succeeds; a filter that
# matches nothing fails, there as anywhere.
expect_split list-none 0 '' '' -- unxrc /e original.flt /l
expect_split list-none-all 0 '' '' -- unxrc /e original.flt /l /a
expect_split list-none-filtered 1 '' '^unxrc: no matching resources in original.flt \(it has none\)$' -- unxrc /e original.flt /l /t TEXT
# Type 0 has no name: it is listed as its number.
printf '\0\0\0\0\0\0\0\x07\0\0\0\0\0\0\0\0'"$marker"'\0\0\0\x10' >type0.flt
expect_split list-type-zero 0 '0 7' '' -- bash -c 'unxrc /e type0.flt /l 2>/dev/null'

# Readers search LD_LIBRARY_PATH and PATH; writers change only the name
# given. The strip's line names the file the table came from.
mkdir -p pbin here
cp original.flt pbin/mytool
unxrc /e pbin/mytool /r strings.txt /i 4 /t STRINGTABLE
cp pbin/mytool mytool.before
cd here || exit 1
expect_split search-list 0 'STRINGTABLE 4' "^$work/pbin/mytool: the final run" -- env PATH="$work/pbin:$PATH" unxrc /e mytool /l
expect_split search-remove 1 '' '^unxrc: cannot open mytool: No such file or directory$' -- env PATH="$work/pbin:$PATH" unxrc /e mytool /d
expect_split search-strip 0 "unxrc /e $work/pbin/mytool /r m.S_4 /i 4 /t STRINGTABLE" '' -- env PATH="$work/pbin:$PATH" unxrc /e mytool /s m /i 4
cd "$work" || exit 1
expect_exact search-target-kept 0 '' -- cmp pbin/mytool mytool.before
expect_exact search-nothing-made 0 'm.S_4 ' -- bash -c 'cd here && ls -A | tr "\n" " "'

# A final run that holds no record is not cut.
{ head -c 3000 /dev/zero | tr '\0' 'x'; printf "$marker"'\x00\x00\x0b\xb8'; } >damaged.flt
expect_split damaged-remove 1 '' 'does not cover whole records; nothing removed' -- unxrc /e damaged.flt /d
expect_exact damaged-kept 0 '3012' -- stat -c %s damaged.flt
expect_split damaged-list 1 '' 'damaged after 0 records' -- unxrc /e damaged.flt /l

# A strip that cannot write prints no line and leaves nothing behind.
seq 1 3000 | sed 's/$/|a fairly long string to make the table big|/' >big.txt
unxrc /e big.flt /r big.txt /i 1 /t STRINGTABLE
mkdir -p blocked.S_1
before_files=$(files)
expect_split strip-onto-directory 1 '' '^unxrc: cannot write blocked.S_1: Is a directory$' -- unxrc /e big.flt /s blocked /i 1
expect_exact strip-onto-directory-clean 0 "$before_files" -- files
expect_split strip-full-disk 1 '' '^unxrc: cannot write big.S_1: File too large$' -- bash -c 'ulimit -f 64; unxrc /e big.flt /s big /i 1'
expect_exact strip-full-disk-clean 0 "$before_files" -- files
expect_split add-full-disk 1 '' '^unxrc: cannot write big.flt: File too large$' -- bash -c 'ulimit -f 200; unxrc /e big.flt /r big.txt /i 2 /t STRINGTABLE'
expect_split add-full-disk-undone 0 'STRINGTABLE 1' '' -- bash -c 'unxrc /e big.flt /l 2>/dev/null'
rm -rf blocked.S_1

# The conventions, one row each: name, exit status, standard output,
# standard error (extended regular expression), command.
mkdir -p adir
cp original.flt plain.flt
unxrc /e plain.flt /r strings.txt /i 9 /t STRINGTABLE
bad=$'bad\nname'
expect_split help 0 "$(unxrc --help)" '' -- unxrc /?
expect help-text 0 '^usage: unxrc /e FILE' -- unxrc --help
expect_split version 0 "$(unxrc --version)" '' -- unxrc --version
expect version-text 0 '^unxrc [0-9]+\.[0-9]+\.[0-9]+$' -- unxrc --version
expect_split help-full 1 '' '^unxrc: cannot write standard output: No space left on device$' -- to_full unxrc --help
expect_split version-full 1 '' '^unxrc: cannot write standard output: No space left on device$' -- to_full unxrc --version
expect_split unknown-option 2 '' "^unxrc: unknown option '/q'$" -- unxrc /e plain.flt /q
expect_split unknown-long-option 2 '' "^unxrc: unknown option '--frob'$" -- unxrc --frob
expect_split stray-argument 2 '' "^unxrc: unexpected argument 'extra'$" -- unxrc /e plain.flt /l extra
expect_split missing-value 2 '' '^unxrc: /e needs a value$' -- unxrc /l /e
expect_split no-action 2 '' '^unxrc: no action given' -- unxrc /e plain.flt
expect_split no-file 2 '' '^unxrc: no file given' -- unxrc /l
expect_split two-actions 2 '' '^unxrc: /l and /d cannot be used together$' -- unxrc /e plain.flt /l /d
expect_split all-without-list 2 '' '^unxrc: /a goes with /l$' -- unxrc /e plain.flt /d /a
expect_split bad-type 2 '' "^unxrc: unknown resource type 'FONT'$" -- unxrc /e plain.flt /r blob.bin /i 1 /t FONT
expect_split bad-id 2 '' "^unxrc: bad identifier '-4'$" -- unxrc /e plain.flt /r blob.bin /i -4 /t TEXT
expect_split no-id 2 '' '^unxrc: /i ID is needed with /p$' -- unxrc /e plain.flt /p
expect_split list-missing 1 '' '^unxrc: cannot read missing.flt: No such file or directory$' -- unxrc /e missing.flt /l
expect_split print-missing 1 '' '^unxrc: cannot read missing.flt: No such file or directory$' -- unxrc /e missing.flt /p /i 9
expect_split strip-missing 1 '' '^unxrc: cannot read missing.flt: No such file or directory$' -- unxrc /e missing.flt /s m /i 9
expect_split remove-missing 1 '' '^unxrc: cannot open typo.eps: No such file or directory$' -- unxrc /e typo.eps /d
expect_exact remove-missing-made-nothing 1 '' -- test -e typo.eps
expect_split list-directory 1 '' '^unxrc: cannot read adir: Is a directory$' -- unxrc /e adir /l
expect_split print-directory 1 '' '^unxrc: cannot read adir: Is a directory$' -- unxrc /e adir /p /i 9
expect_split remove-directory 1 '' '^unxrc: cannot open adir: Is a directory$' -- unxrc /e adir /d
expect_split add-to-directory 1 '' '^unxrc: cannot open adir: Is a directory$' -- unxrc /e adir /r blob.bin /i 1 /t TEXT
mkfifo afifo
expect_split remove-fifo 1 '' '^unxrc: cannot open afifo: not a regular file$' -- unxrc /e afifo /d
expect_split add-to-fifo 1 '' '^unxrc: cannot open afifo: not a regular file$' -- unxrc /e afifo /r blob.bin /i 1 /t TEXT
expect_split list-fifo 1 '' '^unxrc: cannot read afifo: not a regular file$' -- unxrc /e afifo /l
expect_split print-fifo 1 '' '^unxrc: cannot read afifo: not a regular file$' -- unxrc /e afifo /p /i 1
expect_split add-to-device 1 '' '^unxrc: cannot open /dev/full: not a regular file$' -- unxrc /e /dev/full /r blob.bin /i 1 /t TEXT
expect_split add-from-directory 1 '' '^unxrc: cannot read adir: Is a directory$' -- unxrc /e plain.flt /r adir /i 1 /t TEXT
expect_split add-missing-source 1 '' '^unxrc: cannot read nothing.txt: No such file or directory$' -- unxrc /e plain.flt /r nothing.txt /i 1 /t STRINGTABLE
expect_split no-table 1 '' '^unxrc: no string table 8 in plain.flt$' -- unxrc /e plain.flt /s plain /i 8
expect_split print-no-table 1 '' '^unxrc: no string table 8 in plain.flt$' -- unxrc /e plain.flt /p /i 8
expect_split list-full 1 '' '^unxrc: cannot write standard output: No space left on device$' -- to_full unxrc /e plain.flt /l
expect_split list-all-full 1 '' '^unxrc: cannot write standard output: No space left on device$' -- to_full unxrc /e plain.flt /l /a
expect_split print-full 1 '' '^unxrc: cannot write standard output: No space left on device$' -- to_full unxrc /e plain.flt /p /i 9
expect_split strip-full 1 '' '^unxrc: cannot write standard output: No space left on device$' -- to_full unxrc /e plain.flt /s full /i 9
expect_split escaped-name 1 '' '^unxrc: cannot read bad\\x0Aname: No such file or directory$' -- unxrc /e "$bad" /l
expect_split escaped-source-name 1 '' '^unxrc: cannot read bad\\x0Aname: No such file or directory$' -- unxrc /e plain.flt /r "$bad" /i 1 /t TEXT
cp plain.flt "$bad"
expect_split strip-line-quotes-names 0 "unxrc /e \$'bad\\x0Aname' /r 'it'\\''s.S_9' /i 9 /t STRINGTABLE" '' -- unxrc /e "$bad" /s "it's" /i 9
expect_exact quoted-line-runs 0 '' -- bash -c "$(unxrc /e "$bad" /s "it's" /i 9)"
expect_split quoted-line-added 0 '1 STRINGTABLE 9
2 STRINGTABLE 9' '' -- bash -c 'unxrc /e "$1" /l /a 2>/dev/null' _ "$bad"

finish
