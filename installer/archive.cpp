// The archive: member headers and their CRC, the lookup of a member by name,
// the destination file and the copy of stored members.
#include "installer/archive.h"

#include "format/lists.h"
#include "installer/decoder/decoder.h"

static_assert(sizeof(current_member.header) == HEADER_BODY_MAX + 1, "room for the NUL after the longest name");

// ===========================================================================
// State
// ===========================================================================

MemberRecord current_member;

static uint8_t copy_buffer[COPY_CHUNK];

// Destination paths: drive, colon, directory and name.
enum : uint16_t { DESTINATION_PATH_SIZE = HDR_DESTINATION_MAX + 1 };

// ===========================================================================
// CRC-16/X-25 (format/archive.h)
// ===========================================================================
// current_member.crc_table is the byte-at-a-time table. Every byte written passes through
// the CRC, so fold_crc takes eight bytes per step: crc_slices[k] holds the
// effect of a byte that has k more bytes behind it,
//   crc_slices[0] = crc_table
//   crc_slices[k][i] = (crc_slices[k-1][i] >> 8) ^ crc_table[crc_slices[k-1][i] & 0xFF]
// and the register (16 bits) only mixes with the first two bytes of a step:
//   crc = slice7[(crc ^ b0) & 0xFF] ^ slice6[(crc >> 8) ^ b1] ^ slice5[b2] ^ .. ^ slice0[b7]
// Byte at a time, the CRC would be a large share of the decoding time.
// The slices depend on nothing but the polynomial, so they are filled once,
// on the first call of fill_crc_table; crc_table itself is filled on every
// call, as the lookup of every entry begins with it.
//
// Each step waits for the one before it, through crc, so long runs are cut
// in two lanes folded side by side: the first CRC_LANE bytes onto the
// register, the next CRC_LANE onto zero. The register is linear in its
// starting value and in the bytes, so the first lane's result only has to
// be carried over CRC_LANE zero bytes and added (xor) to the second's:
//   crc(r, A B) = crc(crc(r, A), CRC_LANE zeros) ^ crc(0, B)
// crc_carry_low and crc_carry_high hold that carry by the register's low
// and high byte, filled once with the slices. With more lanes the steps
// wait on the table loads rather than on each other.

enum : uint16_t { CRC_SLICES = 8, CRC_LANE = 1024 };
static_assert((CRC_LANE & (CRC_LANE - 1)) == 0 && CRC_LANE % CRC_SLICES == 0,
              "a lane is a power of two and a whole number of steps");

static uint16_t crc_slices[CRC_SLICES][256];
static uint16_t crc_carry_low[256];
static uint16_t crc_carry_high[256];
static bool crc_slices_filled;

// 256 images from the images of the 8 single bits: entry 2^b + j is entry j
// plus the image of bit b.
static void fill_map_table(uint16_t* table, const uint16_t* bit_images) {
    table[0] = 0;
    for (uint16_t bit = 0; bit < 8; ++bit) {
        uint16_t half = static_cast<uint16_t>(1u << bit);
        for (uint16_t j = 0; j < half; ++j) {
            table[half + j] = static_cast<uint16_t>(table[j] ^ bit_images[bit]);
        }
    }
}

// The images of the register's 16 single bits after CRC_LANE zero bytes, a
// byte at a time: 16 lanes of zeros once per run cost less code than
// squaring the map of one zero byte.
static void fill_crc_carry() {
    uint16_t map[16];
    for (uint16_t bit = 0; bit < 16; ++bit) {
        uint16_t r = static_cast<uint16_t>(1u << bit);
        for (uint16_t zeros = 0; zeros < CRC_LANE; ++zeros) {
            r = static_cast<uint16_t>((r >> 8) ^ current_member.crc_table[r & 0xFF]);
        }
        map[bit] = r;
    }
    fill_map_table(crc_carry_low, map);
    fill_map_table(crc_carry_high, map + 8);
}

