#!/usr/bin/env bash
# The packer's layout as its includes hold it: each folder of packer/ may
# include the headers of the parts below it and no others.
#   cli, progress, host_files  nothing of packer/ but each other's headers
#   archive/               the base
#   commands/, diskset/    archive/ and the base; diskset/ never commands/
# main.cpp sits on top and may include anything.
#   tools/check_packer_layout.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

status=0
# check FOLDER_GLOB ALLOWED_REGEX: every packer/ include of those files must
# match the regex.
check() {
  local files=$1 allowed=$2 file line
  for file in $files; do
    while IFS= read -r line; do
      if [[ ! $line =~ $allowed ]]; then
        echo "$file: $line reaches a part of packer/ it may not use" >&2
        status=1
      fi
    done < <(grep -o '#include "packer/[^"]*"' "$file" || true)
  done
}

base='"packer/(cli|progress|host_files)\.h"'
check "packer/cli.* packer/progress.* packer/host_files.*" "^#include $base$"
check "packer/archive/*" "^#include ($base|\"packer/archive/[^\"]*\")$"
check "packer/commands/*" "^#include ($base|\"packer/(archive|commands)/[^\"]*\")$"
check "packer/diskset/*" "^#include ($base|\"packer/(archive|diskset)/[^\"]*\")$"
exit "$status"
