// A small program over the host services, so that tests can drive drive
// mapping and path resolution from the outside, with an environment and a
// current directory of their choosing. One operation per run:
//   drive                  the current drive's letter
//   read PATH / text PATH  the file's bytes, binary or text mode
//   create PATH BYTES      creates or empties the file and writes BYTES
//   exists PATH            YES or NO
//   mkdir PATH             OK or FAIL
//   find PATTERN MASK      one line per entry: name, attributes, size
//   date                   MM/DD/YY as the report prints it
// Failures print FAIL. Output goes through the services' own formatter.
#include "dos/dos.h"

static uint16_t parse_mask(const char* text) {
    uint16_t value = 0;
    for (; *text != '\0'; ++text) {
        char c = *text;
        value = static_cast<uint16_t>(value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10));
    }
    return value;
}

static int dump(const char* path, bool text_mode) {
    static DosFileReader stream;
    if (!stream_open_file(&stream, path, text_mode)) {
        print_out("FAIL\n");
        return 1;
    }
    char buffer[512];
    uint16_t got;
    while ((got = stream_read(&stream, buffer, sizeof buffer)) != 0) {
        dos_write(DOS_STDOUT, buffer, got);
    }
    stream_close(&stream);
    return 0;
}

int dos_program_main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const char* op = argv[1];
    const char* path = argc > 2 ? argv[2] : "";
    if (text_equal(op, "drive")) {
        print_out("%c\n", 'A' + dos_current_drive());
    } else if (text_equal(op, "read") || text_equal(op, "text")) {
        return dump(path, text_equal(op, "text"));
    } else if (text_equal(op, "create")) {
        static DosStream stream;
        if (!stream_create_file(&stream, path)) {
            print_out("FAIL\n");
            return 1;
        }
        const char* bytes = argc > 3 ? argv[3] : "";
        stream_write(&stream, bytes, text_length(bytes));
        stream_close(&stream);
        print_out("OK\n");
    } else if (text_equal(op, "exists")) {
        print_out(dos_exists(path) ? "YES\n" : "NO\n");
    } else if (text_equal(op, "mkdir")) {
        print_out(dos_make_directory(path) ? "OK\n" : "FAIL\n");
    } else if (text_equal(op, "find")) {
        DosFind find;
        uint8_t mask = static_cast<uint8_t>(argc > 3 ? parse_mask(argv[3]) : 0x20);
        for (bool more = dos_find_first(&find, path, mask); more; more = dos_find_next(&find)) {
            print_out("%s %02u %lu\n", find.name, static_cast<unsigned>(find.attributes),
                      static_cast<unsigned long>(find.size));
        }
    } else if (text_equal(op, "date")) {
        DosDate date;
        dos_get_date(&date);
        print_out("%02d/%02d/%02d\n", static_cast<int>(date.month), static_cast<int>(date.day),
                  static_cast<int>(date.years_since_1900));
    } else {
        return 2;
    }
    return 0;
}
