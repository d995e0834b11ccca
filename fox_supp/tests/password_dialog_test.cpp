// The password dialog on the stand-in screen: its three layouts (typed
// into through the input queue), a mismatch that keeps it open, the focus
// rules, the wiped fields, and the application's logon prompt over it
// handing typed credentials to a folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "file/control_codes.h"
#include "file/mount/volume/share_access.h"
#include "file/posix_dir.h"
#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_password_dialog.h"
#include "fox_supp/tests/prompt_typist.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/event_queue.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_text_field.h"

namespace {

constexpr int32_t kReturn = 0xFF0D, kEscape = 0xFF1B, kTab = 0xFF09;

std::string Narrow(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

class PasswordDialog : public QKit::Stage {
protected:
    PasswordDialog() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void TearDown() override {
        FXQJoins().makeLogonPrompt = nullptr;
        QKit::Stage::TearDown();
    }
    // Runs fn on the GUI thread once the window is modal and shown.
    void whenModal(std::function<bool(FXWindow*)> which, std::function<void()> fn) {
        watcher_.action = [this, which, fn](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgChore) return 0;
            FXWindow* m = app_->getModalWindow();
            if (!m || !m->shown() || !which(m)) {
                app_->addChore(&watcher_, 1);
                return 1;
            }
            pump();
            // A copy: the call may set a new action, which ends this one.
            std::function<void()> run = fn;
            run();
            return 1;
        };
        app_->addChore(&watcher_, 1);
    }
    void whenShown(FXWindow* dialog, std::function<void()> fn) {
        whenModal([dialog](FXWindow* m) { return m == dialog; }, std::move(fn));
    }
    AppKit::Recorder watcher_;
};

TEST_F(PasswordDialog, TheThreeLayoutsAnswerWhatWasTyped) {
    using namespace FXQPasswordOption;
    struct Case {
        uint32_t options;
        const char* typed[3];  // into the fields in their order
        const char* user;
        const char* password;
        const char* newPassword;
        const char* picture;
    } cases[] = {
        {0, {"secret", nullptr, nullptr}, "", "secret", "", "password_dialog_plain"},
        {UserName, {"alice", "secret", nullptr}, "alice", "secret", "", "password_dialog_user"},
        {Change, {"old1", "new2", "new2"}, "", "old1", "new2", "password_dialog_change"},
        {Change | NoOld, {"new2", "new2", nullptr}, "", "", "new2", nullptr},
    };
    for (const Case& c : cases) {
        FXQPasswordDialog dialog(root_, FXString(u"Password"),
                                 FXString(u"Type the password of the archive."), c.options);
        EXPECT_EQ(dialog.userField() != nullptr, (c.options & UserName) != 0);
        EXPECT_EQ(dialog.newPasswordField() != nullptr, (c.options & Change) != 0);
        EXPECT_EQ(dialog.passwordField() == nullptr, (c.options & NoOld) != 0);
        // The buttons explain themselves on the status line, not in a tip.
        EXPECT_EQ(Narrow(dialog.acceptButton()->getStatusHelp()),
                  "Closes the dialog box and saves any changes you have made.");
        EXPECT_EQ(Narrow(dialog.acceptButton()->getTipText()), "");
        std::string user, password, newPassword;
        whenShown(&dialog, [&] {
            for (int i = 0; i < 3 && c.typed[i]; ++i) {
                if (i == 0) {
                    // The first field of the layout takes the keyboard.
                    FXTextField* first = dialog.userField()       ? dialog.userField()
                                         : dialog.passwordField() ? dialog.passwordField()
                                                                  : dialog.newPasswordField();
                    if (!first->hasFocus()) clickOn(first);
                } else {
                    key(kTab);
                }
                typeText(c.typed[i]);
            }
            if (c.picture) {
                EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(&dialog)));
            }
            key(kReturn);
        });
        ASSERT_EQ(dialog.execute(PLACEMENT_SCREEN), 1) << c.options;
        EXPECT_EQ(Narrow(dialog.getUserName()), c.user);
        EXPECT_EQ(Narrow(dialog.getPassword()), c.password);
        EXPECT_EQ(Narrow(dialog.getNewPassword()), c.newPassword);
        // Once read, the fields are overwritten and emptied.
        dialog.wipeFields(true);
        EXPECT_EQ(Narrow(dialog.getPassword()), "");
        EXPECT_EQ(Narrow(dialog.getNewPassword()), "");
        EXPECT_EQ(Narrow(dialog.getUserName()), "");
    }
}

