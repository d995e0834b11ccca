// The GUI callbacks of a running operation on the stand-in screen: calls
// made on a worker through the layer's hooks reach the restore wizard's
// callback under the GUI lock, its boxes come up through the application's
// messenger and are answered by scripted keys, and what it does not handle
// goes on to its handler.
// Unattached, the hooks give their defaults and nothing reaches the GUI.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "graphics/event_queue.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_state.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/operations/fxq_imager_backup.h"
#include "products/imager/operations/fxq_restore_wizard_callback.h"
#include "storage/disk_hooks.h"

namespace {

using DaKit::Narrow;
using Processor::AutoRef;
using Processor::String;

constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B;

// Counts what reaches it as the callback's handler.
class CountingHandler : public DaProcessor::CallbackDelegator {
public:
    void CommandError(void*, void*, uint32_t, Common::Error error, uint8_t) override {
        errors.push_back(error.Code());
    }
    std::vector<uint32_t> errors;
};

// The restore callback with a probe: how often the serializer ran a call,
// and, for each overridden operation, whether it ran off the GUI thread
// with the GUI lock held (a helper thread that asks for the lock sees the
// operation already finished, unless the operation waited for a box, which
// runs on the GUI thread with the lock given up meanwhile).
class ProbedCallback : public FXQRestoreWizardCallback {
public:
    ProbedCallback(FXQDaApp* app, std::function<uint32_t()> kind)
        : FXQRestoreWizardCallback(app, std::move(kind)), app_(app) {}
    uint32_t Execute(Function fn, void* arg) override {
        ++serialized;
        return FXQRestoreWizardCallback::Execute(fn, arg);
    }
    int32_t PartitionBusy(uintptr_t c, uint32_t r, const String& d) override {
        Probe();
        const int32_t answer = FXQRestoreWizardCallback::PartitionBusy(c, r, d);
        inside_.store(false);
        return answer;
    }
    void CommandError(void* c, void* h, uint32_t p, Common::Error e, uint8_t d) override {
        Probe();
        FXQRestoreWizardCallback::CommandError(c, h, p, e, d);
        inside_.store(false);
    }
    // The box watcher is armed as the box is about to come, on the worker
    // that holds the GUI lock: armed earlier, its chore would keep the GUI
    // thread busy and the lock never free for the worker.
    uint32_t showMessage(const Processor::DaTextRecord& record) override {
        if (arm) {
            auto a = std::move(arm);
            arm = nullptr;
            a();
        }
        return FXQRestoreWizardCallback::showMessage(record);
    }
    std::function<void()> arm;
    void Finish() {
        inside_.store(false);
        for (std::thread& t : helpers_) t.join();
        helpers_.clear();
    }
    std::atomic<int> serialized{0};
    std::atomic<int> offGui{0};
    std::atomic<int> sawInside{0};

private:
    void Probe() {
        if (app_->isGuiThread()) return;  // the GUI thread holds the lock itself
        ++offGui;
        inside_.store(true);
        helpers_.emplace_back([this] {
            GrEventQueue::lockGui();
            if (inside_.load()) ++sawInside;
            GrEventQueue::unlockGui();
        });
    }
    FXQDaApp* app_;
    std::atomic<bool> inside_{false};
    std::vector<std::thread> helpers_;
};

class OperationCallbacks : public DaKit::Stage<DaKit::PlainApp> {
protected:
    void TearDown() override {
        DaProcessor::CancelFlag().store(0);
        DaKit::Stage<DaKit::PlainApp>::TearDown();
    }
    // Runs the call on a pooled worker while the GUI thread serves events;
    // the worker then waits for the probe's helpers (it holds no lock
    // then, the GUI thread would).
    int32_t OnWorker(std::function<int32_t()> call, ProbedCallback* cb = nullptr) {
        std::function<int32_t()> run = [&] {
            const int32_t r = call();
            if (cb) cb->Finish();
            return r;
        };
        return daApp_->executeAsync(
            [](void* p) -> int32_t { return (*static_cast<std::function<int32_t()>*>(p))(); },
            &run);
    }
    AutoRef<ProbedCallback> Make(uint32_t kind) {
        AutoRef<ProbedCallback> cb(new ProbedCallback(daApp_, [kind] { return kind; }));
        cb->SetHandler(AutoRef<DaProcessor::CallbackHandler>(handler_.Get()));
        return cb;
    }
    static std::string BoxText(FXQMessageBoxImpl* box) {
        std::string s;
        icu::UnicodeString(box->textView()->textLayout().text().c_str()).toUTF8String(s);
        return s;
    }
    static int32_t LockQuestion() {
        return DiskHooks::CallVolumeLockQuestion(1, 0x20, String(u"C:"));
    }
    static int32_t Error(uint32_t code, uint8_t detail, const char* text) {
        Common::Error e = text ? Common::MakeErrorRecordText(COMMON_HERE, code, text)
                               : Common::MakeErrorRecord(COMMON_HERE, code);
        DaHooks::CallError(nullptr, nullptr, 0, e, detail);
        return 0;
    }

