// The disk-clone wizard in automatic and manual mode, driven by clicks on
// the stand-in screen over two emulated disks of image files: the copy it
// commits is judged by sfdisk, e2fsck, fsck.fat and the files read back with
// debugfs and mcopy; the old disk stays byte for byte as it was unless the
// person chose to wipe it or give it a new layout, and then changes only
// after good copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/diskadm/da_batch_text.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/nls/text_services.h"
#include "processor/plain_thread.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_da_resizer.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"
#include "products/imager/wizards/clone/fxq_clone_wizard.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"
#include "products/imager/wizards/clone/mover_journal.h"
#include "storage/emulated.h"
#include "storage/holder.h"
#include "testkit/image_disk.h"
#include "testkit/random_bytes.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace P = DaParam;
using Processor::Plain::MachineAction;

constexpr uint64_t kMiB = 1ull << 20;
constexpr const char* kSourceLayout =
    "label: dos\nlabel-id: 0x5A5A0152\n"
    "start=2048, size=30720, type=83\n"
    "start=32768, size=32768, type=6\n";
constexpr const char* kFileText = "the old disk's letter\n";
// Primaries ext3 and FAT32; a swap logical drive in the extended.
constexpr const char* kRichLayout =
    "label: dos\nlabel-id: 0x5A5A0153\n"
    "start=2048, size=40960, type=83\n"
    "start=43008, size=73728, type=c\n"
    "start=116736, size=145408, type=5\n"
    "start=116799, size=16321, type=82\n";

// The old disk is read through the partition manager's error-simulation
// disk, so that a failing sector can be added once it was opened whole.
struct WizardImages {
    static inline std::string source, target;
    static inline std::weak_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> sourceMapper;
    // The sector size the new disk is read with (a loop device's).
    static inline uint32_t targetSectorSize = 512;
};

class TwoImages : public emulated_source {
public:
    TwoImages() {
        images_.push_back(std::make_shared<Fdisk::ImageFileDisk>(WizardImages::source));
        images_.push_back(std::make_shared<Fdisk::ImageFileDisk>(WizardImages::target,
                                                                 WizardImages::targetSectorSize));
        source_ = std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(images_[0].get());
        WizardImages::sourceMapper = source_;
    }
    uint32_t disk_count() override { return 2; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        if (n == 1) return source_;
        return n == 2 ? images_[1] : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n < 1 || n > 2) return false;
        out->bios_number = uint8_t(0x80 + n - 1);
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Disk %u", n);
        return true;
    }

private:
    std::vector<std::shared_ptr<Fdisk::ImageFileDisk>> images_;
    std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> source_;
};

std::unique_ptr<emulated_source> MakeTwoImages() {
    return std::make_unique<TwoImages>();
}

