// The installer's archive: layout, member headers, CRC-16, member lookup and
// the stored copy. One static set of state serves the whole run.
//
// Archive layout (all numbers unsigned, little-endian):
//   member*  then a 16-bit zero
//   member = header_size H (16 bits, 18..1042)
//            header body (H bytes):
//              +0  method (16)       +2..+7 not used by the installer
//              +8  packed_size (32)  +12 unpacked_size (32)
//              +16 data_crc (16)     +18 member_name (H - 18 bytes, no NUL)
//            header_crc (16): CRC-16/X-25 of the body
//            extension records: { size S != 0, S + 2 bytes }*, 16-bit zero
//            packed data (packed_size bytes)
#pragma once

#include "dos/dos.h"

// ---------------------------------------------------------------------------
// Format constants
// ---------------------------------------------------------------------------

enum : uint16_t {
    HEADER_FIXED_SIZE = 18,  // method .. data_crc
    HEADER_NAME_MAX = 1024,
    HEADER_BODY_MAX = HEADER_FIXED_SIZE + HEADER_NAME_MAX,  // 1042
    COPY_CHUNK = 4096,                                      // stored copy and window writes
};

enum : uint16_t {
    METHOD_STORED = 0,
    METHOD_COMPRESSED = 1,
};

enum : uint16_t {
    CRC_PRESET = 0xFFFF,
    CRC_POLYNOMIAL = 0x8408,  // 0x1021 reflected
};

// ---------------------------------------------------------------------------
// State of the current member (replaced by every header read)
// ---------------------------------------------------------------------------

extern DosFileReader archive_stream;
extern DosStream output_stream;
extern uint8_t header_buffer[HEADER_BODY_MAX + 1];
extern uint16_t method;
extern uint32_t packed_left;
extern uint32_t unpacked_size;
extern uint16_t data_crc;

// ---------------------------------------------------------------------------
// CRC state
// ---------------------------------------------------------------------------

extern uint16_t crc_table[256];
extern uint16_t running_crc;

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

// Set by every entry that prints a problem: "Can't open", "Unknown method",
// "CRC error", "ERROR: file not found!", "ERROR: Entry too long". Once set,
// it stays for the run, even if a later member of the name is installed.
extern bool entry_failed;

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

// Prints a line feed, the message and a line feed on standard error and ends
// the installer with exit status STATUS_FATAL.
[[noreturn]] void report_fatal(const char* format, ...);

void fill_crc_table();
// Folds `count` bytes into running_crc.
void fold_crc(const uint8_t* bytes, uint16_t count);
uint16_t read_with_crc(void* buffer, uint16_t count, DosStream* stream);
void write_with_crc(const void* buffer, uint16_t count, DosStream* stream);

// Reads and tests the header at the current position of archive_stream and
// skips its extension records. False at the end of the archive.
bool read_member_header();
// The member's name, as stored (NUL-terminated at body offset H).
inline const char* member_name() {
    return reinterpret_cast<const char*>(header_buffer + HEADER_FIXED_SIZE);
}

void copy_stored_member();
void extract_member(const char* destination_prefix, const char* file_name);
