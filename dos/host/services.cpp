// The DOS services on Linux: files, console, date, memory and exit.
//
// Handles are the host's file descriptors. Standard output goes straight out
// on a terminal and through a buffer when redirected. Line ends stay plain LF
// on the host.
//
// Standard error on a terminal is never buffered, and every write to a file
// goes out as it is made, so that each progress dot shows as its window is
// written. Otherwise the writes to a file are held in a block of
// WRITE_BLOCK_SIZE bytes and standard error with them, and both go out when
// the block fills, at dos_flush and dos_close, and before standard output
// (which, like standard error, first puts out what the other holds, so the
// two keep the order they were written in). Each write held remembers how
// much standard error had been given by then: when the device refuses part
// of a block, standard error is cut back to what it held at the first write
// that did not go out whole, and the file fails from then on, so that the
// dots and the message that follow are those one write at a time would have
// given.
//
// A file opened for reading is read through a cache of large blocks, kept
// while it is open: the installer goes back to the archive's start for every
// entry and reads its headers again, and without the cache each pass would
// cost system calls in proportion to the archive's members. The cache gives
// exactly what the file holds as long as nothing of ours writes to it; a file
// that the program opens for writing while it is open for reading (an entry
// that overwrites the archive) is noticed by its device and inode, and from
// then on every read handle of that file reads and seeks the file itself, as
// if there had never been a cache.
#include "dos/dos.h"
#include "dos/host/host.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Standard output
// ---------------------------------------------------------------------------

enum { OUTPUT_BUFFER_SIZE = 4096 };

struct Output {
    bool checked = false;
    bool buffered = false;
    size_t used = 0;
    char buffer[OUTPUT_BUFFER_SIZE];
};

Output output;

// Standard error, while it is not a terminal: the bytes not yet put out, and
// how many were given in all (the marks of held file writes count in these).
struct ErrorOutput {
    bool checked = false;
    bool buffered = false;
    std::vector<char> held;
    unsigned long long given = 0;
};

ErrorOutput errors;

bool errors_buffered() {
    if (!errors.checked) {
        errors.checked = true;
        errors.buffered = !isatty(STDERR_FILENO);
    }
    return errors.buffered;
}

HostExitHook exit_hook = nullptr;
bool allocation_fails = false;

// Writes all of it unless the device refuses; returns what went out.
size_t write_all(int fd, const void* data, size_t count) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

void flush_output() {
    if (output.used != 0) {
        write_all(STDOUT_FILENO, output.buffer, output.used);
        output.used = 0;
    }
}

void flush_held_writes();

// The files' held writes first: the dots stand for bytes written.
void flush_errors() {
    flush_held_writes();
    if (!errors.held.empty()) {
        write_all(STDERR_FILENO, errors.held.data(), errors.held.size());
        errors.held.clear();
    }
}

enum : size_t { ERRORS_HELD_MAX = 64 * 1024 };

size_t write_errors(const void* data, size_t count) {
    flush_output();
    if (!errors_buffered()) {
        return write_all(STDERR_FILENO, data, count);
    }
    const char* bytes = static_cast<const char*>(data);
    errors.held.insert(errors.held.end(), bytes, bytes + count);
    errors.given += count;
    if (errors.held.size() >= ERRORS_HELD_MAX) {
        flush_errors();
    }
    return count;
}

size_t write_output(const void* data, size_t count) {
    flush_errors();
    if (!output.checked) {
        output.checked = true;
        output.buffered = !isatty(STDOUT_FILENO);
    }
    if (!output.buffered) {
        return write_all(STDOUT_FILENO, data, count);
    }
    const char* bytes = static_cast<const char*>(data);
    for (size_t i = 0; i < count; ++i) {
        if (output.used == OUTPUT_BUFFER_SIZE) {
            flush_output();
        }
        output.buffer[output.used++] = bytes[i];
    }
    return count;
}

// ---------------------------------------------------------------------------
// Open files
// ---------------------------------------------------------------------------

enum : size_t {
    BLOCK_SIZE = 64 * 1024,
    CACHE_BUDGET = 64 * 1024 * 1024,  // bytes held in blocks, all files together
};

// The cache's blocks come from chunks of address space of their own, 2 MiB
// each and aligned to it, which the kernel may back with huge pages: an
// archive's blocks are then touched for the first time at a few faults per
// chunk rather than one per 4 KiB page. A freed block's slot is used again;
// chunks are kept till the process ends (the cache's budget bounds them).
enum : size_t { CHUNK_SIZE = 2 * 1024 * 1024 };

std::vector<uint8_t*> free_slots;