class CloneWizardIntegration : public DaKit::Stage<DaKit::PlainApp> {
protected:
    void SetUp() override {
        DaKit::Stage<DaKit::PlainApp>::SetUp();
        if (!TestSupport::RequireTools(
                {"sfdisk", "mkfs.ext2", "mkfs.vfat", "e2fsck", "fsck.fat", "debugfs", "mcopy"}))
            GTEST_SKIP() << "a tool of the fixture is missing";
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        Processor::Plain::SetMachineControlHook([this](MachineAction a) { machine_.push_back(a); });
    }
    void TearDown() override {
        WizardImages::targetSectorSize = 512;
        if (app_) stopBoxWatch();
        wizard_.reset();
        DaKit::Stage<DaKit::PlainApp>::TearDown();
        da_set_emulated_source_maker(nullptr);
        Processor::Plain::SetMachineControlHook(nullptr);
        if (processors_) {
            DaProcessor::SetPartitionProcessor(previous_);
            DaProcessor::SetFsRegistry(nullptr);
        }
        processors_.reset();
    }
    // A file system made in a file of its own, filled by fill (given the
    // file's path), then laid into the image.
    using Filler = std::function<void(const std::string& fs)>;
    static void Place(const std::string& img, uint64_t first, uint64_t sectors,
                      std::vector<std::string> mkfs, const Filler& fill = {}) {
        const std::string fs = img + ".fs";
        {
            std::ofstream f(fs, std::ios::binary | std::ios::trunc);
            f.seekp(std::streamoff(sectors * 512 - 1));
            f.put('\0');
        }
        mkfs.push_back(fs);
        ASSERT_EQ(TestSupport::RunTool(mkfs).status, 0);
        if (fill) fill(fs);
        if (::testing::Test::HasFatalFailure()) return;
        const std::vector<uint8_t> bytes = TestSupport::ReadFile(fs);
        TestSupport::WriteAt(img, first * 512, bytes.data(), bytes.size());
        std::remove(fs.c_str());
    }
    // The file copied into a FAT file system as LETTER.TXT.
    static Filler Mcopy(const std::string& file) {
        return [file](const std::string& fs) {
            ASSERT_EQ(TestSupport::RunTool({"mcopy", "-i", fs, file, "::LETTER.TXT"}).status, 0);
        };
    }
    // opaqueSecond: the second partition holds bytes no file system starts
    // with, so that no processor reads it.
    // targetSectorSize other than 512: the new disk is a loop device of
    // that sector size over its image (root needed: the test checks first).
    void MakeDisks(uint64_t targetBytes, const char* targetLayout = nullptr,
                   bool opaqueSecond = false, uint32_t targetSectorSize = 512,
                   bool gptTarget = false) {
        const std::string tree = files_.File("tree");
        std::filesystem::create_directories(tree);
        const std::string letter = files_.File("letter.txt");
        std::ofstream(tree + "/letter.txt") << kFileText;
        std::ofstream(letter) << kFileText;
        WizardImages::source = TestSupport::MakeImage("wizard-src.img", 64 * kMiB);
        if (gptSource_) {
            // The same two partitions as entries of a GPT.
            ASSERT_FALSE(
                TestSupport::RunOutput({"sgdisk", "-o", "-n", "1:2048:32767", "-t", "1:8300", "-n",
                                        "2:32768:65535", "-t", "2:0700", WizardImages::source})
                    .empty());
        } else {
            ASSERT_TRUE(TestSupport::Sfdisk(WizardImages::source, kSourceLayout));
        }
        std::vector<std::string> mkfs{"mkfs.ext2", "-q",    "-F", "-I", "128",
                                      "-L",        "first", "-d", tree};
        mkfs.insert(mkfs.end(), ext2Options_.begin(), ext2Options_.end());
        Place(WizardImages::source, 2048, 30720, mkfs);
        Place(WizardImages::source, 32768, 32768, {"mkfs.vfat", "-F", "16", "-n", "SECOND"},
              Mcopy(letter));
        if (opaqueSecond) {
            std::string bytes(32768u * 512u, '\0');
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(0xC3 ^ (i * 7 >> 3));
            TestSupport::WriteAt(WizardImages::source, 32768ull * 512, bytes.data(), bytes.size());
        }
        WizardImages::target = TestSupport::MakeImage("wizard-dst.img", targetBytes);
        if (targetLayout) {
            ASSERT_TRUE(TestSupport::Sfdisk(WizardImages::target, targetLayout));
        }
        if (gptTarget) {
            std::vector<std::string> argv{"sgdisk", "-o"};
            argv.insert(argv.end(), gptEntries_.begin(), gptEntries_.end());
            argv.push_back(WizardImages::target);
            ASSERT_FALSE(TestSupport::RunOutput(argv).empty());
        }
        // A sparse disk of terabytes is not read whole.
        if (targetBytes <= 256 * kMiB) target_ = TestSupport::ReadFile(WizardImages::target);
        source_ = TestSupport::ReadFile(WizardImages::source);
        targetImage_ = WizardImages::target;
        if (targetSectorSize != 512) {
            targetLoop_ = std::make_unique<TestSupport::LoopDevice>(
                WizardImages::target, TestSupport::LoopOptions{.sector_size = targetSectorSize});
            ASSERT_TRUE(targetLoop_->Ok()) << targetLoop_->Why();
            WizardImages::target = targetLoop_->Device();
            WizardImages::targetSectorSize = targetSectorSize;
        }
        da_set_emulated_source_maker(&MakeTwoImages);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_NE(da_get_param(P::kComputer), 0u);
    }
    // The old disk of the kinds the wizard copies: ext3 made from a tree,
    // FAT32 with a file copied in, and a swap logical drive.
    void MakeRichDisks(uint64_t targetBytes, bool gptTarget = false) {
        if (!TestSupport::RequireTools({"mkfs.ext3", "mkswap", "blkid", "cmp", "diff"}))
            GTEST_SKIP() << "a tool of the fixture is missing";
        const std::string tree = files_.File("tree");
        std::filesystem::create_directories(tree + "/sub");
        std::ofstream(tree + "/letter.txt") << kFileText;
        std::ofstream(tree + "/sub/note.txt") << "a note in a folder\n";
        const std::string letter = files_.File("letter.txt");
        std::ofstream(letter) << kFileText;
        // Images of their own for each new disk: a case never meets the
        // disks of the one before.
        const std::string size = std::to_string(targetBytes / kMiB);
        WizardImages::source =
            TestSupport::MakeImage("wizard-rich-src-" + size + ".img", 128 * kMiB);
        ASSERT_TRUE(TestSupport::Sfdisk(WizardImages::source, kRichLayout));
        Place(WizardImages::source, 2048, 40960,
              {"mkfs.ext3", "-q", "-F", "-I", "128", "-L", "root", "-d", tree});
        Place(WizardImages::source, 43008, 73728,
              {"mkfs.vfat", "-F", "32", "-S", "512", "-s", "1", "-n", "DATA"}, Mcopy(letter));
        Place(WizardImages::source, 116799, 16321, {"mkswap", "-L", "swap"});
        // Boot code of our own in front of the disk signature, to be
        // carried over with it.
        std::string code(440, '\0');
        for (size_t i = 0; i < code.size(); ++i) code[i] = char(0x90 ^ i);
        TestSupport::WriteAt(WizardImages::source, 0, code.data(), code.size());
        WizardImages::target =
            TestSupport::MakeImage("wizard-rich-dst-" + size + ".img", targetBytes);
        if (gptTarget) {
            ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-o", WizardImages::target}).empty());
        }
        source_ = TestSupport::ReadFile(WizardImages::source);
        da_set_emulated_source_maker(&MakeTwoImages);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_NE(da_get_param(P::kComputer), 0u);
    }
    FXQCloneWizard* Open() {
        wizard_ = std::make_unique<FXQCloneWizard>(root_, daApp_);
        wizard_->create();
        wizard_->show(PLACEMENT_OWNER);
        pump();
        return wizard_.get();
    }
    // The page's picture once it settled: the disk pages lay their graph and
    // list out again as the browser's rows arrive, so the picture is taken
    // again until it matches, for five seconds at most.
    void Picture(const char* name) {
        const bool blessing = std::getenv("TOOLKIT_BLESS") != nullptr;
        for (int attempt = 0; attempt < 50; ++attempt) {
            pump();
            if (blessing && attempt == 20) break;
            if (!blessing && WidgetKit::MatchesReference(name, grab(wizard_.get()))) return;
            ::usleep(100 * 1000);
        }
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference(name, grab(wizard_.get()))) << name;
    }
    // The backup marks of every disk of the computer and of its holders,
    // counted. They are no planned change and survive the commit's replay
    // of the journal: a mark left by a page would be imaged by a later
    // backup.
    static uint32_t BackupMarks() {
        uint32_t marks = 0;
        const da_value disks = da_get_param(P::kDisks);
        for (da_value n = 1; n <= disks; ++n) {
            da_set_param(P::kDiskNum, n);
            da_set_param(P::kSortDisk, da_get_param(P::kCurDisk));
            if (da_get_param(P::kBackupDisk) != 0) ++marks;
            da_set_param(P::kHolder, 0);
            for (int guard = 0; guard < 4096; ++guard) {
                if (da_get_param(P::kBackupPart) != 0) ++marks;
                da_set_param(P::kNextSort, 0);
                if (da_get_param(P::kHolder) == 0) break;
            }
        }
        return marks;
    }
    // The disk list of the shown disk page.
    FXQDaDiskList* DiskList() {
        auto* page = dynamic_cast<FXQCloneDiskPage*>(wizard_->getCurrentPage());
        return page ? page->getDiskList() : nullptr;
    }
    // The drive names of the list's rows, in their order.
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        FXQDaDiskList* list = DiskList();
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            rows.push_back(DaKit::Narrow(list->cellTextFor(list->getElementItem(p.item), 0)));
        return rows;
    }
    // A click on the row of the drive, by its place on the screen (the rows
    // are placed below the header).
    void ClickRow(const std::string& drive) {
        FXQDaDiskList* list = DiskList();
        for (auto p = list->begin(); !p.atEnd; p = list->next(p)) {
            if (DaKit::Narrow(list->cellTextFor(list->getElementItem(p.item), 0)) != drive)
                continue;
            int32_t x = 0, y = 0;
            list->screenOrigin(x, y);
            x += p.item->getX() + 8;
            y += list->getHeader()->getHeight() + p.item->getY() + p.item->getHeight() / 2;
            motion(x, y);
            press(x, y);
            release(x, y);
            pump();
            return;
        }
        ADD_FAILURE() << "no row " << drive;
    }
    // The drive of the browser's current item.
    std::string Picked(FXQDaBrowser* browser) {
        const FXQBrowserItem* item = browser->getCurrentItem();
        return item ? DaKit::Narrow(DiskList()->cellTextFor(item, 0)) : std::string();
    }
    void Next() {
        clickOn(wizard_->getNextButton());
        pump();
    }
    // Next through the pages, each expected in turn; a wrong page fails
    // naming the last box told, if any.
    void NextThrough(std::initializer_list<int32_t> pages,
                     const std::vector<std::string>* told = nullptr) {
        for (int32_t page : pages) {
            Next();
            ASSERT_EQ(wizard_->getCurrentPageId(), page)
                << (told && !told->empty() ? told->back() : std::string());
        }
    }
    // Automatic mode, the one proposed: Next from the welcome page passes
    // the mode page too.
    void PastTheModePage() {
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::Mode);
    }
    // The marks of the planned steps, the latest first.
    static std::vector<da_value> MarksBeforeCursor() {
        std::vector<da_value> marks;
        for (uint32_t n = 0; n < 64; ++n) {
            const da_value m = da_journal_operation_label(false, n);
            if (m == 0) break;
            marks.push_back(m);
        }
        return marks;
    }
    template <class T>
    static void Collect(FXWindow* w, std::vector<T*>& out) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (!c->shown()) continue;
            if (auto* t = dynamic_cast<T*>(c)) out.push_back(t);
            Collect(c, out);
        }
    }
    static void ShownRadios(FXWindow* w, std::vector<FXRadioButton*>& out) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (!c->shown()) continue;
            if (auto* r = dynamic_cast<FXRadioButton*>(c)) out.push_back(r);
            ShownRadios(c, out);
        }
    }
    // A click on the shown radio of that caption (without its '&').
    void Choose(const std::string& caption) {
        std::vector<FXRadioButton*> radios;
        ShownRadios(wizard_.get(), radios);
        for (FXRadioButton* r : radios) {
            std::string text = DaKit::Narrow(r->getText());
            text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
            if (text != caption) continue;
            clickOn(r);
            pump();
            return;
        }
        ADD_FAILURE() << "no radio " << caption;
    }
    // A click on the shown check box or radio of that caption (without
    // its '&').
    void ClickCaption(const std::string& caption) {
        std::vector<FXLabel*> labels;
        Collect(wizard_.get(), labels);
        for (FXLabel* l : labels) {
            std::string text = DaKit::Narrow(l->getText());
            text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
            if (text != caption) continue;
            clickOn(l);
            pump();
            return;
        }
        ADD_FAILURE() << "no control " << caption;
    }
    bool CreateChecked() {
        std::vector<FXCheckButton*> boxes;
        Collect(wizard_.get(), boxes);
        return boxes.size() == 1 && boxes[0]->getCheck() == FXCheckButton::Checked;
    }
    // Replaces the text of a field by typing; Return hands it over.
    void TypeInto(FXTextField* field, const std::string& text, bool withReturn) {
        clickOn(field);
        pump();
        key(0xFF57);
        for (int i = 0; i < 24; ++i) key(0xFF08);
        typeText(text);
        if (withReturn) key(0xFF0D);
        pump();
    }
    // One round of the shared partition pages on the old disk, from "New
    // Partition" back to it, in the free space proposed.
    void PlanOldDiskPartition(const std::string& fs, const std::string& kind,
                              const std::string& size, const std::string& label,
                              bool pictures = false) {
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::NewPartition);
        ASSERT_TRUE(CreateChecked());
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::FreeSpace);
        if (pictures) Picture("clone_wizard_old_disk_free_space");
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::FileSystem);
        Choose(fs);
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::PartitionType);
        Choose(kind);
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::Size);
        if (!size.empty()) {
            std::vector<FXQSpinnerDA*> spinners;
            Collect(wizard_.get(), spinners);
            ASSERT_EQ(spinners.size(), 5u);
            TypeInto(spinners[3]->getTextField(), size, true);
            ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::Size);
        }
        if (pictures) Picture("clone_wizard_old_disk_size");
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::Label);
        std::vector<FXTextField*> fields;
        Collect(wizard_.get(), fields);
        ASSERT_EQ(fields.size(), 1u);
        TypeInto(fields[0], label, false);
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), FXQClonePageId::NewPartition);
    }
    // The journal's native batch text without the steps that only select
    // and without the identifiers given to new objects, which every replay
    // gives anew.
    static std::string PlannedText() {
        std::string text;
        EXPECT_EQ(DaProcessor::da_write_batch(text, true), 0u);
        static const char* const kSelecting[] = {
            "computer",      "cur_disk", "sort_disk", "id",   "next_disk",
            "next_sort",     "holder",   "disk_num",  "push", "pop",
            "easy_vol_show", "id_new",   "made"};
        std::string out;
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(from, end - from);
            from = end + 1;
            const std::string word = line.substr(0, line.find(' '));
            if (std::find(std::begin(kSelecting), std::end(kSelecting), word) !=
                std::end(kSelecting))
                continue;
            out += line + "\n";
        }
        return out;
    }
    // Every message box answered with Return, its text kept.
    void AnswerBoxes(std::vector<std::string>& boxes) {
        watchBoxes([&boxes, this](FXQMessageBoxImpl* box) {
            boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
            key(0xFF0D);
        });
    }
    void Commit() {
        clickOn(wizard_->getNextButton());
        while (wizard_->commitResult() == 0) app_->runOneEvent();
        stopBoxWatch();
    }
    bool SourceUnchanged() {
        return TestSupport::RunTool({"cmp", "-", WizardImages::source},
                                    std::string(source_.begin(), source_.end()))
                   .status == 0;
    }
    // The new disk holds both partitions of the old one, good by the
    // checkers, with the files readable.
    void ExpectGoodCopy(bool sizesKept) {
        const std::vector<TestSupport::DumpEntry> e =
            TestSupport::SfdiskEntries(WizardImages::target);
        ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(WizardImages::target);
        EXPECT_EQ(e[0].type, 0x83u);
        EXPECT_EQ(e[1].type, 0x6u);
        if (sizesKept) {
            // Their sizes, rounded up to a cylinder of the new disk at most.
            EXPECT_GE(e[0].size, 30720u);
            EXPECT_LT(e[0].size, 30720u + 2048u);
            EXPECT_GE(e[1].size, 32768u);
            EXPECT_LT(e[1].size, 32768u + 2048u);
        } else {
            EXPECT_GT(e[0].size + e[1].size, 30720u + 32768u) << "scaled up to the larger disk";
        }
        const std::string ext2 = Extract(WizardImages::target, e[0].start, e[0].size);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext2}).out, kFileText);
        const std::string fat = Extract(WizardImages::target, e[1].start, e[1].size);
        const Platform::RunResult fat_check = TestSupport::RunTool({"fsck.fat", "-n", fat});
        EXPECT_EQ(fat_check.status, 0) << fat_check.out << fat_check.err;
        EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out,
                  kFileText);
    }
    // Runs the action on each message box that comes up until the watch is
    // stopped. It polls by a short timer: a chore posted again and again
    // would always be work, and the commit's progress, which serves the
    // loop while it has work, would never give the worker its turn.
    void watchBoxes(std::function<void(FXQMessageBoxImpl*)> fn) {
        boxAction_ = std::move(fn);
        handledBox_ = nullptr;
        handledText_.clear();
        boxWatch_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            boxTimer_ = nullptr;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                handledBox_ = nullptr;
            } else {
                // A box made where the last one was is told apart by its
                // text: the watch may see no moment between the two.
                const std::u16string text = box->textView()->textLayout().text();
                if (box != handledBox_ || text != handledText_) {
                    handledBox_ = box;
                    handledText_ = text;
                    if (boxAction_) boxAction_(box);
                }
            }
            if (boxAction_) boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
            return 1;
        };
        boxTimer_ = app_->addTimeout(2, &boxWatch_, 1);
    }
    void stopBoxWatch() {
        if (boxTimer_) boxTimer_ = app_->removeTimeout(boxTimer_);
        boxAction_ = nullptr;
    }
    // The sectors [first, first + count) of the image in a file of their
    // own, read piece by piece (the image may be a sparse one of terabytes).
    static std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
        const std::string out = img + "." + std::to_string(first);
        std::ifstream in(img, std::ios::binary);
        in.seekg(std::streamoff(first * 512));
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        std::vector<char> chunk(1 << 20);
        for (uint64_t left = count * 512; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
            in.read(chunk.data(), std::streamsize(n));
            if (in.gcount() != std::streamsize(n)) break;
            f.write(chunk.data(), std::streamsize(n));
            left -= n;
        }
        return out;
    }

    AppKit::Recorder boxWatch_;
    FXTimerHandle boxTimer_ = nullptr;
    std::function<void(FXQMessageBoxImpl*)> boxAction_;
    FXQMessageBoxImpl* handledBox_ = nullptr;
    std::u16string handledText_;
    TestSupport::TempDir files_;
    // More options of the old disk's ext2.
    std::vector<std::string> ext2Options_;
    // The old disk's partitions are entries of a GPT.
    bool gptSource_ = false;
    // The entries sgdisk makes on a GPT new disk, from these arguments.
    std::vector<std::string> gptEntries_;
    std::unique_ptr<FXQCloneWizard> wizard_;
    std::unique_ptr<TestSupport::LoopDevice> targetLoop_;
    // The new disk's image (under its loop device, when it has one).
    std::string targetImage_;
    std::vector<uint8_t> source_, target_;
    std::vector<MachineAction> machine_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

