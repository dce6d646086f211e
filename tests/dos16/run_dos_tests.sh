#!/usr/bin/env bash
# Runs TOVRA.COM and VOMBEL.COM in the DOSBox emulator and checks them from
# the host: the files they write, their standard output and standard error
# against the host build's for the same case (line ends aside), and their
# exit statuses.
#
#   run_dos_tests.sh --source DIR --host-build DIR --dos-build DIR --work DIR
#
#   --source      the project's top folder
#   --host-build  a host build holding tovra, vombel and tovrapak
#   --dos-build   where the .COM programs are built (cmake -S dos/dos16)
#   --work        scratch folder; emptied first
#
# Each group of cases is one emulator run: the group lays out its drives as
# folders, every case becomes a few lines of one batch file, and the host
# build then runs the same cases on its own copy of the same folders. The
# emulator's shell cannot redirect standard error, so cases that need it run
# under RUNWITH.COM, a test tool that hands the program a file as standard
# error (and can keep memory short, for "Out of memory.").
#
# Exit status: 0 all passed, 1 a check failed, 77 the emulator is missing
# and cannot be installed here (the test is then skipped).
set -u

SKIPPED=77

source_dir="" host_build="" dos_build="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --source) source_dir=$2; shift 2 ;;
    --host-build) host_build=$2; shift 2 ;;
    --dos-build) dos_build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$source_dir" ] || [ -z "$host_build" ] || [ -z "$dos_build" ] || [ -z "$work" ]; then
  echo "usage: $0 --source DIR --host-build DIR --dos-build DIR --work DIR" >&2
  exit 2
fi
source_dir=$(cd "$source_dir" && pwd)
host_build=$(cd "$host_build" && pwd)
mkdir -p "$dos_build" "$work"
dos_build=$(cd "$dos_build" && pwd)
work=$(cd "$work" && pwd)

# ===========================================================================
# Tools: the emulator and the 16-bit build
# ===========================================================================

