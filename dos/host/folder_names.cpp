// The 8.3 names of a folder's entries: the names that already are DOS
// names, and the aliases of the others, numbered the same way on every run.
#include "dos/host/folder_names.h"

#include "dos/dos.h"
#include "dos/short_name.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace host_folder {

namespace {

using FolderEntry = HostFolderEntry;

}  // namespace

// ===========================================================================
// 8.3 names
// ===========================================================================
// A host name that already is a DOS name (short_name.h: bytes of 0x80 and
// above included, as DOS takes them) keeps it, in upper case:
//   readme.txt  -> README.TXT      Makefile -> MAKEFILE    café.txt -> CAFé.TXT
// Any other name gets a short alias: the first letters of its name, a tilde
// and a number, and the first three letters of what follows its last dot:
//   Very Long Name.html -> VERYLO~1.HTM      .profile    -> PROFIL~1
//   archive.tar.gz      -> ARCHIV~1.GZ       a+b.c       -> A_B~1.C
// Blanks and dots are dropped from an alias, leading dots first; a character
// DOS forbids, and every character beyond ASCII, becomes an underscore (an
// alias cuts names, and a cut must not split a UTF-8 character).
//
// Numbers are handed out so that the same folder gives the same aliases on
// every run, whatever order the host lists it in: the names that fit keep
// theirs first (of two that differ only in case, the one that sorts first by
// byte), then the other names, sorted by byte, take the lowest free number
// of their alias, ~1, ~2, ... With ~10 and above the name part gives up
// another letter, so that the alias still has at most 8:
//   LONGNA~9, LONGN~10
// Adding a long name to a folder may shift the numbers of the long names
// with the same first letters that sort after it; nothing else moves.

std::string upper_case(const std::string& text) {
    std::string result = text;
    for (char& c : result) c = text_upper(c);
    return result;
}

// The name in upper case when it already is an 8.3 name (short_name.h).
bool fits_8_3(const std::string& name, std::string* dos_name) {
    if (!short_name_fits(name.data(), name.size())) {
        return false;
    }
    *dos_name = upper_case(name);
    return true;
}

// One character of an alias, appended to `out`; blanks and dots are dropped,
// a UTF-8 sequence becomes one underscore (its continuation bytes add none).
void append_alias_character(unsigned char c, std::string* out) {
    if (c == ' ' || c == '.' || (c & 0xC0) == 0x80) {
        return;
    }
    if (c >= 0x80 || !short_name_character_allowed(c)) {
        *out += '_';
        return;
    }
    *out += text_upper(static_cast<char>(c));
}

struct AliasParts {
    std::string base;       // all of it; the number decides how much is used
    std::string extension;  // at most 3 characters
};

AliasParts alias_parts(const std::string& name) {
    size_t start = name.find_first_not_of('.');
    std::string rest = start == std::string::npos ? std::string() : name.substr(start);
    size_t dot = rest.rfind('.');
    AliasParts parts;
    for (size_t i = 0; i < rest.size() && i < dot; ++i) {
        append_alias_character(static_cast<unsigned char>(rest[i]), &parts.base);
    }
    if (dot != std::string::npos) {
        for (size_t i = dot + 1; i < rest.size() && parts.extension.size() < 3; ++i) {
            append_alias_character(static_cast<unsigned char>(rest[i]), &parts.extension);
        }
    }
    if (parts.base.empty()) {
        // Appended to, not assigned: g++ 12 at -O3 warns falsely of an
        // overlapping copy inside the assignment (-Wrestrict).
        parts.base.push_back('_');
    }
    return parts;
}

// The alias with number n, or "" when the number alone is too long.
std::string make_alias(const AliasParts& parts, unsigned long n) {
    // Appended to, not made by `"~" + string`: g++ 12 at -O2 warns falsely of
    // an overlapping copy inside that operator (-Wrestrict).
    std::string tail(1, '~');
    tail += std::to_string(n);
    if (tail.size() >= 8) {
        return std::string();
    }
    std::string alias = parts.base.substr(0, 8 - tail.size()) + tail;
    if (!parts.extension.empty()) {
        alias += '.' + parts.extension;
    }
    return alias;
}

// Every entry of the open folder except "." and "..", in the folder's order,
// with its DOS name. False when the folder cannot be read.
bool read_folder(int folder_fd, std::vector<FolderEntry>* entries) {
    entries->clear();
    if (!each_name(folder_fd, [entries](const char* name) { entries->push_back({name, std::string()}); })) {
        return false;
    }

    // Names that fit keep them; of a group that differs only in case, the
    // first by byte order.
    std::map<std::string, size_t> owner;  // DOS name -> entry
    std::vector<std::string> fitting(entries->size());
    for (size_t i = 0; i < entries->size(); ++i) {
        if (!fits_8_3((*entries)[i].host_name, &fitting[i])) {
            continue;
        }
        auto found = owner.find(fitting[i]);
        if (found == owner.end() || (*entries)[i].host_name < (*entries)[found->second].host_name) {
            owner[fitting[i]] = i;
        }
    }
    std::set<std::string> taken;
    for (const auto& [dos_name, index] : owner) {
        (*entries)[index].dos_name = dos_name;
        taken.insert(dos_name);
    }

    // The rest, in byte order, take the lowest free number of their alias.
    // An alias with a number of d digits is the first 7 - d letters of the
    // name part, the number and the extension, so names that agree in those
    // compete for the same aliases. `next_free` remembers, per such prefix,
    // extension and d, the first number not yet known to be taken, so that a
    // folder of thousands of similar names (photo_000001.jpg, ...) is not
    // searched from ~1 again for each of them.
    std::vector<size_t> waiting;
    for (size_t i = 0; i < entries->size(); ++i) {
        if ((*entries)[i].dos_name.empty()) {
            waiting.push_back(i);
        }
    }
    std::sort(waiting.begin(), waiting.end(),
              [entries](size_t a, size_t b) { return (*entries)[a].host_name < (*entries)[b].host_name; });
    std::unordered_map<std::string, unsigned long> next_free;
    for (size_t index : waiting) {
        AliasParts parts = alias_parts((*entries)[index].host_name);
        unsigned long n = 1;
        for (;;) {
            std::string alias = make_alias(parts, n);
            if (alias.empty()) {
                break;  // ten million alike: give up
            }
            size_t digits = std::to_string(n).size();
            std::string key = parts.base.substr(0, 7 - digits) + '.' + parts.extension + '#' + std::to_string(digits);
            unsigned long& known = next_free.emplace(key, 1).first->second;
            if (known > n) {
                n = known;  // every number below is taken
                continue;
            }
            known = n + 1;
            if (taken.insert(alias).second) {
                (*entries)[index].dos_name = alias;
                break;
            }
            ++n;
        }
    }
    return true;
}

}  // namespace host_folder
