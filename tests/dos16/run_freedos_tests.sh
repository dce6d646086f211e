#!/usr/bin/env bash
# Installs disk sets made by `tovrapak disk` on a real DOS kernel: FreeDOS
# under qemu, with the floppies swapped at the batch's prompts, the way a
# user with a real drive meets them. The installed tree is read back from
# the target's hard-disk image with mtools and compared with the source.
#
#   run_freedos_tests.sh --source DIR --host-build DIR --work DIR
#
#   --source      the project's source tree (for the FreeDOS floppy in
#                 ../shared/freedos beside it, or $TOVRA_FREEDOS_IMG)
#   --host-build  a build holding tovrapak (which carries the .COM
#                 programs) and the host vombel
#   --work        scratch folder; emptied first
#
# The machine: drive A the boot floppy (a copy, never the original), drive B
# the install floppy, C a hard disk that holds COMMAND.COM, the driving
# AUTOEXEC.BAT and a tiny EXIT.COM, D the target hard disk. The console is
# COM1 (CTTY), a pair of pipes on the host: the host reads everything DOS
# prints there and answers each PAUSE with a key, after swapping the floppy
# in drive B through the qemu monitor (another pair of pipes) and waiting
# the 2 seconds FreeDOS takes to notice a new disk. EXIT.COM flushes DOS's
# buffers and writes to qemu's debug-exit port, which ends qemu.
#
# Groups, one boot each:
#   prompt     INSTALL D with disks 1, 2, 3 inserted as asked
#   order      INSTALL D started on disk 2, then 1, 3 (wrong), 1 (again),
#              disk 2 of another set, 2, 3: each wrong disk named and waited
#              on, the tree complete in the end
#   damaged    a flipped byte in disk 1's archive, INSTALL D /B
#   full       a target too small for disk 1, INSTALL D /B
#   nodrive    INSTALL E /B with no drive E
#   elsewhere  B:\INSTALL D typed at C:\>
#   status     TOVRA's exit statuses 0 to 3 and VOMBEL's 0 and 1, as
#              ERRORLEVEL reads them
#   pairs      a set of two disks of two archive-and-list pairs each: INSTALL
#              D started on disk 2 (named and waited on), then 1 and 2; the
#              tree complete
#   pairstop   disk 1 with its second pair's archive damaged, INSTALL D /B:
#              stopped after the first pair, nothing said installed
#   lastslash  VOMBEL.LST names \APP\ (there), \NEW\ (missing) and \: a
#              trailing backslash is dropped before the existence test, the
#              creation and the search; the rows as the host build prints them
# INSTALL runs as COMMAND /C INSTALL ..., so that the driving AUTOEXEC.BAT
# goes on after it (a batch started from a batch ends the first).
# Each of damaged, full and nodrive prints exactly one of the batch's
# "installed" and "stopped" lines, and the tree is as that line says.
#
# Exit status: 0 all passed, 1 a check failed, 77 qemu or mtools is missing
# and cannot be installed here, or the FreeDOS floppy is not there (the test
# is then skipped).
set -u

# shellcheck source=tests/dos16/check_helpers.sh
source "$(dirname "$0")/check_helpers.sh"

source_dir="" host_build="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2; shift 2 ;;
    --host-build) host_build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$source_dir" ] || [ -z "$host_build" ] || [ -z "$work" ]; then
  echo "usage: $0 --source DIR --host-build DIR --work DIR" >&2
  exit 2
