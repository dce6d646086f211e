// DOS services: everything TOVRA and VOMBEL take from the operating system.
//
// This is the one header through which the programs reach the platform. It is
// the same for every backend; CMake picks the folder that implements it:
//   dos/host/   Linux, drive letters mapped onto host folders
//   dos/dos16/  a genuine 16-bit MS-DOS program (int 21h, int 10h)
// The files directly in dos/ (formatter, buffered streams, text helpers) are
// backend-neutral and are built into both.
//
// The core code (installer/, directory_utility/) uses nothing of the C or C++
// library: no heap, no exceptions, no iostreams. What it needs of memory and
// strings it takes from the text helpers below.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// ===========================================================================
// Program entry and exit
// ===========================================================================

// Each program defines this; the backend's start-up code calls it with the
// command line split into words (the program's name first, no word empty)
// and ends the program with the status it returns.
int dos_program_main(int argc, char** argv);

// Ends the program: standard output is flushed, open files are closed with
// what was written to them, and `status` becomes the ERRORLEVEL.
[[noreturn]] void dos_exit(uint8_t status);

// ===========================================================================
// Console
// ===========================================================================

// Clears the text screen and puts the cursor in its top left corner. Acts on
// the console itself, never on a redirected standard output.
void dos_clear_screen();

enum : int16_t {
    DOS_STDOUT = 1,
    DOS_STDERR = 2,
};

// ===========================================================================
// Files
// ===========================================================================
// Paths are DOS paths: an optional "X:" drive, then directories separated by
// backslashes; a leading backslash counts from the drive's root, anything else
// from the drive's current directory. Names are not case-sensitive.

typedef int16_t dos_handle;  // negative means "no file"
enum : dos_handle { DOS_NO_HANDLE = -1 };

dos_handle dos_open_read(const char* path);  // existing file, read only
dos_handle dos_create(const char* path);     // new or emptied, read/write
// Return the number of bytes moved; fewer than asked means end of file (read)
// or a full disk (write). A failure moves nothing more and returns what moved
// before it. A read sets *failed when it stopped on an error that the
// platform tells apart from the end of the file (a bad sector, a drive gone),
// and clears it otherwise.
uint16_t dos_read(dos_handle handle, void* buffer, uint16_t count, bool* failed);
// As dos_read, for a stream's buffer: where the platform holds the file's
// bytes in memory already (the host's cache), *bytes points at them there
// and nothing is copied; otherwise they are read into `buffer` and *bytes is
// `buffer`. What *bytes points at stays valid until the handle is closed.
uint16_t dos_read_view(dos_handle handle, uint8_t* buffer, uint16_t count, const uint8_t** bytes, bool* failed);
// Grows a view that dos_read_view lent and that ends at `end`, where the
// bytes that follow it in the file lie right after it in the platform's
// memory (the rest of the host's cache block): lends up to `count` more,
// moving the file position on by as many, and returns how many. 0 where
// the platform has none there: on DOS, for a file no longer read through
// the cache, at the end of a block, or where `end` is not the view's end.
uint16_t dos_extend_view(dos_handle handle, const uint8_t* end, uint16_t count);
uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count);
// Puts out what the platform holds back of a file's writes (the host buffers
// them while standard error is not a terminal); false when the device
// refused some of it, and then the writes were as good as short: the
// progress printed on standard error since the first write that did not go
// out whole is taken back, and every later write of the file moves nothing.
// True for DOS_NO_HANDLE and for a handle that holds nothing back.
bool dos_flush(dos_handle handle);
// Moves the file position forward from where it stands; false on failure.
// Offsets above 2^31 - 1 are split by the caller (see stream_skip).
bool dos_seek_forward(dos_handle handle, uint32_t offset);
bool dos_seek_start(dos_handle handle);
void dos_close(dos_handle handle);

// ===========================================================================
// Drives, directories, date
// ===========================================================================

uint8_t dos_current_drive();                // 0 for A, 1 for B, ...
bool dos_exists(const char* path);          // file or directory
bool dos_make_directory(const char* path);  // the one directory named