can_install() {
  [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null
}

install_packages() {
  echo "installing $*"
  (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@") >/dev/null
}

if ! command -v dosbox >/dev/null; then
  if can_install; then
    install_packages dosbox || true
  fi
  if ! command -v dosbox >/dev/null; then
    echo "SKIPPED: dosbox is not installed and cannot be installed here"
    exit $SKIPPED
  fi
fi

build_dos_programs() {
  cmake -S "$source_dir/dos/dos16" -B "$dos_build" >"$work/dos-build.log" 2>&1 &&
    cmake --build "$dos_build" -j"$(nproc)" >>"$work/dos-build.log" 2>&1
}
if ! build_dos_programs; then
  # The 16-bit code needs only the compiler's own headers, but some set-ups
  # want the multilib runtime beside it.
  if can_install && ! dpkg -s g++-multilib >/dev/null 2>&1; then
    install_packages g++-multilib
  fi
  if ! build_dos_programs; then
    cat "$work/dos-build.log"
    echo "FAILED: the DOS programs do not build"
    exit 1
  fi
fi
for program in tovra vombel tovrapak; do
  if [ ! -x "$host_build/$program" ]; then
    echo "FAILED: $host_build/$program is missing"
    exit 1
  fi
done

# The end of the BSS of a program, from its link map: the least memory it
# needs besides its stack.
bss_end() {
  local value
  value=$(awk '$2 == "dos16_bss_end" { print $1; exit }' "$dos_build/$1.map")
  echo $((value))
}

# A copy of PROGRAM.COM, as NAME.COM among the programs, whose test for a 386
# always fails: the test's first conditional jump, to the refusal, made a
# plain short jump (0x74 to 0xEB). The emulator's processor is a 386 or
# later, so this is how the refusal path runs here at all.
make_refusing_copy() {     # PROGRAM NAME
  local elf="$dos_build/$1.elf" copy="$group_dir/programs/$2.COM" address offset
  address=$(objdump -d -m i8086 --start-address=0x100 --stop-address=0x140 "$elf" |
    awk -F'\t' '$3 ~ /^je / { a = $1; sub(/^ */, "", a); sub(/:$/, "", a); print a; exit }')
  [ -n "$address" ] || return 1
  offset=$((16#$address - 0x100))
  mkdir -p "$group_dir/programs"
  cp "$dos_build/$1.COM" "$copy"
  [ "$(od -An -tx1 -j$offset -N1 "$copy" | tr -d ' ')" = 74 ] || return 1
  printf '\353' | dd of="$copy" bs=1 seek=$offset conv=notrunc status=none
}

# ===========================================================================
# Checks
# ===========================================================================

failures=0
checks=0
detach=""
command -v setsid >/dev/null && detach="setsid -w"

pass() { checks=$((checks + 1)); }
fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  echo "FAIL [$group] $*"
}

# DOS writes CR LF at every line end; the host writes LF.
strip_cr() { sed 's/\r$//' "$1"; }

# Directory order is the platform's: the emulator sorts names, the host
# shows them as its file system keeps them. The per-file lines of a listing
# (five blanks in front) are compared in sorted order within each directory.
sort_file_lines() {
  awk '
    function flush() { if (n) { cmd = "sort"; for (i = 1; i <= n; i++) print lines[i] | cmd; close(cmd); n = 0 } }
    /^     / { lines[++n] = $0; next }
    { flush(); print }
    END { flush() }'
}

# Case names are DOS file names (8 characters at most), upper case in files.
dos_out() { echo "$group_dir/out-dos/${1^^}"; }
host_out() { echo "$group_dir/out-host/${1^^}"; }

expect_status() {          # CASE STATUS: both builds ended with STATUS
  local id=$1 want=$2 dos host
  dos=$(strip_cr "$(dos_out "$id.ST")" 2>/dev/null | tr -d ' ')
  host=$(cat "$(host_out "$id.ST")" 2>/dev/null)
  if [ "$dos" = "$want" ] && { [ -z "${3:-}" ] || [ "$host" = "$want" ]; }; then
    pass
  else
    fail "$id: exit status: DOS '${dos:-none}', host '${host:-none}', expected $want"
  fi
}

expect_dos_status() {      # CASE STATUS: a case only the emulator runs
  expect_status "$1" "$2" ""
}

compare_stream() {         # CASE EXTENSION NAME [sorted]
  local id=$1 ext=$2 name=$3 dos_file host_file
  dos_file=$(dos_out "$id.$ext")
  host_file=$(host_out "$id.$ext")
  if [ ! -f "$dos_file" ]; then
    fail "$id: no $name from the emulator"
    return
  fi
  local filter=cat
  [ "${4:-}" = sorted ] && filter=sort_file_lines
  if diff <(strip_cr "$dos_file" | $filter) <($filter <"$host_file") >"$group_dir/$id.$ext.diff"; then
    pass
  else
    fail "$id: $name differs from the host build's (< DOS, > host):"
    head -n 20 "$group_dir/$id.$ext.diff"
  fi
}

expect_same_stdout() { compare_stream "$1" OUT "standard output" "${2:-}"; }
expect_same_stderr() { compare_stream "$1" ERR "standard error"; }

expect_dos_text() {        # CASE EXTENSION FORMAT: the emulator's stream is the printf text
  local id=$1 ext=$2 format=$3
  # shellcheck disable=SC2059 # the format is the expected text
  if [ "$(strip_cr "$(dos_out "$id.$ext")" 2>/dev/null; echo x)" = "$(printf "$format"; echo x)" ]; then
    pass
  else
    fail "$id: $ext is not as expected:"
    strip_cr "$(dos_out "$id.$ext")" 2>/dev/null | od -c | head -n 10
  fi
}

# CASE: the emulator's screen after the program shows what the host program
# wrote to its two streams, from the top left corner on (the screen was
# cleared), and nothing else. A BEL rings rather than shows.
expect_screen() {
  local id=$1
  if diff <(strip_cr "$(dos_out "$id.SCR")" | sed 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}') \
          <(tr -d '\a' <"$(host_out "$id.OUT")" | sed 's/ *$//' | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}') \
          >"$group_dir/$id.SCR.diff"; then
    pass
  else
    fail "$id: the screen differs from the host build's output (< screen, > host):"
    head -n 20 "$group_dir/$id.SCR.diff"
  fi
}

expect_crlf() {            # CASE: every line the emulator wrote ends in CR LF
  if [ -s "$(dos_out "$1.OUT")" ] && ! grep -q $'[^\r]$' "$(dos_out "$1.OUT")"; then
    pass
  else
    fail "$1: a line of standard output does not end in CR LF"
  fi
}

expect_host_has() {        # CASE EXTENSION TEXT: the case means what it says
  if grep -qF -- "$3" "$(host_out "$1.$2")"; then
    pass
  else
    fail "$1: the host's $2 lacks '$3'; the case does not test what it should"
  fi
}

expect_same_tree() {       # DRIVE: the emulator's folder matches the host's
  local drive=$1
  if diff -r "$group_dir/dos/$drive" "$group_dir/host/$drive" >"$group_dir/tree-$drive.diff"; then
    pass
  else
    fail "drive ${drive^^}: files differ between the emulator and the host build:"
    head -n 20 "$group_dir/tree-$drive.diff"
  fi
}

expect_same_file() {       # FILE REFERENCE
  if cmp -s "$1" "$2"; then
    pass
  else
    fail "${1#"$group_dir"/} differs from ${2#"$work"/}"
  fi
}

# ===========================================================================
# Groups: one emulator run each
# ===========================================================================
# A group lays out its drives as folders $group_dir/dos/<letter>, then adds
# cases; run_group copies the folders for the host build, runs the batch in
# the emulator and the same cases on the host, and the group's checks follow.

start_group() {
  group=$1
  group_dir="$work/$1"
  rm -rf "$group_dir"
  mkdir -p "$group_dir/dos/c" "$group_dir/out-dos" "$group_dir/out-host"
  batch=()
  host_cases=()
  host_date=""
}

# Lines of the batch that record the exit status of the command before them.
# The emulator's shell opens a line's redirection before it tests the IF, so
# every line appends and the conditions exclude each other.
record_status() {
  local file="O:\\${1^^}.ST"
  batch+=("IF NOT ERRORLEVEL 1 ECHO 0 >> $file"
          "IF ERRORLEVEL 1 IF NOT ERRORLEVEL 2 ECHO 1 >> $file"
          "IF ERRORLEVEL 2 IF NOT ERRORLEVEL 3 ECHO 2 >> $file"
          "IF ERRORLEVEL 3 IF NOT ERRORLEVEL 4 ECHO 3 >> $file"
          "IF ERRORLEVEL 4 IF NOT ERRORLEVEL 255 ECHO 4-254 >> $file"
          "IF ERRORLEVEL 255 ECHO 255 >> $file")
}

dos_command() {            # PROGRAM ARGUMENTS: as the batch writes it
  local program=${1^^}
  shift
  echo "P:\\$program.COM${*:+ $*}"
}

# add_case ID DIRECTORY MODE PROGRAM [ARGUMENTS...]
#   DIRECTORY  the current directory on drive C ("" for the root)
#   MODE       direct   started by the emulator's shell, standard output kept
#              errors   under RUNWITH, standard error kept too
#              squeeze:BYTES   under RUNWITH with about BYTES of memory;
#                       the emulator only
#              console  on the emulator's screen, which SCREEN.COM then
#                       prints; the host keeps standard output and standard
#                       error together in one file
add_case() {
  local id=${1^^} directory=$2 mode=$3 program=$4
  shift 4
  batch+=("CD \\$directory")
  case "$mode" in
    direct) batch+=("$(dos_command "$program" "$@") > O:\\$id.OUT") ;;
    errors) batch+=("P:\\RUNWITH.COM O:\\$id.ERR 0 $(dos_command "$program" "$@") > O:\\$id.OUT") ;;
    squeeze:*) batch+=("P:\\RUNWITH.COM O:\\$id.ERR ${mode#squeeze:} $(dos_command "$program" "$@") > O:\\$id.OUT") ;;
    console) batch+=("$(dos_command "$program" "$@")") ;;
  esac
  record_status "$id"
  if [ "$mode" = console ]; then
    batch+=("P:\\SCREEN.COM > O:\\$id.SCR")
  fi
  if [ "${mode%%:*}" != squeeze ]; then
    host_cases+=("$id|$directory|$host_date|$mode|$program|$*")
  fi
}