uint8_t* take_slot() {
    if (free_slots.empty()) {
        void* area = mmap(nullptr, 2 * CHUNK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) {
            return nullptr;
        }
        uint8_t* base = static_cast<uint8_t*>(area);
        size_t skip = (CHUNK_SIZE - reinterpret_cast<uintptr_t>(base) % CHUNK_SIZE) % CHUNK_SIZE;
        uint8_t* chunk = base + skip;
        if (skip != 0) {
            munmap(base, skip);
        }
        munmap(chunk + CHUNK_SIZE, CHUNK_SIZE - skip);
        madvise(chunk, CHUNK_SIZE, MADV_HUGEPAGE);
        for (size_t at = CHUNK_SIZE; at != 0; at -= BLOCK_SIZE) {
            free_slots.push_back(chunk + at - BLOCK_SIZE);
        }
    }
    uint8_t* slot = free_slots.back();
    free_slots.pop_back();
    return slot;
}

struct GiveSlotBack {
    void operator()(uint8_t* slot) const { free_slots.push_back(slot); }
};
using BlockBytes = std::unique_ptr<uint8_t[], GiveSlotBack>;

struct Block {
    BlockBytes bytes;
    size_t length = 0;  // shorter than BLOCK_SIZE: the file ended there
};

enum : size_t { WRITE_BLOCK_SIZE = 64 * 1024 };

// A write held in a file's block: where it ends there, and how many bytes
// standard error had been given when it was made.
struct HeldWrite {
    size_t end;
    unsigned long long errors_given;
};

struct OpenFile {
    bool writing = false;
    // Writing: held in `block` while standard error is not a terminal and
    // no handle of ours reads the same file; `failed` once the device
    // refused some of it.
    bool holds_writes = false;
    bool failed = false;
    std::unique_ptr<uint8_t[]> block;
    size_t block_used = 0;
    std::vector<HeldWrite> held;
    dev_t device = 0;
    ino_t inode = 0;
    // Reading: while `cached`, the position is ours (the descriptor's own is
    // not used) and blocks are read with pread.
    bool cached = false;
    unsigned long long position = 0;
    std::unordered_map<unsigned long long, Block> blocks;
    // Blocks no longer read from but kept till the handle closes: a stream
    // may still be reading them in place (dos_read_view).
    std::vector<BlockBytes> retired;
};

std::unordered_map<int, OpenFile> open_files;
size_t cache_used = 0;

// Puts out the file's held writes; false when the file has failed, now or
// before (see the top of this file).
bool flush_file(int fd, OpenFile* file) {
    if (file->block_used != 0) {
        size_t done = write_all(fd, file->block.get(), file->block_used);
        if (done < file->block_used) {
            file->failed = true;
            for (const HeldWrite& write : file->held) {
                if (write.end > done) {
                    unsigned long long keep = write.errors_given - (errors.given - errors.held.size());
                    errors.held.resize(static_cast<size_t>(keep));
                    errors.given = write.errors_given;
                    break;
                }
            }
        }
        file->block_used = 0;
        file->held.clear();
    }
    return !file->failed;
}

void drop_blocks(OpenFile* file) {
    cache_used -= file->blocks.size() * BLOCK_SIZE;
    file->blocks.clear();
}

// Stops caching: the descriptor is put where our position stands, and reads
// and seeks go to the file itself from now on.
void read_directly(int fd, OpenFile* file) {
    if (!file->cached) {
        return;
    }
    file->cached = false;
    for (auto& [index, block] : file->blocks) {
        file->retired.push_back(std::move(block.bytes));
    }
    drop_blocks(file);
    lseek(fd, static_cast<off_t>(file->position), SEEK_SET);
}

void flush_held_writes() {
    for (auto& [fd, file] : open_files) {
        flush_file(fd, &file);
    }
}

dos_handle as_handle(int fd, bool writing) {
    if (fd < 0 || fd > 0x7FFF) {
        if (fd >= 0) close(fd);
        return DOS_NO_HANDLE;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return DOS_NO_HANDLE;
    }
    OpenFile& file = open_files[fd];
    drop_blocks(&file);  // a descriptor closed behind our back
    file = OpenFile();
    file.writing = writing;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.cached = !writing;
    file.holds_writes = writing && errors_buffered();
    for (auto& [other_fd, other] : open_files) {
        if (other_fd == fd || other.device != info.st_dev || other.inode != info.st_ino) {
            continue;
        }
        // The same file open both ways: no cache and no held writes may
        // stand between them.
        if (writing) {
            read_directly(other_fd, &other);
            file.holds_writes = false;
        } else if (other.writing) {
            file.cached = false;
            flush_file(other_fd, &other);
            other.holds_writes = false;
        }
    }
    return static_cast<dos_handle>(fd);
}

