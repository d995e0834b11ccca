// The mover wizards' callback on the stand-in screen: sector errors of the
// commit's two disks are asked from a worker through the disk model's hook
// and answered by clicks on the box; a device error is shown, stops the
// commit through its cancel and never reaches the machine.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_state.h"
#include "processor/plain_thread.h"
#include "products/imager/dagui/tests/da_stage.h"
#include "products/imager/wizards/clone/fxq_mover_callback.h"
#include "products/imager/wizards/clone/mover_finish.h"
#include "storage/disk_hooks.h"
#include "toolkit/fx_label.h"

namespace {

using Processor::AutoRef;
namespace Answer = DaProcessor::Answer;
namespace IoKind = DaProcessor::IoKind;

constexpr uint32_t kSource = 1, kTarget = 2;

// What reaches it as the callback's handler.
class Handler : public DaProcessor::CallbackDelegator {
public:
    int32_t DiskIoError(uint32_t, int, uint64_t, uint32_t) override {
        ++questions;
        return Answer::kForce;
    }
    void CommandError(void*, void*, uint32_t, Common::Error error, uint8_t) override {
        errors.push_back(error.Code());
    }
    int questions = 0;
    std::vector<uint32_t> errors;
};

// Arms the box watcher as the box is about to come, on the worker that
// holds the GUI lock (armed earlier, its chore would keep the lock busy).
class ArmedCallback : public FXQMoverCallback {
public:
    using FXQMoverCallback::FXQMoverCallback;
    uint32_t showMessage(const Processor::DaTextRecord& record) override {
        // Counted whether or not a watcher is armed, so tests that expect no box can check for
        // zero.
        ++boxes;
        if (arm) {
            // Moved out and cleared before it runs, so one arming serves one box and a later box
            // does not start the same watcher again.
            auto a = std::move(arm);
            arm = nullptr;
            a();
        }
        return FXQMoverCallback::showMessage(record);
    }
    std::function<void()> arm;
    int boxes = 0;
};

class MoverCallback : public DaKit::Stage<DaKit::PlainApp> {
protected:
    void SetUp() override {
        // The stage comes up before the callback that is built on its app, and TearDown takes them
        // down in the reverse order.
        DaKit::Stage<DaKit::PlainApp>::SetUp();
        // Machine actions are collected in machine_ instead of being carried out. The lambda holds
        // this, so TearDown must remove the hook before the fixture goes away.
        Processor::Plain::SetMachineControlHook(
            [this](Processor::Plain::MachineAction a) { machine_.push_back(a); });
        cb_ = AutoRef<ArmedCallback>(new ArmedCallback(daApp_));
        // The callback gets its own reference to the handler, while the fixture keeps handler_ to
        // read the counters.
        cb_->SetHandler(AutoRef<DaProcessor::CallbackHandler>(handler_.Get()));
        cb_->Activate();
    }
    void TearDown() override {
        if (cb_) cb_->Deactivate();
        cb_ = nullptr;
        Processor::Plain::SetMachineControlHook(nullptr);
        // The flag is not a member of the fixture, so a cancel requested by one test would
        // otherwise still be set in the next.
        DaProcessor::CancelFlag().store(0);
        DaKit::Stage<DaKit::PlainApp>::TearDown();
    }
    int32_t OnWorker(std::function<int32_t()> call) {
        // executeAsync takes a plain function and a pointer, so the lambda captures nothing and
        // gets the callable through p. That pointer refers to this frame's parameter, which works
        // because the call comes back with the worker's result and not before it.
        return daApp_->executeAsync(
            [](void* p) -> int32_t { return (*static_cast<std::function<int32_t()>*>(p))(); },
            &call);
    }
    static std::string BoxText(FXQMessageBoxImpl* box) {
        std::string s;
        icu::UnicodeString(box->textView()->textLayout().text().c_str()).toUTF8String(s);
        return s;
    }
    // Clicks the box's button with that caption.
    void Press(FXQMessageBoxImpl* box, const std::string& caption) {
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext())
            if (DaKit::Narrow(static_cast<FXLabel*>(c)->getText()) == caption) {
                // The click ends the search at once, because the box and its buttons may not
                // outlast it.
                clickOn(c);
                return;
            }
        std::string all;
        for (const std::string& x : captions(box)) all += "[" + x + "]";
        ADD_FAILURE() << "no button " << caption << " among " << all;
        // Without the button the box would stay up and its caller would go on waiting. After the
        // failure is recorded, this sends the same key that TheBoxesAsDrawn closes its boxes with.
        key(0xFF1B);
    }

