// tovrapak verify of a set's images alone, as an author ships them: OUTPUT
// holding only DISKn.IMG, or the images named one by one. Every check of a
// set applies, and each image must be the very bytes its files, label,
// serial and date make, so that one byte changed anywhere in any image is
// found, where mtools alone sees nothing (free space, boot code, FAT 2).
#include <gtest/gtest.h>

#include <filesystem>

#include "files.h"
#include "noise.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// The layout a FAT12 boot sector gives, and where each part lies.
struct Layout {
    uint32_t sector_bytes, per_cluster, reserved, fats, root_entries, sectors, per_fat;
    explicit Layout(const std::string& image) {
        auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(image[at])); };
        auto word = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
        sector_bytes = word(11);
        per_cluster = byte(13);
        reserved = word(14);
        fats = byte(16);
        root_entries = word(17);
        sectors = word(19);
        per_fat = word(22);
    }
    size_t fat(uint32_t i) const { return size_t{reserved + i * per_fat} * sector_bytes; }
    size_t root() const { return fat(fats); }
    size_t data() const { return root() + size_t{root_entries} * 32; }
    size_t cluster(uint32_t n) const { return data() + size_t{n - 2} * sector_bytes * per_cluster; }
};

// The root directory entry of `name` ("TOVRA   COM") in `image`.
size_t entry_of(const std::string& image, const std::string& name) {
    Layout layout(image);
    for (uint32_t i = 0; i < layout.root_entries; ++i) {
        size_t at = layout.root() + size_t{i} * 32;
        if (image.compare(at, 11, name) == 0) return at;
    }
    return std::string::npos;
}

class VerifyImages : public ::testing::Test {
public:
    fs::path root, source, programs, output, shipped;

    void SetUp() override {
        char name[] = "/tmp/tovrapak-verify-image-test-XXXXXX";
        root = mkdtemp(name);
        source = root / "APP";
        programs = root / "programs";
        output = root / "out";
        shipped = root / "shipped";
        fs::create_directories(source / "DOC");
        fs::create_directories(programs);
        write_file(programs / "TOVRA.COM", std::string(3000, 'T'));
        write_file(programs / "VOMBEL.COM", std::string(2000, 'V'));
        // Two disks of 360 KB.
        write_file(source / "ONE.BIN", random_bytes(200000, 1));
        write_file(source / "DOC" / "TWO.BIN", random_bytes(200000, 2));
        write_file(source / "READ.ME", "read me\r\n");
    }
    void TearDown() override { fs::remove_all(root); }

    static std::string random_bytes(size_t size, uint32_t seed) { return noise(size, seed); }
    ProcessResult pak(std::vector<std::string> args) {
        args.insert(args.begin(), TOVRAPAK_PATH);
        return run_process(args);
    }
    // The set in OUTPUT, and its images alone in SHIPPED.
    void make_set(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"disk", "-0", "--size", "360", "--programs", programs.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(source.string());
        args.push_back(output.string());
        ProcessResult made = pak(args);
        ASSERT_EQ(made.status, 0) << made.err;
        fs::create_directories(shipped);
        for (const char* image : {"DISK1.IMG", "DISK2.IMG"}) fs::copy_file(output / image, shipped / image);
    }
    std::vector<std::string> images() { return {(shipped / "DISK1.IMG").string(), (shipped / "DISK2.IMG").string()}; }
    // verify of SHIPPED (`as_operands`: of its images, one by one).
    ProcessResult verify(bool as_operands, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), options.begin(), options.end());
        if (as_operands) {
            for (const std::string& image : images()) args.push_back(image);
        } else {
            args.push_back(shipped.string());
        }
        return pak(args);
    }
};

// A sound set passes, both ways and as folders with their images; its
// images read alone give the same per-disk lines as its folders.
TEST_F(VerifyImages, SoundSetPasses) {
    make_set();
    ProcessResult folders = pak({"verify", output.string()});
    EXPECT_EQ(folders.status, 0) << folders.err;
    ProcessResult alone = verify(false);
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.err, "");
    EXPECT_NE(alone.out.find("DISK2.IMG: ok, "), std::string::npos) << alone.out;
    EXPECT_NE(alone.out.find(shipped.string() + ": 2 disks ok"), std::string::npos) << alone.out;
    ProcessResult operands = verify(true);
    EXPECT_EQ(operands.status, 0) << operands.err;
    EXPECT_NE(operands.out.find(images()[0] + " .. " + images()[1] + ": 2 disks ok"), std::string::npos)
        << operands.out;
    // The lines of each disk name the same counts.
    auto counts = [](const std::string& out, const std::string& disk) {
        size_t at = out.find(disk + ": ok, ");
        if (at == std::string::npos) return std::string();
        at += disk.size();
        return out.substr(at, out.find('\n', at) - at);
    };
    EXPECT_EQ(counts(folders.out, "DISK1"), counts(alone.out, "DISK1.IMG"));
    EXPECT_NE(counts(folders.out, "DISK1"), "");
}

