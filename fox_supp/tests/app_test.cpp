// The application object: named fonts and colours, the picture caches, the
// error catch of the event loop (driven by scripted clicks), help, the
// logon prompt through the network layer's share-access slot and the join
// slots that later widgets fill.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "file/control_codes.h"
#include "file/mount/volume/share_access.h"
#include "file/posix_dir.h"
#include "graphics/standin/fb_standin.h"
#include "processor/errors_runtime.h"
#include "processor/nls/text_services.h"
#include "processor/resources/resources.h"
#include "processor/tests/nls_test_support.h"
#include "q_stage.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_desktop.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_packer.h"

namespace {

using App = QKit::Stage;

// A named resource is found as one integer with the kind in the upper 16 bits and the index in the
// lower ones, so "helptitlefont" gives (FXResFont << 16) | 8. The expected fonts are derived from
// the application's own fonts 0 and 1, so the table holds whatever those are set to.
TEST_F(App, NamedResourcesAndTheirDefaults) {
    FXFontSpec normal, bold;
    qapp_->getFont(0)->getFontDesc(normal);
    qapp_->getFont(1)->getFontDesc(bold);
    // Adds 300 but stops at 900: 400 becomes 700, and 700 becomes 900 rather than 1000.
    auto heavier = [](int32_t w) { return w + 300 > 900 ? 900 : w + 300; };
    struct FontCase {
        const char* name;
        uint32_t index;
        FXFontSpec base;
        int32_t size;
        int32_t weight;
        uint32_t hints;
    } fonts[] = {
        {"helptitlefont", 8, normal, normal.size * 2, heavier(normal.weight), 0x2800},
        {"helptitle1font", 9, normal, int32_t(uint32_t(normal.size) * 3 / 2),
         heavier(normal.weight), 0x2800},
        {"helptitle2font", 10, bold, bold.size * 5 / 4, bold.weight, 0x2800},
        {"helpfigurefont", 11, normal, normal.size * 5 / 4, normal.weight, 0x2801},
        {"categorytitle", 12, normal, int32_t(uint32_t(normal.size) * 3 / 2),
         heavier(normal.weight), 0x2800},
        {"grouptitle", 13, bold, bold.size * 5 / 4, bold.weight, 0x2800},
    };
    // Sizes are integer arithmetic that rounds down, and the order of the steps matters: 90 * 5 /
    // 4 is 112, while 90 / 4 * 5 would be 110. The hints in the table are added to those of the
    // base font and do not replace them.
    for (const FontCase& c : fonts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qapp_->findResource(FXResFont, c.name, false),
                  int32_t((FXResFont << 16) | c.index));
        FXFontSpec d;
        ASSERT_TRUE(qapp_->getDefaultFontDesc(c.index, d));
        EXPECT_EQ(d.faceText(), c.base.faceText());
        EXPECT_EQ(d.size, c.size);
        EXPECT_EQ(d.weight, c.weight);
        EXPECT_EQ(d.hints, c.base.hints | c.hints);
    }
    struct ColourCase {
        const char* name;
        uint32_t index;
        FXColor value;
    } colours[] = {
        {"bannergradient1", 15, 0xffcc6633u},
        {"bannergradient2", 16, 0xffa05028u},
        {"bannertitle", 17, 0xfffffafau},
        {"bannertext", 18, 0xfffff0f0u},
    };
    for (const ColourCase& c : colours) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qapp_->findResource(FXResColor, c.name, false),
                  int32_t((FXResColor << 16) | c.index));
        // Starts at 0, which no row expects, so a call that reports success without writing a
        // value fails the comparison.
        FXColor v = 0;
        ASSERT_TRUE(qapp_->getDefaultColor(c.index, v));
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(qapp_->getColor(c.index).color(), c.value);
    }
    // The banner colour is the same value as colour 15, "bannergradient1".
    EXPECT_EQ(qapp_->getBannerColor(), 0xffcc6633u);
}

