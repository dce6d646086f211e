// SCREEN: prints the text of the colour text screen (80 by 25 at B800:0000)
// on standard output, one line per row without its trailing blanks, so that
// a test can see what a program wrote to the console itself. Each cell is a
// character byte followed by a colour byte.
#include "dos/dos16/dos16.h"

namespace {

enum : uint16_t { TEXT_SEGMENT = 0xB800, COLUMNS = 80, ROWS = 25 };

uint8_t screen_byte(uint16_t offset) {
    uint8_t value;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(static_cast<uint16_t>(TEXT_SEGMENT)), "r"(static_cast<uint32_t>(offset))
                 : "memory");
    return value;
}

}  // namespace

int dos_program_main(int, char**) {
    char line[COLUMNS + 2];
    for (uint16_t row = 0; row < ROWS; ++row) {
        uint16_t length = 0;
        for (uint16_t column = 0; column < COLUMNS; ++column) {
            char c = static_cast<char>(screen_byte(static_cast<uint16_t>((row * COLUMNS + column) * 2)));
            line[column] = c == '\0' ? ' ' : c;
            if (line[column] != ' ') {
                length = static_cast<uint16_t>(column + 1);
            }
        }
        line[length] = '\n';
        dos_write(DOS_STDOUT, line, static_cast<uint16_t>(length + 1));
    }
    return 0;
}