// A new password that differs from its confirmation is told (a message
// box, closed here by the Escape queued behind the Return) and keeps the
// dialog open with the fields as typed; equal texts (even empty) close it.
TEST_F(PasswordDialog, AMismatchKeepsItOpen) {
    FXQPasswordDialog dialog(root_, FXString(u"Change"), FXString(u"New password"),
                             FXQPasswordOption::Change | FXQPasswordOption::NoOld);
    bool stillOpen = false, toldMismatch = false;
    std::string newTyped, confirmTyped;
    whenShown(&dialog, [&] {
        clickOn(dialog.newPasswordField());
        typeText("abc");
        key(kTab);
        typeText("abd");
        // A helper answers the message once it is modal; the GUI thread
        // lets go of its lock only while its loop waits.
        std::atomic<bool> told{false};
        std::thread answer([&] {
            for (;;) {
                GrEventQueue::lockGui();
                FXWindow* m = app_->getModalWindow();
                const bool box = dynamic_cast<FXQMessageBoxImpl*>(m) && m->shown();
                GrEventQueue::unlockGui();
                if (box) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            told = true;
            for (int32_t type : {0x100, 0x101}) {
                GrEvent e;
                e.type = type;
                e.keysym = kEscape;
                eventTime_ += 5000;
                e.time = eventTime_;
                feed_->post(e);
            }
        });
        key(kReturn);
        answer.join();
        toldMismatch = told.load();
        stillOpen = app_->getModalWindow() == &dialog && dialog.shown();
        newTyped = Narrow(dialog.newPasswordField()->getText());
        confirmTyped = Narrow(dialog.confirmField()->getText());
        dialog.confirmField()->setText(FXString());
        dialog.newPasswordField()->setText(FXString());
        clickOn(dialog.acceptButton());  // both empty: equal, accepted
    });
    EXPECT_EQ(dialog.execute(PLACEMENT_SCREEN), 1);
    EXPECT_TRUE(toldMismatch);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(newTyped, "abc");
    EXPECT_EQ(confirmTyped, "abd");
    EXPECT_EQ(Narrow(dialog.getNewPassword()), "");
}

TEST_F(PasswordDialog, FocusFollowsTheGivenTexts) {
    FXQPasswordDialog dialog(root_, FXString(u"Logon"), FXString(u"Log on"),
                             FXQPasswordOption::UserName);
    dialog.create();
    dialog.show(PLACEMENT_SCREEN);
    pump();
    EXPECT_TRUE(dialog.userField()->hasFocus());
    dialog.setUserName(FXString());
    pump();
    EXPECT_TRUE(dialog.userField()->hasFocus());
    dialog.setUserName(FXString(u"bob"));
    pump();
    EXPECT_TRUE(dialog.passwordField()->hasFocus());
    dialog.hide();
}

// A local folder that records the credentials handed to it.
class Folder : public posix_dir {
public:
    explicit Folder(std::string path) : posix_dir(std::move(path)) {}
    void Control(control_message* m) override {
        if (m->tag == ControlTag::ShareCredentials) {
            auto* c = static_cast<ShareCredentialsMessage*>(m);
            user = c->user ? std::u16string(c->user) : u"";
            password = c->password ? std::u16string(c->password) : u"";
            calls += 1;
            return;
        }
        posix_dir::Control(m);
    }
    std::u16string user, password;
    int32_t calls = 0;
};

// The network layer's share-access slot asks through the password dialog:
// the typed user and password reach the folder; Cancel hands over nothing.

TEST_F(PasswordDialog, TheLogonPromptHandsTypedCredentialsToTheFolder) {
    FXQInstallPasswordDialog();
    FXQorvaneApp::setProgramTexts(FXString(u"Tessar"), FXString(u"Logon"),
                                  FXString(u"Log on to {0}"));
    TestSupport::TempDir dir;
    Folder folder(dir.Path());
    ShareAccessHandler handler = GetShareAccessHandler();
    ASSERT_NE(handler, nullptr);
    std::atomic<bool> userPreset{false};
    {
        QKit::PromptTypist typist(app_.get(), feed_.get(), &eventTime_,
                                  [&](QKit::PromptTypist& t, int, FXQPasswordDialog* d) {
                                      userPreset = Narrow(d->getUserName()) == "bob";
                                      t.click(d->passwordField());
                                      t.type("s3cret");
                                      t.click(d->acceptButton());
                                  });
        EXPECT_TRUE(handler(&folder, u"bob"));
    }
    EXPECT_TRUE(userPreset.load());
    EXPECT_EQ(folder.calls, 1);
    EXPECT_EQ(folder.user, u"bob");
    EXPECT_EQ(folder.password, u"s3cret");
    {
        QKit::PromptTypist typist(app_.get(), feed_.get(), &eventTime_,
                                  [&](QKit::PromptTypist& t, int, FXQPasswordDialog* d) {
                                      t.click(d->passwordField());
                                      t.type("wrong");
                                      t.key(kEscape);
                                  });
        EXPECT_FALSE(handler(&folder, u"bob"));
    }
    EXPECT_EQ(folder.calls, 1);
}

}  // namespace
