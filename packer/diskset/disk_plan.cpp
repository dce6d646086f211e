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
    PAIR_FOLDER_ENTRY = 1,  // a pair folder's slot in the root
    CRLF = 2,
};

// A pair folder's own directory takes one cluster: ".", ".." and the three
// files are 160 bytes, within the smallest cluster.
enum : uint32_t { PAIR_FOLDER_CLUSTERS = 1 };

struct Pair {
    PairPlan plan;
    std::set<std::string> directories;
    std::map<std::string, size_t> content_of_member;
};

uint32_t pair_clusters(const PairPlan& pair, const FloppyGeometry& geometry) {
    return clusters_for(pair.archive_bytes, geometry) + clusters_for(pair.hdr_bytes, geometry) +
           clusters_for(pair.list_bytes, geometry);
}

struct Disk {
    std::vector<Pair> pairs;
    uint32_t base_clusters = 0;  // fixed files, reserved clusters, pair folders
    uint32_t pair_clusters = 0;  // the pairs' files
    size_t free_entries = 0;     // root slots left for pair folders
    uint32_t clusters() const { return base_clusters + pair_clusters; }
};

// `pair` with `item` added, or why not: NAME (a member of its name with
// other bytes), DIRECTORIES (its list would pass VOMBEL's names); FILES
// when it can go in.
DiskEnd try_add(const Pair& pair, size_t index, const PlanItem& item, Pair* result) {
    if (!item.member_name.empty()) {
        auto found = pair.content_of_member.find(item.member_name);
        if (found != pair.content_of_member.end() && found->second != item.content) return DiskEnd::NAME;
    }
    *result = pair;
    if (!item.member_name.empty()) {
        if (result->content_of_member.emplace(item.member_name, item.content).second) {
            result->plan.archive_bytes += item.member_bytes;
            result->plan.members.push_back(index);
        }
        result->plan.hdr_bytes += item.hdr_entry.size();
    }
    for (const std::string& directory : item.directories) {
        if (result->directories.insert(directory).second) result->plan.list_bytes += directory.size() + CRLF;
    }
    if (result->directories.size() > LST_DIRECTORY_SLOTS) return DiskEnd::DIRECTORIES;
    result->plan.items.push_back(index);
    return DiskEnd::FILES;
}

// Puts `item` (index `index`) on `disk`: into the first pair that takes it,
// or, with `several_pairs`, a new pair. FILES when it went on, else why the
// disk cannot take it.
DiskEnd place_on(Disk* disk, size_t index, const PlanItem& item, const FloppyGeometry& geometry, bool several_pairs) {
    DiskEnd why = DiskEnd::FULL;
    bool other_reason = false;
    Pair candidate;
    auto take = [&](Pair* pair, uint32_t extra_clusters) {
        uint32_t clusters = disk->pair_clusters - pair_clusters(pair->plan, geometry) +
                            pair_clusters(candidate.plan, geometry) + extra_clusters;
        if (disk->base_clusters + clusters > geometry.clusters) return false;
        disk->pair_clusters = clusters;
        *pair = std::move(candidate);
        return true;
    };
    for (Pair& pair : disk->pairs) {
        DiskEnd found = try_add(pair, index, item, &candidate);
        if (found == DiskEnd::FILES) {
            if (take(&pair, 0)) return DiskEnd::FILES;
        } else if (!other_reason) {
            why = found;
            other_reason = true;
        }
    }
    if (!several_pairs || !other_reason) return why;
    // No slot of the root for one more pair folder: the disk is full.
    if (disk->free_entries < PAIR_FOLDER_ENTRY) return DiskEnd::FULL;
    Pair fresh;
    if (try_add(fresh, index, item, &candidate) != DiskEnd::FILES) return why;
    disk->pairs.push_back(Pair());
    disk->base_clusters += PAIR_FOLDER_CLUSTERS;
    if (take(&disk->pairs.back(), pair_clusters(PairPlan(), geometry))) {
        disk->free_entries -= PAIR_FOLDER_ENTRY;
        return DiskEnd::FILES;
    }
    disk->pairs.pop_back();
    disk->base_clusters -= PAIR_FOLDER_CLUSTERS;
    return DiskEnd::FULL;
}

