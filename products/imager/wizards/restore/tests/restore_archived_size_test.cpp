// An archived partition restored into free space at the size and place the
// size page shows: ext3, FAT16, FAT32 and NTFS partitions (made by mkfs, files put
// in, imaged by the image tool) grown by a typed size or by a drag of the
// resizer's right end, and ext3 and NTFS ones shrunk below their stored
// size. The table is judged by sfdisk -d, the file system's end by
// dumpe2fs -h or its boot sector, its health by e2fsck -fn, fsck.fat -n or
// ntfsfix -n, and its files by debugfs rdump, mcopy or ntfscat against the
// originals. A size typed below what the file system needs is taken as
// that least size, and the restore makes it; a file system the layer
// cannot resize shows the size field disabled and comes back at its stored
// size.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "processor/byte_order.h"
#include "processor/diskadm/da_names.h"
#include "products/imager/dagui/fxq_da_resizer.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/wizards/restore/tests/restore_disk_stage.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace RId = FXQRestorePageId;

constexpr uint64_t kStart = 2048, kMiB = 2048;
constexpr uint64_t kExtSectors = 16384;   // 8 MiB
constexpr uint64_t kFatSectors = 75776;   // 37 MiB, FAT16
constexpr uint64_t kNtfsSectors = 65536;  // 32 MiB
constexpr uint64_t kTargetSectors = 128 * kMiB;

enum class Fs { Ext3, Ext3Refused, Fat16, Fat32, Ntfs, Swap };
enum class Edit { Typed, Dragged };
// What the size made is, against the archived partition's.
enum class Made { Larger, Smaller, Least };

struct SizeCase {
    const char* name;
    Fs fs;
    Edit edit;
    const char* typed;  // the size typed (Edit::Typed)
    Made made;
};

