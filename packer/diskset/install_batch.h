// INSTALL.BAT of a set of install disks: written by `tovrapak disk`,
// checked by `tovrapak verify`.
//
// The batch file begins with a prefix that is the same bytes in every set
// this tovrapak writes. The prompt for the next disk, its PAUSE and the
// line after it lie in that prefix, and everything the batch waits on (the
// drive, the disk wanted, the count, the set's mark) travels in its own
// arguments, since COMMAND.COM reads on at the old offset from whatever
// disk is in the drive after a swap. The rest of the file is the set's: its
// mark, its archive, its count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace packer {

// The mark of a set: eight hexadecimal digits derived from everything that
// makes the set (contents and options), so that a set made twice of the
// same tree with the same options has the same mark and two different sets
// have different ones.
class SetMark {
public:
    void add(const void* data, size_t size);
    void add(const std::string& text);  // the text and its length
    std::string text() const;           // always 8 characters

private:
    uint64_t hash_ = 14695981039346656037u;
};

struct BatchSet {
    std::string archive;  // the archive's name in every pair ("APP.ARC")
    size_t disks = 0;
    std::string mark;  // SetMark::text(), 8 characters
    // The pairs of disk k at [k-1]; empty, or one for every disk, for a set
    // of one pair per disk, whose batch is the same bytes as every earlier
    // set's. Pair p (from 1) of a disk lies in the folder pair_folder(p).
    std::vector<size_t> pairs;
};

// The batch text, CR LF line ends. Its size depends on the number of disks,
// their pairs and the archive's name only, not on the mark's value.
std::string install_batch(const BatchSet& set);

// The name of disk k's tag file, which tells the batch which disk is in the
// drive: DISKk.ID.
std::string batch_tag_name(size_t disk);

// The problems of disk `disk`'s INSTALL.BAT, as verify reports them: it
// must begin with the shared prefix, run TOVRA on `archive` (the archive
// that is on the disk, compared after undoing the batch's %% escape) in the
// root, carry one mark, and end the set at disk `disks`; and for the disk's
// `pairs` (one for a disk with its pair in the root alone) go into each
// pair folder, run VOMBEL and TOVRA there on the archive, come back to the
// root, and go into no folder the disk lacks. Empty when the batch is sound.
std::vector<std::string> batch_problems(const std::string& batch, const std::string& archive, size_t disks,
                                        size_t disk = 1, size_t pairs = 1);

}  // namespace packer
