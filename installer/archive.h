// The installer's archive: member headers, CRC-16, member lookup and the
// stored copy. The format itself (layout, fields, limits) is in
// format/archive.h.
#pragma once

#include "dos/dos.h"
#include "format/archive.h"

enum : uint16_t {
    COPY_CHUNK = 4096,  // stored copy and window writes
};

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------
// What reading or unpacking a member can end with. Every damage ends the
// installer's run through report_fatal; a caller outside the run (the
// packer) comes back through the exit hook and asks member_recover which.

enum MemberResult : uint8_t {
    MEMBER_OK = 0,
    MEMBER_BAD_HEADER,        // "Bad header"
    MEMBER_HEADER_CRC_ERROR,  // "Header CRC error"
    MEMBER_CANT_READ,         // "Can't read"
    MEMBER_UNABLE_TO_WRITE,   // "Unable to write"
    MEMBER_OUT_OF_MEMORY,     // "Out of memory."
    // "Bad table (n)": check n (1 to 7) of the decode tables failed; the
    // result is MEMBER_BAD_TABLE + n - 1.
    MEMBER_BAD_TABLE,
    MEMBER_BAD_TABLE_LAST = MEMBER_BAD_TABLE + 6,
};

// The number n of "Bad table (n)", 0 for any other result.
inline int member_result_table_check(MemberResult result) {
    return result >= MEMBER_BAD_TABLE ? result - MEMBER_BAD_TABLE + 1 : 0;
}

// Records the damage in the member record and, unless the record is quiet,
// prints a line feed, the run's words for it and a line feed on standard
// error; then ends the installer with exit status STATUS_FATAL (run.cpp).
[[noreturn]] void report_fatal(MemberResult result);

// ---------------------------------------------------------------------------
// The member record: the member being read, replaced by every header read
// ---------------------------------------------------------------------------

struct MemberRecord {
    DosFileReader archive;  // at the member's next unread byte
    DosStream output;       // the destination of its data
    uint16_t method;
    uint32_t packed_left;  // packed bytes not yet taken
    uint32_t unpacked_size;
    uint16_t data_crc;     // as the header states it
    uint16_t running_crc;  // CRC register of what is being read or written
    MemberResult result;   // the damage report_fatal was given
    bool quiet;            // no progress dots, no message: only while a reader outside the run works
    // Set by every entry that prints a problem: "Can't open", "Unknown
    // method", "CRC error", "ERROR: file not found!", "ERROR: Entry too
    // long". Once set, it stays for the run, even if a later member of the
    // name is installed.
    bool entry_failed;
    uint16_t crc_table[256];
    uint8_t header[HEADER_BODY_MAX + 1];  // the body, NUL after the name
};

extern MemberRecord current_member;

// ---------------------------------------------------------------------------
// How the run ends
// ---------------------------------------------------------------------------
// The installer's exit statuses. A batch file's "IF ERRORLEVEL 1" holds for
// every status but the first, as it did when a run that had started always
// ended with 1.

enum : uint8_t {
    STATUS_NOT_STARTED = 0,   // arguments, archive or TOVRA.HDR; memory, CPU
    STATUS_LIST_DONE = 1,     // the list read to its end, no entry failed
    STATUS_ENTRY_FAILED = 2,  // the list read to its end, some entry failed
    STATUS_FATAL = 3,         // ended by report_fatal
};

// ---------------------------------------------------------------------------
// Operations of the run
// ---------------------------------------------------------------------------

// Fills the byte table and empties the platform's fold.
void fill_crc_table();
// Folds `count` bytes into current_member.running_crc with the tables.
void fold_crc(const uint8_t* bytes, uint16_t count);
// Folds `count` bytes onto the register through the platform's fold where it
// takes them (then running_crc stands still until settle_crc), else as
// fold_crc does. Inline, as a DOS program has one caller and no fold.
inline void fold_crc_long(const uint8_t* bytes, uint16_t count) {
    if (!dos_crc16_fold(current_member.running_crc, bytes, count)) {
        fold_crc(bytes, count);
    }
}
// Brings what the fold holds into running_crc and returns the register.
inline uint16_t settle_crc() {
    current_member.running_crc = dos_crc16_settle(current_member.running_crc);
    return current_member.running_crc;
}
// Writes `count` bytes and folds them through fold_crc_long.
void write_with_crc(const void* buffer, uint16_t count, DosStream* stream);
// The dot printed for every chunk written, unless the record is quiet.
void show_progress();

// Reads and tests the header at the current position of current_member.archive and
// skips its extension records. False at the end of the archive.
bool read_member_header();
// The member's name, as stored (NUL-terminated at body offset H).
inline const char* member_name() {
    return reinterpret_cast<const char*>(current_member.header + HEADER_FIXED_SIZE);
}

void copy_stored_member();
void extract_member(const char* destination_prefix, const char* file_name);

// ---------------------------------------------------------------------------
// Reading an archive from outside the run (reader.cpp)
// ---------------------------------------------------------------------------
// The same header reader and decoder, quiet, over bytes in memory. A damage
// still ends through report_fatal and the exit hook: the caller's hook comes
// back, and member_recover says what the damage was.

// CRC-16/X-25 register `crc` after `size` more bytes.
uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t size);

// Where a reader outside the run takes an archive's bytes: from `bytes`
// where that is not null, else from the open file `handle` at its current
// position (the caller's: it is left open).
struct ArchiveSource {
    const uint8_t* bytes;
    dos_handle handle;
};

struct MemberHeader {
    const char* name;  // valid until the next header is read
    uint16_t method;
    uint32_t packed_size;
    uint32_t unpacked_size;
    uint16_t data_crc;
};

// Starts reading the archive at the start of `source`, `size` bytes long.
void archive_reader_open(ArchiveSource source, uint32_t size);
// The next header; false at the terminating zero.
bool archive_reader_next(MemberHeader* header);
// How far the reader has come: bytes of the archive used so far, for an
// archive in memory; for a file, the bytes it has taken from the file and
// not yet used (the file's position less these is the reader's).
uint32_t archive_reader_used();
uint32_t archive_reader_unused();
// Passes over the packed data of the header just read; false when the
// archive ends first.
bool archive_reader_skip(const MemberHeader& header);
void archive_reader_close();

// A member's packed data and what it unpacks to, as its header gives them.
struct MemberInput {
    ArchiveSource packed;  // at the member's first packed byte
    uint32_t packed_size;
    uint16_t method;  // METHOD_STORED or METHOD_COMPRESSED
    uint32_t unpacked_size;
};
// What came out of a member that was unpacked to its end.
struct MemberOutput {
    uint16_t crc;           // CRC-16 of the bytes written, complemented as stored
    uint16_t symbols_left;  // of the last block, which the next member would use
};

// Unpacks one member into `output` as the first method-1 member of a run;
// `output` is the caller's stream, handed back as the member left it.
// Returns only when the data was unpacked to its end.
MemberOutput unpack_member(const MemberInput& input, DosStream* output);

// After the exit hook came back from a damaged member: releases what the
// member held (the decoder's window, the reader's stream) and returns the
// damage. `output` is handed back as unpack_member would.
MemberResult member_recover(DosStream* output);