# Sets the emulator's date for the cases that follow, and the host's.
set_date() {
  batch+=("P:\\SETDATE.COM $1")
  host_date=$1
}

run_group() {
  cp -a "$group_dir/dos" "$group_dir/host"
  mkdir -p "$group_dir/programs"
  cp "$dos_build"/{TOVRA,VOMBEL,SETDATE,RUNWITH,SCREEN}.COM "$group_dir/programs/"

  local conf="$group_dir/dosbox.conf" drive
  {
    printf '[sdl]\nfullscreen=false\n[dosbox]\nmemsize=16\n[cpu]\ncore=auto\ncycles=max\n'
    printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\n'
    for drive in "$group_dir"/dos/?; do
      printf 'mount %s "%s"\n' "$(basename "$drive")" "$drive"
    done
    printf 'mount o "%s"\nmount p "%s"\n' "$group_dir/out-dos" "$group_dir/programs"
    printf '@ECHO OFF\nC:\nCALL P:\\CASES.BAT\n'
    printf 'ECHO done > O:\\DONE.TXT\nexit\n'
  } >"$conf"
  # The cases go in a batch file of their own: the emulator's [autoexec]
  # holds only so many lines.
  printf '%s\n' "@ECHO OFF" "${batch[@]}" >"$group_dir/programs/CASES.BAT"
  sed -i 's/$/\r/' "$conf" "$group_dir/programs/CASES.BAT"

  local started=$SECONDS
  HOME="$group_dir" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 300 dosbox -noconsole -conf "$conf" >"$group_dir/dosbox.log" 2>&1
  if [ ! -f "$group_dir/out-dos/DONE.TXT" ]; then
    fail "the emulator did not finish the batch ($((SECONDS - started)) s); see $group_dir/dosbox.log"
  fi
  echo "[$group] emulator run: $((SECONDS - started)) s"

  local record id directory date mode program arguments
  for record in "${host_cases[@]}"; do
    IFS='|' read -r id directory date mode program arguments <<<"$record"
    local output errors
    output=$(host_out "$id.OUT")
    errors=$(host_out "$id.ERR")
    # On the console the two streams meet on one screen: one file here.
    [ "$mode" = console ] && errors=$output
    local environment=(DOS_DATE="$date")
    for drive in "$group_dir"/host/?; do
      environment+=("DOS_DRIVE_$(basename "${drive^^}")=$drive")
    done
    # No controlling terminal: the host programs clear the screen of one.
    # shellcheck disable=SC2086 # the arguments are words, as on DOS
    (cd "$group_dir/host/c/${directory//\\//}" &&
      if [ "$errors" = "$output" ]; then
        env "${environment[@]}" $detach "$host_build/$program" $arguments >"$output" 2>&1 </dev/null
      else
        env "${environment[@]}" $detach "$host_build/$program" $arguments >"$output" 2>"$errors" </dev/null
      fi
      echo $? >"$(host_out "$id.ST")")
  done
}

