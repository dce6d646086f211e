// The DOS services on Linux: files, console, date, memory and exit.
//
// Handles are the host's file descriptors. Standard output goes straight out
// on a terminal and through a buffer when redirected; standard error is never
// buffered. Line ends stay plain LF on the host.
#include "dos/dos.h"
#include "dos/host/host.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

size_t write_output(const void* data, size_t count) {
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

dos_handle as_handle(int fd) {
    if (fd < 0 || fd > 0x7FFF) {
        if (fd >= 0) close(fd);
        return DOS_NO_HANDLE;
    }
    return static_cast<dos_handle>(fd);
}

bool is_directory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// Exit and console
// ---------------------------------------------------------------------------

void host_flush_output() { flush_output(); }
void host_set_exit_hook(HostExitHook hook) { exit_hook = hook; }
void host_set_allocation_fails(bool fails) { allocation_fails = fails; }

void dos_exit(uint8_t status) {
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
    std::string host;
    if (!host_resolve_existing(path, &host) || is_directory(host)) {
        return DOS_NO_HANDLE;
    }
    return as_handle(open(host.c_str(), O_RDONLY | O_CLOEXEC));
}

dos_handle dos_create(const char* path) {
    std::string host;
    if (!host_resolve_for_create(path, &host) || is_directory(host)) {
        return DOS_NO_HANDLE;
    }
    return as_handle(open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

uint16_t dos_read(dos_handle handle, void* buffer, uint16_t count) {
    char* bytes = static_cast<char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        ssize_t n = read(handle, bytes + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done = static_cast<uint16_t>(done + n);
    }
    return done;
}

uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count) {
    if (handle == DOS_STDOUT) {
        return static_cast<uint16_t>(write_output(buffer, count));
    }
    if (handle == DOS_STDERR) {
        flush_output();
    }
    return static_cast<uint16_t>(write_all(handle, buffer, count));
}

bool dos_seek_forward(dos_handle handle, uint32_t offset) {
    return lseek(handle, static_cast<off_t>(offset), SEEK_CUR) != static_cast<off_t>(-1);
}

bool dos_seek_start(dos_handle handle) {
    return lseek(handle, 0, SEEK_SET) == 0;
}

void dos_close(dos_handle handle) {
    close(handle);
}

// ---------------------------------------------------------------------------
// Drives, directories, date
// ---------------------------------------------------------------------------

uint8_t dos_current_drive() {
    return host_current_drive();
}

bool dos_exists(const char* path) {
    std::string host;
    return host_resolve_existing(path, &host);
}

bool dos_make_directory(const char* path) {
    std::string host;
    if (!host_resolve_for_create(path, &host)) {
        return false;
    }
    return mkdir(host.c_str(), 0777) == 0;
}

void dos_get_date(DosDate* date) {
    // DOS_DATE=YYYY-MM-DD stands in for the clock, so that tests can print a
    // fixed date.
    const char* fixed = getenv("DOS_DATE");
    int year = 0, month = 0, day = 0;
    if (fixed == nullptr || sscanf(fixed, "%d-%d-%d", &year, &month, &day) != 3 ||
        year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) {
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
