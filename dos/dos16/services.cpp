// The DOS services on MS-DOS itself: int 21h for files, directories, the
// date and exit; int 10h for the screen; the program's own segment for
// memory.
#include "dos/dos16/dos16.h"

// ===========================================================================
// Software interrupts
// ===========================================================================
// Every general register goes in and comes out, so nothing the compiler held
// in one survives the call by accident (DOS returns results in AX, BX, CX
// and DX, and some BIOSes trash more). BP is saved around the interrupt
// because the compiler may use it.

bool dos_interrupt(Registers* r) {
    bool carry;
    asm volatile("push %%ebp\n\tint $0x21\n\tpop %%ebp"
                 : "=@ccc"(carry), "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+S"(r->si), "+D"(r->di)
                 :
                 : "memory");
    return carry;
}

bool video_interrupt(Registers* r) {
    bool carry;
    asm volatile("push %%ebp\n\tint $0x10\n\tpop %%ebp"
                 : "=@ccc"(carry), "+a"(r->ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+S"(r->si), "+D"(r->di)
                 :
                 : "memory");
    return carry;
}

namespace {

enum : uint8_t {
    DOS_CURRENT_DRIVE = 0x19,
    DOS_SET_TRANSFER_AREA = 0x1A,
    DOS_GET_DATE = 0x2A,
    DOS_MAKE_DIRECTORY = 0x39,
    DOS_CREATE = 0x3C,
    DOS_OPEN = 0x3D,
    DOS_CLOSE = 0x3E,
    DOS_READ = 0x3F,
    DOS_WRITE = 0x40,
    DOS_SEEK = 0x42,
    DOS_ATTRIBUTES = 0x43,
    DOS_IOCTL = 0x44,
    DOS_TERMINATE = 0x4C,
    DOS_FIND_FIRST = 0x4E,
    DOS_FIND_NEXT = 0x4F,
};

Registers call(uint8_t function, uint8_t al = 0) {
    Registers r{};
    r.ax = static_cast<uint16_t>((function << 8) | al);
    return r;
}

// ===========================================================================
// Handles the program opened, closed by dos_exit
// ===========================================================================

uint32_t open_handles;  // bit n: handle n (DOS gives out 5 to 19)

void remember_handle(uint16_t handle) {
    if (handle < 32) open_handles |= 1UL << handle;
}

void forget_handle(uint16_t handle) {
    if (handle < 32) open_handles &= ~(1UL << handle);
}

uint16_t write_handle(uint16_t handle, const void* buffer, uint16_t count) {
    // A write of zero bytes would cut the file at its position: never ask.
    if (count == 0) {
        return 0;
    }
    Registers r = call(DOS_WRITE);
    r.bx = handle;
    r.cx = count;
    r.dx = near_offset(buffer);
    return dos_interrupt(&r) ? 0 : r.ax;
}

// ===========================================================================
// Console: CR LF line ends, standard output buffered unless on a device
// ===========================================================================

enum : uint16_t { OUTPUT_BUFFER_SIZE = 512, ERROR_PIECE_SIZE = 64 };

struct ConsoleSink {
    uint16_t handle;
    uint16_t capacity;
    uint16_t used;
    char* bytes;
};

char output_bytes[OUTPUT_BUFFER_SIZE];
ConsoleSink output{DOS_STDOUT, OUTPUT_BUFFER_SIZE, 0, output_bytes};
enum : uint8_t { OUTPUT_UNKNOWN, OUTPUT_DEVICE, OUTPUT_FILE };
uint8_t output_kind = OUTPUT_UNKNOWN;

void sink_flush(ConsoleSink* sink) {
    if (sink->used != 0) {
        write_handle(sink->handle, sink->bytes, sink->used);
        sink->used = 0;
    }
}

void sink_write(ConsoleSink* sink, const uint8_t* data, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        if (sink->used + 2 > sink->capacity) {
            sink_flush(sink);
        }
        if (data[i] == '\n') {
            sink->bytes[sink->used++] = '\r';
        }
        sink->bytes[sink->used++] = static_cast<char>(data[i]);
    }
}

// IOCTL "get device information": bit 7 of DX is set for a character device
// (the console), clear for a file that the shell redirected to.
bool output_is_device() {
    if (output_kind == OUTPUT_UNKNOWN) {
        Registers r = call(DOS_IOCTL, 0x00);
        r.bx = DOS_STDOUT;
        bool device = !dos_interrupt(&r) && (r.dx & 0x80) != 0;
        output_kind = device ? OUTPUT_DEVICE : OUTPUT_FILE;
    }
    return output_kind == OUTPUT_DEVICE;
}

void flush_output() {
    sink_flush(&output);
}

// ===========================================================================
// Directory search: the disk transfer area
// ===========================================================================
// DOS writes each entry found into the DTA, whose first 21 bytes carry the
// search from one call to the next. The one DTA of the program is copied to
// and from the caller's DosFind, so searches may overlap.

struct TransferArea {
    uint8_t reserved[21];
    uint8_t attributes;
    uint16_t time;
    uint16_t date;
    uint32_t size;
    char name[13];
} __attribute__((packed));

static_assert(sizeof(TransferArea) == 43, "the DTA of functions 4Eh and 4Fh");
static_assert(sizeof(TransferArea::reserved) == sizeof(DosFind::reserved), "search state");

TransferArea transfer_area;

bool search(uint8_t function, DosFind* find, const char* pattern, uint8_t attribute_mask) {
    Registers r = call(DOS_SET_TRANSFER_AREA);
    r.dx = near_offset(&transfer_area);
    dos_interrupt(&r);
    r = call(function);
    if (function == DOS_FIND_FIRST) {
        r.cx = attribute_mask;
        r.dx = near_offset(pattern);
    } else {
        memory_copy(transfer_area.reserved, find->reserved, sizeof find->reserved);
    }
    if (dos_interrupt(&r)) {
        return false;
    }
    memory_copy(find->reserved, transfer_area.reserved, sizeof find->reserved);
    find->attributes = transfer_area.attributes;
    find->size = transfer_area.size;
    text_copy(find->name, transfer_area.name, sizeof find->name);
    return true;
}

// ===========================================================================
// Memory between the BSS and the stack
// ===========================================================================
// Blocks are handed out upwards from the end of the BSS and given back in
// the reverse order (the installer holds one window at a time).

uint8_t* free_start;
uint8_t* free_limit;

}  // namespace