# ===========================================================================
# Installer
# ===========================================================================

make_archives() {
  local source="$group_dir/source" c="$group_dir/dos/c"
  mkdir -p "$source"
  # About a megabyte of text that compresses well, with enough variety to
  # take many blocks, matches and distances.
  awk 'BEGIN { for (i = 1; i <= 16000; i++) printf "line %d: the quick brown fox %d jumps over %x lazy dogs\n", i, i % 97, i * 7919 }' >"$source/BIG.TXT"
  head -c 5000 /dev/urandom >"$source/RAND.BIN"
  head -c 4096 /dev/urandom >"$source/B4096.BIN"
  head -c 4097 /dev/urandom >"$source/B4097.BIN"
  : >"$source/EMPTY.DAT"

  local pak="$host_build/tovrapak"
  # shellcheck disable=SC1003 # a DOS directory word, backslashes and all
  "$pak" create --dir '\APP\' "$c/DISK.ARC" "$source"/{BIG.TXT,RAND.BIN,B4096.BIN,B4097.BIN,EMPTY.DAT} >/dev/null &&
    "$pak" create -0 "$c/CRCBAD.ARC" "$source"/{RAND.BIN,EMPTY.DAT,B4096.BIN} >/dev/null || return 1
  # One byte of RAND.BIN's data changed: the first member's data begins after
  # the size word, the 18 fixed header bytes, the name, the header CRC and
  # the empty extension list.
  local offset=$((2 + 18 + 8 + 2 + 2 + 100)) byte
  byte=$(od -An -tu1 -j$offset -N1 "$c/CRCBAD.ARC" | tr -d ' ')
  # shellcheck disable=SC2059 # an octal escape made on the spot
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
    dd of="$c/CRCBAD.ARC" bs=1 seek=$offset conv=notrunc status=none
  # An archive without its terminating zero.
  head -c -2 "$c/DISK.ARC" >"$c/TRUNC.ARC"
}

