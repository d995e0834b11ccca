// The messenger end to end: a disk-administration commit on an image-file
// disk whose first sector does not take writes (the partition manager's
// error-simulation wrapper) asks its write-error question on the batch's
// worker thread; the question reaches the application's messenger and its
// box comes up on the stand-in screen. Retry by key after the disk takes
// writes again lets the commit finish, as sfdisk sees; Cancel leaves the
// table as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/image_file_disk.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_messenger.h"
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
#include "storage/emulated.h"
#include "storage/stddisk.h"
#include "testkit/image_disk.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"

using namespace DaProcessor;
using Processor::AutoRef;
namespace P = DaParam;

namespace {

constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B;

// Estimates answer the room; the new file system is left to a processor
// these tests do not have.
class NoFsProcessor : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        if (r.mode == ProcessorMode::kNewFileSystem || r.mode == ProcessorMode::kInPlace) {
            r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
            return {};
        }
        return {};
    }
};

// Writes to the region fail while the switch is on.
class SwitchedWriteError final : public Fdisk::ErrorSimulation::ErrorDescription {
public:
    explicit SwitchedWriteError(std::atomic<bool>* failing) : failing_(failing) {}
    Common::Error Apply(int op, uint64_t lba, void* buffer, uint64_t count) override {
        if (!failing_->load()) return {};
        return abort_.Apply(op, lba, buffer, count);
    }

private:
    std::atomic<bool>* failing_;
    Fdisk::ErrorSimulation::AbortedErrorDescription abort_{5};
};

struct FailingDisk {
    static inline std::string path;
    static inline std::shared_ptr<Fdisk::ImageFileDisk> image;
    static inline std::atomic<bool> failing{true};
};

