# shellcheck shell=bash
# What the emulator groups of run_disk_tests.sh and run_freedos_tests.sh
# share, sourced by both: the tools they need (installed when the run may
# install packages, else the test is skipped) and the count of checks.
#
# A failed check prints "FAIL [GROUP] what", GROUP being the caller's
# $group at the time.

SKIPPED=77

can_install() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; }

# require_tools COMMAND:PACKAGE...: each COMMAND, installed from PACKAGE
# when missing and possible; exits with $SKIPPED when one stays missing.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "${tool%%:*}" >/dev/null && continue
    if can_install; then
      echo "installing ${tool#*:}"
      (apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${tool#*:}") >/dev/null
    fi
    if ! command -v "${tool%%:*}" >/dev/null; then
      echo "SKIPPED: ${tool#*:} is not installed and cannot be installed here"
      exit $SKIPPED
    fi
  done
}

failures=0
checks=0
pass() { checks=$((checks + 1)); }
fail() {
  checks=$((checks + 1))
  failures=$((failures + 1))
  # shellcheck disable=SC2154  # group is the caller's, set before each group
  echo "FAIL [$group] $*"
}

# The closing line, and the status: 0 when no check failed.
finish() {
  echo "$checks checks, $failures failed"
  [ "$failures" = 0 ]
}

# The stop in a disk's second pair, judged on the installed tree: every file
# of the disk's root pair (the entries of SET_DISK/TOVRA.HDR) is whole, and
# the first file of PAIR2 is not. EXPECTED and INSTALLED are the trees below
# the target folder \GAME.
expect_stop_in_second_pair() {
  local set_disk=$1 expected=$2 installed=$3 directory name path whole=1
  while read -r directory name; do
    path=${directory//\\//}$name
    cmp -s "$expected${path#/GAME}" "$installed$path" || whole=0
  done < <(tr -d '\r' <"$set_disk/TOVRA.HDR")
  if [ "$whole" = 1 ]; then pass; else fail "the stop in PAIR2 left the first pair incomplete"; fi
  read -r directory name < <(tr -d '\r' <"$set_disk/PAIR2/TOVRA.HDR")
  path=${directory//\\//}$name
  if ! cmp -s "$expected${path#/GAME}" "$installed$path"; then pass; else
    fail "the damaged pair's $path is whole"
  fi
}

random_file() { head -c "$2" /dev/urandom >"$1"; }

# The tree of the sets of several pairs, in $1 (made): four README.TXT of
# other bytes beside two large files, so that one pair per disk takes four
# 360 KB disks and two pairs per disk two (the second pair in PAIR2).
make_pairs_tree() {
  mkdir -p "$1"/{W,X,Y,Z}
  random_file "$1/BIG1.BIN" 200000
  random_file "$1/BIG2.BIN" 200000
  local folder
  for folder in W X Y Z; do random_file "$1/$folder/README.TXT" 60000; done
}
