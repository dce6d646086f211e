#!/usr/bin/env bash
# Installs disk sets made by `tovrapak disk` in the DOSBox emulator, the way a
# user would, and checks the result from the host.
#
#   run_disk_tests.sh --host-build DIR --work DIR
#
#   --host-build  a build holding tovrapak (which carries the .COM programs)
#   --work        scratch folder; emptied first
#
# Groups, one emulator run each:
#   images   a tree of nested folders that needs three 360 KB disks, with a
#            file of the author's own on every disk and one on disk 1, installed
#            from the images one at a time with INSTALL C /B and compared byte
#            for byte with the source; the usage line for a missing or wrong
#            drive; the stop when a program cannot start.
#   prompt   INSTALL C without /B: drive A is a host folder holding disk 1.
#            PAUSE reads its key from standard input, which the batch gets
#            from a named pipe; while the emulator waits in that read, the
#            host checks that only disk 1 is installed, puts the next disk's
#            files into drive A's folder (the swap) and writes the key.
#   pairs    a set of two 360 KB disks of two archive-and-list pairs each
#            (the second in PAIR2), installed from the images with INSTALL
#            C /B and compared byte for byte; a stop in disk 1's second pair
#            (its archive damaged), after its first pair; the start from
#            another drive.
#   pairsprompt  the same set with INSTALL C started on disk 2, swapped as
#            in prompt: disk 2 is named and waited on, then disk 1 and 2
#            are installed, each pair of each.
#
# Exit status: 0 all passed, 1 a check failed, 77 the emulator is missing
# and cannot be installed here (the test is then skipped).
set -u

# shellcheck source=tests/dos16/check_helpers.sh
source "$(dirname "$0")/check_helpers.sh"

host_build="" work=""
while [ $# -gt 0 ]; do
  case "$1" in
    --host-build) host_build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$host_build" ] || [ -z "$work" ]; then
  echo "usage: $0 --host-build DIR --work DIR" >&2
  exit 2
fi
host_build=$(cd "$host_build" && pwd)
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
pak=$host_build/tovrapak

require_tools dosbox:dosbox mformat:mtools

expect_text() {            # FILE TEXT: the emulator's output holds TEXT
  if [ -f "$1" ] && tr -d '\r' <"$1" | grep -qF -- "$2"; then
    pass
  else
    fail "${1#"$work"/} lacks '$2'"
    [ -f "$1" ] && tr -d '\r' <"$1" | tail -n 5
  fi
}

expect_no_text() {         # FILE TEXT
  if [ -f "$1" ] && ! tr -d '\r' <"$1" | grep -qF -- "$2"; then
    pass
  else
    fail "${1#"$work"/} holds '$2' (or is missing)"
  fi
}

# The installed tree is the source with every name in upper case, as DOS
# names it; compared byte for byte, empty folders included.
expect_installed() {       # SOURCE INSTALLED WHAT
  local expected=$work/expected-$group
  rm -rf "$expected"
  mkdir -p "$expected"
  (cd "$1" && find . -mindepth 1 | sort) | while read -r path; do
    local upper_path
    upper_path=$(echo "$path" | tr '[:lower:]' '[:upper:]')
    if [ -d "$1/$path" ]; then mkdir -p "$expected/$upper_path"; else cp "$1/$path" "$expected/$upper_path"; fi
  done
  if diff -r "$expected" "$2" >"$work/$group-tree.diff" 2>&1; then
    pass
  else
    fail "$3: the installed tree differs from the source:"
    head -n 20 "$work/$group-tree.diff"
  fi
}

# A configuration that mounts the given drives and runs the given lines.
write_conf() {             # FILE DRIVE-LINES... -- BATCH-LINES...
  local file=$1
  shift
  {
    printf '[sdl]\nfullscreen=false\n[dosbox]\nmemsize=16\n[cpu]\ncore=auto\ncycles=max\n'
    printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\n'
    local line
    for line in "$@"; do printf '%s\n' "$line"; done
    printf 'ECHO done > O:\\DONE.TXT\nexit\n'
  } | sed 's/$/\r/' >"$file"
}

