/*
 * Turns command-line arguments into options, operands and sizes, and prepares the text printed
 * back to the user. A command calls Arguments::take repeatedly and, when an option needs a value,
 * Arguments::value before the next take, because both advance the same index. The quiet and
 * verbose switches are consumed inside take and change one process-wide level, which say_warning
 * consults through quiet(). The conversions between numbers or names and text keep no state
 * between calls.
 */
#include "packer/cli.h"

#include "encoder/levels.h"
#include "packer/progress.h"

#include <cstdarg>
#include <cstdio>

namespace packer {

const char* const PROGRAM = "tovrapak";
const char* const VERSION = "1.1";

namespace {

// Changes while the arguments are still being walked, so a warning printed before -q is reached
// still appears.
Verbosity the_verbosity = Verbosity::NORMAL;

// Only format is interpreted; kind is printed as plain text. vfprintf uses up the argument list,
// so the caller must end it afterwards and cannot read from it again.
void say(const char* kind, const char* format, va_list arguments) {
    clear_progress_line();
    fflush(stdout);
    fprintf(stderr, "%s: %s", PROGRAM, kind);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    fflush(stderr);
}

}  // namespace

Verbosity verbosity() {
    return the_verbosity;
}

void set_verbosity(Verbosity level) {
    the_verbosity = level;
}

std::string with_commas(uint64_t value) {
    std::string digits = std::to_string(value), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come form whole groups of three: 1474560 gets
        // one before i = 1 (six left) and i = 4 (three left). The test on i keeps 123456 from
        // starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string saved_percent(uint64_t packed, uint64_t unpacked) {
    if (unpacked == 0) return "-";
    // Both sizes become double before the subtraction, since an unsigned difference would wrap
    // when packed is the larger. 375 of 1000 gives 62.5%, 1100 of 1000 gives -10.0%.
    double saved =
        100.0 * (static_cast<double>(unpacked) - static_cast<double>(packed)) / static_cast<double>(unpacked);
    char text[32];
    snprintf(text, sizeof text, "%.1f%%", saved);
    return text;
}

void say_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say("", format, arguments);
    va_end(arguments);
}

void say_warning(const char* format, ...) {
    if (quiet()) return;
    va_list arguments;
    va_start(arguments, format);
    say("warning: ", format, arguments);
    va_end(arguments);
}

// Builds its line without say because the hint must come before the line end. It prints even when
// quiet, and its result lets a command return the call directly.
int usage_error(const char* format, ...) {
    clear_progress_line();
    fflush(stdout);
    fprintf(stderr, "%s: ", PROGRAM);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fprintf(stderr, " (see '%s --help')\n", PROGRAM);
    return EXIT_USAGE;
}

