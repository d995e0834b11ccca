// The add-disk wizard driven by clicks and keys on the stand-in screen over
// two emulated disks of image files: the first holds a file system and is
// never part of the plan, the second is the new disk. The partitions the
// wizard commits are judged by sfdisk, fsck.vfat, e2fsck and blkid; the
// other disk stays byte for byte as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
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
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/plain_thread.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_spinner_da.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/add_disk/fxq_add_disk_wizard.h"
#include "products/imager/wizards/clone/fxq_clone_disk_page.h"
#include "products/imager/wizards/clone/mover_disk_plan.h"
#include "storage/emulated.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_radio_button.h"
#include "toolkit/fx_text_field.h"

namespace {

namespace P = DaParam;
namespace Id = FXQAddDiskPageId;
using DaKit::Narrow;
using Processor::Plain::MachineAction;

constexpr uint64_t kMiB = 1ull << 20;
constexpr int32_t kReturn = 0xFF0D, kBackSpace = 0xFF08, kEnd = 0xFF57;
constexpr const char* kOtherLayout =
    "label: dos\nlabel-id: 0x5A5A0150\nstart=2048, size=30720, type=83\n";

// The new disk is written through the partition manager's error-simulation
// disk, so that a failing sector can be added once it was opened.
struct AddDiskImages {
    static inline std::string other, added;
    // The computer's disks: the other disk alone, or both.
    static inline uint32_t count = 2;
    // The sector size the new disk is read with (a loop device's, when it
    // has other than 512).
    static inline uint32_t addedSectorSize = 512;
    static inline std::weak_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> addedMapper;
};

class TwoImages : public emulated_source {
public:
    TwoImages() {
        images_.push_back(std::make_shared<Fdisk::ImageFileDisk>(AddDiskImages::other));
        images_.push_back(std::make_shared<Fdisk::ImageFileDisk>(AddDiskImages::added,
                                                                 AddDiskImages::addedSectorSize));
        added_ = std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(images_[1].get());
        AddDiskImages::addedMapper = added_;
    }
    uint32_t disk_count() override { return AddDiskImages::count; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        if (n == 1) return images_[0];
        return n == 2 && AddDiskImages::count == 2 ? added_ : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n < 1 || n > AddDiskImages::count) return false;
        out->bios_number = uint8_t(0x80 + n - 1);
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Disk %u", n);
        return true;
    }

private:
    std::vector<std::shared_ptr<Fdisk::ImageFileDisk>> images_;
    std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> added_;
};

std::unique_ptr<emulated_source> MakeTwoImages() {
    return std::make_unique<TwoImages>();
}

