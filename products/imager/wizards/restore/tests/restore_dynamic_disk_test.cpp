// A whole archived disk restored through the wizard onto a dynamic disk
// made by the system's own conversion, holding one simple volume: the
// wizard asks before the volumes go, and Next waits for leave to delete
// them. Kept ("No"), the page stays, Back takes the plan back and the disk
// keeps every byte, its group still read by ldmtool; let go ("Yes"), the
// disk becomes the archived one, judged by sfdisk, e2fsck and the tree,
// and no piece of its dynamic-disk database is left for a tool to find.
// Beside it, which question each kind of destination disk brings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/tests/tool_table.h"
#include "processor/diskadm/da_journal.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;
constexpr uint64_t kSourceSectors = kStart + kSectors + 2048;
constexpr uint64_t kDynamicSectors = 131072;
constexpr const char* kGroupGuid = "89abcdef-0123-4567-8899-aabbccddeeff";
constexpr const char* kDelete =
    "Yes, I want to delete all the volumes on the destination hard disk drive before "
    "restoring.";
constexpr const char* kKeep = "No, I do not want to delete the volumes.";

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

class RestoreDynamicDiskIntegration : public RestoreDiskKit::Stage {
protected:
    bool makeDisks() override {
        if (!LdmTest::MissingConvertTool().empty()) return false;
        const std::string source =
            MakeDisk("source.img", kSourceSectors * 512,
                     "label: dos\nlabel-id: 0x5eed0001\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        const std::string target = MakeDisk("dynamic.img", kDynamicSectors * 512, "label: dos\n");
        if (source.empty() || target.empty()) return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "tree")) return false;
        LdmTest::MakeDynamicImage(target, kDynamicSectors, kGroupGuid);
        if (HasFailure()) return false;
        RestoreDiskKit::Disks() = {{source}, {target, targetSectorsPerTrack_, targetMaxHead_}};
        return true;
    }
    // The geometry the machine reports for the dynamic disk (0: the usual).
    uint8_t targetSectorsPerTrack_ = 0, targetMaxHead_ = 0;
    static std::string Target() { return RestoreDiskKit::Disks()[1].path; }
    // The disk groups ldmtool finds on the dynamic disk.
    static std::string Groups() {
        const Platform::RunResult r = TestSupport::RunTool({"ldmtool", "-d", Target(), "scan"});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // Let go on the dynamic disk's page: the restore runs over the disk.
    void RestoreOverIt(FXQRestoreImageWizard* w) {
        Press(FindRadio(w, kDelete));
        EXPECT_TRUE(w->getNextButton()->isEnabled());
        NextWithoutBox(w);
        NoFurtherItem(w);
        ProceedToSuccess(w);
        if (HasFatalFailure()) return;
    }
    // No structure of the dynamic disk's database is left on it, nor does
    // ldmtool find its group.
    void ExpectNoDatabase() {
        EXPECT_EQ(Groups().find(kGroupGuid), std::string::npos) << Groups();
        EXPECT_EQ(DatabaseSectors(TestSupport::ReadFile(Target())), std::vector<uint64_t>{})
            << "the dynamic disk's database went with its volumes";
    }
    // From the source page to the dynamic disk's page.
    void ToDynamicDiskPage(FXQRestoreImageWizard* w) {
        PickDisk(w, kDynamicSectors);
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NonEmptyDynamicDisk)
            << "a dynamic disk holding a volume is asked for";
    }
};

TEST_F(RestoreDynamicDiskIntegration, TheVolumesGoOnlyWithLeave) {
    if (const std::string missing = LdmTest::MissingConvertTool(); !missing.empty())
        GTEST_SKIP() << missing;
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff", "cmp"}))
        return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_NE(Groups().find(kGroupGuid), std::string::npos) << "the fixture is a dynamic disk";
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    ASSERT_FALSE(DatabaseSectors(before[1]).empty());
    const std::string kept = dir_.File("dynamic-before.img");
    std::filesystem::copy_file(Target(), kept);
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    if (!HasFatalFailure()) {
        PickDisk(w, kSourceSectors);
        NextWithoutBox(w);
    }
    if (!HasFatalFailure()) {
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
        ToDynamicDiskPage(w);
    }
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    EXPECT_FALSE(w->getNextButton()->isEnabled()) << "Next waits for leave to delete";
    // Kept: Next stays off and does nothing; Back takes the plan back.
    Press(FindRadio(w, kKeep));
    EXPECT_FALSE(w->getNextButton()->isEnabled());
    Next(w);
    EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::NonEmptyDynamicDisk) << "the page stays";
    Back(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "back takes the disk's plan back";
    EXPECT_TRUE(Snapshot() == before) << "nothing was written";
    const Platform::RunResult same = TestSupport::RunTool({"cmp", kept, Target()});
    EXPECT_EQ(same.status, 0) << same.out << same.err;
    EXPECT_NE(Groups().find(kGroupGuid), std::string::npos);
    // Let go: the restore runs over it.
    ToDynamicDiskPage(w);
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    EXPECT_FALSE(w->getNextButton()->isEnabled()) << "asked again for the new plan";
    Press(FindRadio(w, kDelete));
    Picture(w, "restore_dynamic_disk_page_from_target");
    RestoreOverIt(w);
    delete w;

    const std::string& source = RestoreDiskKit::Disks()[0].path;
    const std::vector<TestSupport::DumpEntry> archived = TestSupport::SfdiskEntries(source);
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(Target());
    ASSERT_EQ(got.size(), archived.size()) << TestSupport::SfdiskDump(Target());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start, archived[i].start) << i;
        EXPECT_EQ(got[i].size, archived[i].size) << i;
        EXPECT_EQ(got[i].type, archived[i].type) << i;
    }
    EXPECT_EQ(TestSupport::SfdiskLabelId(Target()), TestSupport::SfdiskLabelId(source));
    ASSERT_EQ(got.size(), 1u);
    ExpectTree(Target(), got[0].start, got[0].size, "tree");
    ExpectNoDatabase();
    EXPECT_TRUE(Snapshot()[0] == before[0]) << "the archived disk is untouched";
}

