// The resize page of the restore wizard, asked because the archive lies on
// a removable drive (a folder of the test that reports itself as one): its
// choice decides which disks take an archived disk. Kept sizes take a
// larger disk of the same geometry as it is and refuse a disk of another
// geometry (the box says why, the page stays, nothing is planned or
// written); resizing lays the partitions out anew on that disk's
// cylinders. Each restore is judged by sfdisk, e2fsck and the tree; the
// disks the restore must not touch keep every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/posix_dir.h"
#include "processor/diskadm/da_journal.h"
#include "processor/string.h"
#include "products/imager/wizards/fxq_network_browser.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"

namespace {

constexpr uint64_t kStart = 2048, kSectors = 16384;
constexpr uint64_t kSourceSectors = kStart + kSectors + 2048;
constexpr uint8_t kSectorsPerTrack = 32, kMaxHead = 63;

// The location folder, and every folder opened from it, as a drive of the
// kind reports them (a removable drive unless a case sets another).
inline int32_t& DriveKind() {
    static int32_t kind = FXQFileKind::Removable;
    return kind;
}

class RemovableDir : public posix_dir {
public:
    using posix_dir::posix_dir;
    uint32_t GetDirectoryType() override { return uint32_t(DriveKind()); }
    posix_dir* OpenDirectory(const char16_t* name) override {
        return Removable(posix_dir::OpenDirectory(name));
    }
    posix_dir* OpenDirectoryAt(i_dir::iterator* at) override {
        return Removable(posix_dir::OpenDirectoryAt(at));
    }
    posix_dir* OpenDirectoryById(const file_identifier* id) override {
        return Removable(posix_dir::OpenDirectoryById(id));
    }
    posix_dir* OpenPathDirectory(const char16_t** path) override {
        return Removable(posix_dir::OpenPathDirectory(path));
    }

private:
    static posix_dir* Removable(posix_dir* opened) {
        if (!opened) return nullptr;
        std::string path;
        Processor::String(opened->GetNativePath()).toUTF8String(path);
        delete opened;
        return new RemovableDir(path);
    }
};

struct ResizeCase {
    const char* name;
    const char* choice;  // the radio clicked on the resize page
    size_t disk;         // the disk picked: 1 another geometry, 2 the same, larger
    bool refused;
};

class RestoreResizePageIntegration : public RestoreDiskKit::Stage,
                                     public ::testing::WithParamInterface<ResizeCase> {
protected:
    void SetUp() override {
        RestoreDiskKit::Stage::SetUp();
        removable_ = std::make_unique<RemovableDir>(dir_.File("Files"));
        SetLocationRootDirectory(removable_.get());
    }
    void TearDown() override {
        SetLocationRootDirectory(files_.get());
        RestoreDiskKit::Stage::TearDown();
        removable_.reset();
        DriveKind() = FXQFileKind::Removable;
    }
    bool makeDisks() override {
        const std::string source =
            MakeDisk("source.img", kSourceSectors * 512,
                     "label: dos\nlabel-id: 0x5eed0001\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(kSectors) + ", type=83\n");
        const std::string shaped =
            MakeDisk("shaped.img", 40u << 20, "label: dos\nlabel-id: 0x7a7a0002\n");
        const std::string same =
            MakeDisk("same.img", 24u << 20, "label: dos\nlabel-id: 0x7a7a0003\n");
        if (source.empty() || shaped.empty() || same.empty()) return false;
        if (!MakeExt3WithTree(source, kStart, kSectors, "tree")) return false;
        RestoreDiskKit::Disks() = {{source}, {shaped, kSectorsPerTrack, kMaxHead}, {same}};
        return true;
    }

    std::unique_ptr<RemovableDir> removable_;
};

TEST_P(RestoreResizePageIntegration, TheChoiceDecidesWhichDiskTakesTheDisk) {
    if (!TestSupport::RequireTools(
            {"sfdisk", "mkfs.ext3", "e2fsck", "debugfs", "diff", "dumpe2fs"}))
        return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const ResizeCase& c = GetParam();
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
    // Chosen by its name under the location root, so that its folder is
    // the removable one.
    auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
    ASSERT_NE(page, nullptr);
    page->selectPath(FXString(u"disk.qar"));
    settle();
    Next(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    PickDisk(w, kSourceSectors);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Resize)
        << "an archive on a removable drive asks";
    Picture(w, "restore_resize_page");
    FXRadioButton* radio = FindRadio(w, c.choice);
    ASSERT_NE(radio, nullptr) << c.choice;
    Press(radio);
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    PickDisk(w, Sectors(c.disk));
    if (c.refused) {
        const std::string told = NextWithBox(w, "restore_refused_other_shape");
        EXPECT_NE(told.find("as it is"), std::string::npos) << told;
        EXPECT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget) << "the page stays";
        EXPECT_TRUE(da_journal_nothing_to_do(false)) << "nothing is planned";
        Press(w->getCancelButton());
        delete w;
        EXPECT_TRUE(Snapshot() == before) << "nothing was written";
        return;
    }
    NextWithoutBox(w);
    NoFurtherItem(w);
    ProceedToSuccess(w);
    if (HasFatalFailure()) return;
    delete w;

    const std::string& target = RestoreDiskKit::Disks()[c.disk].path;
    const std::vector<TestSupport::DumpEntry> got = TestSupport::SfdiskEntries(target);
    ASSERT_EQ(got.size(), 1u) << TestSupport::SfdiskDump(target);
    if (c.disk == 2) {
        EXPECT_EQ(got[0].start, kStart) << "taken as it is";
        EXPECT_EQ(got[0].size, kSectors);
    } else {
        EXPECT_EQ(got[0].start, kSectorsPerTrack) << "laid out on the disk's own cylinders";
        const uint64_t cylinder = uint64_t(kSectorsPerTrack) * (kMaxHead + 1);
        EXPECT_EQ((got[0].start + got[0].size) % cylinder, 0u) << TestSupport::SfdiskDump(target);
        // The one partition takes the larger disk, and its file system
        // grows with it.
        EXPECT_GT(got[0].size, 4 * kSectors) << TestSupport::SfdiskDump(target);
        ExpectExtFills(target, got[0].start, got[0].size);
    }
    ExpectTree(target, got[0].start, got[0].size, "tree");
    const std::vector<std::vector<uint8_t>> after = Snapshot();
    for (size_t i = 0; i < after.size(); ++i) {
        if (i != c.disk) {
            EXPECT_TRUE(after[i] == before[i]) << "disk " << i << " is untouched";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, RestoreResizePageIntegration,
    ::testing::Values(ResizeCase{"KeptSizesRefuseAnotherGeometry",
                                 "No, I do not want to resize partitions", 1, true},
                      ResizeCase{"KeptSizesTakeALargerDiskAsItIs",
                                 "No, I do not want to resize partitions", 2, false},
                      ResizeCase{"ResizingLaysTheDiskOutAnew", "Yes, I want to resize partitions",
                                 1, false}),
    [](const ::testing::TestParamInfo<ResizeCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Whether the resize question comes follows the drive the archive lies
// on: read from a local volume or a share a new layout costs no media
// changes, so it is chosen without asking; from removable, optical, tape or
// unknown drives the person decides.
class RestoreResizeQuestionIntegration : public RestoreResizePageIntegration {};

TEST_F(RestoreResizeQuestionIntegration, TheQuestionFollowsTheArchivesDrive) {
    if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext3"})) return;
    ASSERT_TRUE(haveDisks_);
    ASSERT_TRUE(MakeArchive("disk.qar"));
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    const struct {
        const char* name;
        int32_t kind;
        bool asks;
    } cases[] = {
        {"local volume", FXQFileKind::LocalVolume, false},
        {"network drive", FXQFileKind::NetworkDrive, false},
        {"removable", FXQFileKind::Removable, true},
        {"optical", FXQFileKind::CdRom, true},
        {"tape", FXQFileKind::OtherDrive, true},
        {"unknown", FXQFileKind::UnknownDrive, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriveKind() = c.kind;
        FXQRestoreImageWizard* w = Open();
        NextWithoutBox(w);
        auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        page->selectPath(FXString(u"disk.qar"));
        settle();
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
        PickDisk(w, kSourceSectors);
        NextWithoutBox(w);
        EXPECT_EQ(w->getCurrentPageId(),
                  c.asks ? FXQRestorePageId::Resize : FXQRestorePageId::PartitionTarget);
        Press(w->getCancelButton());
        delete w;
    }
    EXPECT_TRUE(Snapshot() == before) << "nothing was written";
}

}  // namespace
