#!/usr/bin/env bash
# Checks that a .COM program's start runs on an 8086 up to its test for a
# 386, and on the path that refuses an older processor.
#
#   check_8086_start.sh PROGRAM.elf...   the linked programs (dos/dos16)
#   check_8086_start.sh --self-test      the check itself, on bad and good code
#
# The checked code runs from _start up to dos16_cpu_message (the refusal's
# text, which follows the refusal path). Every instruction in it must be one
# an 8086 has. objdump -m i8086 decodes 386 code without complaint, so
# objdump only cuts the bytes into instructions; the bytes themselves are
# judged here:
#   - no operand-size (0x66) or address-size (0x67) prefix;
#   - no opcode 0x0F (two-byte opcodes: 286 and later, near conditional
#     jumps of the 386), 0xC0 or 0xC1 (shifts by an immediate count), 0xC8 or
#     0xC9 (enter, leave), 0x60 to 0x6F (pusha, popa, bound, arpl, the
#     prefixes 0x64 to 0x67, push of an immediate, imul by an immediate, ins, outs);
#   - no call, and jumps only inside the checked code or to dos16_386,
#     where the 386 code begins: nothing else may run before the test.
# Exit status: 0 all clean, 1 a program (or a self-test case) failed.
set -euo pipefail

OBJDUMP=${OBJDUMP:-objdump}
NM=${NM:-nm}
AS=${AS:-as}

symbol() {                 # FILE NAME: the symbol's address, hex, no 0x
  "$NM" "$1" | awk -v name="$2" '$3 == name { print $1; found = 1 } END { exit !found }'
}

