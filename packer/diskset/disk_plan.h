// The plan of a disk set: which files go on which floppy, counted in the
// clusters of a FAT12 floppy, and which directories each disk's VOMBEL.LST
// must create. Pure computation: the caller reads the tree and packs the
// members, then writes what the plan says.
#pragma once

#include "packer/cli.h"  // with_commas, for the plan's messages

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace packer {

// A standard floppy format as mformat lays it out (-f KB).
struct FloppyGeometry {
    int kilobytes;
    uint32_t cluster_bytes;
    uint32_t clusters;      // data clusters
    uint32_t root_entries;  // the root directory's fixed slots
};

// The geometry of a standard floppy of `kilobytes` (360, 720, 1200, 1440,
// 2880), or nullptr for any other size.
const FloppyGeometry* floppy_geometry(int kilobytes);

// The sizes floppy_geometry knows, as messages list them: "360, 720, 1200,
// 1440 and 2880".
std::string floppy_sizes();

// The bytes of the largest standard floppy: no file of a disk is larger.
uint64_t largest_floppy_bytes();

// One thing to place: a file (an archive member and its TOVRA.HDR entry) or
// an empty directory (only VOMBEL.LST lines).
struct PlanItem {
    std::string host_path;                 // for messages
    std::vector<std::string> directories;  // the VOMBEL.LST lines it needs, parents first
    std::string hdr_entry;                 // "DIR NAME" and CR LF; "" for a directory
    std::string member_name;               // "" for a directory
    uint64_t member_bytes = 0;             // what its member adds to an archive
    // Items of one member name and the same bytes share one member on a
    // disk; this is the index of the first such item (its own index when
    // there is none before it).
    size_t content = 0;
};

// The files every disk holds besides its own pairs, for a set whose disks
// hold the pairs given, and the room reserved for files of the author's
// own: clusters and root directory slots on disk 1 only, and on every disk
// (disk 1 too). The plan subtracts both from what a disk offers.
struct FixedFiles {
    std::vector<uint64_t> sizes;  // INSTALL.BAT, TOVRA.COM, VOMBEL.COM, the disk's tag, ...
    uint32_t first_disk_clusters = 0;
    uint32_t every_disk_clusters = 0;
    size_t first_disk_entries = 0;
    size_t every_disk_entries = 0;
};

// The empty archive: its terminating zero header size.
enum : uint64_t { ARCHIVE_END_BYTES = 2 };

// One archive-and-list pair: an archive, its TOVRA.HDR and its VOMBEL.LST.
// The first pair of a disk lies in its root, pair p (from 1) in the folder
// pair_folder(p).
struct PairPlan {
    std::vector<size_t> items;             // in placement order
    std::vector<size_t> members;           // the items whose member this archive holds
    std::vector<std::string> directories;  // VOMBEL.LST, parents first
    uint64_t archive_bytes = ARCHIVE_END_BYTES;
    uint64_t hdr_bytes = 0;
    uint64_t list_bytes = 0;
};

// Why a disk ends: the first item of the next disk did not fit on it.
enum class DiskEnd {
    FILES,        // the last disk: no item is left
    FULL,         // its clusters or its root directory's slots
    DIRECTORIES,  // the item's directories would make one list longer than VOMBEL.LST holds
    NAME,         // the item's member name is in the archive with other bytes
};

struct DiskPlan {
    std::vector<PairPlan> pairs;  // at least one
    uint32_t clusters_used = 0;   // fixed files, reserved clusters and pair folders included
    DiskEnd end = DiskEnd::FILES;
    size_t end_item = 0;  // with any end but FILES: the item that did not fit
};

struct Plan {
    std::vector<DiskPlan> disks;
    std::vector<std::string> problems;  // nothing was placed when not empty
    // The disks one pair per disk takes (today's layout); the plan has
    // fewer when it uses several pairs on a disk, else it is that plan.
    size_t one_pair_disks = 0;
};

// The pairs of each disk, as the fixed files' callback gets them.
using PairCounts = std::vector<size_t>;

// The folder of a disk's pair p (from 1; pair 0 lies in the root): PAIR2,
// PAIR3, ...
std::string pair_folder(size_t pair);

// Places `items` in their order, each on the first disk where it fits: the
// clusters of every file of the disk within the floppy's, the root
// directory's slots, the utility's 24 list names, and no second member of
// the same name in one archive. `fixed` gives the fixed files for a set of
// disks holding the pairs given (the batch file names the count and the
// pairs); the plan is repeated until the fixed files it counted are at
// least those it needs.
//
// With one pair per disk, a name that repeats with other bytes or a list
// that would pass 24 names ends a disk. With `several_pairs`, such an item
// goes into another pair of the same disk (a new one when none takes it),
// and only a full disk ends one.
Plan plan_pairs(const std::vector<PlanItem>& items, const FloppyGeometry& geometry,
                const std::function<FixedFiles(const PairCounts& pairs)>& fixed, bool several_pairs);

// The set's plan: one pair per disk, the layout every earlier set has,
// unless several pairs on a disk need fewer disks. Plan::one_pair_disks
// tells the two apart.
Plan plan_disks(const std::vector<PlanItem>& items, const FloppyGeometry& geometry,
                const std::function<FixedFiles(const PairCounts& pairs)>& fixed);

// The clusters that `bytes` take on `geometry` (an empty file takes none).
uint32_t clusters_for(uint64_t bytes, const FloppyGeometry& geometry);

}  // namespace packer
