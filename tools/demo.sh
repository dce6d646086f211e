#!/usr/bin/env bash
# The demo: builds the programs, packs the files of demo/ into a distribution
# disk with tovrapak, and on a scratch drive C:
#   1. VOMBEL C creates the directories the disk installs into,
#   2. TOVRA installs the disk,
#   3. VOMBEL reports the drive again and lists its files.
# Then tovrapak disk makes an install disk set of demo/ (folders and floppy
# images), verify checks it, and where DOSBox is installed the images are
# installed in it headless, disk by disk, and drive C is reported.
# Everything it writes stays under build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
source tools/packages.sh

cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target tovra vombel tovrapak >/dev/null

demo=$top/build/demo
rm -rf "$demo"
mkdir -p "$demo/disk" "$demo/drive_c"

# The distribution disk: the archive and its TOVRA.HDR, as drive A.
"$top/build/tovrapak" create --hdr "$demo/disk/TOVRA.HDR" "$demo/disk/DEMO.ARC" \
  --dir "\\APP\\" "$top/demo/README.TXT" "$top/demo/APP.CFG" \
  --dir "\\APP\\DOC\\" "$top/demo/MANUAL.TXT"
"$top/build/tovrapak" list "$demo/disk/DEMO.ARC"

# The directories VOMBEL looks after, on drive C.
printf '\\APP\r\n\\APP\\DOC\r\n\\TEMP\r\n' > "$demo/drive_c/VOMBEL.LST"

export DOS_DRIVE_A=$demo/disk
export DOS_DRIVE_C=$demo/drive_c

# The programs clear the screen as they start, as on DOS; each runs in a
# session of its own here (no controlling terminal) so that the transcript
# of the whole demo stays on the screen.
run() {
  echo
  echo "\$ $*"
  set +e
  setsid -w "$@"
  local status=$?
  set -e
  echo "(exit status $status)"
}

cd "$demo/drive_c"
run "$top/build/vombel" C
cd "$demo/disk"
run "$top/build/tovra" DEMO.ARC C
cd "$demo/drive_c"
run "$top/build/vombel"
run "$top/build/vombel" P

# ---------------------------------------------------------------------------
# The same files as a set of install disks: tovrapak disk makes the folders
# DISK1 .. DISKn and their floppy images, and verify checks them.
# ---------------------------------------------------------------------------
set_dir=$demo/disks
echo
echo "\$ tovrapak disk --size 360 demo $set_dir"
"$top/build/tovrapak" disk --size 360 "$top/demo" "$set_dir"
"$top/build/tovrapak" verify "$set_dir"

if ! command -v dosbox >/dev/null; then
  echo
  echo "(dosbox is not installed: the disks are not installed in the emulator)"
  exit 0
fi

# Each image in drive A of DOSBox, headless, INSTALL C /B onto an empty
# drive C; then VOMBEL, from the last disk, reports drive C.
emulated=$demo/dosbox
mkdir -p "$emulated/c" "$emulated/o"
{
  printf '[sdl]\nfullscreen=false\n[dosbox]\nmemsize=16\n[cpu]\ncycles=max\n'
  printf '[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n[autoexec]\n'
  printf 'mount c "%s"\nmount o "%s"\n' "$emulated/c" "$emulated/o"
  for image in "$set_dir"/DISK*.IMG; do
    name=$(basename "$image" .IMG)
    # COMMAND /C runs the batch file to its end and comes back here.
    printf 'imgmount -u a\nimgmount a "%s" -t floppy\nA:\nCOMMAND /C INSTALL C /B > O:\\%s.OUT\n' "$image" "$name"
  done
  printf 'VOMBEL C > O:\\REPORT.OUT\nexit\n'
} | sed 's/$/\r/' >"$emulated/dosbox.conf"
HOME=$emulated SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  timeout 120 dosbox -noconsole -conf "$emulated/dosbox.conf" >"$emulated/dosbox.log" 2>&1 || true
for output in "$emulated"/o/DISK*.OUT "$emulated/o/REPORT.OUT"; do
  echo
  echo "--- DOSBox: $(basename "$output" .OUT) ---"
  tr -d '\r' <"$output"
done
echo
echo "--- drive C ($emulated/c) ---"
(cd "$emulated/c" && find . -mindepth 1 | sort | sed 's|^\./||')
