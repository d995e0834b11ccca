// The wizard frame bound to the disk-administration layer: the commit
// comes from the wizard's own callback or else from the application, that
// callback is the layer's active callback only while the run lasts (a run
// that throws included), the reboot question follows the layer at the time
// it is asked, and the disk browser has its kinds and the properties
// operation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "processor/batch/batch.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_commit_delegator.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_state.h"
#include "processor/error.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_processor.h"
#include "products/imager/dagui/tests/da_disk_fixture.h"
#include "products/imager/wizards/fxq_da_subwizard_dialog.h"
#include "storage/da_computer.h"
#include "storage/tests/kit/platform_root.h"
#include "testkit/image_disk.h"
#include "testkit/temp_dir.h"

using Processor::AutoRef;

namespace {

constexpr uint32_t kThrown = 0x4712;

class ThrowingOperation : public virtual Processor::Operation {
    PROCESSOR_IMPLEMENTS(Processor::Operation)
public:
    DaProcessor::CallbackHandler* watched = nullptr;
    uint8_t activeDuringRun = 0;
    bool Prepare(const AutoRef<Processor::Progress>&) override { return true; }
    uint32_t Perform(const AutoRef<Processor::Progress>&) override {
        activeDuringRun = DaProcessor::Callbacks::IsActive(watched);
        throw Common::Error(0x53u, kThrown);
    }
    void Complete() override {}
    void Cancel() override {}
};

class DaWizard : public FXQDaSubwizardDialog {
public:
    DaWizard(FXWindow* owner, const AutoRef<DaProcessor::Commit>& callback,
             const AutoRef<Processor::Operation>& operation = {})
        : FXQDaSubwizardDialog(owner, nullptr, 0,
                               Processor::CreateBatchStatement(AutoRef<Processor::Interface>())),
          callback_(callback),
          operation_(operation) {}
    AutoRef<DaProcessor::Commit> getCallback() override { return callback_; }
    AutoRef<Processor::Operation> getOperation() override { return operation_; }

private:
    AutoRef<DaProcessor::Commit> callback_;
    AutoRef<Processor::Operation> operation_;
};

// The imaging program's application shows and hides the operation progress
// dialog on chores 2 and 3.
class ChoreApp : public DaKit::PlainApp {
    FXDECLARE(ChoreApp)
public:
    explicit ChoreApp(DaKit::Seen* seen) : DaKit::PlainApp(seen) {}
    int32_t onChoreShow(FXObject* s, FXSelector sel, void* d) {
        return onCmdShowProgress(s, sel, d);
    }
    int32_t onChoreHide(FXObject* s, FXSelector sel, void* d) {
        return onCmdHideProgress(s, sel, d);
    }

protected:
    ChoreApp() : DaKit::PlainApp(nullptr) {}
};

const FXMapEntry kChoreAppMap[] = {
    FXMAPFUNC(MsgChore, FXQSubwizardChore::ShowProgress, ChoreApp, onChoreShow),
    FXMAPFUNC(MsgChore, FXQSubwizardChore::HideProgress, ChoreApp, onChoreHide),
};
FXIMPLEMENT_ABSTRACT(ChoreApp, FXQDaApp, kChoreAppMap, 2)

class DaSubwizardRun : public DaKit::Stage<ChoreApp> {
protected:
    void SetUp() override {
        setenv("ENV_TRACE_STORAGE_DIR", storage_.Path().c_str(), 1);
        DaKit::Stage<ChoreApp>::SetUp();
    }
    void TearDown() override {
        DaKit::Stage<ChoreApp>::TearDown();
        unsetenv("ENV_TRACE_STORAGE_DIR");
    }
    TestSupport::TempDir storage_;
};

class DaSubwizard : public DaKit::DiskStage {
protected:
    void SetUp() override {
        setenv("ENV_TRACE_STORAGE_DIR", storage_.Path().c_str(), 1);
        DaKit::DiskStage::SetUp();
    }
    void TearDown() override {
        DaKit::DiskStage::TearDown();
        unsetenv("ENV_TRACE_STORAGE_DIR");
    }
    AutoRef<DaProcessor::Commit> OwnCallback() {
        auto* own = new DaProcessor::CommitDelegator(daApp_->getCommit());
        return AutoRef<DaProcessor::Commit>(static_cast<DaProcessor::Commit*>(own));
    }
    void AnswerMessagesByEscape();
    TestSupport::TempDir storage_;
    int messages_ = 0;
};

TEST_F(DaSubwizard, CommitsThroughItsOwnCallbackElseTheApplications) {
    ASSERT_TRUE(daApp_->getCommit());
    struct Case {
        const char* name;
        bool own;
    };
    for (const Case c : {Case{"without a callback", false}, Case{"with one", true}}) {
        SCOPED_TRACE(c.name);
        AutoRef<DaProcessor::Commit> callback =
            c.own ? OwnCallback() : AutoRef<DaProcessor::Commit>();
        DaWizard w(root_, callback);
        AutoRef<Processor::Commit> commit = w.getCommit();
        ASSERT_TRUE(commit);
        Processor::Commit* expected =
            c.own ? static_cast<Processor::Commit*>(callback.Raw())
                  : static_cast<Processor::Commit*>(daApp_->getCommit().Raw());
        EXPECT_EQ(commit.Raw(), expected);
    }
}

TEST_F(DaSubwizardRun, AThrowingRunLeavesNoActiveCallback) {
    auto* own = new DaProcessor::CommitDelegator(daApp_->getCommit());
    AutoRef<DaProcessor::Commit> callback(static_cast<DaProcessor::Commit*>(own));
    auto* op = new ThrowingOperation;
    AutoRef<Processor::Operation> keep(static_cast<Processor::Operation*>(op));
    op->watched = callback.Raw();
    auto* w = new DaWizard(root_, callback, keep);
    uint32_t thrown = 0;
    try {
        w->executeOperation();
    } catch (const Common::Error& e) {
        thrown = e.Code();
    }
    pump();
    EXPECT_EQ(thrown, kThrown) << "the run's error reaches the caller";
    EXPECT_NE(op->activeDuringRun, 0) << "the callback is active while the run lasts";
    EXPECT_EQ(DaProcessor::Callbacks::IsActive(callback.Raw()), 0)
        << "no callback stays active to be deleted with the wizard";
    delete w;
}

TEST_F(DaSubwizard, NeedsRebootFollowsTheLayerWhenAsked) {
    const std::string img = MakeMbrDisk("subwizard_reboot.img");
    if (img.empty()) return;
    ASSERT_TRUE(Open({img}));
    DaWizard w(root_, {});
    EXPECT_FALSE(w.needsReboot());
    da_computer* c = DaProcessor::CurrentComputer();
    ASSERT_NE(c, nullptr);
    c->need_reboot = 1;
    EXPECT_TRUE(w.needsReboot()) << "read when asked, not at construction";
    c->need_reboot = 0;
    EXPECT_FALSE(w.needsReboot());
}

// Escape, waiting in the queue for the box the layer's message is about to
// show.
void DaSubwizard::AnswerMessagesByEscape() {
    seen_.beforeMessage = [this] {
        ++messages_;
        for (int32_t type : {0x100, 0x101}) {
            GrEvent e;
            e.type = type;
            e.keysym = 0xFF1B;
            e.time = time_ += 5000;
            feed_->post(e);
        }
    };
}

TEST_F(DaSubwizard, WithoutALocalComputerTheBrowserIsLeftAsItWas) {
    DaWizard w(root_, {});
    FXQDaBrowser* b = w.getDaBrowser();
    const FXQBrowserItem* root = b->getRoot();
    AnswerMessagesByEscape();
    EXPECT_FALSE(w.createBrowsers());
    EXPECT_EQ(messages_, 1) << "the computer check told why";
    EXPECT_EQ(b->getRoot(), root);
    EXPECT_FALSE(w.ndasBrowser()) << "the frame's browsers are not made without a computer";
    EXPECT_FALSE(w.placeBrowser());
    b->Release();
}

// The local computer of a loop device shown through the platform root.
TEST_F(DaSubwizard, TheLocalComputerBecomesTheBrowsersRoot) {
    const std::string img = MakeMbrDisk("subwizard_local.img");
    if (img.empty()) return;
    if (!TestSupport::RequireLoopDevices()) return;
    TestSupport::LoopDevice loop(img, {.partscan = true});
    ASSERT_TRUE(loop.Ok()) << loop.Why();
    TestSupport::PlatformRoot platform("subwizard-local");
    platform.show_devices({loop.Device()});
    DaWizard w(root_, {});
    AnswerMessagesByEscape();
    ASSERT_TRUE(w.createBrowsers());
    EXPECT_EQ(messages_, 0);
    EXPECT_TRUE(w.ndasBrowser()) << "\"NDAS Connections\" is made with the computer";
    EXPECT_TRUE(w.placeBrowser()) << "the hidden places are made with the computer";
    FXQDaBrowser* b = w.getDaBrowser();
    ASSERT_NE(b->getRoot(), nullptr);
    EXPECT_TRUE(FXQDaBrowser::isComputer(b->getRoot()));
    size_t disks = 0;
    FXQBrowser::iterator* it = b->createChildIterator(b->getRoot(), 1);
    for (; it && it->hasMore(); it->next())
        if (FXQDaBrowser::hasObjectOf(it->current())) ++disks;
    delete it;
    EXPECT_EQ(disks, 1u) << "the loop device is the computer's one disk";
    b->Release();
}

TEST_F(DaSubwizard, TheDiskBrowserShowsDisksAndPartitionsWithProperties) {
    DaWizard w(root_, {});
    FXQDaBrowser* b = w.getDaBrowser();
    ASSERT_NE(b, nullptr);
    const std::set<uint32_t>& disabled = b->disabledKinds();
    for (uint32_t k : {1u, 3u, 4u, 7u, 8u, 9u, 10u, 13u, 14u})
        EXPECT_EQ(disabled.count(k), 1u) << "kind " << k << " cannot be chosen";
    for (uint32_t k : {2u, 11u, 12u}) EXPECT_EQ(disabled.count(k), 0u) << "kind " << k;
    EXPECT_EQ(b->hiddenKinds().count(FXQDaKind::kFree), 1u);
    EXPECT_EQ(b->hiddenKinds().count(FXQDaKind::kUnknown), 1u);
    EXPECT_EQ(b->getViewMode(), FXQDaSubwizardDialog::kBrowserViewMode);
    EXPECT_EQ(b->getTarget(), &w);
    EXPECT_EQ(b->getTargetId(), FXQDaSubwizardDialog::kBrowserMessage);
    ASSERT_NE(w.getDaProcessor(), nullptr);
    EXPECT_TRUE(w.getDaProcessor()->contains(62));
    b->Release();
}

}  // namespace