enum : uint8_t {
    DOS_ATTR_READ_ONLY = 0x01,
    DOS_ATTR_HIDDEN = 0x02,
    DOS_ATTR_SYSTEM = 0x04,
    DOS_ATTR_VOLUME = 0x08,
    DOS_ATTR_DIRECTORY = 0x10,
    DOS_ATTR_ARCHIVE = 0x20,
};

// The find record of a directory search. The caller owns it for the whole
// search; `reserved` carries the backend's state from one call to the next
// (on DOS it is the first 21 bytes of the disk transfer area, on the host an
// index into the backend's own table of open searches).
struct DosFind {
    uint8_t reserved[21];
    uint8_t attributes;
    uint32_t size;
    char name[13];  // 8.3 form, NUL-terminated
};

// Entries whose attributes include hidden, system, directory or volume label
// are returned only when the mask holds those bits; read-only and archive
// never keep an entry out. False means no (further) entry, which also covers
// a missing directory or drive. A search that returned true must be followed
// by calls of dos_find_next until it returns false, or by dos_find_close.
bool dos_find_first(DosFind* find, const char* pattern, uint8_t attribute_mask);
bool dos_find_next(DosFind* find);
void dos_find_close(DosFind* find);

struct DosDate {
    uint8_t month;  // 1 to 12
    uint8_t day;    // 1 to 31
    uint16_t years_since_1900;
};
void dos_get_date(DosDate* date);

// ===========================================================================
// Memory
// ===========================================================================

// The one block of memory a program obtains at run time (the installer's
// window). Returns nullptr when no memory is to be had.
void* dos_allocate(uint16_t size);
void dos_release(void* block);

// ===========================================================================
// CRC-16 by carry-less multiplication
// ===========================================================================
// The archives' CRC-16 (reflected, polynomial 0x8408) folded 16 bytes at a
// time with the processor's carry-less multiply, where it has one (the host
// checks for PCLMULQDQ once, at the first call). The platform holds one
// fold: while it holds bytes the caller's CRC register stands still, and
// dos_crc16_settle brings them into it. On DOS there is no such instruction:
// the fold takes nothing and the caller uses its tables.

// Folds `count` bytes onto the register `crc` (which the fold takes in with
// its first lane) and returns true; false, with nothing done, where the
// processor has no carry-less multiply, or when the fold holds nothing and
// the run is too short to be worth it.
bool dos_crc16_fold(uint16_t crc, const uint8_t* bytes, uint16_t count);
// The register after everything the fold holds (`crc` itself when it holds
// nothing); the fold is empty afterwards, ready for another register.
uint16_t dos_crc16_settle(uint16_t crc);

// ===========================================================================
// Text helpers (backend-neutral, dos/text.cpp)
// ===========================================================================

uint16_t text_length(const char* text);
// Copies at most capacity - 1 characters and always terminates; returns the
// number copied.
uint16_t text_copy(char* destination, const char* source, uint16_t capacity);
bool text_equal(const char* a, const char* b);  // byte for byte
char text_upper(char c);                        // ASCII a-z only
void text_upper_in_place(char* text);
bool text_is_space(char c);  // blank, tab, LF, VT, FF, CR
void memory_fill(void* destination, uint8_t value, uint16_t count);
void memory_copy(void* destination, const void* source, uint16_t count);  // no overlap

// ===========================================================================
// Formatter (backend-neutral, dos/format.cpp)
// ===========================================================================
// Conversions: %d %ld %u %lu %s %c %%, each with an optional '-' (left-align),
// '0' (fill with zeros) and a width. A text longer than its field is printed
// whole. %d takes an int, %ld a long, %u an unsigned int, %lu an unsigned
// long: callers cast to those types, so the same call prints the same text
// whether int is 16 or 32 bits wide.

// Formats into `buffer` (capacity includes the NUL; the text is cut to fit)
// and returns `buffer`.
char* format_text(char* buffer, uint16_t capacity, const char* format, ...);
char* format_text_list(char* buffer, uint16_t capacity, const char* format, va_list arguments);
// Formats straight onto a standard stream, with no limit on the length.
void print_to(dos_handle handle, const char* format, ...);
void print_to_list(dos_handle handle, const char* format, va_list arguments);
#define print_out(...) print_to(DOS_STDOUT, __VA_ARGS__)
#define print_err(...) print_to(DOS_STDERR, __VA_ARGS__)