# Prints one line per fault; exit status 1 when there was any.
check_file() {             # FILE
  local file=$1 start stop target
  start=$(symbol "$file" _start) || { echo "$file: no _start"; return 1; }
  stop=$(symbol "$file" dos16_cpu_message) || { echo "$file: no dos16_cpu_message"; return 1; }
  target=$(symbol "$file" dos16_386) || { echo "$file: no dos16_386"; return 1; }
  "$OBJDUMP" -d -m i8086 --insn-width=16 --start-address=0x"$start" --stop-address=0x"$stop" "$file" |
    awk -F'\t' -v start=$((16#$start)) -v stop=$((16#$stop)) -v target=$((16#$target)) -v file="$file" '
      function hex(text,   value, k) {
        value = 0
        text = tolower(text)
        sub(/^0x/, "", text)
        for (k = 1; k <= length(text); k++) value = value * 16 + index("0123456789abcdef", substr(text, k, 1)) - 1
        return value
      }
      # The reg field of a ModR/M byte (bits 3 to 5).
      function reg(modrm) { return int(hex(modrm) / 8) % 8 }
      /^ *[0-9a-f]+:\t/ {
        address = $1; sub(/^ */, "", address); sub(/:$/, "", address)
        n = split($2, bytes, " ")
        mnemonic = $3
        seen++
        # Legacy prefixes an 8086 has: segment overrides, lock, rep.
        i = 1
        while (i <= n && tolower(bytes[i]) ~ /^(26|2e|36|3e|f0|f2|f3)$/) i++
        for (j = 1; j <= n && j <= i; j++) {
          if (bytes[j] == "66" || bytes[j] == "67") {
            printf "%s: %s: prefix 0x%s: %s\n", file, address, bytes[j], $2; bad++; next
          }
        }
        if (i > n) { printf "%s: %s: prefixes without an opcode: %s\n", file, address, $2; bad++; next }
        # Opcodes as text: mawk reads no hex constants.
        op = tolower(bytes[i])
        if (op ~ /^(0f|c0|c1|c8|c9|6[0-9a-f])$/) {
          printf "%s: %s: opcode 0x%s, not an 8086 instruction: %s\n", file, address, bytes[i], $2; bad++; next
        }
        if (op == "e8" || op == "9a" || (op == "ff" && n > i && (reg(bytes[i + 1]) == 2 || reg(bytes[i + 1]) == 3))) {
          printf "%s: %s: a call out of the checked code: %s\n", file, address, mnemonic; bad++; next
        }
        if (op == "ea" || (op == "ff" && n > i && (reg(bytes[i + 1]) == 4 || reg(bytes[i + 1]) == 5))) {
          printf "%s: %s: an indirect or far jump: %s\n", file, address, mnemonic; bad++; next
        }
        # Short and near jumps, conditional or not, and loops: where to.
        if (op ~ /^(eb|e9|7[0-9a-f]|e[0-3])$/) {
          split(mnemonic, words, " ")
          to = hex(words[2])
          if (to != target && (to < start || to >= stop)) {
            printf "%s: %s: a jump out of the checked code: %s\n", file, address, mnemonic; bad++; next
          }
        }
      }
      END {
        if (seen == 0) { printf "%s: nothing to check between _start and dos16_cpu_message\n", file; exit 1 }
        exit bad != 0
      }'
}

# One case of the self-test: CODE (assembler lines, .code16 unless they say
# otherwise) placed where the start-up test stands; WANT clean or refused.
self_case() {              # WANT WHAT CODE
  local want=$1 what=$2 code=$3 scratch out
  scratch=$(mktemp -d)
  printf '%s\n' ".code16" ".globl _start" "_start:" "$code" \
    ".code16" "jmp dos16_386" ".globl dos16_cpu_message" "dos16_cpu_message:" ".ascii \"x\"" \
    ".fill 200, 1, 0x90" ".globl dos16_386" "dos16_386:" "nop" "elsewhere:" "nop" >"$scratch/case.s"
  if ! "$AS" --32 -o "$scratch/case.o" "$scratch/case.s" 2>"$scratch/as.log"; then
    echo "self-test: $what: does not assemble: $(cat "$scratch/as.log")"
    rm -rf "$scratch"
    return 1
  fi
  local got=clean
  out=$(check_file "$scratch/case.o") || got=refused
  rm -rf "$scratch"
  if [ "$got" != "$want" ]; then
    echo "self-test: $what: $got, expected $want${out:+: $out}"
    return 1
  fi
}

# Assembler text, with its dollar signs, in single quotes throughout.
# shellcheck disable=SC2016
self_test() {
  local failed=0
  # 8086 code, the same shapes as the start-up test.
  self_case clean "flags test" $'pushf\npopw %ax\nandw $0x0FFF, %ax\npushw %ax\npopf\ncmpw $0xF000, %ax\nje 1f\n1: popf' || failed=1
  self_case clean "8086 shifts and string moves" $'shlw %ax\nmovb $4, %cl\nshlw %cl, %ax\nrep stosb\ncs movw (%si), %ax' || failed=1
  self_case clean "DOS call" $'movb $0x09, %ah\nint $0x21' || failed=1
  # Each of these is 186 or 386 code and must be refused.
  self_case refused "shift by an immediate count" 'shlw $4, %ax' || failed=1
  self_case refused "rotate a byte by an immediate count" 'rolb $3, %al' || failed=1
  self_case refused "a segment prefix before a 186 shift" 'cs shlw $4, (%si)' || failed=1
  self_case refused "push of an immediate" 'pushw $5' || failed=1
  self_case refused "pusha" 'pusha' || failed=1
  self_case refused "enter" 'enter $0, $0' || failed=1
  self_case refused "leave" 'leave' || failed=1
  self_case refused "32-bit push (operand-size prefix)" 'pushl %esp' || failed=1
  self_case refused "32-bit address (address-size prefix)" 'movw (%eax), %ax' || failed=1
  self_case refused "movzwl (0x66 0x0F)" 'movzwl %ax, %esp' || failed=1
  self_case refused "a 386 segment register (0x0F)" 'pushw %fs' || failed=1
  self_case refused "call under .code16gcc" $'.code16gcc\ncalll elsewhere' || failed=1
  self_case refused "a near call" 'call elsewhere' || failed=1
  self_case refused "a jump past the checked code" 'jmp elsewhere' || failed=1
  self_case refused "a near conditional jump (0x0F 0x8x)" $'jz 1f\n.fill 300, 1, 0x90\n1: nop' || failed=1
  return $failed
}

if [ "${1:-}" = --self-test ]; then
  self_test && echo "check_8086_start: self-test passed"
  exit
fi
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM.elf... | --self-test" >&2; exit 2; }
status=0
for file in "$@"; do
  if check_file "$file"; then
    echo "$file: 8086 code from _start to the 386 test and on the refusal path"
  else
    status=1
  fi
done
exit $status
