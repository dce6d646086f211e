// Builds archives byte by byte for tests: headers with a correct (or a
// deliberately wrong) header CRC, extension records, packed data and the
// terminating zero. Nothing here knows how to compress; method-1 data comes
// from a bit writer or from the packer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crc16.h"

struct TestMember {
    std::string name;
    std::string packed;  // the packed data as stored
    uint16_t method = 0;
    uint32_t unpacked_size = 0;  // default: packed.size()
    bool unpacked_size_set = false;
    uint16_t data_crc = 0;  // default: CRC of `packed`
    bool data_crc_set = false;
    std::vector<std::string> extensions;  // each record's S + 2 bytes
    bool break_header_crc = false;
    // Overrides the header size word (the body is still written as usual).
    int header_size_override = -1;
};

// A stored member holding `data`.
TestMember stored_member(const std::string& name, const std::string& data);
// A method-1 member whose packed data `packed` unpacks to `plain`: the
// header carries plain's size and CRC. `packed` comes from pack_method1
// (packed_writer.h) or a Method1Writer (its bytes() and plain).
TestMember packed_member(const std::string& name, const std::string& packed, const std::string& plain);

// The header, extension records and packed data of one member.
std::string member_bytes(const TestMember& member);
// Members then the terminating zero.
std::string archive_bytes(const std::vector<TestMember>& members, bool terminate = true);
