// The stage of the restore wizard's whole-disk and boot-record cases: an
// emulated computer of image files whose disks may each have a geometry of
// their own (sectors per track and highest head), the first disk made by
// sfdisk and mkfs.ext3 with a tree of files in each partition and archived
// by the image tool's script into the wizard's location folder, and the
// clicks that pick rows and disks on the select pages. The restored disks
// are judged by sfdisk, e2fsck and debugfs; every disk the restore must
// not touch is compared byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"
#include "fox_supp/fxq_wizard_button.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_objects.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/dagui/tests/da_plan_stage.h"
#include "products/imager/run_setup/operations_installed.h"
#include "products/imager/wizards/restore/fxq_restore_subwizard.h"
#include "products/imager/wizards/restore/tests/restore_settings_steps.h"
#include "products/imager/wizards/tests/archive_wizard_stage.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace RestoreDiskKit {

// One disk of the emulated computer: its image and, when not 0, the
// geometry the machine reports for it.
struct DiskSpec {
    std::string path;
    uint8_t sectorsPerTrack = 0;
    uint8_t maxHead = 0;
};

// The disks the next emulated computer is made of.
inline std::vector<DiskSpec>& Disks() {
    static std::vector<DiskSpec> disks;
    return disks;
}

// The emulated computer's disks as the images of Disks(), each with its
// geometry.
class ShapedSource final : public emulated_source {
public:
    ShapedSource() {
        for (const DiskSpec& d : Disks()) {
            auto disk = std::make_shared<Fdisk::ImageFileDisk>(d.path);
            if (d.sectorsPerTrack) disk->SetGeometry(d.sectorsPerTrack, d.maxHead);
            disks_.push_back(disk);
        }
    }
    uint32_t disk_count() override { return uint32_t(disks_.size()); }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n >= 1 && n <= disks_.size() ? disks_[n - 1] : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (!planned_disk(n)) return false;
        out->bios_number = uint8_t(0x7F + n);
        out->bus_type = kBusScsi;
        out->target = n - 1;
        std::snprintf(out->model, sizeof out->model, "Image disk %u", unsigned(n));
        return true;
    }
    static std::unique_ptr<emulated_source> Make() { return std::make_unique<ShapedSource>(); }

private:
    std::vector<std::shared_ptr<Fdisk::SimpleDisk>> disks_;
};

class Stage : public ArchiveWizardKit::Stage<FXQRestoreImageWizard> {
protected:
    void beforeOpen() override {
        DaKit::LoadProgramCatalogue();
        installed_ = std::make_unique<RunSetup::OperationsInstalled>();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
    }
    void beforeCreate() override {
        haveTools_ = TestSupport::HaveTool("sfdisk") && TestSupport::HaveTool("mkfs.ext3");
        Disks().clear();
        if (haveTools_) haveDisks_ = makeDisks();
        da_set_emulated_source_maker(&ShapedSource::Make);
    }
    void TearDown() override {
        ArchiveWizardKit::Stage<FXQRestoreImageWizard>::TearDown();
        DaProcessor::SetFsRegistry(nullptr);
        installed_.reset();
        Disks().clear();
        // Every disk graph shown (the points page of an image archive has
        // one) widens the disk column they share: each case is a program
        // of its own, so the next starts without it.
        FXQDaBaseGraphView::resetDiskColumnWidth();
    }
    // Fills Disks(); the first disk is the one archived.
    virtual bool makeDisks() = 0;

    // An image of the size with sfdisk's table.
    std::string MakeDisk(const std::string& name, uint64_t bytes, const std::string& table) {
        const std::string path = dir_.File(name);
        TestSupport::MakeImageFile(path, bytes);
        if (!table.empty() && !TestSupport::Sfdisk(path, table)) return std::string();
        return path;
    }
    // An ext3 file system at the sector holding a tree of its own (kept in
    // the folder of that name for the comparison).
    bool MakeExt3WithTree(const std::string& img, uint64_t sector, uint64_t sectors,
                          const std::string& tree) {
        const std::string root = dir_.File(tree);
        std::filesystem::create_directories(root + "/docs/deep");
        std::ofstream(root + "/note.txt") << "restored by the wizard from " << tree << "\n";
        std::ofstream(root + "/docs/letter.txt") << "a letter in a folder of " << tree << "\n";
        {
            std::ofstream big(root + "/docs/deep/pattern.bin", std::ios::binary);
            for (uint32_t i = 0; i < 200000; ++i) big.put(char((i * 7 + i / 509 + sector) & 0xFF));
        }
        return TestSupport::RunTool({"mkfs.ext3", "-q", "-F", "-I", "128", "-d", root, "-E",
                                     "offset=" + std::to_string(sector * 512), img,
                                     std::to_string(sectors / 2) + "k"})
                   .status == 0;
    }
    // The first disk's archive, by the image tool's script.
    bool MakeArchive(const std::string& name) {
        if (!haveDisks_) return false;
        const std::string file = dir_.File("Files/" + name);
        const std::string script =
            dir_.Write("backup.xml",
                       "<?xml version=\"1.0\"?>\n<backup><source disk=\"1\"/>"
                       "<archive><file>" +
                           file + "</file></archive></backup>\n");
        const Platform::RunResult r =
            TestSupport::RunTool({IMAGE_TOOL, "script", script, "--disk", Disks()[0].path});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.status == 0;
    }
    // The bytes of every disk now.
    static std::vector<std::vector<uint8_t>> Snapshot() {
        std::vector<std::vector<uint8_t>> out;
        for (const DiskSpec& d : Disks()) out.push_back(TestSupport::ReadFile(d.path));
        return out;
    }
    static uint64_t Sectors(size_t disk) {
        return TestSupport::ReadFile(Disks()[disk].path).size() / 512;
    }

