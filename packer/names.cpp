// Member names and install directories.
//
// TOVRA.HDR limits: the installer reads an entry of at most 79 characters
// and scans it as two words separated by white space; the directory word
// fits 61 characters, the file-name word 63, and drive letter, colon,
// directory and name together 79. The member header holds a name of at
// most 1024 bytes.
#include "packer/names.h"

#include "installer/archive.h"

namespace packer {

namespace {

enum : size_t {
    DIRECTORY_WORD_MAX = 61,
    FILE_NAME_WORD_MAX = 63,
    DESTINATION_MAX = 79,          // drive letter, colon, directory, name
    DRIVE_PREFIX = 2,              // "C:"
    LIST_LINE_MAX = 78,            // a 79-character line would read as two entries
};
static_assert(DIRECTORY_WORD_MAX + 1 + 1 <= 64 && FILE_NAME_WORD_MAX + 1 <= 64, "the installer's 64-byte buffers");
// "DIR NAME" within the destination limit always fits a list line.
static_assert(DESTINATION_MAX - DRIVE_PREFIX + 1 <= LIST_LINE_MAX, "a list line never outgrows its path");

// Characters that would split a TOVRA.HDR word or end the list early.
bool breaks_list_line(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A || c == 0;
}

std::string show(unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "0x";
    text += hex[c >> 4];
    text += hex[c & 15];
    return text;
}

}  // namespace

const char* const DEFAULT_DIRECTORY = "\\";

std::string directory_problem(const std::string& directory) {
    if (directory.empty()) return "the directory is empty";
    if (directory.size() > DIRECTORY_WORD_MAX) {
        return "the directory is longer than " + std::to_string(DIRECTORY_WORD_MAX) + " characters";
    }
    for (unsigned char c : directory) {
        if (breaks_list_line(c)) return "the directory holds the character " + show(c) + ", which TOVRA.HDR cannot carry";
        if (c == '/') return "the directory holds '/': DOS directories are separated by backslashes";
    }
    // The installer joins directory and name with nothing between them.
    if (directory.back() != '\\') return "the directory must end with a backslash";
    return "";
}

std::string name_problem(const std::string& name, const std::string& directory) {
    if (name.empty()) return "the name is empty";
    if (name.size() > HEADER_NAME_MAX) {
        return "the name is longer than " + std::to_string(HEADER_NAME_MAX) + " bytes";
    }
    for (unsigned char c : name) {
        if (c == '\\' || c == '/' || c == ':') return "the name holds a path separator";
        if (breaks_list_line(c)) return "the name holds the character " + show(c) + ", which TOVRA.HDR cannot carry";
    }
    if (name.size() > FILE_NAME_WORD_MAX) {
        return "the name is longer than " + std::to_string(FILE_NAME_WORD_MAX) + " characters";
    }
    if (DRIVE_PREFIX + directory.size() + name.size() > DESTINATION_MAX) {
        return "drive, directory and name would be longer than " + std::to_string(DESTINATION_MAX) + " characters";
    }
    return "";
}

bool is_dos_short_name(const std::string& name) {
    static const std::string allowed_marks = "!#$%&'()-@^_`{}~";
    size_t dot = name.find('.');
    std::string stem = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (stem.empty() || stem.size() > 8 || extension.size() > 3) return false;
    if (dot != std::string::npos && extension.empty()) return false;
    for (const std::string& part : {stem, extension}) {
        for (unsigned char c : part) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                      allowed_marks.find(static_cast<char>(c)) != std::string::npos;
            if (!ok) return false;
        }
    }
    return true;
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace packer