int32_t gMadeImages = 0;
// Each call returns a new picture, so equal pointers prove a cache hit, and the counter tells how
// often the cache had to ask.
FXId* CountingImage(FXApp* app, const char*, uint32_t options) {
    gMadeImages += 1;
    return new FXImage(app, nullptr, options, 2, 2);
}

TEST_F(App, AddressKeyedCacheHitsAndMisses) {
    // Two named arrays always have different addresses, whereas two equal string literals may be
    // merged into one. They are static so that the addresses the cache keeps as keys stay valid
    // after the test returns.
    static const char first[] = "pic.png";
    static const char second[] = "pic.png";
    auto* saved = FXDesktop().makeImage;
    FXDesktop().makeImage = &CountingImage;
    gMadeImages = 0;
    FXId* a = qapp_->getImage(first, 0);
    FXId* again = qapp_->getImage(first, 0);
    FXId* b = qapp_->getImage(second, 0);
    // The slot is shared by the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    FXDesktop().makeImage = saved;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, again);
    // Equal characters at another address are another entry.
    EXPECT_NE(a, b);
    // Three requests, two addresses, two pictures made.
    EXPECT_EQ(gMadeImages, 2);
    // Cached pictures stay until the application goes.
    qapp_->releaseResource(a);
    // Releasing does not take the entry out: the same pointer comes back although the counting
    // function is no longer installed.
    EXPECT_EQ(qapp_->getImage(first, 0), a);
}