run_emulator_to_end() {    # dir/dosbox.conf run without a prompt, then judged
  local started=$SECONDS
  start_emulator "$dir/dosbox.conf" "$dir/dosbox.log"
  wait "$emulator"
  echo "[$group] emulator run: $((SECONDS - started)) s"
  if [ -f "$dir/o/DONE.TXT" ]; then pass; else fail "the emulator did not finish; see $dir/dosbox.log"; fi
}
start_emulator() {         # CONF LOG
  HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 300 dosbox -noconsole -conf "$1" >"$2" 2>&1 &
  emulator=$!
}

# ===========================================================================
# The disk set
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

# The author's own files beside the set's: on every disk, and on disk 1.
printf 'Thanks for playing.\r\n' >"$work/README.TXT"
printf 'ORDER FORM\r\n' >"$work/ORDER.FRM"
set_dir=$work/set
if ! "$pak" disk --size 360 --extra "$work/README.TXT" --extra1 "$work/ORDER.FRM" "$source_tree" "$set_dir" \
  >"$work/disk.log" 2>&1; then
  group="set"
  fail "tovrapak disk failed:"
  cat "$work/disk.log"
  finish
  exit 1
fi
disks=$(find "$set_dir" -maxdepth 1 -name 'DISK*.IMG' | wc -l)
group="set"
if [ "$disks" -ge 2 ]; then pass; else fail "the set has $disks disk(s); the test needs at least 2"; fi
if "$pak" verify "$set_dir" >"$work/verify.log" 2>&1; then pass; else fail "verify: $(cat "$work/verify.log")"; fi

# ===========================================================================
# images: one disk at a time from its image
# ===========================================================================

