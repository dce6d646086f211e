// The installation run.
//
// TOVRA ARCHIVE DRIVE: for every entry "DIR NAME" of TOVRA.HDR, the member
// NAME of ARCHIVE is written to DRIVE:DIRNAME (the directory word carries its
// own backslashes; the two are joined as they stand).
#include "installer/run.h"

#include "format/lists.h"
#include "installer/archive.h"

// ===========================================================================
// Damage: the run's words for it, and the end of the run
// ===========================================================================

// Each with the line feeds around it; the table checks share the last.
static const char* const DAMAGE_MESSAGES[] = {
    "\nBad header\n",      "\nHeader CRC error\n", "\nCan't read\n",
    "\nUnable to write\n", "\nOut of memory.\n",   "\nBad table (%d)\n",
};
static_assert(sizeof DAMAGE_MESSAGES / sizeof DAMAGE_MESSAGES[0] == MEMBER_BAD_TABLE, "one message per damage");

void report_fatal(MemberResult result) {
    // Writes the platform still holds go out first: where they do not, the
    // run ends as it would have at the write that failed. (A stream that
    // writes no file has no handle.)
    current_member.result = dos_flush(current_member.output.handle) ? result : MEMBER_UNABLE_TO_WRITE;
    if (!current_member.quiet) {
        MemberResult shown = current_member.result;
        print_err(DAMAGE_MESSAGES[(shown < MEMBER_BAD_TABLE ? shown : MEMBER_BAD_TABLE) - 1],
                  member_result_table_check(shown));
    }
    dos_exit(STATUS_FATAL);
}

// ===========================================================================
// Run state
// ===========================================================================

enum : uint16_t {
    LIST_LINE_SIZE = HDR_ENTRY_MAX + 1,
    PREFIX_SIZE = HDR_DRIVE_PREFIX + HDR_DIRECTORY_WORD_MAX + 1,
    FILE_NAME_SIZE = HDR_FILE_NAME_WORD_MAX + 1,
};

static DosFileReader list_stream;
static char list_line[LIST_LINE_SIZE];
static char destination_prefix[PREFIX_SIZE];
static char file_name[FILE_NAME_SIZE];
static bool have_file_name;  // some entry has supplied the second word

// ===========================================================================
// Entries
// ===========================================================================

struct Word {
    const char* start;
    uint16_t length;
};

// Finds the next run of non-blank characters at or after `cursor`.
static const char* next_word(const char* cursor, Word* word) {
    while (*cursor != '\0' && text_is_space(*cursor)) {
        ++cursor;
    }
    word->start = cursor;
    while (*cursor != '\0' && !text_is_space(*cursor)) {
        ++cursor;
    }
    word->length = static_cast<uint16_t>(cursor - word->start);
    return cursor;
}

static void store_word(char* buffer, const Word& word) {
    memory_copy(buffer, word.start, word.length);
    buffer[word.length] = '\0';
}

// Scans an entry as "%s %s": the first word replaces the directory, the
// second the file name; a word the entry lacks leaves its buffer as it was.
// An entry whose words would not fit the buffers, or together with the drive
// not fit a destination path, changes nothing and is reported instead.
// Returns true when there is something to extract.
static bool scan_entry() {
    Word directory;
    Word name;
    next_word(next_word(list_line, &directory), &name);
    if (directory.length == 0) {
        return have_file_name;  // an empty entry repeats the last one
    }
    uint16_t name_length = name.length != 0 ? name.length : text_length(file_name);
    if (directory.length > HDR_DIRECTORY_WORD_MAX || name.length > HDR_FILE_NAME_WORD_MAX ||
        HDR_DRIVE_PREFIX + directory.length + name_length > HDR_DESTINATION_MAX) {
        uint16_t end = text_length(list_line);
        if (end != 0 && list_line[end - 1] == '\n') {
            list_line[end - 1] = '\0';
        }
        print_out("ERROR: Entry too long: %s\n", list_line);
        current_member.entry_failed = true;
        return false;
    }
    store_word(destination_prefix + 2, directory);
    if (name.length != 0) {
        store_word(file_name, name);
        have_file_name = true;
    }
    return have_file_name;
}

// ===========================================================================
// The run
// ===========================================================================

static const char LIST_FILE_NAME[] = "TOVRA.HDR";
static const char DRIVE_LETTERS[] = "ABCDEFGH";

static bool is_drive_letter(char c) {
    for (const char* d = DRIVE_LETTERS; *d != '\0'; ++d) {
        if (*d == c) return true;
    }
    return false;
}

int tovra_main(int argc, char** argv) {
    char drive = argc >= 3 ? text_upper(argv[2][0]) : '\0';
    if (argc < 3 || !is_drive_letter(drive)) {
        print_out("\nERROR: No argument!\n");
        return STATUS_NOT_STARTED;
    }
    dos_clear_screen();
    print_out("Installation of %s in drive %c:\n", argv[1], drive);
    destination_prefix[0] = drive;
    destination_prefix[1] = ':';
    destination_prefix[2] = '\0';
    file_name[0] = '\0';
    have_file_name = false;
    current_member.entry_failed = false;

    text_upper_in_place(argv[1]);
    if (!stream_open_file(&current_member.archive, argv[1], false)) {
        print_out("ERROR: Can't find the file %s\n", argv[1]);
        return STATUS_NOT_STARTED;
    }
    if (!stream_open_file(&list_stream, LIST_FILE_NAME, true)) {
        print_out("\nERROR: Can't find '%s'\n", LIST_FILE_NAME);
        return STATUS_NOT_STARTED;
    }
    // A read error is not the end of the list: the entries behind it would
    // be missed in silence. An entry cut short by it is not installed.
    while (stream_read_line(&list_stream, list_line, LIST_LINE_SIZE)) {
        if (stream_failed(&list_stream)) {
            break;
        }
        if (!scan_entry()) {
            continue;
        }
        print_out("Writing %-12s in %s ", file_name, destination_prefix);
        extract_member(destination_prefix, file_name);
    }
    if (stream_failed(&list_stream)) {
        report_fatal(MEMBER_CANT_READ);
    }
    stream_close(&list_stream);
    stream_close(&current_member.archive);
    return current_member.entry_failed ? STATUS_ENTRY_FAILED : STATUS_LIST_DONE;
}
