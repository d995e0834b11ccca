// The shell window built from a UI description on an 800 x 600 stand-in
// screen and worked only by scripted pointer and key events: a menu item,
// a tool bar button, a task command and a link of the details preview run
// the application's verbs; the panel toggles hide and show their panels,
// also after a layout change; "exit" closes the window; an autohide entry
// is hidden while its verb is disabled; the default entry of the items'
// pane is bold and runs on a double click; a verb without handler is
// disabled. Pictures of the whole window, plain, skinned and after a
// layout change.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fox_supp/fxq_category_view.h"
#include "fox_supp/fxq_explorer.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_group_box.h"
#include "fox_supp/fxq_preview.h"
#include "fox_supp/fxq_shell_layout_base.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/fxq_xml_ui_window.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "processor/resources/resources.h"
#include "q_stage.h"
#include "shell_description.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_menu_title.h"
#include "toolkit/fx_menubar.h"
#include "toolkit/fx_popup.h"

namespace {

// An application verb that counts its runs; its state is the flag.
class CountingVerb : public Processor::VerbHandler {
public:
    CountingVerb(int32_t* runs, const bool* enabled) : runs_(runs), enabled_(enabled) {}
    int32_t Execute(const std::string&) override {
        ++*runs_;
        return 1;
    }
    void Update(Processor::VerbControl& control) override { control.Enable(*enabled_); }

private:
    int32_t* runs_;
    const bool* enabled_;
};

// The program's shell: the description read at every build of the menus,
// as the imaging shell does.
class TestShell : public FXQXMLShellWindow {
public:
    using FXQXMLShellWindow::FXQXMLShellWindow;
    void buildMenus() override {
        auto document = loadDescription("tessar.xml");
        if (!document) return;
        loaded = loadMenubar(document.get(), "main_menu") &&
                 loadDefaultMenu(document.get(), "menu_default") &&
                 loadToolbar(document.get(), "main_toolbar") &&
                 loadTaskbar(document.get(), "category_taskbar");
        freeDescription(document);
    }
    void onAbout() override { ++abouts; }
    bool loaded = false;
    int32_t abouts = 0;
};

std::string Narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) out.push_back(char(s.text()[i]));
    return out;
}

// A caption as written, without the hot-key marks.
std::string Plain(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '&'), s.end());
    return s;
}

