// The formatter behind every printed line, and the buffered streams, in
// process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "files.h"

#include "dos/dos.h"

namespace {

template <typename... Args> std::string format(const char* layout, Args... args) {
    char buffer[256];
    return format_text(buffer, sizeof buffer, layout, args...);
}

TEST(Formatter, Conversions) {
    EXPECT_EQ(format("%d|%5d|%-5d|%05d", 42, 42, 42, 42), "42|   42|42   |00042");
    EXPECT_EQ(format("%d|%5d|%05d", -42, -42, -42), "-42|  -42|-0042");
    EXPECT_EQ(format("%ld,%03ld,%03ld", 4294L, 967L, 5L), "4294,967,005");
    EXPECT_EQ(format("%ld", -2147483647L - 1), "-2147483648");
    EXPECT_EQ(format("%u %lu", 65535u, 4294967295UL), "65535 4294967295");
    EXPECT_EQ(format("%02d/%02d/%02d", 3, 7, 124), "03/07/124");
    EXPECT_EQ(format("%s|%-12s|%10s", "a", "FOO.TXT", "1,234"), "a|FOO.TXT     |     1,234");
    EXPECT_EQ(format("%-3s|%3s", "LONGER", "LONGER"), "LONGER|LONGER");  // printed whole
    EXPECT_EQ(format("%c%c|%3c|%-3c|", 7, 'x', 'y', 'z'), "\x07x|  y|z  |");
    EXPECT_EQ(format("100%% %q"), "100% %q");
}

TEST(Formatter, BufferIsCutAndAlwaysTerminated) {
    char buffer[6];
    format_text(buffer, sizeof buffer, "%s", "abcdefgh");
    EXPECT_STREQ(buffer, "abcde");
    char tiny[1] = {'x'};
    format_text(tiny, sizeof tiny, "%d", 12345);
    EXPECT_EQ(tiny[0], '\0');
}

TEST(Streams, MemoryReadSkipAndRewind) {
    static DosStream stream;
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8};
    stream_open_memory(&stream, data, sizeof data);
    EXPECT_EQ(stream_getc(&stream), 1);
    ASSERT_TRUE(stream_skip(&stream, 2));
    EXPECT_EQ(stream_getc(&stream), 4);
    uint8_t out[8] = {};
    EXPECT_EQ(stream_read(&stream, out, sizeof out), 4);
    EXPECT_EQ(out[3], 8);
    EXPECT_EQ(stream_getc(&stream), -1);
    ASSERT_TRUE(stream_rewind(&stream));
    EXPECT_EQ(stream_getc(&stream), 1);
    ASSERT_TRUE(stream_skip(&stream, 100));  // past the end: at the end
    EXPECT_EQ(stream_getc(&stream), -1);
}

TEST(Streams, MemoryWritesStopWhenTheBlockIsFull) {
    static DosStream stream;
    uint8_t block[5] = {};
    stream_create_memory(&stream, block, sizeof block);
    EXPECT_EQ(stream_write(&stream, "abc", 3), 3);
    EXPECT_EQ(stream_write(&stream, "defg", 4), 2);  // only two bytes of room
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 5), "abcde");
    EXPECT_EQ(stream.bytes_written, 5u);

    stream_create_discard(&stream);
    EXPECT_EQ(stream_write(&stream, "abcdefg", 7), 7);
    EXPECT_EQ(stream.bytes_written, 7u);
}

TEST(Streams, ReadLineKeepsTheLineFeedAndHonoursTheLimit) {
    static DosStream stream;
    const char text[] = "first\nsecond line\nlast";
    stream_open_memory(&stream, reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
    char line[8];
    ASSERT_TRUE(stream_read_line(&stream, line, sizeof line));
    EXPECT_STREQ(line, "first\n");
    ASSERT_TRUE(stream_read_line(&stream, line, sizeof line));
    EXPECT_STREQ(line, "second ");  // seven characters and the NUL
    ASSERT_TRUE(stream_read_line(&stream, line, sizeof line));
    EXPECT_STREQ(line, "line\n");
    ASSERT_TRUE(stream_read_line(&stream, line, sizeof line));
    EXPECT_STREQ(line, "last");
    EXPECT_FALSE(stream_read_line(&stream, line, sizeof line));
}

// The end of a file and a read that fails both end reading, and only the
// failure counts as one: the installer must not take a list it could not
// read for a complete one. The file lies in the current directory, which is
// on the current drive however the drives are mapped; the failure is a
// folder's descriptor put in place of the file's (EISDIR on every read).
TEST(Streams, AReadErrorIsToldApartFromTheEnd) {
    const std::string name = "STRM" + std::to_string(getpid() % 10000) + ".TXT";
    write_file(name, "one\ntwo\n");
    static DosFileReader stream;
    char line[16];

    ASSERT_TRUE(stream_open_file(&stream, name.c_str(), true));
    EXPECT_TRUE(stream_read_line(&stream, line, sizeof line));
    EXPECT_TRUE(stream_read_line(&stream, line, sizeof line));
    EXPECT_FALSE(stream_read_line(&stream, line, sizeof line));
    EXPECT_FALSE(stream_failed(&stream));
    stream_close(&stream);

    for (bool text_mode : {true, false}) {
        SCOPED_TRACE(text_mode ? "text mode" : "binary mode");
        ASSERT_TRUE(stream_open_file(&stream, name.c_str(), text_mode));
        int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(dup2(folder, stream.handle), stream.handle);
        close(folder);
        EXPECT_EQ(stream_getc(&stream), -1);
        EXPECT_TRUE(stream_failed(&stream));
        EXPECT_FALSE(stream_read_line(&stream, line, sizeof line));
        EXPECT_TRUE(stream_failed(&stream));
        stream_close(&stream);
        EXPECT_FALSE(stream_failed(&stream));  // a closed stream starts afresh
    }

    // A large binary read that goes past the buffer fails the same way.
    uint8_t bytes[STREAM_BUFFER_SIZE * 2];
    ASSERT_TRUE(stream_open_file(&stream, name.c_str(), false));
    int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(dup2(folder, stream.handle), stream.handle);
    close(folder);
    EXPECT_EQ(stream_read(&stream, bytes, sizeof bytes), 0);
    EXPECT_TRUE(stream_failed(&stream));
    stream_close(&stream);
    std::filesystem::remove(name);
}

}  // namespace