void dos16_set_memory_top(uint16_t top) {
    free_start = dos16_bss_end;
    free_limit = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(top - DOS16_STACK_RESERVE));
}

void* dos_allocate(uint16_t size) {
    uint32_t rounded = (static_cast<uint32_t>(size) + 15) & ~15UL;
    if (static_cast<uint32_t>(free_limit - free_start) < rounded) {
        return nullptr;
    }
    void* block = free_start;
    free_start += rounded;
    return block;
}

void dos_release(void* block) {
    uint8_t* start = static_cast<uint8_t*>(block);
    if (start >= dos16_bss_end && start < free_start) {
        free_start = start;
    }
}

// ===========================================================================
// Exit and console
// ===========================================================================

void dos_exit(uint8_t status) {
    flush_output();
    for (uint16_t handle = 0; handle < 32; ++handle) {
        if ((open_handles >> handle) & 1) {
            dos_close(static_cast<dos_handle>(handle));
        }
    }
    Registers r = call(DOS_TERMINATE, status);
    dos_interrupt(&r);
    __builtin_unreachable();
}

// Scrolls the whole text screen blank in the usual grey on black and puts
// the cursor of the shown page in the top left corner. The number of rows
// comes from the BIOS data area (0040:0084 holds rows - 1 on EGA and later;
// 0 there means a 25-row adapter).
void dos_clear_screen() {
    Registers r{};
    r.ax = 0x0F00;  // get mode: AH columns, BH page
    video_interrupt(&r);
    uint8_t columns = static_cast<uint8_t>(r.ax >> 8);
    uint8_t page = static_cast<uint8_t>(r.bx >> 8);
    uint8_t last_row;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:0x84, %0" : "=q"(last_row) : "r"(static_cast<uint16_t>(0x40)));
    if (last_row == 0) {
        last_row = 24;
    }
    r = Registers{};
    r.ax = 0x0600;  // scroll up, AL = 0: blank the window
    r.bx = 0x0700;  // attribute of the blank lines
    r.cx = 0x0000;  // top left
    r.dx = static_cast<uint16_t>((last_row << 8) | static_cast<uint8_t>(columns - 1));
    video_interrupt(&r);
    r = Registers{};
    r.ax = 0x0200;  // set cursor position
    r.bx = static_cast<uint16_t>(page << 8);
    r.dx = 0x0000;
    video_interrupt(&r);
}

// ===========================================================================
// Files
// ===========================================================================

dos_handle dos_open_read(const char* path) {
    Registers r = call(DOS_OPEN, 0x00);  // read only
    r.dx = near_offset(path);
    if (dos_interrupt(&r) || r.ax > 0x7FFF) {
        return DOS_NO_HANDLE;
    }
    remember_handle(r.ax);
    return static_cast<dos_handle>(r.ax);
}

dos_handle dos_create(const char* path) {
    Registers r = call(DOS_CREATE);
    r.cx = 0;  // ordinary file
    r.dx = near_offset(path);
    if (dos_interrupt(&r) || r.ax > 0x7FFF) {
        return DOS_NO_HANDLE;
    }
    remember_handle(r.ax);
    return static_cast<dos_handle>(r.ax);
}