class AddDiskWizardIntegration : public DaKit::Stage<DaKit::PlainApp> {
protected:
    void SetUp() override {
        DaKit::Stage<DaKit::PlainApp>::SetUp();
        if (!TestSupport::RequireTools(
                {"sfdisk", "mkfs.ext2", "e2fsck", "fsck.vfat", "blkid", "cmp"}))
            GTEST_SKIP() << "a tool of the fixture is missing";
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        Processor::Plain::SetMachineControlHook([this](MachineAction a) { machine_.push_back(a); });
    }
    void TearDown() override {
        AddDiskImages::count = 2;
        AddDiskImages::addedSectorSize = 512;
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
    // The other disk with an ext2 file system; the new disk blank or laid
    // out by sfdisk.
    // With another sector size the new disk is a loop device of that
    // sector size over the image (root needed: the test checks first).
    void MakeDisks(const char* addedLayout = nullptr, uint64_t addedBytes = 128 * kMiB,
                   uint32_t addedSectorSize = 512, bool gpt = false) {
        AddDiskImages::other = TestSupport::MakeImage("adddisk-other.img", 32 * kMiB);
        ASSERT_TRUE(TestSupport::Sfdisk(AddDiskImages::other, kOtherLayout));
        ASSERT_EQ(TestSupport::ToolStatus({"mkfs.ext2", "-q", "-F", "-E",
                                           "offset=" + std::to_string(2048ull * 512),
                                           AddDiskImages::other, "15360"}),
                  0);
        AddDiskImages::added = TestSupport::MakeImage("adddisk-new.img", addedBytes);
        if (addedLayout) {
            ASSERT_TRUE(TestSupport::Sfdisk(AddDiskImages::added, addedLayout));
        }
        gptDisk_ = gpt;
        if (gpt) {
            ASSERT_FALSE(TestSupport::RunOutput({"sgdisk", "-o", AddDiskImages::added}).empty());
            std::vector<std::string> argv{"sgdisk"};
            argv.insert(argv.end(), gptEntries_.begin(), gptEntries_.end());
            argv.push_back(AddDiskImages::added);
            if (!gptEntries_.empty()) {
                ASSERT_FALSE(TestSupport::RunOutput(argv).empty());
            }
        }
        if (addedSectorSize != 512) {
            addedImage_ = AddDiskImages::added;
            addedLoop_ = std::make_unique<TestSupport::LoopDevice>(
                addedImage_, TestSupport::LoopOptions{.sector_size = addedSectorSize});
            ASSERT_TRUE(addedLoop_->Ok()) << addedLoop_->Why();
            AddDiskImages::added = addedLoop_->Device();
            AddDiskImages::addedSectorSize = addedSectorSize;
        }
        other_ = TestSupport::ReadFile(AddDiskImages::other);
        // A sparse disk of terabytes is not read whole.
        if (addedBytes <= 128 * kMiB) added_ = TestSupport::ReadFile(AddDiskImages::added);
        da_set_emulated_source_maker(&MakeTwoImages);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_NE(da_get_param(P::kComputer), 0u);
    }
    FXQAddDiskWizard* Open() {
        wizard_ = std::make_unique<FXQAddDiskWizard>(root_, daApp_);
        wizard_->create();
        wizard_->show(PLACEMENT_OWNER);
        pump();
        return wizard_.get();
    }
    // The page's picture once it settled (the disk page lays its graph and
    // list out again as the browser's rows arrive).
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
    void Next() {
        clickOn(wizard_->getNextButton());
        pump();
    }
    void Back() {
        clickOn(wizard_->getBackButton());
        pump();
    }
    template <class T>
    static void Collect(FXWindow* w, std::vector<T*>& out) {
        for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
            if (auto* t = dynamic_cast<T*>(c); t && c->shown()) out.push_back(t);
            Collect(c, out);
        }
    }
    // A shown button of the page by its caption (without its '&').
    template <class T>
    T* Find(const std::string& caption) {
        std::vector<T*> all;
        Collect(wizard_.get(), all);
        for (T* b : all) {
            std::string text = Narrow(b->getText());
            text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
            if (text == caption) return b;
        }
        ADD_FAILURE() << "no button " << caption;
        return nullptr;
    }
    // The check box of the page of new partitions: cleared once no free
    // space is left.
    bool CreateChecked() {
        FXCheckButton* b = Find<FXCheckButton>("Create new partition in unallocated space");
        if (!b) return false;
        const bool checked = b->getCheck() == FXCheckButton::Checked;
        EXPECT_EQ(b->isEnabled(), checked) << "offered only while free space is left";
        return checked;
    }
    void Click(const std::string& caption) {
        // Radio and check buttons are labels that take clicks.
        if (FXLabel* b = Find<FXLabel>(caption)) {
            clickOn(b);
            pump();
        }
    }
    // Replaces the text of a field by typing; Return hands it over.
    void TypeInto(FXTextField* field, const std::string& text, bool withReturn) {
        clickOn(field);
        pump();
        key(kEnd);
        for (int i = 0; i < 24; ++i) key(kBackSpace);
        typeText(text);
        if (withReturn) key(kReturn);
        pump();
    }
    // A click on the row of the drive in the disk page's list, by its place
    // on the screen (the rows are placed below the header).
    void ClickRow(const std::string& drive) {
        auto* page = dynamic_cast<FXQCloneDiskPage*>(wizard_->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQDaDiskList* list = page->getDiskList();
        for (auto p = list->begin(); !p.atEnd; p = list->next(p)) {
            if (Narrow(list->cellTextFor(list->getElementItem(p.item), 0)) != drive) continue;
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
    // The size page's spinners in the order they stand: minimum, maximum,
    // space before, size, space after.
    FXQSpinnerDA* SizeSpinner() {
        std::vector<FXQSpinnerDA*> all;
        Collect(wizard_.get(), all);
        return all.size() == 5 ? all[3] : nullptr;
    }
    FXTextField* LabelField() {
        std::vector<FXTextField*> all;
        Collect(wizard_.get(), all);
        return all.size() == 1 ? all[0] : nullptr;
    }
    // One round of the partition pages, from "New Partition" back to it;
    // `after` is the unallocated space left behind the partition.
    void PlanPartition(const std::string& fs, const std::string& kind, const std::string& size,
                       const std::string& label, bool pictures = false,
                       const std::string& after = "") {
        ASSERT_EQ(wizard_->getCurrentPageId(), Id::NewPartition);
        Next();
        // A GPT disk's free space is its table's: the page is passed.
        if (!gptDisk_) {
            ASSERT_EQ(wizard_->getCurrentPageId(), Id::FreeSpace);
            if (pickFree_) pickFree_();
            Next();
        }
        ASSERT_EQ(wizard_->getCurrentPageId(), Id::FileSystem);
        // No processor of ours makes XFS or Reiser4: the layer refuses
        // them, and the page offers them greyed.
        EXPECT_FALSE(Find<FXRadioButton>("XFS")->isEnabled());
        EXPECT_FALSE(Find<FXRadioButton>("Linux Reiser4")->isEnabled());
        EXPECT_TRUE(Find<FXRadioButton>(fs)->isEnabled()) << fs;
        Click(fs);
        if (pictures && !gptDisk_) Picture("add_disk_file_system");
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), Id::PartitionType);
        if (gptDisk_) {
            // Every entry of a GPT is primary: the logical drive is greyed.
            EXPECT_TRUE(Find<FXRadioButton>("Primary partition")->isEnabled());
            EXPECT_FALSE(Find<FXRadioButton>("Logical drive")->isEnabled());
        }
        Click(kind);
        if (pictures) Picture(gptDisk_ ? "add_disk_gpt_partition_type" : "add_disk_partition_type");
        Next();
        ASSERT_EQ(wizard_->getCurrentPageId(), Id::Size);
        if (!size.empty()) {
            FXQSpinnerDA* spinner = SizeSpinner();
            ASSERT_NE(spinner, nullptr);
            TypeInto(spinner->getTextField(), size, true);
            ASSERT_EQ(wizard_->getCurrentPageId(), Id::Size) << "Return stays in the field";
        }
        if (!after.empty()) {
            std::vector<FXQSpinnerDA*> all;
            Collect(wizard_.get(), all);
            ASSERT_EQ(all.size(), 5u);
            TypeInto(all[4]->getTextField(), after, true);
        }
        if (pictures && !gptDisk_) Picture("add_disk_size");
        // What the page shows is the open partition's place and size.
        shown_.push_back({uint64_t(da_get_param(P::kBegin)), uint64_t(da_get_param(P::kSize))});
        Next();
        if (!label.empty()) {
            ASSERT_EQ(wizard_->getCurrentPageId(), Id::Label);
            FXTextField* field = LabelField();
            ASSERT_NE(field, nullptr);
            TypeInto(field, label, false);
            if (pictures && !gptDisk_) Picture("add_disk_label");
            Next();
        }
        ASSERT_EQ(wizard_->getCurrentPageId(), Id::NewPartition);
    }
    // Runs the action on each message box that comes up until the watch is
    // stopped, polling by a short timer.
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
    // The texts of the boxes that came up while fn ran, each answered with
    // Return.
    std::vector<std::string> AnsweringBoxes(const std::function<void()>& fn) {
        std::vector<std::string> boxes;
        watchBoxes([&](FXQMessageBoxImpl* box) {
            boxes.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
            key(kReturn);
        });
        fn();
        stopBoxWatch();
        return boxes;
    }
    // Proceed on the summary, until the commit ended.
    std::vector<std::string> Proceed() {
        return AnsweringBoxes([&] {
            clickOn(wizard_->getNextButton());
            while (wizard_->commitResult() == 0) app_->runOneEvent();
            for (int i = 0; i < 50; ++i) app_->runOneEvent();
        });
    }
    // The sectors [first, first + count) of the image (of `sector` bytes
    // each) in a file of their own.
    std::string Extract(const std::string& img, uint64_t first, uint64_t count,
                        uint32_t sector = 512) {
        const std::string out = files_.File("part-" + std::to_string(first) + ".img");
        std::ifstream in(img, std::ios::binary);
        in.seekg(std::streamoff(first * sector));
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        std::vector<char> chunk(1 << 20);
        for (uint64_t left = count * sector; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
            in.read(chunk.data(), std::streamsize(n));
            if (in.gcount() != std::streamsize(n)) break;
            f.write(chunk.data(), std::streamsize(n));
            left -= n;
        }
        return out;
    }
    static std::string Blkid(const std::string& file, const char* tag) {
        std::string out = TestSupport::RunOutput({"blkid", "-p", "-o", "value", "-s", tag, file});
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    // The journal's native batch text without the steps that only select
    // (pages and browsers select as they are shown) and without the
    // identifiers given to new objects, which every replay gives anew.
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
    void ExpectOtherDiskUntouched() {
        EXPECT_EQ(TestSupport::RunTool({"cmp", "-", AddDiskImages::other},
                                       std::string(other_.begin(), other_.end()))
                      .status,
                  0)
            << "the other disk is byte for byte as it was";
    }
    void ExpectNewDiskUntouched() {
        EXPECT_TRUE(
            TestSupport::DifferingSectors(added_, TestSupport::ReadFile(AddDiskImages::added))
                .empty())
            << "the new disk was written";
    }

    AppKit::Recorder boxWatch_;
    FXTimerHandle boxTimer_ = nullptr;
    std::function<void(FXQMessageBoxImpl*)> boxAction_;
    FXQMessageBoxImpl* handledBox_ = nullptr;
    std::u16string handledText_;
    std::unique_ptr<FXQAddDiskWizard> wizard_;
    TestSupport::TempDir files_;
    // A new disk of other than 512-byte sectors: its image under the loop.
    std::string addedImage_;
    std::unique_ptr<TestSupport::LoopDevice> addedLoop_;
    // The new disk holds a GPT (sgdisk -o), with the entries sgdisk makes
    // from these arguments.
    bool gptDisk_ = false;
    std::vector<std::string> gptEntries_;
    // Start and size of each partition as its size page showed them.
    struct Shown {
        uint64_t begin, size;
    };
    std::vector<Shown> shown_;
    // Run on the free-space page of a round, before Next.
    std::function<void()> pickFree_;
    std::vector<uint8_t> other_, added_;
    std::vector<MachineAction> machine_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

// An empty disk gets a labelled FAT32 primary partition of 40 MB and an
// ext3 logical drive in the rest.
TEST_F(AddDiskWizardIntegration, AnEmptyDiskGetsALabelledFat32PrimaryAndAnExt3LogicalDrive) {
    MakeDisks();
    FXQAddDiskWizard* w = Open();
    ASSERT_EQ(w->getCurrentPageId(), Id::Welcome);
    Picture("add_disk_welcome");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Destination);
    Picture("add_disk_destination");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    EXPECT_FALSE(w->backWarningShown()) << "nothing planned on the page yet";
    Picture("add_disk_new_partition");
    PlanPartition("FAT32", "Primary partition", "40", "NEWDATA", true);
    EXPECT_TRUE(w->backWarningShown()) << "Back now loses what was planned";
    Picture("add_disk_new_partition_again");
    PlanPartition("Linux Ext3", "Logical drive", "", "linroot");
    EXPECT_EQ(w->plannedPartitions(), 2u);
    EXPECT_FALSE(CreateChecked()) << "the logical drive took the rest of the disk";
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    Picture("add_disk_summary");
    const std::vector<std::string> boxes = Proceed();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("New disk was successfully added"), std::string::npos) << boxes[0];
    da_shutdown();

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(AddDiskImages::added);
    ASSERT_EQ(e.size(), 3u) << TestSupport::SfdiskDump(AddDiskImages::added);
    EXPECT_TRUE(e[0].type == 0x0B || e[0].type == 0x0C) << e[0].type;
    // The size typed, rounded to the layer's cylinders.
    EXPECT_NEAR(double(e[0].size), 40.0 * 2048, 16065.0) << "about 40 MB";
    EXPECT_TRUE(e[1].type == 0x05 || e[1].type == 0x0F) << e[1].type;
    EXPECT_EQ(e[2].type, 0x83u);
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", AddDiskImages::added}).empty());
    const std::string fat = Extract(AddDiskImages::added, e[0].start, e[0].size);
    const Platform::RunResult fat_check = TestSupport::RunTool({"fsck.vfat", "-n", fat});
    EXPECT_EQ(fat_check.status, 0) << fat_check.out << fat_check.err;
    EXPECT_EQ(Blkid(fat, "TYPE"), "vfat");
    EXPECT_EQ(Blkid(fat, "LABEL"), "NEWDATA");
    const std::string ext3 = Extract(AddDiskImages::added, e[2].start, e[2].size);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext3});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(Blkid(ext3, "TYPE"), "ext3");
    EXPECT_EQ(Blkid(ext3, "LABEL"), "linroot");
    ExpectOtherDiskUntouched();
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

