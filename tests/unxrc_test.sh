#!/usr/bin/env bash
# The resource tool against its expected output: add, list, strip, edit,
# run the printed line, remove.
set -u
bin=${ZYT_BIN:?}
failures=0
work=$(mktemp -d /tmp/zyt-unxrc-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
export PATH="$bin:$PATH"

# check NAME STATUS EXPECTED -- COMMAND...: exit status and the exact
# combined output.
check() {
    local name=$1 status=$2 want=$3
    shift 4
    local out rc
    out=$("$@" 2>&1)
    rc=$?
    if [[ $rc -ne $status || "$out" != "$want" ]]; then
        echo "FAIL $name: exit $rc (want $status)"
        diff <(echo "$want") <(echo "$out") | sed 's/^/    /'
        failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

cp "$bin/exmin2.flt" mod.flt
cp mod.flt original.flt
printf '1|Hello|\n0x10|World wide|\n\n3|  spaced|\n' >strings.txt
printf 'raw\0bytes' >blob.bin

check add-table 0 '' -- unxrc /e mod.flt /r strings.txt /i 9 /t STRINGTABLE
check list 0 'STRINGTABLE 9' -- unxrc /e mod.flt /l
check print 0 'Resource Type[3]: STRINGTABLE
Resource ID:      9
Data Length:      68
    1: Hello
   16: World wide
    3:   spaced' -- unxrc /e mod.flt /p /i 9
line=$(unxrc /e mod.flt /s mod /i 9 /x)
check strip-line 0 'unxrc /e $e /r mod.S_9 /i 9 /t STRINGTABLE' -- echo "$line"
check stripped-source 0 '0x0001|Hello|
0x0010|World wide|
0x0003|  spaced|' -- cat mod.S_9
cp mod.flt self.S_9
check strip-onto-itself 1 'unxrc: self.S_9 is the resource file itself' -- unxrc /e self.S_9 /s self /i 9
check self-kept 0 '' -- cmp self.S_9 mod.flt

# Edit the source and run the line the strip printed.
sed -i 's/World wide/Welt/; $a 0x20|new|' mod.S_9
check printed-line-runs 0 '' -- bash -c "e=mod.flt; $line"
check edited-table 0 'Resource Type[3]: STRINGTABLE
Resource ID:      9
Data Length:      80
0x0001: Hello
0x0010: Welt
0x0003:   spaced
0x0020: new' -- unxrc /e mod.flt /p /i 9 /x
check module-still-loads 0 'rows: 4' -- bash -c 'flthost info ./mod.flt | grep "^rows:"'

check add-raw 0 '' -- unxrc /e mod.flt /r blob.bin /i 0x21 /t TEXT
check list-raw 0 'TEXT 33' -- unxrc /e mod.flt /l /t TEXT
check list-filtered 1 'unxrc: no matching resources in mod.flt' -- unxrc /e mod.flt /l /t STRINGTABLE
check remove-raw 0 '' -- unxrc /e mod.flt /d
check remove-edited 0 '' -- unxrc /e mod.flt /d
check back-to-first 0 'STRINGTABLE 9' -- unxrc /e mod.flt /l
check remove-first 0 '' -- unxrc /e mod.flt /d
check original-restored 0 '' -- cmp mod.flt original.flt

check no-table 1 'unxrc: no such string table in mod.flt' -- unxrc /e mod.flt /s mod /i 9
check missing-source 1 'unxrc: cannot read nothing.txt' -- unxrc /e mod.flt /r nothing.txt /i 1 /t STRINGTABLE
check bad-type 2 "unxrc: unknown resource type 'FONT'" -- unxrc /e mod.flt /r blob.bin /i 1 /t FONT
check bad-id 2 "unxrc: bad identifier '-4'" -- unxrc /e mod.flt /r blob.bin /i -4 /t TEXT
check no-action 2 "$(unxrc --help)" -- unxrc /e mod.flt
check help 0 "$(unxrc --help)" -- unxrc /?

exit $((failures != 0))