// Reads the block from the file into the slot it holds; false (and nothing
// kept) on an error.
bool load_block(int fd, unsigned long long index, Block* block) {
    size_t done = 0;
    off_t start = static_cast<off_t>(index * BLOCK_SIZE);
    while (done < BLOCK_SIZE) {
        ssize_t n = pread(fd, block->bytes.get() + done, BLOCK_SIZE - done, start + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            block->bytes.reset();
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    block->length = done;
    return true;
}

// A cached read: whole blocks from the cache, kept while the budget lasts;
// beyond it the bytes are read straight from the file at our position.
// *failed is set when the file gave an error rather than its end.
// The block that holds our position, loaded if it must be; null beyond the
// budget or the address space, and on an error (*failed set).
const Block* block_at_position(int fd, OpenFile* file, bool* failed) {
    unsigned long long index = file->position / BLOCK_SIZE;
    auto found = file->blocks.find(index);
    if (found != file->blocks.end()) {
        return &found->second;
    }
    if (cache_used + BLOCK_SIZE > CACHE_BUDGET) {
        return nullptr;
    }
    Block block;
    block.bytes.reset(take_slot());
    if (!block.bytes) {
        return nullptr;  // no address space left: read as beyond the budget
    }
    if (!load_block(fd, index, &block)) {
        *failed = true;
        return nullptr;
    }
    cache_used += BLOCK_SIZE;
    return &file->blocks.emplace(index, std::move(block)).first->second;
}

uint16_t read_cached(int fd, OpenFile* file, uint8_t* bytes, uint16_t count, bool* failed) {
    uint16_t done = 0;
    while (done < count) {
        size_t offset = static_cast<size_t>(file->position % BLOCK_SIZE);
        const Block* found = block_at_position(fd, file, failed);
        if (*failed) {
            break;
        }
        if (found == nullptr) {
            ssize_t n = pread(fd, bytes + done, count - done, static_cast<off_t>(file->position));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *failed = true;
            }
            if (n <= 0) {
                break;
            }
            done = static_cast<uint16_t>(done + n);
            file->position += static_cast<unsigned long long>(n);
            continue;
        }
        const Block& block = *found;
        if (offset >= block.length) {
            break;  // at or past the end of the file
        }
        size_t take = block.length - offset;
        if (take > static_cast<size_t>(count - done)) {
            take = static_cast<size_t>(count - done);
        }
        memcpy(bytes + done, block.bytes.get() + offset, take);
        done = static_cast<uint16_t>(done + take);
        file->position += take;
    }
    return done;
}

// The cached reader of the handle, or null; a handle that holds writes puts
// them out first, as the file's position is about to matter.
OpenFile* cached_file(dos_handle handle) {
    auto found = open_files.find(handle);
    if (found == open_files.end()) {
        return nullptr;
    }
    if (found->second.block_used != 0) {
        flush_file(handle, &found->second);
    }
    return found->second.cached ? &found->second : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exit and console
// ---------------------------------------------------------------------------

void host_flush_output() {
    flush_errors();
    flush_output();
}

unsigned long long host_file_position(int handle) {
    if (OpenFile* file = cached_file(static_cast<dos_handle>(handle))) {
        return file->position;
    }
    off_t position = lseek(handle, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<unsigned long long>(position);
}
void host_set_exit_hook(HostExitHook hook) {
    exit_hook = hook;
}
void host_set_allocation_fails(bool fails) {
    allocation_fails = fails;
}

void dos_exit(uint8_t status) {
    flush_errors();
    flush_output();
    if (exit_hook != nullptr) {
        exit_hook(status);
    }
    _exit(status);
}

void dos_clear_screen() {
    // The console itself, never a redirected standard output. A process with
    // no controlling terminal has no screen to clear.
    int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return;
    }
    static const char clear[] = "\x1b[2J\x1b[H";
    write_all(tty, clear, sizeof clear - 1);
    close(tty);
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

dos_handle dos_open_read(const char* path) {
    return as_handle(host_open_file(path), false);
}

dos_handle dos_create(const char* path) {
    return as_handle(host_create_file(path), true);
}

uint16_t dos_read(dos_handle handle, void* buffer, uint16_t count, bool* failed) {
    char* bytes = static_cast<char*>(buffer);
    *failed = false;
    if (OpenFile* file = cached_file(handle)) {
        return read_cached(handle, file, reinterpret_cast<uint8_t*>(bytes), count, failed);
    }
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, bytes + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *failed = true;
        }
        if (n <= 0) {
            break;
        }
        done = static_cast<uint16_t>(done + n);
    }
    return done;
}

uint16_t dos_read_view(dos_handle handle, uint8_t* buffer, uint16_t count, const uint8_t** bytes, bool* failed) {
    *failed = false;
    if (OpenFile* file = cached_file(handle)) {
        const Block* block = block_at_position(handle, file, failed);
        size_t offset = static_cast<size_t>(file->position % BLOCK_SIZE);
        if (block != nullptr && offset < block->length) {
            size_t take = block->length - offset;
            if (take > count) {
                take = count;
            }
            *bytes = block->bytes.get() + offset;
            file->position += take;
            return static_cast<uint16_t>(take);
        }
        if (*failed) {
            *bytes = buffer;
            return 0;
        }
    }
    *bytes = buffer;
    return dos_read(handle, buffer, count, failed);
}

uint16_t dos_extend_view(dos_handle handle, const uint8_t* end, uint16_t count) {
    OpenFile* file = cached_file(handle);
    if (file == nullptr) {
        return 0;
    }
    // Only the block the view came from, already held: nothing is read here.
    size_t offset = static_cast<size_t>(file->position % BLOCK_SIZE);
    auto found = file->blocks.find(file->position / BLOCK_SIZE);
    if (offset == 0 || found == file->blocks.end() || found->second.bytes.get() + offset != end ||
        offset >= found->second.length) {
        return 0;
    }
    size_t take = found->second.length - offset;
    if (take > count) {
        take = count;
    }
    file->position += take;
    return static_cast<uint16_t>(take);
}

uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count) {
    if (handle == DOS_STDOUT) {
        return static_cast<uint16_t>(write_output(buffer, count));
    }
    if (handle == DOS_STDERR) {
        return static_cast<uint16_t>(write_errors(buffer, count));
    }
    auto found = open_files.find(handle);
    if (found == open_files.end() || !found->second.holds_writes) {
        return static_cast<uint16_t>(write_all(handle, buffer, count));
    }
    OpenFile& file = found->second;
    if (file.block_used + count > WRITE_BLOCK_SIZE && !flush_file(handle, &file)) {
        return 0;
    }
    if (file.failed) {
        return 0;
    }
    if (!file.block) {
        file.block.reset(new uint8_t[WRITE_BLOCK_SIZE]);
    }
    memcpy(file.block.get() + file.block_used, buffer, count);
    file.block_used += count;
    file.held.push_back(HeldWrite{file.block_used, errors.given});
    return count;
}

