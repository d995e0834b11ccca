// The commit dialog over a disk-administration batch on an image-file disk:
// a step ahead of the create reports into the dialog and holds until the
// test has answered. Cancel confirmed with Yes ends the batch with result 2
// and the partition table is what sfdisk dumped before; No lets the batch
// go on, and the planned partition is on the disk (sfdisk -d).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "fdisk/ver2/image_file_disk.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_messenger.h"
#include "fox_supp/fxq_progress_commit.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/event_queue.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_create_operation.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "processor/progress.h"
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

using namespace DaProcessor;
using Processor::AutoRef;
namespace P = DaParam;

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// Estimates answer the room; the new file system is left to a processor
// these tests do not have.
class NoFsProcessor : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        if (r.mode == ProcessorMode::kNewFileSystem || r.mode == ProcessorMode::kInPlace)
            r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
        return {};
    }
};

struct TableDisk {
    static inline std::string path;
};

class TableDiskSource : public emulated_source {
public:
    TableDiskSource() : image_(std::make_shared<Fdisk::ImageFileDisk>(TableDisk::path)) {}
    uint32_t disk_count() override { return 1; }
    std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t n) override {
        return n == 1 ? image_ : nullptr;
    }
    bool describe_disk(uint32_t n, disk_description* out) override {
        if (n != 1) return false;
        out->bios_number = 0x80;
        out->bus_type = kBusScsi;
        std::snprintf(out->model, sizeof out->model, "Table disk");
        return true;
    }

private:
    std::shared_ptr<Fdisk::ImageFileDisk> image_;
};
std::unique_ptr<emulated_source> MakeTableDisk() {
    return std::make_unique<TableDiskSource>();
}

// The step ahead of the create: reports into the commit's dialog, then
// holds until the test lets it go or the batch is cancelled.
class HoldingStep : public virtual Processor::Operation {
    PROCESSOR_IMPLEMENTS(Processor::Operation)
public:
    bool Prepare(const AutoRef<Processor::Progress>&) override { return true; }
    uint32_t Perform(const AutoRef<Processor::Progress>& progress) override {
        if (AutoRef<Processor::ProgressCommit> commit =
                progress.Query<Processor::ProgressCommit>()) {
            Processor::ProgressInfo info;
            info.SetTitle(Processor::String(u"Checking <b>Table disk</b>"))
                .SetStepTotal(100)
                .SetStepDone(10)
                .SetCaption(Processor::String(u"Preparing"));
            commit->Report(info);
        }
        reported = true;
        GrEventQueue::wakeUp();
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [&] { return go_ || cancelled_; });
        return 0;
    }
    void Complete() override {}
    void Cancel() override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
    }
    bool IsCancelled() override {
        std::lock_guard<std::mutex> hold(mutex_);
        return cancelled_;
    }
    int32_t GetTitle(Processor::String& title) override {
        title += Processor::String(u"Checking the disk");
        return title.length();
    }
    void letGo() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            go_ = true;
        }
        wake_.notify_all();
    }
    std::atomic<bool> reported{false};

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool go_ = false, cancelled_ = false;
};

constexpr const char* kLayout =
    "label: dos\nlabel-id: 0x0A0B0C0D\nstart=2048, size=4096, type=83\n";