class ShellWindow : public QKit::Stage {
protected:
    ShellWindow() {
        screenW_ = 800;
        screenH_ = 600;
    }
    void SetUp() override {
        folder_ = std::make_unique<QKit::WorkingFolder>();
        ASSERT_TRUE(ShellTest::WriteResources(true));
        Processor::detail::ResetResourceLookupForTests();
        QKit::Stage::SetUp();
    }
    void TearDown() override {
        QKit::Stage::TearDown();
        Processor::detail::ResetResourceLookupForTests();
        folder_.reset();
    }
    void build() {
        shell_ = keep(new TestShell(qapp_, FXString(u"Shell"), SHELL_ALL_AREAS, 0, 0, 800, 600));
        closer_.answer = 1;
        shell_->setTarget(&closer_);
        FXQVerbProcessor* verbs = shell_->getVerbProcessor();
        for (const char* v : {"create_image", "check_image", "open_item", "settings"})
            verbs->RegisterHandler(v, new CountingVerb(&runs_[v], &enabled_[v]));
        page("page_backup", "Back up", "Backup",
             u"Saves disks. <a href=\"create_image\">Start it</a>");
        page("page_restore", "Restore", "Backup", u"Brings back a saved disk.");
        page("page_tools", "Disk tools", "Tools", u"Partitions and checks.");
        shell_->addIconGroup("Backup", FXString(u"Backup and restore"), 0);
        shell_->addIconGroup("Tools", FXString(u"Tools"), 0);
        place(shell_, 0, 0, 800, 600);
        settle();
    }
    void page(const char* verb, const char* title, const char* group, const char16_t* desc) {
        FXQShellItem* item = shell_->newItem(verb, shell_->nextItemId());
        item->set("title", FXString::fromNarrow(title, nullptr));
        FXQShellWindow::setItemText(item, "desc", FXString(desc), true);
        item->set("icon_large", FXString(u"t_page.png"));
        item->set("icon_extra", FXString(u"t_page.png"));
        item->set("icon_small", FXString(u"t_small.png"));
        shell_->addCategoryItem(group, item);
    }
    void settle() {
        pump();
        app_->refresh();
        pump();
    }
    void centre(FXWindow* w, int32_t& x, int32_t& y) {
        w->screenOrigin(x, y);
        x += w->getWidth() / 2;
        y += w->getHeight() / 2;
    }
    void click(FXWindow* w) {
        int32_t x = 0, y = 0;
        centre(w, x, y);
        motion(x, y);
        press(x, y);
        release(x, y);
        settle();
    }
    FXMenuTitle* title(const char* text) {
        auto* bar = shell_->getMenubar();
        for (FXWindow* c = bar ? bar->getFirst() : nullptr; c; c = c->getNext())
            if (auto* t = dynamic_cast<FXMenuTitle*>(c);
                t && Plain(Narrow(t->getText())) == Plain(text))
                return t;
        return nullptr;
    }
    FXMenuCommand* command(FXWindow* pane, const char* text) {
        for (FXWindow* c = pane ? pane->getFirst() : nullptr; c; c = c->getNext())
            if (auto* m = dynamic_cast<FXMenuCommand*>(c);
                m && Plain(Narrow(m->getText())) == Plain(text))
                return m;
        return nullptr;
    }
    // Opens a menu of the bar by a click on its title and clicks an entry.
    void choose(const char* menu, const char* entry) {
        FXMenuTitle* t = title(menu);
        ASSERT_NE(t, nullptr) << menu;
        click(t);
        FXMenuCommand* c = command(t->getMenu(), entry);
        ASSERT_NE(c, nullptr) << entry;
        ASSERT_TRUE(c->shown()) << entry;
        click(c);
    }
    template <class W>
    W* find(FXWindow* in, uint32_t selector) {
        for (FXWindow* c = in ? in->getFirst() : nullptr; c; c = c->getNext()) {
            if (auto* w = dynamic_cast<W*>(c); w && w->getSelector() == selector) return w;
            if (W* deeper = find<W>(c, selector)) return deeper;
        }
        return nullptr;
    }
    uint32_t verb(const char* name) { return shell_->getVerbProcessor()->GetVerbId(name); }
    FXQShellCategoryView* view() {
        return dynamic_cast<FXQShellCategoryView*>(shell_->getIconView());
    }
    void centreOf(FXQTerminal* e, int32_t& x, int32_t& y) {
        int64_t cx = 0, cy = 0;
        e->toContent(cx, cy);
        view()->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        view()->screenOrigin(sx, sy);
        x = int32_t(sx + cx + e->getWidth() / 2);
        y = int32_t(sy + cy + e->getHeight() / 2);
    }
    void doubleClick(FXQTerminal* e) {
        int32_t x = 0, y = 0;
        centreOf(e, x, y);
        motion(x, y);
        press(x, y);
        time_ -= 4990;
        release(x, y);
        time_ -= 4990;
        press(x, y);
        time_ -= 4990;
        release(x, y);
        settle();
    }
    int32_t closes() const {
        int32_t n = 0;
        for (const AppKit::Received& m : closer_.received) n += m.type == MsgClose;
        return n;
    }

    std::unique_ptr<QKit::WorkingFolder> folder_;
    TestShell* shell_ = nullptr;
    AppKit::Recorder closer_;
    std::map<std::string, int32_t> runs_;
    std::map<std::string, bool> enabled_ = {
        {"create_image", true}, {"check_image", true}, {"open_item", true}, {"settings", true}};
};

TEST_F(ShellWindow, EveryPartIsBuiltFromTheDescription) {
    build();
    ASSERT_TRUE(shell_->loaded);
    for (const char* t : {"&File", "&View", "&Tools", "&Help"}) EXPECT_NE(title(t), nullptr) << t;
    EXPECT_NE(shell_->getToolbarPanel(), nullptr);
    EXPECT_NE(find<FXQExplorerButton>(shell_->getToolbarPanel(), verb("create_image")), nullptr);
    // The command outside every tool bar makes nothing: one button per verb.
    int32_t creates = 0;
    for (FXWindow* bar = shell_->getToolbarPanel()->getFirst(); bar; bar = bar->getNext())
        for (FXWindow* c = bar->getFirst(); c; c = c->getNext())
            if (auto* b = dynamic_cast<FXQExplorerButton*>(c))
                creates += b->getSelector() == verb("create_image");
    EXPECT_EQ(creates, 1);
    ASSERT_NE(shell_->getTaskbarGroup("tasks"), nullptr);
    EXPECT_NE(shell_->getPreviewGroup(), nullptr);
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->categories().size(), 2u);
    EXPECT_NE(view()->findViewItem("page_tools", 3), nullptr);
    ASSERT_NE(shell_->getStatusBar(), nullptr);
    EXPECT_TRUE(shell_->getStatusBar()->shown());
    EXPECT_EQ(Narrow(shell_->getIconView()->getWindowText()), "IconlistList");
    EXPECT_EQ(Narrow(shell_->getStatusBar()->getWindowText()), "StatusBar");
}