    AutoRef<Handler> handler_{new Handler};
    AutoRef<ArmedCallback> cb_;
    std::vector<Processor::Plain::MachineAction> machine_;
};

}  // namespace

TEST_F(MoverCallback, SectorErrorsOfTheTwoDisksAreAskedAndPassedSectorsCounted) {
    const struct {
        const char* what;
        bool active;
        uint32_t disk;
        int kind;
        const char* button;  // null: no box
        // In the rows without a box this is what Handler returns, carried back through the
        // callback to the worker.
        int32_t answer;
        // Sectors passed since this row's setActive. The second and third rows each pass one
        // sector and both expect 1, so the count starts over and does not add up across rows.
        uint32_t ignored;
        const char* text;
    } cases[] = {
        {"a read of the source, retried", true, kSource, IoKind::kRead, "Retry", Answer::kRetry, 0,
         "Failed to read from the sector 5000000000 of the Source disk"},
        {"a write of the destination, passed", true, kTarget, IoKind::kWrite, "Ignore",
         Answer::kIgnore, 1, "Failed to write to the sector 5000000000 of the Destination disk"},
        {"a read of the source, all passed", true, kSource, IoKind::kRead, "Ignore All",
         Answer::kIgnoreAll, 1, "of the Source disk"},
        {"a write of the destination, cancelled", true, kTarget, IoKind::kWrite, "Cancel",
         Answer::kCancel, 0, "of the Destination disk"},
        {"a read of the destination", true, kTarget, IoKind::kRead, nullptr, Answer::kForce, 0, ""},
        {"a write of the source", true, kSource, IoKind::kWrite, nullptr, Answer::kForce, 0, ""},
        {"not active", false, kSource, IoKind::kRead, nullptr, Answer::kForce, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Names the pair of disks whose errors are asked about: reads of the first and writes of
        // the second. The opposite directions, and everything while inactive, go to the handler.
        cb_->setActive(c.active, kSource, kTarget);
        handler_->questions = 0;
        std::string text;
        bool shown = false;
        if (c.button)
            cb_->arm = [&] {
                whenBoxShown([&](FXQMessageBoxImpl* box) {
                    shown = true;
                    text = BoxText(box);
                    Press(box, c.button);
                });
            };
        // The sector is above 2^32, so a number cut to 32 bits would show in the box as 705032704
        // and fail the text check.
        const int32_t answer = OnWorker(
            [&] { return DiskHooks::CallIoErrorQuestion(c.disk, c.kind, 5000000000ull, 0); });
        // The watcher holds references to this row's locals. If the expected box never came it
        // would still be armed, and the next row could run it after they are gone.
        cb_->arm = nullptr;
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(shown, c.button != nullptr);
        EXPECT_EQ(handler_->questions, c.button ? 0 : 1) << "forwarded when not its own";
        // The rows without a box have an empty expected text, which find locates at 0 even in an
        // empty string, so this holds for them too.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(cb_->ignoredSectors(), c.ignored);
    }
}

TEST_F(MoverCallback, ALockRefusalIsLeftForTheRestartWithoutAQuestion) {
    // The answer must be the same in both states, so an active commit does not turn a refused lock
    // into a question.
    for (bool active : {false, true}) {
        cb_->setActive(active, kSource, kTarget);
        EXPECT_EQ(OnWorker([] {
                      return DiskHooks::CallVolumeLockQuestion(1, 0x20, Processor::String(u"C:"));
                  }),
                  4);
    }
    EXPECT_EQ(cb_->boxes, 0);
}

TEST_F(MoverCallback, ADeviceErrorIsShownAndStopsTheCommitButNeverTheMachine) {
    cb_->setActive(true, kSource, kTarget);
    std::string text;
    cb_->arm = [&] {
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            text = BoxText(box);
            EXPECT_EQ(captions(box), std::vector<std::string>{"OK"});
            Press(box, "OK");
        });
    };
    // The tags in the message are deliberate: the box lays out markup, and text put in unescaped
    // would lose them and come out as bold.
    OnWorker([] {
        DaHooks::CallError(nullptr, nullptr, 0,
                           Common::MakeErrorRecordText(COMMON_HERE, 0x40001, "<b>bad</b> cable"),
                           0);
        return 0;
    });
    EXPECT_NE(text.find("Error number: 0x40001"), std::string::npos) << text;
    EXPECT_NE(text.find("<b>bad</b> cable"), std::string::npos)
        << "outside text stays text: " << text;
    EXPECT_TRUE(cb_->deviceErrorShown());
    EXPECT_TRUE(daApp_->isCancelRequested()) << "the commit was stopped through its cancel";
    // Pressing OK only closes the box. The stop goes through the app's cancel request, so the
    // machine hook must have recorded nothing.
    EXPECT_TRUE(machine_.empty()) << "no restart, no power-off";
    // A second error of the stopped commit is forwarded without a box.
    OnWorker([] {
        DaHooks::CallError(nullptr, nullptr, 0, Common::MakeErrorRecord(COMMON_HERE, 0x70003), 0);
        return 0;
    });
    EXPECT_EQ(cb_->boxes, 1);
    // The handler gets both errors, the one shown in the box as well as the one that came after
    // the stop.
    EXPECT_EQ(handler_->errors, (std::vector<uint32_t>{0x40001, 0x70003}));
}

