// The two list files of a distribution disk, as the DOS programs read them.
// Freestanding: the programs and the packer, which writes and checks the
// lists, include it alike.
#pragma once

#include <stdint.h>

// TOVRA.HDR: one entry per line, read in text mode; an entry ends after a
// line feed or after HDR_ENTRY_MAX characters (the rest of a longer line is
// read as the next entry). It is scanned as two words separated by white
// space: the directory word, which carries its own backslashes, and the file
// name; an entry lacking a word keeps that of the entry before.
enum : uint16_t {
    HDR_ENTRY_MAX = 79,
    HDR_DIRECTORY_WORD_MAX = 61,  // after the drive letter and colon
    HDR_FILE_NAME_WORD_MAX = 63,
    HDR_DRIVE_PREFIX = 2,  // "C:"
    // Drive letter, colon, directory and name together.
    HDR_DESTINATION_MAX = 79,
};

// VOMBEL.LST: one directory name per line, at most LST_DIRECTORY_SLOTS of
// them; a line longer than LST_NAME_MAX characters names no directory.
enum : uint16_t {
    LST_DIRECTORY_SLOTS = 24,
    LST_NAME_MAX = 39,
};

static_assert(HDR_DRIVE_PREFIX + HDR_DIRECTORY_WORD_MAX + 1 == 64 && HDR_FILE_NAME_WORD_MAX + 1 == 64,
              "the directory word after the drive, and the file name, each fill a 64-byte buffer");