// A disk that holds partitions: keeping them keeps the page and plans
// nothing; once their deletion is chosen a swap partition takes the whole
// disk, with no label page on the way.
TEST_F(AddDiskWizardIntegration, ADiskWithPartitionsIsChangedOnlyOnceTheirDeletionIsChosen) {
    MakeDisks(
        "label: dos\nlabel-id: 0x5A5A0151\nstart=2048, size=40960, type=83\n"
        "start=43008, size=40960, type=c\n");
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NonEmpty);
    Picture("add_disk_nonempty");
    Next();
    EXPECT_EQ(w->getCurrentPageId(), Id::NonEmpty) << "the partitions are kept";
    EXPECT_FALSE(MoverDiskPlan::JournalHasOperations());
    const std::string before = PlannedText();
    Click("Delete partitions on the destination hard disk");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    EXPECT_TRUE(MoverDiskPlan::JournalHasOperations()) << "the deletion is planned";
    // Back takes the deletion back; the page is passed again.
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::NonEmpty);
    EXPECT_EQ(PlannedText(), before);
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    PlanPartition("Linux Swap", "Primary partition", "", "");
    EXPECT_FALSE(CreateChecked()) << "the swap partition took the whole disk";
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    const std::vector<std::string> boxes = Proceed();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("New disk was successfully added"), std::string::npos) << boxes[0];
    da_shutdown();

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(AddDiskImages::added);
    ASSERT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(AddDiskImages::added);
    EXPECT_EQ(e[0].type, 0x82u);
    EXPECT_GT(e[0].size, 200000u) << "the whole disk";
    EXPECT_EQ(Blkid(Extract(AddDiskImages::added, e[0].start, e[0].size), "TYPE"), "swap");
    ExpectOtherDiskUntouched();
}

