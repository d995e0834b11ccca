// The log viewer's dialog run modally on the stand-in screen: one dialog at
// a time, the notice of older logs, the paging buttons and the Help button.
// What happens while it is open is watched by a short timer.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fox_supp/fxq_message_box.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/catalogue.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_view_dialog.h"
#include "products/imager/logview/fxq_log_view_panel.h"
#include "products/imager/logview/tests/log_test_support.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"

using LogTest::LogFolder;
using LogTest::Text;

namespace {

constexpr int64_t kBase = 1147873502;  // 2006-05-17 13:45:02 UTC

// The tests need a help handler only to be installed, so this one ignores the request and answers
// true.
bool NoHelp(FXQHelpRequest*) {
    return true;
}

// openViewer blocks until the dialog closes, so each test hands run() a step that a repeating
// short timer calls from inside the modal loop. The timer also answers notice boxes by itself and
// keeps their texts in notices_. Steps copy what they see into the test's locals, which are
// checked once run() has returned and the dialog is gone.
class LogViewDialogTest : public QKit::Stage {
protected:
    LogViewDialogTest() {
        screenW_ = 800;
        screenH_ = 600;
    }
    // The timer points at watch_, a member of this fixture, so it is removed, and the browser
    // released, before the base's teardown.
    void TearDown() override {
        if (timer_) app_->removeTimeout(timer_);
        browser_ = FXQBrowserRef();
        QKit::Stage::TearDown();
    }
    // Writes op-0.log, op-1.log and so on, one minute apart, with the same time in the event and
    // on the file: op-2 gets kBase + 120 in both. The files must exist before the browser is made
    // and turned to its last page, and b() is usable only after this call.
    void writeFiles(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            folder_.writeRaw("op-" + n + ".log", "<log uuid=\"u" + n +
                                                     "\"><event id=\"1\" level=\"2\" module=\"1\" "
                                                     "code=\"3\" time=\"" +
                                                     std::to_string(kBase + 60 * i) +
                                                     "\" message=\"run " + n + "\"/></log>");
            folder_.setTime("op-" + n + ".log", kBase + 60 * i);
        }
        browser_ = FXQLogBrowser::create(qapp_, FXString(u"*.log"));
        b()->addFolder(folder_.dir());
        b()->showLastPage(false);
    }
    FXQLogBrowser* b() { return static_cast<FXQLogBrowser*>(browser_.get()); }
    // Opens the viewer modally; the step runs at each poll while a modal
    // window is up, until it answers true.
    void run(std::function<bool(FXWindow*)> step) {
        step_ = std::move(step);
        watch_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type != MsgTimeout) return 0;
            // Armed again first: what the step starts may run a loop of
            // its own (a notice box) inside this call.
            timer_ = app_->addTimeout(2, &watch_, 1);
            FXWindow* modal = app_->getModalWindow();
            // Nothing is up yet, or it is not shown. The timer is already armed again, so the next
            // tick looks once more.
            if (!modal || !modal->shown()) return 1;
            if (auto* box = dynamic_cast<FXQMessageBoxImpl*>(modal)) {
                // A box may still be up at the next tick after its click; comparing the pointer
                // keeps its text from being recorded twice.
                if (box == handled_) return 1;
                handled_ = box;
                // The text is read before the click, which may take the box down.
                notices_.push_back(box->textView()->textLayout().text());
                clickOn(box->buttonRow()->getFirst());
            } else if (step_) {
                // Held out while it runs: a picture grab runs the loop.
                auto step = std::move(step_);
                // A moved-from std::function has no guaranteed state, so it is emptied explicitly;
                // a tick nested in the step then finds nothing to run.
                step_ = nullptr;
                // Pending events and chores are worked off first, so the step sees a settled
                // window.
                for (int i = 0; i < 3; ++i) {
                    pump();
                    while (qapp_->choreCount()) qapp_->runChore();
                }
                // A step that answered false goes back for the next tick. After true step_ stays
                // empty, and later ticks only deal with notice boxes.
                if (!step(modal)) step_ = std::move(step);
            }
            return 1;
        };
        // Armed before the viewer opens, because the next call does not return while the dialog is
        // up.
        timer_ = app_->addTimeout(2, &watch_, 1);
        FXQLogViewDialog::openViewer(qapp_, FXString(), b());
        // The handler arms a new timeout on each tick, so one is usually still pending here.
        if (timer_) timer_ = app_->removeTimeout(timer_);
        // A box of a later run could get the same address and would be skipped as already handled.
        handled_ = nullptr;
    }
    // The step's end: a click on Close.
    bool close(FXQLogViewDialog* dialog) {
        clickOn(dialog->getCancelButton());
        return true;
    }

    LogFolder folder_;
    FXQBrowserRef browser_;
    AppKit::Recorder watch_;
    FXTimerHandle timer_ = nullptr;
    std::function<bool(FXWindow*)> step_;
    // Collected over all runs of a test; run() does not clear it.
    std::vector<std::u16string> notices_;
    // Only compared, never dereferenced, since the box may be gone.
    FXQMessageBoxImpl* handled_ = nullptr;
};

