// The installer's reader as another program uses it (installer/reader.cpp):
// every damage comes back through the exit hook as its MemberResult, with
// nothing printed and nothing held; whole members come out with their CRC
// and the symbols their last block left over.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "archive_writer.h"
#include "bit_writer.h"
#include "dos/host/host.h"
#include "installer/archive.h"
#include "installer/decoder/decoder.h"
#include "packed_writer.h"

namespace {

// Global because the exit hook receives nothing but a status byte and has no other way to reach
// the point of return.
std::jmp_buf exit_jump;

// Takes the place of ending the process. The status is ignored, because the kind of damage is
// asked of member_recover afterwards.
[[noreturn]] void exit_to_test(uint8_t) {
    std::longjmp(exit_jump, 1);
}

struct Reading {
    MemberResult result = MEMBER_OK;  // MEMBER_OK: no damage
    std::string err;                  // what reached standard error
    // Set only after damage. It stays false when the body returned normally, so it says nothing
    // about the window in that case.
    bool window_held = false;         // after member_recover
};

// Runs body with the exit hook set and standard error captured. Kept apart
// from the capture so that no object with a destructor lives in the frame
// that setjmp returns to twice.
bool damaged(void (*body)(void*), void* context) {
    host_set_exit_hook(exit_to_test);
    // setjmp returns 0 on the direct call and 1 when the hook jumps back. The hook is cleared on
    // both ways out, because a later jump would lead into a frame that no longer exists.
    if (setjmp(exit_jump) != 0) {
        host_set_exit_hook(nullptr);
        return true;
    }
    body(context);
    host_set_exit_hook(nullptr);
    return false;
}

// Runs `body` with descriptor 2 sent to a temporary file, then turns what happened into a Reading.
// `output` is the stream the body was writing to, or null when it wrote to none of its own.
Reading read_capturing(void (*body)(void*), void* context, DosStream* output) {
    Reading reading;
    // Text still buffered from before must go out to the real standard error, or it would be
    // counted as output of the body.
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    int saved = dup(2);
    dup2(fileno(capture), 2);
    if (damaged(body, context)) {
        // Recovery is asked for only after a jump. It supplies the result and is given the output
        // stream, and only then is the window checked, since releasing it is part of what is
        // tested.
        reading.result = member_recover(output);
        reading.window_held = decoder_state.output_window != nullptr;
    }
    // Must come before descriptor 2 is restored. Text still held in the buffer would otherwise
    // reach the real standard error and be missing from the capture.
    host_flush_output();
    dup2(saved, 2);
    close(saved);
    // The writes through descriptor 2 moved the file position that the capture shares, so reading
    // has to start again from the front.
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) reading.err += static_cast<char>(c);
    std::fclose(capture);
    return reading;
}

