// The create-image wizard over a disk of two file systems, driven only by
// clicks and typed keys: an MBR disk by sfdisk with ext3 (mke2fs -t ext3 -d
// of a tree) and FAT32 (mkfs.vfat, files put in by mcopy). One run backs up
// the ext3 partition, a second the whole disk with compression High and a
// comment, each into a file name typed on the location page. The archives
// are judged by what the image tool restores from them onto blank images:
// e2fsck -fn and fsck.vfat -n clean, the trees equal by debugfs rdump and
// mcopy with diff -r, the table equal by sfdisk -d, the comment read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fox_supp/fxq_file_selector.h"
#include "fox_supp/fxq_icon_columns.h"
#include "fox_supp/fxq_icon_item.h"
#include "fox_supp/fxq_icon_list.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/wizards/backup/tests/create_image_stage.h"
#include "products/imager/wizards/fxq_backup_select_page.h"
#include "testkit/shared_images.h"

namespace {

using namespace CreateImageKit;
using ArchiveWizardKit::Narrow;

// ext3 first (inodes of 128 bytes, as the layer's ext2 driver takes them),
// FAT32 after it: enough clusters of one sector for mkfs.vfat
// to make FAT32 rather than warn it down to FAT16.
constexpr uint64_t kExtStart = 2048, kExtSectors = 16384;
constexpr uint64_t kFatStart = kExtStart + kExtSectors, kFatSectors = 73728;
constexpr uint64_t kDiskSectors = kFatStart + kFatSectors;
constexpr char kExtLabel[] = "LINUXDATA";
constexpr char kFatLabel[] = "DOSDATA";

class CreateImageTwoSystemsIntegration : public CreateImageKit::Stage {
protected:
    void beforeCreate() override {
        const std::string disk = dir_.File("disk.img");
        std::filesystem::create_directories(dir_.File("ext/etc"));
        std::ofstream(dir_.File("ext/etc/hostname")) << "basalt\n";
        std::ofstream(dir_.File("ext/readme.txt")) << "the ext3 side\n";
        {
            std::ofstream big(dir_.File("ext/etc/table.bin"), std::ios::binary);
            for (uint32_t i = 0; i < 200000; ++i) big.put(char((i * 7919u) >> 5));
        }
        std::filesystem::create_directories(dir_.File("fat/DOCS"));
        std::ofstream(dir_.File("fat/AUTOEXEC.BAT")) << "@echo off\r\n";
        std::ofstream(dir_.File("fat/DOCS/LETTER.TXT")) << "a letter on FAT32\r\n";
        haveDisk_ = MakeTwoSystemDisk(disk);
        da_use_emulated_images({disk});
    }
    bool MakeTwoSystemDisk(const std::string& disk) {
        if (!TestSupport::HaveTool("sfdisk") || !TestSupport::HaveTool("mke2fs") ||
            !TestSupport::HaveTool("mkfs.vfat") || !TestSupport::HaveTool("mcopy"))
            return false;
        TestSupport::MakeImageFile(disk, kDiskSectors * 512);
        const std::string layout = "label: dos\nstart=" + std::to_string(kExtStart) +
                                   ", size=" + std::to_string(kExtSectors) +
                                   ", type=83\nstart=" + std::to_string(kFatStart) +
                                   ", size=" + std::to_string(kFatSectors) + ", type=c\n";
        if (!TestSupport::Sfdisk(disk, layout)) return false;
        if (TestSupport::RunTool({"mke2fs", "-q", "-F", "-t", "ext3", "-I", "128", "-L", kExtLabel,
                                  "-d", dir_.File("ext"), "-E",
                                  "offset=" + std::to_string(kExtStart * 512), disk,
                                  std::to_string(kExtSectors / 2) + "k"})
                .status != 0)
            return false;
        if (TestSupport::RunTool({"mkfs.vfat", "-F", "32", "-s", "1", "-n", kFatLabel, "--offset",
                                  std::to_string(kFatStart), disk, std::to_string(kFatSectors / 2)})
                .status != 0)
            return false;
        const std::string fat = disk + "@@" + std::to_string(kFatStart * 512);
        return TestSupport::RunTool({"mcopy", "-s", "-i", fat, dir_.File("fat/AUTOEXEC.BAT"),
                                     dir_.File("fat/DOCS"), "::"})
                   .status == 0;
    }