// Sorted, a directory's parents come before it: "\A" < "\A\B". Compared
// component by component, so that "\A\B" sorts before "\A-B" whatever the
// characters' order.
bool directory_before(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    if (i == a.size() || i == b.size()) return a.size() < b.size();
    if (a[i] == '\\') return true;
    if (b[i] == '\\') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

// One placement, with the fixed files `fixed` assumed on every disk.
Plan place(const std::vector<PlanItem>& items, const FloppyGeometry& geometry, const FixedFiles& fixed,
           bool several_pairs) {
    Plan plan;
    uint32_t fixed_clusters = 0;
    for (uint64_t size : fixed.sizes) fixed_clusters += clusters_for(size, geometry);
    const size_t own = fixed.sizes.size() + OWN_FILES + LABEL_ENTRY + fixed.every_disk_entries;
    if (own + fixed.first_disk_entries > geometry.root_entries) {
        plan.problems.push_back("the disk's own files do not fit its root directory");
        return plan;
    }
    auto empty_disk = [&](bool first) {
        Disk disk;
        disk.pairs.emplace_back();
        disk.base_clusters = fixed_clusters + fixed.every_disk_clusters + (first ? fixed.first_disk_clusters : 0);
        disk.pair_clusters = pair_clusters(PairPlan(), geometry);
        disk.free_entries = geometry.root_entries - own - (first ? fixed.first_disk_entries : 0);
        return disk;
    };

    std::vector<Disk> disks;
    std::vector<DiskEnd> ends;
    std::vector<size_t> end_items;
    for (size_t i = 0; i < items.size(); ++i) {
        const PlanItem& item = items[i];
        DiskEnd why = DiskEnd::FULL;
        bool placed = false;
        for (Disk& disk : disks) {
            why = place_on(&disk, i, item, geometry, several_pairs);
            if (why == DiskEnd::FILES) {
                placed = true;
                break;
            }
        }
        if (placed) continue;
        Disk fresh = empty_disk(disks.empty());
        Pair candidate;
        if (try_add(fresh.pairs[0], i, item, &candidate) == DiskEnd::DIRECTORIES) {
            plan.problems.push_back(item.host_path + ": needs " + std::to_string(candidate.directories.size()) +
                                    " directories on one disk; VOMBEL.LST holds " +
                                    std::to_string(LST_DIRECTORY_SLOTS));
            continue;
        }
        if (disks.empty() && place_on(&fresh, i, item, geometry, false) != DiskEnd::FILES) {
            // Room reserved on disk 1 alone may leave it no room for the
            // item; then disk 1 holds what is reserved, and the item opens
            // disk 2.
            Disk later = empty_disk(false);
            if (place_on(&later, i, item, geometry, false) == DiskEnd::FILES) {
                disks.push_back(std::move(fresh));
                ends.push_back(DiskEnd::FULL);
                end_items.push_back(i);
                disks.push_back(std::move(later));
                ends.push_back(DiskEnd::FILES);
                end_items.push_back(0);
                continue;
            }
        }
        if (fresh.pairs[0].plan.items.empty() && place_on(&fresh, i, item, geometry, false) != DiskEnd::FILES) {
            uint32_t needed = fresh.base_clusters + pair_clusters(candidate.plan, geometry);
            plan.problems.push_back(item.host_path + ": too large for a " + std::to_string(geometry.kilobytes) +
                                    " KB disk: with the files every disk holds it needs " +
                                    with_commas(uint64_t{needed} * geometry.cluster_bytes) + " bytes, the disk has " +
                                    with_commas(uint64_t{geometry.clusters} * geometry.cluster_bytes) +
                                    " (a file cannot be split across disks)");
            continue;
        }
        if (!disks.empty()) {
            ends.back() = why;
            end_items.back() = i;
        }
        disks.push_back(std::move(fresh));
        ends.push_back(DiskEnd::FILES);
        end_items.push_back(0);
    }
    if (!plan.problems.empty()) return plan;
    for (size_t d = 0; d < disks.size(); ++d) {
        DiskPlan disk;
        disk.clusters_used = disks[d].clusters();
        disk.end = ends[d];
        disk.end_item = end_items[d];
        for (Pair& pair : disks[d].pairs) {
            pair.plan.directories.assign(pair.directories.begin(), pair.directories.end());
            std::sort(pair.plan.directories.begin(), pair.plan.directories.end(), directory_before);
            disk.pairs.push_back(std::move(pair.plan));
        }
        plan.disks.push_back(std::move(disk));
    }
    return plan;
}

}  // namespace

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

std::string pair_folder(size_t pair) {
    return "PAIR" + std::to_string(pair + 1);
}

Plan plan_pairs(const std::vector<PlanItem>& items, const FloppyGeometry& geometry,
                const std::function<FixedFiles(const PairCounts& pairs)>& fixed, bool several_pairs) {
    // The fixed files grow with the disks and their pairs, so more of them
    // never make room: the files counted start as those of one disk of one
    // pair and grow, each to the largest any placement needed, until a
    // placement needs no more than it counted.
    FixedFiles assumed = fixed(PairCounts{1});
    for (;;) {
        Plan plan = place(items, geometry, assumed, several_pairs);
        if (!plan.problems.empty()) return plan;
        PairCounts counts;
        for (const DiskPlan& disk : plan.disks) counts.push_back(disk.pairs.size());
        FixedFiles needed = fixed(counts);
        bool enough = needed.sizes.size() == assumed.sizes.size();
        for (size_t i = 0; enough && i < needed.sizes.size(); ++i) {
            enough = clusters_for(needed.sizes[i], geometry) <= clusters_for(assumed.sizes[i], geometry);
        }
        if (enough) return plan;
        for (size_t i = 0; i < needed.sizes.size() && i < assumed.sizes.size(); ++i) {
            needed.sizes[i] = std::max(needed.sizes[i], assumed.sizes[i]);
        }
        assumed = needed;
    }
}

Plan plan_disks(const std::vector<PlanItem>& items, const FloppyGeometry& geometry,
                const std::function<FixedFiles(const PairCounts& pairs)>& fixed) {
    Plan one = plan_pairs(items, geometry, fixed, false);
    one.one_pair_disks = one.disks.size();
    if (!one.problems.empty()) return one;
    Plan several = plan_pairs(items, geometry, fixed, true);
    if (!several.problems.empty() || several.disks.size() >= one.disks.size()) return one;
    several.one_pair_disks = one.disks.size();
    return several;
}

}  // namespace packer
