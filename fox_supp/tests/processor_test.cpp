// The GUI operation dispatcher driven by buttons: clicks through the input
// queue reach the operation of the button's id, the loop's update pass
// enables or disables each button as its operation (or its absence) says.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_processor.h"
#include "q_stage.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_packer.h"

namespace {

struct Log {
    std::vector<std::string> lines;
    int32_t gone = 0;
};

class Op : public FXQProcessorOperation {
public:
    Op(uint32_t id, FXQProcessor* p, Log* log, std::string name, bool on = true)
        : FXQProcessorOperation(id, p), log_(log), name_(std::move(name)), on_(on) {}
    ~Op() override { log_->gone += 1; }
    int32_t run(void*) override {
        log_->lines.push_back(name_ + " ran");
        return 1;
    }
    void update(FXObject* sender, void*) override { enable(sender, on_); }

private:
    Log* log_;
    std::string name_;
    bool on_;
};

class Dispatch : public QKit::Stage {
protected:
    void SetUp() override {
        QKit::Stage::SetUp();
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        processor_ = new FXQProcessor(app_.get(), nullptr, 0);
        for (uint32_t i = 0; i < 3; ++i)
            buttons_.push_back(new FXButton(
                top_, FXString(u"B"), nullptr, processor_, 61 + i,
                BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT,
                10 + 70 * int32_t(i), 10, 60, 24));
        place(top_, 0, 0, 240, 50);
    }
    void TearDown() override {
        delete processor_;
        QKit::Stage::TearDown();
    }
    void click(uint32_t i) {
        queueClick(40 + 70 * int32_t(i), 22);
        while (feed_->waiting() > 0 || app_->peekEvent()) app_->runOneEvent();
    }
    void updatePass() {
        app_->forceRefresh();
        pump();
    }
    std::vector<bool> enabled() const {
        std::vector<bool> out;
        for (FXButton* b : buttons_) out.push_back(b->isEnabled());
        return out;
    }

    FXPacker* top_ = nullptr;
    FXQProcessor* processor_ = nullptr;
    std::vector<FXButton*> buttons_;
    Log log_;
};

TEST_F(Dispatch, AnIdWithoutOperationIsNotHandledAndItsButtonGoesDisabled) {
    new Op(62, processor_, &log_, "62");
    new Op(63, processor_, &log_, "63", false);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true}));
    updatePass();
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(processor_->handleMessage(buttons_[0], FXSEL(MsgCommand, 61), nullptr), 0);
    EXPECT_FALSE(processor_->contains(61));
    EXPECT_TRUE(processor_->contains(62));
    click(1);
    EXPECT_EQ(log_.lines, std::vector<std::string>{"62 ran"});
    // Outside the dispatcher's ids nothing is dispatched.
    EXPECT_EQ(processor_->handleMessage(nullptr, FXSEL(MsgCommand, 60), nullptr), 0);
    EXPECT_EQ(processor_->handleMessage(nullptr, FXSEL(MsgCommand, 1062), nullptr), 0);
}

TEST_F(Dispatch, TheSecondOperationOfAnIdTakesItsMessagesAndBothGoWithTheProcessor) {
    Op* first = new Op(62, processor_, &log_, "first", false);
    Op* second = new Op(62, processor_, &log_, "second", true);
    EXPECT_EQ(processor_->find(62), second);
    updatePass();
    EXPECT_TRUE(buttons_[1]->isEnabled());
    click(1);
    EXPECT_EQ(log_.lines, std::vector<std::string>{"second ran"});
    // The one replaced is still alive: its own code may reach it.
    EXPECT_EQ(first->getProcessor(), processor_);
    EXPECT_EQ(log_.gone, 0);
    delete processor_;
    processor_ = nullptr;
    EXPECT_EQ(log_.gone, 2);
}

TEST_F(Dispatch, AnOperationDeletedFirstLeavesTheTable) {
    Op* op = new Op(62, processor_, &log_, "62");
    delete op;
    EXPECT_FALSE(processor_->contains(62));
    updatePass();
    EXPECT_FALSE(buttons_[1]->isEnabled());
    delete processor_;
    processor_ = nullptr;
    EXPECT_EQ(log_.gone, 1);
}

TEST_F(Dispatch, TheTargetSeesEveryMessageFirst) {
    new Op(62, processor_, &log_, "62");
    AppKit::Recorder target;
    target.action = [&](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) -> int32_t {
        const uintptr_t asked = reinterpret_cast<uintptr_t>(data);
        // The loop's update passes run between the clicks too.
        if (type == MsgCommand)
            log_.lines.push_back(std::to_string(type) + ":" + std::to_string(id) + ":" +
                                 std::to_string(asked));
        return asked == 61 ? 1 : 0;  // takes 61, leaves 62
    };
    processor_->setTarget(&target, 900);
    click(0);
    click(1);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"33:900:61", "33:900:62", "62 ran"}));
    log_.lines.clear();
    updatePass();
    // The target took the update of 61: the button keeps its state.
    EXPECT_TRUE(buttons_[0]->isEnabled());
    EXPECT_TRUE(buttons_[1]->isEnabled());
    EXPECT_FALSE(buttons_[2]->isEnabled());
    processor_->setTarget(nullptr, 0);
}

TEST(DispatchClass, MadeByName) {
    const FXMetaClass* meta = FXMetaClass::findClass("FXQProcessor");
    ASSERT_TRUE(meta);
    std::unique_ptr<FXObject> made(meta->makeInstance());
    EXPECT_TRUE(dynamic_cast<FXQProcessor*>(made.get()));
}

}  // namespace
