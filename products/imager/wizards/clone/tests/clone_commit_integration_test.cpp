// A planned clone committed through the application on the stand-in
// screen, over emulated disks of sfdisk images: the copy is judged by
// sfdisk, e2fsck and fsck.fat; the old disk is kept byte for byte, or
// wiped only in a run of its own after good copies; a failing sector met
// by the copy leaves it as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/plain_thread.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/clone/clone_commit.h"
#include "products/imager/wizards/clone/clone_layout.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"
#include "storage/emulated.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_label.h"

namespace {

namespace P = DaParam;
using Processor::AutoRef;
using Processor::Plain::MachineAction;

constexpr uint64_t kMiB = 1ull << 20;
constexpr const char* kSourceLayout =
    "label: dos\nlabel-id: 0x5A5A0151\n"
    "start=2048, size=30720, type=83\n"
    "start=32768, size=32768, type=6\n";

// Answers the boxes it shows in turn, each action armed as its box is
// about to come (on the thread that holds the GUI lock).
class ScriptedCallback : public FXQMoverCallback {
public:
    ScriptedCallback(FXQDaApp* app,
                     std::function<void(std::function<void(FXQMessageBoxImpl*)>)> arm)
        : FXQMoverCallback(app), arm_(std::move(arm)) {}
    uint32_t showMessage(const Processor::DaTextRecord& record) override {
        shown.push_back(record.text.ToUtf8());
        if (!actions.empty()) {
            arm_(std::move(actions.front()));
            actions.pop_front();
        }
        return FXQMoverCallback::showMessage(record);
    }
    std::deque<std::function<void(FXQMessageBoxImpl*)>> actions;
    std::vector<std::string> shown;

private:
    std::function<void(std::function<void(FXQMessageBoxImpl*)>)> arm_;
};

// Two disks of image files, each behind the partition manager's
// error-simulation disk, so that a failing sector can be added once the
// clone is planned: the opening of the disks then reads them whole.
struct Images {
    static inline std::string source, target;
    static inline std::weak_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> mappers[2];
};

class ImageSource : public emulated_source {
public:
    ImageSource() {
        for (const std::string* p : {&Images::source, &Images::target})
            images_.push_back(std::make_shared<Fdisk::ImageFileDisk>(*p));
        for (uint32_t n = 0; n < 2; ++n) {
            mapped_[n] =
                std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(images_[n].get());
            Images::mappers[n] = mapped_[n];
        }
    }
    uint32_t disk_count() override { return 2; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        if (n < 1 || n > 2) return nullptr;
        return mapped_[n - 1];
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
    std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> mapped_[2];
};

std::unique_ptr<emulated_source> MakeImages() {
    return std::make_unique<ImageSource>();
}

class CloneCommitIntegration : public DaKit::Stage<DaKit::PlainApp> {
protected:
    void SetUp() override {
        DaKit::Stage<DaKit::PlainApp>::SetUp();
        if (!TestSupport::RequireTools({"sfdisk", "mkfs.ext2", "mkfs.vfat", "e2fsck", "fsck.fat"}))
            GTEST_SKIP() << "a tool of the fixture is missing";
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = DaProcessor::PartitionProc();
        DaProcessor::InstallEnginePartitionProcessor();
        DaProcessor::SetFsRegistry(&DaProcessor::TheResizerRegistry());
        Processor::Plain::SetMachineControlHook([this](MachineAction a) { machine_.push_back(a); });
    }
    void TearDown() override {
        cb_ = nullptr;
        DaKit::Stage<DaKit::PlainApp>::TearDown();
        da_set_emulated_source_maker(nullptr);
        Processor::Plain::SetMachineControlHook(nullptr);
        if (processors_) {
            DaProcessor::SetPartitionProcessor(previous_);
            DaProcessor::SetFsRegistry(nullptr);
        }
        processors_.reset();
    }
    static void Place(const std::string& img, uint64_t first, uint64_t sectors,
                      std::vector<std::string> mkfs) {
        const std::string fs = img + ".fs";
        {
            std::ofstream f(fs, std::ios::binary | std::ios::trunc);
            f.seekp(std::streamoff(sectors * 512 - 1));
            f.put('\0');
        }
        mkfs.push_back(fs);
        ASSERT_EQ(TestSupport::RunTool(mkfs).status, 0);
        const std::vector<uint8_t> bytes = TestSupport::ReadFile(fs);
        TestSupport::WriteAt(img, first * 512, bytes.data(), bytes.size());
        std::remove(fs.c_str());
    }
    // Both disks made and opened; the plan of the copies made.
    void PlanClone(bool wipe) {
        wipe_ = wipe;
        Images::source = TestSupport::MakeImage("commit-src.img", 64 * kMiB);
        ASSERT_TRUE(TestSupport::Sfdisk(Images::source, kSourceLayout));
        Place(Images::source, 2048, 30720, {"mkfs.ext2", "-q", "-F", "-L", "first"});
        Place(Images::source, 32768, 32768, {"mkfs.vfat", "-F", "16", "-n", "SECOND"});
        Images::target = TestSupport::MakeImage("commit-dst.img", 96 * kMiB);
        source_ = TestSupport::ReadFile(Images::source);
        da_set_emulated_source_maker(&MakeImages);
        da_set_param(P::kOpenEmulated, 0);
        ASSERT_NE(da_get_param(P::kComputer), 0u);
        da_set_param(P::kDiskNum, 1);
        const da_value src = da_get_param(P::kCurDisk);
        da_set_param(P::kDiskNum, 2);
        const da_value dst = da_get_param(P::kCurDisk);
        layout_.setDisks(src, dst);
        layout_.copyGeometry();
        LayoutResult result;
        ASSERT_TRUE(layout_.runLayout(true, result)) << result.code << " " << result.error;
        layout_.copyBootRecord();
        cb_ = AutoRef<ScriptedCallback>(new ScriptedCallback(
            daApp_, [this](std::function<void(FXQMessageBoxImpl*)> a) { whenBoxShown(a); }));
    }
    void Press(FXQMessageBoxImpl* box, const std::string& caption) {
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (DaKit::Narrow(static_cast<FXLabel*>(c)->getText()) == caption) {
                clickOn(c);
                return;
            }
        ADD_FAILURE() << "no button " << caption;
        key(0xFF1B);
    }
    CloneCommitOutcome Commit() {
        std::function<bool()> wipe;
        if (wipe_)
            wipe = [this] {
                layout_.wipeOldDisk(0);
                return true;
            };
        const CloneCommitOutcome out =
            RunCloneCommit(daApp_, cb_.Get(), layout_.source(), layout_.target(), wipe);
        da_shutdown();
        return out;
    }
    void ExpectGoodCopy() {
        const std::vector<TestSupport::DumpEntry> e = TestSupport::SfdiskEntries(Images::target);
        ASSERT_EQ(e.size(), 2u) << TestSupport::SfdiskDump(Images::target);
        const std::string ext2 = DaKitExtract(Images::target, e[0].start, e[0].size);
        const Platform::RunResult fsck = TestSupport::RunTool({"e2fsck", "-fn", ext2});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
        const std::string fat = DaKitExtract(Images::target, e[1].start, e[1].size);
        const Platform::RunResult fat_check = TestSupport::RunTool({"fsck.fat", "-n", fat});
        EXPECT_EQ(fat_check.status, 0) << fat_check.out << fat_check.err;
    }
    static std::string DaKitExtract(const std::string& img, uint64_t first, uint64_t count) {
        const std::vector<uint8_t> all = TestSupport::ReadFile(img);
        const std::string out = img + "." + std::to_string(first);
        std::ofstream f(out, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(all.data() + first * 512),
                std::streamsize(count * 512));
        return out;
    }
    bool SourceUnchanged() {
        return TestSupport::DifferingSectors(source_, TestSupport::ReadFile(Images::source))
            .empty();
    }

