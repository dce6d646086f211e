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
