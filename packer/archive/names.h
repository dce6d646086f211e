// Member names and install directories as the installer can use them.
//
// Every rule that decides whether an archive installs as its author meant
// lives here, so that each command that writes archives or lists (create,
// disk) applies the same ones.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace packer {

// The directory word of TOVRA.HDR when no --dir is given: the root.
extern const char* const DEFAULT_DIRECTORY;

// Why the installer could not use `directory` as a TOVRA.HDR directory
// word, or "" when it can: it begins and ends with a backslash, holds no
// drive, and every component between is an 8.3 name DOS can create.
std::string directory_problem(const std::string& directory);

// A directory as an author gives it (create --dir, disk --target), with or
// without its last backslash, as a directory word: "\APP\DOC" is
// "\APP\DOC\". What it is not (empty, no leading backslash) is left to
// directory_problem.
std::string as_directory_word(const std::string& given);

// Why the installer could not use `name` as a member installed into
// `directory`, or "" when it can: a name DOS can create (no character DOS
// forbids, nothing beyond printable ASCII, one dot at most, not first or
// last), within the header and TOVRA.HDR limits, and with no character that
// would split or end a TOVRA.HDR line.
std::string name_problem(const std::string& name, const std::string& directory);

// True when `name` is a DOS 8.3 name: 1 to 8 characters, optionally a dot
// and 1 to 3 more, none of them one DOS forbids. Lower-case letters count as
// their upper-case forms, as DOS takes them. The host backend's rule
// (dos/short_name.h), so the packer and the drive agree.
bool is_dos_short_name(const std::string& name);

// The name a file created as `name` gets on the drive: DOS's 8.3 cut
// (short_name_cut, dos/short_name.h: verylongname.text -> VERYLONG.TEX).
// Meant for names that pass name_problem.
std::string installed_name(const std::string& name);

// The directory as DOS keeps it: ASCII letters in upper case.
std::string installed_directory(const std::string& directory);

// The base name of a host path: what follows its last '/'.
std::string base_name(const std::string& path);

// ---------------------------------------------------------------------------
// Rules over a whole list
// ---------------------------------------------------------------------------

// One file to install: the TOVRA.HDR entry it gets (directory and member
// name) and what it holds. `content` is an identity chosen by the caller:
// two entries hold the same bytes exactly when their `content` is equal.
struct PlannedFile {
    std::string directory;
    std::string name;
    std::string content;
};

// A later entry that the installer would get wrong because of an earlier one.
struct NameClash {
    size_t first;        // index of the earlier entry
    size_t second;       // index of the later entry, which is refused
    std::string reason;  // what goes wrong, naming no host file
};

// Every entry of `files` that the installer would get wrong, in order:
//  - two entries of one directory that get the same installed name (the
//    second would overwrite the first on the drive), the same file listed
//    twice into one directory included;
//  - a file whose installed path is a directory another entry installs
//    into (a file APP in \ and a file in \APP\), either way round;
//  - an entry whose member name is that of an earlier entry with other
//    contents (the installer takes the first member of a name, so the later
//    directory would get the earlier file's bytes).
// Each refused entry is reported once, against the first entry it clashes
// with. Entries of one name and one content in different directories are
// fine: they share one member (see shared_members).
std::vector<NameClash> name_clashes(const std::vector<PlannedFile>& files);

// For every entry, the index of the entry whose member it installs from: the
// first entry of the same member name. An archive holds one member for each
// entry that is its own; its TOVRA.HDR lists every entry.
std::vector<size_t> shared_members(const std::vector<PlannedFile>& files);

// ---------------------------------------------------------------------------
// TOVRA.HDR as the installer reads it, and the pair it makes with an archive
// ---------------------------------------------------------------------------

// The entries of a TOVRA.HDR, read the way the installer reads them: text
// mode (carriage returns dropped, Ctrl-Z ends the list), an entry ending
// after a line feed or after HDR_ENTRY_MAX characters (format/lists.h),
// scanned as two words, a word an entry lacks keeping that of the entry
// before. One pair (directory, name) per entry, in order; entry k is the
// k-th, counted from 1. The one reader of TOVRA.HDR on the packer's side:
// test --hdr, extract --hdr, create's check of an old list and verify all
// read through it.
std::vector<std::pair<std::string, std::string>> read_list_entries(const std::string& text);

// Where a TOVRA.HDR and an archive do not make one pair: an entry that names
// a member the archive lacks, or a member no entry names (a list and an
// archive of two different runs).
struct PairMismatch {
    bool member_missing;  // true: entry `entry` names `name`, which is no member
    size_t entry;         // counted from 1, when member_missing
    std::string name;     // the member name
};
// Every mismatch between `entries` (read_list_entries) and the member names
// of the archive, in order: the entries first, then the members. An entry
// before any file name names nothing.
std::vector<PairMismatch> pair_mismatches(const std::vector<std::pair<std::string, std::string>>& entries,
                                          const std::vector<std::string>& members);

// ASCII letters upper-cased with dos's text_upper, every other byte as it
// is: the case DOS keeps names, directories and labels in.
std::string ascii_upper(const std::string& text);

}  // namespace packer