TEST_F(LogViewDialogTest, OneDialogAtATimeAndTheNoticeOfOlderLogsOnce) {
    writeFiles(60);
    app_->getRegistry()->writeIntEntry(FXString(u"DontShow"), FXString(u"MoreLogAvailable"), 0);
    FXQLogViewDialog* seen = nullptr;
    bool pagingShown = false;
    std::u16string less, more;
    run([&](FXWindow* modal) {
        auto* dialog = dynamic_cast<FXQLogViewDialog*>(modal);
        if (!dialog) return false;
        seen = dialog;
        FXQLogViewPanel* panel = dialog->panel();
        // Taken before the click on Less. With 60 files and 50 to a page, the last page starts at
        // 10, hence "Previous 10 entries".
        pagingShown = panel->pagingGroup()->shown();
        less = Text(panel->lessButton()->getText());
        more = Text(panel->moreButton()->getText());
        // A click on Less shows the older files, and the counts follow.
        clickOn(panel->lessButton());
        for (int i = 0; i < 3; ++i) {
            pump();
            while (qapp_->choreCount()) qapp_->runChore();
        }
        // From offset 10 the page moves back to 0 and shows op-0 to op-49, which leaves 10 newer
        // files.
        EXPECT_EQ(b()->pageOffset(), 0u);
        EXPECT_EQ(Text(panel->lessButton()->getText()), u"Previous no entries");
        EXPECT_EQ(Text(panel->moreButton()->getText()), u"Next 10 entries");
        // Opening again selects the log in the open dialog.
        FXQLogViewDialog::openViewer(qapp_, FXString(u"u20"), nullptr);
        EXPECT_EQ(FXQLogViewDialog::openDialog(), dialog);
        EXPECT_EQ(app_->getModalWindow(), dialog) << "no second dialog";
        pump();
        // The uuid u20 was written into op-20.log, which lies in the page now shown.
        const FXQLogBrowserItem* current = FXQLogBrowserItem::cast(b()->getCurrentItem());
        EXPECT_TRUE(current && Text(current->getUuid()) == u"u20");
        return close(dialog);
    });
    // The pointer tells only that the step met the dialog; the dialog itself no longer exists.
    ASSERT_TRUE(seen);
    EXPECT_EQ(FXQLogViewDialog::openDialog(), nullptr) << "closed and gone";
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], u"The last 50 entries are shown. There are more log entries available.");
    EXPECT_TRUE(pagingShown);
    EXPECT_EQ(less, u"Previous 10 entries");
    EXPECT_EQ(more, u"Next no entries");
}

TEST_F(LogViewDialogTest, NoNoticeWhenTheUserChoseNotToSeeIt) {
    writeFiles(60);
    app_->getRegistry()->writeIntEntry(FXString(u"DontShow"), FXString(u"MoreLogAvailable"), 1);
    bool closed = false;
    run([&](FXWindow* modal) {
        auto* dialog = dynamic_cast<FXQLogViewDialog*>(modal);
        if (!dialog) return false;
        closed = close(dialog);
        return closed;
    });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(notices_.empty());
}

TEST_F(LogViewDialogTest, OnePageHidesThePagingAndHelpComesOnlyWithHelp) {
    writeFiles(3);
    for (bool withHelp : {false, true}) {
        SCOPED_TRACE(withHelp ? "with help" : "without help");
        // The handler stays set in the application, so the round without help has to come first.
        if (withHelp) qapp_->setHelpHandler(FXString(u"topics"), &NoHelp);
        // Both start as the opposite of what is expected, so a step that never ran fails the
        // checks.
        bool pagingShown = true, hasHelp = !withHelp;
        bool pictured = false;
        run([&](FXWindow* modal) {
            auto* dialog = dynamic_cast<FXQLogViewDialog*>(modal);
            if (!dialog) return false;
            pagingShown = dialog->panel()->pagingGroup()->shown();
            hasHelp = dialog->getHelpButton() != nullptr;
            // The topic the frame opens help at.
            EXPECT_EQ(dialog->handleMessage(nullptr, FXSEL(MsgCommand, FXQLogViewDialog::HelpTopic),
                                            nullptr),
                      int32_t(FXQLogViewDialog::kHelpTopicNumber));
            // The one reference picture is of the dialog without a Help button.
            if (!withHelp) pictured = WidgetKit::MatchesReference("log_view_dialog", grab(dialog));
            return close(dialog);
        });
        EXPECT_FALSE(pagingShown);
        EXPECT_EQ(hasHelp, withHelp);
        if (!withHelp) {
            EXPECT_TRUE(pictured);
        }
        EXPECT_TRUE(notices_.empty());
    }
}

// The program's logs with the storage folder name given by the caller: the
// log files of the maker's folder, that name and "Logs" are listed, those
// of another storage name are not.
TEST_F(LogViewDialogTest, TheProgramsLogsOfAGivenStorageName) {
    TestSupport::TempDir moved;
    setenv("ENV_TRACE_STORAGE_DIR", moved.Path().c_str(), 1);
    const std::string maker = Processor::MessageString(Processor::Msg::MakerName).ToUtf8();
    struct Case {
        const char* storage;
        int files;
    } cases[] = {{"Given", 3}, {"Other", 1}};
    // Both storage folders are filled before either is listed: mixing them would count 4 instead
    // of 3 or 1, and counting notes.txt would add one more.
    for (const Case& c : cases) {
        const std::filesystem::path logs =
            std::filesystem::path(moved.Path()) / maker / c.storage / "Logs";
        std::filesystem::create_directories(logs);
        for (int i = 0; i < c.files; ++i)
            std::ofstream(logs / ("op-" + std::to_string(i) + ".log"))
                << "<log uuid=\"u" << i << "\"></log>";
        std::ofstream(logs / "notes.txt") << "not a log";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storage);
        FXQBrowserRef ref =
            FXQLogViewDialog::programLogs(qapp_, FXString::fromNarrow(c.storage, nullptr));
        auto* logs = static_cast<FXQLogBrowser*>(ref.get());
        EXPECT_EQ(logs->fileCount(), uint32_t(c.files));
    }
    // The environment belongs to the whole process, and later tests must not look into the removed
    // folder.
    unsetenv("ENV_TRACE_STORAGE_DIR");
}

}  // namespace
