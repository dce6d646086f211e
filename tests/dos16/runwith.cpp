// RUNWITH ERRFILE MEMORY PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM (a full file name, such as TOVRA.COM) with its standard error
// going to the file ERRFILE, which the emulator's shell cannot redirect, and,
// when MEMORY is not 0, with only about MEMORY bytes of memory to load into:
// enough for a .COM to start, too little for what it later allocates. Ends
// with the program's exit status; 255 when the program could not be run.
//
// The program is started with EXEC (int 21h function 4Bh). A .COM owns all
// free memory when it starts, so this one first shrinks its own block; to
// squeeze the program it then takes all but MEMORY bytes (and a little for
// the copy of the environment) of the largest free block.
#include "dos/dos16/dos16.h"

namespace {

enum : uint16_t {
    OWN_PARAGRAPHS = 0x1000,     // the 64 KiB segment of this .COM
    ENVIRONMENT_ALLOWANCE = 64,  // paragraphs: environment copy, MCBs
};

enum : uint8_t { RUN_FAILED = 255 };

struct ExecParameters {
    uint16_t environment;  // 0: a copy of ours
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
} __attribute__((packed));

char tail[128];
ExecParameters parameters;

uint16_t our_segment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

bool parse_number(const char* text, uint32_t* value) {
    *value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        *value = *value * 10 + static_cast<uint32_t>(*text - '0');
    }
    return true;
}

// EXEC may leave only CS:IP and SS:SP as they were, so DS and ES are kept on
// the stack around it, as BP is.
bool exec(const char* program) {
    uint16_t ax = 0x4B00, bx = near_offset(&parameters), dx = near_offset(program);
    bool carry;
    asm volatile("push %%ebp\n\tpushl %%ds\n\tpushl %%es\n\tint $0x21\n\tpopl %%es\n\tpopl %%ds\n\tpop %%ebp"
                 : "=@ccc"(carry), "+a"(ax), "+b"(bx), "+d"(dx)
                 :
                 : "ecx", "esi", "edi", "memory");
    return !carry;
}

}  // namespace

int dos_program_main(int argc, char** argv) {
    uint32_t memory = 0;
    if (argc < 4 || !parse_number(argv[2], &memory)) {
        print_err("usage: RUNWITH ERRFILE MEMORY PROGRAM [ARGUMENTS...]\n");
        return RUN_FAILED;
    }
    uint16_t segment = our_segment();

    Registers r{};
    r.ax = 0x4A00;  // resize our block (ES = our segment)
    r.bx = OWN_PARAGRAPHS;
    if (dos_interrupt(&r)) {
        print_err("RUNWITH: cannot shrink its memory\n");
        return RUN_FAILED;
    }

    dos_handle errors = dos_create(argv[1]);
    if (errors < 0) {
        print_err("RUNWITH: cannot create %s\n", argv[1]);
        return RUN_FAILED;
    }
    r = Registers{};
    r.ax = 0x4600;  // handle 2 becomes a copy of `errors`
    r.bx = static_cast<uint16_t>(errors);
    r.cx = DOS_STDERR;
    bool duplicated = !dos_interrupt(&r);
    dos_close(errors);
    if (!duplicated) {
        return RUN_FAILED;
    }

    if (memory != 0) {
        r = Registers{};
        r.ax = 0x4800;  // asking for 1 MiB fails and tells the largest block
        r.bx = 0xFFFF;
        dos_interrupt(&r);
        uint32_t largest = r.bx;
        uint32_t wanted = (memory + 15) / 16 + ENVIRONMENT_ALLOWANCE;
        if (largest > wanted + 1) {
            r = Registers{};
            r.ax = 0x4800;
            r.bx = static_cast<uint16_t>(largest - wanted - 1);
            dos_interrupt(&r);  // kept until this program ends
        }
    }

    // The command tail: a length, the arguments each after a blank, a CR.
    uint16_t length = 0;
    for (int i = 4; i < argc; ++i) {
        uint16_t word = text_length(argv[i]);
        if (length + 1 + word > 126) break;
        tail[1 + length++] = ' ';
        memory_copy(tail + 1 + length, argv[i], word);
        length = static_cast<uint16_t>(length + word);
    }
    tail[0] = static_cast<char>(length);
    tail[1 + length] = '\r';
    parameters.environment = 0;
    parameters.tail_offset = near_offset(tail);
    parameters.tail_segment = segment;
    parameters.fcb1_offset = 0x5C;
    parameters.fcb1_segment = segment;
    parameters.fcb2_offset = 0x6C;
    parameters.fcb2_segment = segment;

    if (!exec(argv[3])) {
        return RUN_FAILED;
    }
    r = Registers{};
    r.ax = 0x4D00;  // the program's exit status, in AL
    dos_interrupt(&r);
    return r.ax & 0xFF;
}
