// tessar's main window on the widget layer's test stage: its page history
// (back and forward, cleared by a page verb, never by going back) and its
// smallest size.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/fxq_verbs.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/batch/verb_processor.h"
#include "products/tessar/fxq_ts_shell_window.h"

namespace {

class TessarShellWindow : public QKit::Stage {};

TEST_F(TessarShellWindow, TheHistoryFollowsThePagesAndThePageVerbsClearTheWayForward) {
    auto* shell = new FXQTSShellWindow(qapp_);
    shell->create();
    pump();
    EXPECT_EQ(shell->currentPageName(), "main");
    EXPECT_FALSE(shell->canGoBack());
    EXPECT_FALSE(shell->canGoForward());

    shell->showPage("category_backup_archives", true, true);
    EXPECT_EQ(shell->currentPageName(), "category_backup_archives");
    EXPECT_TRUE(shell->canGoBack());
    shell->goBack();
    EXPECT_EQ(shell->currentPageName(), "main");
    EXPECT_FALSE(shell->canGoBack());
    EXPECT_TRUE(shell->canGoForward()) << "back leaves the way forward";
    shell->goForward();
    EXPECT_EQ(shell->currentPageName(), "category_backup_archives");
    shell->goBack();
    // A page verb records the page and clears the forward history.
    shell->showPage("category_disk_tools", true, true);
    EXPECT_FALSE(shell->canGoForward());
    EXPECT_TRUE(shell->canGoBack());
    // An unknown page shows nothing: the current page stays.
    shell->showPage("no_such_page", false, false);
    EXPECT_EQ(shell->currentPageName(), "category_disk_tools");
    // Going back with an empty history does nothing.
    shell->goBack();
    shell->goBack();
    EXPECT_EQ(shell->currentPageName(), "main");
    EXPECT_FALSE(shell->canGoBack());
    delete shell;
}

TEST_F(TessarShellWindow, TheWindowNeverShrinksBelow320By200) {
    auto* shell = new FXQTSShellWindow(qapp_);
    shell->create();
    pump();
    const struct {
        int32_t width, height, wantWidth, wantHeight;
    } sizes[] = {{100, 50, 320, 200},
                 {319, 199, 320, 200},
                 {320, 200, 320, 200},
                 {500, 150, 500, 200},
                 {640, 480, 640, 480}};
    for (const auto& s : sizes) {
        shell->resize(s.width, s.height);
        pump();
        EXPECT_EQ(shell->getWidth(), s.wantWidth) << s.width << "x" << s.height;
        EXPECT_EQ(shell->getHeight(), s.wantHeight) << s.width << "x" << s.height;
    }
    delete shell;
}

// What the verb processor reported for one verb.
struct StateSink : Processor::VerbControl {
    int enables = 0;
    bool enabled = false;
    void Enable(bool on) override {
        ++enables;
        enabled = on;
    }
    void Check(bool) override {}
    void Determine(bool) override {}
    void Show(bool) override {}
};

// The verbs' states as the shell's controls ask for them, and what the verbs
// without a window do: the item menu's "start" has no current item on these
// pages (disabled, opens nothing); the slots of wizards that are not here
// are enabled and open nothing; the page verbs follow the history.
TEST_F(TessarShellWindow, VerbStatesAndTheVerbsThatOpenNothing) {
    auto* shell = new FXQTSShellWindow(qapp_);
    shell->create();
    pump();
    FXQVerbProcessor* verbs = shell->getVerbProcessor();
    const struct {
        const char* verb;
        bool enabled;
        bool runs;  // chosen, it answers 0 and opens nothing
    } cases[] = {
        {"start", false, true},
        {"system_restore", true, true},
        {"explore", true, true},
        {"unplug", true, true},
        {"page_back", false, false},
        {"page_forward", false, false},
        {"page_backup_tasks", false, false},
        {"page_backup_archives", true, false},
        {"create_image", true, false},
        {"check_image", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        StateSink sink;
        verbs->Update(c.verb, sink);
        EXPECT_EQ(sink.enables, 1) << "no state reported";
        EXPECT_EQ(sink.enabled, c.enabled);
        if (c.runs) {
            EXPECT_EQ(verbs->Execute(c.verb, c.verb), 0);
            EXPECT_EQ(app_->getModalWindow(), nullptr);
            EXPECT_EQ(shell->currentPageName(), "main");
        }
    }
    delete shell;
}

}  // namespace