TEST_F(CloneWizardIntegration, AutomaticCloneCopiesEveryPartitionAndKeepsTheOldDisk) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Welcome);
    Picture("clone_wizard_welcome");
    const struct {
        int32_t page;
        const char* picture;
    } path[] = {{FXQClonePageId::Mode, "clone_wizard_mode"},
                {FXQClonePageId::Source, "clone_wizard_source"},
                {FXQClonePageId::Destination, "clone_wizard_destination"},
                {FXQClonePageId::Structure, "clone_wizard_structure"},
                {FXQClonePageId::Summary, "clone_wizard_summary"}};
    for (const auto& step : path) {
        Next();
        ASSERT_EQ(w->getCurrentPageId(), step.page);
        if (step.page == FXQClonePageId::Structure) {
            EXPECT_FALSE(w->structureWarningShown()) << "every partition reads sound";
        }
        Picture(step.picture);
    }
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
        key(0xFF0D);
    });
    clickOn(w->getNextButton());
    while (w->commitResult() == 0) app_->runOneEvent();
    stopBoxWatch();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string& closing = boxes[0];
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    EXPECT_NE(closing.find("successfully completed"), std::string::npos) << closing;
    EXPECT_EQ(BackupMarks(), 0u) << "the disk pages left a disk or partition marked";
    da_shutdown();

    // The new disk holds both partitions, scaled to its size, good by the
    // file-system checkers, with the files readable.
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(WizardImages::target);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(WizardImages::target);
    EXPECT_EQ(e[0].type, 0x83u);
    EXPECT_EQ(e[1].type, 0x6u);
    EXPECT_GT(e[0].size + e[1].size, 30720u + 32768u) << "scaled up to the larger disk";
    const std::string ext2 = Extract(WizardImages::target, e[0].start, e[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext2}).out, kFileText);
    const std::string fat = Extract(WizardImages::target, e[1].start, e[1].size);
    const Platform::RunResult fat_check = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fat_check.status, 0) << fat_check.out << fat_check.err;
    EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out, kFileText);

    // The old disk is as it was, byte for byte.
    EXPECT_EQ(TestSupport::RunTool({"cmp", "-", WizardImages::source},
                                   std::string(source_.begin(), source_.end()))
                  .status,
              0);
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

// A sector of the old disk cannot be read during the copy (the ext2
// superblock, which the copy cannot do without): the person passes it with
// Ignore All, the copy then stops with the device error, the wizard says
// the operation ended with errors, never that it succeeded, and the old
// disk is byte for byte as it was.
TEST_F(CloneWizardIntegration, AnUnreadableSectorStopsTheCloneAndTheOldDiskStaysAsItWas) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    PastTheModePage();
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::Structure,
                 FXQClonePageId::Summary});
    if (HasFatalFailure()) return;
    {
        std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> failing =
            WizardImages::sourceMapper.lock();
        ASSERT_NE(failing, nullptr);
        // The ext2 superblock: read again by the copy.
        failing->AddError(Fdisk::SimpleDisk::kRead, 2050, 1,
                          std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    }
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
        if (boxes.back().find("Failed to read from the sector 2050") != std::string::npos) {
            for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
                if (DaKit::Narrow(static_cast<FXLabel*>(c)->getText()) == "Ignore All") {
                    clickOn(c);
                    return;
                }
            ADD_FAILURE() << "no Ignore All";
        }
        key(0xFF0D);
    });
    clickOn(w->getNextButton());
    while (w->commitResult() == 0) app_->runOneEvent();
    stopBoxWatch();
    da_shutdown();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_NE(boxes[0].find("of the Source disk"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("A device error was found"), std::string::npos) << boxes[1];
    EXPECT_NE(boxes[2].find("Operation has completed with errors"), std::string::npos) << boxes[2];
    EXPECT_NE(w->commitResult(), 1u) << "the commit failed";
    for (const std::string& b : boxes)
        EXPECT_EQ(b.find("successfully completed"), std::string::npos) << b;
    EXPECT_EQ(TestSupport::RunTool({"cmp", "-", WizardImages::source},
                                   std::string(source_.begin(), source_.end()))
                  .status,
              0)
        << "the old disk is byte for byte as it was";
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

// Cancel on the summary, after the copies were planned: the wizard takes
// its plan back, so that a later commit of anything else in the session
// (here an empty one through the application) writes neither disk. The
// journal is shared by every window: a plan left in it would be carried
// out by the next commit.
TEST_F(CloneWizardIntegration, CancelOnTheSummaryLeavesNothingForALaterCommit) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    PastTheModePage();
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::Structure,
                 FXQClonePageId::Summary});
    if (HasFatalFailure()) return;
    ASSERT_FALSE(da_journal_nothing_to_do(false)) << "the copies are planned";
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
        key(0xFF0D);
    });
    clickOn(w->getCancelButton());
    for (int i = 0; i < 500 && w->shown(); ++i) app_->runOneEvent();
    pump();
    stopBoxWatch();
    EXPECT_FALSE(w->shown()) << "Cancel closed the wizard";
    EXPECT_EQ(w->commitResult(), 0u) << "no commit ran";
    wizard_.reset();
    EXPECT_TRUE(da_journal_nothing_to_do(false)) << "the plan was taken back";
    EXPECT_EQ(daApp_->runCommit(), 0u);
    da_shutdown();
    EXPECT_TRUE(
        TestSupport::DifferingSectors(target_, TestSupport::ReadFile(WizardImages::target)).empty())
        << "the new disk was written after Cancel";
    EXPECT_TRUE(TestSupport::DifferingSectors(source_, TestSupport::ReadFile(WizardImages::source))
                    .empty());
    EXPECT_TRUE(machine_.empty());
}

// A new disk that already holds a partition is refused with a box: the
// page stays, and neither disk is written.
TEST_F(CloneWizardIntegration, ANewDiskWithPartitionsKeepsItsPage) {
    MakeDisks(96 * kMiB, "label: dos\nstart=2048, size=8192, type=83\n");
    FXQCloneWizard* w = Open();
    PastTheModePage();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Destination);
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
        key(0xFF0D);
    });
    clickOn(w->getNextButton());
    for (int i = 0; i < 500 && boxes.empty(); ++i) app_->runOneEvent();
    pump();
    stopBoxWatch();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("contains some existing partitions"), std::string::npos) << boxes[0];
    EXPECT_EQ(w->getCurrentPageId(), FXQClonePageId::Destination);
    wizard_.reset();
    da_shutdown();
    EXPECT_TRUE(TestSupport::DifferingSectors(target_, TestSupport::ReadFile(WizardImages::target))
                    .empty());
    EXPECT_TRUE(TestSupport::DifferingSectors(source_, TestSupport::ReadFile(WizardImages::source))
                    .empty());
}

// Both pages list both disks. A click picks a row; the empty disk is
// refused as the old one with a box, and the old disk is offered greyed on
// the new disk's page, where a click on it picks nothing.
TEST_F(CloneWizardIntegration, TheDiskPagesListTheDisksAndAClickPicksOne) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    PastTheModePage();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Source);
    ASSERT_NE(DiskList(), nullptr);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Disk 1", "Disk 2"}));
    EXPECT_EQ(Picked(w->sourceBrowser()), "Disk 1") << "the first disk proposed";
    ClickRow("Disk 2");
    EXPECT_EQ(Picked(w->sourceBrowser()), "Disk 2");
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
        key(0xFF0D);
    });
    clickOn(w->getNextButton());
    for (int i = 0; i < 500 && boxes.empty(); ++i) app_->runOneEvent();
    pump();
    stopBoxWatch();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("An empty hard disk cannot be selected"), std::string::npos)
        << boxes[0];
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Source);
    ClickRow("Disk 1");
    EXPECT_EQ(Picked(w->sourceBrowser()), "Disk 1");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Destination);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Disk 1", "Disk 2"}));
    EXPECT_EQ(Picked(w->targetBrowser()), "Disk 2");
    ClickRow("Disk 1");
    EXPECT_EQ(Picked(w->targetBrowser()), "Disk 2") << "the old disk cannot be the new one";
    Next();
    EXPECT_EQ(w->getCurrentPageId(), FXQClonePageId::Structure);
    wizard_.reset();
    da_shutdown();
    EXPECT_TRUE(TestSupport::DifferingSectors(target_, TestSupport::ReadFile(WizardImages::target))
                    .empty());
    EXPECT_TRUE(TestSupport::DifferingSectors(source_, TestSupport::ReadFile(WizardImages::source))
                    .empty());
}

namespace {

// A path through the manual mode: what becomes of the old disk, how the
// copies are sized, and what the old disk reads as afterwards.
struct ManualCase {
    const char* what;
    const char* usage;  // the radio on the old disk's page
    const char* wipe;   // the radio on the wipe page, when it is shown
    const char* sizing;
    bool sizesKept;
    enum { kUnchanged, kZeros, kNoPartitions } oldDisk;
    const char* summaryLine;
};

void PrintTo(const ManualCase& c, std::ostream* os) {
    *os << c.what;
}

const ManualCase kManualCases[] = {
    {"KeepAsIs", "Keep data", nullptr, "As is", true, ManualCase::kUnchanged,
     "Kept as it is: it is only read."},
    {"KeepProportional", "Keep data", nullptr, "Proportional", false, ManualCase::kUnchanged,
     "Kept as it is"},
    {"DestroyQuick", "Destroy data", "Quick", "Proportional", false, ManualCase::kZeros,
     "Wipe every sector with zeros in one pass."},
    {"DestroyNormal", "Destroy data", "Normal", "As is", true, ManualCase::kZeros,
     "Wipe every sector in two passes: ones, then zeros."},
    {"NewLayout", "Create a new partition layout", nullptr, "As is", true,
     ManualCase::kNoPartitions, "Delete all of its partitions for a new layout."},
};

class CloneWizardManualIntegration : public CloneWizardIntegration,
                                     public ::testing::WithParamInterface<ManualCase> {
protected:
    // From the welcome page to the summary along the case's choices; the
    // pages of the manual mode are pictured once, on the wipe's path.
    void ToSummary(const ManualCase& c, bool pictures) {
        FXQCloneWizard* w = Open();
        Next();
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Mode);
        Choose("Manual");
        if (pictures) Picture("clone_wizard_mode_manual");
        Next();
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Source);
        Next();
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Destination);
        Next();
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::OldDiskUsage);
        Choose(c.usage);
        if (pictures) Picture("clone_wizard_old_disk");
        Next();
        if (c.wipe) {
            ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::WipeMethod);
            Choose(c.wipe);
            if (pictures) Picture("clone_wizard_wipe_method");
            Next();
        }
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::MoveMethod);
        Choose(c.sizing);
        if (pictures) Picture("clone_wizard_move_method");
        Next();
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Structure);
        Next();
        if (c.oldDisk == ManualCase::kNoPartitions) {
            // The new layout's pages come; no partition is made.
            ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::NewPartition);
            ASSERT_TRUE(CreateChecked()) << "the old disk's space is offered";
            ClickCaption("Create new partition in unallocated space");
            Next();
        }
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Summary);
        if (pictures) Picture("clone_wizard_manual_summary");
    }
};

}  // namespace

// The whole manual path and its commit: the new disk holds the copies,
// sized as chosen; the old disk is byte for byte as it was when kept, reads
// all zeros when wiped (after the copies, which read it), and holds no
// partition when given a new layout.
TEST_P(CloneWizardManualIntegration, TheOldDiskBecomesWhatWasChosenAfterGoodCopies) {
    const ManualCase& c = GetParam();
    MakeDisks(96 * kMiB);
    ToSummary(c, c.oldDisk == ManualCase::kZeros && std::string(c.wipe) == "Quick");
    const std::string summary = DaKit::Narrow(wizard_->summaryText());
    EXPECT_NE(summary.find(c.summaryLine), std::string::npos) << summary;
    EXPECT_TRUE(da_journal_nothing_to_do(false) == false) << "the copies are planned";
    std::vector<std::string> boxes;
    AnswerBoxes(boxes);
    Commit();
    ASSERT_EQ(wizard_->commitResult(), 1u) << "the commit succeeded";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("successfully completed"), std::string::npos) << boxes[0];
    EXPECT_EQ(wizard_->commitOutcome().oldDiskChanged, c.oldDisk != ManualCase::kUnchanged);
    da_shutdown();
    ExpectGoodCopy(c.sizesKept);
    const std::vector<uint8_t> old = TestSupport::ReadFile(WizardImages::source);
    ASSERT_EQ(old.size(), source_.size());
    switch (c.oldDisk) {
        case ManualCase::kUnchanged:
            EXPECT_TRUE(SourceUnchanged()) << "the old disk is byte for byte as it was";
            break;
        case ManualCase::kZeros:
            EXPECT_EQ(std::count(old.begin(), old.end(), 0), std::ptrdiff_t(old.size()))
                << "the old disk reads all zeros";
            break;
        case ManualCase::kNoPartitions:
            EXPECT_TRUE(TestSupport::SfdiskEntries(WizardImages::source).empty())
                << TestSupport::SfdiskDump(WizardImages::source);
            EXPECT_FALSE(SourceUnchanged()) << "the new layout was written";
            break;
    }
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