class ProgressCommitDiskIntegration : public QKit::Stage {
protected:
    ProgressCommitDiskIntegration() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        QKit::Stage::SetUp();
        FXQInstallMessenger();
        SetPartitionProcessor(&proc_);
        SetFsRegistry(&registry_);
    }
    void TearDown() override {
        if (handler_) handler_->hide();
        handler_ = Processor::RefPtr<FXQProgressCommit>();
        Callbacks::Shutdown();
        da_shutdown();
        DaHooks::ResetAll();
        SetMeasureClock(nullptr);
        SetFsRegistry(nullptr);
        SetPartitionProcessor(nullptr);
        QKit::Stage::TearDown();
    }
    // A create planned in the free room behind the partition.
    AutoRef<Operation> Plan(const std::string& name) {
        TableDisk::path = TestSupport::MakeImage(name, 64ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(TableDisk::path, kLayout));
        SetMeasureClock([] {
            static uint64_t t = 0;
            return t += 600;
        });
        da_set_emulated_source_maker(&MakeTableDisk);
        da_init(DaInit::kJournal | DaInit::kNoLocal);
        da_set_param(P::kOpenEmulated, 0);
        EXPECT_EQ(da_get_param(P::kError), 0u);
        auto* op = new Create(&chooser_);
        AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
        da_set_param(P::kDiskNum, 1);
        da_set_param(P::kFindInterior, 40000);
        EXPECT_EQ(da_get_param(P::kIsFree), 1u);
        EXPECT_TRUE(op->ChooseFileSystem());
        auto* size = static_cast<DaValueControl*>(op->GetControl(Create::kSizeControl));
        if (size) size->SetValue(32130.0 * 512);
        da_set_param(P::kFlush, 0);
        EXPECT_TRUE(op->Record());
        return ref;
    }
    FXButton* questionButton(const char* caption) {
        auto* box = dynamic_cast<FXQMessageBoxImpl*>(handler_->dialog()->question());
        if (!box) return nullptr;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (Narrow(static_cast<FXLabel*>(c)->getText()) == caption)
                return static_cast<FXButton*>(c);
        return nullptr;
    }
    // The batch (the step, then the create) on a worker with the commit's
    // dialog as its progress; Cancel is clicked once the step reported and
    // the question answered.
    uint32_t RunAnswering(const AutoRef<Operation>& create, const char* answer,
                          const char* picture = nullptr) {
        auto* commitImpl = new Processor::CommitImpl;
        AutoRef<Processor::Commit> commit(static_cast<Processor::Commit*>(commitImpl));
        handler_ = Processor::MakeRef<FXQProgressCommit>(qapp_, commit);
        AutoRef<Processor::Batch> batch =
            Processor::CreateBatch(AutoRef<Processor::Interface>(commit));
        auto* step = new HoldingStep;
        batch->AppendOperation(
            AutoRef<Processor::Operation>(static_cast<Processor::Operation*>(step)));
        batch->AppendOperation(AutoRef<Processor::Operation>(create));
        batch->SetMessenger(qapp_->getMessenger());
        batch->SetProgressHandler(AutoRef<Processor::ProgressHandler>(
            static_cast<Processor::ProgressHandler*>(handler_.Get())));
        handler_->show();
        std::atomic<uint32_t> result{99};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = batch->Run();
            done = true;
            GrEventQueue::wakeUp();
        });
        runUntil([&] { return step->reported.load(); });
        pump();
        FXQProgressCommitDialog* d = handler_->dialog();
        EXPECT_EQ(Narrow(d->stepLabel()->getText()), "Preparing");
        if (picture) {
            EXPECT_TRUE(WidgetKit::MatchesReference(picture, grab(d)));
        }
        clickOn(d->cancelButton());
        FXButton* button = questionButton(answer);
        EXPECT_NE(button, nullptr) << answer;
        if (button) clickOn(button);
        runUntil([&] { return d->question() == nullptr; });
        step->letGo();
        runUntil([&] { return done.load(); });
        worker.join();
        cancelRequested_ = commit->IsCancelRequested();
        handler_->hide();
        return result.load();
    }

    NoFsProcessor proc_;
    TestSupport::TypeRegistry registry_;
    FsManager chooser_;
    Processor::RefPtr<FXQProgressCommit> handler_;
    bool cancelRequested_ = false;
};

TEST_F(ProgressCommitDiskIntegration, YesEndsTheBatchAndLeavesTheTable) {
    REQUIRE_TOOL("sfdisk");
    AutoRef<Operation> op = Plan("commit_dialog_yes.img");
    if (HasFailure()) return;
    const std::string before = TestSupport::SfdiskDump(TableDisk::path);
    EXPECT_EQ(RunAnswering(op, "Yes", "progress_commit_disk"), Processor::BatchResult::Cancelled);
    EXPECT_TRUE(cancelRequested_);
    da_shutdown();
    EXPECT_EQ(TestSupport::SfdiskDump(TableDisk::path), before);
}

TEST_F(ProgressCommitDiskIntegration, NoLetsTheCreateReachTheDisk) {
    REQUIRE_TOOL("sfdisk");
    AutoRef<Operation> op = Plan("commit_dialog_no.img");
    if (HasFailure()) return;
    const std::string before = TestSupport::SfdiskDump(TableDisk::path);
    EXPECT_EQ(RunAnswering(op, "No"), 0u);
    EXPECT_FALSE(cancelRequested_);
    da_shutdown();
    const std::string after = TestSupport::SfdiskDump(TableDisk::path);
    // The first partition stays; the create added the new one.
    auto partitions = [](const std::string& dump) {
        size_t n = 0;
        for (size_t at = dump.find(": start="); at != std::string::npos;
             at = dump.find(": start=", at + 1))
            ++n;
        return n;
    };
    EXPECT_NE(after.find("start=        2048, size=        4096, type=83"), std::string::npos)
        << after;
    EXPECT_GT(partitions(after), partitions(before)) << after;
}

}  // namespace
