// SETDATE YYYY-MM-DD: sets the date of the DOS it runs on (int 21h function
// 2Bh), so that a drive report printed in the emulator carries a known date.
// Exit status 0 when DOS took the date, 1 when it refused it or the argument
// is not a date.
#include "dos/dos16/dos16.h"

namespace {

// Reads `digits` decimal digits at `text`; false at anything else.
bool read_number(const char* text, uint16_t digits, uint16_t* value) {
    *value = 0;
    for (uint16_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        *value = static_cast<uint16_t>(*value * 10 + (text[i] - '0'));
    }
    return true;
}

}  // namespace

int dos_program_main(int argc, char** argv) {
    uint16_t year, month, day;
    const char* date = argc == 2 ? argv[1] : "";
    if (text_length(date) != 10 || date[4] != '-' || date[7] != '-' || !read_number(date, 4, &year) ||
        !read_number(date + 5, 2, &month) || !read_number(date + 8, 2, &day)) {
        print_err("usage: SETDATE YYYY-MM-DD\n");
        return 1;
    }
    Registers r{};
    r.ax = 0x2B00;
    r.cx = year;
    r.dx = static_cast<uint16_t>((month << 8) | day);
    dos_interrupt(&r);
    return (r.ax & 0xFF) == 0 ? 0 : 1;  // AL = FFh: not a valid date
}
