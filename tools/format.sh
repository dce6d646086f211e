#!/usr/bin/env bash
# Checks that the C++ files of the tree are formatted as .clang-format says,
# or formats them.
#
#   tools/format.sh            list the files clang-format would change; fails if any
#   tools/format.sh --diff     the same, with the changes as a unified diff
#   tools/format.sh --fix      format the files in place
#   tools/format.sh [...] FILE...   only these files
#
# The files are the tracked *.cpp and *.h files (git ls-files), so build
# folders and scratch files are never touched. Installs clang-format on a
# Debian machine when run as root and it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=check
case "${1:-}" in
  --fix) mode=fix; shift ;;
  --diff) mode="diff"; shift ;;
  --help|-h) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "tools/format.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
esac

if ! command -v clang-format >/dev/null; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && apt-get install -y -qq clang-format
  else
    echo "tools/format.sh: clang-format is missing (apt-get install clang-format)" >&2
    exit 2
  fi
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi

if [ "$mode" = fix ]; then
  clang-format -i --style=file -- "${files[@]}"
  exit 0
fi

unformatted=0
for file in "${files[@]}"; do
  if ! clang-format --style=file -- "$file" | cmp -s -- "$file" -; then
    unformatted=$((unformatted + 1))
    if [ "$mode" = diff ]; then
      clang-format --style=file -- "$file" | diff -u --label "$file" --label "$file (formatted)" -- "$file" - || true
    else
      echo "$file"
    fi
  fi
done
if [ "$unformatted" -gt 0 ]; then
  echo "tools/format.sh: $unformatted of ${#files[@]} files are not formatted (tools/format.sh --fix formats them)" >&2
  exit 1
fi
echo "tools/format.sh: all ${#files[@]} files are formatted as .clang-format says"