INSTANTIATE_TEST_SUITE_P(Choices, CloneWizardManualIntegration, ::testing::ValuesIn(kManualCases),
                         [](const auto& info) { return std::string(info.param.what); });

// A destructive choice for the old disk (its wipe, or a new layout with a
// partition planned on it), but a sector of the old disk cannot be read
// during the copy and the person passes it with Ignore All: the copy is not
// whole, so the old disk's steps never run; it passes cmp unchanged and the
// wizard says why.
class CloneWizardSparedOldDiskIntegration : public CloneWizardIntegration,
                                            public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Choices, CloneWizardSparedOldDiskIntegration,
                         ::testing::Values("Destroy data", "Create a new partition layout"),
                         [](const auto& info) {
                             return std::string(info.param[0] == 'D' ? "Destroy" : "NewLayout");
                         });

TEST_P(CloneWizardSparedOldDiskIntegration, AnUnreadableSectorKeepsItsStepsFromTheOldDisk) {
    const std::string usage = GetParam();
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    Next();
    Choose("Manual");
    for (int32_t page :
         {FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage}) {
        Next();
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    Choose(usage);
    if (usage == "Destroy data") {
        NextThrough({FXQClonePageId::WipeMethod, FXQClonePageId::MoveMethod,
                     FXQClonePageId::Structure, FXQClonePageId::Summary});
        if (HasFatalFailure()) return;
    } else {
        NextThrough(
            {FXQClonePageId::MoveMethod, FXQClonePageId::Structure, FXQClonePageId::NewPartition});
        if (HasFatalFailure()) return;
        PlanOldDiskPartition("Linux Ext3", "Primary partition", "", "spared");
        Next();
        ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Summary);
    }
    {
        std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> failing =
            WizardImages::sourceMapper.lock();
        ASSERT_NE(failing, nullptr);
        failing->AddError(Fdisk::SimpleDisk::kRead, 2050, 1,
                          std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    }
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str())));
        if (boxes.back().find("Failed to read from the sector 2050") != std::string::npos) {
            for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
                if (DaKit::Narrow(static_cast<FXLabel*>(c)->getText()) == "Ignore All") {
                    clickOn(c);
                    return;
                }
            ADD_FAILURE() << "no Ignore All";
        }
        key(0xFF0D);
    });
    Commit();
    da_shutdown();
    EXPECT_NE(w->commitResult(), 0u);
    EXPECT_FALSE(w->commitOutcome().oldDiskChanged);
    EXPECT_TRUE(w->commitOutcome().oldDiskSpared);
    bool toldUntouched = false;
    for (const std::string& b : boxes) {
        EXPECT_EQ(b.find("successfully completed"), std::string::npos) << b;
        toldUntouched |= b.find("Your old hard disk was left untouched") != std::string::npos;
    }
    EXPECT_TRUE(toldUntouched) << "the wizard says why the old disk was spared";
    EXPECT_TRUE(SourceUnchanged()) << "the old disk is byte for byte as it was";
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

// Destroy data chosen, then Back from the summary page by page to the new
// disk's page: every step planned on the way is taken back, the journal
// holds nothing to do; Cancel then leaves both disks as they were, even for
// a later commit of the application.
TEST_F(CloneWizardIntegration, BackFromTheManualSummaryThenCancelLeavesBothDisks) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    Next();
    Choose("Manual");
    for (int32_t page :
         {FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage}) {
        Next();
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    ASSERT_FALSE(da_journal_nothing_to_do(false)) << "the geometry is planned";
    Choose("Destroy data");
    NextThrough({FXQClonePageId::WipeMethod, FXQClonePageId::MoveMethod, FXQClonePageId::Structure,
                 FXQClonePageId::Summary});
    if (HasFatalFailure()) return;
    EXPECT_FALSE(JournalChangesOldDisk()) << "nothing on the old disk before the copies ran";
    for (int32_t page :
         {FXQClonePageId::Structure, FXQClonePageId::MoveMethod, FXQClonePageId::WipeMethod,
          FXQClonePageId::OldDiskUsage, FXQClonePageId::Destination}) {
        clickOn(w->getBackButton());
        pump();
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    // Only the plan's start mark is left before the cursor, as when the
    // new disk's page was first left.
    EXPECT_EQ(da_journal_operation_label(false, 0), da_value(MoverMark::kPlanStart));
    EXPECT_EQ(da_journal_operation_label(false, 1), 0u) << "Back took every planned step back";
    std::vector<std::string> boxes;
    AnswerBoxes(boxes);
    clickOn(w->getCancelButton());
    for (int i = 0; i < 500 && w->shown(); ++i) app_->runOneEvent();
    pump();
    stopBoxWatch();
    EXPECT_FALSE(w->shown());
    EXPECT_EQ(w->commitResult(), 0u) << "no commit ran";
    wizard_.reset();
    EXPECT_TRUE(da_journal_nothing_to_do(false));
    EXPECT_EQ(daApp_->runCommit(), 0u);
    da_shutdown();
    EXPECT_TRUE(
        TestSupport::DifferingSectors(target_, TestSupport::ReadFile(WizardImages::target)).empty())
        << "the new disk was written";
    EXPECT_TRUE(SourceUnchanged()) << "the old disk was written";
}

// Sizes by hand: the first copy is made 30 MB on the new disk with the
// size field, Next comes back to the relayout page with the copies made
// again from it, and the commit leaves a first partition of that size,
// its file system shrunk and good, the second one whole, the old disk
// byte for byte as it was.
TEST_F(CloneWizardIntegration, ACopySizedByHandIsCommittedWithItsSize) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    // A refusal on the way would be a box: each is answered and kept.
    std::vector<std::string> told;
    AnswerBoxes(told);
    Next();
    Choose("Manual");
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage,
                 FXQClonePageId::MoveMethod});
    if (HasFatalFailure()) return;
    Choose("Manual");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualRelayout);
    // Nothing set by hand yet: Back loses nothing, and nothing warns of it.
    EXPECT_FALSE(w->relayoutBackRowShown());
    EXPECT_FALSE(w->relayoutWarningShown()) << "every partition of the old disk reads sound";
    Picture("clone_wizard_manual_relayout");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::PartitionSelection);
    // Its rows and its picture are judged by the test of the manual pages.
    // Back from the size page takes the opened change back: the journal
    // is as it was on the selection page.
    const std::vector<da_value> planned = MarksBeforeCursor();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualSize);
    EXPECT_NE(MarksBeforeCursor(), planned) << "the change is opened behind its mark";
    clickOn(w->getBackButton());
    pump();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::PartitionSelection);
    EXPECT_EQ(MarksBeforeCursor(), planned);
    Next();
    for (int i = 0; i < 20 && told.empty(); ++i) pump();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualSize)
        << (told.empty() ? std::string() : told.back());
    {
        std::vector<FXQSpinnerDA*> spinners;
        Collect(wizard_.get(), spinners);
        ASSERT_EQ(spinners.size(), 5u);
        FXTextField* field = spinners[3]->getTextField();
        clickOn(field);
        pump();
        key(0xFF57);
        for (int i = 0; i < 24; ++i) key(0xFF08);
        typeText("30");
        key(0xFF0D);
        pump();
    }
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualSize) << "Return stays in the field";
    Picture("clone_wizard_manual_size");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualRelayout);
    EXPECT_TRUE(w->relayoutBackRowShown()) << "Back would lose the size just set";
    Picture("clone_wizard_manual_relayout_again");
    std::vector<FXCheckButton*> boxes;
    Collect(wizard_.get(), boxes);
    ASSERT_EQ(boxes.size(), 1u);
    clickOn(boxes[0]);
    pump();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Summary);
    EXPECT_TRUE(told.empty()) << told.front();
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    da_shutdown();
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(WizardImages::target);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(WizardImages::target);
    EXPECT_GE(e[0].size, 30u * 2048u - 2048u) << TestSupport::SfdiskDump(WizardImages::target);
    EXPECT_LE(e[0].size, 30u * 2048u + 2048u) << TestSupport::SfdiskDump(WizardImages::target);
    EXPECT_GE(e[1].size, 32768u);
    const std::string ext2 = Extract(WizardImages::target, e[0].start, e[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext2}).out, kFileText);
    const std::string fat = Extract(WizardImages::target, e[1].start, e[1].size);
    const Platform::RunResult fat_check = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fat_check.status, 0) << fat_check.out << fat_check.err;
    EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out, kFileText);
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_TRUE(machine_.empty());
}

// The manual pages as the person reads them: the partition selection lists
// the regions of both disks, the old disk's partitions among them, and a
// click on a row of the new disk picks that copy, which the size page then
// opens; there the minimum and the maximum are shown in the unit of the
// partition's size field, so each text read back in that unit is the
// layer's limit.
TEST_F(CloneWizardIntegration, ManualPagesListThePartitionsAndShowLimitsInTheSizeUnit) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    Next();
    Choose("Manual");
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage,
                 FXQClonePageId::MoveMethod});
    if (HasFatalFailure()) return;
    Choose("Manual");
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::PartitionSelection);
    std::vector<FXQDaPartitionList*> lists;
    Collect(wizard_.get(), lists);
    ASSERT_EQ(lists.size(), 1u);
    FXQDaPartitionList* list = lists[0];
    // Each disk's partitions by their labels, disk by disk in the list's
    // order: the old disk's first, then the copies on the new one.
    std::vector<std::string> rows;
    std::vector<FXQTerminal*> items;
    for (auto p = list->begin(); !p.atEnd; p = list->next(p)) {
        const std::string text = DaKit::Narrow(list->cellTextFor(list->getElementItem(p.item), 0));
        if (text == "Unallocated") continue;
        rows.push_back(text);
        items.push_back(p.item);
    }
    ASSERT_EQ(rows, (std::vector<std::string>{"first", "SECOND", "first", "SECOND"}));
    // The copy of the second partition, on the new disk, clicked where it
    // is drawn once scrolled into view.
    FXQTerminal* row = items[3];
    list->makeVisible(row);
    pump();
    // Scrolled to that last row, the list no longer depends on whether the
    // proposed copy was scrolled into view before.
    Picture("clone_wizard_partition_selection");
    int32_t x = 0, y = 0;
    list->screenOrigin(x, y);
    x += row->getX() + 8;
    y += list->getHeader()->getHeight() + row->getY() + list->getScrollY() + row->getHeight() / 2;
    motion(x, y);
    press(x, y);
    release(x, y);
    pump();
    FXQDaBrowser* browser = nullptr;
    {
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        browser = page->getBrowser();
    }
    FXQBrowserItem* picked = const_cast<FXQBrowserItem*>(browser->getCurrentItem());
    ASSERT_NE(picked, nullptr);
    ASSERT_TRUE(FXQDaBrowser::isPartition(picked));
    EXPECT_EQ(DaKit::Narrow(list->cellTextFor(picked, 0)), "SECOND");
    browser->refreshItem(picked);
    const da_value pickedDisk = da_get_param(P::kCurDisk);
    const da_value pickedBegin = da_get_param(P::kBegin);
    da_set_param(P::kDiskNum, 2);
    EXPECT_EQ(pickedDisk, da_get_param(P::kCurDisk)) << "a row of the new disk was picked";
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualSize) << (told.empty() ? "" : told[0]);
    EXPECT_EQ(da_get_param(P::kBegin), pickedBegin) << "the clicked copy is opened";
    std::vector<FXQSpinnerDA*> spinners;
    Collect(wizard_.get(), spinners);
    ASSERT_EQ(spinners.size(), 5u);
    FXQSpinnerDA* size = spinners[3];
    const int32_t unit = size->getUnit();
    const double factor = Processor::ParseSize(Processor::String(u"1"), unit, nullptr);
    ASSERT_GT(factor, 1.0);
    const double sector = double(da_get_param(P::kSectorSize));
    const struct {
        FXQSpinnerDA* spinner;
        double bytes;
    } cases[] = {{spinners[0], double(da_get_param(P::kMinimum)) * sector},
                 {spinners[1], double(da_get_param(P::kMaximum)) * sector},
                 {size, double(da_get_param(P::kFullSize)) * sector}};
    for (const auto& c : cases) {
        const FXString text = c.spinner->getTextField()->getText();
        const double read = Processor::ParseSize(Processor::String(text.str()), unit, nullptr);
        // Rounded to the shown digits: within a hundredth of the unit.
        EXPECT_NEAR(read, c.bytes, factor / 100) << DaKit::Narrow(text);
    }
    EXPECT_LT(da_get_param(P::kMinimum), da_get_param(P::kMaximum));
    EXPECT_TRUE(told.empty()) << told.front();
}

