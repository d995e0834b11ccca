// The application applies planned disk operations to image-file disks
// made by sfdisk, on a worker while the stand-in screen stays alive: the
// operation progress dialog pictured mid-run, Cancel clicked and confirmed
// mid-run, a write error's four-button question answered Cancel, and a
// commit whose execution throws. The results are judged by sfdisk, e2fsck
// and a comparison of every sector.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/diskadm/da_commit_delegator.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_engine_processor.h"
#include "processor/diskadm/da_fs_registry.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"
#include "processor/diskadm/tests/kit/changing_disks.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "products/imager/dagui/fxq_da_app_commit.h"
#include "products/imager/dagui/fxq_da_lock_dialog.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "resizer/backup/errors_image.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"

using namespace DaProcessor;
namespace P = DaParam;
using DaKit::Narrow;

namespace {

constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B;

constexpr const char* kLayout =
    "label: dos\nlabel-id: 0x0A0B0C0D\nstart=2048, size=4096, type=83\n";

// The partition's bytes in a file of their own, for e2fsck.
std::string Extract(const std::string& img, uint64_t first, uint64_t count) {
    const std::vector<uint8_t> all = TestSupport::ReadFile(img);
    const std::string out = img + ".part";
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(all.data() + first * 512), std::streamsize(count * 512));
    return out;
}

// Sectors that differ outside [first, first + count).
std::vector<uint64_t> ChangedOutside(const std::vector<uint8_t>& before, const std::string& img,
                                     uint64_t first, uint64_t count) {
    std::vector<uint64_t> out;
    for (uint64_t s : TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)))
        if (s < first || s >= first + count) out.push_back(s);
    return out;
}

template <class App>
class CommitStage : public DaKit::Stage<App> {
protected:
    void SetUp() override {
        DaKit::Stage<App>::SetUp();
        processors_ = std::make_unique<TestSupport::RegisteredProcessors>();
        previous_ = PartitionProc();
        InstallEnginePartitionProcessor();
        SetFsRegistry(&TheResizerRegistry());
    }
    void TearDown() override {
        DaKit::Stage<App>::TearDown();
        SetPartitionProcessor(previous_);
        SetFsRegistry(nullptr);
        processors_.reset();
    }
    // The emulated computer over the images, opened on the GUI thread
    // while no job runs.
    bool Open(const std::vector<std::string>& images) {
        da_use_emulated_images(images);
        da_set_param(P::kOpenEmulated, 0);
        if (da_get_param(P::kError) != 0 || da_get_param(P::kComputer) == 0) return false;
        da_set_param(P::kDiskNum, 1);
        return da_get_param(P::kError) == 0;
    }
    // A primary ext2 partition of count sectors planned at first.
    bool PlanExt2(uint64_t first, uint64_t count) {
        da_set_param(P::kCreate, 0);
        da_set_param(P::kPrimary, 1);
        da_set_param(P::kFs, DaFs::kExt2);
        da_set_param(P::kBegin, first);
        da_set_param(P::kSize, count);
        if (da_get_param(P::kIsContextFilled) != 1) return false;
        da_set_param(P::kFlush, 0);
        return da_get_param(P::kError) == 0;
    }
    static const TestSupport::DumpEntry* EntryAt(const std::vector<TestSupport::DumpEntry>& e,
                                                 uint64_t start) {
        for (const auto& x : e)
            if (x.start == start) return &x;
        return nullptr;
    }
    // The entries made besides the first partition; the placement aligns
    // where they start, near where they were asked for.
    static std::vector<TestSupport::DumpEntry> Made(const std::vector<TestSupport::DumpEntry>& e) {
        std::vector<TestSupport::DumpEntry> out;
        for (const auto& x : e)
            if (x.start != 2048) out.push_back(x);
        return out;
    }

    PartitionProcessor* previous_ = nullptr;
    std::unique_ptr<TestSupport::RegisteredProcessors> processors_;
};

class DaAppCommitIntegration : public CommitStage<DaKit::PlainApp> {};
class DaBackupCommitIntegration : public CommitStage<DaKit::BackupApp> {};

