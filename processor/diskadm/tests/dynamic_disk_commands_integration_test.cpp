// Whole-disk commands on a dynamic disk made by the system's own
// conversion, judged by ldmtool and sfdisk. The boot code of an MBR disk
// copied onto it: only the boot code of sector 0 goes over, the PRIVHEAD
// and the rest of the first track stay, and ldmtool still reads the disk
// group. The disk cleared: its table and its whole database go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/tests/tool_table.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "storage/tests/kit/disk_kit.h"

namespace {

namespace P = DaParam;
constexpr uint64_t kSectors = 131072;  // 64 MiB
const char* kGroupGuid = "89abcdef-0123-4567-8899-aabbccddeeff";

class DynamicDiskCommandsIntegration : public TestSupport::LayerTest {};

// The sectors of the image that begin with a structure of a dynamic
// disk's private region.
std::vector<uint64_t> DatabaseSectors(const std::vector<uint8_t>& image) {
    std::vector<uint64_t> found;
    for (uint64_t s = 0; (s + 1) * 512 <= image.size(); ++s)
        for (const char* magic : {"PRIVHEAD", "TOCBLOCK", "VMDB", "VBLK", "KLOG"})
            if (std::memcmp(image.data() + s * 512, magic, std::strlen(magic)) == 0)
                found.push_back(s);
    return found;
}

}  // namespace

TEST_F(DynamicDiskCommandsIntegration, CopiedBootCodeKeepsTheDatabase) {
    if (const std::string missing = LdmTest::MissingConvertTool(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string tgt = TestSupport::MakeImage("dyn.img", kSectors * 512);
    ASSERT_TRUE(TestSupport::Sfdisk(tgt, "label: dos\n"));
    LdmTest::MakeDynamicImage(tgt, kSectors, kGroupGuid);
    if (HasFatalFailure()) return;
    ASSERT_NE(LdmTest::LdmtoolOn(tgt, {"scan"}).find(kGroupGuid), std::string::npos);
    const std::string src = TestSupport::MakeImage("dynsrc.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(src, "label: dos\nstart=2048, size=4096, type=83\n"));
    {
        std::vector<uint8_t> boot(446, 0xB0);
        TestSupport::WriteAt(src, 0, boot.data(), boot.size());
        std::vector<uint8_t> track(62 * 512, 0xB1);
        TestSupport::WriteAt(src, 512, track.data(), track.size());
    }
    const std::vector<uint8_t> before = TestSupport::ReadFile(tgt);
    ASSERT_TRUE(Open({src, tgt}));
    ASSERT_TRUE(SelectDisk(1));
    const da_value source_id = da_get_param(P::kCurDisk);
    ASSERT_TRUE(SelectDisk(2));
    da_set_param(P::kCopyMbr, source_id);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(DaProcessor::Journal::Commit(nullptr).ok);
    const std::vector<uint8_t> after = TestSupport::ReadFile(tgt);
    EXPECT_EQ(TestSupport::DifferingSectors(before, after), std::vector<uint64_t>{0});
    EXPECT_EQ(std::memcmp(after.data() + 446, before.data() + 446, 66), 0)
        << "the table with its 0x42 entry stays";
    EXPECT_EQ(after[0], 0xB0);
    const std::string scan = LdmTest::LdmtoolOn(tgt, {"scan"});
    EXPECT_NE(scan.find(kGroupGuid), std::string::npos) << scan;
    const std::string volume = LdmTest::LdmtoolOn(tgt, {"show", "volume", kGroupGuid, "Volume1"});
    EXPECT_NE(volume.find("\"simple\""), std::string::npos) << volume;
}

TEST_F(DynamicDiskCommandsIntegration, ClearedDiskLeavesNoDatabaseBehind) {
    if (const std::string missing = LdmTest::MissingConvertTool(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string img = TestSupport::MakeImage("dynclear.img", kSectors * 512);
    ASSERT_TRUE(TestSupport::Sfdisk(img, "label: dos\n"));
    LdmTest::MakeDynamicImage(img, kSectors, kGroupGuid);
    if (HasFatalFailure()) return;
    ASSERT_NE(LdmTest::LdmtoolOn(img, {"scan"}).find(kGroupGuid), std::string::npos);
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    const std::vector<uint64_t> database = DatabaseSectors(before);
    ASSERT_FALSE(database.empty());
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(SelectDisk(1));
    da_set_param(P::kClearDisk, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);
    ASSERT_TRUE(DaProcessor::Journal::Commit(nullptr).ok);
    const std::vector<uint8_t> after = TestSupport::ReadFile(img);
    EXPECT_EQ(DatabaseSectors(after), std::vector<uint64_t>{});
    EXPECT_EQ(LdmTest::LdmtoolOn(img, {"scan"}).find(kGroupGuid), std::string::npos);
    const std::string dump = TestSupport::RunOutput({"sfdisk", "-d", img});
    EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("type=42"), std::string::npos) << dump;
    // Beside the table, only the PRIVHEAD and the private region it names
    // change: the sectors of the volume that went keep their bytes.
    Fdisk::Ldm::PrivHead head;
    ASSERT_FALSE(Fdisk::Ldm::DecodePrivHead(before.data() + 6 * 512, head).Failed());
    for (uint64_t s : database)
        EXPECT_TRUE(s == 6 ||
                    (s >= head.private_start && s < head.private_start + head.private_size))
            << "database sector " << s << " outside the region the PRIVHEAD names";
    for (uint64_t s : TestSupport::DifferingSectors(before, after))
        EXPECT_TRUE(s == 0 || s == 6 ||
                    (s >= head.private_start && s < head.private_start + head.private_size))
            << "sector " << s;
}
