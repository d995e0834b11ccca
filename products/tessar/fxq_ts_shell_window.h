// The main window of the interactive tessar: a shell window whose menus,
// tool bar and task bar come from the UI description "tessar.xml", whose
// body is one of four pages (each a mark-up text of the description), and
// whose page verbs move between them with a back and forward history.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "fox_supp/fxq_xml_ui_window.h"

class FXQTSShellWindow : public FXQXMLShellWindow {
    FXDECLARE(FXQTSShellWindow)
public:
    // The page names, in the order the window registers them.
    static constexpr const char* kPages[4] = {"main", "category_backup_tools",
                                              "category_backup_archives", "category_disk_tools"};

    // The command that asks the application for its "Operation Progress"
    // dialog (no control sends it yet), and a chore that is taken and does
    // nothing.
    enum : uint32_t { kShowProgress = 20084, kQuietChore = 20081 };

    explicit FXQTSShellWindow(FXQorvaneApp* app);
    ~FXQTSShellWindow() override;

    void create() override;
    void buildMenus() override;
    // The toolkit's resize never makes the window smaller than 320 by 200.
    int32_t getMinimumWidth() override { return 320; }
    int32_t getMinimumHeight() override { return 200; }
    void onAbout() override;

    // Shows a page; record puts the current page on the back history,
    // clearForward empties the forward history. Unknown names show nothing.
    void showPage(const std::string& name, bool record, bool clearForward);
    void goBack();
    void goForward();
    bool canGoBack() const { return !back_.empty(); }
    bool canGoForward() const { return !forward_.empty(); }
    std::string currentPageName() const { return currentLayoutName(); }

    // A dialog or box that closed took the keyboard focus with it: without
    // the focus back on the shell its menu keys reach nothing.
    void takeFocusBack();

    int32_t onCmdShowProgress(FXObject*, FXSelector, void*);
    int32_t onChoreQuiet(FXObject*, FXSelector, void*) { return 1; }

    // The product title the window shows.
    static FXString productTitle();
    // How many times the About box was shown.
    int32_t aboutCount() const { return abouts_; }

private:
    std::deque<std::string> back_, forward_;
    int32_t abouts_ = 0;
};