    // Clicks the row of the select page that the test picks.
    template <class Test>
    void PickRow(FXQRestoreImageWizard* w, Test test) {
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQDaPartitionList* list = page->getList();
        ASSERT_NE(list, nullptr);
        FXQIconItem* row = nullptr;
        // The page's browser lists the rows later on a loaded machine: they
        // are waited for, ten seconds at most.
        for (int32_t attempt = 0; attempt < 500 && !row; ++attempt) {
            settle();
            for (auto p = list->begin(); !p.atEnd && !row; p = list->next(p))
                if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                    if (DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(i->getItem()))
                        if (test(o)) row = i;
            if (!row) ::usleep(20 * 1000);
        }
        ASSERT_NE(row, nullptr) << "no row to pick";
        list->makeVisible(row);
        settle();
        int64_t cx = 0, cy = 0;
        row->toContent(cx, cy);
        list->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        queueClick(sx + int32_t(cx) + row->getWidth() / 2, sy + int32_t(cy) + row->getHeight() / 2);
        settle();
        EXPECT_TRUE(w->getNextButton()->isEnabled()) << "the pick enables Next";
    }
    // Clicks the disk column of the graph whose disk has the sector count
    // (the nth such disk, in the graph's order, when several have it).
    void PickDisk(FXQRestoreImageWizard* w, uint64_t sectors, size_t nth = 0) {
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQDaGraphView* graph = page->getGraph();
        ASSERT_NE(graph, nullptr);
        FXQDaGraphDiskItem* cell = nullptr;
        for (int32_t attempt = 0; attempt < 500 && !cell; ++attempt) {
            settle();
            size_t seen = 0;
            for (auto p = graph->begin(); !p.atEnd && !cell; p = graph->next(p))
                if (auto* i = dynamic_cast<FXQDaGraphDiskItem*>(graph->iteratorItem(p)))
                    if (auto disk = Processor::QueryFrom<DaProcessor::Disk>(
                            FXQDaBrowser::objectOf(i->getItem())))
                        if (disk->SectorCount() == sectors && seen++ == nth) cell = i;
            if (!cell) ::usleep(20 * 1000);
        }
        ASSERT_NE(cell, nullptr) << "no disk " << nth << " of " << sectors
                                 << " sectors in the graph";
        graph->makeVisible(cell);
        settle();
        int64_t cx = 0, cy = 0;
        cell->toContent(cx, cy);
        graph->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        graph->screenOrigin(sx, sy);
        queueClick(sx + int32_t(cx) + cell->getWidth() / 2,
                   sy + int32_t(cy) + cell->getHeight() / 2);
        settle();
        EXPECT_TRUE(w->getNextButton()->isEnabled()) << "the pick enables Next";
    }
    // The shown radio button under the window whose caption, without its
    // mnemonic mark, is the text.
    static FXRadioButton* FindRadio(FXWindow* w, const std::string& caption) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (auto* r = dynamic_cast<FXRadioButton*>(c); r && c->shown()) {
                std::string text = ArchiveWizardKit::Narrow(r->getText());
                std::erase(text, '&');
                if (text == caption) return r;
            }
            if (FXRadioButton* r = FindRadio(c, caption)) return r;
        }
        return nullptr;
    }
    // Next with no box on the way.
    void NextWithoutBox(FXQRestoreImageWizard* w) {
        const std::vector<std::string> told = WithBoxes({}, [&] { Next(w); });
        EXPECT_TRUE(told.empty()) << told.front();
    }
    // Past the restored partition's type, file-system and size pages with
    // their defaults; the ids of the pages passed.
    std::vector<int32_t> PastSettingsPages(FXQRestoreImageWizard* w) {
        return RestoreSteps::PastSettingsPages(w, [&] { NextWithoutBox(w); });
    }
    // Back, and on back past the settings pages, to the page before them.
    void BackPastSettingsPages(FXQRestoreImageWizard* w) {
        RestoreSteps::BackPastSettingsPages(w, [&] { Back(w); });
    }
    // Past the settings pages and the next-selection page with their
    // defaults: no further item.
    void NoFurtherItem(FXQRestoreImageWizard* w) {
        PastSettingsPages(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::NextSelection);
        NextWithoutBox(w);
    }
    // Proceed from the summary page: the run reports its success and
    // nothing else.
    void ProceedToSuccess(FXQRestoreImageWizard* w) {
        ASSERT_EQ(w->getCurrentPageId(), kSummaryPageId);
        std::vector<std::string> told;
        EXPECT_EQ(Proceed(w, told, {}), FXQSubwizardResult::Finished);
        const std::vector<std::string> want = {"The data was successfully restored"};
        EXPECT_EQ(told, want);
    }
    // From the welcome page to the source page with the archive chosen.
    void ToSourcePage(FXQRestoreImageWizard* w, const std::string& archive) {
        NextWithoutBox(w);
        ChooseArchive(w, archive);
        Next(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::Source);
    }
    // Every shown window of the kind below w, in the order they are laid out.
    template <class T>
    static void Collect(FXWindow* w, std::vector<T*>& out) {
        for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* t = dynamic_cast<T*>(c); t && c->shown()) out.push_back(t);
            Collect(c, out);
        }
    }
    // Replaces a field's text by typed keys: a click into it, End, the old
    // text backspaced away, the new text and Return.
    void TypeInto(FXTextField* field, const std::string& text) {
        int32_t x = 0, y = 0;
        field->screenOrigin(x, y);
        queueClick(x + field->getWidth() / 2, y + field->getHeight() / 2);
        settle();
        key(0xFF57);
        for (int i = 0; i < 24; ++i) key(0xFF08);
        typeText(text);
        key(0xFF0D);
        settle();
    }
    // The block count and block size of the partition's ext2/ext3 file
    // system, as dumpe2fs reads them (zeros when it reads none).
    static std::pair<uint64_t, uint64_t> ExtBlocks(const std::string& img, uint64_t start,
                                                   uint64_t size) {
        const std::string part = DaKit::ExtractSectors(img, start, size);
        const Platform::RunResult dump = TestSupport::RunTool({"dumpe2fs", "-h", part});
        auto number = [&dump](const std::string& name) -> uint64_t {
            const size_t at = dump.out.find(name);
            return at == std::string::npos ? 0 : std::stoull(dump.out.substr(at + name.size()));
        };
        if (dump.status != 0) return {0, 0};
        return {number("Block count:"), number("Block size:")};
    }
    static uint64_t ExtFileSystemSectors(const std::string& img, uint64_t start, uint64_t size) {
        const auto [blocks, blockSize] = ExtBlocks(img, start, size);
        return blocks * blockSize / 512;
    }
    // The ext2/ext3 file system ends where its partition does (to a block).
    static void ExpectExtFills(const std::string& img, uint64_t start, uint64_t size) {
        const auto [blocks, blockSize] = ExtBlocks(img, start, size);
        ASSERT_NE(blockSize, 0u) << "no ext2/ext3 file system at " << start;
        EXPECT_EQ(blocks, size * 512 / blockSize) << "the file system ends with its partition";
    }
    // From the welcome page to the target page, the archived partition
    // that begins at the sector picked.
    void ToPartitionTarget(FXQRestoreImageWizard* w, const std::string& archive, uint64_t start) {
        ToSourcePage(w, archive);
        PickRow(w, [start](DaProcessor::BrowserItem* o) {
            auto part = Processor::QueryFrom<DaProcessor::Partition>(o);
            return part && part->FirstSector() == start;
        });
        NextWithoutBox(w);
        ASSERT_EQ(w->getCurrentPageId(), FXQRestorePageId::PartitionTarget);
    }
    // The partition's file system is clean and holds the tree, whole.
    void ExpectTree(const std::string& img, uint64_t start, uint64_t size,
                    const std::string& tree) {
        const std::string part = DaKit::ExtractSectors(img, start, size);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", part});
        EXPECT_EQ(fsck.status, 0) << tree << ": " << fsck.out << fsck.err;
        const std::string out = dir_.File("restored-" + tree);
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        ASSERT_EQ(TestSupport::RunTool({"debugfs", "-R", "rdump / " + out, part}).status, 0);
        std::filesystem::remove_all(out + "/lost+found");
        const Platform::RunResult diff = TestSupport::RunTool({"diff", "-r", dir_.File(tree), out});
        EXPECT_EQ(diff.status, 0) << tree << ": " << diff.out << diff.err;
    }

    bool haveTools_ = false;
    bool haveDisks_ = false;
    std::unique_ptr<RunSetup::OperationsInstalled> installed_;
};

}  // namespace RestoreDiskKit
