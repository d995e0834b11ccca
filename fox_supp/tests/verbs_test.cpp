// The verb dispatch, driven as the user drives it: buttons whose target is
// the verb core are clicked through the input queue, and their state is
// read back after the toolkit's refresh pass asked the core for it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_verbs.h"
#include "q_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_packer.h"

namespace {

// An application verb: counts its runs, keeps the parameter text and sets
// its widget's state as told.
class CountingVerb : public Processor::VerbHandler {
public:
    CountingVerb(int32_t* runs, std::string* text, bool enabled, int32_t answer = 1)
        : runs_(runs), text_(text), enabled_(enabled), answer_(answer) {}
    int32_t Execute(const std::string& verb_string) override {
        *runs_ += 1;
        *text_ = verb_string;
        return answer_;
    }
    void Update(Processor::VerbControl& control) override { control.Enable(enabled_); }

private:
    int32_t* runs_;
    std::string* text_;
    bool enabled_;
    int32_t answer_;
};

constexpr uint32_t kFixed =
    BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

class Verbs : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        verbs_ = Processor::RefPtr<FXQVerbProcessor>(new FXQVerbProcessor(qapp_));
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    }
    void TearDown() override {
        verbs_ = Processor::RefPtr<FXQVerbProcessor>();
        QKit::Stage::TearDown();
    }
    // A button at row n that fires the verb.
    FXButton* button(int32_t n, const std::string& verb) {
        auto* b = new FXButton(top_, FXString(u"Verb"), nullptr, verbs_->getCore(),
                               verbs_->GetVerbId(verb), kFixed, 10, 10 + 30 * n, 60, 24);
        place(top_, 0, 0, 100, 200);
        return b;
    }
    void click(int32_t n) {
        queueClick(40, 22 + 30 * n);
        while (feed_->waiting() > 0 || app_->peekEvent()) app_->runOneEvent();
    }
    // The refresh pass: every widget asks its target for its state.
    void refresh() {
        qapp_->forceRefresh();
        pump();
    }

    Processor::RefPtr<FXQVerbProcessor> verbs_;
    FXPacker* top_ = nullptr;
};

TEST_F(Verbs, AHandlerRunsOnAClickAndDecidesTheState) {
    int32_t runs = 0, offRuns = 0;
    std::string text, offText;
    verbs_->RegisterHandler("create_image", new CountingVerb(&runs, &text, true));
    verbs_->RegisterHandler("restore", new CountingVerb(&offRuns, &offText, false));
    FXButton* on = button(0, "create_image");
    FXButton* off = button(1, "restore");
    FXButton* unknown = button(2, "no_such_verb");
    refresh();
    EXPECT_TRUE(on->isEnabled());
    EXPECT_FALSE(off->isEnabled());
    // Neither binding nor handler: disabled at the first update.
    EXPECT_FALSE(unknown->isEnabled());
    click(0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(text, "");
    click(1);  // a disabled button fires nothing
    EXPECT_EQ(offRuns, 0);
}

TEST_F(Verbs, ExecuteByIdDropsTheParameterText) {
    int32_t runs = 0;
    std::string text = "unset";
    const uint32_t id = verbs_->RegisterHandler("v", new CountingVerb(&runs, &text, true, 7));
    EXPECT_EQ(verbs_->Execute(id, "with words"), 7);
    EXPECT_EQ(text, "");
    EXPECT_EQ(verbs_->Execute("v", "with words"), 7);
    EXPECT_EQ(text, "with words");
    EXPECT_EQ(runs, 2);
}

TEST_F(Verbs, AReferenceBindingToNoneLeavesTheWidgetAndDoesNothing) {
    FXObject* statusBar = nullptr;
    verbs_->bindVerbRef("toggle_statusbar", &statusBar, FXQVerbCommand::ToggleShown);
    FXButton* b = button(0, "toggle_statusbar");
    refresh();
    EXPECT_TRUE(b->isEnabled());
    click(0);
    // Through the processor: the delegator sends with no sender and stops.
    EXPECT_EQ(verbs_->Execute("toggle_statusbar", ""), 0);
    // Once the slot holds a target, the same verb reaches it.
    AppKit::Recorder panel;
    panel.answer = 1;
    statusBar = &panel;
    click(0);
    EXPECT_EQ(verbs_->Execute("toggle_statusbar", ""), 1);
    int32_t commands = 0;
    for (const AppKit::Received& r : panel.received)
        if (r.type == MsgCommand && r.id == FXQVerbCommand::ToggleShown) ++commands;
    EXPECT_EQ(commands, 2);
}

TEST_F(Verbs, BindingAgainMovesTheVerbToTheSecondTarget) {
    AppKit::Recorder first, second;
    first.answer = second.answer = 1;
    verbs_->bindVerb("about", &first, 41);
    verbs_->bindVerb("about", &second, 42);
    button(0, "about");
    click(0);
    auto commands = [](const AppKit::Recorder& r, uint32_t id) {
        int32_t n = 0;
        for (const AppKit::Received& m : r.received)
            if (m.type == MsgCommand && m.id == id) ++n;
        return n;
    };
    EXPECT_EQ(commands(first, 41), 0);
    EXPECT_EQ(commands(second, 42), 1);
    EXPECT_EQ(verbs_->Execute("about", ""), 1);
    EXPECT_EQ(commands(second, 42), 2);
    FXObject* target = nullptr;
    uint32_t selector = 0;
    EXPECT_TRUE(verbs_->findBinding(verbs_->GetVerbId("about"), target, selector));
    EXPECT_EQ(target, &second);
    EXPECT_EQ(selector, 42u);
    EXPECT_FALSE(verbs_->findBinding(verbs_->GetVerbId("other"), target, selector));
}

// The bound target of a verb executed on a worker runs on that worker,
// under the GUI lock: the count below is touched by the GUI thread's click
// and by the worker without any lock of its own (the thread sanitizer
// judges it).
TEST_F(Verbs, AVerbFromAWorkerRunsThereUnderTheGuiLock) {
    struct Shared {
        int32_t hits = 0;
        int32_t onWorker = 0;
        std::atomic<int32_t> done{0};
    } shared;
    AppKit::Recorder target;
    FXQorvaneApp* app = qapp_;
    target.action = [&shared, app](AppKit::Recorder&, uint32_t type, uint32_t id,
                                   void*) -> int32_t {
        if (type != MsgCommand || id != 5) return 0;
        shared.hits += 1;
        if (!app->isGuiThread()) shared.onWorker += 1;
        shared.done.fetch_add(1);
        return 1;
    };
    verbs_->bindVerb("toggle_panel", &target, 5);
    button(0, "toggle_panel");
    std::thread worker([this, &shared] {
        queueClick(40, 22);
        EXPECT_EQ(verbs_->Execute("toggle_panel", ""), 1);
        (void)shared;
    });
    runUntil([&shared] { return shared.done.load() >= 2; });
    worker.join();
    EXPECT_EQ(shared.hits, 2);
    EXPECT_EQ(shared.onWorker, 1);
}

}  // namespace