// Nothing planned: the page of an impossible plan, and Next there ends the
// wizard without writing a disk. With the partitions of the disk deleted
// the same choice leads to the summary.
TEST_F(AddDiskWizardIntegration, NothingPlannedEndsWithoutWritingADisk) {
    MakeDisks();
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    Click("Create new partition in unallocated space");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::CannotPerform);
    Picture("add_disk_cannot_perform");
    const std::vector<std::string> boxes = AnsweringBoxes([&] { Next(); });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w->commitResult(), 0u) << "no commit ran";
    EXPECT_FALSE(w->shown());
    wizard_.reset();
    da_shutdown();
    ExpectNewDiskUntouched();
    ExpectOtherDiskUntouched();
}

TEST_F(AddDiskWizardIntegration, WithThePartitionsDeletedNoNewPartitionLeadsToTheSummary) {
    MakeDisks("label: dos\nlabel-id: 0x5A5A0152\nstart=2048, size=40960, type=83\n");
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NonEmpty);
    Click("Delete partitions on the destination hard disk");
    Next();
    Click("Create new partition in unallocated space");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    const std::vector<std::string> boxes = Proceed();
    ASSERT_EQ(w->commitResult(), 1u);
    da_shutdown();
    EXPECT_TRUE(TestSupport::SfdiskEntries(AddDiskImages::added).empty())
        << TestSupport::SfdiskDump(AddDiskImages::added);
    ExpectOtherDiskUntouched();
}

// Back from each page takes back what leaving it planned, to the journal's
// text: from the summary nothing, from the file-system page the open
// partition, from the page of new partitions the partition planned last.
// Cancel then writes nothing.
TEST_F(AddDiskWizardIntegration, BackLeavesTheJournalAsItWasAndCancelWritesNothing) {
    MakeDisks();
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    const auto batch = [] { return PlannedText(); };
    const std::string empty = batch();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::FreeSpace);
    EXPECT_EQ(batch(), empty) << "picking the free space plans nothing";
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::FileSystem);
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::FreeSpace);
    EXPECT_EQ(batch(), empty) << "the open partition was dropped";
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    EXPECT_EQ(batch(), empty);

    PlanPartition("FAT16", "Primary partition", "", "FIRST");
    const std::string one = batch();
    EXPECT_NE(one, empty);
    // The partition took the whole disk: no other one is offered.
    EXPECT_FALSE(CreateChecked());
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    EXPECT_EQ(batch(), one) << "the summary planned nothing";
    EXPECT_EQ(w->plannedPartitions(), 1u);
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    EXPECT_EQ(w->plannedPartitions(), 0u);
    EXPECT_EQ(batch(), empty) << "the partition was taken back";
    EXPECT_FALSE(MoverDiskPlan::JournalHasOperations());
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::Destination);
    Next();
    PlanPartition("FAT16", "Primary partition", "", "SECOND");
    const std::vector<std::string> boxes = AnsweringBoxes([&] {
        clickOn(w->getCancelButton());
        for (int i = 0; i < 200 && w->shown(); ++i) app_->runOneEvent();
        pump();
    });
    EXPECT_FALSE(w->shown()) << "Cancel closed the wizard";
    EXPECT_EQ(w->commitResult(), 0u) << "no commit ran";
    wizard_.reset();
    // Nothing of the wizard's plan is left behind for a later commit.
    EXPECT_FALSE(MoverDiskPlan::JournalHasOperations());
    EXPECT_EQ(daApp_->runCommit(), 0u);
    da_shutdown();
    ExpectNewDiskUntouched();
    ExpectOtherDiskUntouched();
}