std::string shown(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    // The unsigned type matters: a byte such as 0xE9 must compare above 0x7F and give a valid
    // index into hex, which a negative char would not.
    for (unsigned char c : name) {
        if (c < 0x20 || c >= 0x7F) {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

bool parse_kilobytes(const std::string& text, int* kilobytes) {
    size_t i = 0;
    long whole = 0;
    // The bound stops the loop at six digits, so whole stays within 999999 and the multiplication
    // by 1000 below fits even a 32-bit long. Digits left over fall into the unit, which then
    // matches nothing: 1234567 is refused.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && whole < 100000)
        whole = whole * 10 + (text[i++] - '0');
    if (i == 0) return false;
    // Up to three decimals, and only before an M: 1.44M is 1440 KB.
    long thousandths = 0;
    bool decimals = i < text.size() && text[i] == '.';
    if (decimals) {
        size_t first = ++i;
        long scale = 100;
        // For 1.44M the digits add 400 and 40, giving 440 thousandths. The scale reaches 0 after
        // three decimals, so a fourth digit lands in the unit and the text is refused.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && scale > 0) {
            thousandths += (text[i++] - '0') * scale;
            scale /= 10;
        }
        // A point needs at least one digit after it, so "1.M" is refused.
        if (i == first) return false;
    }
    std::string unit;
    for (; i < text.size(); ++i) unit += static_cast<char>(text[i] >= 'a' && text[i] <= 'z' ? text[i] - 32 : text[i]);
    long result;
    if (unit.empty() || unit == "K" || unit == "KB") {
        if (decimals) return false;
        result = whole;
    } else if (unit == "M" || unit == "MB") {
        result = whole * 1000 + thousandths;
    } else {
        return false;
    }
    // Zero is refused here, as is anything above 100000 KB. The caller's *kilobytes is written
    // only on success.
    if (result <= 0 || result > 100000) return false;
    *kilobytes = static_cast<int>(result);
    return true;
}

std::string megabyte_form(int kilobytes) {
    if (kilobytes < 1000) return "";
    // Adding 1000 and dropping the first digit keeps leading zeros: 2048 gives 1048, then "048",
    // hence 2.048M. Trailing zeros go next, so 1440 becomes 1.44M and 2000 becomes 2M with no
    // point.
    std::string decimals = std::to_string(1000 + kilobytes % 1000).substr(1);
    while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
    return std::to_string(kilobytes / 1000) + (decimals.empty() ? "" : "." + decimals) + "M";
}

bool Arguments::take(std::string* arg, bool* is_option) {
    for (;;) {
        if (done()) return false;
        *arg = argv_[next_++];
        // Only the first "--" is dropped; a second one is returned as an operand.
        if (!options_ended_ && *arg == "--") {
            options_ended_ = true;
            if (done()) return false;
            *arg = argv_[next_++];
        }
        // Must come before the switches are compared, so that -q after "--" remains an operand.
        if (options_ended_) break;
        if (*arg == "-q" || *arg == "--quiet") {
            set_verbosity(Verbosity::QUIET);
        } else if (*arg == "-v" || *arg == "--verbose") {
            set_verbosity(Verbosity::VERBOSE);
        } else {
            break;
        }
    }
    // Saved before the "=VALUE" is cut off, so that typed() can return the whole argument.
    typed_ = *arg;
    *is_option = !options_ended_ && arg->size() > 1 && (*arg)[0] == '-';
    // Cleared on each argument returned, or value() would hand an earlier option's inline value to
    // this one.
    value_.clear();
    has_inline_value_ = false;
    size_t equals = arg->find('=');
    // Only long options are split, at the first '=': "--dir=A=B" leaves "--dir" with the value
    // "A=B", while "-d=X" stays whole. "--dir=" counts as having a value, an empty one.
    if (*is_option && arg->compare(0, 2, "--") == 0 && equals != std::string::npos) {
        value_ = arg->substr(equals + 1);
        has_inline_value_ = true;
        arg->resize(equals);
    }
    return true;
}

// Without an inline value the next argument is taken whatever it looks like, "-q" or "--"
// included. Call it once per option, as a second call would then swallow another argument.
bool Arguments::value(std::string* value) {
    if (has_inline_value_) {
        *value = value_;
        return true;
    }
    if (done()) return false;
    *value = argv_[next_++];
    return true;
}

void print_help() {
    // Each usage line takes one PROGRAM, so adding a line means adding an argument too.
    printf("usage: %s create [options] ARCHIVE FILE...\n"
           "       %s list ARCHIVE...\n"
           "       %s test [--hdr TOVRA.HDR] ARCHIVE...\n"
           "       %s extract [--force] [--hdr TOVRA.HDR] ARCHIVE [DIR] [MEMBER...]\n"
           "       %s disk [-0 | -1 .. -9] [--size SIZE] [--target DIR] [--label TEXT]\n"
           "                [--serial XXXX-XXXX] [--programs DIR] [--extra FILE]...\n"
           "                [--extra1 FILE]... [--force] SOURCE OUTPUT\n"
           "       %s verify [--serial XXXX-XXXX] OUTPUT | IMAGE...\n"
           "       %s --help | -V | --version\n",
           PROGRAM, PROGRAM, PROGRAM, PROGRAM, PROGRAM, PROGRAM, PROGRAM);
    printf("\n"
           "create   writes ARCHIVE, one member per FILE (and with --hdr its TOVRA.HDR)\n"
           "list     one line per member: name, method, sizes, space saved and CRC\n"
           "test     decodes and checks every member; with --hdr, the list against it\n"
           "extract  writes every member, or each MEMBER named, into DIR (default: the\n"
           "         current folder)\n"
           "disk     makes a set of install disks of the tree SOURCE in OUTPUT\n"
           "verify   checks such a set: its folders and images, or its images alone\n"
           "\n"
           "options of every command:\n"
           "  -q, --quiet     errors only: no warnings, progress or summaries\n"
           "  -v, --verbose   a line per file as it is handled (disk: each file's disk)\n"
           "options of create and disk:\n"
           "  -0              store every member\n"
           "  -1 .. -9        compress faster (-1) or smaller (-9); default -%d\n"
           "options of create:\n"
           "  --dir DIR       install the files that follow into DIR, a DOS directory\n"
           "                  word of 8.3 names such as \\APP\\DOC\\ (default \\)\n"
           "  --hdr FILE      also write the matching TOVRA.HDR to FILE\n"
           "  --force         replace an ARCHIVE or --hdr FILE that is not one of ours\n"
           "options of test and extract:\n"
           "  --hdr FILE      test: check the archive against that TOVRA.HDR;\n"
           "                  extract: write only what it installs, where it installs it\n"
           "options of extract:\n"
           "  --force         replace existing files\n"
           "  -d DIR          the folder; then every operand after ARCHIVE is a MEMBER\n"
           "                  (without -d, the one after ARCHIVE is DIR unless it names a\n"
           "                  member and is no folder and has no trailing /)\n"
           "options of disk:\n"
           "  --size SIZE     floppy size: 360K, 720K, 1.2M, 1.44M (default) or 2.88M;\n"
           "                  also in KB alone (1440, 1440K, 1440KB)\n"
           "  --extra FILE    also put FILE (an 8.3 name) in the root of every disk\n"
           "  --extra1 FILE   also put FILE in the root of disk 1 only\n"
           "  --target DIR    where the tree lands (default: \\ and SOURCE's name in 8.3)\n"
           "  --label TEXT    volume label of every image (default: from the target)\n"
           "  --serial XXXX-XXXX  volume serial of disk 1; disk k gets it plus k-1\n"
           "  --programs DIR  take TOVRA.COM and VOMBEL.COM from DIR\n"
           "  --force         write into an OUTPUT that is not empty\n"
           "options of verify:\n"
           "  --serial XXXX-XXXX  the set was made with disk --serial XXXX-XXXX\n"
           "\n"
           "Options may stand anywhere among the operands, as --opt VALUE or\n"
           "--opt=VALUE; after --, every argument is an operand.\n"
           "exit status: 0 done, 1 something refused or failed, 2 the command line\n"
           "could not be understood.\n"
           "See 'man %s' for what each command writes, checks and refuses.\n",
           encoder::LEVEL_DEFAULT, PROGRAM);
}

}  // namespace packer
