#include "packer/cli.h"

#include "encoder/levels.h"

#include <cstdarg>
#include <cstdio>

namespace packer {

const char* const PROGRAM = "tovrapak";
const char* const VERSION = "1.1";

namespace {

void say(const char* kind, const char* format, va_list arguments) {
    fflush(stdout);
    fprintf(stderr, "%s: %s", PROGRAM, kind);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    fflush(stderr);
}

}  // namespace

void say_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say("", format, arguments);
    va_end(arguments);
}

void say_warning(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    say("warning: ", format, arguments);
    va_end(arguments);
}

int usage_error(const char* format, ...) {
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

bool Arguments::take(std::string* arg, bool* is_option) {
    if (done()) return false;
    *arg = argv_[next_++];
    if (!options_ended_ && *arg == "--") {
        options_ended_ = true;
        if (done()) return false;
        *arg = argv_[next_++];
    }
    typed_ = *arg;
    *is_option = !options_ended_ && arg->size() > 1 && (*arg)[0] == '-';
    value_.clear();
    has_inline_value_ = false;
    size_t equals = arg->find('=');
    if (*is_option && arg->compare(0, 2, "--") == 0 && equals != std::string::npos) {
        value_ = arg->substr(equals + 1);
        has_inline_value_ = true;
        arg->resize(equals);
    }
    return true;
}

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
    printf("usage: %s create [options] ARCHIVE FILE...\n"
           "       %s list ARCHIVE\n"
           "       %s test [--hdr TOVRA.HDR] ARCHIVE\n"
           "       %s extract [--force] [--hdr TOVRA.HDR] ARCHIVE [DIR]\n"
           "       %s disk [-0 | -1 .. -9] [--size KB] [--target DIR] [--label TEXT]\n"
           "                [--serial XXXX-XXXX] [--programs DIR] [--force] SOURCE OUTPUT\n"
           "       %s verify OUTPUT\n"
           "       %s --help | --version\n",
           PROGRAM, PROGRAM, PROGRAM, PROGRAM, PROGRAM, PROGRAM, PROGRAM);
    printf("\n"
           "create   writes ARCHIVE, one member per FILE (and with --hdr its TOVRA.HDR)\n"
           "list     one line per member: name, method, sizes, ratio and CRC\n"
           "test     decodes and checks every member; with --hdr, the list against it\n"
           "extract  writes every member into DIR (default: the current folder)\n"
           "disk     makes a set of install disks of the tree SOURCE in OUTPUT\n"
           "verify   checks such a set\n"
           "\n"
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
           "options of disk:\n"
           "  --size KB       floppy size: 360, 720, 1200, 1440 (default) or 2880\n"
           "  --target DIR    where the tree lands (default: \\ and SOURCE's name in 8.3)\n"
           "  --label TEXT    volume label of every image (default: from the target)\n"
           "  --serial XXXX-XXXX  volume serial of disk 1; disk k gets it plus k-1\n"
           "  --programs DIR  take TOVRA.COM and VOMBEL.COM from DIR\n"
           "  --force         write into an OUTPUT that is not empty\n"
           "\n"
           "Options may stand anywhere among the operands, as --opt VALUE or\n"
           "--opt=VALUE; after --, every argument is an operand.\n"
           "exit status: 0 done, 1 something refused or failed, 2 the command line\n"
           "could not be understood.\n"
           "See 'man %s' for what each command writes, checks and refuses.\n",
           encoder::LEVEL_DEFAULT, PROGRAM);
}

}  // namespace packer