bool dos_flush(dos_handle handle) {
    auto found = open_files.find(handle);
    return found == open_files.end() || flush_file(handle, &found->second);
}

bool dos_seek_forward(dos_handle handle, uint32_t offset) {
    if (OpenFile* file = cached_file(handle)) {
        // As lseek: any position a signed 64-bit offset holds, even past the end.
        if (file->position + offset > 0x7FFFFFFFFFFFFFFFull) {
            return false;
        }
        file->position += offset;
        return true;
    }
    return lseek(handle, static_cast<off_t>(offset), SEEK_CUR) != static_cast<off_t>(-1);
}

bool dos_seek_start(dos_handle handle) {
    if (OpenFile* file = cached_file(handle)) {
        file->position = 0;
        return true;
    }
    return lseek(handle, 0, SEEK_SET) == 0;
}

void dos_close(dos_handle handle) {
    auto found = open_files.find(handle);
    if (found != open_files.end()) {
        flush_file(handle, &found->second);
        drop_blocks(&found->second);
        open_files.erase(found);
    }
    close(handle);
}

// ---------------------------------------------------------------------------
// Drives, directories, date
// ---------------------------------------------------------------------------

uint8_t dos_current_drive() {
    return host_current_drive();
}

bool dos_exists(const char* path) {
    return host_exists(path);
}

bool dos_make_directory(const char* path) {
    return host_make_directory(path);
}

void dos_get_date(DosDate* date) {
    // DOS_DATE=YYYY-MM-DD stands in for the clock, so that tests can print a
    // fixed date.
    const char* fixed = getenv("DOS_DATE");
    int year = 0, month = 0, day = 0;
    if (fixed == nullptr || sscanf(fixed, "%d-%d-%d", &year, &month, &day) != 3 || year < 1900 || month < 1 ||
        month > 12 || day < 1 || day > 31) {
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
    }
    date->month = static_cast<uint8_t>(month);
    date->day = static_cast<uint8_t>(day);
    date->years_since_1900 = static_cast<uint16_t>(year - 1900);
}

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

void* dos_allocate(uint16_t size) {
    return allocation_fails ? nullptr : malloc(size);
}

void dos_release(void* block) {
    free(block);
}
