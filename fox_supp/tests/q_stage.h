// The widget layer's test stage: the toolkit test kit's screen, window
// classes and scripted input, with the widget layer's application in place
// of the toolkit's. Input reaches the application only through the kit's
// input queue; a worker thread may post into it too.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/posix_dir.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_message_box.h"
#include "graphics/event_queue.h"
#include "processor/resources/resources.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/tests/kit/widget_kit.h"

namespace QKit {

class Stage : public WidgetKit::Stage {
protected:
    void SetUp() override {
        installDesktop();
        stage_ =
            std::make_unique<AppKit::Stage>(AppKit::ModeOf(screenW_, screenH_, bitsPerPixel()));
        feed_ = std::make_unique<AppKit::InputFeed>();
        installInputHooks();
        qapp_ = makeApp();
        app_.reset(qapp_);
        AppKit::Init(*app_, args_);
        beforeCreate();
        app_->create();
        pump();
        root_ = app_->getRootWindow();
    }
    void TearDown() override {
        WidgetKit::Stage::TearDown();
        FXQJoins() = FXQJoinSlots{};
    }
    // The application of the stage; a stage of a program's layer makes its
    // own (the stage owns it).
    virtual FXQorvaneApp* makeApp() {
        return new FXQorvaneApp(FXString(u"App"), FXString(u"Vendor"));
    }
    // Runs before the application's create.
    virtual void beforeCreate() {}
    // An event into the input queue without running the loop (any thread).
    void queue(int32_t type, int32_t x, int32_t y) {
        GrEvent e;
        e.type = type;
        e.x = x;
        e.y = y;
        eventTime_ += 5000;
        e.time = eventTime_;
        feed_->post(e);
    }
    // A click in the middle of a window, by its screen position.
    void clickOn(FXWindow* w) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        x += w->getWidth() / 2;
        y += w->getHeight() / 2;
        motion(x, y);
        press(x, y);
        release(x, y);
    }
    void queueClick(int32_t x, int32_t y) {
        queue(0x01, x, y);
        queue(0x02, x, y);
        queue(0x04, x, y);
    }
    // Runs passes that may block until the condition holds (the loop is
    // woken by what makes it true).
    template <class F>
    void runUntil(F done) {
        while (!done()) app_->runOneEvent();
    }

    // The action runs once a message box is up, inside its modal loop.
    void whenBoxShown(std::function<void(FXQMessageBoxImpl*)> fn) {
        boxAction_ = std::move(fn);
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            auto* box = dynamic_cast<FXQMessageBoxImpl*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto fn = std::move(boxAction_);
            boxAction_ = nullptr;
            if (fn) fn(box);
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    // The action runs once a modal window of the type is up.
    template <class W>
    void whenModal(std::function<void(W*)> fn) {
        modalAction_ = [fn](FXWindow* w) {
            if (auto* t = dynamic_cast<W*>(w)) {
                fn(t);
                return true;
            }
            return false;
        };
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            FXWindow* w = app_->getModalWindow();
            if (!w || !w->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto fn = std::move(modalAction_);
            modalAction_ = nullptr;
            if (fn && !fn(w)) {
                modalAction_ = std::move(fn);
                app_->addChore(&watcher_, 1);
            }
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    // The button captions of a message box, in order.
    static std::vector<std::string> captions(FXQMessageBoxImpl* box) {
        std::vector<std::string> out;
        for (FXWindow* c = box->buttonRow()->getFirst(); c; c = c->getNext()) {
            std::string s;
            static_cast<FXLabel*>(c)->getText().str().toUTF8String(s);
            out.push_back(s);
        }
        return out;
    }

    FXQorvaneApp* qapp_ = nullptr;
    std::atomic<uint32_t> eventTime_{1000000};
    AppKit::Recorder watcher_;
    std::function<void(FXQMessageBoxImpl*)> boxAction_;
    std::function<bool(FXWindow*)> modalAction_;
};

// A working folder of the test's own for its life, which also stands for
// the program's folder of loose resources (such as "splash.png"): the
// program here is the test binary, and tests of other processes run beside
// this one in the same build folder.
class WorkingFolder {
public:
    WorkingFolder() {
        char here[4096];
        if (getcwd(here, sizeof here)) old_ = here;
        EXPECT_EQ(chdir(dir_.Path().c_str()), 0) << dir_.Path();
        // The process keeps the folder it first looked in.
        ForgetCurrentPosixDirForTests();
        Processor::detail::SetResourceFolderForTests(dir_.Path());
    }
    ~WorkingFolder() {
        Processor::detail::SetResourceFolderForTests(std::string());
        if (!old_.empty()) {
            EXPECT_EQ(chdir(old_.c_str()), 0) << old_;
        }
        ForgetCurrentPosixDirForTests();
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    TestSupport::TempDir dir_;
    std::string old_;
};

}  // namespace QKit
