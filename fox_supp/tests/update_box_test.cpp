// The update message box on the stand-in screen: shown from a worker while
// the GUI thread serves events, a ticked box remembered in the settings under "DontShow"
// (and read back by the next start of the program), nothing stored without
// a key, and the button row's equal widths.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "fox_supp/fxq_update_box.h"
#include "fox_supp/tests/q_stage.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"

namespace {

class UpdateBox : public QKit::Stage {
protected:
    // Runs fn once an update box is modal and shown.
    void whenShown(std::function<void(FXQUpdateMessageBox*)> fn) {
        action_ = std::move(fn);
        watcher_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            auto* box = dynamic_cast<FXQUpdateMessageBox*>(app_->getModalWindow());
            if (!box || !box->shown()) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            auto fn = std::move(action_);
            action_ = nullptr;
            fn(box);
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    static FXCheckButton* checkBox(FXWindow* box) {
        FXCheckButton* found = nullptr;
        std::function<void(FXWindow*)> walk = [&](FXWindow* w) {
            for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
                if (auto* b = dynamic_cast<FXCheckButton*>(c)) found = b;
                walk(c);
            }
        };
        walk(box);
        return found;
    }
    // Shows the request from a worker thread while this thread serves
    // events; the answer.
    int32_t fromWorker(const FXQUpdateMessageRequest& r) {
        std::atomic<bool> done{false};
        std::atomic<int32_t> answer{-1};
        std::thread worker([&] {
            answer = showUpdateMessage(r);
            done = true;
            qapp_->wakeEventLoop();
        });
        runUntil([&] { return done.load(); });
        worker.join();
        return answer.load();
    }
    AppKit::Recorder watcher_;
    std::function<void(FXQUpdateMessageBox*)> action_;
    TestSupport::TempDir dir_;
};

TEST_F(UpdateBox, ATickedBoxIsRememberedAndTheNextStartShowsNothing) {
    FXQUpdateMessageRequest r;
    r.title = FXString(u"Update");
    r.text = FXString(u"A newer version is <b>available</b>.");
    r.key = FXString(u"UpdateCheck");
    r.offerCheckBox = true;
    whenShown([&](FXQUpdateMessageBox* box) {
        EXPECT_TRUE(WidgetKit::MatchesReference("update_box", grab(box)));
        clickOn(checkBox(box));
        clickOn(box->buttonRow()->getFirst());
    });
    EXPECT_EQ(fromWorker(r), 2);
    FXRegistry* reg = app_->getRegistry();
    EXPECT_EQ(reg->readIntEntry(FXString(u"DontShow"), r.key, 0), 1);
    // The settings file the program writes holds the section; a program
    // started afterwards reads it and answers 2 at once.
    const std::string path = dir_.File("prog.ini");
    ASSERT_TRUE(reg->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    EXPECT_NE(text.str().find("[DontShow]"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("UpdateCheck"), std::string::npos) << text.str();
    reg->deleteSection(FXString(u"DontShow"));
    ASSERT_TRUE(reg->loadFile(FXString::fromNarrow(path.c_str(), nullptr), false));
    EXPECT_EQ(fromWorker(r), 2);  // no box: nothing would close it
}

TEST_F(UpdateBox, WithoutAKeyNothingIsStored) {
    FXQUpdateMessageRequest r;
    r.title = FXString(u"Update");
    r.text = FXString(u"Check again later.");
    r.offerCheckBox = true;
    whenShown([&](FXQUpdateMessageBox* box) {
        clickOn(checkBox(box));
        EXPECT_TRUE(box->dontShowAgain());
        clickOn(box->buttonRow()->getFirst());
    });
    EXPECT_EQ(fromWorker(r), 2);
    EXPECT_FALSE(app_->getRegistry()->existingSection(FXString(u"DontShow")));
}

TEST_F(UpdateBox, TheBoxBelongsToTheFirstShownWindowUpThroughTheOwners) {
    FXDialogBox main(root_, FXString(u"Main"), DECOR_TITLE | DECOR_BORDER, 10, 10, 200, 120);
    main.create();
    main.show();
    // A dialog of the main window that is hidden: its parent is the screen.
    FXDialogBox hidden(&main, FXString(u"Hidden"), DECOR_TITLE | DECOR_BORDER, 20, 20, 150, 90);
    hidden.create();
    pump();
    ASSERT_FALSE(hidden.shown());
    struct Case {
        const char* name;
        FXWindow* asking;
        FXWindow* owner;
        bool windowMenu;
    } cases[] = {
        {"a hidden dialog of the main window", &hidden, &main, false},
        {"a shown window", &main, &main, false},
        {"no window", nullptr, root_, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXQUpdateMessageRequest r;
        r.title = FXString(u"Update");
        r.text = FXString(u"Whose box?");
        r.asking = c.asking;
        FXWindow* owner = nullptr;
        uint32_t options = 0;
        whenShown([&](FXQUpdateMessageBox* box) {
            owner = box->getOwner();
            options = box->getOptions();
            clickOn(box->buttonRow()->getFirst());
        });
        EXPECT_EQ(fromWorker(r), 2);
        EXPECT_EQ(owner, c.owner);
        EXPECT_EQ((options & DECOR_MENU) != 0, c.windowMenu);
    }
}

TEST_F(UpdateBox, ButtonsShareTheWidestWidthAtLeastEighty) {
    FXQUpdateMessageBox box(root_, FXString(u"Update"), FXString(u"x"), false);
    FXWindow* ok = box.buttonRow()->getFirst();
    box.getDefaultWidth();
    EXPECT_EQ(ok->getWidth(), 80);
    auto* wide = new FXButton(box.buttonRow(), FXString(u"Remind me much later"), nullptr, &box,
                              FXQUpdateMessageBox::First, 0x106100, 0, 0, 0, 0, 5, 5, 2, 2);
    const int32_t want = wide->getDefaultWidth();
    ASSERT_GT(want, 80);
    box.equalizeButtons();
    EXPECT_EQ(ok->getWidth(), want);
    EXPECT_EQ(wide->getWidth(), want);
}

}  // namespace

namespace {

// Under the skinned look the check box and the button draw their skins.
class SkinnedUpdateBox : public UpdateBox {
protected:
    SkinnedUpdateBox() { skinned_ = true; }
};

TEST_F(SkinnedUpdateBox, Picture) {
    FXQUpdateMessageRequest r;
    r.title = FXString(u"Update");
    r.text = FXString(u"A newer version is <b>available</b>.");
    r.offerCheckBox = true;
    whenShown([&](FXQUpdateMessageBox* box) {
        EXPECT_TRUE(WidgetKit::MatchesReference("update_box_skinned", grab(box)));
        clickOn(box->buttonRow()->getFirst());
    });
    EXPECT_EQ(fromWorker(r), 2);
}

}  // namespace
