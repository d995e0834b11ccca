// Disks turned dynamic and back with the partition tables changed by the
// real MBR and GPT drivers (through the deploy's table context), on image
// files that ldmtool, sfdisk and sgdisk then read as independent readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/gpt/ps_gpt_driver.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_convert.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_store.h"
#include "fdisk/ver2/ldm/ldm_table_context.h"
#include "fdisk/ver2/ldm/tests/convert_kit.h"
#include "fdisk/ver2/ldm/tests/database_image.h"
#include "fdisk/ver2/ldm/tests/tool_table.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/scheme_registry.h"
#include "fdisk/ver2/tests/pm_fixture.h"
#include "testkit/image_disk.h"

namespace {

using namespace LdmTest;
using Bag = Fdisk::NamedVars::VarContainer;

constexpr uint64_t kSectors = 131072;  // 64 MiB
constexpr uint32_t kDiskId = 1;
const char* kGroupGuid = "89abcdef-0123-4567-8899-aabbccddeeff";

// Runs the conversion against the registered scheme drivers. A test first writes a partition table
// with a tool, then calls Open(), which reads that table; group_ and ldisk_ are null until then.
class LdmConvertDriversIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves the fixture without a disk, and the test body is not run.
        if (const std::string missing = MissingConvertTool(); !missing.empty())
            GTEST_SKIP() << missing;
        path_ = dir_.File("disk.img");
        auto image = std::make_unique<TestSupport::ImageDisk>(
            TestSupport::ImageDisk::Create(path_, kSectors));
        image->SetGeometry(63, 254);
        // The raw pointers are taken before the moves. The image ends up owned by the DeviceDisk
        // and that by the computer in m_, so both pointers last as long as the disk stays there.
        image_ = image.get();
        auto disk = std::make_unique<Fdisk::DeviceDisk>(kDiskId, std::move(image));
        disk_ = disk.get();
        m_.computer().AddDisk(std::move(disk));
    }

    // Reads the disk through the drivers and makes the empty group the disk
    // is to join.
    void Open() {
        // The refresh has to come first, because Table() builds its context from the manager's
        // head layer and the portions below are taken from it.
        m_.manager().Refresh(Fdisk::PSManager::kFullRefresh);
        computer_ = std::make_unique<Fdisk::LdmComputer>();
        // The layer beneath as the dynamic-disk driver is shown it.
        computer_->portions = LowerOf(kDiskId, Table().Portions(kDiskId));
        // The group and the disk belong to computer_, so replacing the computer makes both
        // pointers stale.
        group_ = EmptyGroup(*computer_, kGroupGuid);
        ldisk_ = computer_->NewDisk(disk_);
        ldisk_->type = Fdisk::LdmDiskType::kBasic;
    }
    // The table requests go to the drivers of the portions the manager
    // shows now.
    Fdisk::Ldm::DriverTableContext Table() {
        return Fdisk::Ldm::DriverTableContext(m_.computer().GetDriverFactory(),
                                              m_.manager().GetHeadLayer());
    }
    void ConvertWithVolume() {
        auto table = Table();
        // The qualifier is needed because this method hides the kit's function of the same name.
        LdmTest::ConvertWithVolume(*group_, *ldisk_, table);
    }
    void BackToBasic() {
        // A disk that still carries a sub-disk is refused with kDiskNotEmpty, so the volume goes
        // first. The macro also returns from here if the helper stops on a fatal failure, which
        // would otherwise end just the helper.
        ASSERT_NO_FATAL_FAILURE(DeleteVolume(*group_));
        // The tables as the drivers read them now.
        m_.manager().Refresh(Fdisk::PSManager::kFullRefresh);
        auto table = Table();
        ASSERT_FALSE(Fdisk::Ldm::ConvertDiskToBasic(*group_, *ldisk_, &table).Failed());
    }
    std::string Ldmtool(const std::vector<std::string>& args) { return LdmtoolOn(path_, args); }
    std::string Run(std::vector<std::string> argv, const std::string& input = {}) {
        // The tool's name is replaced by what ToolTable finds for it, and the image path goes
        // last. Even Run({"sfdisk"}) therefore has an argv[1] for the failure message. A failing
        // tool is recorded without ending the test, and its output is still returned.
        argv[0] = ToolTable::Tool(argv[0].c_str());
        argv.push_back(path_);
        const ToolResult r = RunProgram(argv, input);
        EXPECT_TRUE(r.ok) << argv[1] << ": " << r.out;
        return r.out;
    }
    std::vector<uint8_t> Bytes(uint64_t first, uint64_t count) {
        return ReadImage(path_, first, count);
    }
    void Fill(uint64_t first, uint64_t count) { FillImage(path_, first, count); }

    TestSupport::TempDir dir_;
    // Members are destroyed in reverse order: computer_ goes before m_, which owns the disk that
    // ldisk_ was made from, the two scheme registrations also end before m_, and the folder goes
    // last.
    TestSupport::MasterScope m_;
    Fdisk::ScopedSchemeDriver mbr_{"MBR", [] { return std::make_unique<Fdisk::PSMbrDriver>(); }};
    Fdisk::ScopedSchemeDriver gpt_{"GPT", [] { return std::make_unique<Fdisk::PSGptDriver>(); }};
    std::string path_;
    TestSupport::ImageDisk* image_ = nullptr;
    Fdisk::Disk* disk_ = nullptr;
    std::unique_ptr<Fdisk::LdmComputer> computer_;
    Fdisk::LdmDiskGroup* group_ = nullptr;
    Fdisk::LdmDisk* ldisk_ = nullptr;
};

