// Layouts of the shell window and the default layout's parts: the layout
// in force is kept in the window settings as "LAYOUTMODE" and read back;
// each layout keeps its own settings for each panel; registering the first
// layout frees the default one exactly once and every registered layout is
// freed once with the window; selecting past the end or by an unknown
// name changes nothing. The default layout makes every part with its
// options; without the link picture the menu row has no button; a tool
// bar for a parent that is no explorer panel is a plain one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fox_supp/fxq_category_view.h"
#include "fox_supp/fxq_explorer.h"
#include "fox_supp/fxq_explorer_toolbar.h"
#include "fox_supp/fxq_group_box.h"
#include "fox_supp/fxq_preview.h"
#include "fox_supp/fxq_shell_browser.h"
#include "fox_supp/fxq_shell_layout_base.h"
#include "fox_supp/fxq_shell_window.h"
#include "fox_supp/fxq_xml_ui.h"
#include "processor/resources/resources.h"
#include "q_stage.h"
#include "shell_description.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_menubar.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_statusbar.h"
#include "toolkit/fx_toolbar.h"
#include "toolkit/fx_toolbar_tab.h"
#include "toolkit/fx_window_settings.h"

namespace {

std::string Narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) out.push_back(char(s.text()[i]));
    return out;
}

// A layout that counts how often it is freed.
class CountedLayout : public FXQShellLayoutBase {
public:
    CountedLayout(FXWindow* owner, int32_t* freed) : FXQShellLayoutBase(owner, 0), freed_(freed) {}
    ~CountedLayout() override { ++*freed_; }

private:
    int32_t* freed_;
};

class ShellLayouts : public QKit::Stage {
protected:
    void SetUp() override {
        folder_ = std::make_unique<QKit::WorkingFolder>();
        ASSERT_TRUE(ShellTest::WriteResources(linkPicture_));
        Processor::detail::ResetResourceLookupForTests();
        QKit::Stage::SetUp();
    }
    void TearDown() override {
        QKit::Stage::TearDown();
        Processor::detail::ResetResourceLookupForTests();
        folder_.reset();
    }
    FXQShellWindow* shell(uint32_t options = SHELL_ALL_AREAS) {
        return new FXQShellWindow(qapp_, FXString(u"Shell"), nullptr, nullptr, options, 0, 0, 320,
                                  240);
    }
    bool linkPicture_ = true;
    std::unique_ptr<QKit::WorkingFolder> folder_;
};

TEST_F(ShellLayouts, TheLayoutInForceIsKeptInTheSettings) {
    TestSupport::TempDir dir;
    const FXString file = FXString::fromNarrow((dir.Path() + "/shell.reg").c_str(), nullptr);
    FXQShellWindow* first = shell();
    first->addLayout("category_disk_tools", FXQShellLayoutBase::create(first, 0));
    first->addLayout("main", FXQShellLayoutBase::create(first, 0));
    first->selectLayoutByName("main");
    ASSERT_TRUE(first->saveSettings());
    ASSERT_TRUE(app_->getRegistry()->saveFile(file));
    delete first;

    app_->getRegistry()->clear();
    ASSERT_TRUE(app_->getRegistry()->loadFile(file, false));
    FXQShellWindow* second = shell();
    second->addLayout("category_disk_tools", FXQShellLayoutBase::create(second, 0));
    second->addLayout("main", FXQShellLayoutBase::create(second, 0));
    EXPECT_EQ(second->currentLayoutName(), "category_disk_tools");
    ASSERT_TRUE(second->loadSettings());
    EXPECT_EQ(second->currentLayoutName(), "main");
    EXPECT_EQ(second->currentLayoutIndex(), 1);
    delete second;

    // The default layout writes an empty name.
    FXQShellWindow* plain = shell();
    ASSERT_TRUE(plain->saveSettings());
    FXWindowSettings settings(plain);
    EXPECT_EQ(Narrow(settings.readStringEntry(FXQShellWindow::kLayoutEntry, FXString(u"x"))), "");
    delete plain;
}

