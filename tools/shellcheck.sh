#!/usr/bin/env bash
# Runs shellcheck over every shell script of the tree: the tracked *.sh files
# and the tracked files whose first line names bash or sh (bench/run and
# the like). Fails on any finding; a directive in a script silences one only
# with a comment that says why.
#   tools/shellcheck.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v shellcheck >/dev/null; then
  echo "tools/shellcheck.sh: shellcheck is missing (apt-get install shellcheck)" >&2
  exit 2
fi

scripts=()
while IFS= read -r file; do
  [ -f "$file" ] || continue
  case "$file" in
    *.sh) scripts+=("$file") ;;
    *) if head -n 1 "$file" | grep -Eq '^#!.*(/|env )(ba)?sh\b'; then scripts+=("$file"); fi ;;
  esac
done < <(git ls-files)

# -x follows `source`, so a sourced file is checked as its caller uses it.
shellcheck -x "${scripts[@]}"
echo "tools/shellcheck.sh: ${#scripts[@]} scripts clean"