class FailingDiskSource : public emulated_source {
public:
    FailingDiskSource() {
        FailingDisk::image = std::make_shared<Fdisk::ImageFileDisk>(FailingDisk::path);
        mapper_ = std::make_shared<Fdisk::ErrorSimulation::SimpleDiskErrorMapper>(
            FailingDisk::image.get());
        mapper_->AddError(3, 0, 1, std::make_shared<SwitchedWriteError>(&FailingDisk::failing));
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

// The run's progress: the batch hands its messenger to the operations'
// commits only with a progress to report to.
class Reports : public virtual Processor::ProgressHandler {
    PROCESSOR_IMPLEMENTS(Processor::ProgressHandler)
public:
    void OnProgress(const Processor::ProgressInfo&) override { ++reports; }
    std::atomic<int> reports{0};
};

constexpr const char* kLayout =
    "label: dos\nlabel-id: 0x0A0B0C0D\nstart=2048, size=4096, type=83\n";

class MessengerCommitIntegration : public QKit::Stage {
protected:
    MessengerCommitIntegration() {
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
        batch_.Reset();
        Callbacks::Shutdown();
        da_shutdown();
        DaHooks::ResetAll();
        SetMeasureClock(nullptr);
        SetFsRegistry(nullptr);
        SetPartitionProcessor(nullptr);
        FailingDisk::image.reset();
        QKit::Stage::TearDown();
    }
    // The image behind the failing disk, the layer open over it and a
    // create planned in the free room behind the partition.
    AutoRef<Operation> Plan(const std::string& name) {
        FailingDisk::path = TestSupport::MakeImage(name, 64ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(FailingDisk::path, kLayout));
        FailingDisk::failing = true;
        SetMeasureClock([] {
            static uint64_t t = 0;
            return t += 600;
        });
        da_set_emulated_source_maker(&MakeFailingDisk);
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
    // Runs the batch on a worker thread, as the GUI runs operations, with
    // the application's messenger; the GUI thread waits meanwhile.
    uint32_t RunOnWorker(const AutoRef<Operation>& op) {
        AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
        batch->AppendOperation(AutoRef<Processor::Operation>(op));
        batch->SetMessenger(qapp_->getMessenger());
        batch->SetProgressHandler(AutoRef<Processor::ProgressHandler>(
            static_cast<Processor::ProgressHandler*>(new Reports)));
        batch_ = batch;
        // On a worker, the GUI thread serving events meanwhile (the boxes
        // run there).
        struct Job {
            Processor::Batch* batch;
            uint32_t result = 0xFFFFFFFFu;
        } job{batch.Get()};
        qapp_->executeAsync(
            [](void* p) -> int32_t {
                auto* j = static_cast<Job*>(p);
                j->result = j->batch->Run();
                return 0;
            },
            &job);
        return job.result;
    }
    // The action runs inside the box's modal loop, on the GUI thread.
    void whenShown(std::function<void(FXQMessageBoxImpl*)> fn) {
        action_ = std::move(fn);
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto fn = std::move(action_);
            action_ = nullptr;
            if (fn) fn(box);
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    std::vector<std::string> captions(FXQMessageBoxImpl* box) {
        std::vector<std::string> out;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext()) {
            std::string s;
            static_cast<FXLabel*>(c)->getText().str().toUTF8String(s);
            out.push_back(s);
        }
        return out;
    }

    NoFsProcessor proc_;
    TestSupport::TypeRegistry registry_;
    FsManager chooser_;
    AutoRef<Processor::Batch> batch_;
    AppKit::Recorder watcher_;
    std::function<void(FXQMessageBoxImpl*)> action_;
};

TEST_F(MessengerCommitIntegration, RetryAfterTheDiskTakesWritesFinishesTheCommit) {
    REQUIRE_TOOL("sfdisk");
    AutoRef<Operation> op = Plan("messenger_retry.img");
    if (HasFailure()) return;
    const std::string before = TestSupport::SfdiskDump(FailingDisk::path);
    bool asked = false, onGui = false;
    whenShown([&](FXQMessageBoxImpl* box) {
        asked = true;
        onGui = qapp_->isGuiThread();
        EXPECT_EQ(captions(box),
                  (std::vector<std::string>{"Retry", "Ignore", "Ignore All", "Cancel"}));
        EXPECT_TRUE(WidgetKit::MatchesReference("messenger_write_error", grab(box)));
        // The disk takes writes again; Return presses Retry, the default.
        FailingDisk::failing = false;
        key(kReturn);
    });
    EXPECT_EQ(RunOnWorker(op), 0u) << "the retried commit finished";
    EXPECT_TRUE(asked);
    EXPECT_TRUE(onGui) << "the box ran off the GUI thread";
    da_shutdown();
    FailingDisk::image.reset();
    const std::vector<TestSupport::DumpEntry> entries =
        TestSupport::SfdiskEntries(FailingDisk::path);
    // The first partition as it was; the new one (the placement makes it a
    // logical one behind the first), FAT32 in its LBA form.
    ASSERT_GE(entries.size(), 2u) << TestSupport::SfdiskDump(FailingDisk::path) << "\nbefore:\n"
                                  << before;
    EXPECT_EQ(entries[0].start, 2048u);
    EXPECT_EQ(entries[0].size, 4096u);
    EXPECT_EQ(entries.back().type, 0x0Cu);
    EXPECT_GE(entries.back().start, 6144u);
    const std::string verify = TestSupport::RunOutput({"sfdisk", "-V", FailingDisk::path});
    EXPECT_NE(verify.find("No errors detected"), std::string::npos) << verify;
}

TEST_F(MessengerCommitIntegration, CancelLeavesTheTableAsItWas) {
    REQUIRE_TOOL("sfdisk");
    AutoRef<Operation> op = Plan("messenger_cancel.img");
    if (HasFailure()) return;
    const std::string before = TestSupport::SfdiskDump(FailingDisk::path);
    bool asked = false;
    whenShown([&](FXQMessageBoxImpl*) {
        asked = true;
        key(kEscape);
    });
    EXPECT_NE(RunOnWorker(op), 0u) << "a cancelled commit is no success";
    EXPECT_TRUE(asked);
    da_shutdown();
    FailingDisk::image.reset();
    EXPECT_EQ(TestSupport::SfdiskDump(FailingDisk::path), before);
}

}  // namespace
