// Member names and install directories, within the TOVRA.HDR limits of
// format/lists.h and the member name limit of format/archive.h.
#include "packer/archive/names.h"

#include "dos/dos.h"
#include "dos/short_name.h"
#include "format/archive.h"
#include "format/lists.h"

#include <map>
#include <set>
#include <utility>

namespace packer {

namespace {

// A list line is a directory word, a blank and a name: within the
// destination limit it is always shorter than an entry, so that it never
// reads as two.
static_assert(HDR_DESTINATION_MAX - HDR_DRIVE_PREFIX + 1 < HDR_ENTRY_MAX, "a list line never outgrows its path");

// Characters that would split a TOVRA.HDR word or end the list early.
bool breaks_list_line(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A || c == 0;
}

// Characters DOS refuses in a file or directory name (a dot aside, which
// parts a name from its extension): a name holding one cannot be created.
bool forbidden_in_dos_name(unsigned char c) {
    return c != '.' && !short_name_character_allowed(c);
}

std::string show(unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text = "0x";
    text += hex[c >> 4];
    text += hex[c & 15];
    return text;
}

std::string quoted(unsigned char c) {
    return c >= 0x21 && c < 0x7F ? std::string("'") + static_cast<char>(c) + "'" : show(c);
}

// Why DOS could not create a file or directory called `name` (one
// component, no separators), or "". `what` is "name" or "component".
//
// A byte beyond ASCII is refused rather than warned about: a DOS machine
// reads it through whatever code page it has (and may upper-case it by its
// country table), while the host backend keeps it as it stands, so the two
// would not agree on what the file is called.
std::string dos_component_problem(const std::string& name, const char* what) {
    const std::string the = std::string("the ") + what;
    for (unsigned char c : name) {
        if (c >= 0x80) {
            return the + " holds the byte " + show(c) +
                   ", beyond printable ASCII: DOS would read it through the machine's code page";
        }
        if (forbidden_in_dos_name(c))
            return the + " holds the character " + quoted(c) + ", which DOS forbids in a name";
    }
    if (name == "." || name == "..") return the + " '" + name + "' is not a name";
    if (name[0] == '.') return the + " begins with a dot, leaving DOS no name before it";
    size_t dot = name.find('.');
    if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) {
        return the + " holds more than one dot";
    }
    if (name.back() == '.') return the + " ends with a dot";
    // DOS takes these names, with any extension, for its devices: a file
    // "installed" as CON.TXT goes to the screen, as NUL nowhere.
    static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
    std::string base = ascii_upper(name.substr(0, dot));
    for (const char* device : devices) {
        if (base == device) return the + " is that of the DOS device " + base;
    }
    return "";
}

}  // namespace

const char* const DEFAULT_DIRECTORY = "\\";

std::string directory_problem(const std::string& directory) {
    if (directory.empty()) return "the directory is empty";
    if (directory.size() > HDR_DIRECTORY_WORD_MAX) {
        return "the directory is longer than " + std::to_string(HDR_DIRECTORY_WORD_MAX) + " characters";
    }
    for (unsigned char c : directory) {
        if (breaks_list_line(c))
            return "the directory holds the character " + show(c) + ", which TOVRA.HDR cannot carry";
        if (c == '/') return "the directory holds '/': DOS directories are separated by backslashes";
        if (c == ':') return "the directory holds a drive or colon: the drive is the one TOVRA is given";
    }
    // Without the leading backslash DOS would start from whatever directory
    // is current on the drive at install time.
    if (directory[0] != '\\') return "the directory must begin with a backslash";
    // The installer joins directory and name with nothing between them.
    if (directory.back() != '\\') return "the directory must end with a backslash";
    size_t start = 1;
    while (start < directory.size()) {
        size_t end = directory.find('\\', start);
        std::string component = directory.substr(start, end - start);
        if (component.empty()) return "the directory holds two backslashes in a row";
        std::string problem = dos_component_problem(component, "component");
        if (problem.empty() && !is_dos_short_name(component)) {
            problem = "the component is not an 8.3 name";
        }
        if (!problem.empty()) {
            size_t quote = std::string("the component").size();
            return problem.insert(quote, " '" + component + "'");
        }
        start = end + 1;
    }
    return "";
}

std::string as_directory_word(const std::string& given) {
    return given.empty() || given.back() == '\\' ? given : given + '\\';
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
    std::string problem = dos_component_problem(name, "name");
    if (!problem.empty()) return problem;
    if (name.size() > HDR_FILE_NAME_WORD_MAX) {
        return "the name is longer than " + std::to_string(HDR_FILE_NAME_WORD_MAX) + " characters";
    }
    if (HDR_DRIVE_PREFIX + directory.size() + name.size() > HDR_DESTINATION_MAX) {
        return "drive, directory and name would be longer than " + std::to_string(HDR_DESTINATION_MAX) + " characters";
    }
    return "";
}

bool is_dos_short_name(const std::string& name) {
    return short_name_fits(name.data(), name.size());
}