TEST_F(ShellWindow, PicturesPlainAndSkinned) {
    build();
    // An item under the pointer is current: the preview shows it.
    FXQIconItem* backup = view()->findViewItem("page_backup", 1);
    ASSERT_NE(backup, nullptr);
    int32_t x = 0, y = 0;
    centreOf(backup, x, y);
    motion(x, y);
    press(x, y);
    release(x, y);
    settle();
    motion(790, 590);
    settle();
    EXPECT_TRUE(WidgetKit::MatchesReference("shell_window", grab(shell_)));
}

class SkinnedShellWindow : public ShellWindow {
protected:
    SkinnedShellWindow() { skinned_ = true; }
};

TEST_F(SkinnedShellWindow, Picture) {
    build();
    EXPECT_TRUE(WidgetKit::MatchesReference("shell_window_skinned", grab(shell_)));
}

// One verb by each road: a menu entry, a tool bar button, a task command,
// the keyboard through the menu bar and a link of the preview.
TEST_F(ShellWindow, EveryRoadRunsTheVerb) {
    build();
    // Keys in the open File menu: Down to its first entry (the leading
    // separator was dropped), Return chooses it.
    FXMenuTitle* file = title("&File");
    ASSERT_NE(file, nullptr);
    click(file);
    key(FXKeys::Down);
    key(FXKeys::Return);
    settle();
    EXPECT_EQ(runs_["create_image"], 1);
    choose("&File", "&Create image");
    EXPECT_EQ(runs_["create_image"], 2);
    click(find<FXQExplorerButton>(shell_->getToolbarPanel(), verb("create_image")));
    EXPECT_EQ(runs_["create_image"], 3);
    click(find<FXQExplorerBarCommand>(shell_->getTaskbarGroup("tasks"), verb("check_image")));
    EXPECT_EQ(runs_["check_image"], 1);

    // The preview of the current item offers the description's link.
    FXQIconItem* backup = view()->findViewItem("page_backup", 1);
    ASSERT_NE(backup, nullptr);
    int32_t x = 0, y = 0;
    centreOf(backup, x, y);
    motion(x, y);
    press(x, y);
    release(x, y);
    settle();
    auto* panel = find<FXQPreviewPanel>(shell_->getPreviewGroup(), FXQShellWindow::ID_PREVIEW);
    ASSERT_NE(panel, nullptr);
    auto* preview = dynamic_cast<FXQSimplePreview*>(panel->getPreview());
    ASSERT_NE(preview, nullptr);
    FXQTextView* text = preview->descriptionView();
    ASSERT_EQ(text->textLayout().links().size(), 1u);
    const FXQLinkRecord& link = text->textLayout().links()[0];
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(text->textLayout().pointOf(link.start, 0, x0, y0));
    ASSERT_TRUE(text->textLayout().pointOf(std::max(link.end - 1, link.start), 3, x1, y1));
    int32_t tx = 0, ty = 0;
    text->screenOrigin(tx, ty);
    const int32_t lx = tx + (x0 + x1) / 2, ly = ty + (y0 + y1) / 2;
    motion(lx, ly);
    press(lx, ly);
    release(lx, ly);
    settle();
    EXPECT_EQ(runs_["create_image"], 4);
}