hdr() {                    # FILE LINES...: a list file with CR LF line ends
  local file=$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\r\n' "$@" >"$file"
}

group_installer() {
  start_group installer
  local c="$group_dir/dos/c"
  if ! make_archives; then
    fail "tovrapak could not make the archives"
    return
  fi
  mkdir -p "$group_dir"/dos/{d,e,f}/APP
  hdr "$c/INST/TOVRA.HDR" '\APP\ BIG.TXT' '\APP\ RAND.BIN' '\APP\ B4096.BIN' '\APP\ B4097.BIN' '\APP\ EMPTY.DAT'
  hdr "$c/BAD/TOVRA.HDR" '\APP\ RAND.BIN' '\APP\ NOPE.TXT' '\MISSING\ B4096.BIN' '\APP\ EMPTY.DAT' '\APP\ rand.bin'
  hdr "$c/TRUNC/TOVRA.HDR" '\APP\ RAND.BIN' '\APP\ NOPE.TXT' '\APP\ EMPTY.DAT'
  hdr "$c/OOM/TOVRA.HDR" '\APP\ BIG.TXT'
  hdr "$c/SMALL/TOVRA.HDR" '\APP\ RAND.BIN' '\APP\ NOPE.TXT' '\MISSING\ B4096.BIN' '\APP\ B4097.BIN'

  local tovra_needs
  tovra_needs=$(bss_end TOVRA)

  add_case install INST direct tovra '\DISK.ARC' d
  add_case screen SMALL console tovra '\DISK.ARC' e
  add_case progress INST errors tovra '\DISK.ARC' E
  add_case damaged BAD errors tovra '\CRCBAD.ARC' d
  add_case trunc TRUNC errors tovra '\TRUNC.ARC' d
  add_case noargs INST direct tovra
  add_case badlet INST direct tovra '\DISK.ARC' I
  add_case noarc INST direct tovra '\NONE.ARC' d
  add_case nolist "" direct tovra '\DISK.ARC' d
  # Room for the program and its stack but not for the 4096-byte window.
  add_case nowindow OOM squeeze:$((tovra_needs + 4096 + 2048)) tovra '\DISK.ARC' f
  # Not even room for the stack: start-up refuses to run.
  add_case noroom OOM squeeze:"$tovra_needs" tovra '\DISK.ARC' f
  # A processor older than a 386, as far as the program can tell.
  if make_refusing_copy TOVRA OLDCPU; then
    batch+=("CD \\INST" "P:\\OLDCPU.COM \\DISK.ARC d > O:\\OLDCPU.OUT")
    record_status oldcpu
  else
    fail "no conditional jump to the refusal at TOVRA.COM's start"
  fi
  run_group

  # Every member, stored and compressed, written in full.
  if "$host_build/tovrapak" list "$group_dir/dos/c/DISK.ARC" | grep -q '^BIG.TXT  *packed'; then
    pass
  else
    fail "BIG.TXT is not a compressed member of DISK.ARC"
  fi
  expect_status install 1 host
  expect_same_stdout install
  expect_crlf install
  local name
  for name in BIG.TXT RAND.BIN B4096.BIN B4097.BIN EMPTY.DAT; do
    expect_same_file "$group_dir/dos/d/APP/$name" "$group_dir/source/$name"
    expect_same_file "$group_dir/dos/e/APP/$name" "$group_dir/source/$name"
  done
  # One dot per 4096 bytes written, and the dots before the line ends.
  # On the console: the screen cleared, the dots and messages of standard
  # error between the lines of standard output, as written.
  expect_status screen 2 host
  expect_screen screen
  expect_status progress 1 host
  expect_same_stdout progress
  expect_same_stderr progress
  # A data CRC error, a missing member, a destination that cannot be
  # created, a name in the wrong case.
  expect_status damaged 2 host
  expect_same_stdout damaged
  expect_same_stderr damaged
  expect_host_has damaged ERR "CRC error"
  expect_host_has damaged ERR "Can't open 'D:\\MISSING\\B4096.BIN'"
  expect_host_has damaged OUT "$(printf '\a')ERROR: file not found!"
  # A lookup that runs past the last member of an unterminated archive.
  expect_status trunc 3 host
  expect_same_stdout trunc
  expect_same_stderr trunc
  expect_host_has trunc ERR "Bad header"
  # Runs that cannot start.
  for name in noargs badlet noarc nolist; do
    expect_status $name 0 host
    expect_same_stdout $name
  done
  # The window does not fit: "Out of memory." ends the run, the destination
  # stays empty.
  expect_dos_status nowindow 3
  expect_dos_text nowindow OUT 'Installation of \\DISK.ARC in drive F:\nWriting BIG.TXT      in F:\\APP\\ '
  expect_dos_text nowindow ERR '\nOut of memory.\n'
  if [ -f "$group_dir/dos/f/APP/BIG.TXT" ] && [ ! -s "$group_dir/dos/f/APP/BIG.TXT" ]; then
    pass
  else
    fail "nowindow: F:\\APP\\BIG.TXT should exist and be empty"
  fi
  expect_dos_status noroom 0
  expect_dos_text noroom OUT 'Not enough memory\n'
  expect_dos_status oldcpu 0
  expect_dos_text oldcpu OUT 'This program needs a 386 or later.\n'
  # Both builds left the same files behind.
  expect_same_tree d
  expect_same_tree e
}