    // A click on a point of an element of the source list (x within it).
    void ClickIn(FXQIconList* list, FXQTerminal* element, int32_t x, int32_t y) {
        ASSERT_NE(element, nullptr);
        list->makeVisible(element);
        settle();
        int64_t cx = 0, cy = 0;
        element->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        queueClick(sx + int32_t(cx) + x, sy + int32_t(cy) + y);
        settle();
    }
    // Next, where no message box may come (one that came is answered with
    // its first button, so that the case goes on, and fails it).
    void NextQuiet(FXQCreateImageWizard* w) {
        const std::vector<std::string> told = WithBoxes({}, [&] { Next(w); });
        EXPECT_TRUE(told.empty()) << told.front();
    }
    // The source page's list.
    FXQIconList* SourceList(FXQCreateImageWizard* w) {
        auto* page = dynamic_cast<FXQBackupSelectPage*>(w->getCurrentPage());
        return page ? page->getList() : nullptr;
    }
    // The check box of the partition labelled so, clicked. The rows and
    // their labels may come a while after the page (a loaded sanitizer
    // run): the list is looked at again for up to ten seconds.
    void ClickPartition(FXQCreateImageWizard* w, const char* label) {
        FXQIconList* list = SourceList(w);
        ASSERT_NE(list, nullptr);
        FXQIconItem* row = nullptr;
        for (int round = 0; round < 200 && !row; ++round) {
            if (round > 0) {
                ::usleep(50000);
                settle();
            }
            for (auto p = list->begin(); !p.atEnd && !row; p = list->next(p)) {
                auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p));
                DaProcessor::BrowserItem* o = i ? FXQDaBrowser::objectOf(i->getItem()) : nullptr;
                auto part = o ? Processor::QueryFrom<DaProcessor::Partition>(o)
                              : Processor::AutoRef<DaProcessor::Partition>();
                if (part && Narrow(FXString(part->Label())) == label) {
                    EXPECT_EQ(part->FileSystemError(), 0u) << label;
                    row = i;
                }
            }
        }
        ASSERT_NE(row, nullptr) << label;
        const FXQRect r = list->columnRect(COLUMN_CHECK_ID);
        ClickIn(list, row, r.x + r.w / 2, row->getHeight() / 2);
    }
    // How many items the source list's marks hold.
    size_t Marked(FXQCreateImageWizard* w) {
        FXQDaBrowser* b = w->getDaBrowser();
        std::vector<FXQBrowserItem*> chosen = b->copySet(FXQBrowser::SetChecked);
        const size_t n = chosen.size();
        for (FXQBrowserItem* i : chosen) delete i;
        b->Release();
        return n;
    }
    // The archive's path typed into the location page's name field.
    void TypeArchive(FXQCreateImageWizard* w, const std::string& name) {
        ASSERT_EQ(w->getCurrentPageId(), FXQArchivePageId::Location);
        auto* page = dynamic_cast<FXQWizardFilePage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQFileNameField* field = page->getSelector()->getNameField();
        // The page proposes a name in its folder on a worker first; the
        // typing starts once that proposal is in the field.
        for (int round = 0; round < 1000 && field->getTextField()->getText().empty(); ++round) {
            if (!app_->peekEvent()) ::usleep(10000);
            app_->runOneEvent();
        }
        settle();
        const uint32_t before = field->findsApplied();
        const std::string path = dir_.File("Files/" + name);
        TypeInto(field->getTextField(), path);
        // The field hands the typed name to the browser by a task of its own;
        // on a slow run a find of the name typed so far may be applied first,
        // so the wait is for the page to hold the whole path.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (
            (field->findsApplied() == before || Narrow(page->getSelector()->getPath()) != path) &&
            std::chrono::steady_clock::now() < deadline) {
            if (!app_->peekEvent()) ::usleep(10000);
            app_->runOneEvent();
        }
        settle();
        EXPECT_EQ(Narrow(page->getSelector()->getPath()), path);
    }
    // Proceed; the archive of the location folder taken out of its frame.
    void ProceedTo(FXQCreateImageWizard* w, const std::string& name, const std::string& image) {
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        std::vector<std::string> told;
        EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
        EXPECT_EQ(told, std::vector<std::string>{
                            "Backup archive creation has been completed successfully."});
        ASSERT_TRUE(std::filesystem::exists(dir_.File("Files/" + name)));
        ASSERT_TRUE(Unwrap(name, image));
        const Platform::RunResult verified = TestSupport::RunTool({IMAGE_TOOL, "verify", image});
        EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    }
    // The ext3 partition cut out of a restored disk: sound, and its files
    // are the tree it was made of.
    void JudgeExt(const std::string& restored, const std::string& what) {
        const std::string part = dir_.File(what + "_ext.img");
        CutSectors(restored, kExtStart, kExtSectors, part);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        EXPECT_NE(TestSupport::RunTool({"dumpe2fs", "-h", part}).out.find("has_journal"),
                  std::string::npos)
            << "still ext3";
        const std::string out = dir_.File(what + "_ext_out");
        std::filesystem::create_directories(out);
        ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
        std::filesystem::remove_all(out + "/lost+found");
        const Platform::RunResult diff =
            TestSupport::RunTool({"diff", "-r", dir_.File("ext"), out});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
    // The FAT32 partition cut out of a restored disk, the same way.
    void JudgeFat(const std::string& restored, const std::string& what) {
        const std::string part = dir_.File(what + "_fat.img");
        CutSectors(restored, kFatStart, kFatSectors, part);
        const Platform::RunResult fsck = TestSupport::RunTool({"fsck.vfat", "-n", part});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const std::string listing = TestSupport::RunTool({"mdir", "-i", part, "::"}).out;
        EXPECT_NE(listing.find(kFatLabel), std::string::npos) << listing;
        const std::string out = dir_.File(what + "_fat_out");
        std::filesystem::create_directories(out);
        const Platform::RunResult copied = TestSupport::RunTool(
            {"mcopy", "-s", "-n", "-i", part, "::/AUTOEXEC.BAT", "::/DOCS", out});
        ASSERT_EQ(copied.status, 0) << copied.out << copied.err;
        const Platform::RunResult diff =
            TestSupport::RunTool({"diff", "-r", dir_.File("fat"), out});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    }
    // Next through the pages between the password and the comment (the
    // options list, where compression may be set to High).
    void ThroughOptions(FXQCreateImageWizard* w, bool high) {
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Protection);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Options);
        if (high) {
            auto* compress = dynamic_cast<FXQBackupCompressPage*>(
                OpenOption(w, FXQBackupSubwizard::CompressionOption));
            ASSERT_NE(compress, nullptr);
            Press(compress->levelButton(FXQBackupCompressPage::High));
            EXPECT_EQ(w->compression(), uint32_t(FXQBackupCompressPage::High));
        }
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Comment);
    }
};