// Eight bytes onto crc.
[[gnu::always_inline]] static inline uint16_t fold_step(uint16_t crc, const uint8_t* bytes) {
    return static_cast<uint16_t>(crc_slices[5][bytes[2]] ^ crc_slices[4][bytes[3]] ^ crc_slices[3][bytes[4]] ^
                                 crc_slices[2][bytes[5]] ^ crc_slices[1][bytes[6]] ^ crc_slices[0][bytes[7]] ^
                                 crc_slices[7][(crc ^ bytes[0]) & 0xFF] ^
                                 crc_slices[6][((crc >> 8) ^ bytes[1]) & 0xFF]);
}

void fill_crc_table() {
    dos_crc16_settle(0);
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 1) ? static_cast<uint16_t>((r >> 1) ^ CRC_POLYNOMIAL) : static_cast<uint16_t>(r >> 1);
        }
        current_member.crc_table[i] = r;
    }
    if (crc_slices_filled) {
        return;
    }
    for (uint16_t i = 0; i < 256; ++i) {
        uint16_t r = current_member.crc_table[i];
        for (uint16_t k = 0; k < CRC_SLICES; ++k) {
            crc_slices[k][i] = r;
            r = static_cast<uint16_t>((r >> 8) ^ current_member.crc_table[r & 0xFF]);
        }
    }
    fill_crc_carry();
    crc_slices_filled = true;
}

void fold_crc(const uint8_t* bytes, uint16_t count) {
    uint16_t crc = current_member.running_crc;
    while (count >= 2 * CRC_LANE) {
        uint16_t first = crc;
        uint16_t second = 0;
        for (uint16_t done = 0; done < CRC_LANE; done = static_cast<uint16_t>(done + CRC_SLICES)) {
            first = fold_step(first, bytes + done);
            second = fold_step(second, bytes + CRC_LANE + done);
        }
        crc = static_cast<uint16_t>(crc_carry_low[first & 0xFF] ^ crc_carry_high[first >> 8] ^ second);
        bytes += 2 * CRC_LANE;
        count = static_cast<uint16_t>(count - 2 * CRC_LANE);
    }
    while (count >= CRC_SLICES) {
        crc = fold_step(crc, bytes);
        bytes += CRC_SLICES;
        count = static_cast<uint16_t>(count - CRC_SLICES);
    }
    while (count-- != 0) {
        crc = static_cast<uint16_t>(current_member.crc_table[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8));
    }
    current_member.running_crc = crc;
}

void write_with_crc(const void* buffer, uint16_t count, DosStream* stream) {
    if (stream_write(stream, buffer, count) < count) {
        report_fatal(MEMBER_UNABLE_TO_WRITE);
    }
    fold_crc_long(static_cast<const uint8_t*>(buffer), count);
}

// ===========================================================================
// Member headers
// ===========================================================================

// Two bytes, the low one first; false when the file ends before both.
static bool read_le16(DosStream* stream, uint16_t* value) {
    int16_t low = stream_getc(stream);
    int16_t high = low < 0 ? -1 : stream_getc(stream);
    if (high < 0) {
        return false;
    }
    *value = static_cast<uint16_t>(low | (high << 8));
    return true;
}

static uint16_t body_le16(uint16_t offset) {
    return static_cast<uint16_t>(current_member.header[offset] | (current_member.header[offset + 1] << 8));
}

static uint32_t body_le32(uint16_t offset) {
    return static_cast<uint32_t>(body_le16(offset)) | (static_cast<uint32_t>(body_le16(offset + 2)) << 16);
}