// ===========================================================================
// Buffered streams (backend-neutral, dos/stream.cpp)
// ===========================================================================
// A stream reads a file through a fixed buffer, in binary mode (bytes as
// stored) or text mode (carriage returns dropped, Ctrl-Z ends the file). It
// can also read from a block of memory, or write to a file, to memory, or to
// nowhere; the installer uses the same code whatever lies behind it.
//
// Only a stream that reads a file needs a buffer, so only DosFileReader
// carries one: a DosStream that writes (the installer's output file) or
// reads memory costs no buffer of its own, which counts in a .COM program's
// one 64 KiB segment.

enum : uint16_t { STREAM_BUFFER_SIZE = 2048 };

enum StreamKind : uint8_t {
    STREAM_CLOSED,
    STREAM_FILE,     // a dos_handle
    STREAM_MEMORY,   // reading: a block of memory; writing: into a block
    STREAM_DISCARD,  // writing only: bytes are counted and dropped
};

struct DosStream {
    // Reading: the unread buffered bytes run from `cursor` up to `limit`.
    const uint8_t* cursor;
    const uint8_t* limit;
    StreamKind kind;
    bool text_mode;
    bool at_end;  // reading: the source has no more bytes
    bool failed;  // reading: it ended on a read error, not at the end
    dos_handle handle;
    // Memory streams: the whole block, and for writing the room left in it.
    const uint8_t* memory_start;
    uint8_t* write_cursor;
    uint32_t memory_size;
    uint32_t write_room;
    uint32_t bytes_written;
    // Reading a file: the buffer, STREAM_BUFFER_SIZE bytes (set by
    // stream_open_file; null in a stream that has never read a file).
    uint8_t* buffer;
};

// A stream that can read a file: the stream and its buffer.
struct DosFileReader : DosStream {
    uint8_t storage[STREAM_BUFFER_SIZE];
};

bool stream_open_file(DosFileReader* stream, const char* path, bool text_mode);
bool stream_create_file(DosStream* stream, const char* path);
void stream_open_memory(DosStream* stream, const uint8_t* data, uint32_t size);
void stream_create_memory(DosStream* stream, uint8_t* data, uint32_t room);
void stream_create_discard(DosStream* stream);
void stream_close(DosStream* stream);

// Refills the buffer and returns the next byte, or -1 at the end. Called by
// stream_getc when the buffer has run empty; nothing else need call it.
int16_t stream_refill(DosStream* stream);

// The next byte, or -1 at the end of the stream or at a read error
// (stream_failed tells the two apart).
inline int16_t stream_getc(DosStream* stream) {
    if (stream->cursor < stream->limit) {
        return *stream->cursor++;
    }
    return stream_refill(stream);
}

// A binary file stream whose view the platform can grow in place
// (dos_extend_view): its limit moves on by up to STREAM_BUFFER_SIZE bytes
// and the bytes before it stay where they are; false where nothing was
// added, and the stream is then as it was.
bool stream_extend_view(DosStream* stream);

// Reads up to `count` bytes; returns how many arrived.
uint16_t stream_read(DosStream* stream, void* destination, uint16_t count);
// Reads one line as fgets does: up to limit - 1 characters, stopping after a
// line feed (kept); NUL-terminates. False when nothing at all was read.
bool stream_read_line(DosStream* stream, char* line, uint16_t limit);
// Writes `count` bytes; returns how many were taken (fewer on a full disk or
// a full memory block).
uint16_t stream_write(DosStream* stream, const void* source, uint16_t count);
// True once reading has stopped on a read error rather than at the end of
// the source; no byte is read after it until the stream is repositioned.
inline bool stream_failed(const DosStream* stream) {
    return stream->failed;
}
// Repositions a reading stream: to its first byte, or forward by `offset`.
bool stream_rewind(DosStream* stream);
bool stream_skip(DosStream* stream, uint32_t offset);
