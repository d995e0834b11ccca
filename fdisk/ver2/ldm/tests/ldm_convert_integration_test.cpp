// Disks converted to dynamic disks and back on image files, with the
// partition table changed by sfdisk and sgdisk and the result read by
// ldmtool, sfdisk and sgdisk as readers independent of the system.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_convert.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/tests/convert_kit.h"
#include "fdisk/ver2/ldm/tests/database_image.h"
#include "fdisk/ver2/ldm/tests/tool_table.h"
#include "testkit/temp_dir.h"

namespace {

using namespace LdmTest;
namespace K = Fdisk::Keys;

constexpr uint64_t kSectors = 131072;  // 64 MiB
constexpr uint32_t kDiskId = 1;
const char* kGroupGuid = "89abcdef-0123-4567-8899-aabbccddeeff";

// The disk over the image file, with the geometry the start of the
// database is counted from.
std::unique_ptr<Fdisk::DeviceDisk> OpenDisk(const std::string& path) {
    auto image = std::make_unique<Fdisk::ImageFileDisk>(path);
    // Without this the track length would not be 63, and the partition start the MBR test expects
    // depends on it.
    image->SetGeometry(63, 254);
    return std::make_unique<Fdisk::DeviceDisk>(kDiskId, std::move(image));
}

// Here table changes go through ToolTable instead of the drivers. A test writes the table with a
// tool first and calls Open() afterwards, because Open() takes the portions from the table as it
// stands at that moment.
class LdmConvertIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, so table_ stays null and the test body does not
        // run.
        if (const std::string missing = MissingConvertTool(); !missing.empty())
            GTEST_SKIP() << missing;
        path_ = dir_ + "/disk.img";
        Fdisk::ImageFileDisk::Create(path_, kSectors);
        table_ = std::make_unique<ToolTable>(path_, kSectors);
    }
    // Drops the disk over the image before the members, the folder among them, are destroyed. This
    // also runs after a skip, when disk_ is still null and the reset does nothing.
    void TearDown() override { disk_.reset(); }

    // A computer with an empty group (its disk-group record only) and the
    // image as a basic disk.
    void Open() {
        disk_ = OpenDisk(path_);
        computer_ = std::make_unique<Fdisk::LdmComputer>();
        computer_->portions = table_->Lower(kDiskId);
        // Both pointers lead into computer_, which keeps ownership; a second Open() would replace
        // it and them.
        group_ = EmptyGroup(*computer_, kGroupGuid);
        ldisk_ = computer_->NewDisk(disk_.get());
        ldisk_->type = Fdisk::LdmDiskType::kBasic;
    }
    // Converts, makes one simple volume and writes the database.
    void ConvertWithVolume() { LdmTest::ConvertWithVolume(*group_, *ldisk_, *table_); }
    std::string Ldmtool(const std::vector<std::string>& args) { return LdmtoolOn(path_, args); }
    // Our own loader over the table as it now is.
    std::unique_ptr<Fdisk::LdmComputer> Reload() {
        // A fresh computer is filled from the image, so what it shows was really written and is
        // not left over in group_. A failed load does not end the test, which is why callers check
        // the number of groups before using front().
        auto c = std::make_unique<Fdisk::LdmComputer>();
        EXPECT_FALSE(
            Fdisk::LoadLdmDatabase({{kDiskId, disk_.get()}}, table_->Lower(kDiskId), *c).Failed());
        return c;
    }
    std::vector<uint8_t> Bytes(uint64_t first, uint64_t count) {
        return ReadImage(path_, first, count);
    }
    void Fill(uint64_t first, uint64_t count) { FillImage(path_, first, count); }
    void BackToBasic() {
        // The volume has to go first, as conversion back is refused while the disk has sub-disks.
        // If deleting it fails fatally, the macro returns before the conversion is tried.
        ASSERT_NO_FATAL_FAILURE(DeleteVolume(*group_));
        ASSERT_FALSE(Fdisk::Ldm::ConvertDiskToBasic(*group_, *ldisk_, table_.get()).Failed());
    }

    TestSupport::TempDir folder_;
    // Initialised from folder_, which must therefore stay declared above it.
    std::string dir_ = folder_.Path(), path_;
    std::unique_ptr<ToolTable> table_;
    std::unique_ptr<Fdisk::DeviceDisk> disk_;
    std::unique_ptr<Fdisk::LdmComputer> computer_;
    Fdisk::LdmDiskGroup* group_ = nullptr;
    Fdisk::LdmDisk* ldisk_ = nullptr;
};