// A new layout of the old disk made on the shared partition pages: an ext3
// primary partition of 24 MB and a FAT32 logical drive in the rest. The new
// disk gets the copies with the boot record; the old disk, only after the
// copies ended well, exactly the two partitions planned, good by the
// checkers and with their labels.
TEST_F(CloneWizardIntegration, TheOldDiskGetsThePartitionsPlannedForItsNewLayout) {
    if (!TestSupport::RequireTools({"blkid", "sfdisk"})) GTEST_SKIP() << "blkid or sfdisk missing";
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    Next();
    Choose("Manual");
    for (int32_t page :
         {FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage}) {
        Next();
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    Choose("Create a new partition layout");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::MoveMethod);
    Choose("As is");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Structure);
    const std::string copies = PlannedText();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::NewPartition);
    EXPECT_FALSE(w->newLayoutPages().backWarningShown()) << "nothing planned on the page yet";
    Picture("clone_wizard_old_disk_new_partition");
    // Back takes the deletion of the old disk's partitions back.
    clickOn(w->getBackButton());
    pump();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Structure);
    EXPECT_EQ(PlannedText(), copies) << "the old disk's new layout was taken back";
    Next();
    PlanOldDiskPartition("Linux Ext3", "Primary partition", "24", "oldroot", true);
    EXPECT_TRUE(w->newLayoutPages().backWarningShown()) << "Back now loses what was planned";
    Picture("clone_wizard_old_disk_new_partition_again");
    const std::string one = PlannedText();
    PlanOldDiskPartition("FAT32", "Logical drive", "", "OLDDATA");
    EXPECT_EQ(w->newLayoutPages().planned(), 2u);
    EXPECT_FALSE(CreateChecked()) << "the logical drive took the rest of the old disk";
    // Back takes the partition planned last back, and it is planned again.
    clickOn(w->getBackButton());
    pump();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::NewPartition);
    EXPECT_EQ(w->newLayoutPages().planned(), 1u);
    EXPECT_EQ(PlannedText(), one);
    PlanOldDiskPartition("FAT32", "Logical drive", "", "OLDDATA");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Summary);
    const std::string summary = DaKit::Narrow(w->summaryText());
    EXPECT_NE(summary.find("New partition 2:"), std::string::npos) << summary;
    AnswerBoxes(told);
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("successfully completed"), std::string::npos) << told[0];
    EXPECT_TRUE(w->commitOutcome().oldDiskChanged);
    da_shutdown();
    ExpectGoodCopy(true);
    EXPECT_EQ(TestSupport::RunTool({"cmp", "-n", "446", WizardImages::source, WizardImages::target})
                  .status,
              0)
        << "the boot code went with the copies";

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(WizardImages::source);
    ASSERT_EQ(e.size(), 3u) << TestSupport::SfdiskDump(WizardImages::source);
    EXPECT_EQ(e[0].type, 0x83u);
    EXPECT_NEAR(double(e[0].size), 24.0 * 2048, 16065.0) << "about 24 MB";
    EXPECT_TRUE(e[1].type == 0x05 || e[1].type == 0x0F) << e[1].type;
    EXPECT_TRUE(e[2].type == 0x0B || e[2].type == 0x0C) << e[2].type;
    const std::string ext3 = Extract(WizardImages::source, e[0].start, e[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext3});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string fat = Extract(WizardImages::source, e[2].start, e[2].size);
    const Platform::RunResult fat_check = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fat_check.status, 0) << fat_check.out << fat_check.err;
    const auto blkid = [](const std::string& file, const char* tag) {
        std::string out = TestSupport::RunOutput({"blkid", "-p", "-o", "value", "-s", tag, file});
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    };
    EXPECT_EQ(blkid(ext3, "TYPE"), "ext3");
    EXPECT_EQ(blkid(ext3, "LABEL"), "oldroot");
    EXPECT_EQ(blkid(fat, "LABEL"), "OLDDATA");
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext3}).out, "")
        << "the old file system is gone from the new one";
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

// Sizes by hand with the relayout declined, then a new layout of the old
// disk without a partition: the relayout page leads to the new layout's
// pages, and after good copies the old disk holds no partition.
TEST_F(CloneWizardIntegration, ADeclinedRelayoutLeadsToTheOldDisksNewLayout) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    Next();
    Choose("Manual");
    for (int32_t page :
         {FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage}) {
        Next();
        ASSERT_EQ(w->getCurrentPageId(), page);
    }
    Choose("Create a new partition layout");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::MoveMethod);
    Choose("Manual");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualRelayout);
    ClickCaption("Proceed relayout");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::NewPartition);
    ASSERT_TRUE(CreateChecked());
    ClickCaption("Create new partition in unallocated space");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Summary);
    std::vector<std::string> told;
    AnswerBoxes(told);
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    EXPECT_TRUE(w->commitOutcome().oldDiskChanged);
    da_shutdown();
    ExpectGoodCopy(false);
    EXPECT_TRUE(TestSupport::SfdiskEntries(WizardImages::source).empty())
        << TestSupport::SfdiskDump(WizardImages::source);
}

namespace {

// The second partition of the old disk holds no file system a processor
// reads. The structure page warns of it (and the relayout page, on the way
// of sizes by hand); the copy takes its sectors as they are, so its bytes
// on the new disk are those of the old one, while the ext2 copy is scaled.
TEST_F(CloneWizardIntegration, AnUnreadablePartitionIsWarnedOfAndCopiedAsItIs) {
    MakeDisks(96 * kMiB, nullptr, true);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    Next();
    Choose("Manual");
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage,
                 FXQClonePageId::MoveMethod});
    if (HasFatalFailure()) return;
    Choose("Manual");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualRelayout);
    EXPECT_TRUE(w->relayoutWarningShown());
    EXPECT_FALSE(w->relayoutBackRowShown());
    Picture("clone_wizard_manual_relayout_erroneous");
    clickOn(w->getBackButton());
    pump();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::MoveMethod);
    Choose("Proportional");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Structure);
    EXPECT_TRUE(w->structureWarningShown());
    Picture("clone_wizard_structure_erroneous");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Summary);
    EXPECT_TRUE(told.empty()) << told.front();
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    da_shutdown();
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(WizardImages::target);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(WizardImages::target);
    EXPECT_GT(e[0].size, 30720u) << "the readable partition was scaled up";
    ASSERT_GE(e[1].size, 32768u);
    const std::vector<uint8_t> target = TestSupport::ReadFile(WizardImages::target);
    ASSERT_GE(target.size(), (e[1].start + 32768) * 512);
    EXPECT_TRUE(std::equal(source_.begin() + 32768 * 512, source_.begin() + 65536 * 512,
                           target.begin() + std::ptrdiff_t(e[1].start * 512)))
        << "the unreadable partition was copied sector by sector";
    const std::string ext2 = Extract(WizardImages::target, e[0].start, e[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_TRUE(SourceUnchanged());
}

}  // namespace

namespace {

// A new disk of 3 TiB (a sparse image) with an MBR: scaled to its size,
// the copies would pass what a table entry holds (2^32 sectors). Every copy
// ends inside the entries' reach, none cut to a wrapped size; the table
// passes sfdisk's check and the copies their checkers.
TEST_F(CloneWizardIntegration, OntoADiskOverTwoTebibytesTheScaledCopiesFitTheirEntries) {
    MakeDisks(3ull << 40);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    PastTheModePage();
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::Structure,
                 FXQClonePageId::Summary},
                &told);
    if (HasFatalFailure()) return;
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << (told.empty() ? "" : told.back());
    da_shutdown();
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(WizardImages::target);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(WizardImages::target);
    for (const TestSupport::DumpEntry& d : e) {
        EXPECT_LE(d.start + d.size, 1ull << 32) << TestSupport::SfdiskDump(WizardImages::target);
        EXPECT_GT(d.size, 32768u) << "scaled up, not wrapped";
    }
    EXPECT_EQ(TestSupport::ToolStatus({"sfdisk", "-V", WizardImages::target}), 0);
    const std::string ext2 = Extract(WizardImages::target, e[0].start, e[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext2}).out, kFileText);
    std::remove(ext2.c_str());
    EXPECT_TRUE(SourceUnchanged());
}

}  // namespace

namespace {

// The automatic clone of ext3, FAT32 and a swap logical drive onto a new
// disk larger, as large and smaller: the table as planned (sfdisk), each
// file system good by its checker with its files (debugfs rdump and
// diff -r, mcopy), the swap found by blkid, the boot code carried over, the
// old disk byte for byte as it was.
class CloneWizardSizesIntegration : public CloneWizardIntegration,
                                    public ::testing::WithParamInterface<uint64_t> {};

TEST_P(CloneWizardSizesIntegration, Ext3Fat32AndSwapAreClonedOntoLargerEqualAndSmallerDisks) {
    {
        const uint64_t mib = GetParam();
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        MakeRichDisks(mib * kMiB);
        if (IsSkipped()) return;
        FXQCloneWizard* w = Open();
        std::vector<std::string> told;
        AnswerBoxes(told);
        PastTheModePage();
        NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::Structure,
                     FXQClonePageId::Summary},
                    &told);
        if (HasFatalFailure()) return;
        Commit();
        ASSERT_EQ(w->commitResult(), 1u) << (told.empty() ? "" : told.back());
        wizard_.reset();
        da_shutdown();
        const std::string& dst = WizardImages::target;
        const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(dst);
        ASSERT_EQ(e.size(), 4u) << TestSupport::SfdiskDump(dst);
        EXPECT_EQ(e[0].type, 0x83u);
        EXPECT_TRUE(e[1].type == 0x0B || e[1].type == 0x0C) << e[1].type;
        EXPECT_TRUE(e[2].type == 0x05 || e[2].type == 0x0F) << e[2].type;
        EXPECT_EQ(e[3].type, 0x82u);
        EXPECT_LE(e.back().start + e.back().size, mib * kMiB / 512);
        EXPECT_EQ(TestSupport::ToolStatus({"sfdisk", "-V", dst}), 0)
            << TestSupport::SfdiskDump(dst);
        const std::string ext3 = Extract(dst, e[0].start, e[0].size);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext3});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const std::string dumped = files_.File("rdump-" + std::to_string(mib));
        std::filesystem::create_directories(dumped);
        EXPECT_EQ(TestSupport::ToolStatus({"debugfs", "-R", "rdump / " + dumped, ext3}), 0);
        std::filesystem::remove_all(dumped + "/lost+found");
        const Platform::RunResult diff =
            TestSupport::RunTool({"diff", "-r", files_.File("tree"), dumped});
        EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
        const std::string fat = Extract(dst, e[1].start, e[1].size);
        const Platform::RunResult fatCheck = TestSupport::RunTool({"fsck.vfat", "-n", fat});
        EXPECT_EQ(fatCheck.status, 0) << fatCheck.out << fatCheck.err;
        EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out,
                  kFileText);
        const std::string swap = Extract(dst, e[3].start, e[3].size);
        EXPECT_EQ(TestSupport::RunOutput({"blkid", "-p", "-o", "value", "-s", "TYPE", swap}),
                  "swap\n");
        EXPECT_EQ(TestSupport::ToolStatus({"cmp", "-n", "446", WizardImages::source, dst}), 0)
            << "the boot code went with the copies";
        EXPECT_TRUE(SourceUnchanged());
        for (const std::string* f : {&ext3, &fat, &swap}) std::remove(f->c_str());
    }
}