fi
host_build=$(cd "$host_build" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
pak=$host_build/tovrapak

freedos=${TOVRA_FREEDOS_IMG:-$source_dir/../shared/freedos/FREEDOS.IMG}
if [ ! -f "$freedos" ]; then
  echo "SKIPPED: no FreeDOS floppy at $freedos"
  exit $SKIPPED
fi
require_tools qemu-system-i386:qemu-system-x86 mformat:mtools

# The console output of the group's run, CR dropped.
console() { tr -d '\r' <"$work/$group/console.log"; }
expect_text() {            # TEXT: the console shows it
  if console | grep -qF -- "$1"; then pass; else
    fail "the console lacks '$1'"
    console | tail -n 8
  fi
}
expect_no_text() {         # TEXT
  if ! console | grep -qF -- "$1"; then pass; else fail "the console shows '$1'"; fi
}
expect_count() {           # TEXT N: the console shows TEXT on exactly N lines
  local n
  n=$(console | grep -cF -- "$1")
  if [ "$n" = "$2" ]; then pass; else fail "'$1' on $n lines, $2 expected"; fi
}

# ===========================================================================
# Images
# ===========================================================================

# A FAT16 hard-disk image of CYLINDERS x 16 heads x 63 sectors, one
# partition that starts at sector 63.
PART=@@32256
make_hard_disk() {         # IMAGE CYLINDERS
  local rc=$work/mtoolsrc
  rm -f "$1"
  truncate -s $(($2 * 16 * 63 * 512)) "$1"
  echo "drive x: file=\"$1\" partition=1" >"$rc"
  MTOOLSRC=$rc mpartition -I x: 2>/dev/null &&
    MTOOLSRC=$rc mpartition -c -t "$2" -h 16 -s 63 x: 2>/dev/null &&
    mformat -i "$1$PART" -T $(($2 * 16 * 63 - 63)) -h 16 -s 63 -H 63 ::
}

boot=$work/boot.img
cp "$freedos" "$boot"
chmod u+w "$boot"
printf 'SWITCHES=/N /F\r\nFILES=20\r\nBUFFERS=20\r\nLASTDRIVE=Z\r\nSHELL=C:\\COMMAND.COM C:\\ /E:1024 /P=C:\\AUTOEXEC.BAT\r\n' \
  >"$work/CONFIG.SYS"
mcopy -o -i "$boot" "$work/CONFIG.SYS" ::CONFIG.SYS
mcopy -o -i "$boot" ::COMMAND.COM "$work/COMMAND.COM"
# mov ah,0Dh / int 21h (flush) / xor al,al / out 0F4h,al / ret
printf '\xb4\x0d\xcd\x21\x30\xc0\xe6\xf4\xc3' >"$work/EXIT.COM"
make_hard_disk "$work/control.img" 4
mcopy -i "$work/control.img$PART" "$work/COMMAND.COM" "$work/EXIT.COM" ::
make_hard_disk "$work/target.img" 12
target=$work/target.img   # the target image a run starts from

# ===========================================================================
# The sets
# ===========================================================================

source_tree=$work/source/GAME
mkdir -p "$source_tree"/{DATA/LEVELS/EXTRA,DATA/SOUND,DOC,SAVES}
random_file "$source_tree/GAME.EXE" 150000
random_file "$source_tree/DATA/LEVELS/L1.DAT" 120000
random_file "$source_tree/DATA/LEVELS/L2.DAT" 90000
random_file "$source_tree/DATA/LEVELS/EXTRA/BONUS.DAT" 60000
random_file "$source_tree/DATA/SOUND/MUSIC.BIN" 200000
random_file "$source_tree/DATA/SOUND/FX.BIN" 40000
awk 'BEGIN { for (i = 1; i <= 3000; i++) printf "Chapter %d: how to play, line %d.\r\n", i % 17, i }' \
  >"$source_tree/DOC/MANUAL.TXT"
printf 'Read the manual.\r\n' >"$source_tree/readme.txt"
: >"$source_tree/DOC/EMPTY.TXT"

group="set"
set_dir=$work/set
other_dir=$work/other
# The other set: the same tree, names and archive name, at another level;
# only its mark tells its disks from this set's.
if ! "$pak" disk --size 360 "$source_tree" "$set_dir" >"$work/disk.log" 2>&1 ||
  ! "$pak" disk -1 --size 360 "$source_tree" "$other_dir" >>"$work/disk.log" 2>&1; then
  fail "tovrapak disk failed:"
  cat "$work/disk.log"
  finish
  exit 1
fi
disks=$(find "$set_dir" -maxdepth 1 -name 'DISK*.IMG' | wc -l)
if [ "$disks" = 3 ]; then pass; else
  fail "the set has $disks disks; the groups are written for 3"
  finish
  exit 1
fi

# ===========================================================================
# A run
# ===========================================================================

# run_dos GROUP FLOPPY SWAPS... -- LINES...: boots with FLOPPY in drive B,
# runs LINES on the COM1 console, and at the k-th PAUSE puts the k-th of
# SWAPS into drive B (a copy of it) before the key; a PAUSE beyond them gets
# a key with no swap. The target starts as a copy of $target. The group's
# folder holds the console log and target.img, the target as the run left
# it.
run_dos() {
  group=$1
  local dir=$work/$group floppy=$2
  shift 2
  local swaps=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do swaps+=("$1"); shift; done
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$target" "$dir/target.img"
  cp "$work/control.img" "$dir/control.img"
  cp "$floppy" "$dir/B.IMG"
  { printf 'CTTY COM1\r\n'; printf '%s\r\n' "$@"; printf 'C:\\EXIT\r\n'; } >"$dir/AUTOEXEC.BAT"
  mcopy -o -i "$dir/control.img$PART" "$dir/AUTOEXEC.BAT" ::AUTOEXEC.BAT
  local pipe
  for pipe in serial.in serial.out monitor.in monitor.out; do mkfifo "$dir/$pipe"; done
  # Opened read-write here, so that neither side's open blocks.
  exec 7<>"$dir/serial.in" 8<>"$dir/serial.out" 9<>"$dir/monitor.in" 6<>"$dir/monitor.out"
  cat <&8 >"$dir/console.log" &
  local console_reader=$!
  cat <&6 >"$dir/monitor.log" &
  local monitor_reader=$!
  local started=$SECONDS
  (cd "$dir" && exec timeout 60 qemu-system-i386 -display none -no-reboot -m 16 -boot a \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -chardev pipe,id=console,path=serial -serial chardev:console \
    -chardev pipe,id=monitor,path=monitor -mon chardev=monitor \
    -drive if=floppy,index=0,format=raw,file="$boot" \
    -drive if=floppy,index=1,format=raw,file=B.IMG \
    -drive if=ide,index=0,format=raw,file=control.img \
    -drive if=ide,index=1,format=raw,file=target.img) >"$dir/qemu.log" 2>&1 &
  local emulator=$!
  local answered=0 swap=0
  while kill -0 "$emulator" 2>/dev/null; do
    local prompts
    prompts=$(grep -c "Press any key to continue" "$dir/console.log")
    if [ "$prompts" -gt "$answered" ]; then
      if [ "$swap" -lt ${#swaps[@]} ]; then
        cp "${swaps[$swap]}" "$dir/B$swap.IMG"
        echo "change floppy1 B$swap.IMG raw" >&9
        swap=$((swap + 1))
        sleep 2.2
      fi
      printf '\r' >&7
      answered=$((answered + 1))
    fi
    sleep 0.1
  done
  wait "$emulator"
  local status=$?
  sleep 0.2
  kill "$console_reader" "$monitor_reader" 2>/dev/null
  wait "$console_reader" "$monitor_reader" 2>/dev/null
  exec 6>&- 7>&- 8>&- 9>&-
  echo "[$group] FreeDOS run: $((SECONDS - started)) s"
  # 1 is the debug-exit of EXIT.COM: the lines ran to their end.
  if [ "$status" = 1 ]; then pass; else fail "qemu ended with status $status, not through EXIT.COM"; fi
  if [ "$swap" = ${#swaps[@]} ]; then pass; else fail "$swap of ${#swaps[@]} swaps made: fewer prompts"; fi
}

# The target's tree, read back from the image.
read_target() {            # DIR
  rm -rf "$1"
  mkdir -p "$1"
  mcopy -s -n -m -i "$work/$group/target.img$PART" '::*' "$1/" 2>/dev/null
}

# The source with every name in upper case, as DOS names it.
expected_tree() {          # SOURCE DIR
  rm -rf "$2"
  mkdir -p "$2"
  (cd "$1" && find . -mindepth 1 | sort) | while read -r path; do
    local upper_path
    upper_path=$(echo "$path" | tr '[:lower:]' '[:upper:]')
    if [ -d "$1/$path" ]; then mkdir -p "$2/$upper_path"; else cp "$1/$path" "$2/$upper_path"; fi
  done
}

expect_complete() {        # the whole source installed in D:\GAME, byte for byte
  local dir=$work/$group
  expected_tree "$source_tree" "$dir/expected"
  read_target "$dir/installed"
  if diff -r "$dir/expected" "$dir/installed/GAME" >"$dir/tree.diff" 2>&1; then pass; else
    fail "the installed tree differs from the source:"
    head -n 10 "$dir/tree.diff"
  fi
}

# Exactly one of the batch's two closing lines, and the target as it says:
# "installed" with every file of disk 1 as in the source, "stopped" with at
# least one of them missing or different.
expect_as_reported() {
  local dir=$work/$group installed stopped
  installed=$(console | grep -c "is installed on drive")
  stopped=$(console | grep -c "Installation stopped")
  if [ $((installed + stopped)) = 1 ]; then pass; else
    fail "$installed 'installed' and $stopped 'stopped' lines; exactly one is expected"
    console | tail -n 8
  fi
  read_target "$dir/installed"
  expected_tree "$source_tree" "$dir/expected"
  local directory name whole=1
  while read -r directory name; do
    local path=${directory//\\//}$name
    cmp -s "$dir/expected${path#/GAME}" "$dir/installed$path" || whole=0
  done < <(tr -d '\r' <"$set_dir/DISK1/TOVRA.HDR")
  if [ "$installed" = 1 ] && [ "$whole" = 0 ]; then fail "'installed', but disk 1's files are not all there"; fi
  if [ "$stopped" = 1 ] && [ "$whole" = 1 ]; then fail "'stopped', but every file of disk 1 is there"; fi
  pass
}

images=("$set_dir/DISK1.IMG" "$set_dir/DISK2.IMG" "$set_dir/DISK3.IMG")

# ===========================================================================
# prompt: the set in order, swapped at each prompt
# ===========================================================================

run_dos prompt "${images[0]}" "${images[1]}" "${images[2]}" -- 'B:' 'C:\COMMAND /C INSTALL D'
expect_complete
expect_text "Insert disk 2 of 3 in this drive."
expect_text "Insert disk 3 of 3 in this drive."
expect_count "Press any key to continue" 2
for k in 1 2 3; do expect_text "Disk $k of 3 is installed on drive D."; done
expect_no_text "Installation stopped"

# ===========================================================================
# order: started on disk 2; then 1, 3, 1 again, another set's 2, 2, 3
# ===========================================================================

run_dos order "${images[1]}" "${images[0]}" "${images[2]}" "${images[0]}" "$other_dir/DISK2.IMG" \
  "${images[1]}" "${images[2]}" -- 'B:' 'C:\COMMAND /C INSTALL D'
expect_complete
expect_text "The disk in the drive is disk 2 of 3, not disk 1."
expect_text "The disk in the drive is disk 3 of 3, not disk 2."
expect_text "The disk in the drive is disk 1 of 3, not disk 2."
expect_text "The disk in the drive is disk 2 of 3 of another set, not disk 2 of 3."
expect_count "Insert disk 1 of 3 in this drive." 1
expect_count "Insert disk 2 of 3 in this drive." 4
expect_count "Insert disk 3 of 3 in this drive." 1
for k in 1 2 3; do expect_count "Disk $k of 3 is installed on drive D." 1; done
expect_no_text "Installation stopped"

# ===========================================================================
# damaged, full, nodrive: one closing line, and the tree as it says
# ===========================================================================

# One flipped byte in the middle of disk 1's archive.
damaged=$work/DAMAGED.IMG
cp "${images[0]}" "$damaged"
mcopy -n -i "$damaged" ::GAME.ARC "$work/GAME.ARC"
size=$(stat -c %s "$work/GAME.ARC")
flip_byte() {       # FILE OFFSET: XOR the byte at OFFSET with 1
  local byte
  byte=$(od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' ')
  printf '%b' "\\x$(printf %02x $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
flip_byte "$work/GAME.ARC" $((size / 2))
mcopy -o -i "$damaged" "$work/GAME.ARC" ::GAME.ARC
run_dos damaged "$damaged" -- 'B:' 'C:\COMMAND /C INSTALL D /B'
expect_as_reported
expect_text "Installation stopped: disk 1 of 3 is incomplete on drive D."

# A target with too little room left: a 1-cylinder disk (about 500 KB) with
# a file that leaves about 100 KB.
make_hard_disk "$work/small.img" 1
# mdir groups the digits with blanks: "1 944 064 bytes free".
free=$(mdir -i "$work/small.img$PART" :: | sed -n 's/ bytes free//p' | tr -cd '0-9')
if [ "${free:-0}" -gt 200000 ] && [ "$free" -lt 2000000 ]; then
  head -c $((free - 100000)) /dev/zero >"$work/FILLER.BIN"
  mcopy -i "$work/small.img$PART" "$work/FILLER.BIN" ::
else
  group=full
  fail "the small target shows '$free' bytes free"
fi
target=$work/small.img
run_dos full "${images[0]}" -- 'B:' 'C:\COMMAND /C INSTALL D /B'
target=$work/target.img
expect_as_reported
expect_text "Installation stopped: disk 1 of 3 is incomplete on drive D."

run_dos nodrive "${images[0]}" -- 'B:' 'C:\COMMAND /C INSTALL E /B'
expect_as_reported
expect_text "Installation stopped: disk 1 of 3 is incomplete on drive E."
read_target "$work/$group/installed"
if [ -z "$(ls -A "$work/$group/installed")" ]; then pass; else fail "drive D was written to"; fi

# ===========================================================================
# elsewhere: started from drive C
# ===========================================================================

run_dos elsewhere "${images[0]}" -- 'C:' 'C:\COMMAND /C B:\INSTALL D'
expect_text "change to the drive that holds the disk"
expect_no_text "VOMBEL: Directory Utility"
expect_no_text "Installation of"
read_target "$work/$group/installed"
if [ -z "$(ls -A "$work/$group/installed")" ]; then pass; else fail "drive D was written to"; fi

# ===========================================================================
# status: the exit statuses as ERRORLEVEL reads them
# ===========================================================================

# A floppy with the programs in its root and a folder per case:
#   \OK    disk 1's list and archive: TOVRA 1, VOMBEL 1
#   \MISS  a list entry with no member: TOVRA 2; no VOMBEL.LST: VOMBEL 0
#   \BAD   the first member's header damaged: TOVRA 3
status_img=$work/STATUS.IMG
mformat -C -i "$status_img" -f 1440 ::
mcopy -i "$status_img" "$set_dir/DISK1/TOVRA.COM" "$set_dir/DISK1/VOMBEL.COM" ::
mmd -i "$status_img" ::OK ::MISS ::BAD
mcopy -i "$status_img" "$set_dir/DISK1/TOVRA.HDR" "$set_dir/DISK1/VOMBEL.LST" "$set_dir/DISK1/GAME.ARC" ::OK
printf '\\GAME\\ NOSUCH.TXT\r\n' >"$work/MISS.HDR"
mcopy -i "$status_img" "$work/MISS.HDR" ::MISS/TOVRA.HDR
mcopy -i "$status_img" "$set_dir/DISK1/GAME.ARC" ::MISS/GAME.ARC
cp "$set_dir/DISK1/GAME.ARC" "$work/BAD.ARC"
flip_byte "$work/BAD.ARC" 3
mcopy -i "$status_img" "$work/BAD.ARC" ::BAD/GAME.ARC
mcopy -i "$status_img" "$set_dir/DISK1/TOVRA.HDR" ::BAD/TOVRA.HDR
level_lines() {            # NAME: one line that prints NAME=k for ERRORLEVEL k, 0 to 4
  local k
  for k in 0 1 2 3; do echo "IF ERRORLEVEL $k IF NOT ERRORLEVEL $((k + 1)) ECHO $1=$k"; done
  echo "IF ERRORLEVEL 4 ECHO $1=4 or more"
}
mapfile -t status_lines < <(
  echo 'B:'
  echo 'CD \OK'; echo 'B:\VOMBEL D'; level_lines VOMBEL-LIST
  echo 'B:\TOVRA GAME.ARC D'; level_lines TOVRA-INSTALLED
  echo 'B:\TOVRA'; level_lines TOVRA-NOARGUMENT
  echo 'CD \MISS'; echo 'B:\VOMBEL D'; level_lines VOMBEL-NOLIST
  echo 'B:\TOVRA GAME.ARC D'; level_lines TOVRA-NOMEMBER
  echo 'CD \BAD'; echo 'B:\TOVRA GAME.ARC D'; level_lines TOVRA-BADHEADER)
run_dos status "$status_img" -- "${status_lines[@]}"
for expected in VOMBEL-LIST=1 TOVRA-INSTALLED=1 TOVRA-NOARGUMENT=0 VOMBEL-NOLIST=0 TOVRA-NOMEMBER=2 \
  TOVRA-BADHEADER=3; do
  # The echoed command line shows "ECHO NAME=k"; the result is a line of its own.
  if console | grep -qx -- "$expected"; then pass; else
    fail "ERRORLEVEL: ${expected%=*} is not ${expected#*=}: $(console | grep -x -- "${expected%=*}=.*")"
  fi
done

# ===========================================================================
# lastslash: names in VOMBEL.LST that end in a backslash, and the root
# ===========================================================================

# Drive D holds \APP with two files and a file in its root; VOMBEL.LST
# (in D:\ too) names \APP\, \NEW\ and \.
lastslash=$work/lastslash-drive
mkdir -p "$lastslash/APP"
printf 'first\r\n' >"$lastslash/APP/ONE.TXT"
head -c 1234 /dev/zero >"$lastslash/APP/TWO.BIN"
printf '\\APP\\\r\n\\NEW\\\r\n\\\r\n' >"$lastslash/VOMBEL.LST"
cp "$work/target.img" "$work/lastslash.img"
mcopy -s -i "$work/lastslash.img$PART" "$lastslash/APP" "$lastslash/VOMBEL.LST" ::
target=$work/lastslash.img
run_dos lastslash "${images[0]}" -- 'D:' 'B:\VOMBEL D' 'B:\VOMBEL P'
target=$work/target.img
read_target "$work/$group/installed"
if [ -d "$work/$group/installed/NEW" ]; then pass; else fail "\\NEW\\ was not created"; fi
# The host build on the same drive; its rows and listing must be the DOS
# build's.
host_drive=$work/$group/host-drive
cp -r "$lastslash" "$host_drive"
(cd "$host_drive" && DOS_DRIVE_D=$host_drive DOS_DATE=2000-01-01 "$host_build/vombel" D >"$work/$group/host-report.txt"
  DOS_DRIVE_D=$host_drive DOS_DATE=2000-01-01 "$host_build/vombel" P >"$work/$group/host-list.txt")
# The report's rows and the listing's lines: the heading, its date and the
# echoed command lines (D:\>...) left out.
rows() { tr -d '\r' | grep -E '^D:\\|file\(s\)|File\(s\)' | grep -v '>'; }
if diff <(cat "$work/$group/host-report.txt" "$work/$group/host-list.txt" | rows) \
  <(console | sed -n '/B:\\VOMBEL D/,$p' | rows) >"$work/$group/rows.diff"; then pass; else
  fail "the DOS build's rows differ from the host build's (<, host; >, DOS):"
  head -n 12 "$work/$group/rows.diff"
fi
expect_text "D:\\APP\\ "
expect_no_text "D:\\APP\\\\"
expect_no_text 'impossible to create'

# ===========================================================================
# pairs, pairstop: disks of several archive-and-list pairs
# ===========================================================================

pairs_tree=$work/source-pairs/GAME
make_pairs_tree "$pairs_tree"
pairs_set=$work/pairs-set
group=pairs
if "$pak" disk --size 360 "$pairs_tree" "$pairs_set" >"$work/pairs-disk.log" 2>&1 &&
  [ -d "$pairs_set/DISK2/PAIR2" ] && [ ! -d "$pairs_set/DISK3" ]; then pass; else
  fail "not a set of two disks of two pairs: $(cat "$work/pairs-disk.log")"
fi
game_tree=$source_tree
source_tree=$pairs_tree
run_dos pairs "$pairs_set/DISK2.IMG" "$pairs_set/DISK1.IMG" "$pairs_set/DISK2.IMG" -- 'B:' 'C:\COMMAND /C INSTALL D'
expect_complete
expect_text "The disk in the drive is disk 2 of 2, not disk 1."
expect_count "Insert disk 1 of 2 in this drive." 1
expect_count "Insert disk 2 of 2 in this drive." 1
for k in 1 2; do expect_count "Disk $k of 2 is installed on drive D." 1; done
expect_count "Installation of GAME.ARC in drive D:" 4
expect_no_text "Installation stopped"
expect_no_text "Invalid directory"

# One flipped byte in the middle of disk 1's second archive.
pairstop=$work/PAIRSTOP.IMG
cp "$pairs_set/DISK1.IMG" "$pairstop"
mcopy -n -i "$pairstop" ::PAIR2/GAME.ARC "$work/PAIR2.ARC"
flip_byte "$work/PAIR2.ARC" $(($(stat -c %s "$work/PAIR2.ARC") / 2))
mcopy -o -i "$pairstop" "$work/PAIR2.ARC" ::PAIR2/GAME.ARC
run_dos pairstop "$pairstop" -- 'B:' 'C:\COMMAND /C INSTALL D /B' 'DIR /B'
expect_text "Installation stopped: disk 1 of 2 is incomplete on drive D."
expect_no_text "is installed on drive"
expect_count "Installation of GAME.ARC in drive D:" 2
# Back in the root of B: the DIR after the stop lists the disk's own files.
expect_text "DISK1.ID"
read_target "$work/$group/installed"
expected_tree "$pairs_tree" "$work/$group/expected"
expect_stop_in_second_pair "$pairs_set/DISK1" "$work/$group/expected" "$work/$group/installed"
source_tree=$game_tree

finish
