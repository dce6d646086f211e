// The disk plan on its own, for every floppy size: the geometry against the
// FAT12 layout of the physical format, and placement at the exact edge of a
// disk's clusters and of its root directory's slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "packer/diskset/disk_plan.h"

namespace {

using packer::FixedFiles;
using packer::FloppyGeometry;
using packer::Plan;
using packer::PlanItem;

// A standard format as its sectors lie: one boot sector, two FATs, the root
// directory (32 bytes a slot), then the data clusters.
struct Layout {
    int kilobytes;
    uint32_t sectors;  // 512 bytes each
    uint32_t sectors_per_cluster;
    uint32_t fat_sectors;
    uint32_t root_entries;
};

const Layout LAYOUTS[] = {
    {360, 720, 2, 2, 112},   {720, 1440, 2, 3, 112},  {1200, 2400, 1, 7, 224},
    {1440, 2880, 1, 9, 224}, {2880, 5760, 2, 9, 240},
};

PlanItem file(const std::string& name, uint64_t member_bytes) {
    PlanItem item;
    item.host_path = name;
    item.directories = {"\\APP"};
    item.hdr_entry = "\\APP\\ " + name + "\r\n";
    item.member_name = name;
    item.member_bytes = member_bytes;
    return item;
}

std::vector<PlanItem> numbered(std::vector<PlanItem> items) {
    for (size_t i = 0; i < items.size(); ++i) items[i].content = i;
    return items;
}

Plan plan(const std::vector<PlanItem>& items, const FloppyGeometry& geometry, size_t fixed_files = 0) {
    return packer::plan_disks(numbered(items), geometry, [&](const packer::PairCounts&) {
        return FixedFiles{std::vector<uint64_t>(fixed_files, 0)};
    });
}

TEST(DiskPlan, EveryFloppySizeToItsLastCluster) {
    for (const Layout& layout : LAYOUTS) {
        SCOPED_TRACE(std::to_string(layout.kilobytes) + " KB");
        const FloppyGeometry* geometry = packer::floppy_geometry(layout.kilobytes);
        ASSERT_NE(geometry, nullptr);
        const uint32_t root_sectors = layout.root_entries * 32 / 512;
        EXPECT_EQ(geometry->cluster_bytes, layout.sectors_per_cluster * 512);
        EXPECT_EQ(geometry->clusters,
                  (layout.sectors - 1 - 2 * layout.fat_sectors - root_sectors) / layout.sectors_per_cluster);
        EXPECT_EQ(geometry->root_entries, layout.root_entries);

        // TOVRA.HDR and VOMBEL.LST take a cluster each, the archive the
        // rest: the member and the archive's closing 2 bytes.
        const uint64_t unit = geometry->cluster_bytes;
        const uint64_t exact = (geometry->clusters - 2) * unit - packer::ARCHIVE_END_BYTES;
        Plan full = plan({file("F.BIN", exact)}, *geometry);
        ASSERT_TRUE(full.problems.empty()) << full.problems.front();
        ASSERT_EQ(full.disks.size(), 1u);
        EXPECT_EQ(full.disks[0].clusters_used, geometry->clusters);
        EXPECT_EQ(full.disks[0].pairs[0].archive_bytes, exact + packer::ARCHIVE_END_BYTES);

        Plan over = plan({file("F.BIN", exact + 1)}, *geometry);
        EXPECT_TRUE(over.disks.empty());
        ASSERT_EQ(over.problems.size(), 1u);
        EXPECT_NE(over.problems[0].find("F.BIN: too large for a " + std::to_string(layout.kilobytes) + " KB disk"),
                  std::string::npos)
            << over.problems[0];

        // A second file that fills the disk's last cluster joins the first.
        Plan shared = plan({file("A.BIN", exact - unit), file("B.BIN", unit)}, *geometry);
        ASSERT_TRUE(shared.problems.empty()) << shared.problems.front();
        ASSERT_EQ(shared.disks.size(), 1u);
        EXPECT_EQ(shared.disks[0].clusters_used, geometry->clusters);

        // Each of two files takes more than half the room: one a disk, and
        // each disk lists the directory its file needs.
        Plan two = plan({file("A.BIN", exact / 2 + unit), file("B.BIN", exact / 2 + unit)}, *geometry);
        ASSERT_TRUE(two.problems.empty()) << two.problems.front();
        ASSERT_EQ(two.disks.size(), 2u);
        EXPECT_EQ(two.disks[1].pairs[0].items, std::vector<size_t>{1});
        EXPECT_EQ(two.disks[1].pairs[0].directories, std::vector<std::string>{"\\APP"});

        // The root holds the fixed files, the disk's own three and the
        // volume label; fixed files of no bytes take no cluster.
        const size_t most = layout.root_entries - 3 - 1;
        EXPECT_TRUE(plan({file("S.BIN", 1)}, *geometry, most).problems.empty());
        Plan crowded = plan({file("S.BIN", 1)}, *geometry, most + 1);
        ASSERT_EQ(crowded.problems.size(), 1u);
        EXPECT_EQ(crowded.problems[0], "the disk's own files do not fit its root directory");
    }
}

// An item of its own directory below \APP: NAME in \APP\FOLDER.
PlanItem in_folder(const std::string& folder, const std::string& name, uint64_t member_bytes) {
    PlanItem item = file(name, member_bytes);
    item.directories = {"\\APP", "\\APP\\" + folder};
    item.hdr_entry = "\\APP\\" + folder + "\\ " + name + "\r\n";
    return item;
}

std::vector<size_t> pair_counts(const Plan& plan) {
    std::vector<size_t> counts;
    for (const packer::DiskPlan& disk : plan.disks) counts.push_back(disk.pairs.size());
    return counts;
}

std::vector<packer::DiskEnd> ends(const Plan& plan) {
    std::vector<packer::DiskEnd> result;
    for (const packer::DiskPlan& disk : plan.disks) result.push_back(disk.end);
    return result;
}

// The trees that one pair per disk spreads over more disks than it fills:
// each name that repeats with other bytes, or each 23 folders past the
// target, ends a disk; several pairs put them on one. The fixed files grow
// with the pairs (as the batch file does), and the plan counts those of the
// pairs it made.
TEST(DiskPlan, SeveralPairsWhereOnePairPerDiskTakesMoreDisks) {
    using packer::DiskEnd;
    std::vector<PlanItem> readmes, sixty;
    for (char folder = 'A'; folder <= 'E'; ++folder)
        readmes.push_back(in_folder(std::string(1, folder), "README.TXT", 60));
    for (int i = 1; i <= 60; ++i) {
        // From a named string: g++ 12 at -O3 takes "F" + a temporary for an
        // overlapping copy (-Wrestrict).
        const std::string number = std::to_string(i);
        sixty.push_back(in_folder("F" + number, "F" + number + ".TXT", 40));
    }
    struct Case {
        const char* what;
        std::vector<PlanItem> items;
        std::vector<size_t> pairs;
        std::vector<DiskEnd> one_pair_ends;
        std::vector<size_t> first_of_next;  // the item that ends each disk of one pair
    };
    const std::vector<Case> cases = {
        {"five folders, five README.TXT",
         readmes,
         {5},
         {DiskEnd::NAME, DiskEnd::NAME, DiskEnd::NAME, DiskEnd::NAME, DiskEnd::FILES},
         {1, 2, 3, 4}},
        {"sixty one-file folders", sixty, {3}, {DiskEnd::DIRECTORIES, DiskEnd::DIRECTORIES, DiskEnd::FILES}, {23, 46}},
    };
    const FloppyGeometry& geometry = *packer::floppy_geometry(1440);
    // One cluster of batch per pair.
    auto fixed = [&](const packer::PairCounts& counts) {
        size_t pairs = 0;
        for (size_t count : counts) pairs += count;
        return FixedFiles{{pairs * geometry.cluster_bytes}};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<PlanItem> items = numbered(c.items);
        Plan one = packer::plan_pairs(items, geometry, fixed, false);
        ASSERT_TRUE(one.problems.empty());
        EXPECT_EQ(ends(one), c.one_pair_ends);
        for (size_t d = 0; d < c.first_of_next.size(); ++d) EXPECT_EQ(one.disks[d].end_item, c.first_of_next[d]);

        Plan several = packer::plan_disks(items, geometry, fixed);
        ASSERT_TRUE(several.problems.empty());
        EXPECT_EQ(several.one_pair_disks, c.one_pair_ends.size());
        EXPECT_EQ(pair_counts(several), c.pairs);
        EXPECT_EQ(ends(several), std::vector<DiskEnd>{DiskEnd::FILES});
        // Every item once, and each pair's list within VOMBEL's names and
        // creating the directories of its own items.
        std::vector<size_t> placed;
        uint32_t clusters = static_cast<uint32_t>(c.pairs[0]) * 1 + static_cast<uint32_t>(c.pairs[0] - 1);
        for (const packer::PairPlan& pair : several.disks[0].pairs) {
            EXPECT_LE(pair.directories.size(), 24u);
            for (size_t index : pair.items) {
                placed.push_back(index);
                for (const std::string& directory : items[index].directories) {
                    EXPECT_NE(std::find(pair.directories.begin(), pair.directories.end(), directory),
                              pair.directories.end())
                        << directory;
                }
            }
            clusters += packer::clusters_for(pair.archive_bytes, geometry) +
                        packer::clusters_for(pair.hdr_bytes, geometry) +
                        packer::clusters_for(pair.list_bytes, geometry);
        }
        std::sort(placed.begin(), placed.end());
        std::vector<size_t> all(items.size());
        for (size_t i = 0; i < all.size(); ++i) all[i] = i;
        EXPECT_EQ(placed, all);
        // The batch of all the pairs, the pair folders' own clusters, and
        // the pairs' files.
        EXPECT_EQ(several.disks[0].clusters_used, clusters);
    }
}

// A set that one pair per disk already holds in as few disks keeps that
// plan, pair for pair; a full disk ends it, and a file that only fits the
// disk in the root's pair is not put in a folder.
TEST(DiskPlan, OnePairPerDiskWhereThatFits) {
    using packer::DiskEnd;
    const FloppyGeometry& geometry = *packer::floppy_geometry(360);
    const uint64_t unit = geometry.cluster_bytes;
    const uint64_t half = (geometry.clusters - 2) * unit / 2 + unit;
    std::vector<PlanItem> items = numbered({file("A.BIN", half), file("B.BIN", half), file("C.TXT", 10)});
    Plan plan = packer::plan_disks(items, geometry, [](const packer::PairCounts&) { return FixedFiles{}; });
    ASSERT_TRUE(plan.problems.empty());
    EXPECT_EQ(pair_counts(plan), (std::vector<size_t>{1, 1}));
    EXPECT_EQ(plan.one_pair_disks, 2u);
    EXPECT_EQ(ends(plan), (std::vector<DiskEnd>{DiskEnd::FULL, DiskEnd::FILES}));
    EXPECT_EQ(plan.disks[0].end_item, 1u);
    EXPECT_EQ(plan.disks[0].pairs[0].items, (std::vector<size_t>{0, 2}));

    // Two members of one name with other bytes: the second's pair folder
    // takes a cluster and its three files theirs. At the exact edge both
    // go on one disk; one byte more and one pair per disk is no worse, so
    // that plan stays.
    // The root's pair: 1 + 1 + 4 clusters; the folder 1; its pair 1 + 1 and
    // the rest.
    const uint64_t first = 4 * unit - packer::ARCHIVE_END_BYTES;
    const uint64_t exact = (geometry.clusters - 9) * unit - packer::ARCHIVE_END_BYTES;
    for (uint64_t extra : {uint64_t{0}, uint64_t{1}}) {
        SCOPED_TRACE(extra);
        std::vector<PlanItem> clash =
            numbered({in_folder("A", "SAME.DAT", first), in_folder("B", "SAME.DAT", exact + extra)});
        Plan two = packer::plan_disks(clash, geometry, [](const packer::PairCounts&) { return FixedFiles{}; });
        ASSERT_TRUE(two.problems.empty()) << two.problems.front();
        const std::vector<size_t> wanted = extra == 0 ? std::vector<size_t>{2} : std::vector<size_t>{1, 1};
        EXPECT_EQ(pair_counts(two), wanted);
        if (extra == 0) {
            EXPECT_EQ(two.disks[0].clusters_used, geometry.clusters);
        }
        EXPECT_EQ(two.disks[0].end, extra == 0 ? DiskEnd::FILES : DiskEnd::NAME);
    }
}

// Room reserved for the author's files: on disk 1 only, or on every disk,
// in clusters and in root directory slots, which also bound the pair
// folders a disk can have.
TEST(DiskPlan, ReservedRoom) {
    const FloppyGeometry& geometry = *packer::floppy_geometry(720);
    const uint64_t unit = geometry.cluster_bytes;
    const uint64_t exact = (geometry.clusters - 2) * unit - packer::ARCHIVE_END_BYTES;
    auto with = [](FixedFiles reserved) { return [reserved](const packer::PairCounts&) { return reserved; }; };
    FixedFiles first;
    first.first_disk_clusters = 1;
    FixedFiles every;
    every.every_disk_clusters = 1;

    // A file that fills a disk: with a cluster kept on disk 1 it goes on
    // disk 2, disk 1 holding only what was kept; kept on every disk, no
    // disk holds it.
    Plan on_two = packer::plan_disks(numbered({file("F.BIN", exact)}), geometry, with(first));
    ASSERT_TRUE(on_two.problems.empty()) << on_two.problems.front();
    ASSERT_EQ(on_two.disks.size(), 2u);
    EXPECT_TRUE(on_two.disks[0].pairs[0].items.empty());
    EXPECT_EQ(on_two.disks[0].clusters_used, 1u + 1u);  // kept, and the empty archive
    EXPECT_EQ(on_two.disks[1].clusters_used, geometry.clusters);
    Plan none = packer::plan_disks(numbered({file("F.BIN", exact)}), geometry, with(every));
    ASSERT_EQ(none.problems.size(), 1u);
    EXPECT_NE(none.problems[0].find("F.BIN: too large"), std::string::npos);
    Plan smaller = packer::plan_disks(numbered({file("F.BIN", exact - unit)}), geometry, with(every));
    ASSERT_TRUE(smaller.problems.empty());
    EXPECT_EQ(smaller.disks[0].clusters_used, geometry.clusters);

    // Root slots: 112, less the disk's own 3 files, the label and 106
    // kept, leave 2: one for a pair folder on disk 1, whose slots are
    // fewer by one still, 3 on every other disk.
    FixedFiles slots;
    slots.every_disk_entries = 106;
    slots.first_disk_entries = 1;
    std::vector<PlanItem> clash;
    for (char folder = 'A'; folder <= 'F'; ++folder)
        clash.push_back(in_folder(std::string(1, folder), "SAME.DAT", 10 + folder));
    Plan crowded = packer::plan_disks(numbered(clash), geometry, with(slots));
    ASSERT_TRUE(crowded.problems.empty());
    EXPECT_EQ(pair_counts(crowded), (std::vector<size_t>{2, 3, 1}));
    EXPECT_EQ(crowded.one_pair_disks, 6u);
    EXPECT_EQ(crowded.disks[0].end, packer::DiskEnd::FULL);
    slots.every_disk_entries = 108;
    EXPECT_FALSE(packer::plan_disks(numbered(clash), geometry, with(slots)).problems.empty());
}

TEST(DiskPlan, OnlyTheStandardSizesHaveAGeometry) {
    for (int kilobytes : {0, 180, 320, 359, 361, 1000, 1441, 1680, 2881}) {
        EXPECT_EQ(packer::floppy_geometry(kilobytes), nullptr) << kilobytes;
    }
}

}  // namespace