TEST_F(CreateImageTwoSystemsIntegration, APartitionThenTheWholeDiskComeBackWhole) {
    if (!TestSupport::RequireTools({"sfdisk", "mke2fs", "mkfs.vfat", "mcopy", "mdir", "e2fsck",
                                    "dumpe2fs", "debugfs", "fsck.vfat", "diff"}))
        return;
    ASSERT_TRUE(haveDisk_);

    // The ext3 partition alone.
    {
        FXQCreateImageWizard* w = Open();
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Welcome);
        NextQuiet(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
        ClickPartition(w, kExtLabel);
        EXPECT_EQ(Marked(w), 1u) << "one of the disk's two partitions: the disk stays unmarked";
        NextQuiet(w);
        TypeArchive(w, "ext3.qar");
        NextQuiet(w);
        ThroughOptions(w, false);
        NextQuiet(w);
        ProceedTo(w, "ext3.qar", dir_.File("ext3.image"));
        delete w;
        const Platform::RunResult listed =
            TestSupport::RunTool({IMAGE_TOOL, "list", dir_.File("ext3.image")});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("partition at " + std::to_string(kExtStart) + ", " +
                                  std::to_string(kExtSectors) + " sectors"),
                  std::string::npos)
            << listed.out;
        EXPECT_EQ(listed.out.find("partition at " + std::to_string(kFatStart)), std::string::npos)
            << "the FAT32 partition was not chosen\n"
            << listed.out;
        const std::string blank = dir_.File("ext3_blank.img");
        TestSupport::MakeImageFile(blank, kDiskSectors * 512);
        const Platform::RunResult restored =
            TestSupport::RunTool({IMAGE_TOOL, "restore", dir_.File("ext3.image"), blank});
        ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
        JudgeExt(blank, "ext3");
    }

    // The whole disk, compression High and a comment.
    const std::string comment = "before the upgrade";
    {
        FXQCreateImageWizard* w = Open();
        NextQuiet(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQBackupPageId::Partitions);
        // (The list has no row of the disk: marking every partition marks
        // the disk with them.)
        ClickPartition(w, kExtLabel);
        ClickPartition(w, kFatLabel);
        EXPECT_EQ(Marked(w), 3u) << "the disk is marked with its two partitions";
        NextQuiet(w);
        TypeArchive(w, "disk.qar");
        NextQuiet(w);
        ThroughOptions(w, true);
        auto* editor = FindChild<FXText>(w->getCurrentPage()->getPacker());
        ASSERT_NE(editor, nullptr);
        Press(editor);
        typeText(comment);
        NextQuiet(w);
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        EXPECT_NE(Narrow(w->summaryText()).find(comment), std::string::npos);
        ProceedTo(w, "disk.qar", dir_.File("disk.image"));
        delete w;
    }
    const Platform::RunResult listed =
        TestSupport::RunTool({IMAGE_TOOL, "list", dir_.File("disk.image")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("comment: " + comment + "\n"), std::string::npos) << listed.out;
    for (uint64_t start : {kExtStart, kFatStart})
        EXPECT_NE(listed.out.find("partition at " + std::to_string(start) + ", "),
                  std::string::npos)
            << listed.out;
    // Mostly free space and a compressible file: packed well below the
    // disk's size.
    EXPECT_LT(std::filesystem::file_size(dir_.File("disk.image")), kDiskSectors * 512 / 4);
    const std::string blank = dir_.File("disk_blank.img");
    TestSupport::MakeImageFile(blank, kDiskSectors * 512);
    const Platform::RunResult restored =
        TestSupport::RunTool({IMAGE_TOOL, "restore", dir_.File("disk.image"), blank});
    ASSERT_EQ(restored.status, 0) << restored.out << restored.err;
    EXPECT_EQ(Table(blank), Table(dir_.File("disk.img")));
    JudgeExt(blank, "disk");
    JudgeFat(blank, "disk");
}

}  // namespace
