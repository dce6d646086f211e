// The installer core as the 16-bit DOS build compiles it (the same flags,
// -m32 instead of -m16: the same instructions without their size prefixes),
// linked for 32-bit Linux with no C library, so that callgrind can count its
// instructions (bench/dos_count). It installs TEXT1.TXT and TEXT2.TXT as
// TOVRA.COM does, from the archive built into the program (DOS_COUNT_ARCHIVE,
// read through the installer's own file stream and its 2 KB buffer), into
// nothing. The DOS services are stand-ins that cost next to nothing: the
// count is the core's, which on DOS the emulator runs instruction by
// instruction, while DOSBox serves int 21h natively.
#include "dos/dos.h"
#include "installer/archive.h"

asm(".section .rodata\n"
    "archive_bytes:\n"
    ".incbin \"" DOS_COUNT_ARCHIVE "\"\n"
    "archive_end:\n"
    ".globl archive_bytes\n"
    ".globl archive_end\n"
    ".text\n");
extern "C" const uint8_t archive_bytes[];
extern "C" const uint8_t archive_end[];

namespace {

uint32_t archive_at;
uint8_t window_memory[4096];

[[noreturn]] void exit_with(int status) {
    asm volatile("int $0x80" : : "a"(1), "b"(status));
    __builtin_unreachable();
}

}  // namespace

// The memory routines g++ may call, linked from dos/dos16/runtime.cpp as in
// the .COM programs.
extern "C" void* memcpy(void* destination, const void* source, size_t count);
extern "C" void* memset(void* destination, int value, size_t count);

void memory_copy(void* destination, const void* source, uint16_t count) {
    memcpy(destination, source, count);
}
void memory_fill(void* destination, uint8_t value, uint16_t count) {
    memset(destination, value, count);
}
void* dos_allocate(uint16_t) {
    return window_memory;
}
void dos_release(void*) {}
void report_fatal(MemberResult result) {
    exit_with(10 + static_cast<int>(result));
}
void print_to(dos_handle, const char*, ...) {}
char* format_text(char* buffer, uint16_t, const char*, ...) {
    buffer[0] = 0;
    return buffer;
}
bool text_equal(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
// The DOS backend's answers: the tables fold the CRC, writes are not held.
bool dos_crc16_fold(uint16_t, const uint8_t*, uint16_t) {
    return false;
}
uint16_t dos_crc16_settle(uint16_t crc) {
    return crc;
}
bool dos_flush(dos_handle) {
    return true;
}
dos_handle dos_open_read(const char*) {
    archive_at = 0;
    return 5;
}
dos_handle dos_create(const char*) {
    return 6;
}
void dos_close(dos_handle) {}
bool dos_seek_start(dos_handle) {
    archive_at = 0;
    return true;
}
bool dos_seek_forward(dos_handle, uint32_t offset) {
    archive_at += offset;
    return true;
}
uint16_t dos_read(dos_handle, void* buffer, uint16_t count, bool* failed) {
    uint32_t left = static_cast<uint32_t>(archive_end - archive_bytes) - archive_at;
    uint16_t n = left < count ? static_cast<uint16_t>(left) : count;
    memcpy(buffer, archive_bytes + archive_at, n);
    archive_at += n;
    *failed = false;
    return n;
}
uint16_t dos_read_view(dos_handle handle, uint8_t* buffer, uint16_t count, const uint8_t** bytes, bool* failed) {
    *bytes = buffer;
    return dos_read(handle, buffer, count, failed);
}
uint16_t dos_write(dos_handle, const void*, uint16_t count) {
    return count;
}

extern "C" [[noreturn]] void dos_count_start() {
    if (!stream_open_file(&current_member.archive, "ARCHIVE", false)) {
        exit_with(2);
    }
    current_member.quiet = true;
    extract_member("C:\\", "TEXT1.TXT");
    extract_member("C:\\", "TEXT2.TXT");
    exit_with(current_member.entry_failed ? 3 : 0);
}
