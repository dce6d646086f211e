#!/usr/bin/env bash
# The demo: builds the programs, packs the files of demo/ into a distribution
# disk with tovrapak, and on a scratch drive C:
#   1. VOMBEL C creates the directories the disk installs into,
#   2. TOVRA installs the disk,
#   3. VOMBEL reports the drive again and lists its files.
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
  --dir '\APP\' "$top/demo/README.TXT" "$top/demo/APP.CFG" \
  --dir '\APP\DOC\' "$top/demo/MANUAL.TXT"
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
