// Archive members for the packer: written here, read back with the
// installer's own reader (installer/reader.cpp: its header reader and
// decoder), so that what `tovrapak test` accepts is what TOVRA installs.
#include "packer/archive/archive_io.h"

#include "dos/dos.h"
#include "dos/host/host.h"
#include "encoder/encoder.h"
#include "format/archive.h"
#include "installer/archive.h"
#include "packer/cli.h"
#include "packer/host_files.h"

#include <algorithm>
#include <csetjmp>
#include <string>
#include <unistd.h>

namespace packer {

namespace {

// Builds archive members as bytes, and takes them apart again by driving the installer's reader
// and decoder in-process. For writing, a member is packed, given its header and appended, and
// append_end closes the archive after the last one. For reading, read_listing turns the headers
// into MemberInfo records, and the test functions use a record's data_offset to position the
// source and decode that one member. Both reading paths share one jump buffer and the global exit
// hook, so reads must not be nested or run on two threads at once.
void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Low half first, so 0x12345678 goes out as 78 56 34 12 whatever the host's byte order.
void put32(std::vector<uint8_t>* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

// ===========================================================================
// Writing
// ===========================================================================

uint16_t data_crc16(const uint8_t* data, size_t size) {
    // The final XOR is already in the result, so it cannot seed the CRC of a following piece;
    // DataCrc is there for that.
    return static_cast<uint16_t>(crc16_update(CRC_PRESET, data, size) ^ CRC_FINAL_XOR);
}

MemberData pack_member(const std::string& name, const uint8_t* data, size_t size, int level,
                       const std::function<void(size_t)>& progress) {
    MemberData member;
    member.name = name;
    member.unpacked_size = static_cast<uint32_t>(size);
    // Taken over the unpacked bytes, so it holds for either method and checks the decoder's output
    // rather than its input.
    member.data_crc = data_crc16(data, size);
    if (level != encoder::LEVEL_STORE) {
        member.packed = encoder::compress(data, size, level, progress);
        member.method = METHOD_COMPRESSED;
    }
    // The level is tested first because at LEVEL_STORE nothing has been compressed and packed is
    // still empty, so its size would say nothing. Otherwise the compressed copy is dropped here
    // when storing is the better choice.
    if (level == encoder::LEVEL_STORE || encoder::stored_instead(member.packed.size(), size)) {
        member.packed.assign(data, data + size);
        member.method = METHOD_STORED;
    }
    return member;
}

void DataCrc::add(const uint8_t* data, size_t size) {
    // The register is kept without the final XOR, so that the next piece carries on where this one
    // stopped.
    register_ = crc16_update(register_, data, size);
}

uint16_t DataCrc::value() const {
    // The XOR goes into the returned copy alone, so value() may be asked midway and more data
    // added afterwards.
    return static_cast<uint16_t>(register_ ^ CRC_FINAL_XOR);
}

std::vector<uint8_t> member_header(const std::string& name, uint16_t method, uint32_t packed_size,
                                   uint32_t unpacked_size, uint16_t data_crc) {
    // Built apart from the header because the size word before it and the CRC after it both
    // describe exactly these bytes, and neither counts itself.
    std::vector<uint8_t> body;
    put16(&body, method);
    // Zero-fills from the method up to the packed size field; the puts that follow rely on the
    // body ending exactly there.
    body.resize(BODY_PACKED_SIZE, 0);
    put32(&body, packed_size);
    put32(&body, unpacked_size);
    put16(&body, data_crc);
    // The name goes last, with no length or terminator: its length follows from the body size.
    // That size is a 16-bit word, so the name has to be within the limit name_problem checks.
    body.insert(body.end(), name.begin(), name.end());

    std::vector<uint8_t> header;
    put16(&header, static_cast<uint32_t>(body.size()));
    header.insert(header.end(), body.begin(), body.end());
    put16(&header, data_crc16(body.data(), body.size()));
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
    // Cannot be mistaken for a member, whose size word counts at least the fixed fields of its
    // body.
    put16(archive, 0);
}

// ===========================================================================
// Reading through the installer
// ===========================================================================
// The installer's reader ends a damaged member through report_fatal, which
// records the damage and calls the exit hook. Here the hook jumps back, and
// member_recover says which damage it was; the packer gives it its words.

namespace {

// Filled by setjmp in read_headers and decode_member, and good only while that call is still
// running. Hence both clear the exit hook on the way out, after success and after a jump alike.
jmp_buf fatal_jump;

[[noreturn]] void jump_back(uint8_t) {
    // The 1 makes setjmp return non-zero, which is how its caller tells a fatal error from the
    // first pass. The exit status is dropped, since member_recover gives the damage.
    longjmp(fatal_jump, 1);
}

std::string damage_words(MemberResult result) {
    switch (result) {
    case MEMBER_OK:
        return "";
    case MEMBER_BAD_HEADER:
        return "Bad header";
    case MEMBER_HEADER_CRC_ERROR:
        return "Header CRC error";
    case MEMBER_CANT_READ:
        return "Can't read";
    case MEMBER_UNABLE_TO_WRITE:
        return "Unable to write";
    case MEMBER_OUT_OF_MEMORY:
        return "Out of memory.";
    default:
        return "Bad table (" + std::to_string(member_result_table_check(result)) + ")";
    }
}

// The archive's bytes from `offset` on, for the installer's reader: its
// memory, or its file positioned there.
bool source_at(ArchiveView archive, size_t offset, ArchiveSource* source) {
    // A non-null data pointer decides for memory, even if a descriptor is set too.
    if (archive.data != nullptr) {
        *source = {archive.data + offset, -1};
        return true;
    }
    *source = {nullptr, static_cast<dos_handle>(archive.fd)};
    return lseek(archive.fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

size_t reader_position(ArchiveView archive) {
    // The reader's count equals an archive offset only because read_headers is given a source
    // positioned at 0.
    if (archive.data != nullptr) return archive_reader_used();
    off_t at = lseek(archive.fd, 0, SEEK_CUR);
    // The reader buffers ahead, so the descriptor stands beyond what has been parsed. With the
    // descriptor at 4096 and 4000 bytes still unused, the reader is at 96.
    return static_cast<size_t>(at < 0 ? 0 : at) - archive_reader_unused();
}

// Fills *listing; the state a longjmp comes back to lives outside this frame.
void read_headers(ArchiveView archive, ArchiveSource source, ArchiveListing* listing) {
    host_set_exit_hook(jump_back);
    if (setjmp(fatal_jump) != 0) {
        host_set_exit_hook(nullptr);
        // Members listed before the damage stay in the listing, with complete still false.
        listing->error = damage_words(member_recover(nullptr));
        return;
    }
    archive_reader_open(source, static_cast<uint32_t>(archive.size));
    MemberHeader header;
    for (;;) {
        // False means the end of the list, not damage: a damaged header leaves through the jump
        // instead.
        if (!archive_reader_next(&header)) {
            listing->complete = true;
            break;
        }
        MemberInfo info;
        info.name = header.name;
        info.method = header.method;
        info.packed_size = header.packed_size;
        info.unpacked_size = header.unpacked_size;
        info.data_crc = header.data_crc;
        // Has to be taken between reading the header and skipping the data, while the reader
        // stands on the first packed byte.
        info.data_offset = reader_position(archive);
        listing->members.push_back(info);
        // Data ending exactly at the archive's end passes. With offset 40, packed size 100 and
        // archive size 120, 140 is beyond 120 and the listing stops, the cut member being its last
        // entry.
        if (info.data_offset + info.packed_size > archive.size) {
            listing->error = "packed data of '" + info.name + "' cut short";
            break;
        }
        archive_reader_skip(header);
    }
    archive_reader_close();
    host_set_exit_hook(nullptr);
}

}  // namespace

ArchiveListing read_listing(ArchiveView archive) {
    ArchiveListing listing;
    // Checked before the size is narrowed to 32 bits for the reader, where 4294967296 would become
    // 0.
    if (archive.size > UINT32_MAX) {
        listing.error = "archive too large";
        return listing;
    }
    ArchiveSource source;
    // The default descriptor of -1 is caught here too. An empty vector may give a null data
    // pointer, in which case an empty archive is reported as not open.
    if ((archive.data == nullptr && archive.fd <= 2) || !source_at(archive, 0, &source)) {
        listing.error = "no archive open";
        return listing;
    }
    read_headers(archive, source, &listing);
    return listing;
}

size_t output_room(const MemberInfo& member) {
    // Widened before the addition: in 32 bits, 4294967295 + 256 would wrap to 255.
    return member.method == METHOD_STORED ? member.packed_size : static_cast<size_t>(member.unpacked_size) + 256;
}

namespace {

// Unpacks one member into *output, set up by the caller; "" or what stopped
// the decoder, *done then left as it was.
std::string decode_member(ArchiveView archive, const MemberInfo& member, DosStream* output, MemberOutput* done) {
    if (member.data_offset + member.packed_size > archive.size) {
        return "packed data cut short";
    }
    // The listing lets unknown methods through, so one such member fails here by itself and the
    // others can still be tested.
    if (member.method != METHOD_STORED && member.method != METHOD_COMPRESSED) {
        return "unknown method " + std::to_string(member.method);
    }
    MemberInput input;
    // The source is positioned anew for each member, so members can be tested in any order.
    if ((archive.data == nullptr && archive.fd <= 2) || !source_at(archive, member.data_offset, &input.packed)) {
        return "no archive open";
    }
    input.packed_size = member.packed_size;
    input.method = member.method;
    input.unpacked_size = member.unpacked_size;
    host_set_exit_hook(jump_back);
    // Must come before unpack_member, which may end in the jump. After a jump *done has not been
    // assigned, and the caller goes by the returned text.
    if (setjmp(fatal_jump) != 0) {
        host_set_exit_hook(nullptr);
        return damage_words(member_recover(output));
    }
    *done = unpack_member(input, output);
    host_set_exit_hook(nullptr);
    return "";
}

// What is wrong with a member that decoded to `bytes` without a fatal error.
std::string check_decoded(const MemberInfo& member, const MemberOutput& done, uint64_t bytes) {
    // Compared before the CRC, so that a wrong length is named as such rather than as a CRC error.
    if (member.method == METHOD_COMPRESSED && bytes != member.unpacked_size) {
        return "decodes to " + with_commas(bytes) + " bytes instead of " + with_commas(member.unpacked_size);
    }
    if (done.crc != member.data_crc) {
        return "CRC error";
    }
    if (done.symbols_left != 0) {
        // The installer would decode the next method-1 member with the rest.
        return "last block holds " + std::to_string(done.symbols_left) + " symbols beyond the member's end";
    }
    return "";
}

}  // namespace

std::string test_member_into(ArchiveView archive, const MemberInfo& member, uint8_t* output, size_t room,
                             size_t* written) {
    *written = 0;
    DosStream stream;
    if (output != nullptr) {
        // Clamped rather than cast, since a room of exactly 4 GiB would otherwise become 0.
        stream_create_memory(&stream, output, static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX)));
    } else {
        // Bytes are still counted without a buffer, so the length check works the same.
        stream_create_discard(&stream);
    }
    MemberOutput done = {};
    std::string problem = decode_member(archive, member, &stream, &done);
    uint64_t bytes = stream.bytes_written;
    stream_close(&stream);
    if (problem.empty()) problem = check_decoded(member, done, bytes);
    // Stays 0 when there is a problem, even if part of the output has already been overwritten.
    if (problem.empty()) *written = static_cast<size_t>(bytes);
    return problem;
}

std::string test_member_to_file(ArchiveView archive, const MemberInfo& member, int output_fd, uint64_t* written) {
    *written = 0;
    // Remembered because the output is measured by file position: from 1000 to 5096 is 4096 bytes.
    // A descriptor that cannot seek, such as a pipe, is refused.
    off_t start = lseek(output_fd, 0, SEEK_CUR);
    if (start < 0 || output_fd <= 2) return "cannot write the output";
    // The installer's own file stream over the descriptor: every window is
    // written as it fills, a full disk being "Unable to write".
    DosStream stream;
    stream_create_discard(&stream);
    stream.kind = STREAM_FILE;
    stream.handle = static_cast<dos_handle>(output_fd);
    MemberOutput done = {};
    std::string problem = decode_member(archive, member, &stream, &done);
    stream.kind = STREAM_CLOSED;  // the descriptor is the caller's
    stream_close(&stream);
    off_t end = lseek(output_fd, 0, SEEK_CUR);
    // A failed lseek gives -1, which is below start, so the count becomes 0 instead of wrapping.
    uint64_t bytes = end < start ? 0 : static_cast<uint64_t>(end - start);
    if (problem.empty()) problem = check_decoded(member, done, bytes);
    if (problem.empty()) *written = bytes;
    return problem;
}

uint64_t output_reservation(ArchiveView archive, const MemberInfo& member) {
    // Turning away an offset at or beyond the end also keeps the subtraction below from wrapping.
    // With packed size 500, offset 900 and archive size 1000, 100 bytes are reserved.
    if (member.method != METHOD_STORED || member.data_offset >= archive.size) return 0;
    return std::min<uint64_t>(member.packed_size, archive.size - member.data_offset);
}

std::string test_member(ArchiveView archive, const MemberInfo& member, std::vector<uint8_t>* output) {
    size_t written = 0;
    if (output == nullptr) return test_member_into(archive, member, nullptr, 0, &written);
    // An empty stored member gets a room of 0, whose data() may be null; the test then discards,
    // and the result is the same empty vector.
    std::vector<uint8_t> room(output_room(member));
    std::string problem = test_member_into(archive, member, room.data(), room.size(), &written);
    if (problem.empty()) {
        // Cuts off the spare room a compressed member was given. The caller's vector is replaced
        // on success and left as it was otherwise.
        room.resize(written);
        *output = std::move(room);
    }
    return problem;
}

bool load_archive(const std::string& path, ReadFile* archive) {
    std::string error;
    if (!archive->open(path, &error)) {
        say_error("%s: cannot read: %s", shown(path).c_str(), error.c_str());
        return false;
    }
    // The installer's own reader, which the packer reads through, counts
    // offsets in 32 bits.
    if (archive->size() > UINT32_MAX) {
        say_error("%s: cannot read: larger than 4 GiB", shown(path).c_str());
        return false;
    }
    // No header has been looked at yet; whether the file is an archive at all shows in
    // read_listing.
    return true;
}

}  // namespace packer
