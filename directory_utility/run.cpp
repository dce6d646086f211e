// The directory utility's run and its list of directories.
//
// VOMBEL        report of the current drive
// VOMBEL C      report of drive C (any of C to H; only the first character
//               of the first argument counts, in either case)
// VOMBEL P      listing of every file of the current drive's directories
// Any other argument prints the banner and nothing more.
#include "directory_utility/run.h"

#include "directory_utility/utility.h"

DirectoryList directory_list;

// ===========================================================================
// VOMBEL.LST
// ===========================================================================
// One directory name per line, taken as it stands: blanks belong to the
// name and an empty line is an empty name. The stream drops carriage returns
// and ends the file at a Ctrl-Z, so CR LF and LF lines give the same names.
//
// A line of more than 39 characters does not fit a slot. Cutting it would
// name another directory, which the report would then create, so such a
// line is passed over whole and takes no slot:
//   "\DATA\n" + (45 x "A") + "\n" + "\TEMP"  ->  "\DATA", "\TEMP"

static const char LIST_FILE_NAME[] = "VOMBEL.LST";
static DosFileReader list_stream;

bool read_directory_list() {
    directory_list.directory_count = 0;
    if (!stream_open_file(&list_stream, LIST_FILE_NAME, true)) {
        return false;
    }
    char* slot = directory_list.directory_names[0];
    uint16_t length = 0;
    bool too_long = false;
    bool line_started = false;
    while (directory_list.directory_count < DIRECTORY_SLOTS) {
        int16_t c = stream_getc(&list_stream);
        if (c < 0 && !line_started) {
            break;  // the end, right after a line feed
        }
        if (c >= 0 && c != '\n') {
            line_started = true;
            if (length < DIRECTORY_NAME_SIZE - 1) {
                slot[length++] = static_cast<char>(c);
            } else {
                too_long = true;
            }
            continue;
        }
        // A line feed, or the end of a last line that has none.
        if (!too_long) {
            slot[length] = '\0';
            ++directory_list.directory_count;
            if (directory_list.directory_count < DIRECTORY_SLOTS) {
                slot = directory_list.directory_names[directory_list.directory_count];
            }
        }
        length = 0;
        too_long = false;
        line_started = false;
        if (c < 0) {
            break;
        }
    }
    stream_close(&list_stream);
    return true;
}

// ===========================================================================
// The run
// ===========================================================================

static const char REPORT_DRIVES[] = "CDEFGH";

static bool is_report_drive(char c) {
    for (const char* d = REPORT_DRIVES; *d != '\0'; ++d) {
        if (*d == c) return true;
    }
    return false;
}

int vombel_main(int argc, char** argv) {
    dos_clear_screen();
    print_out("VOMBEL: Directory Utility - counts, creates and lists directories\n\n");
    if (!read_directory_list()) {
        print_out("ERROR: I can't found the file VOMBEL.LST\n");
        return 0;
    }
    char drive_letter = '\0';
    if (argc < 2) {
        drive_letter = static_cast<char>('A' + dos_current_drive());
    } else {
        char choice = text_upper(argv[1][0]);
        if (is_report_drive(choice)) {
            drive_letter = choice;
        } else if (choice == 'P') {
            list_current_drive();
        }
    }
    if (drive_letter != '\0') {
        report_drive(drive_letter);
    }
    return 1;
}