    AutoRef<CountingHandler> handler_{new CountingHandler};
};

TEST_F(OperationCallbacks, ALockFailureAsksToMoveAnArchiveThatARebootWouldHide) {
    const struct {
        uint32_t kind;
        bool box;
        const char* details;
    } cases[] = {
        {kArchiveOnMbr, false, ""},
        {kArchiveOnDynamic, true, "resides on the dynamic disk"},
        {kArchiveOnGpt, true, "resides on the GUID partition table (GPT) disk"},
        {5, true, "resides on the disk with unknown structure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        AutoRef<ProbedCallback> cb = Make(c.kind);
        cb->Activate();
        std::string text;
        bool shown = false, boxOnGui = false;
        cb->arm = [&] {
            whenBoxShown([&](FXQMessageBoxImpl* box) {
                shown = true;
                boxOnGui = daApp_->isGuiThread();
                text = BoxText(box);
                if (c.kind == kArchiveOnGpt) {
                    EXPECT_TRUE(
                        WidgetKit::MatchesReference("restore_callback_gpt_archive", grab(box)));
                }
                key(kEscape);  // not the default button: the answer is still cancel
            });
        };
        const int32_t answer = OnWorker(&LockQuestion, cb.Get());
        cb->Deactivate();
        EXPECT_EQ(answer, c.box ? kLockCancel : kLockAfterReboot);
        EXPECT_EQ(shown, c.box);
        EXPECT_NE(text.find(c.details), std::string::npos) << text;
        EXPECT_GE(cb->serialized.load(), 1);
        EXPECT_EQ(cb->offGui.load(), 1) << "the question ran on the worker";
        // The box runs on the GUI thread, the worker giving up the GUI lock
        // while it waits for the answer; without a box it holds the lock
        // for the whole call.
        if (c.box)
            EXPECT_TRUE(boxOnGui) << "the box ran off the GUI thread";
        else
            EXPECT_EQ(cb->sawInside.load(), 0) << "the GUI lock was not held during the call";
    }
}

TEST_F(OperationCallbacks, ErrorsAreExplainedByKindAndAlwaysForwarded) {
    const struct {
        uint32_t code;
        const char* text;  // the error's own text
        const char* shown;
    } cases[] = {
        {0x70005, nullptr, "Partition Error"},
        {0x7001e, nullptr, "Partition Error"},
        {0x7001f, nullptr, ""},
        {0x70003, nullptr, "Failed to read from the archive file."},
        {0x70004, nullptr, "Failed to write data to the hard disk drive."},
        // Mark-up in an outside text is shown as text.
        {0x40001, "<a href=\"verb:format\">click</a>", "<a href=\"verb:format\">click</a>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        handler_->errors.clear();
        AutoRef<ProbedCallback> cb = Make(kArchiveOnMbr);
        cb->Activate();
        std::string text;
        bool shown = false, boxOnGui = false;
        cb->arm = [&] {
            whenBoxShown([&](FXQMessageBoxImpl* box) {
                shown = true;
                boxOnGui = daApp_->isGuiThread();
                text = BoxText(box);
                key(kReturn);
            });
        };
        OnWorker([&] { return Error(c.code, 0, c.text); }, cb.Get());
        cb->Deactivate();
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        EXPECT_EQ(handler_->errors, std::vector<uint32_t>{c.code});
        if (shown)
            EXPECT_TRUE(boxOnGui) << "the box ran off the GUI thread";
        else
            EXPECT_EQ(cb->sawInside.load(), 0);
    }
}

TEST_F(OperationCallbacks, CancelAtAnErrorThatMayBePassedCancelsAndLaterErrorsShowNothing) {
    AutoRef<ProbedCallback> cb = Make(kArchiveOnMbr);
    cb->Activate();
    std::vector<std::string> buttons;
    cb->arm = [&] {
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            buttons = captions(box);
            key(kEscape);
        });
    };
    OnWorker([&] { return Error(0x70008, 1, nullptr); }, cb.Get());
    EXPECT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(daApp_->isCancelRequested());
    // After the cancel: forwarded, no box (a box would wait for a key that
    // never comes).
    OnWorker([&] { return Error(0x70003, 0, nullptr); }, cb.Get());
    cb->Deactivate();
    EXPECT_EQ(handler_->errors, (std::vector<uint32_t>{0x70008, 0x70003}));
}

// The boxes as drawn, the main window (the stage's window, which the box
// opens over) left shown.
TEST_F(OperationCallbacks, TheBoxesAsDrawn) {
    const struct {
        const char* picture;
        std::function<void(ProbedCallback&)> call;
    } cases[] = {
        {"restore_callback_gpt_archive",
         [](ProbedCallback& cb) { cb.PartitionBusy(1, 0x20, String(u"C:")); }},
        {"restore_callback_partition_error",
         [](ProbedCallback& cb) {
             cb.CommandError(nullptr, nullptr, 0, Common::MakeErrorRecord(COMMON_HERE, 0x70005), 0);
         }},
        {"restore_callback_outside_text",
         [](ProbedCallback& cb) {
             cb.CommandError(nullptr, nullptr, 0,
                             Common::MakeErrorRecordText(COMMON_HERE, 0x40001,
                                                         "<a href=\"verb:format\">click</a>"),
                             0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        AutoRef<ProbedCallback> cb = Make(kArchiveOnGpt);
        bool shown = false;
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            shown = true;
            EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(box)));
            key(kReturn);
        });
        c.call(*cb);
        EXPECT_TRUE(shown);
    }
}

