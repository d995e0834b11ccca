// tessar's main window on the widget layer's test stage: its page history
// (back and forward, cleared by a page verb, never by going back) and its
// smallest size.
#include <gtest/gtest.h>

#include <string>

#include "fox_supp/tests/q_stage.h"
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

}  // namespace