// Task commands stay out of the idle update pass: the shell's refresh is
// when they read their verbs' states again, and with the items bit the
// category view fills its items again from the shell's records.
TEST_F(ShellWindow, ARefreshReadsTheVerbStatesAndFillsTheItemsAgain) {
    build();
    auto* check =
        find<FXQExplorerBarCommand>(shell_->getTaskbarGroup("tasks"), verb("check_image"));
    ASSERT_NE(check, nullptr);
    shell_->refreshShell(0);
    settle();
    ASSERT_TRUE(check->getFlags() & WINFLAG_ENABLED);
    FXQShellItem* tools = shell_->findItem("page_tools", 3);
    ASSERT_NE(tools, nullptr);
    ASSERT_NE(view()->findViewItem("page_tools", 3), nullptr);
    EXPECT_EQ(Narrow(view()->findViewItem("page_tools", 3)->getColumnText(0)), "Disk tools");

    enabled_["check_image"] = false;
    tools->set("title", FXString(u"Partition tools"));
    settle();
    EXPECT_TRUE(check->getFlags() & WINFLAG_ENABLED);
    struct Case {
        uint32_t flags;
        const char* title;
    };
    for (const Case& c : {Case{0, "Disk tools"}, Case{SHELL_REFRESH_ITEMS, "Partition tools"}}) {
        SCOPED_TRACE(c.flags);
        shell_->refreshShell(c.flags);
        settle();
        EXPECT_FALSE(check->getFlags() & WINFLAG_ENABLED);
        EXPECT_EQ(Narrow(view()->findViewItem("page_tools", 3)->getColumnText(0)), c.title);
    }
    click(check);
    EXPECT_EQ(runs_["check_image"], 0);
}

// An object that says when its last reference went.
class Watched : public Processor::RefObject {
public:
    explicit Watched(int32_t* gone) : gone_(gone) {}
    ~Watched() override { ++*gone_; }

private:
    int32_t* gone_;
};

// Item objects: the shell keeps one reference per item, lets go of it when
// the item is registered again under the same name and id or removed, and
// visits the items that hold one in registration order.
TEST_F(ShellWindow, ItemObjectsGoWithTheirItems) {
    build();
    int32_t gone = 0;
    FXQShellItem* backup = shell_->findItem("page_backup", 1);
    FXQShellItem* tools = shell_->findItem("page_tools", 3);
    ASSERT_NE(backup, nullptr);
    ASSERT_NE(tools, nullptr);
    shell_->setItemObject(tools, new Watched(&gone));
    shell_->setItemObject(backup, new Watched(&gone));
    std::vector<std::string> visited;
    const auto visit = [&] {
        visited.clear();
        shell_->forEachItemObject([&](FXQShellItem* item, Processor::RefObject* object) {
            EXPECT_EQ(shell_->getItemObject(item), object);
            visited.push_back(item->name);
        });
    };
    visit();
    EXPECT_EQ(visited, (std::vector<std::string>{"page_backup", "page_tools"}));
    EXPECT_EQ(gone, 0);

    // The same name and id again: the old item and its object go first.
    FXQShellItem* again = shell_->newItem("page_tools", 3);
    again->set("title", FXString(u"Disk tools"));
    EXPECT_EQ(shell_->registerItem(again), again);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(shell_->findItem("page_tools", 3), again);
    EXPECT_FALSE(shell_->hasItemObject(again));
    visit();
    EXPECT_EQ(visited, (std::vector<std::string>{"page_backup"}));

    // Replacing an object lets go of the former one; removing the item of
    // the other.
    shell_->setItemObject(again, new Watched(&gone));
    shell_->setItemObject(again, new Watched(&gone));
    EXPECT_EQ(gone, 2);
    shell_->removeItem(backup);
    EXPECT_EQ(gone, 3);
    visit();
    EXPECT_EQ(visited, (std::vector<std::string>{"page_tools"}));
    // The last one goes with its item, while the count still lives.
    shell_->removeItem(again);
    EXPECT_EQ(gone, 4);
}

// Preview links run whatever verb they name: a description that came from
// outside the UI description is shown protected, so its link is text.
TEST_F(ShellWindow, OutsideTextInThePreviewNeverBecomesALink) {
    build();
    FXQShellItem* item = shell_->newItem("page_outside", shell_->nextItemId());
    item->set("title", FXString(u"Outside"));
    FXQShellWindow::setItemText(item, "desc", FXString(u"Named <a href=\"exit\">here</a>"), false);
    shell_->addCategoryItem("Tools", item);
    settle();
    FXQIconItem* element = view()->findViewItem("page_outside", item->id);
    ASSERT_NE(element, nullptr);
    int32_t x = 0, y = 0;
    centreOf(element, x, y);
    motion(x, y);
    press(x, y);
    release(x, y);
    settle();
    auto* panel = find<FXQPreviewPanel>(shell_->getPreviewGroup(), FXQShellWindow::ID_PREVIEW);
    ASSERT_NE(panel, nullptr);
    auto* preview = dynamic_cast<FXQSimplePreview*>(panel->getPreview());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(Narrow(preview->nameLabel()->getText()), "Outside");
    EXPECT_TRUE(preview->descriptionView()->textLayout().links().empty());
    click(preview->descriptionView());
    EXPECT_EQ(closes(), 0);
}

