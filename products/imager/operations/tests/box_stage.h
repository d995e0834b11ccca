// The stage of the operations' box tests: the stand-in screen with the
// disk-administration application, a box watch and a worker to report from.
#pragma once

#include <functional>
#include <string>

#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/diskadm/da_state.h"
#include "products/imager/dagui/tests/da_stage.h"

namespace OperationsKit {

constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B;

class BoxStage : public DaKit::Stage<DaKit::PlainApp> {
protected:
    void TearDown() override {
        stopWatch();
        DaProcessor::CancelFlag().store(0);
        DaKit::Stage<DaKit::PlainApp>::TearDown();
    }
    // Runs the action on the first box that comes up. The watch polls by a
    // short timer: a chore that posts itself again would always be work for
    // the GUI thread and keep the GUI lock from the worker.
    void watchBox(std::function<void(FXQMessageBoxImpl*)> fn) {
        action_ = std::move(fn);
        watch_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            timer_ = nullptr;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (box && box->shown()) {
                pump();
                auto fn = std::move(action_);
                action_ = nullptr;
                if (fn) fn(box);
            }
            if (action_) timer_ = app_->addTimeout(2, &watch_, 1);
            return 1;
        };
        timer_ = app_->addTimeout(2, &watch_, 1);
    }
    void stopWatch() {
        if (timer_) timer_ = app_->removeTimeout(timer_);
        action_ = nullptr;
    }
    // The report made on a pooled worker while the GUI thread serves events.
    void OnWorker(const std::function<void()>& call) {
        daApp_->executeAsync(
            [](void* p) -> int32_t {
                (*static_cast<const std::function<void()>*>(p))();
                return 0;
            },
            const_cast<std::function<void()>*>(&call));
    }
    static std::string BoxText(FXQMessageBoxImpl* box) {
        return DaKit::Narrow(FXString(box->textView()->textLayout().text().c_str()));
    }

    AppKit::Recorder watch_;
    FXTimerHandle timer_ = nullptr;
    std::function<void(FXQMessageBoxImpl*)> action_;
};

}  // namespace OperationsKit