TEST_F(ShellLayouts, EachLayoutKeepsItsOwnPanelSettings) {
    FXQShellWindow* s = keep(shell());
    s->addLayout("a", FXQShellLayoutBase::create(s, 0));
    s->addLayout("b", FXQShellLayoutBase::create(s, 0));
    place(s, 0, 0, 320, 240);
    pump();
    ASSERT_NE(s->getStatusBar(), nullptr);
    EXPECT_EQ(Narrow(s->getStatusBar()->getWindowText()), "aStatusBar");
    s->getStatusBar()->hide();
    ASSERT_TRUE(s->getStatusBar()->saveSettings());
    s->selectLayoutByName("b");
    pump();
    ASSERT_NE(s->getStatusBar(), nullptr);
    EXPECT_EQ(Narrow(s->getStatusBar()->getWindowText()), "bStatusBar");
    EXPECT_TRUE(s->getStatusBar()->shown());
    s->selectLayoutByName("a");
    pump();
    ASSERT_NE(s->getStatusBar(), nullptr);
    EXPECT_FALSE(s->getStatusBar()->shown());
}

TEST_F(ShellLayouts, EveryLayoutIsFreedOnceAndBadSelectionsChangeNothing) {
    int32_t freedFirst = 0, freedA = 0, freedB = 0;
    FXQShellWindow* s = shell();
    // A layout in force that is not registered goes when the first
    // registered one takes over, once.
    s->setLayout("", new CountedLayout(s, &freedFirst));
    EXPECT_EQ(freedFirst, 0);
    EXPECT_EQ(s->addLayout("a", new CountedLayout(s, &freedA)), 0);
    EXPECT_EQ(freedFirst, 1);
    EXPECT_EQ(s->addLayout("b", new CountedLayout(s, &freedB)), 1);
    EXPECT_EQ(s->currentLayoutName(), "a");
    for (int32_t bad : {2, 99, -1}) {
        s->selectLayout(bad);
        EXPECT_EQ(s->currentLayoutName(), "a") << bad;
    }
    s->selectLayoutByName("nowhere");
    EXPECT_EQ(s->currentLayoutName(), "a");
    s->selectLayout(1);
    EXPECT_EQ(s->currentLayoutName(), "b");
    EXPECT_EQ(s->currentLayoutIndex(), 1);
    EXPECT_EQ(freedA + freedB, 0);
    delete s;
    EXPECT_EQ(freedFirst, 1);
    EXPECT_EQ(freedA, 1);
    EXPECT_EQ(freedB, 1);
}