class ArchivedSizeStage : public RestoreDiskKit::Stage {
protected:
    virtual Fs fileSystem() const = 0;
    bool fat() const { return fileSystem() == Fs::Fat16 || fileSystem() == Fs::Fat32; }
    uint64_t storedSectors() const {
        return fat() ? kFatSectors : fileSystem() == Fs::Ntfs ? kNtfsSectors : kExtSectors;
    }
    bool makeDisks() override {
        const uint64_t sectors = storedSectors();
        const std::string source =
            MakeDisk("source.img", (kStart + sectors + 2048) * 512,
                     "label: dos\nlabel-id: 0x5eed0054\nstart=" + std::to_string(kStart) +
                         ", size=" + std::to_string(sectors) +
                         (fileSystem() == Fs::Fat16   ? ", type=6\n"
                          : fileSystem() == Fs::Fat32 ? ", type=c\n"
                          : fileSystem() == Fs::Ntfs  ? ", type=7\n"
                                                      : ", type=83\n"));
        const std::string target = MakeDisk("target.img", kTargetSectors * 512, "label: dos\n");
        if (source.empty() || target.empty()) return false;
        RestoreDiskKit::Disks() = {{source}, {target}};
        switch (fileSystem()) {
            case Fs::Ext3:
                return MakeExt3WithTree(source, kStart, sectors, "tree");
            case Fs::Ext3Refused:
                return MakeRefusedExt3(source, sectors);
            case Fs::Fat16:
                return MakeFat(source, sectors, "16");
            case Fs::Fat32:
                return MakeFat(source, sectors, "32");
            case Fs::Ntfs:
                return MakeNtfs(source, sectors);
            case Fs::Swap:
                return MakeSwap(source, sectors);
        }
        return false;
    }
    // mkfs.ext3's own 256-byte i-nodes, which the layer's ext2/ext3
    // processor does not take: the partition is imaged, but not resized.
    bool MakeRefusedExt3(const std::string& img, uint64_t sectors) {
        const std::string root = dir_.File("tree");
        std::filesystem::create_directories(root + "/docs");
        std::ofstream(root + "/docs/note.txt") << "kept at its size\n";
        return TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-I", "256", "-d", root, "-E",
                                     "offset=" + std::to_string(kStart * 512), img,
                                     std::to_string(sectors / 2) + "k"})
                   .status == 0;
    }
    // FAT16 with mkfs.fat's clusters, FAT32 with one sector a cluster (so
    // that it has the clusters FAT32 needs).
    bool MakeFat(const std::string& img, uint64_t sectors, const char* bits) {
        if (!TestSupport::HaveTool("mkfs.fat") || !TestSupport::HaveTool("mcopy")) return false;
        std::vector<std::string> mkfs = {"mkfs.fat",
                                         "-F",
                                         bits,
                                         "--offset",
                                         std::to_string(kStart),
                                         img,
                                         std::to_string(sectors / 2)};
        if (std::string(bits) == "32") mkfs.insert(mkfs.begin() + 3, {"-s", "1"});
        if (TestSupport::RunTool(mkfs).status != 0) return false;
        {
            std::ofstream f(dir_.File("letter.txt"), std::ios::binary);
            for (uint32_t i = 0; i < 300000; ++i) f.put(char('a' + i % 23));
        }
        const std::string at = img + "@@" + std::to_string(kStart * 512);
        return TestSupport::RunTool({"mcopy", "-i", at, dir_.File("letter.txt"), "::/LETTER.TXT"})
                   .status == 0;
    }
    // An NTFS volume made by mkntfs in a file of its own, the file put in
    // by ntfscp, then written into the partition.
    bool MakeNtfs(const std::string& img, uint64_t sectors) {
        for (const char* tool : {"mkntfs", "ntfscp", "ntfscat", "ntfsfix", "dd"})
            if (!TestSupport::HaveTool(tool)) return false;
        const std::string volume = dir_.File("ntfs.img");
        TestSupport::MakeImageFile(volume, sectors * 512);
        if (TestSupport::RunTool({"mkntfs", "-F", "-Q", "-q", "-L", "NTDATA", "-p",
                                  std::to_string(kStart), "-H", "255", "-S", "63", volume})
                .status != 0)
            return false;
        {
            std::ofstream f(dir_.File("letter.txt"), std::ios::binary);
            for (uint32_t i = 0; i < 300000; ++i) f.put(char('a' + i % 23));
        }
        if (TestSupport::RunTool({"ntfscp", volume, dir_.File("letter.txt"), "letter.txt"})
                .status != 0)
            return false;
        return TestSupport::RunTool({"dd", "if=" + volume, "of=" + img, "bs=512",
                                     "seek=" + std::to_string(kStart), "conv=notrunc",
                                     "status=none"})
                   .status == 0;
    }
    // Linux swap, which the layer knows but does not resize, made in a file
    // of its own (kept for the comparison) and written into the partition.
    bool MakeSwap(const std::string& img, uint64_t sectors) {
        if (!TestSupport::HaveTool("mkswap") || !TestSupport::HaveTool("dd")) return false;
        const std::string volume = dir_.File("swap.img");
        TestSupport::MakeImageFile(volume, sectors * 512);
        if (TestSupport::RunTool({"mkswap", "-q", "-L", "kept", volume}).status != 0) return false;
        return TestSupport::RunTool({"dd", "if=" + volume, "of=" + img, "bs=512",
                                     "seek=" + std::to_string(kStart), "conv=notrunc",
                                     "status=none"})
                   .status == 0;
    }
    bool Ready() {
        std::vector<std::string> tools = {"sfdisk",  "mkfs.ext3", "e2fsck",
                                          "debugfs", "diff",      "dumpe2fs"};
        if (fat()) tools = {"sfdisk", "mkfs.fat", "mcopy", "mdir", "fsck.fat", "cmp"};
        if (fileSystem() == Fs::Ntfs)
            tools = {"sfdisk", "mkntfs", "ntfscp", "ntfscat", "ntfsfix", "dd", "cmp"};
        if (fileSystem() == Fs::Swap) tools = {"sfdisk", "mkswap", "dd", "blkid", "cmp"};
        if (!TestSupport::RequireTools(tools)) return false;
        EXPECT_TRUE(haveDisks_);
        return haveDisks_ && MakeArchive("disk.qar");
    }
    // From the welcome page to the size page: the archived partition
    // restored as a primary into the free space of the empty disk.
    void ToSizePage(FXQRestoreImageWizard* w) {
        ToPartitionTarget(w, "disk.qar", kStart);
        if (HasFatalFailure()) return;
        PickRow(w, [](DaProcessor::BrowserItem* o) {
            auto space = Processor::QueryFrom<DaProcessor::FreeSpace>(o);
            return space && space->SectorCount() > kTargetSectors / 2;
        });
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), RId::PartitionType);
        FXRadioButton* primary = FindRadio(w, "Primary");
        ASSERT_NE(primary, nullptr);
        Press(primary);
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), RId::PartitionSize);
        Collect(w->getCurrentPage()->getPacker(), spinners_);
        // Minimum, maximum, free space before, size, free space after.
        ASSERT_EQ(spinners_.size(), 5u);
    }
    std::string Shown(size_t field) const {
        return ArchiveWizardKit::Narrow(spinners_[field]->getTextField()->getText());
    }
    // The resizer's right end dragged by mouse packets to the point of the
    // bar the fraction of its width names.
    void DragRightEnd(FXQRestoreImageWizard* w, double fraction) {
        std::vector<FXQDaResizer*> bars;
        Collect(w->getCurrentPage()->getPacker(), bars);
        ASSERT_EQ(bars.size(), 1u);
        FXQDaResizer* bar = bars[0];
        settle();
        // The handle lies just behind the block's end.
        const int32_t right = bar->getBlockX() + bar->getBlockWidth() + 3;
        const int32_t to = int32_t(bar->getWidth() * fraction);
        int32_t sx = 0, sy = 0;
        bar->screenOrigin(sx, sy);
        const int32_t y = sy + bar->getHeight() / 2;
        motion(sx + right, y);
        press(sx + right, y);
        for (int32_t step = 1; step <= 4; ++step) motion(sx + right + (to - right) * step / 4, y);
        release(sx + to, y);
        settle();
    }
    // The one entry of the target disk, at the plan's place and size.
    TestSupport::DumpEntry ExpectEntryOfPlan(const RestoreItemPlan& plan) {
        const std::string& img = RestoreDiskKit::Disks()[1].path;
        const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(img);
        EXPECT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(img);
        if (e.empty()) return {};
        EXPECT_EQ(e[0].start, plan.begin) << TestSupport::SfdiskDump(img);
        EXPECT_EQ(e[0].size, plan.size) << TestSupport::SfdiskDump(img);
        return e[0];
    }
    // The ext3 file system ends where its partition does, is clean and
    // holds its files.
    void ExpectExt3Fills(const TestSupport::DumpEntry& e) {
        const std::string& img = RestoreDiskKit::Disks()[1].path;
        ExpectExtFills(img, e.start, e.size);
        ExpectTree(img, e.start, e.size, "tree");
    }
    // The FAT file system's boot sector counts the partition's sectors;
    // fsck.fat finds it clean, and the file is read back whole.
    void ExpectFatFills(const TestSupport::DumpEntry& e) {
        const std::string& img = RestoreDiskKit::Disks()[1].path;
        const std::string part = DaKit::ExtractSectors(img, e.start, e.size);
        const std::vector<uint8_t> bytes = TestSupport::ReadFile(part);
        ASSERT_GE(bytes.size(), 512u);
        const uint64_t small = Processor::Bytes::GetLe16(bytes.data() + 19);
        const uint64_t total = small ? small : Processor::Bytes::GetLe32(bytes.data() + 32);
        // The file system ends in the partition's last cluster (the FAT
        // processor counts whole clusters).
        const uint64_t cluster = bytes[13];
        EXPECT_LE(total, e.size) << "the file system's sectors";
        EXPECT_GT(total + cluster, e.size) << "the file system's sectors";
        const Platform::RunResult fsck = TestSupport::RunTool({"fsck.fat", "-n", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const Platform::RunResult dir = TestSupport::RunTool({"mdir", "-i", part, "::/"});
        EXPECT_NE(dir.out.find("LETTER"), std::string::npos) << dir.out;
        const std::string out = dir_.File("letter-back.txt");
        ASSERT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", part, "::/LETTER.TXT", out}).status,
                  0);
        EXPECT_EQ(TestSupport::RunTool({"cmp", dir_.File("letter.txt"), out}).status, 0);
    }
    // The NTFS boot sector counts the partition's sectors but the last
    // (the boot sector's copy); ntfsfix finds the volume sound, and the
    // file is read back whole.
    void ExpectNtfsFills(const TestSupport::DumpEntry& e) {
        const std::string& img = RestoreDiskKit::Disks()[1].path;
        const std::string part = DaKit::ExtractSectors(img, e.start, e.size);
        const std::vector<uint8_t> bytes = TestSupport::ReadFile(part);
        ASSERT_GE(bytes.size(), 512u);
        const uint64_t total = Processor::Bytes::GetLe64(bytes.data() + 40);
        const uint64_t cluster = bytes[13];
        EXPECT_LT(total, e.size) << "the file system's sectors";
        EXPECT_GE(total + cluster + 1, e.size) << "the file system's sectors";
        const Platform::RunResult fix = TestSupport::RunTool({"ntfsfix", "-n", part});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        const std::string out = dir_.File("letter-back.txt");
        const Platform::RunResult cat = TestSupport::RunTool({"ntfscat", part, "letter.txt"});
        ASSERT_EQ(cat.status, 0) << cat.err;
        std::ofstream(out, std::ios::binary) << cat.out;
        EXPECT_EQ(TestSupport::RunTool({"cmp", dir_.File("letter.txt"), out}).status, 0);
    }

    std::vector<FXQSpinnerDA*> spinners_;
};