bool read_member_header() {
    uint16_t size;
    // The end of the file where a size is due is as bad as an impossible size:
    // an archive without its terminating zero ends here.
    if (!read_le16(&current_member.archive, &size)) {
        report_fatal(MEMBER_BAD_HEADER);
    }
    if (size == 0) {
        return false;
    }
    // Fewer than 18 bytes cannot hold the fixed fields.
    if (size > HEADER_BODY_MAX || size < HEADER_FIXED_SIZE) {
        report_fatal(MEMBER_BAD_HEADER);
    }
    current_member.running_crc = CRC_PRESET;
    uint16_t got = stream_read(&current_member.archive, current_member.header, size);
    fold_crc(current_member.header, got);
    uint16_t stored_crc;
    if (got < size || !read_le16(&current_member.archive, &stored_crc) ||
        stored_crc != static_cast<uint16_t>(current_member.running_crc ^ CRC_FINAL_XOR)) {
        report_fatal(MEMBER_HEADER_CRC_ERROR);
    }
    current_member.method = body_le16(BODY_METHOD);
    current_member.packed_left = body_le32(BODY_PACKED_SIZE);
    current_member.unpacked_size = body_le32(BODY_UNPACKED_SIZE);
    current_member.data_crc = body_le16(BODY_DATA_CRC);
    current_member.header[size] = 0;

    // Extension records: a size S, then S + 2 bytes, until a zero size. A file
    // that ends among them ends the run rather than skip on for ever.
    uint16_t record;
    for (;;) {
        if (!read_le16(&current_member.archive, &record)) {
            report_fatal(MEMBER_CANT_READ);
        }
        if (record == 0) {
            break;
        }
        if (!stream_skip(&current_member.archive, static_cast<uint32_t>(record) + 2)) {
            report_fatal(MEMBER_CANT_READ);
        }
    }
    return true;
}

// ===========================================================================
// Extraction
// ===========================================================================

void show_progress() {
    if (!current_member.quiet) {
        print_err(".");
    }
}

void copy_stored_member() {
    current_member.running_crc = CRC_PRESET;
    while (current_member.packed_left != 0) {
        uint16_t n = current_member.packed_left < COPY_CHUNK ? static_cast<uint16_t>(current_member.packed_left)
                                                             : static_cast<uint16_t>(COPY_CHUNK);
        if (stream_read(&current_member.archive, copy_buffer, n) < n) {
            report_fatal(MEMBER_CANT_READ);
        }
        write_with_crc(copy_buffer, n, &current_member.output);
        show_progress();
        current_member.packed_left -= n;
    }
}

static void skip_packed_data() {
    if (!stream_skip(&current_member.archive, current_member.packed_left)) {
        report_fatal(MEMBER_CANT_READ);
    }
}

void extract_member(const char* destination_prefix, const char* file_name) {
    char destination_path[DESTINATION_PATH_SIZE];
    format_text(destination_path, sizeof destination_path, "%s%s", destination_prefix, file_name);
    bool member_found = false;

    fill_crc_table();
    if (!stream_rewind(&current_member.archive)) {
        report_fatal(MEMBER_CANT_READ);
    }
    while (read_member_header()) {
        if (!text_equal(member_name(), file_name)) {
            skip_packed_data();
            continue;
        }
        if (!stream_create_file(&current_member.output, destination_path)) {
            print_err("Can't open '%s'\n", destination_path);
            current_member.entry_failed = true;
            skip_packed_data();
            continue;
        }
        member_found = true;
        current_member.running_crc = CRC_PRESET;
        if (current_member.method == METHOD_COMPRESSED) {
            expand_member();
        } else if (current_member.method == METHOD_STORED) {
            copy_stored_member();
        } else {
            print_err("Unknown method: %u\n", static_cast<unsigned>(current_member.method));
            current_member.entry_failed = true;
        }
        // Where the platform held writes back, the member's last ones go
        // out here, before anything more is printed.
        if (!dos_flush(current_member.output.handle)) {
            report_fatal(MEMBER_UNABLE_TO_WRITE);
        }
        print_out("\n");
        stream_close(&current_member.output);
        if (static_cast<uint16_t>(settle_crc() ^ CRC_FINAL_XOR) != current_member.data_crc) {
            print_err("CRC error\n");
            current_member.entry_failed = true;
        }
        break;
    }
    if (!member_found) {
        print_out("%cERROR: file not found!\n", 7);
        current_member.entry_failed = true;
    }
}