TEST_F(MoverCallback, OutsideACommitAnErrorIsOnlyRemembered) {
    const struct {
        uint32_t param;
        uint32_t remembered;
    } cases[] = {{0, 0x70005}, {DaParam::kCheck, 0}};
    // An error with param 0 is kept as the last error, while one raised under kCheck leaves it at
    // 0.
    for (const auto& c : cases) {
        cb_->setActive(false, 0, 0);
        // Both rows use one callback; without this the second would still read 0x70005 from the
        // first.
        cb_->clearLastError();
        OnWorker([&] {
            DaHooks::CallError(nullptr, nullptr, c.param,
                               Common::MakeErrorRecord(COMMON_HERE, 0x70005), 0);
            return 0;
        });
        EXPECT_EQ(cb_->lastError(), c.remembered) << c.param;
    }
    EXPECT_EQ(cb_->boxes, 0);
    // One per row: a check error is not remembered, but it is still forwarded.
    EXPECT_EQ(handler_->errors.size(), 2u);
}

TEST_F(MoverCallback, TheBoxesAsDrawn) {
    // One activation is enough for both rows, since only one is a device error; a second would be
    // forwarded without a box to draw.
    cb_->setActive(true, kSource, kTarget);
    const struct {
        const char* picture;
        std::function<void()> call;
    } cases[] = {
        {"mover_callback_read_source",
         [this] { cb_->DiskIoError(kSource, IoKind::kRead, 2048, 0); }},
        {"mover_callback_device_error",
         [this] {
             cb_->CommandError(nullptr, nullptr, 0,
                               Common::MakeErrorRecordText(COMMON_HERE, 0x70004, "write failed"),
                               0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        bool shown = false;
        // The calls below run on the test's own thread and return once the box is closed, so the
        // watcher is set directly here and not through arm.
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            shown = true;
            EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(box)));
            key(0xFF1B);
        });
        c.call();
        EXPECT_TRUE(shown);
    }
}

TEST_F(MoverCallback, ARestartTheLayerNeedsComesThroughTheHookAfterTheBox) {
    const struct {
        uint32_t message;
        // Selects both the wording of the message and whether a restart follows it.
        bool reboot;
        const char* text;
        const char* picture;
    } cases[] = {
        {MoverFinishMsg::CloneDone, false, "Disk cloning was successfully completed.", nullptr},
        {MoverFinishMsg::CloneDone, true, "restart your computer now",
         "mover_finish_clone_restart"},
        {MoverFinishMsg::DiskAdded, false, "New disk was successfully added", nullptr},
        {MoverFinishMsg::DiskAdded, true, "You must shut down and restart", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows share the recorder, so an action left from an earlier row would look like a
        // restart before the box closed.
        machine_.clear();
        std::string text;
        // Starts as true so that a box that never appears fails the check below instead of passing
        // it.
        bool restartedBefore = true;
        whenBoxShown([&](FXQMessageBoxImpl* box) {
            text = BoxText(box);
            // Read while the box is still open; the restart may be recorded only after OK is
            // pressed.
            restartedBefore = !machine_.empty();
            if (c.picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(box)));
            }
            Press(box, "OK");
        });
        ReportMoverSuccess(cb_.Get(), c.message, c.reboot);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_FALSE(restartedBefore) << "nothing happens before the box is closed";
        EXPECT_EQ(machine_.size(), c.reboot ? 1u : 0u);
        // A failed EXPECT does not end the test, so the emptiness check keeps the next line from
        // indexing an empty vector.
        if (c.reboot && !machine_.empty()) {
            // Both messages end in Reboot, including the added disk's, whose text speaks of
            // shutting down first.
            EXPECT_EQ(machine_[0], Processor::Plain::MachineAction::Reboot);
        }
    }
}
