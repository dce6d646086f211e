// Directory searches on the host: find first, find next, find close over a
// host folder, with every entry shown the way DOS would show it: an 8.3 name,
// an attribute byte and a 32-bit size.
//
// A search reads the whole folder when it starts. It needs every name of the
// folder anyway to hand out short aliases that are unique, and it keeps the
// folder's own order for the entries it returns. Each entry is looked at
// (stat) only when the search reaches it, as DOS reads a directory entry by
// entry, relative to the descriptor of the folder the search opened.
//
// The names and aliases come from folder_tables.cpp, which keeps them for the
// paths too.
#include "dos/dos.h"
#include "dos/host/host.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// ===========================================================================
// Wildcards
// ===========================================================================
// DOS compares names in their 11-character directory form: the name part
// padded with blanks to 8, the extension padded to 3. A pattern is brought
// into the same form, where "*" fills the rest of its part with "?" (and
// whatever follows the "*" in that part is ignored), and "?" matches any
// character, the padding blanks included:
//   "*.*"    -> "???????????"   every name, with or without an extension
//   "*"      -> "????????   "   names without an extension only
//   "A?.TXT" -> "A?      TXT"   A.TXT and AB.TXT, not ABC.TXT
//   "*.T*"   -> "????????T??"   every extension that begins with T
// A name part longer than 8, or an extension longer than 3, is cut, as DOS
// cuts it. A pattern with more than one dot matches nothing.

enum { FORM_SIZE = 11 };

bool pattern_form(const std::string& pattern, char form[FORM_SIZE]) {
    memset(form, ' ', FORM_SIZE);
    size_t dot = pattern.find('.');
    if (dot != std::string::npos && pattern.find('.', dot + 1) != std::string::npos) {
        return false;
    }
    std::string base = pattern.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : pattern.substr(dot + 1);
    auto fill = [](const std::string& part, char* field, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                memset(field + i, '?', width - i);
                return;
            }
            field[i] = text_upper(part[i]);
        }
    };
    fill(base, form, 8);
    fill(extension, form + 8, 3);
    return true;
}

// The directory form of an 8.3 name; "." and ".." are name parts of their own.
void name_form(const std::string& name, char form[FORM_SIZE]) {
    memset(form, ' ', FORM_SIZE);
    size_t dot = (name == "." || name == "..") ? std::string::npos : name.find('.');
    std::string base = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    memcpy(form, base.data(), std::min<size_t>(base.size(), 8));
    memcpy(form + 8, extension.data(), std::min<size_t>(extension.size(), 3));
}

bool forms_match(const char pattern[FORM_SIZE], const char name[FORM_SIZE]) {
    for (int i = 0; i < FORM_SIZE; ++i) {
        if (pattern[i] != '?' && pattern[i] != text_upper(name[i])) {
            return false;
        }
    }
    return true;
}

// ===========================================================================
// Open searches
// ===========================================================================
// DosFind.reserved holds a tag, the index of the search in `searches` and the
// serial number it was given, so that a record whose search has ended (or a
// record that never started one) is told apart from a live one:
//   bytes 0-3 "HFND", 4-5 index (little-endian), 6-9 serial (little-endian)

struct Candidate {
    std::string host_name;  // "" for the "." and ".." of a subdirectory
    std::string dos_name;
};

struct OpenSearch {
    bool in_use = false;
    uint32_t serial = 0;
    uint8_t mask = 0;
    HostSearchFolder folder;
    std::vector<Candidate> candidates;  // names that match, in folder order
    size_t next = 0;
};

std::vector<OpenSearch> searches;
uint32_t last_serial = 0;

const uint8_t TAG[4] = {'H', 'F', 'N', 'D'};

void store_state(DosFind* find, uint16_t index, uint32_t serial) {
    memset(find->reserved, 0, sizeof find->reserved);
    memcpy(find->reserved, TAG, sizeof TAG);
    find->reserved[4] = static_cast<uint8_t>(index);
    find->reserved[5] = static_cast<uint8_t>(index >> 8);
    for (int i = 0; i < 4; ++i) {
        find->reserved[6 + i] = static_cast<uint8_t>(serial >> (8 * i));
    }
}

OpenSearch* search_of(DosFind* find) {
    if (memcmp(find->reserved, TAG, sizeof TAG) != 0) {
        return nullptr;
    }
    size_t index = find->reserved[4] | (find->reserved[5] << 8);
    uint32_t serial = 0;
    for (int i = 0; i < 4; ++i) {
        serial |= static_cast<uint32_t>(find->reserved[6 + i]) << (8 * i);
    }
    if (index >= searches.size() || !searches[index].in_use || searches[index].serial != serial) {
        return nullptr;
    }
    return &searches[index];
}