std::string installed_name(const std::string& name) {
    char cut[SHORT_NAME_MAX + 1];
    return std::string(cut, short_name_cut(name.data(), name.size(), cut));
}

std::string installed_directory(const std::string& directory) {
    return ascii_upper(directory);
}

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<NameClash> name_clashes(const std::vector<PlannedFile>& files) {
    std::vector<NameClash> clashes;
    std::map<std::string, size_t> first_file_at;       // installed path of a file
    std::map<std::string, size_t> first_in_directory;  // installed directory, and each one above it
    std::map<std::string, size_t> first_of_name;       // member name
    for (size_t i = 0; i < files.size(); ++i) {
        const PlannedFile& file = files[i];
        const std::string directory = installed_directory(file.directory);
        const std::string path = directory + installed_name(file.name);
        auto refuse = [&](size_t first, const std::string& reason) { clashes.push_back(NameClash{first, i, reason}); };

        auto at = first_file_at.find(path);
        if (at != first_file_at.end()) {
            const PlannedFile& earlier = files[at->second];
            refuse(at->second,
                   earlier.name == file.name && earlier.content == file.content
                       ? "listed twice for " + file.directory
                       : "installs as " + path + ", as '" + earlier.name + "' does: one would overwrite the other");
            continue;
        }
        // A file where another entry needs a directory of that name, or the
        // other way round: DOS cannot have both.
        auto below = first_in_directory.find(path + "\\");
        if (below != first_in_directory.end()) {
            refuse(below->second, "installs as the file " + path + ", where '" + files[below->second].name +
                                      "' needs the directory " + path + "\\");
            continue;
        }
        bool blocked = false;
        for (size_t slash = directory.find('\\', 1); slash != std::string::npos && !blocked;
             slash = directory.find('\\', slash + 1)) {
            auto file_there = first_file_at.find(directory.substr(0, slash));
            if (file_there != first_file_at.end()) {
                refuse(file_there->second, "needs the directory " + directory.substr(0, slash + 1) + ", where '" +
                                               files[file_there->second].name + "' installs as a file");
                blocked = true;
            }
        }
        if (blocked) continue;
        auto of_name = first_of_name.find(file.name);
        if (of_name != first_of_name.end() && files[of_name->second].content != file.content) {
            const PlannedFile& earlier = files[of_name->second];
            refuse(of_name->second, "the member name '" + file.name + "' is taken, for " + earlier.directory +
                                        ", by other contents: TOVRA would install those into " + file.directory +
                                        " too");
            continue;
        }
        first_file_at.emplace(path, i);
        first_of_name.emplace(file.name, i);
        for (size_t slash = directory.find('\\', 1); slash != std::string::npos;
             slash = directory.find('\\', slash + 1)) {
            first_in_directory.emplace(directory.substr(0, slash + 1), i);
        }
    }
    return clashes;
}

std::vector<size_t> shared_members(const std::vector<PlannedFile>& files) {
    std::vector<size_t> member(files.size());
    std::map<std::string, size_t> first_of_name;
    for (size_t i = 0; i < files.size(); ++i) member[i] = first_of_name.emplace(files[i].name, i).first->second;
    return member;
}

std::vector<std::pair<std::string, std::string>> read_list_entries(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string directory, name, entry;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\0'; };
    auto scan = [&]() {
        std::vector<std::string> words;
        size_t i = 0;
        while (words.size() < 2) {
            while (i < entry.size() && is_space(entry[i])) ++i;
            if (i == entry.size()) break;
            size_t start = i;
            while (i < entry.size() && !is_space(entry[i])) ++i;
            words.push_back(entry.substr(start, i - start));
        }
        if (words.size() >= 1) directory = words[0];
        if (words.size() >= 2) name = words[1];
        entries.emplace_back(directory, name);
        entry.clear();
    };
    for (char c : text) {
        if (c == '\r') continue;
        if (c == 0x1A) break;
        entry += c;
        if (c == '\n' || entry.size() == HDR_ENTRY_MAX) scan();
    }
    if (!entry.empty()) scan();
    return entries;
}

std::vector<PairMismatch> pair_mismatches(const std::vector<std::pair<std::string, std::string>>& entries,
                                          const std::vector<std::string>& members) {
    std::vector<PairMismatch> mismatches;
    std::set<std::string> named;
    std::set<std::string> present(members.begin(), members.end());
    for (size_t k = 0; k < entries.size(); ++k) {
        const std::string& name = entries[k].second;
        if (name.empty()) continue;
        named.insert(name);
        if (present.count(name) == 0) mismatches.push_back(PairMismatch{true, k + 1, name});
    }
    std::set<std::string> reported;
    for (const std::string& member : members) {
        if (named.count(member) == 0 && reported.insert(member).second) {
            mismatches.push_back(PairMismatch{false, 0, member});
        }
    }
    return mismatches;
}

std::string ascii_upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = text_upper(c);
    return out;
}

}  // namespace packer