TEST_F(DaAppCommitIntegration, CreatesAndFormatsExt2WithTheProgressDialog) {
    if (!TestSupport::RequireTools({"sfdisk", "e2fsck"})) return;
    const std::string img = TestSupport::MakeImage("dagui_commit.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(PlanExt2(16384, 32768));

    // The dialog as the wizards show it before the run, pictured at the
    // first overall position it is given (the worker waits meanwhile).
    bool pictured = false, onGui = false;
    seen_.onTotal = [&](FXQDaPendingDialog* d, uint64_t) {
        if (pictured) return;
        pictured = true;
        onGui = daApp_->isGuiThread();
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference("commit_progress_midrun", grab(d)));
    };
    ASSERT_TRUE(daApp_->showProgressDialog());
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(onGui);
    EXPECT_EQ(daApp_->progressDialog(), nullptr) << "the run's end hides the dialog";
    EXPECT_EQ(app_->getModalWindow(), nullptr);
    da_shutdown();

    const auto entries = TestSupport::SfdiskEntries(img);
    ASSERT_NE(EntryAt(entries, 2048), nullptr) << "the first partition stays";
    const auto made = Made(entries);
    ASSERT_EQ(made.size(), 1u) << TestSupport::SfdiskDump(img);
    EXPECT_GE(made[0].start, 16000u);
    EXPECT_LE(made[0].start, 16384u);
    EXPECT_GE(made[0].size, 32000u);
    EXPECT_EQ(made[0].type, 0x83u);
    const auto fsck =
        TestSupport::RunTool({"e2fsck", "-fn", Extract(img, made[0].start, made[0].size)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(ChangedOutside(before, img, made[0].start, made[0].size), std::vector<uint64_t>{0})
        << "only the table's sector changes outside the new partition";
}

// The second of two planned partitions is never made: Cancel is clicked
// and confirmed while the first is being applied. The imaging program's
// dialog then says so and loses its Cancel button; the result is the
// user's cancel.
TEST_F(DaBackupCommitIntegration, CancelClickedMidRunStopsBeforeTheNextOperation) {
    if (!TestSupport::RequireTools({"sfdisk", "e2fsck"})) return;
    const std::string img = TestSupport::MakeImage("dagui_cancel.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(PlanExt2(16384, 32768));
    ASSERT_TRUE(PlanExt2(65536, 32768));

    std::string title;
    bool cancelShown = true, clicked = false;
    seen_.onTotal = [&](FXQDaPendingDialog* d, uint64_t) {
        if (clicked) return;
        clicked = true;
        pump();
        ASSERT_NE(d->cancelButton(), nullptr);
        clickOn(d->cancelButton());
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(d->question());
        ASSERT_NE(box, nullptr) << "Cancel asks first";
        // The box goes with the click: the button is found first.
        FXWindow* yes = nullptr;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (Narrow(static_cast<FXLabel*>(c)->getText()) == "Yes") yes = c;
        ASSERT_NE(yes, nullptr);
        clickOn(yes);
        pump();
        title = Narrow(d->getTitle());
        cancelShown = d->cancelButton()->shown();
    };
    ASSERT_TRUE(daApp_->showProgressDialog());
    EXPECT_EQ(daApp_->runCommit(), resizer::Err::Cancelled) << Narrow(daApp_->getLastErrorText());
    EXPECT_TRUE(clicked);
    EXPECT_EQ(title, "Trying to cancel the current operation...");
    EXPECT_FALSE(cancelShown);
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    da_shutdown();

    const auto made = Made(TestSupport::SfdiskEntries(img));
    ASSERT_LE(made.size(), 1u) << "the second partition was never made\n"
                               << TestSupport::SfdiskDump(img);
    // What was written before the cancel is whole.
    if (!made.empty()) {
        EXPECT_LT(made[0].start, 65536u);
        const auto fsck =
            TestSupport::RunTool({"e2fsck", "-fn", Extract(img, made[0].start, made[0].size)});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
    const std::string verify = TestSupport::RunOutput({"sfdisk", "-V", img});
    EXPECT_NE(verify.find("No errors detected"), std::string::npos) << verify;
}

// An execution that throws: the error's number is the result, the commit
// ended and no dialog left; the next run applies the plan.
TEST_F(DaAppCommitIntegration, AnExecutionThatThrowsEndsTheRunAndTheNextOneWorks) {
    if (!TestSupport::RequireTools({"sfdisk", "e2fsck"})) return;
    const std::string img = TestSupport::MakeImage("dagui_throw.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    const std::string before = TestSupport::SfdiskDump(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(PlanExt2(16384, 32768));
    constexpr uint32_t kNumber = 0x40007;
    seen_.executeHook = [] { throw Common::MakeErrorRecord(0x1234, kNumber); };
    ASSERT_TRUE(daApp_->showProgressDialog());
    EXPECT_EQ(daApp_->runCommit(), kNumber);
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    EXPECT_EQ(app_->getModalWindow(), nullptr);
    EXPECT_TRUE(daApp_->commitObject()->Pending().empty()) << "the commit was ended";
    EXPECT_EQ(TestSupport::SfdiskDump(img), before) << "nothing was written";

    seen_.executeHook = nullptr;
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    da_shutdown();
    EXPECT_EQ(Made(TestSupport::SfdiskEntries(img)).size(), 1u) << TestSupport::SfdiskDump(img);
}

// The layer reports changed devices from the commit's worker: the rescan
// waits for the commit's end (it never runs beside it) and then runs once.
TEST_F(DaAppCommitIntegration, DevicesChangedDuringACommitRescanAfterIt) {
    if (!TestSupport::RequireTools({"sfdisk", "e2fsck"})) return;
    const std::string img = TestSupport::MakeImage("dagui_devices.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(PlanExt2(16384, 32768));
    FXQDaAppCommit* commit = daApp_->commitObject();
    seen_.executeHook = [commit] {
        commit->DisksChanged();
        commit->DisksChanged();  // a duplicate replaces the one queued
    };
    bool servedDuringRun = false;
    seen_.onTotal = [&](FXQDaPendingDialog*, uint64_t) {
        // Events are served while the commit runs; the chore is among them.
        pump();
        servedDuringRun = true;
    };
    ASSERT_TRUE(daApp_->showProgressDialog());
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    EXPECT_TRUE(servedDuringRun);
    EXPECT_TRUE(seen_.rescans.empty()) << "no rescan beside the commit";
    pump();
    ASSERT_EQ(seen_.rescans.size(), 1u) << "one rescan after the commit";
    EXPECT_FALSE(seen_.rescans[0]);
}

// A device change that takes away a disk of the plan drops the whole plan:
// the application tells the user (pictured, OK clicked), and the commit
// that follows writes no sector of either disk.
TEST_F(DaAppCommitIntegration, APlanADeviceChangeDroppedIsToldAndNeverWritten) {
    REQUIRE_TOOL("sfdisk");
    const std::string one = TestSupport::MakeImage("dagui_dropped_1.img", 64ull << 20);
    const std::string two = TestSupport::MakeImage("dagui_dropped_2.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(one, kLayout));
    ASSERT_TRUE(TestSupport::Sfdisk(two, kLayout));
    const std::vector<uint8_t> oneBefore = TestSupport::ReadFile(one);
    const std::vector<uint8_t> twoBefore = TestSupport::ReadFile(two);
    TestSupport::ChangingDisks disks;
    disks.Add(one);
    disks.Add(two);
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_NE(da_get_param(P::kComputer), 0u);
    for (da_value n : {1u, 2u}) {
        da_set_param(P::kDiskNum, n);
        ASSERT_TRUE(PlanExt2(16384, 32768));
    }

    bool told = false;
    whenBoxShown([&](FXQMessageBoxImpl* box) {
        told = true;
        EXPECT_TRUE(WidgetKit::MatchesReference("da_plan_dropped_box", grab(box)));
        clickOn(box->buttonRow()->getFirst());
    });
    disks.Go(2);
    // As the layer reports a device event.
    daApp_->commitObject()->DisksChanged();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(told && !app_->getModalWindow()) && std::chrono::steady_clock::now() < end) {
        if (app_->peekEvent())
            app_->runOneEvent();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(told) << "the dropped plan was never told";
    EXPECT_EQ(da_get_param(P::kHistoryLen), 0u);

    ASSERT_TRUE(daApp_->showProgressDialog());
    daApp_->runCommit();
    da_shutdown();
    EXPECT_EQ(TestSupport::DifferingSectors(oneBefore, TestSupport::ReadFile(one)),
              std::vector<uint64_t>{});
    EXPECT_EQ(TestSupport::DifferingSectors(twoBefore, TestSupport::ReadFile(two)),
              std::vector<uint64_t>{});
}

// A begin that fails without the layer naming a reason is no success,
// and nothing is written.
TEST_F(DaAppCommitIntegration, ABeginThatFailsIsNeverASuccess) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("dagui_refused.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    ASSERT_TRUE(PlanExt2(16384, 32768));
    seen_.refuseBegin = true;
    ASSERT_TRUE(daApp_->showProgressDialog());
    const uint32_t r = daApp_->runCommit();
    EXPECT_NE(r, 0u) << "nothing was applied";
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    da_shutdown();
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
              std::vector<uint64_t>{});
}

// A callback of the caller's: it counts the commands it hears and answers
// a sector error with Cancel itself; the rest goes the default way.
class Listening : public CommitDelegator {
public:
    explicit Listening(const Processor::AutoRef<Commit>& commit) : CommitDelegator(commit) {}
    void CommandStarted(uint32_t) override { commands.fetch_add(1); }
    int32_t DiskIoError(uint32_t, int kind, uint64_t sector, uint32_t) override {
        errors.fetch_add(1);
        errorKind.store(kind);
        errorSector.store(sector);
        return Answer::kCancel;
    }
    std::atomic<uint32_t> commands{0}, errors{0};
    std::atomic<int> errorKind{0};
    std::atomic<uint64_t> errorSector{~0ull};
};

// The callback given to the run stands in front of the application's
// commit: it hears the commands, the commit's progress still reaches the
// dialog, and it leaves with the run. A run without one is as before: a
// callback active beside it stays behind the commit and hears nothing.
TEST_F(DaAppCommitIntegration, ACallbackGivenToTheRunHearsItInFrontOfTheCommit) {
    if (!TestSupport::RequireTools({"sfdisk", "e2fsck"})) return;
    const std::string img = TestSupport::MakeImage("dagui_in_front.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    ASSERT_TRUE(Open({img}));
    Processor::AutoRef<Listening> listening(new Listening(daApp_->getCommit()));
    uint32_t totals = 0;
    seen_.onTotal = [&](FXQDaPendingDialog*, uint64_t) { ++totals; };

    ASSERT_TRUE(PlanExt2(16384, 32768));
    ASSERT_TRUE(daApp_->showProgressDialog());
    EXPECT_EQ(daApp_->runCommit(listening.Get()), 0u) << Narrow(daApp_->getLastErrorText());
    EXPECT_GT(listening->commands.load(), 0u) << "the commands reached the given callback";
    EXPECT_GT(totals, 0u) << "the commit's progress reached its dialog";
    EXPECT_EQ(listening->IsActive(), 0u) << "it left with the run";
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    uint64_t firstStart = 0, firstSize = 0;
    {
        const auto made = Made(TestSupport::SfdiskEntries(img));
        ASSERT_EQ(made.size(), 1u) << TestSupport::SfdiskDump(img);
        firstStart = made[0].start;
        firstSize = made[0].size;
        const auto fsck =
            TestSupport::RunTool({"e2fsck", "-fn", Extract(img, made[0].start, made[0].size)});
        EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    }
    pump();

    const uint32_t heard = listening->commands.load();
    listening->Activate();
    totals = 0;
    ASSERT_TRUE(PlanExt2(65536, 32768));
    ASSERT_TRUE(daApp_->showProgressDialog());
    EXPECT_EQ(daApp_->runCommit(), 0u) << Narrow(daApp_->getLastErrorText());
    EXPECT_EQ(listening->commands.load(), heard) << "the commit stood in front";
    EXPECT_GT(totals, 0u);
    EXPECT_EQ(listening->IsActive(), 1u) << "an active callback stays active";
    listening->Deactivate();
    da_shutdown();
    const auto made = Made(TestSupport::SfdiskEntries(img));
    const auto* second = EntryAt(made, 65520);
    // The second run starts from what the first one wrote: its partition
    // stays (the layer once discarded back to the table of before run 1).
    EXPECT_EQ(made.size(), 2u) << TestSupport::SfdiskDump(img);
    const auto* first = EntryAt(made, firstStart);
    ASSERT_NE(first, nullptr) << TestSupport::SfdiskDump(img);
    EXPECT_EQ(first->size, firstSize);
    ASSERT_NE(second, nullptr) << TestSupport::SfdiskDump(img);
    const auto fsck =
        TestSupport::RunTool({"e2fsck", "-fn", Extract(img, second->start, second->size)});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// The partition manager's error-simulation disk refuses writes to the
// first sector: the write error's four-button box comes up on the GUI
// thread; Cancel gives the failure's number and leaves a valid table.
struct FailingDisk {
    static inline std::string path;
    static inline std::shared_ptr<Fdisk::ImageFileDisk> image;
};

class FailingDiskSource : public emulated_source {
public:
    FailingDiskSource() {
        FailingDisk::image = std::make_shared<Fdisk::ImageFileDisk>(FailingDisk::path);
        mapper_ = std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(
            FailingDisk::image.get());
        mapper_->AddError(3, 0, 1,
                          std::make_shared<Fdisk::ErrorSimulation::AbortedErrorDescription>(5));
    }
    uint32_t disk_count() override { return 1; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? mapper_ : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Failing table disk");
        return true;
    }

private:
    std::shared_ptr<Fdisk::ErrorSimulation::SimpleDiskErrorMapper> mapper_;
};

std::unique_ptr<emulated_source> MakeFailingDisk() {
    return std::make_unique<FailingDiskSource>();
}

TEST_F(DaAppCommitIntegration, AWriteErrorAsksAndCancelGivesTheFailure) {
    REQUIRE_TOOL("sfdisk");
    FailingDisk::path = TestSupport::MakeImage("dagui_write_error.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(FailingDisk::path, kLayout));
    const std::string before = TestSupport::SfdiskDump(FailingDisk::path);
    da_set_emulated_source_maker(&MakeFailingDisk);
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_NE(da_get_param(P::kComputer), 0u);
    da_set_param(P::kDiskNum, 1);
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kNone);
    da_set_param(P::kBegin, 16384);
    da_set_param(P::kSize, 32768);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);

    // The dialog is up, as the wizards show it: the run's statuses go to it.
    ASSERT_TRUE(daApp_->showProgressDialog());
    std::vector<std::string> buttons;
    std::u16string text;
    bool onGui = false;
    whenBoxShown([&](FXQMessageBoxImpl* box) {
        onGui = daApp_->isGuiThread();
        buttons = captions(box);
        text = box->textView()->textLayout().text();
        key(kEscape);
    });
    const uint32_t r = daApp_->runCommit();
    EXPECT_NE(r, 0u);
    EXPECT_NE(r, resizer::Err::Cancelled) << "the failure's number, not a cancel";
    EXPECT_EQ(r, daApp_->getLastError());
    EXPECT_TRUE(onGui) << "the question ran on the GUI thread";
    EXPECT_EQ(buttons.size(), 4u);
    EXPECT_NE(text.find(u"Failed to write to the sector 0 of the hard disk"), std::u16string::npos)
        << Narrow(FXString(text.c_str()));
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    da_shutdown();
    da_set_emulated_source_maker(nullptr);
    FailingDisk::image.reset();
    EXPECT_EQ(TestSupport::SfdiskDump(FailingDisk::path), before);
    const std::string verify = TestSupport::RunOutput({"sfdisk", "-V", FailingDisk::path});
    EXPECT_NE(verify.find("No errors detected"), std::string::npos) << verify;
}

// The callback given to the run answers the write error itself: no box
// comes up, the run fails with the layer's error and the table stays.
TEST_F(DaAppCommitIntegration, AWriteErrorIsAnsweredByTheCallbackInFront) {
    REQUIRE_TOOL("sfdisk");
    FailingDisk::path = TestSupport::MakeImage("dagui_write_in_front.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(FailingDisk::path, kLayout));
    const std::string before = TestSupport::SfdiskDump(FailingDisk::path);
    const std::vector<uint8_t> bytes = TestSupport::ReadFile(FailingDisk::path);
    da_set_emulated_source_maker(&MakeFailingDisk);
    da_set_param(P::kOpenEmulated, 0);
    ASSERT_NE(da_get_param(P::kComputer), 0u);
    da_set_param(P::kDiskNum, 1);
    da_set_param(P::kCreate, 0);
    da_set_param(P::kPrimary, 1);
    da_set_param(P::kFs, DaFs::kNone);
    da_set_param(P::kBegin, 16384);
    da_set_param(P::kSize, 32768);
    ASSERT_EQ(da_get_param(P::kIsContextFilled), 1u);
    da_set_param(P::kFlush, 0);
    ASSERT_EQ(da_get_param(P::kError), 0u);

    Processor::AutoRef<Listening> listening(new Listening(daApp_->getCommit()));
    bool boxShown = false;
    whenBoxShown([&](FXQMessageBoxImpl*) {
        boxShown = true;
        key(kEscape);
    });
    ASSERT_TRUE(daApp_->showProgressDialog());
    const uint32_t r = daApp_->runCommit(listening.Get());
    EXPECT_NE(r, 0u) << "a failed write is no success";
    EXPECT_FALSE(boxShown) << "the application's own question was never asked";
    EXPECT_EQ(listening->errors.load(), 1u);
    EXPECT_EQ(listening->errorKind.load(), IoKind::kWrite);
    EXPECT_EQ(listening->errorSector.load(), 0u);
    EXPECT_EQ(daApp_->progressDialog(), nullptr);
    da_shutdown();
    da_set_emulated_source_maker(nullptr);
    FailingDisk::image.reset();
    EXPECT_EQ(TestSupport::SfdiskDump(FailingDisk::path), before);
    EXPECT_EQ(TestSupport::RunTool({"cmp", "-", FailingDisk::path},
                                   std::string(bytes.begin(), bytes.end()))
                  .status,
              0)
        << "the disk is byte for byte as it was";
}

}  // namespace

namespace {

// A volume in use: it cannot be locked until the test lets it.
class HeldVolume : public vol_handler {
public:
    HeldVolume(uint64_t sectors, std::atomic<bool>* free)
        : vol_handler(0), sectors_(sectors), free_(free) {}
    uint64_t in_use_count() const override { return free_->load() ? 0 : 1; }
    bool try_lock() override { return free_->load(); }
    uint64_t size_in_sectors() const override { return sectors_; }

private:
    uint64_t sectors_;
    std::atomic<bool>* free_;
};

}  // namespace

// A job on a worker locks a partition that is in use: the lock dialog
// comes up on the GUI thread while the job waits. "Choose another disk"
// refuses the lock and nothing is written; Retry once the volume is free
// takes it.
TEST_F(DaAppCommitIntegration, ALockRefusedByTheVolumeAsksWithTheLockDialog) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = TestSupport::MakeImage("dagui_in_use.img", 64ull << 20);
    ASSERT_TRUE(TestSupport::Sfdisk(img, kLayout));
    const std::vector<uint8_t> before = TestSupport::ReadFile(img);
    ASSERT_TRUE(Open({img}));
    da_set_param(P::kId, 0);
    bool selected = false;
    for (;;) {
        da_set_param(P::kNextDisk, 0);
        if (!da_get_param(P::kHolder)) break;
        if (da_get_param(P::kIsPartition) && da_get_param(P::kBegin) == 2048) {
            selected = true;
            break;
        }
    }
    ASSERT_TRUE(selected);
    std::atomic<bool> free{false};
    plain_disk* pd = as_plain(CurrentDisk());
    ASSERT_NE(pd, nullptr);
    bool attached = false;
    for_each_in_tree(pd->root, [&](holder* h) {
        if (h->is_partition() && h->start == 2048) {
            h->attach_handler_ref(new HeldVolume(4096, &free));
            attached = true;
        }
    });
    ASSERT_TRUE(attached);

    struct Case {
        const char* what;
        uint32_t button;
        uint64_t locked;
    };
    for (const Case& c : {Case{"choose another disk", FXQDaLockDialog::ChooseAnother, 0},
                          Case{"retry when free", FXQDaLockDialog::Retry, 1}}) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        bool onGui = false;
        seen_.beforeLock = [&] {
            onGui = daApp_->isGuiThread();
            whenModal<FXQDaLockDialog>([&](FXQDaLockDialog* d) {
                ++asked;
                EXPECT_LE(d->getWidth(), FXQDaLockDialog::kMaxWidth);
                if (c.button == FXQDaLockDialog::Retry) free = true;
                for (FXWindow* b : d->buttons())
                    if (b->getSelector() == c.button) clickOn(b);
            });
        };
        struct Job {
            uint64_t locked = 0;
        } job;
        daApp_->runLayerJob(
            [](void* p) -> int32_t {
                static_cast<Job*>(p)->locked = da_set_param(P::kLock, 1);
                return 0;
            },
            &job);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(onGui);
        EXPECT_EQ(job.locked, c.locked);
        seen_.beforeLock = nullptr;
    }
    da_set_param(P::kLock, 0);
    da_shutdown();
    EXPECT_EQ(TestSupport::DifferingSectors(before, TestSupport::ReadFile(img)),
              std::vector<uint64_t>{})
        << "a lock writes nothing";
}
