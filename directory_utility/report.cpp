// The two modes: the dated report of a drive, and the listing of the files
// of the current drive.
#include "directory_utility/utility.h"

static char directory_path[PATH_SIZE];
static char usable_path[PATH_SIZE];
static char search_prefix[PATH_SIZE];
static char byte_text[BYTE_TEXT_SIZE];

static const char SEPARATOR[] = "---------------------+-------------------------------------------------\n";

// A list name as the services are given it: one trailing backslash dropped
// ("\APP\" is the folder \APP), except from the root "\" itself. DOS
// kernels disagree on a path that ends in a backslash (some test or search
// it, none makes it), so no such path reaches them; the rows still show the
// name as written.
static const char* usable(char* buffer, const char* path) {
    uint16_t length = text_copy(buffer, path, PATH_SIZE);
    if (length >= 2 && buffer[length - 1] == '\\' && buffer[length - 2] != ':') {
        buffer[length - 1] = '\0';
    }
    return buffer;
}

// `text` followed by a backslash, into `buffer`, unless it ends in one (the
// root): "\\*.*" would be a network name to DOS.
static void with_backslash(char* buffer, const char* text) {
    uint16_t length = text_copy(buffer, text, PATH_SIZE - 1);
    if (length == 0 || buffer[length - 1] != '\\') {
        buffer[length] = '\\';
        buffer[length + 1] = '\0';
    }
}

// True for the root of a drive as a report names it ("C:\"): it exists
// wherever the drive does, and DOS kernels answer the existence query for it
// differently, so it is not asked.
static bool is_root(const char* path) {
    return path[0] != '\0' && path[1] == ':' && path[2] == '\\' && path[3] == '\0';
}

// ===========================================================================
// The report
// ===========================================================================
// ---------------------+-------------------------------------------------
//  Directory Name      | Report of 03/07/124
// ---------------------+-------------------------------------------------
// C:\DATA              |    3 file(s) with a total of     13,579 byte(s)
// C:\NEW               | Creation of a NEW sub-directory
// ---------------------+-------------------------------------------------
//                      |    3 file(s) with a total of     13,579 byte(s)
// ---------------------+-------------------------------------------------
// The year is the number of years since 1900, whole: 99 in 1999, 124 in
// 2024. A missing directory is created and not counted; the next report
// counts it.

void report_drive(char drive_letter) {
    int16_t file_total = 0;
    uint32_t byte_total = 0;
    DosDate date;
    dos_get_date(&date);

    print_out(SEPARATOR);
    print_out(" Directory Name      | Report of %02u/%02u/%02u\n", static_cast<unsigned>(date.month),
              static_cast<unsigned>(date.day), static_cast<unsigned>(date.years_since_1900));
    print_out(SEPARATOR);
    for (int16_t i = 0; i < directory_list.directory_count; ++i) {
        format_text(directory_path, PATH_SIZE, "%c:%s", drive_letter, directory_list.directory_names[i]);
        print_out("%-21s| ", directory_path);
        const char* path = usable(usable_path, directory_path);
        if (!is_root(path) && !dos_exists(path)) {
            if (dos_make_directory(path)) {
                print_out("Creation of a NEW sub-directory\n");
            } else {
                print_out("impossible to create this sub-directory\n");
            }
            continue;
        }
        with_backslash(search_prefix, path);
        scan_directory(search_prefix, "*.*", 0);
        file_total = add_file_count(file_total, directory_list.file_count);
        byte_total += directory_list.byte_count;
        print_out("%4d file(s) with a total of %10s byte(s)\n", static_cast<int>(directory_list.file_count),
                  format_byte_count(byte_text, directory_list.byte_count));
    }
    print_out(SEPARATOR);
    print_out("                     | %4d file(s) with a total of %10s byte(s)\n", static_cast<int>(file_total),
              format_byte_count(byte_text, byte_total));
    print_out(SEPARATOR);
}

// ===========================================================================
// The listing
// ===========================================================================
// C:\DATA
//      FOO      TXT      1,234
// C:\NEW
//      No file!
//
//    1 File(s)      1,234 byte(s) used
// The names are searched without a drive, so on the current drive; a missing
// directory is one without files.

void list_current_drive() {
    int16_t file_total = 0;
    uint32_t byte_total = 0;
    char drive_letter = static_cast<char>('A' + dos_current_drive());
    for (int16_t i = 0; i < directory_list.directory_count; ++i) {
        const char* name = directory_list.directory_names[i];
        with_backslash(search_prefix, usable(usable_path, name));
        print_out("%c:%s\n", drive_letter, name);
        scan_directory(search_prefix, "*.*", 1);
        file_total = add_file_count(file_total, directory_list.file_count);
        byte_total += directory_list.byte_count;
    }
    print_out("\n%4d File(s) %10s byte(s) used\n", static_cast<int>(file_total),
              format_byte_count(byte_text, byte_total));
}
