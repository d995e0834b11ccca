// The boot code of an MBR disk copied onto a dynamic disk made by the
// system's own conversion: only the boot code of sector 0 goes over, the
// PRIVHEAD and the rest of the first track stay, and ldmtool still reads
// the disk group.
#include <gtest/gtest.h>

#include <cstring>

#include "fdisk/ver2/device_disk.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fdisk/ver2/ldm/tests/convert_kit.h"
#include "fdisk/ver2/ldm/tests/tool_table.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/tests/kit/disk_kit.h"

namespace {

namespace P = DaParam;
constexpr uint64_t kSectors = 131072;  // 64 MiB
const char* kGroupGuid = "89abcdef-0123-4567-8899-aabbccddeeff";

class CopyMbrLdmIntegration : public TestSupport::LayerTest {};

}  // namespace

TEST_F(CopyMbrLdmIntegration, DynamicTargetKeepsItsDatabase) {
    if (const std::string missing = LdmTest::MissingConvertTool(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string tgt = TestSupport::MakeImage("dyn.img", kSectors * 512);
    ASSERT_TRUE(TestSupport::Sfdisk(tgt, "label: dos\n"));
    {
        auto image = std::make_unique<Fdisk::ImageFileDisk>(tgt);
        image->SetGeometry(63, 254);
        Fdisk::DeviceDisk disk(1, std::move(image));
        LdmTest::ToolTable table(tgt, kSectors);
        Fdisk::LdmComputer computer;
        computer.portions = table.Lower(1);
        Fdisk::LdmDiskGroup* group = LdmTest::EmptyGroup(computer, kGroupGuid);
        Fdisk::LdmDisk* ldisk = computer.NewDisk(&disk);
        ldisk->type = Fdisk::LdmDiskType::kBasic;
        LdmTest::ConvertWithVolume(*group, *ldisk, table);
    }
    // The group must be found before the copy too; otherwise the same check at the end would say
    // nothing about what the copy did.
    ASSERT_NE(LdmTest::LdmtoolOn(tgt, {"scan"}).find(kGroupGuid), std::string::npos);
    const std::string src = TestSupport::MakeImage("dynsrc.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(src, "label: dos\nstart=2048, size=4096, type=83\n"));
    {
        // The source's boot code and the rest of its first track get different bytes. 0xB0 fills
        // bytes 0 to 445, and 0xB1 fills sectors 1 to 62, so a copy that took more than sector 0
        // would show up on the target.
        std::vector<uint8_t> boot(446, 0xB0);
        TestSupport::WriteAt(src, 0, boot.data(), boot.size());
        std::vector<uint8_t> track(62 * 512, 0xB1);
        TestSupport::WriteAt(src, 512, track.data(), track.size());
    }
    // Taken after the conversion and before the layer opens the image, so the comparison below
    // covers just what the command and its commit wrote.
    const std::vector<uint8_t> before = TestSupport::ReadFile(tgt);
    ASSERT_TRUE(Open({src, tgt}));
    ASSERT_TRUE(SelectDisk(1));
    // The value is read while disk 1 is current; after the next selection the same parameter would
    // name the target.
    const da_value source_id = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(2));
    da_set_param(P::kCopyMbr, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(DaProcessor::Journal::Commit(nullptr).ok);
    const std::vector<uint8_t> after = TestSupport::ReadFile(tgt);
    // One differing sector, number 0, proves both that the boot code arrived and that the first
    // track behind it stayed.
    EXPECT_EQ(TestSupport::DifferingSectors(before, after), std::vector<uint64_t>{0});
    // 446 + 66 = 512: the four 16-byte table entries and the two signature bytes, up to the end of
    // the sector.
    EXPECT_EQ(std::memcmp(after.data() + 446, before.data() + 446, 66), 0)
        << "the table with its 0x42 entry stays";
    EXPECT_EQ(after[0], 0xB0);
    const std::string scan = LdmTest::LdmtoolOn(tgt, {"scan"});
    EXPECT_NE(scan.find(kGroupGuid), std::string::npos) << scan;
    const std::string volume = LdmTest::LdmtoolOn(tgt, {"show", "volume", kGroupGuid, "Volume1"});
    EXPECT_NE(volume.find("\"simple\""), std::string::npos) << volume;
}