// A dynamic disk whose heads and sectors per track, as the machine reports
// them, are not the archived disk's (sfdisk's 255 heads of 63): the disk is
// laid out anew on its cylinders (a new table after the disk was cleared),
// and its database goes all the same.
class RestoreReshapedDynamicDiskIntegration : public RestoreDynamicDiskIntegration {
protected:
    RestoreReshapedDynamicDiskIntegration() {
        targetSectorsPerTrack_ = 32;
        targetMaxHead_ = 63;
    }
};

TEST_F(RestoreReshapedDynamicDiskIntegration, TheDiskIsLaidOutAnewWithoutItsDatabase) {
    if (const std::string missing = LdmTest::MissingConvertTool(); !missing.empty())
        GTEST_SKIP() << missing;
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    if (!HasFatalFailure()) {
        PickDisk(w, kSourceSectors);
        NextWithoutBox(w);
    }
    if (!HasFatalFailure()) ToDynamicDiskPage(w);
    if (!HasFatalFailure()) RestoreOverIt(w);
    delete w;
    if (HasFatalFailure()) return;
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(Target());
    ASSERT_EQ(got.size(), 1u) << TestSupport::SfdiskDump(Target());
    EXPECT_EQ(got[0].type, 0x83u);
    EXPECT_EQ(got[0].start, uint64_t(targetSectorsPerTrack_))
        << "after the first track of the disk's own geometry";
    EXPECT_EQ(TestSupport::ToolStatus({"sfdisk", "--verify", Target()}), 0)
        << TestSupport::SfdiskDump(Target());
    ExpectTree(Target(), got[0].start, got[0].size, "tree");
    ExpectNoDatabase();
}

// Destination disks of every kind, each of its own size: blank, with an
// MBR partition, with a GPT partition (sgdisk), dynamic with a volume and
// dynamic with its volume deleted again.
constexpr uint64_t kBlank = 49152, kMbr = 57344, kGpt = 65536, kEmptyDynamic = 98304;
constexpr const char* kEmptyGroupGuid = "01234567-0123-4567-8899-aabbccddeeff";

class RestoreDestinationKindsIntegration : public RestoreDynamicDiskIntegration {
protected:
    bool makeDisks() override {
        if (!LdmTest::MissingConvertTool().empty() || !RestoreDynamicDiskIntegration::makeDisks())
            return false;
        const std::string blank = MakeDisk("blank.img", kBlank * 512, "");
        const std::string mbr =
            MakeDisk("mbr.img", kMbr * 512, "label: dos\nstart=2048, size=8192, type=83\n");
        const std::string gpt = MakeDisk("gpt.img", kGpt * 512, "");
        const std::string empty = MakeDisk("emptydynamic.img", kEmptyDynamic * 512, "label: dos\n");
        if (blank.empty() || mbr.empty() || gpt.empty() || empty.empty()) return false;
        if (TestSupport::RunTool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:8300", gpt}).status != 0)
            return false;
        LdmTest::MakeDynamicImage(empty, kEmptyDynamic, kEmptyGroupGuid, false);
        if (HasFailure()) return false;
        for (const std::string& d : {blank, mbr, gpt, empty})
            RestoreDiskKit::Disks().push_back({d});
        return true;
    }
};

TEST_F(RestoreDestinationKindsIntegration, TheQuestionFollowsWhatTheDestinationHolds) {
    if (const std::string missing = LdmTest::MissingConvertTool(); !missing.empty())
        GTEST_SKIP() << missing;
    if (!TestSupport::RequireTools({"sfdisk", "sgdisk", "mkfs.ext3"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSourcePage(w, "disk.qar");
    if (!HasFatalFailure()) {
        PickDisk(w, kSourceSectors);
        NextWithoutBox(w);
    }
    if (HasFatalFailure()) {
        delete w;
        return;
    }
    const struct {
        const char* disk;
        uint64_t sectors;
        int32_t page;
    } cases[] = {
        {"blank", kBlank, FXQRestorePageId::NextSelection},
        {"MBR partition", kMbr, FXQRestorePageId::NonEmptyDisk},
        {"GPT partition", kGpt, FXQRestorePageId::NonEmptyDisk},
        {"dynamic volume", kDynamicSectors, FXQRestorePageId::NonEmptyDynamicDisk},
        {"dynamic, no volume", kEmptyDynamic, FXQRestorePageId::NextSelection},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget) << c.disk;
        PickDisk(w, c.sectors);
        NextWithoutBox(w);
        EXPECT_EQ(w->getCurrentPageId(), c.page) << c.disk;
        Back(w);
        EXPECT_TRUE(da_journal_nothing_to_do(false)) << c.disk << ": back takes the plan back";
    }
    delete w;
    EXPECT_TRUE(Snapshot() == before) << "nothing was written";
}

}  // namespace
