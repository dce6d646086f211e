/*
 * Assembles archives in memory as byte strings, with number fields written low byte first. Two
 * helpers fill a TestMember, member_bytes turns one into header, extension records and packed
 * data, and archive_bytes joins those in order. Sizes and CRCs follow from the content unless the
 * member overrides them, so a test can damage one field and leave the rest consistent.
 */
#include "archive_writer.h"

namespace {

void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

TestMember stored_member(const std::string& name, const std::string& data) {
    TestMember member;
    member.name = name;
    member.packed = data;
    return member;
}

TestMember packed_member(const std::string& name, const std::string& packed, const std::string& plain) {
    TestMember member;
    member.name = name;
    member.method = 1;
    member.packed = packed;
    member.unpacked_size = static_cast<uint32_t>(plain.size());
    member.unpacked_size_set = true;
    member.data_crc = test_crc16(plain);
    member.data_crc_set = true;
    return member;
}

std::string member_bytes(const TestMember& member) {
    std::string body;
    put16(body, member.method);
    body += std::string(6, '\0');  // fields the installer ignores
    put32(body, static_cast<uint32_t>(member.packed.size()));
    put32(body, member.unpacked_size_set ? member.unpacked_size : static_cast<uint32_t>(member.packed.size()));
    put16(body, member.data_crc_set ? member.data_crc : test_crc16(member.packed));
    body += member.name;

    std::string out;
    put16(out, member.header_size_override >= 0 ? static_cast<uint32_t>(member.header_size_override)
                                                : static_cast<uint32_t>(body.size()));
    out += body;
    // The CRC covers the body but not the size word in front of it, so a size override leaves it
    // unchanged.
    uint16_t crc = test_crc16(body);
    put16(out, member.break_header_crc ? crc ^ 0x0001 : crc);
    for (const std::string& record : member.extensions) {
        // The size word leaves out two of the record's bytes: 10 bytes give 8. A record needs at
        // least 2, or the subtraction wraps.
        put16(out, static_cast<uint32_t>(record.size() - 2));
        out += record;
    }
    // Written even without records, since this zero word ends their list.
    put16(out, 0);
    out += member.packed;
    return out;
}

std::string archive_bytes(const std::vector<TestMember>& members, bool terminate) {
    std::string out;
    for (const TestMember& member : members) {
        out += member_bytes(member);
    }
    if (terminate) {
        put16(out, 0);
    }
    return out;
}