// The new disk cannot be written where the new file system goes: the
// person is asked, answers Cancel, and the commit stops. The wizard never
// tells the disk added, switches nothing off, and the other disk is as it
// was.
TEST_F(AddDiskWizardIntegration, AWriteErrorOnTheNewDiskIsAskedAndNeverToldAsSuccess) {
    MakeDisks();
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    PlanPartition("FAT16", "Primary partition", "", "FAILING");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    {
        std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> failing =
            AddDiskImages::addedMapper.lock();
        ASSERT_NE(failing, nullptr);
        failing->AddError(Fdisk::SimpleDisk::kWrite, 1, 8192,
                          std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    }
    std::vector<std::string> boxes;
    watchBoxes([&](FXQMessageBoxImpl* box) {
        boxes.push_back(Narrow(FXString(box->textView()->textLayout().text().c_str())));
        if (boxes.back().find("of the Destination disk") != std::string::npos) {
            for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
                if (Narrow(static_cast<FXLabel*>(c)->getText()) == "Cancel") {
                    clickOn(c);
                    return;
                }
            ADD_FAILURE() << "no Cancel";
        }
        key(kReturn);
    });
    clickOn(w->getNextButton());
    while (w->commitResult() == 0) app_->runOneEvent();
    for (int i = 0; i < 50; ++i) app_->runOneEvent();
    stopBoxWatch();
    da_shutdown();
    // The question, the device error that stopped the commit, the
    // wizard's word on it.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_NE(boxes[0].find("Failed to write to the sector"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("A device error was found"), std::string::npos) << boxes[1];
    EXPECT_NE(boxes[2].find("Operation has completed with errors"), std::string::npos) << boxes[2];
    EXPECT_NE(w->commitResult(), 1u) << "the commit did not succeed";
    for (const std::string& b : boxes)
        EXPECT_EQ(b.find("successfully added"), std::string::npos) << b;
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
    ExpectOtherDiskUntouched();
}

// A blank disk of 3 TiB (a sparse image, under a loop device for 4096-byte
// sectors): the layer lays out an MBR, whose entries reach 2^32 sectors at
// most. The partition over the whole disk is planned (the journal holds
// it), stays inside what its entry can hold (never cut to a wrapped size),
// and sfdisk takes the table. In 4096-byte sectors the entry reaches
// 16 TiB, so the partition takes the whole disk.
struct WholeDiskCase {
    uint32_t sectorSize;
    // The least end of the partition, in the disk's sectors.
    uint64_t leastEnd;
};
void PrintTo(const WholeDiskCase& c, std::ostream* os) {
    *os << c.sectorSize << "-byte sectors";
}
class AddDiskWholeDiskIntegration : public AddDiskWizardIntegration,
                                    public ::testing::WithParamInterface<WholeDiskCase> {};

TEST_P(AddDiskWholeDiskIntegration, OnABlankDiskOverTwoTebibytesThePartitionFitsItsEntry) {
    const WholeDiskCase c = GetParam();
    if (c.sectorSize != 512 && !TestSupport::RequireLoopDevices()) return;
    {
        MakeDisks(nullptr, 3ull << 40, c.sectorSize);
        FXQAddDiskWizard* w = Open();
        Next();
        Next();
        PlanPartition("Unformatted", "Primary partition", "", "");
        EXPECT_EQ(w->plannedPartitions(), 1u);
        EXPECT_NE(PlannedText().find("create"), std::string::npos)
            << "the partition is in the journal:\n"
            << PlannedText();
        Next();
        ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
        const std::vector<std::string> boxes = Proceed();
        std::string told;
        for (const std::string& b : boxes) told += b + "\n";
        ASSERT_EQ(w->commitResult(), 1u) << told;
        da_shutdown();
        const std::string& dev = AddDiskImages::added;
        const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(dev);
        ASSERT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(dev);
        EXPECT_LE(e[0].start + e[0].size, std::min(1ull << 32, (3ull << 40) / c.sectorSize));
        EXPECT_GT(e[0].start + e[0].size, c.leastEnd) << "as far as the entry reaches";
        EXPECT_EQ(TestSupport::ToolStatus({"sfdisk", "-V", dev}), 0);
        ExpectOtherDiskUntouched();
    }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, AddDiskWholeDiskIntegration,
                         ::testing::Values(WholeDiskCase{512, (1ull << 32) - 2 * 16065},
                                           WholeDiskCase{4096, (3ull << 40) / 4096 - 2 * 16065}),
                         [](const ::testing::TestParamInfo<WholeDiskCase>& i) {
                             return std::to_string(i.param.sectorSize) + "ByteSectors";
                         });

// A disk of 4096-byte sectors (a loop device over a sparse image): the
// layer lays the partitions out in the disk's own sectors, so that sfdisk
// reads the table on the device, and the file systems pass their checkers
// with their labels.
TEST_F(AddDiskWizardIntegration, OnADiskOf4096ByteSectorsThePartitionsAreMadeInItsSectors) {
    if (!TestSupport::RequireLoopDevices()) return;
    {
        MakeDisks(nullptr, 1024 * kMiB, 4096);
        FXQAddDiskWizard* w = Open();
        Next();
        Next();
        ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
        PlanPartition("Linux Ext2", "Primary partition", "400 MB", "fourk");
        PlanPartition("Linux Ext3", "Logical drive", "", "fourkroot");
        Next();
        ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
        const std::vector<std::string> boxes = Proceed();
        std::string told;
        for (const std::string& b : boxes) told += b + "\n";
        ASSERT_EQ(w->commitResult(), 1u) << told;
        da_shutdown();
        const std::string dev = addedLoop_->Device();
        const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(dev);
        ASSERT_EQ(e.size(), 3u) << TestSupport::SfdiskDump(dev);
        EXPECT_NE(TestSupport::SfdiskDump(dev).find("sector-size: 4096"), std::string::npos)
            << TestSupport::SfdiskDump(dev);
        EXPECT_EQ(e[0].type, 0x83u);
        EXPECT_NEAR(double(e[0].size), 400.0 * 256, 2048.0) << "about 400 MB in 4 KiB sectors";
        EXPECT_EQ(e[2].type, 0x83u);
        EXPECT_LE(e[2].start + e[2].size, 1024u * 256u) << "inside the disk's 262144 sectors";
        EXPECT_GT(e[2].size, 500u * 256u) << "the logical drive took the rest";
        EXPECT_EQ(TestSupport::ToolStatus({"sfdisk", "-V", dev}), 0);
        for (const auto& [entry, type, label] :
             {std::tuple{0, "ext2", "fourk"}, std::tuple{2, "ext3", "fourkroot"}}) {
            const std::string fs =
                Extract(addedImage_, e[size_t(entry)].start, e[size_t(entry)].size, 4096);
            const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", fs});
            EXPECT_EQ(fsck.status, 0) << type << fsck.out << fsck.err;
            EXPECT_EQ(Blkid(fs, "TYPE"), type);
            EXPECT_EQ(Blkid(fs, "LABEL"), label);
        }
        ExpectOtherDiskUntouched();
    }
}

// The FAT and NTFS formatters lay out 512-byte sectors only: on a disk of
// 4096-byte sectors the file-system page offers them greyed (a click on one
// does not choose it) while ext2 stays offered, so that no commit can start
// one and stop half-way; the disk is left as it was.
TEST_F(AddDiskWizardIntegration, OnADiskOf4096ByteSectorsFatAndNtfsAreNotOffered) {
    if (!TestSupport::RequireLoopDevices()) return;
    {
        MakeDisks(nullptr, 128 * kMiB, 4096);
        FXQAddDiskWizard* w = Open();
        Next();
        Next();
        ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
        Next();
        ASSERT_EQ(w->getCurrentPageId(), Id::FreeSpace);
        Next();
        ASSERT_EQ(w->getCurrentPageId(), Id::FileSystem);
        for (const char* fs : {"FAT16", "FAT32", "NTFS"}) {
            FXRadioButton* radio = Find<FXRadioButton>(fs);
            ASSERT_NE(radio, nullptr) << fs;
            EXPECT_FALSE(radio->isEnabled()) << fs << " is offered";
            Click(fs);
            EXPECT_EQ(radio->getCheck(), 0u) << fs << " was chosen";
        }
        EXPECT_TRUE(Find<FXRadioButton>("Linux Ext2")->isEnabled());
        EXPECT_TRUE(Find<FXRadioButton>("Linux Ext3")->isEnabled());
        const std::vector<std::string> boxes = AnsweringBoxes([&] {
            clickOn(w->getCancelButton());
            for (int i = 0; i < 200 && w->shown(); ++i) app_->runOneEvent();
            pump();
        });
        EXPECT_EQ(w->commitResult(), 0u) << "no commit ran";
        wizard_.reset();
        EXPECT_FALSE(MoverDiskPlan::JournalHasOperations());
        da_shutdown();
        ExpectNewDiskUntouched();
        ExpectOtherDiskUntouched();
    }
}

// A computer of one disk has no disk to add: the welcome page stays with
// the box that says so, and no disk is written.
TEST_F(AddDiskWizardIntegration, WithOneDiskTheWelcomePageStays) {
    AddDiskImages::count = 1;
    MakeDisks();
    FXQAddDiskWizard* w = Open();
    const std::vector<std::string> boxes = AnsweringBoxes([&] {
        clickOn(w->getNextButton());
        for (int i = 0; i < 500 && handledBox_ == nullptr; ++i) app_->runOneEvent();
        pump();
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("You have only one drive"), std::string::npos) << boxes[0];
    EXPECT_EQ(w->getCurrentPageId(), Id::Welcome);
    wizard_.reset();
    da_shutdown();
    ExpectOtherDiskUntouched();
}

// The disk picked decides the next page each time: the other disk holds a
// partition and leads to the page that asks about it; Back, the new disk
// picked, and Next goes straight to the new partitions. The other disk is
// never written.
TEST_F(AddDiskWizardIntegration, EachDiskPickedLeadsTheWayOfWhatItHolds) {
    MakeDisks();
    FXQAddDiskWizard* w = Open();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Destination);
    ClickRow("Disk 1");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NonEmpty);
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::Destination);
    ClickRow("Disk 2");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    PlanPartition("FAT16", "Primary partition", "", "ONLY");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    Proceed();
    ASSERT_EQ(w->commitResult(), 1u);
    da_shutdown();
    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(AddDiskImages::added);
    ASSERT_EQ(e.size(), 1u) << TestSupport::SfdiskDump(AddDiskImages::added);
    const Platform::RunResult check = TestSupport::RunTool(
        {"fsck.vfat", "-n", Extract(AddDiskImages::added, e[0].start, e[0].size)});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    ExpectOtherDiskUntouched();
}

