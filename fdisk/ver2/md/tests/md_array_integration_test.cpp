// Whole arrays laid on image files, as the MD driver's tests read them,
// examined member by member by mdadm on loop devices over the member
// partitions: mdadm must take them as one array of the geometry and size
// our driver lays out.
#include <gtest/gtest.h>

#include <algorithm>

#include "fdisk/ver2/md/md_partition_extent.h"
#include "fdisk/ver2/md/ps_md_driver.h"
#include "fdisk/ver2/md/tests/array_kit.h"
#include "fdisk/ver2/md/tests/fixture_root.h"
#include "fdisk/ver2/md_location.h"

namespace {

using namespace TestSupport;

// Collects the array locations among the portions it visits. The pointers are borrowed from those
// portions and are good only while the portions live.
struct Arrays : Fdisk::LocationVisitor {
    using Fdisk::LocationVisitor::Visit;
    void Visit(Fdisk::MDLocation& l) override { found.push_back(&l); }
    std::vector<Fdisk::MDLocation*> found;
};

// Each case is checked twice: mdadm reads the superblock of each member by itself, then the driver
// gets the same partitions together and must show one array with the expected size and contents.
TEST(MDArrayIntegration, LaidArraysAreOneArrayToMdadmAndToUs) {
    if (!IsRoot()) GTEST_SKIP() << "loop devices need root";
    if (!TestSupport::RequireTool("mdadm")) return;
    FixtureRoot quiet;  // no running arrays
    struct Case {
        const MDVersion* version;
        int32_t level;
        uint32_t layout;
        const char* layout_name;
    };
    const Case cases[] = {{&Version90(), 5, 2, "left-symmetric"},
                          {&Version10(), 5, 0, "left-asymmetric"},
                          {&Version11(), 0, 0, ""},
                          {&Version12(), 5, 3, "right-symmetric"},
                          {&Version12(), 1, 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version->name) + " level " + std::to_string(c.level));
        LaidArray array(quiet.Dir(), {c.version, c.level, 3, c.layout}, 1);
        Fdisk::PortionMap parts;
        std::string uuid;
        for (uint32_t i = 0; i < 3; ++i) {
            Fdisk::InsertPortion(parts, array.Portion(i));
            // The loop device covers the partition alone, 4194304 bytes from byte 1048576, so that
            // mdadm finds a superblock placed from the partition's end where the member has it.
            LoopDevice loop(array.Disk(i).Path(), kPartStart * 512,
                            array.Shape().member_sectors * 512);
            ASSERT_TRUE(loop.Ok()) << loop.Why();
            auto r = RunTool({"mdadm", "--examine", loop.Device()});
            ASSERT_EQ(r.status, 0) << r.err;
            // mdadm names this line differently for 0.90 and for version 1 superblocks.
            const std::string id = ReportValue(r.out, c.version->is90 ? "UUID" : "Array UUID");
            EXPECT_FALSE(id.empty());
            // The first member sets the UUID that the others must repeat.
            if (i == 0) uuid = id;
            EXPECT_EQ(id, uuid) << "member " << i;
            EXPECT_EQ(ReportValue(r.out, "Raid Level"), "raid" + std::to_string(c.level));
            EXPECT_EQ(ReportValue(r.out, "Raid Devices"), "3");
            if (c.level != 0) {  // mdadm shows no size for stripes of members alone
                const std::string size = ReportValue(r.out, "Array Size");
                // mdadm prints further units after the first number, so the text is cut at the
                // first space. The array size is in sectors of 512 bytes, hence the half.
                EXPECT_EQ(size.substr(0, size.find(' ')), std::to_string(array.ArraySize() / 2))
                    << "mdadm counts in KiB";
            }
            if (c.layout_name[0]) {
                EXPECT_EQ(ReportValue(r.out, "Layout"), c.layout_name);
            }
            // A 0.90 report has no role line; its members are listed in a table instead.
            if (!c.version->is90) {
                EXPECT_EQ(ReportValue(r.out, "Device Role"), "Active device " + std::to_string(i));
            }
            // Members whose data starts at sector 0 have no offset to compare.
            if (array.Member(i).description.data_offset) {
                EXPECT_EQ(ReportValue(r.out, "Data Offset"),
                          std::to_string(array.Member(i).description.data_offset) + " sectors");
            }
        }
        Fdisk::PSMDDriver driver;
        // The raw layer is empty: the array has to be found from the member partitions alone.
        ASSERT_FALSE(driver.ProcessDisks(Fdisk::PortionMap(), parts).Failed());
        Arrays a;
        for (const auto& [id, p] : driver.GetPortions()) p.GetLocation().Accept(a);
        // Must stop here on failure, as the next lines index the first array.
        ASSERT_EQ(a.found.size(), 1u);
        EXPECT_EQ(a.found[0]->GetSize(), array.ArraySize());
        EXPECT_EQ(FirstWrongSector(*a.found[0]->GetDisk(), array.ArraySize(), 1), -1);
    }
}

}  // namespace

namespace {

TEST(MDArrayIntegration, TheGptRaidTypeIsTheOneSgdiskWrites) {
    if (!TestSupport::RequireTool("sgdisk")) return;
    TempDir dir;
    auto disk = ImageDisk::Create(dir.File("gpt.img"), 65536);
    auto r = RunTool({"sgdisk", "--new=1:2048:+1M", "--typecode=1:FD00", disk.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first entry of the partition array at sector 2 starts with its type.
    const auto entry = disk.ReadBytes(2 * 512, 16);
    // Compares the 16 bytes as they lie on disk, where the first three GUID fields are
    // little-endian. The constant must therefore hold the disk order, not the order of the printed
    // form.
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), Fdisk::MD::kGptRaidType.bytes));
}

}  // namespace
