// The tree below SOURCE as `disk` reads it: every folder and file checked
// against the rules of names, lists and disks, and each file packed into its
// member once. Internal to diskset/.
#pragma once

#include "packer/diskset/disk_plan.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace packer {

class ProgressLine;
struct FolderEntry;
struct PlannedFile;

struct SourceFile {
    std::string path;                     // for messages
    std::string directory;                // TOVRA.HDR directory word
    std::string name;                     // the member's name, as installed
    std::vector<std::string> list_lines;  // the directories it needs
    std::vector<uint8_t> member;          // its header and packed data
    bool is_directory = false;            // an empty directory to create
};

// The VOMBEL.LST lines that create `word` ("\A\B\"), parents first: "\A",
// "\A\B". The root needs none.
std::vector<std::string> list_lines_of(const std::string& word);

// The tree below SOURCE, read through descriptors: each folder is opened
// from its parent's descriptor and each file from its folder's, no link
// followed, and a file is packed from the descriptor fstat checked, so an
// entry swapped after the listing is refused, never read.
class TreeReader {
public:
    TreeReader(int level, const FloppyGeometry& geometry) : level_(level), geometry_(geometry) {}

    std::vector<SourceFile> files;
    std::vector<std::string> problems;
    // Names cut to 8.3, said only once the run is known to go on: a run
    // that fails reports its problems alone.
    std::vector<std::string> warnings;
    int64_t newest = INT64_MIN;        // the newest modification time of the files read
    ProgressLine* progress = nullptr;  // told of every part read, when given
    uint64_t bytes_read = 0;           // of the files packed so far

    // Reads the folder `folder_fd` (`where` in messages) as the directory
    // word `word`; returns how many entries below it are not folders.
    size_t read(int folder_fd, const std::string& where, const std::string& word);

private:
    // One folder's entries that passed the checks, by installed name: the
    // files, then the directories, in the order of the disks.
    struct Sorted {
        std::map<std::string, const FolderEntry*> files, directories;
        size_t not_folders = 0;
    };

    int level_;
    const FloppyGeometry& geometry_;

    Sorted sort_entries(const std::string& where, const std::string& word, const std::vector<FolderEntry>& entries);
    void keep_files(const std::string& where, const std::vector<PlannedFile>& planned,
                    const std::vector<const FolderEntry*>& planned_entries, Sorted* sorted);
    size_t read_directories(int folder_fd, const std::string& where, const std::string& word, const Sorted& sorted);
    void read_file(int folder_fd, const std::string& where, const std::string& word, const std::string& name,
                   const FolderEntry& entry);
};

}  // namespace packer
