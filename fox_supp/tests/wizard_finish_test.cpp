// A wizard end to end: its page asks for a partition's size and label, typed
// on the stand-in screen; its finish hook plans the partition through the
// disk administration's create context and commits it on a worker through
// the application's runner, on an image made by sfdisk, which then shows
// exactly the partition planned from the size typed. (The label is
// collected only: the create context takes a label for a partition that
// exists, not for a planned one.) Cancel on the last page leaves the image
// as it was, byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_progress_dialog.h"
#include "fox_supp/fxq_size_spinner.h"
#include "fox_supp/fxq_wizard_button.h"
#include "fox_supp/fxq_wizard_choice.h"
#include "fox_supp/fxq_wizard_dialog.h"
#include "fox_supp/fxq_wizard_page.h"
#include "fox_supp/tests/q_stage.h"
#include "fox_supp/tests/wizard_stage.h"
#include "graphics/event_queue.h"
#include "processor/batch/batch.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_controls.h"
#include "processor/diskadm/da_create_operation.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/tests/kit/layer_kit.h"
#include "testkit/shared_images.h"
#include "testkit/tools.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_text_field.h"

using namespace DaProcessor;
using Processor::AutoRef;
namespace P = DaParam;

namespace {

constexpr int32_t kTab = 0xFF09, kEnd = 0xFF57, kBackSpace = 0xFF08;

// Makes no file system: the partition table is what this test judges.
class NoFileSystem : public PartitionProcessor {
public:
    Common::Error Run(ProcessorRequest& r) override {
        if (r.mode == ProcessorMode::kNewFileSystem || r.mode == ProcessorMode::kInPlace) {
            r.size = r.computing_minimum ? 2048 : r.target->partitionSectors;
            return {};
        }
        ++creates;
        return {};
    }
    int creates = 0;
};

// The layer kit's computer of image files.
struct Layer : TestSupport::LayerTest {
    void TestBody() override {}
    using LayerTest::Open;
    using LayerTest::SelectDisk;
    void Close() { LayerTest::TearDown(); }
};

// What the wizard collected and what its commit answered.
struct Plan {
    uint64_t bytes = 8ull << 20;
    FXString label;
    FsManager* chooser = nullptr;
    Layer* layer = nullptr;
    uint32_t result = 99;
    uint64_t planned = 0;
    std::string text;
    // When set, the commit starts only once the gate opens.
    std::atomic<bool> started{false};
    std::atomic<bool>* gate = nullptr;
};

// Runs on the runner's worker: plans the partition behind the first one and
// commits it.
int32_t CreatePartition(void* argument) {
    auto* plan = static_cast<Plan*>(argument);
    plan->started = true;
    if (plan->gate)
        while (!plan->gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto* op = new Create(plan->chooser);
    AutoRef<Operation> ref(static_cast<Operation*>(static_cast<OperationImpl*>(op)));
    if (!plan->layer->SelectDisk(1)) return -1;
    da_set_param(P::kFindInterior, 40000);
    if (da_get_param(P::kError) != 0 || da_get_param(P::kIsFree) != 1) return -2;
    if (!op->ChooseFileSystem()) return -3;
    auto* size = static_cast<DaValueControl*>(op->GetControl(Create::kSizeControl));
    if (!size) return -4;
    size->SetValue(double(plan->bytes));
    if (da_get_param(P::kError) != 0) return -6;
    size->Refresh(0);
    plan->planned = uint64_t(size->GetValue());
    da_set_param(P::kFlush, 0);
    if (da_get_param(P::kError) != 0) return -8;
    if (!op->Record()) return -5;
    AutoRef<Processor::Batch> batch = Processor::CreateBatch(AutoRef<Processor::Interface>());
    batch->AppendOperation(AutoRef<Processor::Operation>(ref));
    plan->result = batch->Run();
    std::string text;
    text = op->Text();
    plan->text = text;
    return 0;
}

class PartitionWizard : public FXQWizardDialog {
public:
    PartitionWizard(FXWindow* owner, Plan* plan)
        : FXQWizardDialog(owner, FXString(u"New partition"), nullptr, nullptr, nullptr, FXString(),
                          FXString(), 0, WIZARD_BACK | WIZARD_NEXT | WIZARD_CANCEL, 10, 10, 500,
                          400, 4, 4),
          plan_(plan) {
        auto* item = new FXQWizardVerticalItem(nullptr, nullptr, FXString(u"&Partition"));
        size_ = new FXQWizardSizeSpinner(&plan->bytes, 0x3000 | QSIZE_LIMITS, 1u << 20, 0,
                                         200u << 20, 0);
        item->appendSubitem(size_);
        item->appendSubitem(new FXQWizardTextField(&plan->label, 16, FXString(u"Label:"), 0x3000));
        addPage(QKit::WizardItemsPage(1, item, FXString(u"Size and label")));
        addPage(QKit::WizardPage(2, WIZKIND_ITEMS, FXString(u"Ready"), FXString(), WIZPAGE_FINISH));
    }
    void onFinish() override {
        auto* app = static_cast<FXQorvaneApp*>(getApp());
        answer = app->executeAsync(&CreatePartition, plan_);
    }
    FXQWizardSizeSpinner* size_ = nullptr;
    int32_t answer = 1000;

private:
    Plan* plan_;
};

class WizardFinishIntegration : public QKit::WizardStage {
protected:
    void SetUp() override {
        QKit::WizardStage::SetUp();
        SetPartitionProcessor(&proc_);
        SetFsRegistry(&registry_);
    }
    void TearDown() override {
        Callbacks::Shutdown();
        layer_.Close();
        SetFsRegistry(nullptr);
        SetPartitionProcessor(nullptr);
        QKit::WizardStage::TearDown();
    }
    std::string Image(const std::string& name) {
        const std::string img = TestSupport::MakeImage(name, 256ull << 20);
        EXPECT_TRUE(TestSupport::Sfdisk(
            img, "label: dos\nlabel-id: 0x0A0B0C0D\nstart=2048, size=4096, type=83\n"));
        return img;
    }
    void typeInto(FXWindow* field, const std::string& text) {
        clickOn(field);
        key(kEnd);
        for (int i = 0; i < 30; ++i) key(kBackSpace);
        typeText(text);
        key(kTab);
        pump();
    }
    static FXWindow* FieldOf(PartitionWizard* w, int32_t sub) {
        FXQWizardPage* p = w->getCurrentPage();
        if (!p || !p->isMemberOf(FXQWizardChoosePage::metaClassCell)) return nullptr;
        FXQWizardBaseSubitem* s = static_cast<FXQWizardChoosePage*>(p)->itemAt(0)->findSubitem(sub);
        return s ? s->getWidget() : nullptr;
    }

    NoFileSystem proc_;
    TestSupport::TypeRegistry registry_;
    FsManager chooser_;
    Layer layer_;
};

TEST_F(WizardFinishIntegration, TheFinishCommitsExactlyThePartitionAskedFor) {
    REQUIRE_TOOL("sfdisk");
    const std::string img = Image("wizard_finish.img");
    ASSERT_TRUE(layer_.Open({img}));
    Plan plan;
    plan.chooser = &chooser_;
    plan.layer = &layer_;
    auto* w = keep(new PartitionWizard(root_, &plan));
    const int32_t code = run(w, [&] {
        auto* spinner = static_cast<FXQSizeSpinner*>(FieldOf(w, 49));
        ASSERT_TRUE(spinner);
        // 96 MiB, typed in bytes.
        typeInto(spinner->getTextField(), "100663296");
        typeInto(FieldOf(w, 48), "DATA");
        clickOn(w->getNextButton());
        pump();
        clickOn(w->getNextButton());
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(w->answer, 0);
    EXPECT_EQ(plan.bytes, 100663296u);
    // The placement rounds the size up to whole cylinders (255 x 63
    // sectors); the partition written is the one it planned.
    EXPECT_GE(plan.planned, 100663296u);
    EXPECT_LT(plan.planned, 100663296u + 255u * 63u * 512u);
    EXPECT_EQ(std::string("DATA"), [&] {
        std::string s;
        plan.label.str().toUTF8String(s);
        return s;
    }());
    EXPECT_EQ(plan.result, 0u) << plan.text;
    const std::vector<TestSupport::DumpEntry> entries = TestSupport::SfdiskEntries(img);
    // The placement puts it behind the first partition as a primary one
    // (FAT32 in its LBA form): the image is the first BIOS disk, which has
    // no FAT or NTFS primary to start from yet.
    ASSERT_EQ(entries.size(), 2u) << TestSupport::SfdiskDump(img);
    EXPECT_EQ(entries[0].start, 2048u);
    EXPECT_EQ(entries[0].size, 4096u);
    EXPECT_EQ(entries[1].type, 0x0Cu);
    EXPECT_GE(entries[1].start, 6144u);
    EXPECT_EQ(entries[1].size * 512, plan.planned) << TestSupport::SfdiskDump(img);
    EXPECT_FALSE(TestSupport::RunOutput({"sfdisk", "-V", img}).empty());
}

TEST_F(WizardFinishIntegration, CancelOnTheLastPageLeavesTheImageAsItWas) {
    REQUIRE_TOOL("sfdisk");
    REQUIRE_TOOL("cmp");
    const std::string img = Image("wizard_cancel.img");
    const std::string copy = TestSupport::MakeImage("wizard_cancel_before.img", 0);
    ASSERT_FALSE(TestSupport::RunOutput({"cp", "--sparse=always", img, copy}).empty());
    ASSERT_TRUE(layer_.Open({img}));
    Plan plan;
    plan.chooser = &chooser_;
    plan.layer = &layer_;
    auto* w = keep(new PartitionWizard(root_, &plan));
    const int32_t code = run(w, [&] {
        typeInto(FieldOf(w, 48), "GONE");
        clickOn(w->getNextButton());
        pump();
        clickOn(w->getCancelButton());
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(w->answer, 1000) << "the finish never ran";
    EXPECT_EQ(proc_.creates, 0);
    EXPECT_FALSE(TestSupport::RunOutput({"cmp", img, copy}).empty());
}

// The cursor the screen was last given.
std::atomic<FXId*> gShownCursor{nullptr};

// A commit that runs long: the runner marks the operation long and shows
// the progress window after 5000 ms of the driven clock, not before (no
// wait cursor before either); the partition is written all the same.
TEST_F(WizardFinishIntegration, ALongCommitShowsTheProgressAfterFiveSeconds) {
    REQUIRE_TOOL("sfdisk");
    AppKit::DrivenClock clock;
    FXQInstallProgressWindow();
    auto* savedShow = FXDesktop().showCursor;
    FXDesktop().showCursor = [](FXId* c) { gShownCursor.store(c); };
    const std::string img = Image("wizard_long_finish.img");
    ASSERT_TRUE(layer_.Open({img}));
    std::atomic<bool> gate{false};
    Plan plan;
    plan.chooser = &chooser_;
    plan.layer = &layer_;
    plan.gate = &gate;
    auto* w = keep(new PartitionWizard(root_, &plan));
    // A pass of the GUI loop after each step of the clock: timers are served
    // before chores, so a chore that ran tells that the due timers ran.
    std::atomic<int32_t> passes{0};
    AppKit::Recorder marker;
    marker.action = [&](AppKit::Recorder&, uint32_t, uint32_t, void*) {
        ++passes;
        return 1;
    };
    struct Look {
        bool longOperation = false, shown = false, waitCursor = false;
    };
    bool armed = false;
    Look before, after;
    const auto look = [&](Look& l) {
        GrEventQueue::lockGui();
        l.longOperation = (qapp_->getStatusFlags() & FXQStatusFlag::LongOperation) != 0;
        FXWindow* window = qapp_->getProgressWindow().window;
        l.shown = window && window->shown();
        l.waitCursor = gShownCursor.load() == qapp_->getWaitCursor();
        GrEventQueue::unlockGui();
    };
    const auto step = [&](int64_t ms) {
        const int32_t before = passes.load();
        clock.advance(ms);
        qapp_->postChore(&marker, 1, nullptr, 0, false);
        while (passes.load() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const int32_t code = run(w, [&] {
        typeInto(FieldOf(w, 48), "LONG");
        clickOn(w->getNextButton());
        pump();
        FXQStatus ask;
        // The window waits for a long operation.
        ask.flags = FXQStatusFlag::AskProgress | FXQStatusFlag::Quiet;
        qapp_->setStatus(ask);
        std::thread watcher([&] {
            while (!plan.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            GrEventQueue::lockGui();
            armed = qapp_->isOperationTimerArmed();
            GrEventQueue::unlockGui();
            step(4999);
            look(before);
            step(1);
            look(after);
            gate = true;
            GrEventQueue::wakeUp();
        });
        clickOn(w->getNextButton());
        watcher.join();
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(w->answer, 0);
    FXDesktop().showCursor = savedShow;
    EXPECT_TRUE(armed);
    EXPECT_FALSE(before.longOperation);
    EXPECT_FALSE(before.shown);
    EXPECT_FALSE(before.waitCursor);
    EXPECT_TRUE(after.longOperation);
    EXPECT_TRUE(after.shown);
    // Once the commit is done, the progress and the wait cursor are gone.
    EXPECT_EQ(qapp_->getProgressDepth(), 0);
    EXPECT_NE(gShownCursor.load(), qapp_->getWaitCursor());
    EXPECT_EQ(plan.result, 0u) << plan.text;
    EXPECT_EQ(TestSupport::SfdiskEntries(img).size(), 2u) << TestSupport::SfdiskDump(img);
}

}  // namespace