// A new disk larger, as large and smaller than the old one of 128 MiB.
INSTANTIATE_TEST_SUITE_P(NewDisks, CloneWizardSizesIntegration, ::testing::Values(192u, 128u, 112u),
                         [](const ::testing::TestParamInfo<uint64_t>& i) {
                             return std::to_string(i.param) + "MiB";
                         });

}  // namespace

namespace {

// Back from every page whose Next planned steps takes exactly those steps
// back: along each path the journal's native batch text after Back equals
// the text before that page's Next, and the steps are planned again by the
// next Next. Each mark of the wizard (255 to 262) is met on one of the
// paths.
struct BackStep {
    const char* choose;           // the radio chosen before Next, if any
    const char* click;            // the check box clicked before Next, if any
    int32_t page;                 // the page Next leads to
    std::vector<da_value> marks;  // the marks that Next plans
    // The batch text is written by replaying the journal, which names the
    // planned partitions anew: a page holding a pick of one is left and
    // entered again (planning nothing), so that it picks it afresh.
    bool picksAgain = false;
    // Next folds the page's step into the plan of the page it leads to,
    // whose Back leads further back (the sizes set by hand become the
    // relayout, which Back takes back whole).
    bool folds = false;
};
struct BackPath {
    const char* what;
    std::vector<BackStep> steps;
};
void PrintTo(const BackPath& p, std::ostream* os) {
    *os << p.what;
}

namespace Id = FXQClonePageId;
const BackPath kBackPaths[] = {
    {"Automatic",
     {{nullptr, nullptr, Id::Mode, {}},
      {nullptr, nullptr, Id::Source, {}},
      {nullptr, nullptr, Id::Destination, {}},
      {nullptr, nullptr, Id::Structure, {255, 258, 259}},
      {nullptr, nullptr, Id::Summary, {261}}}},
    {"DestroyProportional",
     {{nullptr, nullptr, Id::Mode, {}},
      {"Manual", nullptr, Id::Source, {}},
      {nullptr, nullptr, Id::Destination, {}},
      {nullptr, nullptr, Id::OldDiskUsage, {255}},
      {"Destroy data", nullptr, Id::WipeMethod, {}},
      {"Quick", nullptr, Id::MoveMethod, {}},
      {"Proportional", nullptr, Id::Structure, {258, 259}},
      // The wipe (260) is planned only once the copies' commit ended well.
      {nullptr, nullptr, Id::Summary, {261}}}},
    {"NewLayoutByHand",
     {{nullptr, nullptr, Id::Mode, {}},
      {"Manual", nullptr, Id::Source, {}},
      {nullptr, nullptr, Id::Destination, {}},
      {nullptr, nullptr, Id::OldDiskUsage, {255}},
      {"Create a new partition layout", nullptr, Id::MoveMethod, {}},
      {"Manual", nullptr, Id::ManualRelayout, {258}},
      {nullptr, nullptr, Id::PartitionSelection, {}},
      {nullptr, nullptr, Id::ManualSize, {262}, true},
      {nullptr, nullptr, Id::ManualRelayout, {}, false, true},
      // The new disk's boot record, then the old disk's new layout (the
      // deletion of its partitions is the add-disk wizard's mark 256).
      {nullptr, "Proceed relayout", Id::NewPartition, {261, 257}},
      {nullptr, nullptr, Id::FreeSpace, {}},
      // A partition of the new layout opened in the free space picked.
      {nullptr, nullptr, Id::FileSystem, {257}}}},
};

class CloneWizardBackIntegration : public CloneWizardIntegration,
                                   public ::testing::WithParamInterface<BackPath> {
protected:
    // The planned commands of the batch text, without the mark the wizard
    // sets once before all it plans (254), which stays until it closes.
    // The disks' state above them (their locks) is no planned step.
    static std::string Commands() {
        const std::string text = PlannedText();
        const size_t at = text.find("[commands]\n");
        std::string out;
        std::istringstream lines(at == std::string::npos ? text : text.substr(at));
        for (std::string line; std::getline(lines, line);)
            if (line != "op_mark 254") out += line + "\n";
        return out;
    }
    static std::vector<da_value> Marks() {
        std::vector<da_value> marks = MarksBeforeCursor();
        marks.erase(std::remove(marks.begin(), marks.end(), da_value(254)), marks.end());
        return marks;
    }
};

TEST_P(CloneWizardBackIntegration, BackTakesBackWhatThePagesNextPlanned) {
    const BackPath& path = GetParam();
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    const auto count = [](const std::vector<da_value>& marks, da_value m) {
        return std::count(marks.begin(), marks.end(), m);
    };
    for (const BackStep& step : path.steps) {
        SCOPED_TRACE("to page " + std::to_string(step.page));
        const int32_t from = w->getCurrentPageId();
        if (step.choose) Choose(step.choose);
        if (step.click) ClickCaption(step.click);
        const std::string before = Commands();
        const std::vector<da_value> marksBefore = Marks();
        const auto pickAgain = [&] {
            if (!step.picksAgain) return;
            clickOn(w->getBackButton());
            pump();
            Next();
            ASSERT_EQ(w->getCurrentPageId(), from);
            ASSERT_EQ(Marks(), marksBefore);
        };
        pickAgain();
        if (HasFatalFailure()) return;
        Next();
        ASSERT_EQ(w->getCurrentPageId(), step.page) << (told.empty() ? "" : told.back());
        const std::vector<da_value> marks = Marks();
        for (da_value m : step.marks)
            EXPECT_GT(count(marks, m), count(marksBefore, m)) << "mark " << m << " not planned";
        if (step.folds) continue;
        if (step.marks.empty()) {
            EXPECT_EQ(Commands(), before) << "the page's Next planned something";
            continue;
        }
        clickOn(w->getBackButton());
        pump();
        ASSERT_EQ(w->getCurrentPageId(), from);
        EXPECT_EQ(Commands(), before) << "Back left steps of the page behind";
        EXPECT_EQ(Marks(), marksBefore);
        // The page keeps its choices (a second click would clear the box).
        pickAgain();
        if (HasFatalFailure()) return;
        Next();
        ASSERT_EQ(w->getCurrentPageId(), step.page) << (told.empty() ? "" : told.back());
        EXPECT_EQ(Marks(), marks) << "planned again as before";
    }
    EXPECT_TRUE(told.empty()) << told.front();
    stopBoxWatch();
    wizard_.reset();
    da_shutdown();
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_EQ(TestSupport::RunTool({"cmp", "-", WizardImages::target},
                                   std::string(target_.begin(), target_.end()))
                  .status,
              0)
        << "nothing was committed";
}

INSTANTIATE_TEST_SUITE_P(Paths, CloneWizardBackIntegration, ::testing::ValuesIn(kBackPaths),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// The old disk of 128 MiB holds ext2 and an NTFS partition of 80 MiB with
// files put in by ntfscp; the automatic clone onto a larger and onto a
// smaller new disk (where the NTFS copy must shrink) gives a table that
// passes sfdisk's check, an NTFS volume ntfsfix finds sound with every file
// as it was (ntfsls, ntfscat), a good ext2, and the old disk unchanged.
constexpr const char* kNtfsLayout =
    "label: dos\nlabel-id: 0x5A5A0154\n"
    "start=2048, size=30720, type=83\n"
    "start=32768, size=163840, type=7\n";

class CloneWizardNtfsIntegration : public CloneWizardIntegration,
                                   public ::testing::WithParamInterface<uint64_t> {
protected:
    // The files of the NTFS volume: name and contents.
    std::vector<std::pair<std::string, std::string>> ntfsFiles_;

    void MakeNtfsDisks(uint64_t targetBytes) {
        if (!TestSupport::RequireTools({"mkntfs", "ntfscp", "ntfsfix", "ntfsls", "ntfscat"}))
            GTEST_SKIP() << "a tool of the NTFS fixture is missing";
        const std::string tree = files_.File("tree");
        std::filesystem::create_directories(tree);
        std::ofstream(tree + "/letter.txt") << kFileText;
        // A file of several runs' worth of clusters and a few small ones.
        ntfsFiles_ = {{"letter.txt", kFileText},
                      {"data.bin", TestSupport::RandomBytes(3 << 20, 150)}};
        for (int i = 0; i < 4; ++i)
            ntfsFiles_.push_back({"note" + std::to_string(i) + ".txt",
                                  TestSupport::RandomBytes(size_t(700 + 900 * i), uint32_t(i))});
        const std::string size = std::to_string(targetBytes / kMiB);
        WizardImages::source =
            TestSupport::MakeImage("wizard-ntfs-src-" + size + ".img", 128 * kMiB);
        ASSERT_TRUE(TestSupport::Sfdisk(WizardImages::source, kNtfsLayout));
        Place(WizardImages::source, 2048, 30720,
              {"mkfs.ext2", "-q", "-F", "-I", "128", "-L", "first", "-d", tree});
        Place(
            WizardImages::source, 32768, 163840,
            {"mkntfs", "-F", "-Q", "-q", "-L", "NTDATA", "-p", "32768", "-H", "255", "-S", "63"},
            [this](const std::string& fs) {
                for (const auto& [name, bytes] : ntfsFiles_) {
                    const std::string file = files_.File(name);
                    std::ofstream(file, std::ios::binary) << bytes;
                    const Platform::RunResult r = TestSupport::RunTool({"ntfscp", fs, file, name});
                    ASSERT_EQ(r.status, 0) << r.out << r.err;
                }
            });
        if (HasFatalFailure()) return;
        WizardImages::target =
            TestSupport::MakeImage("wizard-ntfs-dst-" + size + ".img", targetBytes);
        source_ = TestSupport::ReadFile(WizardImages::source);
        da_set_emulated_source_maker(&MakeTwoImages);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_NE(da_get_param(P::kComputer), 0u);
    }
};

TEST_P(CloneWizardNtfsIntegration, AnNtfsPartitionIsClonedOntoLargerAndSmallerDisks) {
    const uint64_t mib = GetParam();
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    MakeNtfsDisks(mib * kMiB);
    if (IsSkipped() || HasFatalFailure()) return;
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    PastTheModePage();
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::Structure,
                 FXQClonePageId::Summary},
                &told);
    if (HasFatalFailure()) return;
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << (told.empty() ? "" : told.back());
    wizard_.reset();
    da_shutdown();
    const std::string& dst = WizardImages::target;
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(dst);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(dst);
    EXPECT_EQ(e[0].type, 0x83u);
    EXPECT_EQ(e[1].type, 0x07u);
    EXPECT_LE(e[1].start + e[1].size, mib * kMiB / 512);
    if (mib < 128) {
        EXPECT_LT(e[1].size, 163840u) << "the NTFS copy shrank";
    } else {
        EXPECT_GT(e[1].size, 163840u) << "the NTFS copy grew";
    }
    EXPECT_EQ(TestSupport::ToolStatus({"sfdisk", "-V", dst}), 0) << TestSupport::SfdiskDump(dst);
    const std::string ext2 = Extract(dst, e[0].start, e[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string ntfs = Extract(dst, e[1].start, e[1].size);
    const Platform::RunResult fix = TestSupport::RunTool({"ntfsfix", "-n", ntfs});
    EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
    // The boot sector names the copy's own place and size: its hidden
    // sectors are the new start, its last sector the partition's last.
    const std::vector<uint8_t> boot =
        TestSupport::ImageDisk::Open(dst).ReadBytes(e[1].start * 512, 512);
    ASSERT_EQ(boot.size(), 512u);
    uint64_t hidden = 0, total = 0;
    for (int b = 3; b >= 0; --b) hidden = hidden << 8 | boot[0x1C + b];
    for (int b = 7; b >= 0; --b) total = total << 8 | boot[0x28 + b];
    EXPECT_EQ(hidden, e[1].start);
    EXPECT_EQ(total, e[1].size - 1);
    std::vector<std::string> names;
    for (const auto& f : ntfsFiles_) names.push_back(f.first);
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& n : names) listing += n + "\n";
    EXPECT_EQ(TestSupport::RunTool({"ntfsls", ntfs}).out, listing);
    for (const auto& [name, bytes] : ntfsFiles_) {
        const Platform::RunResult cat = TestSupport::RunTool({"ntfscat", ntfs, name});
        EXPECT_EQ(cat.status, 0) << name << cat.err;
        EXPECT_TRUE(cat.out == bytes) << name << " differs (" << cat.out.size() << " bytes)";
    }
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_TRUE(machine_.empty());
    for (const std::string* f : {&ext2, &ntfs}) std::remove(f->c_str());
}

// A new disk larger than the old one of 128 MiB, smaller, and smaller than
// the NTFS partition's half.
INSTANTIATE_TEST_SUITE_P(NewDisks, CloneWizardNtfsIntegration, ::testing::Values(192u, 80u, 40u),
                         [](const ::testing::TestParamInfo<uint64_t>& i) {
                             return std::to_string(i.param) + "MiB";
                         });

}  // namespace