// One bit changed at each place of an image, of disk 1 or disk 2, in both
// call forms: found, and where only the bytes can show it, named.
TEST_F(VerifyImages, OneChangedByteAnywhere) {
    make_set();
    const std::string first = read_file(shipped / "DISK1.IMG"), second = read_file(shipped / "DISK2.IMG");
    const Layout layout(first);
    ASSERT_EQ(layout.sector_bytes, 512u);
    auto cluster_of = [](const std::string& image, size_t entry) {
        return static_cast<uint32_t>(static_cast<uint8_t>(image[entry + 26]) | static_cast<uint8_t>(image[entry + 27])
                                                                                   << 8);
    };
    const size_t tovra = entry_of(first, "TOVRA   COM"), archive = entry_of(second, "APP     ARC");
    const size_t label = entry_of(first, "APP 1      ");
    ASSERT_NE(tovra, std::string::npos);
    ASSERT_NE(archive, std::string::npos);
    ASSERT_NE(label, std::string::npos);
    // TOVRA.COM is 3000 bytes: its last cluster holds bytes past its end.
    const size_t tovra_data = layout.cluster(cluster_of(first, tovra));
    const size_t tovra_slack = tovra_data + 3000 + 10;
    // Disk 2's archive holds the 200,000 bytes of one file; the clusters
    // after it are free.
    const size_t free_cluster = layout.cluster(cluster_of(second, archive)) + 250000;
    ASSERT_LT(free_cluster, second.size());

    struct Case {
        const char* what;
        int disk;
        size_t offset;
        const char* says;  // the region named, "" where another check finds it
    };
    const std::vector<Case> cases = {
        {"the boot code", 1, 0x3E + 20, "in the boot sector"},
        {"the serial in the boot sector", 2, 39, "its serial "},
        {"the label in the boot sector", 1, 43, "in the boot sector"},
        {"the end of the boot sector", 2, 511, "in the boot sector"},
        {"the media byte of FAT 1", 1, layout.fat(0), ""},
        {"a free cluster's entry in FAT 1", 2, layout.fat(1) - 10, "in FAT 1"},
        {"a used cluster's entry in FAT 2", 1, layout.fat(1) + 5, "in FAT 2"},
        {"a free cluster's entry in FAT 2", 2, layout.fat(2) - 1, "in FAT 2"},
        {"a file's name in the root directory", 1, tovra + 1, ""},
        {"a file's date in the root directory", 2, archive + 24, ""},
        {"the label's date", 1, label + 22, ""},
        {"an unused root entry", 2, layout.data() - 1, "in the root directory, entry 112 (unused)"},
        {"TOVRA.COM's data", 1, tovra_data + 100, ""},
        {"the archive's data", 2, layout.cluster(cluster_of(second, archive)) + 1000, ""},
        {"past the end of TOVRA.COM in its last cluster", 1, tovra_slack, "(of TOVRA.COM)"},
        {"a free cluster", 2, free_cluster, "(free)"},
        {"the last byte", 1, first.size() - 1, "(free)"},
        {"the last byte", 2, second.size() - 1, "(free)"},
    };
    for (const Case& c : cases) {
        for (bool as_operands : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + " of disk " + std::to_string(c.disk) +
                         (as_operands ? ", images as operands" : ", OUTPUT of images"));
            std::string image = c.disk == 1 ? first : second;
            ASSERT_LT(c.offset, image.size());
            image[c.offset] = static_cast<char>(image[c.offset] ^ 0x01);
            const fs::path path = shipped / (c.disk == 1 ? "DISK1.IMG" : "DISK2.IMG");
            write_file(path, image);
            ProcessResult checked = verify(as_operands);
            write_file(path, c.disk == 1 ? first : second);
            EXPECT_EQ(checked.status, 1) << checked.out << checked.err;
            const std::string name = as_operands ? path.string() : path.filename().string();
            EXPECT_NE(checked.err.find("tovrapak: " + name + ": "), std::string::npos) << checked.err;
            EXPECT_NE(checked.err.find(c.says), std::string::npos) << checked.err;
        }
    }
    // The first differing offset is named, as a number.
    std::string image = first;
    image[0x3E + 20] = static_cast<char>(image[0x3E + 20] ^ 0x01);
    write_file(shipped / "DISK1.IMG", image);
    ProcessResult checked = verify(false);
    EXPECT_NE(checked.err.find("first differ at offset 82 (0x52), in the boot sector"), std::string::npos)
        << checked.err;
}

// Beside the folders, the byte compare is made too: a change the folders
// cannot show (free space of an image) is found.
TEST_F(VerifyImages, ImagesBesideFoldersAreComparedByteForByte) {
    make_set();
    std::string image = read_file(output / "DISK2.IMG");
    image[image.size() - 1] = static_cast<char>(image[image.size() - 1] ^ 0x01);
    write_file(output / "DISK2.IMG", image);
    ProcessResult checked = pak({"verify", output.string()});
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.err.find("tovrapak: DISK2: DISK2.IMG: is not the image its files, label, serial and date make"),
              std::string::npos)
        << checked.err;
    EXPECT_NE(checked.out.find("DISK1: ok"), std::string::npos) << checked.out;
}