// Two free regions on the disk, one before and one after a partition placed
// in its middle: the free-space page lists both, and the partition of the
// next round lands in the region clicked, not in the one proposed.
TEST_F(AddDiskWizardIntegration, TheNextPartitionLandsInTheFreeRegionClicked) {
    MakeDisks();
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    PlanPartition("FAT32", "Primary partition", "40", "MIDDLE", false, "30");
    ASSERT_TRUE(CreateChecked()) << "space is left before and after the partition";
    struct Region {
        FXQTerminal* row;
        uint64_t begin, size;
        bool proposed;
    };
    std::vector<Region> regions;
    pickFree_ = [&] {
        Picture("add_disk_free_space");
        auto* page = dynamic_cast<FXQWizardDaSelectPage*>(w->getCurrentPage());
        ASSERT_NE(page, nullptr);
        FXQDaBrowser* browser = page->getBrowser();
        FXQDaPartitionList* list = page->getList();
        FXQBrowserItem* proposed = const_cast<FXQBrowserItem*>(browser->getCurrentItem());
        ASSERT_NE(proposed, nullptr);
        ASSERT_TRUE(FXQDaBrowser::isFreeSpace(proposed)) << "free space is proposed";
        browser->refreshItem(proposed);
        const uint64_t proposedBegin = uint64_t(da_get_param(P::kBegin));
        da_set_param(P::kDiskNum, 2);
        const da_value added = da_get_param(P::kCurDisk);
        for (auto p = list->begin(); !p.atEnd; p = list->next(p)) {
            FXQBrowserItem* item = const_cast<FXQBrowserItem*>(list->getElementItem(p.item));
            if (!item || !FXQDaBrowser::isFreeSpace(item)) continue;
            browser->refreshItem(item);
            if (da_get_param(P::kCurDisk) != added) continue;
            regions.push_back({p.item, uint64_t(da_get_param(P::kBegin)),
                               uint64_t(da_get_param(P::kSize)),
                               uint64_t(da_get_param(P::kBegin)) == proposedBegin});
        }
        ASSERT_EQ(regions.size(), 2u) << "the regions before and after the partition";
        ASSERT_EQ(std::count_if(regions.begin(), regions.end(),
                                [](const Region& r) { return r.proposed; }),
                  1)
            << "one region is proposed";
        // The other region is clicked where its row stands.
        const Region& other = regions[0].proposed ? regions[1] : regions[0];
        list->makeVisible(other.row);
        pump();
        int32_t x = 0, y = 0;
        list->screenOrigin(x, y);
        x += other.row->getX() + 8;
        y += list->getHeader()->getHeight() + other.row->getY() + list->getScrollY() +
             other.row->getHeight() / 2;
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
        FXQBrowserItem* picked = const_cast<FXQBrowserItem*>(browser->getCurrentItem());
        ASSERT_NE(picked, nullptr);
        browser->refreshItem(picked);
        EXPECT_EQ(uint64_t(da_get_param(P::kBegin)), other.begin) << "the click picked it";
    };
    PlanPartition("Linux Ext2", "Primary partition", "", "lower");
    pickFree_ = nullptr;
    ASSERT_EQ(regions.size(), 2u);
    const Region& other = regions[0].proposed ? regions[1] : regions[0];
    EXPECT_EQ(w->plannedPartitions(), 2u);
    // The region proposed is still free: the round is declined.
    ASSERT_TRUE(CreateChecked());
    Click("Create new partition in unallocated space");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    const std::vector<std::string> boxes = Proceed();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    da_shutdown();

    const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(AddDiskImages::added);
    ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(AddDiskImages::added);
    // The middle partition ends 30 MB before the disk does.
    const TestSupport::DumpEntry& middle = e[0].type == 0x83 ? e[1] : e[0];
    const TestSupport::DumpEntry& ext2 = e[0].type == 0x83 ? e[0] : e[1];
    EXPECT_TRUE(middle.type == 0x0B || middle.type == 0x0C) << middle.type;
    EXPECT_NEAR(double(128 * 2048 - (middle.start + middle.size)), 30.0 * 2048, 16065.0);
    EXPECT_EQ(ext2.type, 0x83u);
    EXPECT_GE(ext2.start, other.begin) << "in the region clicked";
    EXPECT_LE(ext2.start + ext2.size, other.begin + other.size) << "in the region clicked";
    const Platform::RunResult fsck = TestSupport::RunTool(
        {"e2fsck", "-fn", Extract(AddDiskImages::added, ext2.start, ext2.size)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", AddDiskImages::added}).empty());
    ExpectOtherDiskUntouched();
}

// A GPT disk (sgdisk -o): the partitions are entries of its table, all
// primary, and the page of the kind offers no logical drive. After the
// commit sgdisk finds the table sound, lists the partitions where the size
// page showed them, the file systems pass their checkers with their
// labels, and the protective MBR is byte for byte as sgdisk wrote it.
TEST_F(AddDiskWizardIntegration, OnAGptDiskThePartitionsAreEntriesOfItsTable) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    MakeDisks(nullptr, 128 * kMiB, 512, true);
    const std::vector<uint8_t> mbr(added_.begin(), added_.begin() + 512);
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition) << "an empty GPT holds no partitions";
    // Back from the file-system page drops the partition opened on leaving
    // "New Partition": the journal is as it was.
    const std::string empty = PlannedText();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::FileSystem) << "no free-space page on a GPT";
    Back();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    EXPECT_EQ(PlannedText(), empty);
    PlanPartition("FAT32", "Primary partition", "40", "GPTDATA", true);
    PlanPartition("Linux Ext3", "Primary partition", "", "gptroot");
    ASSERT_EQ(shown_.size(), 2u);
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    const std::vector<std::string> boxes = Proceed();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("New disk was successfully added"), std::string::npos) << boxes[0];
    da_shutdown();

    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", AddDiskImages::added});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    const std::vector<TestSupport::SgdiskEntry> e =
        TestSupport::SgdiskEntries(AddDiskImages::added);
    ASSERT_EQ(e.size(), 2u) << TestSupport::RunOutput({"sgdisk", "-p", AddDiskImages::added});
    EXPECT_EQ(e[0].code, "0700");
    EXPECT_EQ(e[1].code, "8300");
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(e[i].first, shown_[i].begin) << i;
        EXPECT_EQ(e[i].last - e[i].first + 1, shown_[i].size) << i;
    }
    EXPECT_NEAR(double(e[0].last - e[0].first + 1), 40.0 * 2048, 2048.0) << "about 40 MB";
    const std::string fat = Extract(AddDiskImages::added, e[0].first, e[0].last - e[0].first + 1);
    const Platform::RunResult fat_check = TestSupport::RunTool({"fsck.vfat", "-n", fat});
    EXPECT_EQ(fat_check.status, 0) << fat_check.out << fat_check.err;
    EXPECT_EQ(Blkid(fat, "LABEL"), "GPTDATA");
    const std::string ext3 = Extract(AddDiskImages::added, e[1].first, e[1].last - e[1].first + 1);
    const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext3});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(Blkid(ext3, "TYPE"), "ext3");
    EXPECT_EQ(Blkid(ext3, "LABEL"), "gptroot");
    const std::vector<uint8_t> after = TestSupport::ReadFile(AddDiskImages::added);
    EXPECT_TRUE(std::equal(mbr.begin(), mbr.end(), after.begin())) << "the protective MBR";
    ExpectOtherDiskUntouched();
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