    CloneLayout layout_;
    bool wipe_ = false;
    AutoRef<ScriptedCallback> cb_;
    std::vector<uint8_t> source_;
    std::vector<MachineAction> machine_;
    DaProcessor::PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

}  // namespace

TEST_F(CloneCommitIntegration, KeptTheOldDiskIsUnchangedByteForByte) {
    PlanClone(false);
    const CloneCommitOutcome out = Commit();
    EXPECT_EQ(out.result, 0u);
    EXPECT_FALSE(out.oldDiskChanged);
    EXPECT_FALSE(out.oldDiskSpared);
    ExpectGoodCopy();
    EXPECT_TRUE(SourceUnchanged());
    const std::vector<uint8_t> copied = TestSupport::ReadFile(Images::target);
    EXPECT_EQ(0, std::memcmp(copied.data(), source_.data(), 446)) << "the boot code";
    EXPECT_TRUE(machine_.empty());
}

// The callback stands in front for both runs: it hears the copies, and
// the wipe it was asked for runs only in the second run, after them.
TEST_F(CloneCommitIntegration, AWipeRunsInARunOfItsOwnAfterGoodCopies) {
    PlanClone(true);
    const CloneCommitOutcome out = Commit();
    EXPECT_EQ(out.result, 0u);
    EXPECT_GT(cb_->commandsHeard(), 0u) << "the copies were heard by the callback";
    EXPECT_TRUE(out.oldDiskChanged);
    EXPECT_FALSE(out.oldDiskSpared);
    EXPECT_TRUE(cb_->shown.empty()) << cb_->shown.front();
    ExpectGoodCopy();
    const std::vector<uint8_t> wiped = TestSupport::ReadFile(Images::source);
    EXPECT_EQ(std::count(wiped.begin(), wiped.end(), 0), std::ptrdiff_t(wiped.size()))
        << "the old disk reads all zeros";
    EXPECT_TRUE(machine_.empty());
}

// The old disk's plan is made after good copies, but the layer refuses a
// step of it: what was planned of it is dropped whole, the old disk stays
// byte for byte as it was (also through a later commit), and the person is
// told so.
TEST_F(CloneCommitIntegration, AnOldDiskPlanRefusedAfterGoodCopiesIsDroppedWhole) {
    PlanClone(true);
    // The box that tells it is answered.
    cb_->actions.push_back([this](FXQMessageBoxImpl*) { key(0xFF0D); });
    const CloneCommitOutcome out =
        RunCloneCommit(daApp_, cb_.Get(), layout_.source(), layout_.target(), [this] {
            layout_.wipeOldDisk(0);
            return false;
        });
    EXPECT_EQ(out.result, 0u);
    EXPECT_TRUE(out.oldDiskPlanRefused);
    EXPECT_TRUE(out.oldDiskSpared);
    EXPECT_FALSE(out.oldDiskChanged);
    EXPECT_EQ(daApp_->runCommit(), 0u) << "a later commit finds nothing of it";
    da_shutdown();
    ExpectGoodCopy();
    EXPECT_TRUE(SourceUnchanged()) << "the old disk is byte for byte as it was";
    bool told = false;
    for (const std::string& s : cb_->shown) told |= s.find("left untouched") != std::string::npos;
    EXPECT_TRUE(told) << "the person is told why the old disk was left";
    EXPECT_TRUE(machine_.empty());
}

namespace {

struct SectorCase {
    const char* what;
    uint32_t disk;
    uint32_t op;
    uint64_t sector;
    const char* button;
    const char* question;
    bool succeeded;
    const char* told;
};

void PrintTo(const SectorCase& c, std::ostream* os) {
    *os << c.what;
}

// The emulated computer lives as long as the process: one case a run.
class CloneCommitSectorIntegration : public CloneCommitIntegration,
                                     public ::testing::WithParamInterface<SectorCase> {};

const SectorCase kSectorCases[] = {
    {"ReadPassedAll", 1, Fdisk::SimpleDisk::kRead, 2050, "Ignore All",
     "Failed to read from the sector 2050 of the Source disk", true,
     "Some sectors could not be copied and were skipped"},
    {"ReadPassedOnce", 1, Fdisk::SimpleDisk::kRead, 2050, "Ignore",
     "Failed to read from the sector 2050 of the Source disk", true,
     "Some sectors could not be copied and were skipped"},
    {"ReadCancelled", 1, Fdisk::SimpleDisk::kRead, 2050, "Cancel", "of the Source disk", false,
     "The copy did not end well"},
    {"WriteCancelled", 2, Fdisk::SimpleDisk::kWrite, 0, "Cancel",
     "Failed to write to the sector 0 of the Destination disk", false, "The copy did not end well"},
};

}  // namespace

// A sector of the old disk cannot be read during the copy, or one of the
// new disk cannot be written. The callback asks; whatever the answer, the
// wipe that was asked for never runs, the old disk is byte for byte as it
// was and the person is told why.
TEST_P(CloneCommitSectorIntegration, AFailingSectorDuringTheCopyLeavesTheOldDiskUntouched) {
    const SectorCase& c = GetParam();
    PlanClone(true);
    std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> failing =
        Images::mappers[c.disk - 1].lock();
    ASSERT_NE(failing, nullptr);
    failing->AddError(c.op, c.sector, 1,
                      std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    failing.reset();
    std::string question;
    cb_->actions.push_back([&](FXQMessageBoxImpl* box) {
        question = DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str()));
        Press(box, c.button);
    });
    for (int n = 0; n < 3; ++n) cb_->actions.push_back([this](FXQMessageBoxImpl*) { key(0xFF0D); });
    const CloneCommitOutcome out = Commit();
    EXPECT_NE(question.find(c.question), std::string::npos) << question;
    EXPECT_EQ(out.result == 0, c.succeeded) << out.result;
    EXPECT_EQ(out.sectorsPassed, c.succeeded) << "only a passed sector lets the copy go on";
    EXPECT_FALSE(out.oldDiskChanged);
    EXPECT_TRUE(out.oldDiskSpared);
    EXPECT_EQ(TestSupport::RunTool({"cmp", "-", Images::source},
                                   std::string(source_.begin(), source_.end()))
                  .status,
              0)
        << "the old disk is byte for byte as it was";
    ASSERT_FALSE(cb_->shown.empty());
    EXPECT_NE(cb_->shown.back().find(c.told), std::string::npos) << cb_->shown.back();
    EXPECT_NE(cb_->shown.back().find("old hard disk was left untouched"), std::string::npos)
        << cb_->shown.back();
    if (!c.succeeded) {
        ASSERT_GE(cb_->shown.size(), 2u);
        EXPECT_NE(cb_->shown[cb_->shown.size() - 2].find("completed with errors"),
                  std::string::npos)
            << cb_->shown[cb_->shown.size() - 2];
    }
    EXPECT_TRUE(machine_.empty()) << "no restart or power-off";
}

INSTANTIATE_TEST_SUITE_P(Sectors, CloneCommitSectorIntegration, ::testing::ValuesIn(kSectorCases),
                         [](const ::testing::TestParamInfo<SectorCase>& i) {
                             return std::string(i.param.what);
                         });

// A journal that already holds the wipe behind the copies loses it: it is
// never carried out in the run of the copies.
TEST_F(CloneCommitIntegration, AWipePlannedWithTheCopiesIsCutFromTheirRun) {
    PlanClone(false);
    layout_.wipeOldDisk(0);
    EXPECT_TRUE(JournalChangesOldDisk());
    const CloneCommitOutcome out = Commit();
    EXPECT_EQ(out.result, 0u);
    EXPECT_FALSE(out.oldDiskChanged);
    ExpectGoodCopy();
    EXPECT_TRUE(SourceUnchanged());
}