class RestoreArchivedSizeIntegration : public ArchivedSizeStage,
                                       public ::testing::WithParamInterface<SizeCase> {
protected:
    Fs fileSystem() const override { return GetParam().fs; }
};

// Typed or dragged, the size the page shows is the size made: the entry
// lies at the plan's place and size, the summary names that size, and the
// file system ends with the partition.
TEST_P(RestoreArchivedSizeIntegration, TheArchivedPartitionIsMadeAtTheSizeShown) {
    if (!Ready()) return;
    const SizeCase& c = GetParam();
    const std::vector<std::vector<uint8_t>> before = Snapshot();
    FXQRestoreImageWizard* w = Open();
    ToSizePage(w);
    if (HasFatalFailure()) return delete w;
    const std::string stored = Shown(3);
    EXPECT_NE(Shown(0), Shown(1)) << "a file system the layer resizes has a range of sizes";
    EXPECT_TRUE(spinners_[3]->getTextField()->isEnabled());
    if (c.edit == Edit::Typed)
        TypeInto(spinners_[3]->getTextField(), c.typed);
    else
        DragRightEnd(w, 0.75);
    if (HasFatalFailure()) return delete w;
    const std::string shown = Shown(3);
    EXPECT_NE(shown, stored) << "the size changed";
    // A size below what the file system needs is taken as that least size.
    if (c.made == Made::Least) {
        EXPECT_EQ(shown, Shown(0));
    }
    if (c.edit == Edit::Typed && c.made == Made::Larger && c.fs == Fs::Ext3)
        Picture(w, "restore_archived_size_page");
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::NextSelection);
    ASSERT_EQ(w->itemPlans().size(), 1u);
    const RestoreItemPlan plan = w->itemPlans()[0];
    const uint64_t storedSize = storedSectors();
    if (c.made == Made::Larger) {
        EXPECT_GT(plan.size, storedSize + kMiB);
    } else {
        EXPECT_LT(plan.size, storedSize - kMiB);
    }
    NoFurtherItem(w);
    const std::string summary = ArchiveWizardKit::Narrow(w->summaryText());
    EXPECT_NE(summary.find("partition of " + shown), std::string::npos) << shown << "\n" << summary;
    ProceedToSuccess(w);
    if (HasFatalFailure()) return delete w;
    delete w;

    const TestSupport::DumpEntry e = ExpectEntryOfPlan(plan);
    if (HasFailure()) return;
    if (fat())
        ExpectFatFills(e);
    else if (c.fs == Fs::Ntfs)
        ExpectNtfsFills(e);
    else
        ExpectExt3Fills(e);
    EXPECT_TRUE(Snapshot()[0] == before[0]) << "the archived disk is untouched";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RestoreArchivedSizeIntegration,
    ::testing::Values(SizeCase{"Ext3TypedLarger", Fs::Ext3, Edit::Typed, "40 MB", Made::Larger},
                      SizeCase{"Ext3DraggedLarger", Fs::Ext3, Edit::Dragged, "", Made::Larger},
                      SizeCase{"Ext3TypedSmaller", Fs::Ext3, Edit::Typed, "5 MB", Made::Smaller},
                      SizeCase{"Ext3TypedBelowTheLeast", Fs::Ext3, Edit::Typed, "1 MB",
                               Made::Least},
                      SizeCase{"Fat16TypedLarger", Fs::Fat16, Edit::Typed, "60 MB", Made::Larger},
                      SizeCase{"Fat32TypedLarger", Fs::Fat32, Edit::Typed, "60 MB", Made::Larger},
                      SizeCase{"NtfsTypedLarger", Fs::Ntfs, Edit::Typed, "60 MB", Made::Larger},
                      SizeCase{"NtfsTypedSmaller", Fs::Ntfs, Edit::Typed, "20 MB", Made::Smaller}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

class RestoreArchivedSizeKeptIntegration : public ArchivedSizeStage,
                                           public ::testing::WithParamInterface<Fs> {
protected:
    Fs fileSystem() const override { return GetParam(); }
};

// A partition the layer cannot resize has one size: Linux swap, and an
// ext3 of 256-byte i-nodes, which the processor does not read (imaged
// sector by sector). The size field is disabled, and the partition comes
// back at its stored size, which the summary names.
TEST_P(RestoreArchivedSizeKeptIntegration, AFileSystemThatCannotBeResizedKeepsItsSize) {
    if (!Ready()) return;
    FXQRestoreImageWizard* w = Open();
    ToSizePage(w);
    if (HasFatalFailure()) return delete w;
    EXPECT_EQ(Shown(0), Shown(1)) << "one size";
    EXPECT_FALSE(spinners_[3]->getTextField()->isEnabled()) << "the size field is disabled";
    DragRightEnd(w, 0.75);
    if (HasFatalFailure()) return delete w;
    const std::string shown = Shown(3);
    EXPECT_EQ(shown, Shown(1)) << "a drag does not change it";
    NextWithoutBox(w);
    ASSERT_EQ(w->getCurrentPageId(), RId::NextSelection);
    const RestoreItemPlan plan = w->itemPlans()[0];
    // The unread ext3 is named by what its superblock says, as on the
    // backup page; it is still copied sector by sector at its one size.
    EXPECT_EQ(plan.fsType, GetParam() == Fs::Swap ? DaFs::kLinuxSwap : DaFs::kExt3);
    EXPECT_GE(plan.size, kExtSectors);
    EXPECT_LT(plan.size, kExtSectors + kMiB);
    NoFurtherItem(w);
    const std::string summary = ArchiveWizardKit::Narrow(w->summaryText());
    EXPECT_NE(summary.find("partition of " + shown), std::string::npos) << shown << "\n" << summary;
    ProceedToSuccess(w);
    if (HasFatalFailure()) return delete w;
    delete w;

    const TestSupport::DumpEntry e = ExpectEntryOfPlan(plan);
    if (HasFailure()) return;
    const std::string& img = RestoreDiskKit::Disks()[1].path;
    const std::string part = DaKit::ExtractSectors(img, e.start, e.size);
    if (GetParam() == Fs::Swap) {
        const Platform::RunResult id = TestSupport::RunTool({"blkid", "-p", part});
        EXPECT_NE(id.out.find("TYPE=\"swap\""), std::string::npos) << id.out << id.err;
        // The header page as mkswap wrote it: its last page is the stored
        // size's.
        EXPECT_EQ(TestSupport::RunTool({"cmp", "-n", "4096", dir_.File("swap.img"), part}).status,
                  0);
        return;
    }
    EXPECT_EQ(ExtFileSystemSectors(img, e.start, e.size), kExtSectors)
        << "the file system keeps its stored size";
    ExpectTree(img, e.start, e.size, "tree");
}

INSTANTIATE_TEST_SUITE_P(Kinds, RestoreArchivedSizeKeptIntegration,
                         ::testing::Values(Fs::Swap, Fs::Ext3Refused),
                         [](const ::testing::TestParamInfo<Fs>& i) {
                             return std::string(i.param == Fs::Swap ? "LinuxSwap" : "UnreadExt3");
                         });

}  // namespace
