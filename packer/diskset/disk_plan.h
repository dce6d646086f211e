// The plan of a disk set: which files go on which floppy, counted in the
// clusters of a FAT12 floppy, and which directories each disk's VOMBEL.LST
// must create. Pure computation: the caller reads the tree and packs the
// members, then writes what the plan says.
#pragma once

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

// The files every disk holds besides its own TOVRA.HDR, VOMBEL.LST and
// archive, for a set of `disks` disks.
struct FixedFiles {
    std::vector<uint64_t> sizes;  // INSTALL.BAT, TOVRA.COM, VOMBEL.COM, the disk's tag, ...
    // Files disk 1 holds besides those (the author's own, for disk 1
    // only). Disk 1 is then opened before any item is placed, so that an
    // item too large for what disk 1 has left goes on a later disk.
    std::vector<uint64_t> disk1_sizes;
};

struct DiskPlan {
    std::vector<size_t> items;             // in placement order
    std::vector<size_t> members;           // the items whose member this archive holds
    std::vector<std::string> directories;  // VOMBEL.LST, parents first
    uint64_t archive_bytes = 0;
    uint64_t hdr_bytes = 0;
    uint64_t list_bytes = 0;
    uint32_t clusters_used = 0;  // fixed files included
};

struct Plan {
    std::vector<DiskPlan> disks;
    std::vector<std::string> problems;  // nothing was placed when not empty
};

// The empty archive: its terminating zero header size.
enum : uint64_t { ARCHIVE_END_BYTES = 2 };

// A byte figure with commas between groups of three digits, as the
// plan's messages print it.
std::string with_commas(uint64_t value);

// Places `items` in their order, each on the first disk where it fits: the
// clusters of every file of the disk within the floppy's, the root
// directory's slots, the utility's 24 list names, and no second member of
// the same name. `fixed` gives the fixed files for a set of n disks (the
// batch file names the count); the plan is repeated until the count it
// assumed is the count it needs.
Plan plan_disks(const std::vector<PlanItem>& items, const FloppyGeometry& geometry,
                const std::function<FixedFiles(size_t disks)>& fixed);

// The clusters that `bytes` take on `geometry` (an empty file takes none).
uint32_t clusters_for(uint64_t bytes, const FloppyGeometry& geometry);

}  // namespace packer