group=images
dir=$work/images
mkdir -p "$dir"/{c,d,o}
# Disks of the set on which one program ends with a given status: a .COM of
# five bytes, mov ax,4Cxxh / int 21h, stands in for it. The batch must stop
# at every status but 1 from TOVRA and at 0 from VOMBEL.
stops=(TOVRA:0 TOVRA:2 TOVRA:3 VOMBEL:0)
for stop in "${stops[@]}"; do
  program=${stop%%:*} status=${stop#*:}
  mkdir -p "$dir/stop-$program-$status"
  cp "$set_dir/DISK1"/* "$dir/stop-$program-$status/"
  printf '%b' "\\xb8\\x$(printf %02x "$status")\\x4c\\xcd\\x21" >"$dir/stop-$program-$status/$program.COM"
done
lines=("mount c \"$dir/c\"" "mount d \"$dir/d\"" "mount o \"$dir/o\"")
# The README's route for DOSBox 0.74, one imgmount per disk and INSTALL C /B,
# each run wrapped in COMMAND /C to capture its output.
for k in $(seq 1 "$disks"); do
  # COMMAND /C runs the batch to its end and comes back here, its output
  # redirected for the whole run.
  lines+=("imgmount a \"$set_dir/DISK$k.IMG\" -t floppy" "a:" "COMMAND /C INSTALL C /B > O:\\D$k.OUT" "imgmount -u a")
done
lines+=("imgmount a \"$set_dir/DISK1.IMG\" -t floppy" "A:"
        "COMMAND /C INSTALL > O:\\NOARG.OUT"
        "COMMAND /C INSTALL P > O:\\LETTERP.OUT"
        "COMMAND /C INSTALL I /B > O:\\LETTERI.OUT"
        "D:" "COMMAND /C A:\\INSTALL C > O:\\ELSE.OUT" "A:")
for stop in "${stops[@]}"; do
  lines+=("mount b \"$dir/stop-${stop/:/-}\"" "B:" "COMMAND /C INSTALL D /B > O:\\S${stop:0:1}${stop#*:}.OUT"
          "A:" "mount -u b")
done
write_conf "$dir/dosbox.conf" "${lines[@]}"
run_emulator_to_end

expect_installed "$source_tree" "$dir/c/GAME" "$disks disks installed from their images"
for k in $(seq 1 "$disks"); do
  expect_text "$dir/o/D$k.OUT" "Disk $k of $disks is installed on drive C."
  expect_no_text "$dir/o/D$k.OUT" "Insert disk"
  expect_no_text "$dir/o/D$k.OUT" "ERROR"
done
for id in NOARG LETTERP LETTERI; do
  expect_text "$dir/o/$id.OUT" "Usage: INSTALL DRIVE [/B]"
  expect_no_text "$dir/o/$id.OUT" "VOMBEL: Directory Utility"
done
# Started from drive D: neither program runs, and the batch says where to go.
expect_text "$dir/o/ELSE.OUT" "change to the drive that holds the disk"
expect_no_text "$dir/o/ELSE.OUT" "VOMBEL: Directory Utility"
expect_no_text "$dir/o/ELSE.OUT" "Illegal command"
for stop in "${stops[@]}"; do
  out=$dir/o/S${stop:0:1}${stop#*:}.OUT
  expect_text "$out" "Installation stopped: disk 1 of $disks is incomplete on drive D."
  expect_no_text "$out" "is installed on drive"
done
# The stand-in VOMBEL created nothing; the stand-in TOVRA wrote nothing.
if [ -z "$(find "$dir/d" -type f)" ]; then pass; else fail "a stopped install wrote files on drive D"; fi

# ===========================================================================
# prompt: INSTALL C asks for every next disk and waits for a key
# ===========================================================================

group=prompt
dir=$work/prompt
mkdir -p "$dir"/{a,c,o}
cp "$set_dir/DISK1"/* "$dir/a/"
# The emulator reads a host folder's names once and keeps them; a name that
# appears later is not found. So drive A is first listed with every disk's
# tag file present, then, at a first key read, the host takes the other
# disks' tags away, and every swap replaces files whose names it knows.
for k in $(seq 2 "$disks"); do : >"$dir/a/DISK$k.ID"; done
mkfifo "$dir/o/KEYS"
write_conf "$dir/dosbox.conf" "mount a \"$dir/a\"" "mount c \"$dir/c\"" "mount o \"$dir/o\"" \
  "A:" "DIR > O:\\DIR.OUT" "PAUSE < O:\\KEYS" "COMMAND /C INSTALL C < O:\\KEYS > O:\\PROMPT.OUT"
# The host holds the pipe open for writing all along, so that the emulator's
# opens do not block and a read waits for a key rather than ending.
exec 7<>"$dir/o/KEYS"
started=$SECONDS
start_emulator "$dir/dosbox.conf" "$dir/dosbox.log"

# True while the emulator waits in a read of the pipe.
waiting_for_key() {
  local task
  for task in /proc/"$emulator"/task/* /proc/"$(pgrep -P "$emulator" -x dosbox | head -n 1)"/task/*; do
    [ -r "$task/wchan" ] && grep -q pipe_read "$task/wchan" && return 0
  done
  return 1
}
answer() {                 # the key, and the emulator reading it
  printf 'x' >&7
  local deadline=$((SECONDS + 10))
  while waiting_for_key && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
}
end_emulator_run() {       # the batch's end: answered, then the emulator stopped
  local deadline=$((SECONDS + 120))
  while [ ! -f "$dir/o/DONE.TXT" ] && [ $SECONDS -lt $deadline ]; do
    # A read after the last disk would mean a prompt too many: answer it,
    # and the checks after the run see the extra prompt.
    waiting_for_key && printf 'x' >&7
    sleep 0.2
  done
  kill "$emulator" 2>/dev/null
  wait "$emulator" 2>/dev/null
  exec 7>&-
  echo "[$group] emulator run: $((SECONDS - started)) s"
  if [ -f "$dir/o/DONE.TXT" ]; then pass; else fail "the emulator did not finish; see $dir/dosbox.log"; fi
}
installed_by() {           # K: the files disks 1 to K install, as paths under C
  local k directory name
  for k in $(seq 1 "$1"); do
    tr -d '\r' <"$set_dir/DISK$k/TOVRA.HDR" | while read -r directory name; do
      echo "${directory//\\//}$name"
    done
  done | sort
}
deadline=$((SECONDS + 120))
until waiting_for_key || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
for k in $(seq 2 "$disks"); do rm "$dir/a/DISK$k.ID"; done
answer
for k in $(seq 1 $((disks - 1))); do
  deadline=$((SECONDS + 120))
  until waiting_for_key || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
  if [ $SECONDS -ge $deadline ]; then
    fail "disk $k: the batch never waited for a key"
    break
  fi
  # Waiting: exactly the files of disks 1 to k are there.
  if diff <(installed_by "$k") <(cd "$dir/c" && find . -type f | sed 's|^\.||' | sort) >"$dir/wait-$k.diff"; then
    pass
  else
    fail "disk $k: while waiting for the key, drive C does not hold just disks 1 to $k:"
    head -n 10 "$dir/wait-$k.diff"
  fi
  # The swap, then the key.
  rm "$dir/a"/*
  cp "$set_dir/DISK$((k + 1))"/* "$dir/a/"
  answer
done
end_emulator_run

expect_installed "$source_tree" "$dir/c/GAME" "INSTALL C with $disks disk swaps"
prompt_out=$dir/o/PROMPT.OUT
for k in $(seq 2 "$disks"); do expect_text "$prompt_out" "Insert disk $k of $disks in this drive."; done
expect_text "$prompt_out" "Disk $disks of $disks is installed on drive C."
prompts=$(tr -d '\r' <"$prompt_out" | grep -c "Insert disk")
if [ "$prompts" = $((disks - 1)) ]; then pass; else fail "$prompts prompts for $disks disks"; fi

# ===========================================================================
# pairs: disks of several archive-and-list pairs
# ===========================================================================

group=pairs
dir=$work/pairs
mkdir -p "$dir"/{c,d,o}
pairs_tree=$work/source-pairs/GAME
make_pairs_tree "$pairs_tree"
pairs_set=$work/pairs-set
if "$pak" disk --size 360 "$pairs_tree" "$pairs_set" >"$dir/disk.log" 2>&1; then pass; else
  fail "tovrapak disk failed: $(cat "$dir/disk.log")"
fi
if [ -d "$pairs_set/DISK1/PAIR2" ] && [ -d "$pairs_set/DISK2/PAIR2" ] && [ ! -d "$pairs_set/DISK3" ]; then pass; else
  fail "the set is not two disks of two pairs: $(cat "$dir/disk.log")"
fi
if "$pak" verify "$pairs_set" >"$dir/verify.log" 2>&1; then pass; else fail "verify: $(cat "$dir/verify.log")"; fi
# Disk 1 with its second pair's archive damaged in the middle: TOVRA stops
# there, after the first pair is installed.
stopped=$dir/stop-pair2
cp -r "$pairs_set/DISK1" "$stopped"
size=$(stat -c %s "$stopped/PAIR2/GAME.ARC")
byte=$(od -An -tu1 -j $((size / 2)) -N 1 "$stopped/PAIR2/GAME.ARC" | tr -d ' ')
printf '%b' "\\x$(printf %02x $((byte ^ 1)))" |
  dd of="$stopped/PAIR2/GAME.ARC" bs=1 seek=$((size / 2)) conv=notrunc status=none
lines=("mount c \"$dir/c\"" "mount d \"$dir/d\"" "mount o \"$dir/o\"")
for k in 1 2; do
  lines+=("imgmount a \"$pairs_set/DISK$k.IMG\" -t floppy" "a:" "COMMAND /C INSTALL C /B > O:\\P$k.OUT"
          "imgmount -u a")
done
lines+=("imgmount a \"$pairs_set/DISK1.IMG\" -t floppy" "D:" "COMMAND /C A:\\INSTALL C > O:\\ELSE.OUT"
        "mount b \"$stopped\"" "B:" "COMMAND /C INSTALL D /B > O:\\STOP.OUT" "D:" "mount -u b")
write_conf "$dir/dosbox.conf" "${lines[@]}"
run_emulator_to_end

expect_installed "$pairs_tree" "$dir/c/GAME" "two disks of two pairs installed from their images"
for k in 1 2; do
  expect_text "$dir/o/P$k.OUT" "Disk $k of 2 is installed on drive C."
  expect_no_text "$dir/o/P$k.OUT" "ERROR"
  expect_no_text "$dir/o/P$k.OUT" "Invalid"
done
expect_text "$dir/o/ELSE.OUT" "change to the drive that holds the disk"
expect_no_text "$dir/o/ELSE.OUT" "VOMBEL: Directory Utility"
expect_text "$dir/o/STOP.OUT" "Installation stopped: disk 1 of 2 is incomplete on drive D."
expect_no_text "$dir/o/STOP.OUT" "is installed on drive"
# The first pair went in whole; the damaged pair's file did not.
expect_stop_in_second_pair "$pairs_set/DISK1" "$pairs_tree" "$dir/d"

# ===========================================================================
# pairsprompt: INSTALL C with disk 2 first, then 1 and 2, as prompt does
# ===========================================================================

group=pairsprompt
dir=$work/pairsprompt
mkdir -p "$dir"/{a,c,o}
# Disk k into drive A's folder: the files replaced, the pair folder kept,
# since the emulator keeps the names it has listed.
put_disk() {               # K
  find "$dir/a" -maxdepth 1 -type f -delete
  find "$dir/a/PAIR2" -type f -delete 2>/dev/null
  cp "$pairs_set/DISK$1"/* "$dir/a/" 2>/dev/null
  cp "$pairs_set/DISK$1/PAIR2"/* "$dir/a/PAIR2/"
}
mkdir -p "$dir/a/PAIR2"
put_disk 2
: >"$dir/a/DISK1.ID"
mkfifo "$dir/o/KEYS"
write_conf "$dir/dosbox.conf" "mount a \"$dir/a\"" "mount c \"$dir/c\"" "mount o \"$dir/o\"" \
  "A:" "DIR > O:\\DIR.OUT" "DIR PAIR2 > O:\\DIR2.OUT" "PAUSE < O:\\KEYS" \
  "COMMAND /C INSTALL C < O:\\KEYS > O:\\PROMPT.OUT"
exec 7<>"$dir/o/KEYS"
started=$SECONDS
start_emulator "$dir/dosbox.conf" "$dir/dosbox.log"
# Each wait: the files installed so far, as paths under C.
pairs_installed_by() {     # K: the files of every pair of disks 1 to K
  local k directory name
  for k in $(seq 1 "$1"); do
    cat "$pairs_set/DISK$k/TOVRA.HDR" "$pairs_set/DISK$k/PAIR2/TOVRA.HDR" | tr -d '\r' | while read -r directory name; do
      echo "${directory//\\//}$name"
    done
  done | sort
}
wait_for_key() {           # WHAT: true once the emulator waits in a read
  local deadline=$((SECONDS + 120))
  until waiting_for_key || [ $SECONDS -ge $deadline ]; do sleep 0.2; done
  if [ $SECONDS -ge $deadline ]; then fail "$1: the batch never waited for a key"; return 1; fi
}
if wait_for_key "the listing"; then
  rm "$dir/a/DISK1.ID"
  answer
fi
# Disk 2 first: named, nothing installed, and the wait for disk 1.
if wait_for_key "disk 2 first"; then
  if [ -z "$(find "$dir/c" -type f)" ]; then pass; else fail "disk 2 first: drive C was written to"; fi
  put_disk 1
  answer
fi
if wait_for_key "disk 1 installed"; then
  if diff <(pairs_installed_by 1) <(cd "$dir/c" && find . -type f | sed 's|^\.||' | sort) >"$dir/wait-1.diff"; then
    pass
  else
    fail "while waiting for disk 2, drive C does not hold just both pairs of disk 1:"
    head -n 10 "$dir/wait-1.diff"
  fi
  put_disk 2
  answer
fi
end_emulator_run
expect_installed "$pairs_tree" "$dir/c/GAME" "INSTALL C on disk 2 first, then disks 1 and 2"
prompt_out=$dir/o/PROMPT.OUT
expect_text "$prompt_out" "The disk in the drive is disk 2 of 2, not disk 1."
expect_text "$prompt_out" "Disk 1 of 2 is installed on drive C."
expect_text "$prompt_out" "Disk 2 of 2 is installed on drive C."
expect_no_text "$prompt_out" "Installation stopped"
prompts=$(tr -d '\r' <"$prompt_out" | grep -c "Insert disk")
if [ "$prompts" = 2 ]; then pass; else fail "$prompts prompts, 2 expected (disk 1 after disk 2, then disk 2)"; fi

finish
