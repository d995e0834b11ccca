// The disk-administration application's test stage: the widget layer's
// stage (screen, scripted input, clicks, message-box and modal watchers)
// with an FXQDaApp (or FXQBackupApp) as the application, the layer started
// without the local computer, and a recorder of what the application
// showed (statuses, message boxes). Input reaches the application only
// through the kit's input queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_messenger.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/event_queue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_hooks.h"
#include "products/imager/dagui/fxq_backup_app.h"
#include "products/imager/dagui/fxq_da_app.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "products/imager/dagui/fxq_da_graph_view.h"
#include "products/imager/dagui/fxq_da_pending_dialog.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/tests/kit/widget_kit.h"

namespace DaKit {

inline std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

// What a test application saw; the hooks run on the GUI thread.
struct Seen {
    std::vector<FXQStatus> statuses;
    std::function<void(FXQDaPendingDialog*, uint64_t)> onTotal;
    std::function<void()> executeHook;
    bool refuseBegin = false;
    // Runs as the lock question is about to be asked.
    std::function<void()> beforeLock;
    // Runs as the layer's message is about to be shown.
    std::function<void()> beforeMessage;
    // Each rescan: whether a layer job was running then.
    std::vector<bool> rescans;
    std::vector<uint32_t> allowed;  // file-system types allowed; empty: all
};

// The operation progress dialog that tells the test of every overall
// position it is given (the hook runs on the GUI thread, the worker
// waiting for it).
template <class Base>
class SeenDialog : public Base {
public:
    SeenDialog(Seen* seen, FXWindow* owner)
        : Base(owner, FXString(u"Operation Progress"), 0x320000, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4),
          seen_(seen) {}
    void setTotalProgress(uint64_t position) override {
        Base::setTotalProgress(position);
        if (seen_->onTotal) seen_->onTotal(this, position);
    }

private:
    Seen* seen_;
};

template <class AppBase, class DialogBase>
class TestApp : public AppBase {
public:
    explicit TestApp(Seen* seen)
        : AppBase(FXString(u"App"), FXString(u"Vendor"), FXString(u"Key")), seen_(seen) {}
    uint32_t getDaInitOptions() override { return options; }
    bool applyStatus(const FXQStatus& status) override {
        seen_->statuses.push_back(status);
        return AppBase::applyStatus(status);
    }
    FXQDaPendingDialog* createProgressDialog() override {
        FXWindow* owner = this->getActiveWindow(true);
        auto* d = new SeenDialog<DialogBase>(seen_, owner ? owner : this->getRootWindow());
        d->setBannerColor(this->getBannerColor());
        return d;
    }
    bool beginCommit(bool flag) override {
        if (seen_->refuseBegin) return false;
        return AppBase::beginCommit(flag);
    }
    uint32_t showDaMessage(const Processor::DaTextRecord& message) override {
        if (seen_->beforeMessage) seen_->beforeMessage();
        return AppBase::showDaMessage(message);
    }
    int32_t askPartitionLock(uint32_t partition, uint32_t flags) override {
        if (seen_->beforeLock) seen_->beforeLock();
        return AppBase::askPartitionLock(partition, flags);
    }
    uint32_t rescanDevices() override {
        // On the rescan's worker; the GUI thread waits in its job.
        seen_->rescans.push_back(inCommit_.load());
        return AppBase::rescanDevices();
    }
    bool isFileSystemAllowed(uint32_t type) override {
        if (seen_->allowed.empty()) return true;
        for (uint32_t t : seen_->allowed)
            if (t == type) return true;
        return false;
    }
    void executeCommit() override {
        inCommit_.store(true);
        struct Out {
            std::atomic<bool>& flag;
            ~Out() { flag.store(false); }
        } out{inCommit_};
        if (seen_->executeHook) seen_->executeHook();
        AppBase::executeCommit();
    }
    uint32_t options = DaInit::kJournal | DaInit::kNoLocal;

private:
    Seen* seen_;
    std::atomic<bool> inCommit_{false};
};

using PlainApp = TestApp<FXQDaApp, FXQDaPendingDialog>;
using BackupApp = TestApp<FXQBackupApp, FXQBackupPendingDialog>;

template <class App = PlainApp>
class Stage : public QKit::Stage {
protected:
    Stage() {
        screenW_ = 640;
        screenH_ = 480;
    }
    // The graphs' shared disk column and the settable colours are the
    // program's state for as long as it runs (the column never shrinks):
    // each case starts and ends as a fresh program, so that what an earlier
    // case showed (a wider disk size) does not change a later case's screen.
    void SetUp() override {
        FXQDaBaseGraphView::resetDiskColumnWidth();
        FXQDaColors::resetColors();
        QKit::Stage::SetUp();
    }
    FXQorvaneApp* makeApp() override {
        FXQInstallMessenger();
        auto* app = new App(&seen_);
        daApp_ = app;
        return app;
    }
    void TearDown() override {
        if (daApp_) daApp_->shutdown();
        DaProcessor::Callbacks::Shutdown();
        da_shutdown();
        DaHooks::ResetAll();
        daApp_ = nullptr;
        QKit::Stage::TearDown();
        FXQDaBaseGraphView::resetDiskColumnWidth();
        FXQDaColors::resetColors();
    }

    Seen seen_;
    App* daApp_ = nullptr;
};

}  // namespace DaKit