// Points into the string and copies nothing, so the string must outlive the reading and stay
// unchanged. Callers therefore keep it in a variable.
const uint8_t* bytes_of(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// ---------------------------------------------------------------------------
// Headers
// ---------------------------------------------------------------------------

struct HeaderCase {
    const char* what;
    std::string archive;
    MemberResult result;
};

std::vector<HeaderCase> header_cases() {
    TestMember small = stored_member("A.TXT", "abc");
    TestMember too_small = small;
    // One byte on either side of the allowed range, here and for the large body below, so that an
    // off-by-one in either limit shows up.
    too_small.header_size_override = HEADER_FIXED_SIZE - 1;
    TestMember too_large = small;
    too_large.header_size_override = HEADER_BODY_MAX + 1;
    TestMember broken = small;
    broken.break_header_crc = true;
    // Size word, body, header CRC: the extension records' zero is missing.
    std::string no_records = member_bytes(small).substr(0, 2 + HEADER_FIXED_SIZE + 5 + 2);
    // The first archive holds one byte of a two-byte size word. The second holds a whole member
    // and then simply ends where the zero word should be. Both are bad headers, while an end
    // inside the extension records counts as a failed read.
    return {
        {"the size word cut short", std::string(1, '\x05'), MEMBER_BAD_HEADER},
        {"no terminating zero", member_bytes(small), MEMBER_BAD_HEADER},
        {"a body too small for the fixed fields", archive_bytes({too_small}), MEMBER_BAD_HEADER},
        {"a body beyond the longest name", archive_bytes({too_large}), MEMBER_BAD_HEADER},
        {"a wrong header CRC", archive_bytes({broken}), MEMBER_HEADER_CRC_ERROR},
        {"the extension records cut short", no_records, MEMBER_CANT_READ},
    };
}

struct Listing {
    const std::string* archive;
    // Filled as headers are read, so after damage it holds the members that came before it.
    std::vector<std::string> names;
};

// Takes an untyped context because read_capturing accepts a plain function pointer. When a header
// is damaged the jump leaves from inside the loop and the close at the end is not reached, so
// member_recover has to do the tidying.
void list_all(void* context) {
    Listing* listing = static_cast<Listing*>(context);
    archive_reader_open({bytes_of(*listing->archive), -1}, static_cast<uint32_t>(listing->archive->size()));
    MemberHeader header;
    while (archive_reader_next(&header)) {
        listing->names.push_back(header.name);
        // The next header is read from the current position, so the packed data must be passed
        // over first.
        archive_reader_skip(header);
    }
    archive_reader_close();
}

TEST(Reader, EveryHeaderDamageComesBackAsItsResultUnprinted) {
    for (const HeaderCase& c : header_cases()) {
        Listing listing{&c.archive, {}};
        // A listing writes no member, so there is no output stream to hand to the recovery.
        Reading reading = read_capturing(list_all, &listing, nullptr);
        EXPECT_EQ(reading.result, c.result) << c.what;
        EXPECT_EQ(reading.err, "") << c.what;
    }
}

TEST(Reader, ListsMembersAndTheirDataOffsets) {
    std::string archive = archive_bytes({stored_member("A.TXT", "abc"), stored_member("LONGER.DAT", "0123456789")});
    archive_reader_open({bytes_of(archive), -1}, static_cast<uint32_t>(archive.size()));
    MemberHeader header;
    ASSERT_TRUE(archive_reader_next(&header));
    EXPECT_STREQ(header.name, "A.TXT");
    EXPECT_EQ(header.packed_size, 3u);
    // Size word, body, header CRC and the records' zero come first.
    EXPECT_EQ(archive_reader_used(), 2u + HEADER_FIXED_SIZE + 5 + 2 + 2);
    EXPECT_TRUE(archive_reader_skip(header));
    ASSERT_TRUE(archive_reader_next(&header));
    EXPECT_STREQ(header.name, "LONGER.DAT");
    EXPECT_EQ(header.unpacked_size, 10u);
    EXPECT_TRUE(archive_reader_skip(header));
    // The terminator gives false as the regular end, with no jump. No exit hook is set in this
    // test, so damage would not be caught here.
    EXPECT_FALSE(archive_reader_next(&header));
    archive_reader_close();
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------

struct Unpacking {
    MemberInput input;
    DosStream* output;
    // Assigned only when unpack_member returns. After damage it keeps its initial value and must
    // not be read.
    MemberOutput done;
};

void unpack(void* context) {
    Unpacking* unpacking = static_cast<Unpacking*>(context);
    unpacking->done = unpack_member(unpacking->input, unpacking->output);
}

// Describes packed data held in memory. `size` is the unpacked length; the packed length comes
// from the string, which must stay alive while the input is in use.
MemberInput method1(const std::string& packed, uint32_t size) {
    return {{bytes_of(packed), -1}, static_cast<uint32_t>(packed.size()), METHOD_COMPRESSED, size};
}

// The results for the table checks follow one another, starting with check 1 at MEMBER_BAD_TABLE.
// Check 6 is therefore MEMBER_BAD_TABLE + 5.
MemberResult bad_table(int check) {
    return static_cast<MemberResult>(MEMBER_BAD_TABLE + check - 1);
}

struct DamageCase {
    const char* what;
    std::string packed;
    MemberResult result;
    int check;  // its "Bad table" number
};

std::vector<DamageCase> damage_cases() {
    return {
        // Block length 1; a code-length count of 20, above the 19 symbols.
        {"too many code lengths", BitWriter().bits(1, 16).bits(20, 5).bytes(), bad_table(6), 6},
        // Block length 1; a single-value code-length code naming symbol 19.
        {"a single value beyond the alphabet", BitWriter().bits(1, 16).bits(0, 5).bits(19, 5).bytes(), bad_table(7), 7},
        // Block length 1; one code length (1): nothing fills the other half,
        // whose positions are split until they are deeper than 16 bits.
        {"an incomplete code", BitWriter().bits(1, 16).bits(1, 5).bits(1, 3).bytes(), bad_table(2), 2},
    };
}

TEST(Reader, EveryDecoderDamageComesBackAsItsResultUnprintedAndReleased) {
    for (const DamageCase& c : damage_cases()) {
        // Room for 64 bytes where the member claims only 10, so a full output cannot be the cause
        // of the failure.
        uint8_t room[64];
        DosStream output;
        stream_create_memory(&output, room, sizeof room);
        Unpacking unpacking{method1(c.packed, 10), &output, {}};
        Reading reading = read_capturing(unpack, &unpacking, &output);
        EXPECT_EQ(reading.result, c.result) << c.what;
        // The way back from a result to its check number, which must agree with the arithmetic in
        // bad_table.
        EXPECT_EQ(member_result_table_check(reading.result), c.check) << c.what;
        EXPECT_EQ(reading.err, "") << c.what;
        // The jump skips the decoder's normal end, so the window is released only if the recovery
        // does it.
        EXPECT_FALSE(reading.window_held) << c.what;
    }
}

// The installer's own path after a reader has used the record: it speaks.
void expand_as_the_run_does(void* context) {
    const std::string* packed = static_cast<const std::string*>(context);
    // Static because current_member keeps pointing to it after the jump has left this function. A
    // local array would be gone by then.
    static uint8_t room[64];
    stream_open_memory(&current_member.archive, bytes_of(*packed), static_cast<uint32_t>(packed->size()));
    current_member.packed_left = static_cast<uint32_t>(packed->size());
    current_member.unpacked_size = 10;
    stream_create_memory(&current_member.output, room, sizeof room);
    expand_member();
}

TEST(Reader, TheRunSpeaksAgainAfterAReader) {
    const DamageCase damage = damage_cases().front();
    uint8_t room[64];
    DosStream output;
    stream_create_memory(&output, room, sizeof room);
    Unpacking unpacking{method1(damage.packed, 10), &output, {}};
    // The quiet reading must come first: the test is about whether the silence it needs is lifted
    // again afterwards.
    ASSERT_EQ(read_capturing(unpack, &unpacking, &output).err, "");
    // A copy that is not const, because its address is passed on as a plain void pointer.
    std::string packed = damage.packed;
    Reading run = read_capturing(expand_as_the_run_does, &packed, nullptr);
    // The first damage case declares 20 code lengths, which is check 6. The same bytes that gave a
    // silent result above now give the printed message.
    EXPECT_EQ(run.err, "\nBad table (6)\n");
}

TEST(Reader, AFullOutputIsUnableToWriteAndHandsTheStreamBack) {
    std::string data(5000, 'x');
    uint8_t room[100];
    DosStream output;
    stream_create_memory(&output, room, sizeof room);
    // 5000 stored bytes for an output of 100, so the write must fail whatever the block size.
    Unpacking unpacking{{{bytes_of(data), -1}, 5000, METHOD_STORED, 5000}, &output, {}};
    Reading reading = read_capturing(unpack, &unpacking, &output);
    EXPECT_EQ(reading.result, MEMBER_UNABLE_TO_WRITE);
    EXPECT_EQ(reading.err, "");
    // The stream can be read again after the recovery, and its count must not go beyond the room.
    // How much of the data arrived is left open.
    EXPECT_LE(output.bytes_written, sizeof room);
}

TEST(Reader, WholeMembersComeOutWithTheirCrcQuietly) {
    std::string plain;
    // Repeats five letters and shifts them up by one for each thousand bytes: position 0 gives
    // 't', position 1000 gives 'u'. The text packs well but does not stay the same throughout.
    for (int i = 0; i < 9000; ++i) plain += static_cast<char>("tovra"[i % 5] + i / 1000);
    std::string packed = pack_method1(plain);
    // The spare 256 bytes let a decoder that writes too much show up in the count below, where an
    // exact fit would turn it into a write failure.
    std::vector<uint8_t> room(plain.size() + 256);
    for (uint16_t method : {METHOD_STORED, METHOD_COMPRESSED}) {
        const std::string& data = method == METHOD_STORED ? plain : packed;
        DosStream output;
        stream_create_memory(&output, room.data(), static_cast<uint32_t>(room.size()));
        Unpacking unpacking{
            {{bytes_of(data), -1}, static_cast<uint32_t>(data.size()), method, static_cast<uint32_t>(plain.size())},
            &output,
            {}};
        Reading reading = read_capturing(unpack, &unpacking, &output);
        EXPECT_EQ(reading.result, MEMBER_OK) << method;
        EXPECT_EQ(reading.err, "") << method;  // no progress dots either
        // Stops here on a wrong count, because the comparison below assumes that the whole text
        // has been written.
        ASSERT_EQ(output.bytes_written, plain.size()) << method;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(room.data()), plain.size()), plain) << method;
        EXPECT_EQ(unpacking.done.crc, test_crc16(plain)) << method;
        // The last block must be used up exactly: symbols left over would mean that the block
        // announced more than the member needed.
        EXPECT_EQ(unpacking.done.symbols_left, 0) << method;
    }
}

}  // namespace
