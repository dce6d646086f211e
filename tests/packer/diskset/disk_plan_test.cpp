// The disk plan on its own, for every floppy size: the geometry against the
// FAT12 layout of the physical format, and placement at the exact edge of a
// disk's clusters and of its root directory's slots.
#include <gtest/gtest.h>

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

TEST(DiskPlan, OnlyTheStandardSizesHaveAGeometry) {
    for (int kilobytes : {0, 180, 320, 359, 361, 1000, 1441, 1680, 2881}) {
        EXPECT_EQ(packer::floppy_geometry(kilobytes), nullptr) << kilobytes;
    }
}

}  // namespace
