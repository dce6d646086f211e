#!/usr/bin/env bash
# Builds everything and runs every test: the command the README gives and CI
# runs. Installs what the build needs on a fresh Debian machine when run as
# root.
set -euo pipefail
cd "$(dirname "$0")/.."

source tools/packages.sh

# The tree's C++ files as .clang-format says (tools/format.sh --fix mends).
tools/format.sh
# Every shell script as shellcheck reads it.
tools/shellcheck.sh

jobs=$(nproc)
# The first build also runs the DOS programs in the emulator (tests/dos16)
# and each benchmark once (bench/, label "bench"), which it requires.
cmake -S . -B build -DTOVRA_DOS_TESTS=ON -DTOVRA_BUILD_BENCH=ON -DTOVRA_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
# clang-tidy over the product code, as the first build compiles it
# (.clang-tidy says which checks, tools/tidy.sh which files).
tools/tidy.sh build "$jobs"
# A Release build (-O3) warns of things the first build's -O2 does not see:
# every target is built once more with warnings as errors.
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOVRA_WERROR=ON
cmake --build build-release -j"$jobs"

# ---------------------------------------------------------------------------
# Reliability: the whole suite again, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails the test that caused it), then
# a short run of every fuzz target, about a minute each, six at a time.
# fuzz/run.sh -t SECONDS makes longer runs and prints their figures.
# ---------------------------------------------------------------------------
export UBSAN_OPTIONS=print_stacktrace=1
cmake -S . -B build-asan -DTOVRA_SANITIZE=ON -DTOVRA_BUILD_BENCH=OFF -DTOVRA_WERROR=ON
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

if ! command -v clang++ >/dev/null && [ "$(id -u)" = 0 ]; then
  apt-get update -qq && apt-get install -y -qq clang
fi
fuzz/run.sh -t 60 -j 6