void end_search(DosFind* find, OpenSearch* search) {
    search->in_use = false;
    if (search->folder.fd >= 0) {
        close(search->folder.fd);
    }
    search->folder = HostSearchFolder();
    search->candidates.clear();
    search->candidates.shrink_to_fit();
    memset(find->reserved, 0, sizeof find->reserved);
}

// Sizes are 32 bits on DOS. A host file of 4 GiB or more shows the largest
// size DOS can hold, 4,294,967,295 bytes, rather than the low 32 bits of its
// own: a wrapped size could show a 4 GiB file as empty.
uint32_t dos_size(off_t size) {
    if (size < 0) {
        return 0;
    }
    return static_cast<unsigned long long>(size) > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// The next candidate that exists and that the mask lets through, into the
// find record. A symbolic link is what it leads to, if that lies inside the
// drive; a link that dangles or leads out is left out, and so is anything
// that is neither a regular file nor a folder (FIFOs, devices, sockets: the
// programs could not open them), and anything that vanished since the
// search began.
bool advance(DosFind* find, OpenSearch* search) {
    const uint8_t excluding = DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY;
    while (search->next < search->candidates.size()) {
        const Candidate& candidate = search->candidates[search->next++];
        uint8_t attributes;
        uint32_t size = 0;
        if (candidate.host_name.empty()) {
            attributes = DOS_ATTR_DIRECTORY;
        } else {
            struct stat info;
            if (!host_search_entry_status(search->folder, candidate.host_name, &info)) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                attributes = DOS_ATTR_DIRECTORY;
            } else if (S_ISREG(info.st_mode)) {
                attributes = DOS_ATTR_ARCHIVE;
                size = dos_size(info.st_size);
            } else {
                continue;
            }
            if (candidate.host_name[0] == '.') {
                attributes |= DOS_ATTR_HIDDEN;
            }
            if ((info.st_mode & S_IWUSR) == 0) {
                attributes |= DOS_ATTR_READ_ONLY;
            }
        }
        if ((attributes & excluding & ~search->mask) != 0) {
            continue;
        }
        find->attributes = attributes;
        find->size = size;
        memset(find->name, 0, sizeof find->name);
        memcpy(find->name, candidate.dos_name.data(), std::min(candidate.dos_name.size(), sizeof find->name - 1));
        return true;
    }
    end_search(find, search);
    return false;
}

}  // namespace

// ===========================================================================
// Interface
// ===========================================================================

bool dos_find_first(DosFind* find, const char* pattern, uint8_t attribute_mask) {
    // A record that still carries a search gives it up, as a DOS search
    // started in the same transfer area does.
    if (OpenSearch* abandoned = search_of(find)) {
        end_search(find, abandoned);
    }
    memset(find->reserved, 0, sizeof find->reserved);
    HostSearchFolder folder;
    std::string name_pattern;
    char wanted[FORM_SIZE];
    std::vector<HostFolderEntry> entries;
    struct stat folder_info;
    if (!host_open_search(pattern, &folder, &name_pattern)) {
        return false;
    }
    if (!pattern_form(name_pattern, wanted) || fstat(folder.fd, &folder_info) != 0) {
        close(folder.fd);
        return false;
    }
    int watch = host_watch_folder(folder.fd, folder_info);
    struct timespec read_at = host_read_time();
    if (fstat(folder.fd, &folder_info) != 0 || !host_read_folder(folder.fd, &entries)) {
        close(folder.fd);
        return false;
    }

    size_t index = 0;
    while (index < searches.size() && searches[index].in_use) {
        ++index;
    }
    if (index > 0xFFFF) {
        close(folder.fd);
        return false;  // 65536 searches left open
    }
    if (index == searches.size()) {
        searches.emplace_back();
    }
    OpenSearch& search = searches[index];
    search.in_use = true;
    search.serial = ++last_serial;
    search.mask = attribute_mask;
    search.folder = folder;
    search.candidates.clear();
    search.next = 0;

    char form[FORM_SIZE];
    if ((attribute_mask & DOS_ATTR_DIRECTORY) != 0 && !folder.is_root) {
        for (const char* dots : {".", ".."}) {
            name_form(dots, form);
            if (forms_match(wanted, form)) {
                search.candidates.push_back({std::string(), dots});
            }
        }
    }
    for (const HostFolderEntry& entry : entries) {
        if (entry.dos_name.empty()) {
            continue;
        }
        name_form(entry.dos_name, form);
        if (forms_match(wanted, form)) {
            search.candidates.push_back({entry.host_name, entry.dos_name});
        }
    }
    // The names just read are the freshest table the folder can have.
    host_remember_folder_table(folder_info, read_at, watch, std::move(entries));
    store_state(find, static_cast<uint16_t>(index), search.serial);
    return advance(find, &search);
}

bool dos_find_next(DosFind* find) {
    OpenSearch* search = search_of(find);
    return search != nullptr && advance(find, search);
}

void dos_find_close(DosFind* find) {
    if (OpenSearch* search = search_of(find)) {
        end_search(find, search);
    }
}
