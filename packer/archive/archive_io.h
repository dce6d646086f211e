// The packer's side of the archive: writing members, and reading them back
// through the installer's own header reader and decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace packer {

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// CRC-16/X-25 of `size` bytes, computed with the installer's table.
uint16_t data_crc16(const uint8_t* data, size_t size);

struct MemberData {
    std::string name;
    uint16_t method = 0;
    std::vector<uint8_t> packed;
    uint32_t unpacked_size = 0;
    uint16_t data_crc = 0;
};

// Stores `data` with method 1 at `level`, or with method 0 when that is not
// larger (and always for level 0).
// `progress` is told how many of the member's bytes are done now and then.
MemberData pack_member(const std::string& name, const uint8_t* data, size_t size, int level,
                       const std::function<void(size_t)>& progress = {});

// The CRC of data brought in pieces; value() equals data_crc16 of all of
// them together.
class DataCrc {
public:
    void add(const uint8_t* data, size_t size);
    uint16_t value() const;

private:
    uint16_t register_ = 0xFFFF;
};

// A member's header, with its CRC and the (empty) extension records: what
// comes before its packed data. Its size depends on the name alone.
std::vector<uint8_t> member_header(const std::string& name, uint16_t method, uint32_t packed_size,
                                   uint32_t unpacked_size, uint16_t data_crc);

// The header, the (empty) extension records and the packed data.
void append_member(std::vector<uint8_t>* archive, const MemberData& member);
// The zero header size that ends an archive.
void append_end(std::vector<uint8_t>* archive);

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

struct MemberInfo {
    std::string name;
    uint16_t method = 0;
    uint32_t packed_size = 0;
    uint32_t unpacked_size = 0;
    uint16_t data_crc = 0;
    size_t data_offset = 0;  // of the first packed byte in the archive
};

struct ArchiveListing {
    std::vector<MemberInfo> members;
    bool complete = false;  // the terminating zero was reached
    std::string error;      // why reading stopped early, if it did
};

// A whole archive: its bytes in memory, or an open regular file read
// through its descriptor, a bounded buffer at a time (never mapped, so a
// file cut short meanwhile reads as damaged rather than faulting). The
// descriptor's file position is the reader's.
struct ArchiveView {
    ArchiveView(const std::vector<uint8_t>& bytes) : data(bytes.data()), size(bytes.size()) {}
    ArchiveView(const uint8_t* bytes, size_t count) : data(bytes), size(count) {}
    ArchiveView(int descriptor, uint64_t file_size) : size(static_cast<size_t>(file_size)), fd(descriptor) {}
    const uint8_t* data = nullptr;
    size_t size;
    int fd = -1;  // read from when data is null: not 0, 1 or 2
};

// Reads every header with the installer's header reader. A header the
// installer would refuse ends the listing with its message.
ArchiveListing read_listing(ArchiveView archive);

// The room test_member_into needs for a member's output: its stored size,
// or for method 1 its size and room for a last match that would run past
// it (which the test reports rather than fails to write).
size_t output_room(const MemberInfo& member);

// Unpacks one member as the installer would, into output[0, room) (room at
// least output_room), or nowhere when `output` is null; "" when its data
// decodes to exactly its size with its CRC, else what is wrong with it,
// *written then being how much of `output` it filled. Every member is
// decoded as the first of an installer run.
std::string test_member_into(ArchiveView archive, const MemberInfo& member, uint8_t* output, size_t room,
                             size_t* written);
// The same into the open file `output_fd` (written from its current
// position), however large the member: *written is the bytes written.
std::string test_member_to_file(ArchiveView archive, const MemberInfo& member, int output_fd, uint64_t* written);
// The room worth reserving on the disk for a member's output before it is
// decoded: never more than the archive can yield. A stored member yields
// at most the bytes the archive holds from its data on; a compressed one
// gets nothing up front, since its size is only a claim of the header.
uint64_t output_reservation(ArchiveView archive, const MemberInfo& member);
// The same into memory.
std::string test_member(ArchiveView archive, const MemberInfo& member, std::vector<uint8_t>* output = nullptr);

class ReadFile;

// Opens a whole archive (a regular file, at most 4 GiB) for reading; false
// after saying why not.
bool load_archive(const std::string& path, ReadFile* archive);

}  // namespace packer
