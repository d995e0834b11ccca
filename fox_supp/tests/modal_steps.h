// Steps of a test that run on the GUI thread inside modal loops: each step
// acts once its window is the shown modal one, and a step may open a
// further modal window for the next step. Clicks go into the input queue
// whole, and the loop runs until the workers' results are in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "fox_supp/tests/q_stage.h"

namespace QKit {

class ModalSteps : public Stage {
protected:
    ModalSteps() {
        screenW_ = 640;
        screenH_ = 480;
    }
    // A step armed inside a step waits for the window its step opens; the
    // watcher stays off while a step acts, so that the step's own passes
    // of the loop run out of work.
    void then(std::function<bool(FXWindow*)> when, std::function<void()> act) {
        steps_.push_back({std::move(when), std::move(act)});
        arm();
    }
    void thenIn(FXWindow* dialog, std::function<void()> act) {
        then([dialog](FXWindow* m) { return m == dialog; }, std::move(act));
    }
    template <class T>
    void thenKind(std::function<void(T*)> act) {
        then([](FXWindow* m) { return dynamic_cast<T*>(m) != nullptr; },
             [this, act] { act(dynamic_cast<T*>(app_->getModalWindow())); });
    }
    // A click whose three events go into the queue together: a step armed
    // for the window the click opens does not keep the loop busy between
    // the motion and the release.
    void clickNow(FXWindow* w) {
        ASSERT_NE(w, nullptr);
        if (!w->isEnabled()) {
            // The window a pending step waits for would never come.
            ADD_FAILURE() << "the button to click is disabled";
            steps_.clear();
            return;
        }
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        queueClick(x + w->getWidth() / 2, y + w->getHeight() / 2);
        drainWork();
    }
    // A key pressed and released into the queue, for the loop that runs
    // after the step: keys come in through the console input layer, which
    // the loop reads when it waits, so the window they open meets the step
    // armed for it there.
    void queueKey(int32_t code) {
        for (int32_t type : {0x100, 0x101}) {
            GrEvent e;
            e.type = type;
            e.keysym = code;
            time_ += 10;
            e.time = time_;
            feed_->post(e);
        }
    }
    // Runs the loop until it has no work: listings run on workers, and the
    // loop polls for them as long as they take.
    void drainWork() {
        while (app_->peekEvent()) app_->runPass(false);
    }

private:
    void arm() {
        if (armed_ || steps_.empty()) return;
        armed_ = true;
        stepWatcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            FXWindow* m = app_->getModalWindow();
            if (steps_.empty() || !m || !m->shown() || !steps_.front().when(m)) {
                app_->addChore(&stepWatcher_, 1);
                return 1;
            }
            pump();
            Step s = std::move(steps_.front());
            steps_.pop_front();
            armed_ = false;
            s.act();
            arm();
            return 1;
        };
        app_->addChore(&stepWatcher_, 1);
    }

    struct Step {
        std::function<bool(FXWindow*)> when;
        std::function<void()> act;
    };
    AppKit::Recorder stepWatcher_;
    std::deque<Step> steps_;
    bool armed_ = false;
};

}  // namespace QKit