// A GPT disk with two entries (sgdisk -n): its page asks about them, and
// only once their deletion is chosen does a swap partition take the
// table's whole free space; the disk stays a GPT.
TEST_F(AddDiskWizardIntegration, TheEntriesOfAGptDiskGoOnlyOnceTheirDeletionIsChosen) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    gptEntries_ = {"-n", "1:2048:+20M", "-t", "1:8300", "-n", "2:0:+20M", "-t", "2:0700"};
    MakeDisks(nullptr, 128 * kMiB, 512, true);
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NonEmpty);
    Next();
    EXPECT_EQ(w->getCurrentPageId(), Id::NonEmpty) << "the entries are kept";
    EXPECT_FALSE(MoverDiskPlan::JournalHasOperations());
    Click("Delete partitions on the destination hard disk");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    EXPECT_TRUE(MoverDiskPlan::JournalHasOperations()) << "the deletions are planned";
    PlanPartition("Linux Swap", "Primary partition", "", "");
    EXPECT_FALSE(CreateChecked()) << "the swap partition took the whole table";
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    const std::vector<std::string> boxes = Proceed();
    ASSERT_EQ(w->commitResult(), 1u) << "the commit succeeded";
    da_shutdown();
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", AddDiskImages::added});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    const std::vector<TestSupport::SgdiskEntry> e =
        TestSupport::SgdiskEntries(AddDiskImages::added);
    ASSERT_EQ(e.size(), 1u) << TestSupport::RunOutput({"sgdisk", "-p", AddDiskImages::added});
    EXPECT_EQ(e[0].code, "8200");
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(e[0].first, shown_[0].begin);
    EXPECT_GT(e[0].last - e[0].first + 1, 120u * 2048u) << "the whole table's room";
    EXPECT_EQ(Blkid(Extract(AddDiskImages::added, e[0].first, e[0].last - e[0].first + 1), "TYPE"),
              "swap");
    const std::vector<uint8_t> after = TestSupport::ReadFile(AddDiskImages::added);
    EXPECT_TRUE(std::equal(added_.begin(), added_.begin() + 512, after.begin()))
        << "the protective MBR";
    ExpectOtherDiskUntouched();
}

