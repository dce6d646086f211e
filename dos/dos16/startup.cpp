// Start-up of a .COM program: stack, BSS, static constructors, the command
// line from the PSP, then the program and its exit status.
#include "dos/dos16/dos16.h"

#define DOS16_TEXT(x) #x
#define DOS16_STRING(x) DOS16_TEXT(x)

// ===========================================================================
// Entry point
// ===========================================================================
// The compiled code is 32-bit code run in real mode: it needs a 386. So the
// program begins with a test for one, in .code16 (no operand-size or
// address-size prefixes, no instruction an 8086 lacks: nothing of the 186
// such as shifts by an immediate count, push of an immediate, pusha, enter
// or leave, nothing with a 0x0F opcode), up to the branch to the 386 code
// and on the refusal path. tools/check_8086_start.sh checks those bytes in
// every build. The test is the flags register's: bits 12-15 are always set
// on an 8086, 8088, 80186 or V20, always clear on a 286 in real mode, and
// some of them can be set on a 386 or later, also in virtual-8086 mode
// (where popf keeps IOPL but changes NT). Refused, the program prints one
// line and ends with status 0, as a run that could not start.
//
// On a 386, DOS has entered at offset 0x100 with CS = DS = ES = SS = the
// PSP's segment and SP near the top of the segment, or near the top of the
// memory it gave us when that is less than 64 KiB. Word 2 of the PSP is the
// segment just past that memory. The code below:
//   1. sets ESP to the top of our memory (at most 0xFFFC, and its upper half
//      zero, since the compiler's code addresses the stack through ESP);
//   2. refuses to run when the BSS and the smallest stack do not fit;
//   3. clears the BSS;
//   4. calls dos16_start(top), which never returns.
// From dos16_386 on it is written for .code16gcc, the mode g++ -m16 puts the
// assembler in: calls push 32-bit return addresses, as the compiled
// functions expect.

asm(R"(
    .section .text.start,"ax",@progbits
    .code16
    .globl _start
_start:
    cld
    pushf                       # the flags as DOS gave them, for both paths
    pushf
    popw    %ax
    andw    $0x0FFF, %ax        # try to clear bits 12-15
    pushw   %ax
    popf
    pushf
    popw    %ax
    andw    $0xF000, %ax
    cmpw    $0xF000, %ax
    je      dos16_cpu_refused   # stuck at 1: an 8086, 8088, 80186
    movw    $0x7000, %ax        # try to set bits 12-14
    pushw   %ax
    popf
    pushf
    popw    %ax
    testw   $0x7000, %ax
    jz      dos16_cpu_refused   # stuck at 0: a 286
    popf
    jmp     dos16_386
    .globl dos16_cpu_refused
dos16_cpu_refused:
    popf
    movw    $dos16_cpu_message, %dx
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4C00, %ax
    int     $0x21
    .globl dos16_cpu_message
dos16_cpu_message:
    .ascii  "This program needs a 386 or later.\r\n$"
    .code16gcc
    .globl dos16_386
dos16_386:
    movw    2, %ax
    movw    %cs, %bx
    subw    %bx, %ax
    cmpw    $0x1000, %ax
    jb      1f
    movw    $0xFFFC, %ax
    jmp     2f
1:  shlw    $4, %ax
    andw    $0xFFFC, %ax
2:  movzwl  %ax, %esp
    xorl    %ebp, %ebp
    movw    $dos16_bss_end + )" DOS16_STRING(DOS16_STACK_RESERVE) R"(, %bx
    cmpw    %bx, %ax
    jb      3f
    movw    $dos16_bss_start, %di
    movw    $dos16_bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    pushl   %esp
    calll   dos16_start
3:  movw    $dos16_no_room, %dx
    movb    $0x09, %ah
    int     $0x21
    movw    $0x4C00, %ax
    int     $0x21
dos16_no_room:
    .ascii  "Not enough memory\r\n$"
    .text
)");

