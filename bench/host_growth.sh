#!/usr/bin/env bash
# How the host programs' cost grows with the work, in a Release build:
#   bench/host_growth.sh [SCRATCH_PARENT]     (default: $TMPDIR or /tmp)
#
# 1. N members installed as N new files into one folder (N = 1,000 to 8,000),
#    one tovra run each; target: 8,000 in at most 5 s. The second row does
#    the same into a folder that already holds N other files.
# 2. 100 new files installed into a folder that already holds 100,000; the
#    member names are in lower case, so every creation misses the exact and
#    upper-case lookups and goes to the folder's table; target: at most 2 s.
# 3. read, seek and write system calls of one run (strace -c -f) at 500
#    members x 500 entries and at 2,000 x 2,000; target: at most 6 times.
# Times are the best of three runs (wall clock). DOS_HOST_WATCH=off in the
# environment measures the folder tables without their inotify watch, on the
# stamp rule (docs/host.md, the backend's test seam).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build="build-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j8 --target tovra tovrapak >/dev/null
tovra=$source/$build/tovra
tovrapak=$source/$build/tovrapak
command -v strace >/dev/null || { echo "strace is needed (tools/packages.sh installs it)" >&2; exit 1; }

parent=${1:-${TMPDIR:-/tmp}}
scratch=$(mktemp -d "$parent/host-growth-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# make_disk DIR COUNT PREFIX: DIR/DISK.ARC and DIR/TOVRA.HDR with COUNT stored
# members PREFIX0001.TXT ... installed into \DATA\, and an empty drive DIR/c.
make_disk() {
  local dir=$1 count=$2 prefix=$3
  mkdir -p "$dir/src" "$dir/c/DATA"
  (cd "$dir/src" && for i in $(seq -f '%04g' 1 "$count"); do echo "member $i of $count" >"$prefix$i.txt"; done)
  (cd "$dir" && "$tovrapak" create -0 --dir "\\DATA\\" --hdr TOVRA.HDR DISK.ARC src/* >/dev/null 2>&1)
}

# install DIR: one run onto a fresh copy of DIR/c's contents; prints seconds.
install_seconds() {
  local dir=$1 best=
  for _ in 1 2 3; do
    rm -rf "$dir/c/DATA" && mkdir -p "$dir/c/DATA"
    [ -d "$dir/keep" ] && cp -al "$dir/keep/." "$dir/c/DATA/"
    local start end
    start=$(date +%s.%N)
    (cd "$dir" && DOS_DRIVE_C="$dir/c" "$tovra" DISK.ARC C >/dev/null 2>&1) || true
    end=$(date +%s.%N)
    best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; if (b == "" || t < b) b = t; print b }')
  done
  printf '%.2f' "$best"
}

# calls DIR: read, seek and write calls of one run (all threads, all kinds).
calls() {
  local dir=$1
  rm -rf "$dir/c/DATA" && mkdir -p "$dir/c/DATA"
  (cd "$dir" && DOS_DRIVE_C="$dir/c" strace -c -f -o "$dir/strace.txt" "$tovra" DISK.ARC C >/dev/null 2>&1) || true
  awk '$NF ~ /^(read|pread64|readv|preadv|write|pwrite64|writev|pwritev|lseek)$/ { n += $4 } END { print n + 0 }' \
    "$dir/strace.txt"
}

echo "| work | 1,000 | 2,000 | 4,000 | 8,000 |"
echo "|---|---:|---:|---:|---:|"
row="| N entries, each a new file, into one folder (N members) |"
for n in 1000 2000 4000 8000; do
  make_disk "$scratch/new-$n" "$n" F
  row+=" $(install_seconds "$scratch/new-$n") s |"
  rm -rf "$scratch/new-$n"
done
echo "$row"
row="| N entries into a folder already holding N files |"
for n in 1000 2000 4000 8000; do
  make_disk "$scratch/full-$n" "$n" F
  mkdir -p "$scratch/full-$n/keep"
  (cd "$scratch/full-$n/keep" && seq -f 'OLD%05g.TXT' 1 "$n" | xargs touch)
  row+=" $(install_seconds "$scratch/full-$n") s |"
  rm -rf "$scratch/full-$n"
done
echo "$row"
echo

make_disk "$scratch/big" 100 new
mkdir -p "$scratch/big/keep"
(cd "$scratch/big/keep" && seq -f 'OLD%06g.TXT' 1 100000 | xargs touch)
echo "| work | seconds |"
echo "|---|---:|"
echo "| 100 new files into a folder of 100,000 | $(install_seconds "$scratch/big") |"
rm -rf "$scratch/big"
echo

make_disk "$scratch/calls-500" 500 F
make_disk "$scratch/calls-2000" 2000 F
small=$(calls "$scratch/calls-500")
large=$(calls "$scratch/calls-2000")
echo "| members x entries | read, seek and write calls |"
echo "|---|---:|"
echo "| 500 x 500 | $small |"
echo "| 2,000 x 2,000 | $large |"
echo "| ratio | $(awk -v l="$large" -v s="$small" 'BEGIN { printf "%.2f", l / s }') |"