TEST_F(ShellLayouts, TheDefaultLayoutMakesEveryPart) {
    FXQShellWindow* s = keep(shell(SHELL_ALL_AREAS | 0x400000));
    FXQShellLayout* layout = s->getLayout();
    FXWindow* top = s->createTopArea();
    ASSERT_NE(dynamic_cast<FXQExplorerPacker*>(top), nullptr);
    auto* bar = dynamic_cast<FXMenubar*>(s->createMenubarPanel());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->getOptions() & 0xffff, 0x2400u & 0xffff);
    // The tab leads the top area; the link button sits in the menu row.
    EXPECT_NE(dynamic_cast<FXToolbarTab*>(top->getFirst()), nullptr);
    FXWindow* row = bar->getParent();
    auto* button = dynamic_cast<FXButton*>(row->getLast()->getFirst());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getSelector(), FXQShellLayoutBase::kLinkButtonId);
    EXPECT_EQ(button->getTarget(), s);

    auto* panel = dynamic_cast<FXQExplorerToolbarPanel*>(s->createToolbarPanel());
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(dynamic_cast<FXQExplorerToolbar*>(s->createToolbar(FXString(u"T"), "t")), nullptr);
    // Outside an explorer panel a tool bar is a plain one.
    auto* plain = dynamic_cast<FXToolbar*>(layout->createToolbar(row, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(dynamic_cast<FXQExplorerToolbar*>(plain), nullptr);
    EXPECT_EQ(plain->getPaddingLeft(), 2);
    EXPECT_EQ(plain->getPaddingRight(), 3);
    EXPECT_EQ(plain->getPaddingTop(), 3);
    EXPECT_EQ(plain->getPaddingBottom(), 2);

    EXPECT_NE(s->createExplorerBar(), nullptr);
    FXWindow* preview = s->createPreviewPanel(false);
    ASSERT_NE(preview, nullptr);
    auto* previewPanel = dynamic_cast<FXQPreviewPanel*>(preview->getFirst());
    ASSERT_NE(previewPanel, nullptr);
    EXPECT_EQ(previewPanel->getSelector(), uint32_t(FXQShellWindow::ID_PREVIEW));
    EXPECT_EQ(previewPanel->getTarget(), s);
    EXPECT_EQ(s->createPreviewPanel(true), nullptr);

    auto* view = dynamic_cast<FXQShellCategoryView*>(s->createIconView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getSelector(), uint32_t(FXQShellWindow::ID_ICONLIST));
    EXPECT_EQ(view->getAllowedModes(), std::vector<int32_t>{FXQIconList::Tiles});
    EXPECT_EQ(view->getViewMode(), FXQIconList::Tiles);
    EXPECT_EQ(view->getBrowser(), s->getDocument());
    // The archive's "background.png" lies behind the categories.
    ASSERT_NE(view->getCornerPicture(), nullptr);
    EXPECT_EQ(view->getCornerPicture()->getWidth(), 48);

    // The status bar's drag corner follows the owner's option bit 22.
    place(s, 0, 0, 320, 240);
    ASSERT_NE(s->getStatusBar(), nullptr);
    EXPECT_EQ(s->getStatusBar()->getOptions() & 0x20410u, 0x20410u);
    FXQShellWindow* bare = keep(shell());
    FXWindow* status = bare->getLayout()->createStatusbar(bare);
    EXPECT_EQ(status->getOptions() & 0xfffffu, 0x410u);
}

class ShellLayoutsWithoutLink : public ShellLayouts {
protected:
    ShellLayoutsWithoutLink() { linkPicture_ = false; }
};

TEST_F(ShellLayoutsWithoutLink, TheMenuRowHasNoButton) {
    FXQShellWindow* s = keep(shell());
    auto* bar = dynamic_cast<FXMenubar*>(s->createMenubarPanel());
    ASSERT_NE(bar, nullptr);
    FXWindow* row = bar->getParent();
    EXPECT_EQ(row->getFirst(), bar);
    EXPECT_EQ(row->getLast(), bar);
    // Without the archive's background picture the categories have none.
    auto* view = dynamic_cast<FXQShellCategoryView*>(s->createIconView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getCornerPicture(), nullptr);
}

// The category view answers its item questions from the shell's items.
TEST_F(ShellLayouts, CategoriesByNameAndItemsByNameAndId) {
    FXQShellWindow* s = keep(shell());
    FXQShellItem* a = s->newItem("page", 1);
    FXQShellItem* b = s->newItem("page", 2);
    a->set("title", FXString(u"First"));
    s->addCategoryItem("G", a);
    s->addCategoryItem("G", b);
    s->addCategoryItem("H", s->newItem("other", 3));
    auto* view = dynamic_cast<FXQShellCategoryView*>(s->getIconView());
    ASSERT_NE(view, nullptr);
    FXQShellCategoryGroup* g = view->findCategory("G");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(view->ensureCategory("G"), g);
    EXPECT_EQ(view->categories().size(), 2u);
    // The same name with another id is another item.
    FXQIconItem* first = view->findCategoryItem(g, "page", 1);
    FXQIconItem* second = view->findCategoryItem(g, "page", 2);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(s->getDocument()->getItemText(first->getItem()), FXString(u"First"));
    EXPECT_EQ(s->getDocument()->getItemText(second->getItem()), FXString());
    // Removing the last item of a group leaves the group until the empty
    // ones are removed; then only that group goes.
    s->removeItem(s->findItem("other", 3));
    EXPECT_EQ(s->findItem("other", 3), nullptr);
    ASSERT_NE(view->findCategory("H"), nullptr);
    view->removeEmptyCategories();
    EXPECT_EQ(view->findCategory("H"), nullptr);
    EXPECT_EQ(view->findCategory("G"), g);
    // Registering the same name and id again replaces the item.
    FXQShellItem* again = s->newItem("page", 1);
    s->registerItem(again);
    EXPECT_EQ(s->findItem("page", 1), again);
    EXPECT_EQ(view->findCategoryItem(g, "page", 1), nullptr);
}

}  // namespace