namespace {

// A new disk of 4096-byte sectors (a loop device) for an old disk of 512:
// the copies could not be laid sector for sector into it, so the
// destination page refuses it with a box saying why, and stays; nothing
// is planned and neither disk is written.
TEST_F(CloneWizardIntegration, ANewDiskOfOtherSectorsIsRefusedOnItsPage) {
    if (!TestSupport::RequireLoopDevices()) return;
    MakeDisks(96 * kMiB, nullptr, false, 4096);
    const std::string image = targetImage_;
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    PastTheModePage();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Source);
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Destination);
    const std::vector<da_value> before = MarksBeforeCursor();
    Next();
    for (int i = 0; i < 20 && told.empty(); ++i) pump();
    EXPECT_EQ(w->getCurrentPageId(), FXQClonePageId::Destination) << "the page stays";
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("sectors of 4096 bytes"), std::string::npos) << told[0];
    EXPECT_EQ(MarksBeforeCursor(), before) << "nothing planned";
    stopBoxWatch();
    wizard_.reset();
    da_shutdown();
    WizardImages::targetSectorSize = 512;
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_EQ(TestSupport::RunTool({"cmp", "-", image}, std::string(target_.begin(), target_.end()))
                  .status,
              0)
        << "the new disk is byte for byte as it was";
}

}  // namespace

namespace {

// Sizes by hand with the mouse: on the size page the right end of the
// first copy is dragged left by mouse packets to about half its width; the
// commit leaves that copy at the size the layer took from the drag, its
// ext2 shrunk and good with its file, the old disk byte for byte as it was.
TEST_F(CloneWizardIntegration, ACopySizedByDraggingTheResizerIsCommittedWithThatSize) {
    MakeDisks(96 * kMiB);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    Next();
    Choose("Manual");
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage,
                 FXQClonePageId::MoveMethod});
    if (HasFatalFailure()) return;
    Choose("Manual");
    NextThrough({FXQClonePageId::ManualRelayout, FXQClonePageId::PartitionSelection,
                 FXQClonePageId::ManualSize},
                &told);
    if (HasFatalFailure()) return;
    std::vector<FXQDaResizer*> bars;
    Collect(wizard_.get(), bars);
    ASSERT_EQ(bars.size(), 1u);
    FXQDaResizer* bar = bars[0];
    pump();
    const uint64_t before = da_get_param(P::kSize);
    const int32_t right = bar->getBlockX() + bar->getBlockWidth() + 3;
    const int32_t to = bar->getBlockX() + bar->getBlockWidth() / 2;
    int32_t sx = 0, sy = 0;
    bar->screenOrigin(sx, sy);
    const int32_t y = sy + bar->getHeight() / 2;
    motion(sx + right, y);
    press(sx + right, y);
    for (int32_t step = 1; step <= 4; ++step) motion(sx + right + (to - right) * step / 4, y);
    release(sx + to, y);
    pump();
    const uint64_t dragged = da_get_param(P::kSize);
    EXPECT_LT(dragged, before * 3 / 4) << "the drag made the copy smaller";
    EXPECT_GT(dragged, before / 4);
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::ManualRelayout);
    ClickCaption("Proceed relayout");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), FXQClonePageId::Summary);
    EXPECT_TRUE(told.empty()) << told.front();
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    da_shutdown();
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(WizardImages::target);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(WizardImages::target);
    EXPECT_NEAR(double(e[0].size), double(dragged), 16065.0)
        << TestSupport::SfdiskDump(WizardImages::target);
    const std::string ext2 = Extract(WizardImages::target, e[0].start, e[0].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext2}).out, kFileText);
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_TRUE(machine_.empty());
}

}  // namespace

namespace {

// The entries the plan holds for the GPT of disk 2, as the structure page
// draws them: start and size of each, in start order.
std::vector<std::pair<uint64_t, uint64_t>> PlannedGptEntries() {
    da_set_param(P::kDiskNum, 2);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (uint32_t v : DaProcessor::GptPlan::VolumesOfDisk(uint32_t(da_get_param(P::kCurDisk)))) {
        da_set_param(P::kEasyVolDisk, 0);
        da_set_param(P::kId, v);
        // A volume's place on its disk is its location's.
        const auto* l =
            reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations)));
        if (l) out.emplace_back(l->start, l->size);
    }
    return out;
}

// The entries of the GPT on the image once sgdisk finds the table sound,
// each where the plan put it.
std::vector<TestSupport::SgdiskEntry> PlannedEntriesMade(
    const std::string& img, const std::vector<std::pair<uint64_t, uint64_t>>& planned) {
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", img});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    std::vector<TestSupport::SgdiskEntry> e = TestSupport::SgdiskEntries(img);
    EXPECT_EQ(e.size(), planned.size()) << TestSupport::RunOutput({"sgdisk", "-p", img});
    for (size_t i = 0; i < std::min(e.size(), planned.size()); ++i) {
        EXPECT_EQ(e[i].first, planned[i].first) << i;
        EXPECT_EQ(e[i].last - e[i].first + 1, planned[i].second) << i;
    }
    return e;
}

// The automatic clone of ext3, FAT32 and a swap logical drive onto a new
// disk with a GPT (sgdisk -o): each copy becomes an entry of the table
// (all primary, the swap's too), where the plan showed it. sgdisk finds
// the table sound, the file systems pass their checkers with their files
// (debugfs rdump and diff -r, mcopy), blkid finds the swap, the boot code
// goes with the copies while the protective entry stays sgdisk's, and the
// old disk is byte for byte as it was.
TEST_F(CloneWizardIntegration, OntoAGptDiskTheCopiesBecomeEntriesOfItsTable) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    MakeRichDisks(192 * kMiB, true);
    if (IsSkipped()) return;
    const std::vector<uint8_t> protective = TestSupport::ReadFile(WizardImages::target);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    PastTheModePage();
    for (int32_t page : {FXQClonePageId::Source, FXQClonePageId::Destination,
                         FXQClonePageId::Structure, FXQClonePageId::Summary}) {
        Next();
        ASSERT_EQ(w->getCurrentPageId(), page) << (told.empty() ? "" : told.back());
        if (page == FXQClonePageId::Structure) Picture("clone_wizard_gpt_structure");
    }
    Picture("clone_wizard_gpt_summary");
    const std::vector<std::pair<uint64_t, uint64_t>> planned = PlannedGptEntries();
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << (told.empty() ? "" : told.back());
    wizard_.reset();
    da_shutdown();
    const std::string& dst = WizardImages::target;
    ASSERT_EQ(planned.size(), 3u);
    const std::vector<TestSupport::SgdiskEntry> e = PlannedEntriesMade(dst, planned);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].code, "8300");
    EXPECT_EQ(e[1].code, "0700");
    EXPECT_EQ(e[2].code, "8200");
    // Onto a larger disk no copy is smaller than its partition (the swap,
    // last and of a fixed size, was once cut to the room the others left).
    uint64_t sourceSwap = 0;
    for (const TestSupport::DumpEntry& d : TestSupport::SfdiskEntries(WizardImages::source))
        if (d.type == 0x82) sourceSwap = d.size;
    ASSERT_NE(sourceSwap, 0u);
    EXPECT_GE(e[2].last - e[2].first + 1, sourceSwap);
    const auto part = [&](size_t i) {
        return Extract(dst, e[i].first, e[i].last - e[i].first + 1);
    };
    const std::string ext3 = part(0);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext3});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string dumped = files_.File("rdump-gpt");
    std::filesystem::create_directories(dumped);
    EXPECT_EQ(TestSupport::ToolStatus({"debugfs", "-R", "rdump / " + dumped, ext3}), 0);
    std::filesystem::remove_all(dumped + "/lost+found");
    const Platform::RunResult diff =
        TestSupport::RunTool({"diff", "-r", files_.File("tree"), dumped});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    const std::string fat = part(1);
    const Platform::RunResult fatCheck = TestSupport::RunTool({"fsck.vfat", "-n", fat});
    EXPECT_EQ(fatCheck.status, 0) << fatCheck.out << fatCheck.err;
    EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out, kFileText);
    const std::string swap = part(2);
    EXPECT_EQ(TestSupport::RunOutput({"blkid", "-p", "-o", "value", "-s", "TYPE", swap}), "swap\n");
    const std::vector<uint8_t> after = TestSupport::ReadFile(dst);
    EXPECT_TRUE(std::equal(source_.begin(), source_.begin() + 440, after.begin()))
        << "the boot code went with the copies";
    EXPECT_TRUE(std::equal(protective.begin() + 446, protective.begin() + 512, after.begin() + 446))
        << "the protective entry and the signature are sgdisk's";
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
    for (const std::string* f : {&ext3, &fat, &swap}) std::remove(f->c_str());
}

}  // namespace

namespace {

// The old disk's two partitions are entries of a GPT (sgdisk), the new disk
// has a GPT too: the automatic clone plans each copy as an entry of the new
// table, where the plan showed it. sgdisk finds the table sound, the ext2
// passes e2fsck with its tree (debugfs rdump and diff -r), the FAT16
// fsck.fat with its file, and the old disk is byte for byte as it was.
TEST_F(CloneWizardIntegration, TheEntriesOfAGptDiskAreClonedIntoTheNewDisksGpt) {
    if (!TestSupport::RequireTools({"sgdisk", "diff"})) return;
    gptSource_ = true;
    MakeDisks(96 * kMiB, nullptr, false, 512, true);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    PastTheModePage();
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::Structure,
                 FXQClonePageId::Summary},
                &told);
    if (HasFatalFailure()) return;
    const std::vector<std::pair<uint64_t, uint64_t>> planned = PlannedGptEntries();
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << (told.empty() ? "" : told.back());
    wizard_.reset();
    da_shutdown();
    const std::string& dst = WizardImages::target;
    ASSERT_EQ(planned.size(), 2u);
    const std::vector<TestSupport::SgdiskEntry> e = PlannedEntriesMade(dst, planned);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].code, "8300");
    EXPECT_EQ(e[1].code, "0700");
    EXPECT_GT(e[0].last - e[0].first + e[1].last - e[1].first, 30720u + 32768u)
        << "scaled up to the larger disk";
    const std::string ext2 = Extract(dst, e[0].first, e[0].last - e[0].first + 1);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string dumped = files_.File("rdump-gpt-source");
    std::filesystem::create_directories(dumped);
    EXPECT_EQ(TestSupport::ToolStatus({"debugfs", "-R", "rdump / " + dumped, ext2}), 0);
    std::filesystem::remove_all(dumped + "/lost+found");
    const Platform::RunResult diff =
        TestSupport::RunTool({"diff", "-r", files_.File("tree"), dumped});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    const std::string fat = Extract(dst, e[1].first, e[1].last - e[1].first + 1);
    const Platform::RunResult fatCheck = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fatCheck.status, 0) << fatCheck.out << fatCheck.err;
    EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out, kFileText);
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
    for (const std::string* f : {&ext2, &fat}) std::remove(f->c_str());
}

