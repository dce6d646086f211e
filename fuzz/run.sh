#!/usr/bin/env bash
# Runs the fuzz targets and prints, per target, the executions, the coverage
# of the code under test (cov: edges, ft: features), the corpus size and the
# outcome. Fails when any target finds a crash, a hang, a leak or a broken
# check; the input that shows it lands in build-fuzz/artifacts/.
#
#   fuzz/run.sh [-t SECONDS] [-j JOBS] [-b BUILD_DIR] [TARGET...]
#
# -t  seconds per target (default 60); -j  targets run at once (default 6);
# -b  the clang build folder (default build-fuzz, configured and built here).
# The corpus of each target grows in BUILD_DIR/corpus/TARGET from one run to
# the next; seeds are made afresh in BUILD_DIR/seeds, and the inputs kept in
# fuzz/regressions/TARGET are run first, every time.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

seconds=60
jobs=6
build="build-fuzz"
while getopts "t:j:b:" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) build=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
all_targets=(fuzz_code_table fuzz_block_decoder fuzz_archive fuzz_tovra_hdr fuzz_vombel_lst fuzz_round_trip fuzz_crc)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

CXX=clang++ cmake -S . -B "$build" -DTOVRA_FUZZ=ON -DTOVRA_BUILD_TESTS=OFF -DTOVRA_BUILD_BENCH=OFF >/dev/null
helpers=(fuzz_make_seeds tovrapak)
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" "${helpers[@]}" >/dev/null
build=$(cd "$build" && pwd)

# Seeds: the test writers' archives and streams, with texts of this project
# as samples; and the packer's own archive of them.
rm -rf "$build/seeds" "$build/logs"
mkdir -p "$build/seeds" "$build/logs" "$build/artifacts"
samples=(README.md demo/*.TXT installer/archive.cpp)
"$build/fuzz_make_seeds" "$build/seeds" "${samples[@]}" >/dev/null
pack_dir=$(mktemp -d)
cp demo/APP.CFG demo/MANUAL.TXT demo/README.TXT "$pack_dir/"
(cd "$pack_dir" && "$build/tovrapak" create SEED.ARC APP.CFG MANUAL.TXT README.TXT >/dev/null)
cp "$pack_dir/SEED.ARC" "$build/seeds/fuzz_archive/packer_demo"
rm -rf "$pack_dir"

run_target() {
  local target=$1
  local corpus="$build/corpus/$target"
  local regressions="$source_dir/fuzz/regressions/$target"
  local max_len=16384
  [ "$target" = fuzz_round_trip ] && max_len=4097     # the level byte and 4096 bytes of data
  [ "$target" = fuzz_crc ] && max_len=16387           # three bytes of layout and 16384 of data
  mkdir -p "$corpus"
  local inputs=("$corpus" "$build/seeds/$target")
  [ -d "$regressions" ] && inputs+=("$regressions")
  # setsid: no controlling terminal, so the programs' screen clearing cannot
  # reach the terminal of whoever runs this.
  setsid -w "$build/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "${inputs[@]}" \
    >"$build/logs/$target.log" 2>&1
  echo $? >"$build/logs/$target.status"
}

running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
total=0
# cov: edges of the code under test reached, out of the edges of all the
# code linked into the target ("of"); ft: libFuzzer's features.
printf '%-20s %12s %12s %8s %10s %8s  %s\n' target executions cov/of ft corpus exec/s result
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  status=$(cat "$build/logs/$target.status" 2>/dev/null || echo 1)
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$done_line")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$done_line")
  rate=$(sed -n 's/.* exec\/s: \([0-9]*\).*/\1/p' <<<"$done_line")
  linked=$(sed -n 's/^INFO: Loaded 1 modules *(\([0-9]*\) inline 8-bit counters).*/\1/p' "$log" | head -1)
  result=clean
  if [ "$status" != 0 ]; then
    result="FAILED (status $status, see $log)"
    failed=1
  fi
  printf '%-20s %12s %12s %8s %10s %8s  %s\n' "$target" "${executions:-?}" "${cov:-?}/${linked:-?}" "${ft:-?}" "${corp:-?}" "${rate:-?}" "$result"
  total=$((total + ${executions:-0}))
done
printf '%-20s %12s\n' total "$total"
if [ "$failed" != 0 ]; then
  echo "fuzz: failures; inputs in $build/artifacts/" >&2
  for target in "${targets[@]}"; do
    if [ "$(cat "$build/logs/$target.status" 2>/dev/null || echo 1)" != 0 ]; then
      echo "--- $target" >&2
      grep -E -A12 '\*\*\* fuzz target|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY' "$build/logs/$target.log" | head -60 >&2 || true
    fi
  done
  exit 1
fi
