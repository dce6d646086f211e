// First-fit placement of a tree's files on floppies, counted exactly: every
// file of a disk lies in the root directory, each takes whole clusters, an
// empty file none, and the root directory has a fixed number of slots (one
// more for the volume label).
#include "packer/diskset/disk_plan.h"

#include "format/lists.h"

#include <algorithm>
#include <map>
#include <set>

namespace packer {

namespace {

// mformat's standard formats: 512-byte sectors, one reserved sector, two
// FATs; clusters = (sectors - reserved - FATs - root directory) / cluster.
const FloppyGeometry GEOMETRIES[] = {
    {360, 1024, 354, 112},  {720, 1024, 713, 112},   {1200, 512, 2371, 224},
    {1440, 512, 2847, 224}, {2880, 1024, 2863, 240},
};

enum : size_t {
    OWN_FILES = 3,  // TOVRA.HDR, VOMBEL.LST, the archive
    LABEL_ENTRY = 1,
    CRLF = 2,
};

struct Disk {
    DiskPlan plan;
    uint32_t fixed_clusters = 0;  // the files it holds whatever is placed on it
    std::set<std::string> directories;
    std::map<std::string, size_t> content_of_member;
};

// The disk's clusters and list with `item` added; false when the item
// cannot go on it at all (a member of its name with other bytes).
bool try_add(const Disk& disk, const PlanItem& item, const FloppyGeometry& geometry, DiskPlan* result,
             std::set<std::string>* directories) {
    *result = disk.plan;
    *directories = disk.directories;
    if (!item.member_name.empty()) {
        auto found = disk.content_of_member.find(item.member_name);
        if (found != disk.content_of_member.end() && found->second != item.content) return false;
        if (found == disk.content_of_member.end()) result->archive_bytes += item.member_bytes;
        result->hdr_bytes += item.hdr_entry.size();
    }
    for (const std::string& directory : item.directories) {
        if (directories->insert(directory).second) result->list_bytes += directory.size() + CRLF;
    }
    result->clusters_used = disk.fixed_clusters + clusters_for(result->archive_bytes, geometry) +
                            clusters_for(result->hdr_bytes, geometry) + clusters_for(result->list_bytes, geometry);
    return true;
}

bool fits(const DiskPlan& plan, const std::set<std::string>& directories, const FloppyGeometry& geometry) {
    return plan.clusters_used <= geometry.clusters && directories.size() <= LST_DIRECTORY_SLOTS;
}

void commit(Disk* disk, size_t index, const PlanItem& item, const DiskPlan& plan,
            const std::set<std::string>& directories) {
    disk->plan = plan;
    disk->directories = directories;
    disk->plan.items.push_back(index);
    if (!item.member_name.empty() && disk->content_of_member.emplace(item.member_name, item.content).second) {
        disk->plan.members.push_back(index);
    }
}

// One placement, with the fixed files of the set size assumed.
Plan place(const std::vector<PlanItem>& items, const FloppyGeometry& geometry, const FixedFiles& fixed) {
    Plan plan;
    uint32_t fixed_clusters = 0;
    for (uint64_t size : fixed.sizes) fixed_clusters += clusters_for(size, geometry);
    if (fixed.sizes.size() + fixed.disk1_sizes.size() + OWN_FILES + LABEL_ENTRY > geometry.root_entries) {
        plan.problems.push_back("the disk's own files do not fit its root directory");
        return plan;
    }
    Disk empty;
    empty.fixed_clusters = fixed_clusters;
    empty.plan.archive_bytes = ARCHIVE_END_BYTES;
    empty.plan.clusters_used = fixed_clusters + clusters_for(ARCHIVE_END_BYTES, geometry);

    std::vector<Disk> disks;
    if (!fixed.disk1_sizes.empty()) {
        Disk first = empty;
        for (uint64_t size : fixed.disk1_sizes) first.fixed_clusters += clusters_for(size, geometry);
        first.plan.clusters_used = first.fixed_clusters + clusters_for(ARCHIVE_END_BYTES, geometry);
        if (first.plan.clusters_used > geometry.clusters) {
            plan.problems.push_back("disk 1's own files and those for disk 1 alone need " +
                                    with_commas(uint64_t{first.plan.clusters_used} * geometry.cluster_bytes) +
                                    " bytes, the disk has " +
                                    with_commas(uint64_t{geometry.clusters} * geometry.cluster_bytes));
            return plan;
        }
        disks.push_back(std::move(first));
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const PlanItem& item = items[i];
        DiskPlan candidate;
        std::set<std::string> directories;
        bool placed = false;
        for (Disk& disk : disks) {
            if (try_add(disk, item, geometry, &candidate, &directories) && fits(candidate, directories, geometry)) {
                commit(&disk, i, item, candidate, directories);
                placed = true;
                break;
            }
        }
        if (placed) continue;
        try_add(empty, item, geometry, &candidate, &directories);
        if (directories.size() > LST_DIRECTORY_SLOTS) {
            plan.problems.push_back(item.host_path + ": needs " + std::to_string(directories.size()) +
                                    " directories on one disk; VOMBEL.LST holds " +
                                    std::to_string(LST_DIRECTORY_SLOTS));
            continue;
        }
        if (candidate.clusters_used > geometry.clusters) {
            plan.problems.push_back(item.host_path + ": too large for a " + std::to_string(geometry.kilobytes) +
                                    " KB disk: with the files every disk holds it needs " +
                                    with_commas(uint64_t{candidate.clusters_used} * geometry.cluster_bytes) +
                                    " bytes, the disk has " +
                                    with_commas(uint64_t{geometry.clusters} * geometry.cluster_bytes) +
                                    " (a file cannot be split across disks)");
            continue;
        }
        disks.push_back(empty);
        commit(&disks.back(), i, item, candidate, directories);
    }
    if (!plan.problems.empty()) return plan;
    if (!disks.empty() && disks.front().plan.items.empty()) {
        // Disk 1 was opened for its own files, and nothing fitted beside them.
        plan.problems.push_back("disk 1 has no room for any file of the tree beside the files for disk 1 alone");
        return plan;
    }
    for (Disk& disk : disks) {
        // Sorted, a directory's parents come before it: "\A" < "\A\B".
        disk.plan.directories.assign(disk.directories.begin(), disk.directories.end());
        std::sort(disk.plan.directories.begin(), disk.plan.directories.end(),
                  [](const std::string& a, const std::string& b) {
                      // Compare component by component, so that "\A\B" sorts
                      // before "\A-B" whatever the characters' order.
                      size_t i = 0;
                      while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
                      if (i == a.size() || i == b.size()) return a.size() < b.size();
                      if (a[i] == '\\') return true;
                      if (b[i] == '\\') return false;
                      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
                  });
        plan.disks.push_back(std::move(disk.plan));
    }
    return plan;
}

}  // namespace

std::string with_commas(uint64_t value) {
    std::string digits = std::to_string(value), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

const FloppyGeometry* floppy_geometry(int kilobytes) {
    for (const FloppyGeometry& geometry : GEOMETRIES) {
        if (geometry.kilobytes == kilobytes) return &geometry;
    }
    return nullptr;
}

std::string floppy_sizes() {
    std::string text;
    const size_t count = sizeof GEOMETRIES / sizeof GEOMETRIES[0];
    for (size_t i = 0; i < count; ++i) {
        text += i == 0 ? "" : i + 1 == count ? " and " : ", ";
        text += std::to_string(GEOMETRIES[i].kilobytes);
    }
    return text;
}

uint64_t largest_floppy_bytes() {
    uint64_t largest = 0;
    for (const FloppyGeometry& geometry : GEOMETRIES) {
        largest = std::max(largest, uint64_t(geometry.kilobytes) * 1024);
    }
    return largest;
}

uint32_t clusters_for(uint64_t bytes, const FloppyGeometry& geometry) {
    return static_cast<uint32_t>((bytes + geometry.cluster_bytes - 1) / geometry.cluster_bytes);
}

Plan plan_disks(const std::vector<PlanItem>& items, const FloppyGeometry& geometry,
                const std::function<FixedFiles(size_t disks)>& fixed) {
    // The fixed files grow with the count of disks, so more disks never
    // make room: starting from one, the count rises to the least one that
    // holds its own fixed files.
    size_t assumed = 1;
    for (;;) {
        Plan plan = place(items, geometry, fixed(assumed));
        if (!plan.problems.empty() || plan.disks.size() <= assumed) return plan;
        assumed = plan.disks.size();
    }
}

}  // namespace packer