# ===========================================================================
# Directory utility
# ===========================================================================

sized_file() {             # FILE BYTES
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
}

group_directory_utility() {
  start_group directory_utility
  local c="$group_dir/dos/c" d="$group_dir/dos/d"
  hdr "$c/VOMBEL.LST" '\DATA' '\NEW' '\TEMP' '\DATA\FOO.TXT' '\ALPHA\BRAVO\CHARLIE\D' 'REL' '\MISSING\CHILD' ''
  sized_file "$c/DATA/FOO.TXT" 1234
  sized_file "$c/DATA/BAR.EXE" 12345
  sized_file "$c/DATA/README" 0
  sized_file "$c/DATA/BIG.DAT" 1234567
  sized_file "$c/DATA/SUB/INNER.TXT" 10
  mkdir -p "$c/TEMP" "$c/NOLIST"
  sized_file "$c/ALPHA/BRAVO/CHARLIE/D/X.Y" 1
  sized_file "$c/REL/ONE.TXT" 999
  sized_file "$c/REL/TWO.TXT" 1001
  sized_file "$d/DATA/OTHER.BIN" 1000000
  local lines=() i
  for i in $(seq -w 1 30); do lines+=("\\D$i"); done
  hdr "$c/LIST30/VOMBEL.LST" "${lines[@]}"

  set_date 2024-03-07
  add_case report "" direct vombel
  add_case again "" direct vombel C:
  add_case listing "" direct vombel p
  add_case other "" direct vombel d
  add_case nodrive "" direct vombel h
  add_case neither "" direct vombel 1
  add_case listp "" direct vombel P C
  add_case nolist NOLIST direct vombel
  add_case thirty LIST30 direct vombel c
  set_date 1999-12-31
  add_case y1999 "" direct vombel c
  set_date 2000-01-01
  add_case y2000 "" direct vombel c
  add_case screen "" console vombel
  if make_refusing_copy VOMBEL OLDCPU; then
    batch+=("CD \\" "P:\\OLDCPU.COM C > O:\\OLDCPU.OUT")
    record_status oldcpu
  else
    fail "no conditional jump to the refusal at VOMBEL.COM's start"
  fi
  run_group

  local id
  for id in report again other nodrive neither thirty y1999 y2000; do
    expect_status $id 1 host
    expect_same_stdout $id
  done
  for id in listing listp; do
    expect_status $id 1 host
    expect_same_stdout $id sorted
  done
  expect_status nolist 0 host
  expect_same_stdout nolist
  # Refused before it reads its list: no directory made (the trees below).
  expect_dos_status oldcpu 0
  expect_dos_text oldcpu OUT 'This program needs a 386 or later.\n'
  expect_status screen 1 host
  expect_screen screen
  expect_crlf report
  expect_host_has report OUT "Report of 03/07/124"
  expect_host_has report OUT "C:\\NEW               | Creation of a NEW sub-directory"
  expect_host_has again OUT "C:\\DATA              |    4 file(s) with a total of  1,248,146 byte(s)"
  expect_host_has y1999 OUT "Report of 12/31/99"
  expect_host_has y2000 OUT "Report of 01/01/100"
  expect_same_tree c
  expect_same_tree d
}

# ===========================================================================

group=setup
group_installer
group_directory_utility

echo "$checks checks, $failures failed"
[ "$failures" = 0 ]