TEST_F(LdmConvertDriversIntegration, AnEmptyMbrDiskBecomesDynamicAndBack) {
    // The label matters although it holds no partitions, since a disk without a partition table
    // cannot be converted.
    Run({"sfdisk"}, "label: dos\n");
    Open();
    ConvertWithVolume();

    const std::string dump = Run({"sfdisk", "--dump"});
    // sfdisk pads the start to twelve characters, hence ten blanks before 63. The partition begins
    // after one track of the geometry given in SetUp.
    EXPECT_NE(dump.find("start=          63"), std::string::npos) << dump;
    EXPECT_NE(dump.find("type=42"), std::string::npos) << dump;
    Run({"sfdisk", "--verify"});
    const std::string group = Ldmtool({"show", "diskgroup", kGroupGuid});
    EXPECT_NE(group.find("\"Volume1\""), std::string::npos) << group;
    const std::string volume = Ldmtool({"show", "volume", kGroupGuid, "Volume1"});
    // The size is in sectors: 2048 of 512 bytes make 1 MiB.
    EXPECT_NE(volume.find("\"size\" : 2048"), std::string::npos) << volume;

    BackToBasic();
    const std::string after = Run({"sfdisk", "--dump"});
    EXPECT_EQ(after.find("type=42"), std::string::npos) << after;
    Run({"sfdisk", "--verify"});
    ToolRun rescan = RunLdmtool({"-d", path_, "scan"});
    // Looks for the group's GUID in the scan output, so the result does not depend on the exit
    // status of ldmtool.
    EXPECT_EQ(rescan.out.find(kGroupGuid), std::string::npos) << "no reader sees a dynamic disk";
}

TEST_F(LdmConvertDriversIntegration, AnMbrDiskWithAPartitionIsRefusedUntouched) {
    Run({"sfdisk"}, "label: dos\nstart=2048, size=8192, type=7\n");
    // The partition gets contents before the copy is taken, so that a stray write into it would
    // show. Fill works on the file by path and not through image_.
    Fill(2048, 8192);
    const std::string before = path_ + ".before";
    // Copied before Open(), so a write made while the drivers merely read the tables would be
    // noticed too.
    std::filesystem::copy_file(path_, before);
    Open();
    auto table = Table();
    EXPECT_TRUE(Fdisk::Ldm::InitializeLdmDisk(*group_, *ldisk_, true, &table).Failed());
    EXPECT_TRUE(image_->Written().empty()) << "nothing was written";
    // The empty list excepts no range from the comparison.
    EXPECT_TRUE(TestSupport::SameOutside(before, path_, {})) << "not a byte of the disk changed";
}

TEST_F(LdmConvertDriversIntegration, AGptDiskKeepsItsOtherPartitionsThroughDynamicAndBack) {
    // Alignment 1 makes sgdisk take the starts as given. Partition 2 is the reserved one, with
    // 36863 - 4096 + 1 = 32768 sectors. The conversion takes 2048 of them from its front for the
    // metadata partition, 4096 to 6143, and leaves 30720 from 6144 on.
    Run({"sgdisk", "-a", "1", "-n", "1:2048:4095", "-t", "1:EF00", "-n", "2:4096:36863", "-t",
         "2:0C01"});
    Fill(2048, 2048);
    const std::vector<uint8_t> efi = Bytes(2048, 2048);
    Open();
    ConvertWithVolume();

    const std::string print = Run({"sgdisk", "-p"});
    EXPECT_NE(print.find("LDM metadata partition"), std::string::npos) << print;
    EXPECT_NE(print.find("LDM data partition"), std::string::npos) << print;
    const std::string verify = Run({"sgdisk", "-v"});
    // sgdisk gives its verdict as text, so the text is matched in addition to the exit status that
    // Run checks.
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    const std::string group = Ldmtool({"show", "diskgroup", kGroupGuid});
    EXPECT_NE(group.find("\"Volume1\""), std::string::npos) << group;
    EXPECT_TRUE(Bytes(2048, 2048) == efi);

    BackToBasic();
    const std::string after = Run({"sgdisk", "-p"});
    // Both partition names looked for above contain LDM, so this one search covers the metadata
    // and the data partition.
    EXPECT_EQ(after.find("LDM"), std::string::npos) << after;
    EXPECT_NE(after.find("EF00"), std::string::npos) << after;
    EXPECT_TRUE(Bytes(2048, 2048) == efi) << "the EFI partition keeps its data";
    const std::string reverify = Run({"sgdisk", "-v"});
    EXPECT_NE(reverify.find("No problems found"), std::string::npos) << reverify;
    ToolRun rescan = RunLdmtool({"-d", path_, "scan"});
    EXPECT_EQ(rescan.out.find(kGroupGuid), std::string::npos) << "no reader sees a dynamic disk";
}

}  // namespace