TEST_F(LdmConvertIntegration, AnEmptyMbrDiskBecomesDynamicAndBack) {
    // The script on standard input creates an MBR with no partitions. Some partition table must
    // exist, or the conversion is refused.
    ASSERT_TRUE(RunProgram({ToolTable::Tool("sfdisk"), path_}, "label: dos\n").ok);
    Open();
    ConvertWithVolume();

    const std::string dump = RunProgram({ToolTable::Tool("sfdisk"), "--dump", path_}).out;
    // The start is one track, 63 sectors, right-aligned by sfdisk in twelve characters; the blanks
    // are part of the match.
    EXPECT_NE(dump.find("start=          63"), std::string::npos) << dump;
    EXPECT_NE(dump.find("type=42"), std::string::npos) << dump;
    const std::string scan = Ldmtool({"scan"});
    EXPECT_NE(scan.find(kGroupGuid), std::string::npos) << scan;
    const std::string group = Ldmtool({"show", "diskgroup", kGroupGuid});
    EXPECT_NE(group.find("\"Dg0\""), std::string::npos) << group;
    EXPECT_NE(group.find("\"Volume1\""), std::string::npos) << group;
    const std::string volume = Ldmtool({"show", "volume", kGroupGuid, "Volume1"});
    EXPECT_NE(volume.find("\"simple\""), std::string::npos) << volume;
    // Counted in sectors, so 2048 stands for 1 MiB.
    EXPECT_NE(volume.find("\"size\" : 2048"), std::string::npos) << volume;

    // The system's own loader must agree with ldmtool about the same database. This has to happen
    // before BackToBasic() takes the volume away.
    auto loaded = Reload();
    ASSERT_EQ(loaded->groups.size(), 1u);
    EXPECT_TRUE(loaded->groups.front()->FindRecordByName("Volume1"));

    BackToBasic();
    const std::string after = RunProgram({ToolTable::Tool("sfdisk"), "--dump", path_}).out;
    EXPECT_EQ(after.find("type=42"), std::string::npos) << after;
    // The table no longer shows type 42; the scan checks separately that ldmtool finds no group on
    // the image either.
    ToolRun rescan = RunLdmtool({"-d", path_, "scan"});
    EXPECT_EQ(rescan.out.find(kGroupGuid), std::string::npos) << "no reader sees a dynamic disk";
}

TEST_F(LdmConvertIntegration, AnMbrDiskWithAPartitionIsRefusedUntouched) {
    ASSERT_TRUE(RunProgram({ToolTable::Tool("sfdisk"), path_},
                           "label: dos\nstart=2048, size=8192, type=7\n")
                    .ok);
    Fill(2048, 8192);
    // Holds the whole image, 131072 * 512 = 67,108,864 bytes, so a change anywhere shows,
    // including the table itself. It is taken after Fill and before Open(), so reading the disk
    // must not alter it either.
    const std::vector<uint8_t> before = Bytes(0, kSectors);
    Open();
    // The partition occupies sectors 2048 to 10239, and an MBR disk with a data partition must be
    // refused before the table or the disk is touched.
    EXPECT_TRUE(Fdisk::Ldm::InitializeLdmDisk(*group_, *ldisk_, true, table_.get()).Failed());
    EXPECT_TRUE(Bytes(0, kSectors) == before) << "not a byte of the disk changed";
}

TEST_F(LdmConvertIntegration, AGptDiskKeepsItsOtherPartitionsThroughDynamicAndBack) {
    // Partition 1 is an EFI partition of 2048 sectors that must survive. Partition 2 is the
    // reserved partition, 32768 sectors long, and supplies the 2048 sectors of the private region.
    // The free space from sector 36864 on is left for the data partition.
    ASSERT_TRUE(RunProgram({ToolTable::Tool("sgdisk"), "-a", "1", "-n", "1:2048:4095", "-t",
                            "1:EF00", "-n", "2:4096:36863", "-t", "2:0C01", path_})
                    .ok);
    Fill(2048, 2048);
    // The snapshot covers exactly partition 1, sectors 2048 to 4095, and is compared once after
    // the conversion and again after the way back.
    const std::vector<uint8_t> efi = Bytes(2048, 2048);
    Open();
    ConvertWithVolume();

    const std::string print = RunProgram({ToolTable::Tool("sgdisk"), "-p", path_}).out;
    EXPECT_NE(print.find("LDM metadata partition"), std::string::npos) << print;
    EXPECT_NE(print.find("LDM data partition"), std::string::npos) << print;
    const ToolResult verify = RunProgram({ToolTable::Tool("sgdisk"), "-v", path_});
    // Needs both a good exit status and the message, since the message is what states that sgdisk
    // found the table consistent.
    EXPECT_TRUE(verify.ok && verify.out.find("No problems found") != std::string::npos)
        << verify.out;
    const std::string group = Ldmtool({"show", "diskgroup", kGroupGuid});
    EXPECT_NE(group.find("\"Volume1\""), std::string::npos) << group;
    auto loaded = Reload();
    ASSERT_EQ(loaded->groups.size(), 1u);
    EXPECT_TRUE(loaded->groups.front()->FindRecordByName("Volume1"));
    EXPECT_TRUE(Bytes(2048, 2048) == efi);

    BackToBasic();
    const std::string after = RunProgram({ToolTable::Tool("sgdisk"), "-p", path_}).out;
    // Neither LDM partition may remain, and both carry LDM in their names.
    EXPECT_EQ(after.find("LDM"), std::string::npos) << after;
    EXPECT_TRUE(Bytes(2048, 2048) == efi) << "the EFI partition keeps its data";
    EXPECT_TRUE(RunProgram({ToolTable::Tool("sgdisk"), "-v", path_}).ok);
    ToolRun rescan = RunLdmtool({"-d", path_, "scan"});
    EXPECT_EQ(rescan.out.find(kGroupGuid), std::string::npos) << "no reader sees a dynamic disk";
}

}  // namespace
