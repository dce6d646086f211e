// What the parts of the directory utility share: the directory list, the
// scan that counts a directory's files into it, the byte-count text, and the
// two modes of the run.
#pragma once

#include "dos/dos.h"
#include "format/lists.h"

// ===========================================================================
// The directory list (run.cpp)
// ===========================================================================

enum : uint16_t {
    DIRECTORY_SLOTS = LST_DIRECTORY_SLOTS,
    DIRECTORY_NAME_SIZE = LST_NAME_MAX + 1,  // a name and a NUL
};

// The one record the whole utility shares. The list fields are written by
// read_directory_list alone, before either mode starts; the two counters
// belong to the last scan_directory.
struct DirectoryList {
    int16_t file_count;       // files counted by the last scan
    int16_t directory_count;  // names read, 0 to 24
    uint32_t byte_count;      // their bytes, modulo 2^32
    char directory_names[DIRECTORY_SLOTS][DIRECTORY_NAME_SIZE];
};

extern DirectoryList directory_list;

// Reads VOMBEL.LST from the current directory; false when it cannot be
// opened (and then there are no names).
bool read_directory_list();

// ===========================================================================
// Scan and byte counts (scan.cpp)
// ===========================================================================

enum : uint16_t {
    PATH_SIZE = 64,       // directory paths, prefixes, patterns
    BYTE_TEXT_SIZE = 13,  // "4294,967,295" and a NUL
};

// File counts stop here rather than wrap into negative figures. Signed, so
// that sums with it stay signed where int is 16 bits.
const int16_t FILE_COUNT_LIMIT = 32767;

// Counts the ordinary files that `prefix` (a path ending with a backslash)
// followed by `pattern` finds: their number into file_count, the sum of
// their sizes into byte_count. With `list_files` nonzero it prints a line
// per file, or "No file!" when it counts none.
void scan_directory(const char* prefix, const char* pattern, uint16_t list_files);

// Writes `count` with commas between groups of three digits into `text`
// (at least BYTE_TEXT_SIZE characters) and returns `text`.
char* format_byte_count(char* text, uint32_t count);

// Adds `count` to the file count `total`; a sum beyond 32767 stays 32767.
int16_t add_file_count(int16_t total, int16_t count);

// ===========================================================================
// The two modes (report.cpp)
// ===========================================================================

// Neither mode returns a value. Whatever they find, the run ends with exit
// status 1, and a directory that cannot be created is reported in its own
// row; a status that could only be 1 would tell the caller nothing.

// The dated table of the listed directories on drive `drive_letter` (upper
// case), creating those that are missing.
void report_drive(char drive_letter);

// Every file of every listed directory on the current drive.
void list_current_drive();