// The order and the count of the images are the set's.
TEST_F(VerifyImages, OrderAndCount) {
    make_set();
    const std::string one = images()[0], two = images()[1];
    struct Case {
        const char* what;
        std::vector<std::string> operands;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"swapped", {two, one}, "lacks its tag file DISK1.ID"},
        {"disk 2 missing", {one}, "INSTALL.BAT"},
        {"disk 1 twice", {one, one}, "lacks its tag file DISK2.ID"},
        {"a third of the same set", {one, two, two}, "lacks its tag file DISK3.ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        ProcessResult checked = pak(args);
        EXPECT_EQ(checked.status, 1) << checked.out;
        EXPECT_NE(checked.err.find(c.says), std::string::npos) << checked.err;
    }
    // In OUTPUT: a missing last image, and an image after the last.
    fs::rename(shipped / "DISK2.IMG", root / "DISK2.IMG");
    ProcessResult short_set = verify(false);
    EXPECT_EQ(short_set.status, 1);
    EXPECT_NE(short_set.err.find("DISK1.IMG: INSTALL.BAT"), std::string::npos) << short_set.err;
    fs::rename(root / "DISK2.IMG", shipped / "DISK2.IMG");
    fs::copy_file(shipped / "DISK2.IMG", shipped / "DISK3.IMG");
    ProcessResult long_set = verify(false);
    EXPECT_EQ(long_set.status, 1);
    EXPECT_NE(long_set.err.find("DISK3.IMG: lacks its tag file DISK3.ID"), std::string::npos) << long_set.err;
    fs::remove(shipped / "DISK3.IMG");
    // A DISK2 folder among images alone.
    fs::create_directories(shipped / "DISK2");
    ProcessResult mixed = verify(false);
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.err.find("DISK2.IMG: DISK2 beside it, with no DISK1"), std::string::npos) << mixed.err;
}

// A set made with --serial is verified with the same --serial: its serials
// then check nothing of the files, and verify says so instead of passing a
// serial it cannot derive.
TEST_F(VerifyImages, SerialGivenAtDiskTime) {
    make_set({"--serial", "12ab-FFFF"});
    ProcessResult without = verify(false);
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("DISK1.IMG: its serial 12AB-FFFF is not the "), std::string::npos) << without.err;
    EXPECT_NE(without.err.find("which verify must be given too"), std::string::npos) << without.err;
    ProcessResult with = verify(true, {"--serial", "12AB-ffff"});
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_EQ(pak({"verify", "--serial=12AB-FFFF", output.string()}).status, 0);
    ProcessResult wrong = verify(false, {"--serial", "12AB-FFFE"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("DISK2.IMG: its serial 12AC-0000 is not the 12AB-FFFF --serial gives disk 2"),
              std::string::npos)
        << wrong.err;
    // disk 2's serial changed by one bit.
    std::string image = read_file(shipped / "DISK2.IMG");
    image[39] = static_cast<char>(image[39] ^ 0x01);
    write_file(shipped / "DISK2.IMG", image);
    ProcessResult flipped = verify(false, {"--serial", "12AB-FFFF"});
    EXPECT_EQ(flipped.status, 1);
    EXPECT_NE(flipped.err.find("DISK2.IMG: its serial 12AC-0001 is not the 12AC-0000"), std::string::npos)
        << flipped.err;
}

// What verify cannot take: by exit status and message.
TEST_F(VerifyImages, OperandsRefused) {
    make_set();
    fs::create_symlink(shipped / "DISK1.IMG", root / "LINK.IMG");
    write_file(root / "SHORT.IMG", std::string(1000, '\0'));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"verify"}, 2, "an OUTPUT folder, or the images of a set, are needed"},
        {{"verify", "--serial", "12AB12AB", shipped.string()}, 2, "--serial '12AB12AB'"},
        {{"verify", "--bogus", shipped.string()}, 2, "unknown option '--bogus'"},
        {{"verify", images()[0], shipped.string()}, 1, "a folder: verify takes one OUTPUT folder, or images only"},
        {{"verify", images()[0], (root / "NONE.IMG").string()}, 1, "NONE.IMG: no such image"},
        {{"verify", (root / "LINK.IMG").string()}, 1, "a symbolic link, not followed"},
        {{"verify", (root / "LINK.IMG").string(), images()[1]}, 1, "LINK.IMG: a symbolic link, not followed"},
        {{"verify", (root / "SHORT.IMG").string()}, 1, "SHORT.IMG: 1000 bytes, no floppy's size"},
        {{"verify", root.string()}, 1, "no DISK1 folder, nor DISK1.IMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcessResult checked = pak(c.args);
        EXPECT_EQ(checked.status, c.status) << checked.err;
        EXPECT_NE(checked.err.find(c.says), std::string::npos) << checked.err;
    }
}

}  // namespace