TEST_F(ShellWindow, TogglesHideAndShowTheirPanelsAlsoAfterALayoutChange) {
    build();
    for (int32_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NE(shell_->getStatusBar(), nullptr);
        ASSERT_NE(shell_->getExplorerBar(), nullptr);
        choose("&View", "&Status bar");
        EXPECT_FALSE(shell_->getStatusBar()->shown());
        choose("&View", "&Status bar");
        EXPECT_TRUE(shell_->getStatusBar()->shown());
        choose("&View", "&Task bar");
        EXPECT_FALSE(shell_->getExplorerBar()->shown());
        choose("&View", "&Task bar");
        EXPECT_TRUE(shell_->getExplorerBar()->shown());
        if (round == 0) {
            shell_->addLayout("second", FXQShellLayoutBase::create(shell_, 0));
            settle();
            EXPECT_EQ(shell_->currentLayoutName(), "second");
            EXPECT_EQ(Narrow(shell_->getStatusBar()->getWindowText()), "secondStatusBar");
        }
    }
}

TEST_F(ShellWindow, PictureAfterALayoutChange) {
    build();
    shell_->addLayout("second", FXQShellLayoutBase::create(shell_, 0));
    settle();
    // The items stand in their groups again, the menus are read again.
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->categories().size(), 2u);
    EXPECT_NE(title("&File"), nullptr);
    EXPECT_TRUE(WidgetKit::MatchesReference("shell_window_second_layout", grab(shell_)));
}

TEST_F(ShellWindow, ExitClosesTheWindowAndAboutReachesItsHook) {
    build();
    choose("&Help", "&About");
    EXPECT_EQ(shell_->abouts, 1);
    EXPECT_EQ(closes(), 0);
    // A window asks the shell to run a verb text.
    const char16_t* text = u"check_image";
    EXPECT_EQ(shell_->handleMessage(nullptr, FXSEL(MsgCommand, FXQShellWindow::ID_EXECUTE_VERB),
                                    const_cast<char16_t*>(text)),
              1);
    EXPECT_EQ(runs_["check_image"], 1);
    choose("&File", "E&xit");
    EXPECT_EQ(closes(), 1);
}

TEST_F(ShellWindow, AnAutohideEntryIsHiddenWhileItsVerbIsDisabled) {
    build();
    FXMenuTitle* tools = title("&Tools");
    ASSERT_NE(tools, nullptr);
    FXMenuCommand* settings = command(tools->getMenu(), "&Settings");
    FXMenuCommand* unhandled = command(tools->getMenu(), "&Unhandled");
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(unhandled, nullptr);
    for (bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        enabled_["settings"] = on;
        click(tools);
        EXPECT_EQ(settings->shown(), on);
        // A verb without handler is disabled, and stays shown.
        EXPECT_TRUE(unhandled->shown());
        EXPECT_FALSE(unhandled->getFlags() & WINFLAG_ENABLED);
        key(0xFF1B);
        settle();
    }
}

TEST_F(ShellWindow, TheDefaultEntryIsBoldAndADoubleClickRunsIt) {
    build();
    FXMenuPane* pane = shell_->getMainPane();
    ASSERT_NE(pane, nullptr);
    FXMenuCommand* open = command(pane, "&Open");
    FXMenuCommand* check = command(pane, "&Check");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(open->isDefault());
    EXPECT_FALSE(check->isDefault());
    ASSERT_NE(open->getFont(), nullptr);
    EXPECT_NE(open->getFont(), check->getFont());
    EXPECT_GT(open->getFont()->getWeight(), check->getFont()->getWeight());

    FXQIconItem* tools = view()->findViewItem("page_tools", 3);
    ASSERT_NE(tools, nullptr);
    doubleClick(tools);
    EXPECT_EQ(runs_["open_item"], 1);
    // A disabled default entry is not run.
    enabled_["open_item"] = false;
    doubleClick(tools);
    EXPECT_EQ(runs_["open_item"], 1);
}

// The description the window tests build from is well-formed XML with its
// namespace declared, as the outside checker reads it.
TEST(ShellDescriptionIntegration, IsWellFormedForXmllint) {
    REQUIRE_TOOL("xmllint");
    TestSupport::TempDir dir;
    const std::string path = dir.Path() + "/tessar.xml";
    std::ofstream(path, std::ios::binary) << ShellTest::Description();
    const Platform::RunResult r = TestSupport::RunTool({"xmllint", "--noout", path});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