// What the wizard cannot do with a GPT is refused on its page with a box
// saying why, before anything is planned, and neither disk is written: a
// GPT old disk onto a new disk without a GPT (its page is the destination
// page), and sizes set by hand on a GPT new disk (the moving-method page).
TEST_F(CloneWizardIntegration, WhatCannotBeDoneWithAGptIsRefusedOnItsPage) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    const struct {
        bool gptSource, gptTarget;
        int32_t refusingPage;
        const char* told;
    } cases[] = {
        {true, false, FXQClonePageId::Destination,
         "can be cloned only onto a hard disk with a GPT"},
        {false, true, FXQClonePageId::MoveMethod, "cannot be set by hand"},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        // Each case starts the layer as the program does.
        if (!first) daApp_->initDiskAdmin();
        first = false;
        gptSource_ = c.gptSource;
        MakeDisks(96 * kMiB, nullptr, false, 512, c.gptTarget);
        target_ = TestSupport::ReadFile(WizardImages::target);
        FXQCloneWizard* w = Open();
        std::vector<std::string> told;
        AnswerBoxes(told);
        Next();
        Choose("Manual");
        for (int32_t page : {FXQClonePageId::Source, FXQClonePageId::Destination,
                             FXQClonePageId::OldDiskUsage, FXQClonePageId::MoveMethod}) {
            if (w->getCurrentPageId() == c.refusingPage) break;
            Next();
            ASSERT_EQ(w->getCurrentPageId(), page) << (told.empty() ? "" : told.back());
        }
        if (c.refusingPage == FXQClonePageId::MoveMethod) Choose("Manual");
        const std::vector<da_value> before = MarksBeforeCursor();
        Next();
        for (int i = 0; i < 20 && told.empty(); ++i) pump();
        EXPECT_EQ(w->getCurrentPageId(), c.refusingPage) << "the page stays";
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
        EXPECT_EQ(MarksBeforeCursor(), before) << "nothing more planned";
        stopBoxWatch();
        wizard_.reset();
        da_shutdown();
        EXPECT_TRUE(SourceUnchanged());
        EXPECT_EQ(TestSupport::RunTool({"cmp", "-", WizardImages::target},
                                       std::string(target_.begin(), target_.end()))
                      .status,
                  0)
            << "the new disk is byte for byte as it was";
    }
}

}  // namespace
namespace {

// A new disk of 3 TiB (a sparse image) with a GPT, the copies as they are
// (manual mode, the old disk kept): the entries are written into the table
// whose second copy lies past 2^32 sectors at the disk's end. sgdisk finds
// both copies sound and lists the entries where the plan showed them, the
// file systems pass their checkers with their files, and the old disk is
// byte for byte as it was.
TEST_F(CloneWizardIntegration, AsTheyAreOntoAGptDiskOverTwoTebibytes) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    MakeDisks(3ull << 40, nullptr, false, 512, true);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    Next();
    Choose("Manual");
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::OldDiskUsage,
                 FXQClonePageId::MoveMethod},
                &told);
    if (HasFatalFailure()) return;
    Choose("As is");
    NextThrough({FXQClonePageId::Structure, FXQClonePageId::Summary}, &told);
    if (HasFatalFailure()) return;
    const std::vector<std::pair<uint64_t, uint64_t>> planned = PlannedGptEntries();
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << ::testing::PrintToString(told);
    wizard_.reset();
    da_shutdown();
    const std::string& dst = WizardImages::target;
    const std::string p = TestSupport::RunOutput({"sgdisk", "-p", dst});
    EXPECT_NE(p.find("last usable sector is " + std::to_string((3ull << 40) / 512 - 34)),
              std::string::npos)
        << p;
    ASSERT_EQ(planned.size(), 2u);
    const std::vector<TestSupport::SgdiskEntry> e = PlannedEntriesMade(dst, planned);
    ASSERT_EQ(e.size(), 2u);
    // As they are: each at least its old size, rounded up to a MiB at most.
    EXPECT_GE(e[0].last - e[0].first + 1, 30720u);
    EXPECT_LT(e[0].last - e[0].first + 1, 30720u + 2048u);
    EXPECT_GE(e[1].last - e[1].first + 1, 32768u);
    EXPECT_LT(e[1].last - e[1].first + 1, 32768u + 2048u);
    const std::string ext2 = Extract(dst, e[0].first, e[0].last - e[0].first + 1);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext2}).out, kFileText);
    const std::string fat = Extract(dst, e[1].first, e[1].last - e[1].first + 1);
    const Platform::RunResult fatCheck = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fatCheck.status, 0) << fatCheck.out << fatCheck.err;
    EXPECT_TRUE(SourceUnchanged());
    for (const std::string* f : {&ext2, &fat}) std::remove(f->c_str());
}

// An automatic clone onto a sparse 3 TiB disk with a GPT (sgdisk -o): each
// copy grows no larger than its file system can be made. The ext2 volume of
// 1 KiB blocks stops at the most groups ext2 numbers (65535 of 8192
// blocks, about 512 GiB) where the proportional share would be terabytes,
// and the commit makes it: sgdisk finds the table sound with the entries
// where the plan showed them, e2fsck and debugfs read the copy in place
// (the image stays sparse: one inode-table block per group is written),
// the FAT copy passes its checker, and the old disk is as it was.
TEST_F(CloneWizardIntegration, AutomaticallyOntoAGptDiskOverTwoTebibytes) {
    if (!TestSupport::RequireTools({"sgdisk", "dumpe2fs", "diff"})) return;
    ext2Options_ = {"-b", "1024", "-i", "1048576"};
    MakeDisks(3ull << 40, nullptr, false, 512, true);
    FXQCloneWizard* w = Open();
    std::vector<std::string> told;
    AnswerBoxes(told);
    PastTheModePage();
    NextThrough({FXQClonePageId::Source, FXQClonePageId::Destination, FXQClonePageId::Structure,
                 FXQClonePageId::Summary},
                &told);
    if (HasFatalFailure()) return;
    const std::vector<std::pair<uint64_t, uint64_t>> planned = PlannedGptEntries();
    Commit();
    ASSERT_EQ(w->commitResult(), 1u) << (told.empty() ? "" : told.back());
    wizard_.reset();
    da_shutdown();
    const std::string& dst = WizardImages::target;
    ASSERT_EQ(planned.size(), 2u);
    const std::vector<TestSupport::SgdiskEntry> e = PlannedEntriesMade(dst, planned);
    ASSERT_EQ(e.size(), 2u);
    // The ext2 copy at its largest (65535 groups of 8192 blocks after the
    // first block), its entry at most a MiB more.
    const uint64_t blocks = 1 + 65535ull * 8192;
    const std::string ext2 = dst + "?offset=" + std::to_string(e[0].first * 512);
    const std::string header = TestSupport::RunOutput({"dumpe2fs", "-h", ext2});
    EXPECT_NE(header.find("Block count:              " + std::to_string(blocks) + "\n"),
              std::string::npos)
        << header;
    EXPECT_GE(e[0].last - e[0].first + 1, blocks * 2);
    EXPECT_LT(e[0].last - e[0].first + 1, blocks * 2 + 2048);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    const std::string dumped = files_.File("rdump-large-gpt");
    std::filesystem::create_directories(dumped);
    EXPECT_EQ(TestSupport::ToolStatus({"debugfs", "-R", "rdump / " + dumped, ext2}), 0);
    std::filesystem::remove_all(dumped + "/lost+found");
    const Platform::RunResult diff =
        TestSupport::RunTool({"diff", "-r", files_.File("tree"), dumped});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    EXPECT_LT(e[1].last - e[1].first + 1, (4ull << 30) / 512) << "FAT16 stays below 4 GiB";
    const std::string fat = Extract(dst, e[1].first, e[1].last - e[1].first + 1);
    const Platform::RunResult fatCheck = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fatCheck.status, 0) << fatCheck.out << fatCheck.err;
    EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out, kFileText);
    EXPECT_TRUE(SourceUnchanged());
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
    std::remove(fat.c_str());
}

}  // namespace

namespace {

// The manual paths from a GPT old disk onto a GPT new disk: the copies are
// entries of the new table, sized as chosen; the old disk is byte for byte
// as it was when kept, reads all zeros when wiped, and keeps its GPT with
// no entry when given a new layout (its protective MBR is never taken for
// a partition). Judged by sgdisk, the checkers and the files.
class CloneWizardManualGptIntegration : public CloneWizardManualIntegration {};

TEST_P(CloneWizardManualGptIntegration, TheGptOldDiskBecomesWhatWasChosenAfterGoodCopies) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    const ManualCase& c = GetParam();
    gptSource_ = true;
    MakeDisks(96 * kMiB, nullptr, false, 512, true);
    ToSummary(c, false);
    std::vector<std::string> boxes;
    AnswerBoxes(boxes);
    Commit();
    ASSERT_EQ(wizard_->commitResult(), 1u) << (boxes.empty() ? "" : boxes.back());
    da_shutdown();
    const std::string& dst = WizardImages::target;
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", dst});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    const std::vector<TestSupport::SgdiskEntry> e = TestSupport::SgdiskEntries(dst);
    ASSERT_EQ(e.size(), 2u) << TestSupport::RunOutput({"sgdisk", "-p", dst});
    EXPECT_EQ(e[0].code, "8300");
    EXPECT_EQ(e[1].code, "0700");
    const uint64_t sizes[] = {e[0].last - e[0].first + 1, e[1].last - e[1].first + 1};
    if (c.sizesKept) {
        EXPECT_GE(sizes[0], 30720u);
        EXPECT_LT(sizes[0], 30720u + 2048u);
        EXPECT_GE(sizes[1], 32768u);
        EXPECT_LT(sizes[1], 32768u + 2048u);
    } else {
        EXPECT_GT(sizes[0] + sizes[1], 30720u + 32768u) << "scaled up to the larger disk";
    }
    const std::string ext2 = Extract(dst, e[0].first, sizes[0]);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(TestSupport::RunTool({"debugfs", "-R", "cat /letter.txt", ext2}).out, kFileText);
    const std::string fat = Extract(dst, e[1].first, sizes[1]);
    const Platform::RunResult fatCheck = TestSupport::RunTool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fatCheck.status, 0) << fatCheck.out << fatCheck.err;
    EXPECT_EQ(TestSupport::RunTool({"mcopy", "-n", "-i", fat, "::LETTER.TXT", "-"}).out, kFileText);
    const std::vector<uint8_t> old = TestSupport::ReadFile(WizardImages::source);
    ASSERT_EQ(old.size(), source_.size());
    switch (c.oldDisk) {
        case ManualCase::kUnchanged:
            EXPECT_TRUE(SourceUnchanged()) << "the old disk is byte for byte as it was";
            break;
        case ManualCase::kZeros:
            EXPECT_EQ(std::count(old.begin(), old.end(), 0), std::ptrdiff_t(old.size()))
                << "the old disk reads all zeros";
            break;
        case ManualCase::kNoPartitions: {
            const std::string ov = TestSupport::RunOutput({"sgdisk", "-v", WizardImages::source});
            EXPECT_NE(ov.find("No problems found"), std::string::npos) << ov;
            EXPECT_TRUE(TestSupport::SgdiskEntries(WizardImages::source).empty())
                << TestSupport::RunOutput({"sgdisk", "-p", WizardImages::source});
            EXPECT_TRUE(std::equal(source_.begin() + 446, source_.begin() + 512, old.begin() + 446))
                << "the protective entry stays";
            break;
        }
    }
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
    for (const std::string* f : {&ext2, &fat}) std::remove(f->c_str());
}

INSTANTIATE_TEST_SUITE_P(Choices, CloneWizardManualGptIntegration,
                         ::testing::ValuesIn(kManualCases),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