TEST_F(App, TextKeyedCacheReadsTheResourceOnce) {
    TestSupport::TempDir dir;
    // 3 x 2 pixels need six values. The width of 3 is checked later to show that the picture
    // really came from this file.
    ASSERT_TRUE(GrWritePng(dir.File("banner.png"), 3, 2, std::vector<uint32_t>(6, 0x00336699)));
    // The folder stands for the program's folder of loose resources.
    Processor::detail::SetResourceFolderForTests(dir.Path());
    // Going through c_str gives the second string a buffer of its own, so a hit can only come from
    // comparing characters, not addresses.
    const std::string name1 = "banner.png", name2 = std::string(name1.c_str());
    FXId* a = qapp_->getImage(FXString::fromNarrow(name1.c_str(), nullptr), 0);
    FXId* b = qapp_->getImage(FXString::fromNarrow(name2.c_str(), nullptr), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(static_cast<FXImage*>(a)->getWidth(), 3);
    // A missing file gives null and is not cached: once it exists, it is read.
    EXPECT_EQ(qapp_->getImage(FXString::fromNarrow("later.png", nullptr), 0), nullptr);
    ASSERT_TRUE(GrWritePng(dir.File("later.png"), 1, 1, std::vector<uint32_t>(1, 0)));
    EXPECT_NE(qapp_->getImage(FXString::fromNarrow("later.png", nullptr), 0), nullptr);
    // Undone before dir goes, since the folder is removed with it.
    Processor::detail::SetResourceFolderForTests(std::string());
}

// --- the error catch ---

struct Presented {
    // Error codes in the order in which they were presented; the length doubles as the number of
    // calls.
    std::vector<uint32_t> codes;
    // What the presenter returns: true carries on, false makes the application exit.
    bool answer = true;
};
// The presenter slot is a plain function pointer that cannot carry state, so RecordError reaches
// the fixture's record through this global. It must be set before an error can be presented.
Presented* gPresented = nullptr;

bool RecordError(FXQorvaneApp*, FXWindow*, const Common::Error& e) {
    gPresented->codes.push_back(e.Code());
    return gPresented->answer;
}

// Sets up a real button whose command handler throws, so the error travels from the handler
// through the toolkit's dispatch up to the event loop, as it would in use.
class ErrorCatch : public App {
protected:
    void SetUp() override {
        App::SetUp();
        gPresented = &presented_;
        FXQJoins().presentError = &RecordError;
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        // Not passed to keep, because the packer owns its children and deletes the button with
        // itself.
        new FXButton(
            top_, FXString(u"Go"), nullptr, &target_, 21,
            BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 10,
            10, 60, 24);
        place(top_, 0, 0, 100, 50);
        // Answers 0, not handled, to everything except the button's command. The button sends its
        // target other messages too, and throwing on those would record errors no click caused.
        target_.action = [](AppKit::Recorder&, uint32_t type, uint32_t id, void*) -> int32_t {
            if (type != MsgCommand || id != 21) return 0;
            throw Common::MakeErrorRecord(COMMON_HERE, Processor::Err::AccessDenied);
        };
    }
    void TearDown() override {
        // Cleared because RecordError would otherwise write through it into a fixture that is
        // about to go.
        gPresented = nullptr;
        App::TearDown();
    }
    // A click through the input queue, run by the event loop's own passes.
    void click() {
        // The middle of the button: 10 + 60 / 2 = 40 and 10 + 24 / 2 = 22. The loop then runs
        // until both the scripted input and the application's own queue are empty, so the click is
        // fully handled when this returns.
        queueClick(40, 22);
        while (feed_->waiting() > 0 || app_->peekEvent()) app_->runOneEvent();
    }
    Presented presented_;
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

TEST_F(ErrorCatch, AnErrorFromAClickHandlerReachesThePresenter) {
    click();
    EXPECT_EQ(presented_.codes, std::vector<uint32_t>{Processor::Err::AccessDenied});
    EXPECT_FALSE(qapp_->isExiting());
}

TEST_F(ErrorCatch, LeavingThePresenterEndsTheProgramAndLaterErrorsAreSwallowed) {
    presented_.answer = false;
    click();
    EXPECT_EQ(presented_.codes.size(), 1u);
    // A false answer does not stop the loop from inside the handler; it marks the application as
    // exiting.
    EXPECT_TRUE(qapp_->isExiting());
    click();
    // The second click throws again, but the count stays at 1: once the application is exiting,
    // errors no longer reach the presenter.
    EXPECT_EQ(presented_.codes.size(), 1u);
}

// --- help ---

int32_t gHelpAsked = 0;
// Succeeds only for the text "index", so a true result from showHelp also proves which topic was
// passed.
bool HelpHandler(FXQHelpRequest* r) {
    gHelpAsked += 1;
    return FXCharBuffer(r->text).c_str() == std::string("index");
}

struct Popup {
    int32_t made = 0;
    std::string text;
    FXPacker* window = nullptr;
    FXQorvaneApp* app = nullptr;
};
// MakePopup and the callback it posts are plain functions, so they share the test's Popup through
// this pointer.
Popup* gPopup = nullptr;

// Stands in for the real help popup. Showing a popup runs a modal loop that would wait for a user,
// so the end of that loop is queued beforehand. The callback runs only when the loop picks it up,
// and by then the window is already recorded.
FXWindow* MakePopup(FXWindow* asking, const FXString& text, int32_t, int32_t) {
    gPopup->made += 1;
    gPopup->text = FXCharBuffer(text).c_str();
    gPopup->window = new FXPacker(asking);
    // The popup ends its own loop at once, with code 0.
    gPopup->app->postToGui(
        [](void*) -> int32_t {
            gPopup->app->stopModal(gPopup->window, 0);
            return 0;
        },
        nullptr);
    return gPopup->window;
}

TEST_F(App, HelpFeatureHandlerAndPopup) {
    EXPECT_FALSE(qapp_->queryFeature());
    // A handler without a topic does not count as help being available; the feature is on only
    // after both are set.
    qapp_->setHelpHandler(FXString(), &HelpHandler);
    EXPECT_FALSE(qapp_->queryFeature());
    qapp_->setHelpHandler(FXString(u"index"), &HelpHandler);
    EXPECT_TRUE(qapp_->queryFeature());
    gHelpAsked = 0;
    // The request names no topic. HelpHandler still sees "index", so showHelp has filled in the
    // topic given to setHelpHandler.
    FXQHelpRequest plain;
    EXPECT_TRUE(qapp_->showHelp(&plain));
    EXPECT_EQ(gHelpAsked, 1);
    Popup popup;
    popup.app = qapp_;
    // Must be set before showHelp, because both the popup function and the posted callback read
    // it.
    gPopup = &popup;
    FXQJoins().makeHelpPopup = &MakePopup;
    auto* top = keep(new FXPacker(root_));
    place(top, 0, 0, 40, 40);
    FXQHelpRequest tip;
    // With this flag and a text of its own, the request goes to the popup slot instead of the
    // handler.
    tip.flags = 0x2;
    tip.window = top;
    tip.charText = "a tip";
    EXPECT_TRUE(qapp_->showHelp(&tip));
    EXPECT_EQ(popup.made, 1);
    EXPECT_EQ(popup.text, "a tip");
    EXPECT_EQ(gHelpAsked, 1);  // popup help never asks the handler
    // The record is local to this test, so the global must not outlive it.
    gPopup = nullptr;
}

// The toolkit shell's help command sends the toolkit's shorter record; it
// asks for the current topic (read as the widget layer's record it read
// past its end and crashed).
TEST_F(App, TheShellsHelpCommandAsksForTheCurrentTopic) {
    qapp_->setHelpHandler(FXString(u"index"), &HelpHandler);
    gHelpAsked = 0;
    auto* shell = keep(new FXPacker(root_));
    place(shell, 0, 0, 40, 40);
    // A different type from FXQHelpRequest, with no topic set here. The handler accepts only
    // "index", so a true result shows that the current topic was used.
    FXHelpRequest toolkit;
    toolkit.shell = shell;
    toolkit.x = 5;
    EXPECT_TRUE(qapp_->showHelp(&toolkit));
    EXPECT_EQ(gHelpAsked, 1);
}

// --- logon prompts ---

struct PromptLog {
    int32_t made = 0;
    uint32_t options = 0;
    std::string prompt;
    std::string initialUser;
    // One entry for each run of the dialog, so both the number of runs and the state during each
    // can be checked.
    std::vector<bool> suspendedDuringExecute;
    int32_t executed = 0;
    bool accept = true;
    // Asks for a second askLogon from inside execute. It is cleared on first use, so the nesting
    // goes one level deep.
    bool nest = false;
    // Starts as true, the opposite of what the test expects, so a nested call that never happened
    // is noticed. destroyedWithPassword starts as true for the same reason.
    bool nestedAnswer = true;
    bool destroyedWithPassword = true;
    FXQorvaneApp* app = nullptr;
    rio_dir* folder = nullptr;
};
PromptLog* gPromptLog = nullptr;

// Plays the user's part in the logon dialog: execute returns at once with the answer set in the
// log, and the object writes what it sees there, because it is destroyed before the test can look
// at it.
class FakePrompt : public FXQLogonPrompt {
public:
    // The last moment at which the password can be seen; the destructor notes whether it was wiped
    // by then.
    ~FakePrompt() override { gPromptLog->destroyedWithPassword = !password_.empty(); }
    void setUser(const FXString& user) override {
        // Keeps the first name that is not empty, so that later calls do not hide the user the
        // prompt was opened with.
        if (gPromptLog->initialUser.empty()) gPromptLog->initialUser = FXCharBuffer(user).c_str();
    }
    bool isShown() override { return shown_; }
    bool execute(uint32_t placement) override {
        EXPECT_EQ(placement, 4u);
        gPromptLog->executed += 1;
        gPromptLog->suspendedDuringExecute.push_back(gPromptLog->app->isSuspended());
        // The dialog counts as shown only while execute runs, which is the state a nested askLogon
        // meets.
        shown_ = true;
        if (gPromptLog->nest) {
            // Cleared before the call, so that a second execute, if one happened, would not nest
            // again without end.
            gPromptLog->nest = false;
            gPromptLog->nestedAnswer = gPromptLog->app->askLogon(gPromptLog->folder, u"inner");
            // The nested prompt did not resume what the outer one suspended.
            EXPECT_TRUE(gPromptLog->app->isSuspended());
        }
        shown_ = false;
        // Filled in even when the answer is a refusal. The password is there for the caller to
        // wipe, which keeps the destructor's check from passing on an empty field.
        password_ = FXString(u"secret");
        return gPromptLog->accept;
    }
    FXString getUser() override { return FXString(u"alice"); }
    FXString getPassword() override { return password_; }
    void clearPassword() override { password_ = FXString(); }

private:
    bool shown_ = false;
    FXString password_;
};

// Creates the dialog for the makeLogonPrompt slot. The caller takes ownership: the prompt is
// already destroyed when the logon call returns.
FXQLogonPrompt* MakePrompt(FXQorvaneApp*, FXWindow*, const FXString&, const FXString& prompt,
                           uint32_t options) {
    gPromptLog->made += 1;
    gPromptLog->options = options;
    gPromptLog->prompt = FXCharBuffer(prompt).c_str();
    return new FakePrompt;
}

// A local folder that records the credentials handed to it; it may be
// made to have no parent.
class Folder : public posix_dir {
public:
    // With parent = false, OpenDirectory returns null for every name, which makes the folder look
    // as if nothing lies above it.
    Folder(std::string path, bool parent) : posix_dir(std::move(path)), parent_(parent) {}
    posix_dir* OpenDirectory(const char16_t* name) override {
        if (!parent_) return nullptr;
        return posix_dir::OpenDirectory(name);
    }
    // Credentials reach a folder as a control message. This override copies the two texts, with
    // null turned into an empty text, and does not pass the message on; other messages go to the
    // local folder as usual.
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
    // Shows that the credentials were handed over once and not repeated.
    int32_t calls = 0;

private:
    bool parent_;
};

// Installs the fake prompt and the program's texts. The tests then start a logon either through
// the share-access handler or by calling askLogon directly.
class Logon : public App {
protected:
    void SetUp() override {
        App::SetUp();
        log_.app = qapp_;
        gPromptLog = &log_;
        FXQJoins().makeLogonPrompt = &MakePrompt;
        // In the third text {0} becomes the folder and {1} its parent.
        FXQorvaneApp::setProgramTexts(FXString(u"Tessar"), FXString(u"Logon"),
                                      FXString(u"Log on to {0} ({1})"));
    }
    void TearDown() override {
        gPromptLog = nullptr;
        App::TearDown();
    }
    PromptLog log_;
    TestSupport::TempDir dir_;
};

TEST_F(Logon, TheShareAccessSlotAsksThePromptAndHandsOverTheCredentials) {
    Folder folder(dir_.Path(), true);
    // Taken from the global slot and called as the network layer would call it, so the test also
    // covers the application having installed its handler.
    ShareAccessHandler handler = GetShareAccessHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_TRUE(handler(&folder, u"bob"));
    EXPECT_EQ(log_.made, 1);
    EXPECT_EQ(log_.options, 0x10320000u);
    // The user given by the caller is only the first suggestion; the folder receives "alice", the
    // name read back from the dialog.
    EXPECT_EQ(log_.initialUser, "bob");
    // The folders' native paths, as the local folder gives them.
    std::string parent = dir_.Path().substr(0, dir_.Path().rfind('/') + 1);
    // The folder's path ends in a slash and so does the parent's: for a folder /tmp/abc the text
    // would be "Log on to /tmp/abc/ (/tmp/)".
    EXPECT_EQ(log_.prompt, "Log on to " + dir_.Path() + "/ (" + parent + ")");
    EXPECT_EQ(folder.calls, 1);
    EXPECT_EQ(folder.user, u"alice");
    EXPECT_EQ(folder.password, u"secret");
    // The password is wiped from the dialog before it goes.
    EXPECT_FALSE(log_.destroyedWithPassword);
    // The queues are suspended while the dialog runs and resumed by the time the handler returns.
    EXPECT_EQ(log_.suspendedDuringExecute, std::vector<bool>{true});
    EXPECT_FALSE(qapp_->isSuspended());
}

TEST_F(Logon, NestedPromptsShareOneDialogAndSuspendOnce) {
    Folder folder(dir_.Path(), true);
    // The outer prompt calls askLogon again from its own execute. That inner call must return
    // false without making or running a second dialog, and must leave the queues suspended for the
    // outer one.
    log_.nest = true;
    log_.folder = &folder;
    EXPECT_TRUE(qapp_->askLogon(&folder, u"bob"));
    EXPECT_FALSE(log_.nestedAnswer);
    EXPECT_EQ(log_.made, 1);
    EXPECT_EQ(log_.executed, 1);
    EXPECT_FALSE(qapp_->isSuspended());
}

TEST_F(Logon, EveryEarlyFalseResumesTheQueues) {
    Folder noParent(dir_.Path(), false);
    Folder folder(dir_.Path(), true);
    // One row for each way to fail: no folder, no parent, no prompt function, and a dialog the
    // user cancels.
    struct Case {
        const char* name;
        rio_dir* folder;
        bool promptSlot;
        bool accept;
    } cases[] = {
        {"no folder", nullptr, true, true},
        {"no parent", &noParent, true, true},
        {"no prompt", &folder, false, true},
        {"cancelled", &folder, true, false},
    };
    // Each failure is followed by a normal logon. If a failing path left the queues suspended or
    // the nesting level raised, that second logon would be treated as nested and return false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXQJoins().makeLogonPrompt = c.promptSlot ? &MakePrompt : nullptr;
        log_.accept = c.accept;
        EXPECT_FALSE(qapp_->askLogon(c.folder, u"bob"));
        EXPECT_FALSE(qapp_->isSuspended());
        // The next prompt is an outermost one again.
        FXQJoins().makeLogonPrompt = &MakePrompt;
        log_.accept = true;
        // Read after the failing call, since the cancelled case has already run the dialog there.
        const int32_t before = log_.executed;
        EXPECT_TRUE(qapp_->askLogon(&folder, u"bob"));
        EXPECT_EQ(log_.executed, before + 1);
        EXPECT_TRUE(log_.suspendedDuringExecute.back());
        EXPECT_FALSE(qapp_->isSuspended());
    }
}

// Never called here; its address serves to recognise the handler that was in force before.
bool Sentinel(rio_dir*, const char16_t*) {
    return false;
}

TEST_F(Logon, HandlersChainAndRestore) {
    ShareAccessHandler installed = GetShareAccessHandler();
    // Removing brings back whatever was in the slot when the application installed its own
    // handler.
    qapp_->removeLogonHandler();
    ShareAccessHandler before = GetShareAccessHandler();
    EXPECT_NE(before, installed);
    // Another handler takes the slot while the application's is out, so the next install has to
    // remember this one and not the earlier one.
    SetShareAccessHandler(&Sentinel, true);
    qapp_->installLogonHandler();
    EXPECT_EQ(GetShareAccessHandler(), installed);
    qapp_->removeLogonHandler();
    EXPECT_EQ(GetShareAccessHandler(), &Sentinel);
    // The original handler goes back before the last install, so that the application's end
    // restores it and no trace of Sentinel remains for later tests.
    SetShareAccessHandler(before, true);
    qapp_->installLogonHandler();
    EXPECT_EQ(GetShareAccessHandler(), installed);
    // An application that goes takes its handler with it.
    app_.reset();
    // The object went with app_, so the plain pointer is cleared and TearDown does not meet a
    // dangling one.
    qapp_ = nullptr;
    EXPECT_EQ(GetShareAccessHandler(), before);
}

// --- slots ---

int32_t gIndicatorMade = 0;
FXWindow* gIndicator = nullptr;
// Records the window, so the test can check where the application put it; position and visibility
// are left to the caller.
FXWindow* MakeIndicator(FXWindow* parent, uint32_t options) {
    gIndicatorMade += 1;
    EXPECT_EQ(options, 0x3014u);
    gIndicator = new FXPacker(parent, 0, 0, 0, 30, 10);
    return gIndicator;
}

// The answer depends on the record's flags, so a Yes shows that the record itself got through to
// the messenger.
class Messages : public Processor::Messenger {
    PROCESSOR_IMPLEMENTS(Processor::Messenger)
public:
    uint32_t Show(const Processor::DaTextRecord& m) override {
        shown += 1;
        return m.flags ? Processor::Answer::Yes : Processor::Answer::No;
    }
    void Dismiss(uint32_t) override {}
    void DismissAll() override {}
    int32_t shown = 0;
};
int32_t gMessengersMade = 0, gMessengersUnbound = 0;

TEST_F(App, KeyboardIndicatorAndMessengerSlotsAreCalled) {
    gIndicatorMade = 0;
    FXQJoins().makeKeyboardIndicator = &MakeIndicator;
    FXQJoins().keyboardLayouts = [] { return int32_t(1); };
    qapp_->create();
    // With a single keyboard layout there is nothing to indicate, so no window is made; the second
    // create sees two layouts and makes one.
    EXPECT_EQ(gIndicatorMade, 0);
    FXQJoins().keyboardLayouts = [] { return int32_t(2); };
    qapp_->create();
    EXPECT_EQ(gIndicatorMade, 1);
    // In the screen's lower right corner, shown.
    ASSERT_NE(gIndicator, nullptr);
    EXPECT_TRUE(gIndicator->shown());
    // Right edge against right edge, and below it bottom against bottom: the indicator touches the
    // corner without reaching past the screen.
    EXPECT_EQ(gIndicator->getX() + gIndicator->getWidth(), root_->getWidth());
    EXPECT_EQ(gIndicator->getY() + gIndicator->getHeight(), root_->getHeight());

    gMessengersMade = gMessengersUnbound = 0;
    // Called when the first message is shown. The second message uses the same messenger, so the
    // count stays at 1.
    FXQJoins().makeMessenger = [](FXQorvaneApp*) {
        gMessengersMade += 1;
        return Processor::AutoRef<Processor::Messenger>(new Messages);
    };
    FXQJoins().unbindMessenger = [](Processor::Messenger*) { gMessengersUnbound += 1; };
    Processor::DaTextRecord m;
    m.flags = 1;
    EXPECT_EQ(qapp_->showMessage(m), Processor::Answer::Yes);
    EXPECT_EQ(qapp_->showMessage(m), Processor::Answer::Yes);
    EXPECT_EQ(gMessengersMade, 1);
    app_.reset();
    qapp_ = nullptr;
    // The application unbinds its messenger once when it goes, not after each message.
    EXPECT_EQ(gMessengersUnbound, 1);
}

// Number texts follow the locale in force when the application is created,
// not the one in force when something first formatted a number.
class AppTexts : public QKit::Stage {
protected:
    // Formats one number before the default locale changes and one after. Both use the services
    // made by the first call, which is why the second still has the old form.
    void beforeCreate() override {
        NlsTest::SetUpTextTests();
        early_ = Processor::FormatNumberText(1234.5);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("de_DE"), status);
        stale_ = Processor::FormatNumberText(1234.5);
    }
    void TearDown() override {
        // The stage goes first because the application still uses the text services that the next
        // call takes down.
        QKit::Stage::TearDown();
        NlsTest::TearDownTextTests();
    }
    // Kept as finished texts, because the test body runs after the application has replaced the
    // services that made them.
    Processor::String early_, stale_;
};

TEST_F(AppTexts, CreateTakesTheLocaleThenInForceAndDestroyLetsItGo) {
    EXPECT_EQ(early_, Processor::String(u"1,234.5"));
    // The services made before keep their locale until they are made again.
    EXPECT_EQ(stale_, early_);
    // Creating the application made the services again, now in the de_DE locale, with the point
    // for groups and the comma for decimals.
    EXPECT_EQ(Processor::FormatNumberText(1234.5), Processor::String(u"1.234,5"));
    UErrorCode status = U_ZERO_ERROR;
    // Changing the default alone has no effect on the existing services, so the German form stays
    // until destroy.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    EXPECT_EQ(Processor::FormatNumberText(1234.5), Processor::String(u"1.234,5"));
    // Destroy lets them go: the next number is made in the locale of then.
    qapp_->destroy();
    EXPECT_EQ(Processor::FormatNumberText(1234.5), Processor::String(u"1,234.5"));
}

}  // namespace