namespace {

// The shell's own builders of menu entries, task commands and tool bar
// buttons from command records (used for item panes).
TEST_F(ShellLayouts, BuildersFollowTheCommandFlags) {
    FXQShellWindow* s = keep(shell());
    FXMenuPane* pane = s->resetContextPane("page");
    EXPECT_EQ(s->getContextPane("page"), pane);
    EXPECT_EQ(s->getContextPane("other"), s->getMainPane());
    FXQXMLItem separator;
    EXPECT_EQ(s->createMenuCommand(pane, separator), nullptr) << "no leading separator";
    FXQXMLItem open;
    open.verb = "open";
    open.title = FXString(u"Open");
    open.help = FXString(u"Opens it");
    open.flags = XMLITEM_DEFAULT | XMLITEM_AUTOHIDE;
    auto* command = dynamic_cast<FXMenuCommand*>(s->createMenuCommand(pane, open));
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isDefault());
    EXPECT_EQ(command->getOptions() & (MENU_ITEM_DEFAULT | MENU_ITEM_HIDE_DISABLED),
              MENU_ITEM_DEFAULT | MENU_ITEM_HIDE_DISABLED);
    EXPECT_EQ(Narrow(command->getStatusHelp()), "Opens it");
    EXPECT_EQ(command->getTarget(), s->getVerbProcessor()->getCore());
    EXPECT_NE(s->createMenuCommand(pane, separator), nullptr);
    FXMenuPane* sub = s->createMenuCascade(pane, open);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(pane->numChildren(), 3);

    // Commands and buttons stand only in a group.
    EXPECT_EQ(s->createExplorerCommand(nullptr, open), nullptr);
    EXPECT_EQ(s->createToolbarButton(nullptr, open), nullptr);
    FXQGroupBox* group = s->createTaskbarGroup(FXString(u"G"), "g");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(s->createExplorerCommand(group, separator), nullptr);
    EXPECT_NE(s->createExplorerCommand(group, open), nullptr);
    FXWindow* bar = s->createToolbar(FXString(u"T"), "");
    ASSERT_NE(bar, nullptr);
    open.flags = XMLITEM_TEXT_ALWAYS | XMLITEM_AUTOHIDE;
    open.description = FXString(u"Tip");
    auto* button = dynamic_cast<FXQExplorerButton*>(s->createToolbarButton(bar, open));
    ASSERT_NE(button, nullptr);
    EXPECT_NE(button->getTextStyle() & EXPLORERBUTTON_TEXT_ALWAYS, 0u);
    EXPECT_NE(button->getOptions() & 0x01000000u, 0u);
    EXPECT_EQ(Narrow(button->getTipText()), "Tip");
}

}  // namespace

namespace {

// Fonts by description: what follows the end of the face name does not
// make another font; another size does.
TEST_F(ShellLayouts, FontsAreCachedByTheirDescription) {
    FXQShellWindow* s = keep(shell());
    FXFontSpec d;
    s->getDefaultFontDescription(d);
    ASSERT_FALSE(d.faceText().empty());
    FXFont* a = s->getFont(d);
    ASSERT_NE(a, nullptr);
    FXFontSpec noisy = d;
    const int32_t end = d.faceText().length();
    ASSERT_LT(end + 1, FXFontSpec::kFaceUnits);
    noisy.face[end + 1] = u'x';
    EXPECT_EQ(s->getFont(noisy), a);
    FXFontSpec bigger = d;
    bigger.size += 20;
    EXPECT_NE(s->getFont(bigger), a);
}

}  // namespace
