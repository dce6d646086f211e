// Archive members for the packer: written here, read back with the
// installer's code (read_member_header, copy_stored_member, expand_member),
// so that what `tovrapak test` accepts is what TOVRA installs.
#include "packer/archive_io.h"

#include "dos/dos.h"
#include "dos/host/host.h"
#include "encoder/encoder.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <unistd.h>

namespace packer {

namespace {

// Body offsets of the header fields (the installer ignores offsets 2 to 7,
// which the packer writes as zeros).
enum : size_t {
    BODY_METHOD = 0,
    BODY_PACKED_SIZE = 8,
    BODY_UNPACKED_SIZE = 12,
    BODY_DATA_CRC = 16,
    BODY_NAME = 18,
};
static_assert(BODY_NAME == size_t{HEADER_FIXED_SIZE}, "the name follows the fixed fields");
static_assert(BODY_DATA_CRC + 2 == size_t{HEADER_FIXED_SIZE}, "the data CRC is the last fixed field");

void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void fold(const uint8_t* data, size_t size) {
    while (size != 0) {
        uint16_t n = size < 0x8000 ? static_cast<uint16_t>(size) : 0x8000;
        fold_crc(data, n);
        data += n;
        size -= n;
    }
}

}  // namespace

// ===========================================================================
// Writing
// ===========================================================================

uint16_t data_crc16(const uint8_t* data, size_t size) {
    fill_crc_table();
    running_crc = CRC_PRESET;
    fold(data, size);
    return static_cast<uint16_t>(running_crc ^ 0xFFFF);
}

MemberData pack_member(const std::string& name, const uint8_t* data, size_t size, int level,
                       const std::function<void(size_t)>& progress) {
    MemberData member;
    member.name = name;
    member.unpacked_size = static_cast<uint32_t>(size);
    member.data_crc = data_crc16(data, size);
    if (level != LEVEL_STORE) {
        member.packed = compress(data, size, level, progress);
        member.method = METHOD_COMPRESSED;
    }
    if (level == LEVEL_STORE || stored_instead(member.packed.size(), size)) {
        member.packed.assign(data, data + size);
        member.method = METHOD_STORED;
    }
    return member;
}

void DataCrc::add(const uint8_t* data, size_t size) {
    fill_crc_table();
    running_crc = register_;
    fold(data, size);
    register_ = running_crc;
}

uint16_t DataCrc::value() const {
    return static_cast<uint16_t>(register_ ^ 0xFFFF);
}

std::vector<uint8_t> member_header(const std::string& name, uint16_t method, uint32_t packed_size,
                                   uint32_t unpacked_size, uint16_t data_crc) {
    std::vector<uint8_t> body;
    put16(&body, method);
    body.resize(BODY_PACKED_SIZE, 0);
    put32(&body, packed_size);
    put32(&body, unpacked_size);
    put16(&body, data_crc);
    body.insert(body.end(), name.begin(), name.end());

    fill_crc_table();
    running_crc = CRC_PRESET;
    fold(body.data(), body.size());
    std::vector<uint8_t> header;
    put16(&header, static_cast<uint32_t>(body.size()));
    header.insert(header.end(), body.begin(), body.end());
    put16(&header, running_crc ^ 0xFFFF);
    put16(&header, 0);  // no extension records
    return header;
}

void append_member(std::vector<uint8_t>* archive, const MemberData& member) {
    std::vector<uint8_t> header = member_header(member.name, member.method, static_cast<uint32_t>(member.packed.size()),
                                                member.unpacked_size, member.data_crc);
    archive->insert(archive->end(), header.begin(), header.end());
    archive->insert(archive->end(), member.packed.begin(), member.packed.end());
}

void append_end(std::vector<uint8_t>* archive) {
    put16(archive, 0);
}

// ===========================================================================
// Reading through the installer
// ===========================================================================
// The installer ends its run through report_fatal on a damaged archive. Here
// the exit hook jumps back instead, and the message, which report_fatal has
// printed on standard error, is caught by pointing standard error at a
// temporary file for the duration. The progress dots land there too and are
// dropped.

namespace {

jmp_buf fatal_jump;

[[noreturn]] void jump_back(uint8_t) {
    longjmp(fatal_jump, 1);
}

class ErrorCapture {
public:
    ErrorCapture() {
        fflush(stderr);
        file_ = tmpfile();
        saved_ = dup(STDERR_FILENO);
        if (file_ != nullptr) dup2(fileno(file_), STDERR_FILENO);
        host_set_exit_hook(jump_back);
    }
    ~ErrorCapture() {
        host_set_exit_hook(nullptr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
        if (file_ != nullptr) fclose(file_);
    }
    // What was printed, without the progress dots and line ends.
    std::string message() {
        std::string text;
        if (file_ == nullptr) return text;
        fflush(file_);
        rewind(file_);
        for (int c; (c = fgetc(file_)) != EOF;) {
            if (c == '\n') {
                if (!text.empty() && text.back() != ' ') text += ' ';
            } else if (c != '.' || (!text.empty() && text.back() != ' ')) {
                text += static_cast<char>(c);
            }
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }

private:
    FILE* file_ = nullptr;
    int saved_ = -1;
};

size_t stream_position(ArchiveView archive) {
    return static_cast<size_t>(archive_stream.cursor - archive.data);
}

}  // namespace

namespace {

// Fills *listing; the state a longjmp comes back to lives outside this frame.
void read_headers(ArchiveView archive, ArchiveListing* listing) {
    ErrorCapture capture;
    if (setjmp(fatal_jump) != 0) {
        listing->error = capture.message();
        return;
    }
    for (;;) {
        if (!read_member_header()) {
            listing->complete = true;
            return;
        }
        MemberInfo info;
        info.name = member_name();
        info.method = method;
        info.packed_size = packed_left;
        info.unpacked_size = unpacked_size;
        info.data_crc = data_crc;
        info.data_offset = stream_position(archive);
        listing->members.push_back(info);
        if (info.data_offset + info.packed_size > archive.size) {
            listing->error = "packed data of '" + info.name + "' cut short";
            return;
        }
        stream_skip(&archive_stream, info.packed_size);
    }
}

}  // namespace

ArchiveListing read_listing(ArchiveView archive) {
    ArchiveListing listing;
    if (archive.size > UINT32_MAX) {
        listing.error = "archive too large";
        return listing;
    }
    fill_crc_table();
    stream_open_memory(&archive_stream, archive.data, static_cast<uint32_t>(archive.size));
    read_headers(archive, &listing);
    stream_close(&archive_stream);
    return listing;
}

size_t output_room(const MemberInfo& member) {
    return member.method == METHOD_STORED ? member.packed_size : static_cast<size_t>(member.unpacked_size) + 256;
}

std::string test_member_into(ArchiveView archive, const MemberInfo& member, uint8_t* output, size_t room,
                             size_t* written) {
    *written = 0;
    if (member.data_offset + member.packed_size > archive.size) {
        return "packed data cut short";
    }
    if (member.method != METHOD_STORED && member.method != METHOD_COMPRESSED) {
        return "unknown method " + std::to_string(member.method);
    }
    fill_crc_table();
    stream_open_memory(&archive_stream, archive.data + member.data_offset, member.packed_size);
    packed_left = member.packed_size;
    unpacked_size = member.unpacked_size;
    method = member.method;
    // Every member is decoded as the first method-1 member of a run.
    block_symbols_left = 0;
    if (output != nullptr) {
        stream_create_memory(&output_stream, output, static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX)));
    } else {
        stream_create_discard(&output_stream);
    }
    running_crc = CRC_PRESET;