TEST_F(OperationCallbacks, ANestedSerializeUnderTheLockDoesNotDeadlock) {
    AutoRef<ProbedCallback> cb = Make(kArchiveOnMbr);
    struct Nest {
        ProbedCallback* cb;
        static uint32_t Inner(void*) { return 42; }
        static uint32_t Outer(void* p) {
            auto* n = static_cast<Nest*>(p);
            return n->cb->Execute(&Inner, nullptr) + 1;
        }
    } nest{cb.Get()};
    EXPECT_EQ(OnWorker([&] { return int32_t(cb->Execute(&Nest::Outer, &nest)); }), 43);
    // The GUI thread may enter it too.
    EXPECT_EQ(cb->Execute(&Nest::Outer, &nest), 43u);
}

TEST_F(OperationCallbacks, UnattachedTheHooksGiveTheirDefaults) {
    // The application's own commit steps back too: nothing is attached.
    daApp_->detach();
    AutoRef<ProbedCallback> cb = Make(kArchiveOnGpt);
    cb->Activate();
    cb->Deactivate();
    ASSERT_TRUE(DaProcessor::Callbacks::ReceiversEmpty());
    EXPECT_EQ(OnWorker(&LockQuestion), DaProcessor::Answer::kCancel);
    OnWorker([&] { return Error(0x70005, 0, nullptr); }, cb.Get());
    EXPECT_EQ(cb->serialized.load(), 0);
    EXPECT_TRUE(handler_->errors.empty());
}

// The backup's refresh of the wizard's browsers runs under the GUI lock from
// the operation's worker and answers true only for a rebuild that answered 1.
TEST_F(OperationCallbacks, TheBackupRebuildsTheWizardsBrowsersUnderTheLock) {
    for (const int32_t built : {1, 0}) {
        int calls = 0;
        bool onGui = true;
        auto* b = new FXQImagerBackup(daApp_, nullptr, [&] {
            ++calls;
            onGui = daApp_->isGuiThread();
            return built;
        });
        AutoRef<DaProcessor::Operation> keep(static_cast<DaProcessor::Operation*>(b));
        EXPECT_EQ(OnWorker([&] { return int32_t(b->RefreshWizard()); }), built == 1 ? 1 : 0);
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(onGui);
    }
}

TEST(FXQDaCallback, WithoutHandlerOrApplicationTheDefaultsAnswer) {
    AutoRef<FXQDaCallback> cb(new FXQDaCallback(nullptr));
    EXPECT_EQ(cb->PartitionBusy(0, 0, String()), 1);
    EXPECT_EQ(cb->DiskIoError(1, 2, 3, 0), 1);
    EXPECT_EQ(cb->FirstQuery(), 0u);
    EXPECT_EQ(cb->RunUserOperation(nullptr, 0, nullptr), 0u);
    AutoRef<Processor::Interface> self(cb);
    AutoRef<Processor::Serializer> s = self.Query<Processor::Serializer>();
    ASSERT_TRUE(s);
    EXPECT_EQ(static_cast<Processor::Serializer*>(cb.Get()), s.Get());
    EXPECT_FALSE(cb->QueryInterface(0x12345678));
    EXPECT_TRUE(self.Query<DaProcessor::Callback>());
}

}  // namespace
