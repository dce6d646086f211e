// Counting the ordinary files of one directory, and the text of byte counts.
#include "directory_utility/utility.h"

// ===========================================================================
// Byte counts
// ===========================================================================
// Groups of three digits from the right, the leading group as it stands, and
// never more than three groups, so the leading group of a count of a billion
// or more has four digits:
//   999 -> "999"   1005 -> "1,005"   1234567 -> "1,234,567"
//   4294967295 -> "4294,967,295"

char* format_byte_count(char* text, uint32_t count) {
    unsigned long n = count;
    if (n < 1000ul) {
        return format_text(text, BYTE_TEXT_SIZE, "%lu", n);
    }
    if (n < 1000000ul) {
        return format_text(text, BYTE_TEXT_SIZE, "%lu,%03lu", n / 1000ul, n % 1000ul);
    }
    return format_text(text, BYTE_TEXT_SIZE, "%lu,%03lu,%03lu", n / 1000000ul, (n % 1000000ul) / 1000ul, n % 1000ul);
}

// File counts are 16-bit signed. Rather than wrap into negative figures, a
// count that would pass 32767 stays at 32767; the byte count still takes in
// every file.
int16_t add_file_count(int16_t total, int16_t count) {
    if (count > FILE_COUNT_LIMIT - total) {
        return FILE_COUNT_LIMIT;
    }
    return static_cast<int16_t>(total + count);
}

// ===========================================================================
// The scan
// ===========================================================================

static char search_pattern[PATH_SIZE];

// The file line: the name part in 8 columns, the extension in 3, the size
// right-aligned in 10; "README" of 0 bytes and "FOO.TXT" of 1234 give
//   "     README                0"
//   "     FOO      TXT      1,234"
static void print_file_line(const DosFind& find) {
    char name[sizeof find.name];
    char extension[4];
    char size_text[BYTE_TEXT_SIZE];
    uint16_t dot = 0;
    while (find.name[dot] != '\0' && find.name[dot] != '.') {
        ++dot;
    }
    text_copy(name, find.name, static_cast<uint16_t>(dot + 1));
    extension[0] = '\0';
    if (find.name[dot] == '.') {
        text_copy(extension, find.name + dot + 1, sizeof extension);
    }
    print_out("     %-8s %-3s %10s\n", name, extension, format_byte_count(size_text, find.size));
}

void scan_directory(const char* prefix, const char* pattern, uint16_t list_files) {
    directory_list.byte_count = 0;
    directory_list.file_count = 0;
    // A prefix and pattern that do not fit would search some other, cut
    // path: the directory is then one without files.
    uint16_t prefix_length = text_length(prefix);
    if (prefix_length + text_length(pattern) < PATH_SIZE) {
        text_copy(search_pattern, prefix, PATH_SIZE);
        text_copy(search_pattern + prefix_length, pattern, static_cast<uint16_t>(PATH_SIZE - prefix_length));

        static DosFind find;
        bool found = dos_find_first(&find, search_pattern, DOS_ATTR_ARCHIVE);
        while (found) {
            // The mask already keeps out "." and the directories; these two
            // tests hold for a search that returns them all the same.
            if (!text_equal(find.name, ".") && find.attributes != DOS_ATTR_DIRECTORY) {
                directory_list.byte_count += find.size;
                directory_list.file_count = add_file_count(directory_list.file_count, 1);
                if (list_files != 0) {
                    print_file_line(find);
                }
            }
            found = dos_find_next(&find);
        }
    }
    if (list_files != 0 && directory_list.file_count == 0) {
        print_out("     No file!\n");
    }
}