    std::string problem;
    {
        ErrorCapture capture;
        volatile bool failed = false;
        if (setjmp(fatal_jump) != 0) {
            failed = true;
        } else if (member.method == METHOD_COMPRESSED) {
            expand_member();
        } else {
            copy_stored_member();
        }
        if (failed) {
            problem = capture.message();
            if (output_window != nullptr) {
                dos_release(output_window);
                output_window = nullptr;
            }
        }
    }
    uint32_t bytes = output_stream.bytes_written;
    stream_close(&output_stream);
    stream_close(&archive_stream);
    if (!problem.empty()) return problem;

    if (member.method == METHOD_COMPRESSED && bytes != member.unpacked_size) {
        return "decodes to " + std::to_string(bytes) + " bytes instead of " + std::to_string(member.unpacked_size);
    }
    if (static_cast<uint16_t>(running_crc ^ 0xFFFF) != member.data_crc) {
        return "CRC error";
    }
    if (member.method == METHOD_COMPRESSED && block_symbols_left != 0) {
        // The installer would decode the next method-1 member with the rest.
        return "last block holds " + std::to_string(block_symbols_left) + " symbols beyond the member's end";
    }
    *written = bytes;
    return "";
}

std::string test_member(ArchiveView archive, const MemberInfo& member, std::vector<uint8_t>* output) {
    size_t written = 0;
    if (output == nullptr) return test_member_into(archive, member, nullptr, 0, &written);
    std::vector<uint8_t> room(output_room(member));
    std::string problem = test_member_into(archive, member, room.data(), room.size(), &written);
    if (problem.empty()) {
        room.resize(written);
        *output = std::move(room);
    }
    return problem;
}

}  // namespace packer