// DOS sets the carry flag on a failed read (a bad sector, the drive not
// ready and Fail chosen at the critical-error prompt); the end of the file
// is a count of 0 with the carry clear.
uint16_t dos_read(dos_handle handle, void* buffer, uint16_t count, bool* failed) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    uint16_t done = 0;
    *failed = false;
    while (done < count) {
        Registers r = call(DOS_READ);
        r.bx = static_cast<uint16_t>(handle);
        r.cx = static_cast<uint16_t>(count - done);
        r.dx = near_offset(bytes + done);
        if (dos_interrupt(&r)) {
            *failed = true;
            break;
        }
        if (r.ax == 0) {
            break;
        }
        done = static_cast<uint16_t>(done + r.ax);
    }
    return done;
}

uint16_t dos_read_view(dos_handle handle, uint8_t* buffer, uint16_t count, const uint8_t** bytes, bool* failed) {
    *bytes = buffer;
    return dos_read(handle, buffer, count, failed);
}

// The stream's bytes are always in its own buffer here.
uint16_t dos_extend_view(dos_handle, const uint8_t*, uint16_t) {
    return 0;
}

uint16_t dos_write(dos_handle handle, const void* buffer, uint16_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    if (handle == DOS_STDOUT) {
        sink_write(&output, bytes, count);
        if (output_is_device()) {
            flush_output();
        }
        return count;
    }
    if (handle == DOS_STDERR) {
        // Whatever standard output holds comes first, so that the two
        // streams show in the order written.
        flush_output();
        char piece[ERROR_PIECE_SIZE];
        ConsoleSink error{DOS_STDERR, ERROR_PIECE_SIZE, 0, piece};
        sink_write(&error, bytes, count);
        sink_flush(&error);
        return count;
    }
    return write_handle(static_cast<uint16_t>(handle), buffer, count);
}

// Every write went to DOS as it was made.
bool dos_flush(dos_handle) {
    return true;
}

// Function 42h moves by the signed 32-bit count in CX:DX; the caller keeps
// each forward move below 2^31.
bool dos_seek_forward(dos_handle handle, uint32_t offset) {
    Registers r = call(DOS_SEEK, 0x01);  // from the current position
    r.bx = static_cast<uint16_t>(handle);
    r.cx = static_cast<uint16_t>(offset >> 16);
    r.dx = static_cast<uint16_t>(offset);
    return !dos_interrupt(&r);
}

bool dos_seek_start(dos_handle handle) {
    Registers r = call(DOS_SEEK, 0x00);  // from the start
    r.bx = static_cast<uint16_t>(handle);
    return !dos_interrupt(&r);
}

void dos_close(dos_handle handle) {
    if (handle < 0) {
        return;
    }
    Registers r = call(DOS_CLOSE);
    r.bx = static_cast<uint16_t>(handle);
    dos_interrupt(&r);
    forget_handle(static_cast<uint16_t>(handle));
}

// ===========================================================================
// Drives, directories, date
// ===========================================================================

uint8_t dos_current_drive() {
    Registers r = call(DOS_CURRENT_DRIVE);
    dos_interrupt(&r);
    return static_cast<uint8_t>(r.ax);
}

bool dos_exists(const char* path) {
    Registers r = call(DOS_ATTRIBUTES, 0x00);  // get attributes
    r.dx = near_offset(path);
    return !dos_interrupt(&r);
}

bool dos_make_directory(const char* path) {
    Registers r = call(DOS_MAKE_DIRECTORY);
    r.dx = near_offset(path);
    return !dos_interrupt(&r);
}

bool dos_find_first(DosFind* find, const char* pattern, uint8_t attribute_mask) {
    return search(DOS_FIND_FIRST, find, pattern, attribute_mask);
}

bool dos_find_next(DosFind* find) {
    return search(DOS_FIND_NEXT, find, nullptr, 0);
}

void dos_find_close(DosFind*) {
    // DOS keeps nothing open for a search: its state is all in the record.
}

// Function 2Ah: CX the year, DH the month, DL the day.
void dos_get_date(DosDate* date) {
    Registers r = call(DOS_GET_DATE);
    dos_interrupt(&r);
    date->month = static_cast<uint8_t>(r.dx >> 8);
    date->day = static_cast<uint8_t>(r.dx);
    date->years_since_1900 = static_cast<uint16_t>(r.cx - 1900);
}

// ---------------------------------------------------------------------------
// CRC folding: no carry-less multiply on a DOS machine's processor
// ---------------------------------------------------------------------------

bool dos_crc16_fold(uint16_t, const uint8_t*, uint16_t) {
    return false;
}

uint16_t dos_crc16_settle(uint16_t crc) {
    return crc;
}