// A GPT disk of 3 TiB (a sparse image): unlike an MBR entry, the entry
// reaches past 2^32 sectors, to the last MiB of the table's room.
TEST_F(AddDiskWizardIntegration, OnAGptDiskOverTwoTebibytesThePartitionReachesItsEnd) {
    if (!TestSupport::RequireTools({"sgdisk"})) return;
    MakeDisks(nullptr, 3ull << 40, 512, true);
    FXQAddDiskWizard* w = Open();
    Next();
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::NewPartition);
    PlanPartition("Unformatted", "Primary partition", "", "");
    Next();
    ASSERT_EQ(w->getCurrentPageId(), Id::Summary);
    const std::vector<std::string> boxes = Proceed();
    ASSERT_EQ(w->commitResult(), 1u);
    da_shutdown();
    const std::string v = TestSupport::RunOutput({"sgdisk", "-v", AddDiskImages::added});
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    const std::vector<TestSupport::SgdiskEntry> e =
        TestSupport::SgdiskEntries(AddDiskImages::added);
    ASSERT_EQ(e.size(), 1u) << TestSupport::RunOutput({"sgdisk", "-p", AddDiskImages::added});
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(e[0].first, shown_[0].begin);
    EXPECT_EQ(e[0].last - e[0].first + 1, shown_[0].size);
    EXPECT_GT(e[0].last, 1ull << 32) << "past what an MBR entry reaches";
    EXPECT_GT(e[0].last + 2048 + 34, (3ull << 40) / 512) << "to the last MiB";
    ExpectOtherDiskUntouched();
}
