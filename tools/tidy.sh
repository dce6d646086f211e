#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over the product code (the
# installer, the directory utility, dos/ with its host backend, the encoder
# and the packer), as a build folder's compile_commands.json compiles it;
# fails on any finding. tools/test.sh runs it over build/.
#
#   tools/tidy.sh [BUILD_DIR] [JOBS]    (default: build, and every core)
#
# The 16-bit DOS backend is left out: no host compile command builds it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
jobs=${2:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tools/tidy.sh: $build/compile_commands.json is missing (configure $build with cmake first)" >&2
  exit 2
fi
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$runner" ] || ! command -v clang-tidy >/dev/null; then
  echo "tools/tidy.sh: clang-tidy is missing (apt-get install clang-tidy)" >&2
  exit 2
fi
# The product folders, by the absolute paths compile_commands.json holds.
"$runner" -p "$build" -j "$jobs" -quiet "$PWD/(installer|directory_utility|dos|encoder|packer)/" >"$build/clang-tidy.log" 2>&1 ||
  {
    grep -E 'warning:|error:' "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
    echo "tools/tidy.sh: clang-tidy found the above (whole log: $build/clang-tidy.log)" >&2
    exit 1
  }
echo "tools/tidy.sh: the product code is clean by .clang-tidy"
