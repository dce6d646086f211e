// Archive members for the packer: written here, read back with the
// installer's code (read_member_header, copy_stored_member, expand_member),
// so that what `tovrapak test` accepts is what TOVRA installs.
#include "packer/archive_io.h"

#include "dos/dos.h"
#include "dos/host/host.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "packer/encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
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
    if (level == LEVEL_STORE || member.packed.size() >= size) {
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

// Points archive_stream at `length` bytes of the archive from `offset`: a
// block of memory, or the file read through the installer's own buffered
// file stream (a descriptor of the host backend is a DOS handle), which
// stops at the file's end wherever that is by now.
void open_archive_stream(ArchiveView archive, size_t offset, uint32_t length) {
    if (archive.data != nullptr) {
        stream_open_memory(&archive_stream, archive.data + offset, length);
        return;
    }
    stream_open_memory(&archive_stream, nullptr, 0);
    archive_stream.buffer = archive_stream.storage;
    archive_stream.cursor = archive_stream.limit = archive_stream.buffer;
    archive_stream.at_end = lseek(archive.fd, static_cast<off_t>(offset), SEEK_SET) < 0;
    archive_stream.kind = STREAM_FILE;
    archive_stream.handle = static_cast<dos_handle>(archive.fd);
}

// Leaves the descriptor open: it is the caller's.
void close_archive_stream() {
    if (archive_stream.kind == STREAM_FILE) archive_stream.kind = STREAM_CLOSED;
    stream_close(&archive_stream);
}

size_t stream_position(ArchiveView archive) {
    if (archive.data != nullptr) return static_cast<size_t>(archive_stream.cursor - archive.data);
    off_t at = lseek(archive.fd, 0, SEEK_CUR);
    return static_cast<size_t>(at < 0 ? 0 : at) - static_cast<size_t>(archive_stream.limit - archive_stream.cursor);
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
    if (archive.data == nullptr && archive.fd <= 2) {
        listing.error = "no archive open";
        return listing;
    }
    fill_crc_table();
    open_archive_stream(archive, 0, static_cast<uint32_t>(archive.size));
    read_headers(archive, &listing);
    close_archive_stream();
    return listing;
}

size_t output_room(const MemberInfo& member) {
    return member.method == METHOD_STORED ? member.packed_size : static_cast<size_t>(member.unpacked_size) + 256;
}

namespace {

// Decodes one member into output_stream, set up by the caller; "" or what
// stopped the decoder.
std::string decode_member(ArchiveView archive, const MemberInfo& member) {
    if (member.data_offset + member.packed_size > archive.size) {
        return "packed data cut short";
    }
    if (member.method != METHOD_STORED && member.method != METHOD_COMPRESSED) {
        return "unknown method " + std::to_string(member.method);
    }
    if (archive.data == nullptr && archive.fd <= 2) return "no archive open";
    fill_crc_table();
    open_archive_stream(archive, member.data_offset, member.packed_size);
    packed_left = member.packed_size;
    unpacked_size = member.unpacked_size;
    method = member.method;
    // Every member is decoded as the first method-1 member of a run.
    block_symbols_left = 0;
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
    close_archive_stream();
    return problem;
}

// What is wrong with a member that decoded to `bytes` without a fatal error.
std::string check_decoded(const MemberInfo& member, uint64_t bytes) {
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
    return "";
}

}  // namespace

std::string test_member_into(ArchiveView archive, const MemberInfo& member, uint8_t* output, size_t room,
                             size_t* written) {
    *written = 0;
    if (output != nullptr) {
        stream_create_memory(&output_stream, output, static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX)));
    } else {
        stream_create_discard(&output_stream);
    }
    std::string problem = decode_member(archive, member);
    uint64_t bytes = output_stream.bytes_written;
    stream_close(&output_stream);
    if (problem.empty()) problem = check_decoded(member, bytes);
    if (problem.empty()) *written = static_cast<size_t>(bytes);
    return problem;
}

std::string test_member_to_file(ArchiveView archive, const MemberInfo& member, int output_fd, uint64_t* written) {
    *written = 0;
    off_t start = lseek(output_fd, 0, SEEK_CUR);
    if (start < 0 || output_fd <= 2) return "cannot write the output";
    // The installer's own file stream over the descriptor: every window is
    // written as it fills, a full disk being "Unable to write".
    stream_create_discard(&output_stream);
    output_stream.kind = STREAM_FILE;
    output_stream.handle = static_cast<dos_handle>(output_fd);
    std::string problem = decode_member(archive, member);
    output_stream.kind = STREAM_CLOSED;  // the descriptor is the caller's
    stream_close(&output_stream);
    off_t end = lseek(output_fd, 0, SEEK_CUR);
    uint64_t bytes = end < start ? 0 : static_cast<uint64_t>(end - start);
    if (problem.empty()) problem = check_decoded(member, bytes);
    if (problem.empty()) *written = bytes;
    return problem;
}

uint64_t output_reservation(ArchiveView archive, const MemberInfo& member) {
    if (member.method != METHOD_STORED || member.data_offset >= archive.size) return 0;
    return std::min<uint64_t>(member.packed_size, archive.size - member.data_offset);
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