// ===========================================================================
// Command line
// ===========================================================================
// The command tail: a length byte at PSP offset 0x80, then that many
// characters, then a carriage return. Words are split at blanks and tabs;
// the shell has already taken out any redirection.

namespace {

enum : uint16_t {
    TAIL_OFFSET = 0x80,
    TAIL_CAPACITY = 127,
    ENVIRONMENT_SEGMENT_OFFSET = 0x2C,
    PROGRAM_PATH_CAPACITY = 80,
    ARGUMENT_CAPACITY = 64,  // 127 characters give at most 64 words
};

char tail[TAIL_CAPACITY + 1];
char program_path[PROGRAM_PATH_CAPACITY];
char* arguments[ARGUMENT_CAPACITY + 2];

// One byte of another segment, read through FS (which the compiled code
// never uses).
uint8_t far_byte(uint16_t segment, uint16_t offset) {
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

// Since DOS 3 the environment block ends with two NULs, a word count and the
// path the program was started from. The block lies in a segment of its own.
void read_program_path() {
    uint16_t segment =
        static_cast<uint16_t>(dos16_psp[ENVIRONMENT_SEGMENT_OFFSET] | (dos16_psp[ENVIRONMENT_SEGMENT_OFFSET + 1] << 8));
    // Skip the NAME=value strings; each ends with a NUL, the list with an
    // empty one. 32 KiB is the most an environment can hold.
    const uint16_t environment_limit = 0x8000;
    uint16_t at = 0;
    while (segment != 0 && at < environment_limit && far_byte(segment, at) != 0) {
        while (at < environment_limit && far_byte(segment, at) != 0) ++at;
        ++at;
    }
    if (segment != 0 && at < environment_limit && far_byte(segment, at + 1) == 1 && far_byte(segment, at + 2) == 0) {
        at = static_cast<uint16_t>(at + 3);
        uint16_t length = 0;
        while (length + 1 < PROGRAM_PATH_CAPACITY && far_byte(segment, at + length) != 0) {
            program_path[length] = static_cast<char>(far_byte(segment, at + length));
            ++length;
        }
        program_path[length] = '\0';
    }
    if (program_path[0] == '\0') {
        text_copy(program_path, "PROGRAM", PROGRAM_PATH_CAPACITY);
    }
}

int split_command_tail() {
    uint16_t length = dos16_psp[TAIL_OFFSET];
    if (length > TAIL_CAPACITY) {
        length = TAIL_CAPACITY;
    }
    for (uint16_t i = 0; i < length; ++i) {
        char c = static_cast<char>(dos16_psp[TAIL_OFFSET + 1 + i]);
        if (c == '\r') {
            break;
        }
        tail[i] = c;
    }
    int count = 0;
    arguments[count++] = program_path;
    char* cursor = tail;
    for (;;) {
        while (*cursor == ' ' || *cursor == '\t') {
            *cursor++ = '\0';
        }
        if (*cursor == '\0' || count == ARGUMENT_CAPACITY + 1) {
            break;
        }
        arguments[count++] = cursor;
        while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t') {
            ++cursor;
        }
    }
    arguments[count] = nullptr;
    return count;
}

}  // namespace

// ===========================================================================
// From start-up to the program
// ===========================================================================

extern "C" {
typedef void (*Constructor)();
extern Constructor dos16_init_array_start[];
extern Constructor dos16_init_array_end[];

[[noreturn]] void dos16_start(uint32_t top);
}

void dos16_start(uint32_t top) {
    dos16_set_memory_top(static_cast<uint16_t>(top));
    // The PSP's tail doubles as the default disk transfer area: take the
    // words out before anything can search a directory.
    read_program_path();
    int argc = split_command_tail();
    for (Constructor* c = dos16_init_array_start; c != dos16_init_array_end; ++c) {
        (*c)();
    }
    int status = dos_program_main(argc, arguments);
    dos_exit(static_cast<uint8_t>(status));
}
