// The one option parser every command reads its arguments with: which
// arguments are options, where an option's value comes from, and what "--"
// ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/cli.h"

namespace {

// Walks `argv` (after a command name) as a command does: every option that
// takes a value is named in `with_value`. Each step is written "-x" for an
// option, "-x[V]" for an option and its value ("-x?" when none was left),
// "+x" for an operand.
std::string walk(std::vector<std::string> argv, const std::vector<std::string>& with_value) {
    std::vector<char*> pointers = {const_cast<char*>("tovrapak"), const_cast<char*>("command")};
    for (std::string& arg : argv) pointers.push_back(arg.data());
    packer::Arguments args(static_cast<int>(pointers.size()), pointers.data(), 2);
    std::string steps, arg;
    bool is_option;
    while (args.take(&arg, &is_option)) {
        if (!steps.empty()) steps += " ";
        if (!is_option) {
            steps += "+" + arg;
            continue;
        }
        steps += arg;
        bool wants = false;
        for (const std::string& name : with_value) wants = wants || name == arg;
        std::string value;
        if (wants || args.has_inline_value()) steps += args.value(&value) ? "[" + value + "]" : std::string("?");
    }
    return steps;
}

TEST(Arguments, OptionsValuesAndOperands) {
    struct Case {
        std::vector<std::string> argv;
        const char* steps;
    } cases[] = {
        {{"A.ARC", "-9", "B.TXT"}, "+A.ARC -9 +B.TXT"},
        // A value as the next argument, or after "=", even one that looks
        // like an option or is empty.
        {{"--dir", "\\APP\\", "F"}, "--dir[\\APP\\] +F"},
        {{"--dir=\\APP\\", "F"}, "--dir[\\APP\\] +F"},
        {{"--dir", "--force"}, "--dir[--force]"},
        {{"--hdr="}, "--hdr[]"},
        {{"--dir"}, "--dir?"},
        // "=" makes a value only for a long option.
        {{"-x=1"}, "-x=1"},
        {{"--force=yes"}, "--force[yes]"},
        // A lone "-" is an operand; "--" ends the options, once.
        {{"-", "--", "-0", "--", "--dir"}, "+- +-0 +-- +--dir"},
        {{"F", "--"}, "+F"},
        {{"--"}, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.argv) joined += " " + a;
        EXPECT_EQ(walk(c.argv, {"--dir", "--hdr"}), c.steps) << joined;
    }
}

// What a command shows in a message about an option: the argument as it was
// typed, and whether it carried a value.
TEST(Arguments, TheArgumentAsTyped) {
    std::vector<std::string> argv = {"--label=MY DISK", "--force", "rest"};
    std::vector<char*> pointers = {const_cast<char*>("tovrapak"), const_cast<char*>("disk")};
    for (std::string& arg : argv) pointers.push_back(arg.data());
    packer::Arguments args(static_cast<int>(pointers.size()), pointers.data(), 2);
    std::string arg;
    bool is_option;
    ASSERT_TRUE(args.take(&arg, &is_option));
    EXPECT_EQ(arg, "--label");
    EXPECT_EQ(args.typed(), "--label=MY DISK");
    EXPECT_TRUE(args.has_inline_value());
    ASSERT_TRUE(args.take(&arg, &is_option));
    EXPECT_EQ(args.typed(), "--force");
    EXPECT_FALSE(args.has_inline_value());
    EXPECT_EQ(args.left(), 1);
    EXPECT_EQ(args.take_as_is(), "rest");
    EXPECT_TRUE(args.done());
}

// Sizes as authors write them: kilobytes with or without K or KB, or the
// labels' megabytes of 1000 KB; nothing else.
TEST(Cli, KilobyteForms) {
    const std::vector<std::pair<const char*, int>> read = {
        {"360", 360},    {"360K", 360},    {"360k", 360},    {"360kb", 360},  {"1440KB", 1440},
        {"1.44M", 1440}, {"1.44mb", 1440}, {"1.2M", 1200},   {"2.88M", 2880}, {"1M", 1000},
        {"0.72M", 720},  {"1.440M", 1440}, {"99999", 99999},
    };
    for (const auto& [text, kilobytes] : read) {
        int got = -1;
        EXPECT_TRUE(packer::parse_kilobytes(text, &got)) << text;
        EXPECT_EQ(got, kilobytes) << text;
    }
    for (const char* text :
         {"",      "K",    "M", ".5M", "1.44",  "1.44K",   "1.M",   "1.4444M", "1440 K", " 1440",
          "+1440", "-360", "0", "0K",  "1440B", "1440KiB", "0x5A0", "1,44M",   "100001", "999999999999"}) {
        int got = -1;
        EXPECT_FALSE(packer::parse_kilobytes(text, &got)) << text;
        EXPECT_EQ(got, -1) << text;
    }
    EXPECT_EQ(packer::megabyte_form(1440), "1.44M");
    EXPECT_EQ(packer::megabyte_form(1200), "1.2M");
    EXPECT_EQ(packer::megabyte_form(2880), "2.88M");
    EXPECT_EQ(packer::megabyte_form(2000), "2M");
    EXPECT_EQ(packer::megabyte_form(720), "");
}

}  // namespace
