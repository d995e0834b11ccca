// The icon list over a folder made by the test: its files listed by a
// browser of the test's own (the browser model with the folder's names and
// sizes), driven by scripted keys and clicks on the stand-in screen and
// judged by what the list, the browser and the folder hold afterwards.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_icon_formatted.h"
#include "fox_supp/fxq_icon_list.h"
#include "fox_supp/fxq_markup_tooltip.h"
#include "fox_supp/fxq_text_view.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/browser_tree.h"
#include "fox_supp/tests/q_stage.h"
#include "graphics/cursor.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_cursor.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_cascade.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_statusline.h"
#include "toolkit/fx_text.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_window_settings.h"

namespace {

using namespace BrowserTree;

std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

FXString Wide(const std::string& s) {
    return FXString(icu::UnicodeString::fromUTF8(s));
}

// The files of a folder: item i + 1 of the tree is names[i].
struct Folder {
    TestSupport::TempDir dir;
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    Tree tree;

    void make(const std::vector<std::pair<std::string, uint64_t>>& files, bool empty = false) {
        tree.add(-1, true);
        for (const auto& [name, size] : files) {
            std::ofstream out(dir.Path() + "/" + name);
            if (!empty) out << std::string(size_t(size), 'x');
            names.push_back(name);
            sizes.push_back(size);
            tree.add(0, false);
        }
    }
    std::set<std::string> listing() const {
        std::set<std::string> out;
        if (DIR* d = opendir(dir.Path().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.insert(e->d_name);
            closedir(d);
        }
        return out;
    }
};

class FolderBrowser : public TreeBrowser {
public:
    FolderBrowser(FXQorvaneApp* app, Folder* f) : TreeBrowser(app, &f->tree), folder_(f) {}
    FXString getItemText(const FXQBrowserItem* item) override {
        const int32_t id = IdOf(item);
        return id > 0 ? Wide(folder_->names[size_t(id - 1)]) : FXString();
    }
    FXString getFieldText(const FXQBrowserItem* item) override { return getItemText(item); }
    // The type text is mark-up: the name goes in protected.
    FXString getTypeText(const FXQBrowserItem* item) override {
        return Wide("<b>File</b> ") + plainInMarkup(getItemText(item));
    }

private:
    Folder* folder_;
};

constexpr int32_t kSizeColumn = 1;

class FileList : public FXQIconList {
public:
    FileList(FXWindow* parent, FXQBrowser* b, Folder* f, uint32_t options)
        : FXQIconList(parent, b, options | HINT_FILL_X | HINT_FILL_Y), folder_(f) {}
    FXString cellTextFor(const FXQBrowserItem* item, int32_t column) override {
        if (column == kSizeColumn)
            return Wide(std::to_string(folder_->sizes[size_t(IdOf(item) - 1)]));
        return FXQIconList::cellTextFor(item, column);
    }

private:
    Folder* folder_;
};

// The list's target: records what it hears; renames the file on disk when
// an edit is committed (or refuses).
class ListTarget : public FXObject {
public:
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        const uint32_t type = FXSELTYPE(sel);
        seen.push_back(type);
        if (type == MsgChanged && data && folder) {
            if (refuse) return 0;
            auto* item = static_cast<FXQIconItem*>(data);
            const int32_t id = IdOf(item->getItem());
            const std::string to = Utf8(item->getColumnSortText(0));
            const std::string& from = folder->names[size_t(id - 1)];
            if (std::rename((folder->dir.Path() + "/" + from).c_str(),
                            (folder->dir.Path() + "/" + to).c_str()) != 0)
                return 0;
            folder->names[size_t(id - 1)] = to;
            return 1;
        }
        if (type == MsgDoubleClicked && data)
            doubleClicked.push_back(IdOf(static_cast<const FXQBrowserItem*>(data)));
        return type == MsgChanged || type == MsgDoubleClicked ? 1 : 0;
    }
    size_t count(uint32_t type) const { return size_t(std::count(seen.begin(), seen.end(), type)); }
    std::vector<uint32_t> seen;
    std::vector<int32_t> doubleClicked;
    Folder* folder = nullptr;
    bool refuse = false;
};

// A command handler that offers Delete and Insert when told to.
class Commands : public FXQBrowserProcessor {
public:
    bool acceptsCommand(uint32_t id) override { return offered.count(id) != 0; }
    int32_t onDefault(FXObject*, FXSelector sel, void*) override {
        ran.push_back(FXSELID(sel));
        return 1;
    }
    std::set<uint32_t> offered;
    std::vector<uint32_t> ran;
};

const std::vector<std::pair<std::string, uint64_t>> kFiles = {
    {"b.txt", 300},     {"A & B.txt", 20},
    {"<b>x</b>", 1000}, {"a rather long name of a file that does not fit.dat", 5},
    {"Ωmega.bin", 20},  {"файл.doc", 7},
    {"Straße.txt", 20}, {"日本語.txt", 64},
    {"c", 9},
};

class IconList : public QKit::Stage {
protected:
    IconList() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void TearDown() override {
        if (browser_) browser_->Release();
        browser_ = nullptr;
        QKit::Stage::TearDown();
    }
    FileList* show(std::vector<int32_t> modes, int32_t w = 360, int32_t h = 240,
                   uint32_t options = 0, uint32_t browserOptions = FXQBrowser::OptAddSelected,
                   bool grouping = false) {
        if (folder_.names.empty()) folder_.make(kFiles);
        if (!browser_) {
            browser_ = new FolderBrowser(qapp_, &folder_);
            browser_->AddRef();
        }
        browser_->setOptions(browserOptions);
        target_.folder = &folder_;
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        top_->setWindowText(Wide("Files"));
        auto* list = new FileList(top_, browser_, &folder_, options);
        list->setWindowText(Wide("List"));
        list->setTarget(&target_);
        list->setSelector(9);
        FXQColumn name;
        name.id = COLUMN_NAME_ID;
        FXQIconList::describeColumn(name);
        name.flags |= COLUMN_SORTABLE;
        name.initialWidth = 200;
        list->getHeader()->appendColumn(name);
        list->getHeader()->setItemSize(0, 200);
        FXQColumn size;
        size.id = kSizeColumn;
        size.name = Wide("SIZE");
        size.caption = Wide("Size");
        size.flags = COLUMN_SORTABLE | COLUMN_NUMERIC | 2;
        list->getHeader()->appendColumn(size);
        list->getHeader()->setItemSize(1, 80);
        for (int32_t m : modes) list->addViewMode(m);
        list->setGroupingAllowed(grouping);
        if (grouping)
            dynamic_cast<FXQHeaderItem*>(list->getHeader()->retrieveItem(1))->column().flags |=
                COLUMN_GROUPABLE;
        place(top_, 10, 10, w, h);
        pump();
        return list;
    }
    std::vector<std::string> shownNames(FXQIconList* list) {
        std::vector<std::string> out;
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                out.push_back(Utf8(i->getColumnText(0)));
        return out;
    }
    FXQIconItem* itemNamed(FXQIconList* list, const std::string& name) {
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                if (Utf8(i->getColumnText(0)) == name) return i;
        return nullptr;
    }
    std::string currentName(FXQIconList* list) {
        auto* i = dynamic_cast<FXQIconItem*>(list->getCurrentElement());
        return i ? Utf8(i->getColumnText(0)) : std::string("-");
    }
    void centreOf(FXQIconList* v, const FXQTerminal* e, int32_t& x, int32_t& y) {
        int64_t cx = 0, cy = 0;
        e->toContent(cx, cy);
        v->contentToWindow(cx, cy);
        int32_t sx = 0, sy = 0;
        v->screenOrigin(sx, sy);
        x = int32_t(sx + cx + e->getWidth() / 2);
        y = int32_t(sy + cy + e->getHeight() / 2);
    }
    void clickElement(FXQIconList* v, const FXQTerminal* e) {
        int32_t x = 0, y = 0;
        centreOf(v, e, x, y);
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
    }

    Folder folder_;
    FolderBrowser* browser_ = nullptr;
    ListTarget target_;
    FXPacker* top_ = nullptr;
};

TEST_F(IconList, ModesAndCellSizes) {
    FileList* list = show({FXQIconList::Details});
    EXPECT_EQ(list->getViewMode(), FXQIconList::Details);
    EXPECT_EQ(target_.count(MsgChanged), 1u) << "the first mode added notifies";
    target_.seen.clear();
    list->setViewMode(FXQIconList::Details, true);
    EXPECT_EQ(target_.count(MsgChanged), 0u);
    for (int32_t m :
         {FXQIconList::List, FXQIconList::Icons, FXQIconList::Tiles, FXQIconList::Category})
        list->addViewMode(m);
    EXPECT_EQ(list->getViewMode(), FXQIconList::Details);
    EXPECT_EQ(FXQIconList::getViewModeName(0), FXString());
    EXPECT_EQ(FXQIconList::getViewModeName(9), FXString());
    list->setViewModeByName(Wide("BOGUS"));
    EXPECT_EQ(list->getViewMode(), FXQIconList::Details);
    const int32_t fh = list->getStyle().font->getFontHeight();
    EXPECT_EQ(list->getCellHeight(), std::max(fh, 20));
    list->setViewModeByName(Wide("ICONS"));
    EXPECT_EQ(list->getViewMode(), FXQIconList::Icons);
    EXPECT_GE(list->getCellWidth(), 72);
    EXPECT_EQ(list->getCellHeight(), 72);
    list->setViewMode(FXQIconList::Tiles, false);
    EXPECT_EQ(list->getCellWidth(), 196);
    EXPECT_EQ(list->getCellHeight(), 52);
    list->setViewMode(FXQIconList::Category, false);
    EXPECT_EQ(list->getCellWidth(), 196);
    EXPECT_EQ(list->getCellHeight(), 52);
    list->setViewMode(FXQIconList::List, false);
    pump();
    int32_t widest = 0;
    for (auto p = list->begin(); !p.atEnd; p = list->next(p))
        widest = std::max(widest, static_cast<FXQIconItem*>(list->iteratorItem(p))->columnWidth(0));
    EXPECT_EQ(list->getCellWidth(), widest);
    EXPECT_EQ(shownNames(list).size(), kFiles.size());
}

// A header click sorts by the column (names in casefold order, sizes as
// numbers, equal sizes keeping their order); a second click reverses; the
// arrows show 1 ascending, 0 descending and 2 elsewhere.
TEST_F(IconList, HeaderClicksSort) {
    FileList* list = show({FXQIconList::Details}, 420, 300);
    FXQHeader* header = list->getHeader();
    int32_t hx = 0, hy = 0;
    header->screenOrigin(hx, hy);
    auto clickHeader = [&](int32_t index) {
        const int32_t x = hx + header->getItemOffset(index) + header->getItemSize(index) / 2;
        motion(x, hy + 5);
        press(x, hy + 5);
        release(x, hy + 5);
        pump();
    };
    ASSERT_TRUE(header->shown());
    EXPECT_EQ(header->getTarget(), list);
    clickHeader(1);
    std::vector<std::string> bySize = shownNames(list);
    std::vector<std::pair<std::string, uint64_t>> sorted = kFiles;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::string> expected;
    for (const auto& f : sorted) expected.push_back(f.first);
    EXPECT_EQ(bySize, expected);
    EXPECT_EQ(header->getArrowDir(1), 1);
    EXPECT_EQ(header->getArrowDir(0), 2);
    clickHeader(1);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    expected.clear();
    for (const auto& f : sorted) expected.push_back(f.first);
    EXPECT_EQ(shownNames(list), expected);
    EXPECT_EQ(header->getArrowDir(1), 0);
    clickHeader(0);
    EXPECT_EQ(header->getArrowDir(0), 1);
    EXPECT_EQ(header->getArrowDir(1), 2);
    const std::vector<std::string> names = shownNames(list);
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LE(FXQCompareCellTexts(Wide(names[i - 1]), Wide(names[i]), false), 0) << i;
}

TEST_F(IconList, KeysMoveInTwoDimensions) {
    // The browser owns its command handler.
    auto* handler = new Commands;
    Commands& commands = *handler;
    FileList* list = show({FXQIconList::Details, FXQIconList::Icons}, 400, 300);
    browser_->setProcessor(handler);
    list->setFocus();
    pump();
    // Page keys without a current item are not taken.
    if (!list->getCurrentElement()) {
        key(FXKeys::PageDown);
        pump();
        EXPECT_EQ(list->getCurrentElement(), nullptr);
    }
    key(FXKeys::Home);
    pump();
    EXPECT_EQ(currentName(list), folder_.names[0]);
    key(FXKeys::Down);
    key(FXKeys::Down);
    pump();
    EXPECT_EQ(currentName(list), folder_.names[2]);
    key(FXKeys::Up);
    pump();
    EXPECT_EQ(currentName(list), folder_.names[1]);
    key(FXKeys::End);
    pump();
    EXPECT_EQ(currentName(list), folder_.names.back());
    key(FXKeys::Return);
    pump();
    EXPECT_EQ(target_.doubleClicked, (std::vector<int32_t>{int32_t(folder_.names.size())}));
    // Delete and Insert reach the command handler only when it offers them.
    key(0xff1c);
    key(0xff63);
    pump();
    EXPECT_TRUE(commands.ran.empty());
    commands.offered = {FXQIconList::CmdDelete, FXQIconList::CmdInsert};
    key(0xff1c);
    key(0xff63);
    pump();
    EXPECT_EQ(commands.ran, (std::vector<uint32_t>{66, 67}));
    // In the icon mode Right and Down move across and down the grid.
    list->setViewMode(FXQIconList::Icons, false);
    pump();
    key(FXKeys::Home);
    pump();
    FXQTerminal* first = list->getCurrentElement();
    ASSERT_NE(first, nullptr);
    key(FXKeys::Right);
    pump();
    FXQTerminal* second = list->getCurrentElement();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->getY(), first->getY());
    EXPECT_GT(second->getX(), first->getX());
    key(FXKeys::Down);
    pump();
    FXQTerminal* below = list->getCurrentElement();
    EXPECT_GT(below->getY(), second->getY());
    EXPECT_EQ(below->getX(), second->getX());
}

// Renaming in place: typed into the editor and committed by Enter, the
// file is renamed in the folder; Escape keeps the old name; a target that
// refuses puts the old text back.
TEST_F(IconList, RenamingInPlace) {
    FileList* list = show({FXQIconList::Details});
    list->setFocus();
    pump();
    FXQIconItem* c = itemNamed(list, "c");
    ASSERT_NE(c, nullptr);
    list->startEdit(c->getItem(), 0);
    pump();
    ASSERT_TRUE(list->isEditing());
    EXPECT_TRUE(list->getEditor()->shown());
    typeText("renamed.txt");
    key(FXKeys::Return);
    pump();
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(Utf8(c->getColumnText(0)), "renamed.txt");
    std::set<std::string> files = folder_.listing();
    EXPECT_TRUE(files.count("renamed.txt"));
    EXPECT_FALSE(files.count("c"));

    target_.seen.clear();
    list->startEdit(c->getItem(), 0);
    typeText("other");
    key(0xff1b);
    pump();
    EXPECT_EQ(Utf8(c->getColumnText(0)), "renamed.txt");
    EXPECT_EQ(target_.count(MsgChanged), 0u);

    // The unchanged text sends nothing.
    list->startEdit(c->getItem(), 0);
    key(FXKeys::Return);
    pump();
    EXPECT_EQ(target_.count(MsgChanged), 0u);

    // Tab commits and then goes on as an ordinary key.
    list->startEdit(c->getItem(), 0);
    typeText("tabbed");
    key(FXKeys::Tab);
    pump();
    EXPECT_FALSE(list->isEditing());
    EXPECT_EQ(Utf8(c->getColumnText(0)), "tabbed");
    EXPECT_TRUE(folder_.listing().count("tabbed"));

    target_.refuse = true;
    list->startEdit(c->getItem(), 0);
    typeText("refused");
    key(FXKeys::Return);
    pump();
    EXPECT_EQ(target_.count(MsgChanged), 2u);
    EXPECT_EQ(Utf8(c->getColumnText(0)), "tabbed");
    EXPECT_TRUE(folder_.listing().count("tabbed"));
}

// The view settings go into the settings file and come back into a new
// list: the mode, the column order and visibility, the sort column.
TEST_F(IconList, SettingsThroughTheFile) {
    FileList* list = show({FXQIconList::Details, FXQIconList::Icons});
    list->sortByColumn(kSizeColumn);
    list->sortByColumn(kSizeColumn);
    list->getHeader()->exchangeItems(0, 1);
    list->setViewMode(FXQIconList::Icons, true);
    ASSERT_TRUE(list->saveSettings());
    TestSupport::TempDir dir;
    const std::string path = dir.Path() + "/prog.ini";
    ASSERT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* line : {"ViewStyle=ICONS", "ColOrd=SIZE,NAME,", "ColVis=SIZE,NAME,",
                             "SortColumnN=SIZE", "SortOrder=-1"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line << "\n" << text.str();
    drop(top_);
    app_->getRegistry()->clear();
    ASSERT_TRUE(app_->getRegistry()->loadFile(FXString::fromNarrow(path.c_str(), nullptr), false));
    FileList* again = show({FXQIconList::Details, FXQIconList::Icons});
    EXPECT_EQ(again->getViewMode(), FXQIconList::Icons);
    EXPECT_EQ(again->getHeader()->column(0)->id, kSizeColumn);
    EXPECT_EQ(again->getSortColumn(), kSizeColumn);
    EXPECT_EQ(again->getSortOrder(), -1);
    EXPECT_EQ(shownNames(again).front(), "<b>x</b>");
}

// A stored order naming B then A on the columns A, B, C gives B, A, C;
// unknown names are skipped; a visibility naming only A hides B and C.
TEST_F(IconList, StoredColumnOrderAndVisibility) {
    FileList* list = show({FXQIconList::Details});
    FXQHeader* h = list->getHeader();
    h->clearItems();
    for (const char* n : {"A", "B", "C"}) {
        FXQColumn c;
        c.id = n[0] - 'A' + 10;
        c.name = Wide(n);
        c.caption = Wide(n);
        h->appendColumn(c);
    }
    FXWindowSettings s(list);
    ASSERT_TRUE(s.isValid());
    s.writeStringEntry(u"ColOrd", FXString(u"B,X,A,"));
    s.writeStringEntry(u"ColVis", FXString(u"A,"));
    ASSERT_TRUE(list->loadSettings());
    std::string order;
    for (int32_t i = 0; i < h->getNumItems(); ++i) order += Utf8(h->column(i)->name);
    EXPECT_EQ(order, "BAC");
    EXPECT_FALSE(h->isItemShown(0));
    EXPECT_TRUE(h->isItemShown(1));
    EXPECT_FALSE(h->isItemShown(2));
    s.writeStringEntry(u"ColVis", FXString());
    h->showColumn(0);
    ASSERT_TRUE(list->loadSettings());
    EXPECT_TRUE(h->isItemShown(0)) << "an empty visibility changes nothing";
}

// Sort and group menus: a column with an id above 1000 is in neither; a
// list with one mode has no mode entries.
TEST_F(IconList, MenusOfferColumnsUpTo1000) {
    FileList* list = show({FXQIconList::Details});
    list->setGroupingAllowed(true);
    FXQColumn odd;
    odd.id = 1001;
    odd.name = Wide("ODD");
    odd.caption = Wide("Odd");
    odd.flags = COLUMN_SORTABLE | COLUMN_GROUPABLE;
    list->getHeader()->appendColumn(odd);
    FXMenuPane sortPane(list), groupPane(list), menu(list);
    ASSERT_TRUE(list->fillSortMenu(&sortPane));
    std::vector<uint32_t> ids;
    for (FXWindow* c = sortPane.getFirst(); c; c = c->getNext()) ids.push_back(c->getSelector());
    EXPECT_EQ(ids, (std::vector<uint32_t>{77, 78}));
    EXPECT_FALSE(list->fillGroupMenu(&groupPane));
    list->buildContextMenu(&menu);
    for (FXWindow* c = menu.getFirst(); c; c = c->getNext())
        EXPECT_FALSE(c->getSelector() >= 71 && c->getSelector() <= 76);
}

// With flags bit 1 the view modes go into a "&View" submenu of the menu;
// without it they are entries of the menu itself.
TEST_F(IconList, ViewModesInASubmenuOnRequest) {
    FileList* list = show({FXQIconList::List, FXQIconList::Details, FXQIconList::Icons});
    const auto modeIds = [](FXWindow* pane) {
        std::vector<uint32_t> ids;
        for (FXWindow* c = pane->getFirst(); c; c = c->getNext())
            if (dynamic_cast<FXMenuCommand*>(c) && c->getSelector() >= 71 && c->getSelector() <= 76)
                ids.push_back(c->getSelector());
        return ids;
    };
    const std::vector<uint32_t> modes{71, 72, 73};
    FXMenuPane flat(list), nested(list);
    ASSERT_TRUE(list->buildContextMenu(&flat, nullptr, 0));
    EXPECT_EQ(modeIds(&flat), modes);
    ASSERT_TRUE(list->buildContextMenu(&nested, nullptr, 2));
    EXPECT_TRUE(modeIds(&nested).empty());
    FXMenuCascade* view = nullptr;
    for (FXWindow* c = nested.getFirst(); c && !view; c = c->getNext())
        view = dynamic_cast<FXMenuCascade*>(c);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(Utf8(view->getText()), "View");  // "&" marks the hot key
    ASSERT_NE(view->getMenu(), nullptr);
    EXPECT_EQ(modeIds(view->getMenu()), modes);
}

// A column dragged to width 0 and an empty list: painting returns.
TEST_F(IconList, AColumnOfWidthZeroPaints) {
    FileList* list = show({FXQIconList::Details});
    FXQHeader* header = list->getHeader();
    int32_t hx = 0, hy = 0;
    header->screenOrigin(hx, hy);
    // The name column's right edge dragged onto its left edge.
    const int32_t edge = hx + header->getItemSize(0) - 1;
    motion(edge, hy + 5);
    press(edge, hy + 5);
    motion(edge - 100, hy + 5);
    motion(hx, hy + 5);
    release(hx, hy + 5);
    pump();
    ASSERT_LE(header->getItemSize(0), 1);
    FXQIconItem* item = itemNamed(list, "c");
    ASSERT_NE(item, nullptr);
    const FXQIconItem::Cell* cell = item->cell(0);
    ASSERT_NE(cell, nullptr);
    EXPECT_LE(cell->text.w, 1);
    list->setViewMode(FXQIconList::Icons, false);
    pump();
}

const struct PictureCase {
    int32_t mode;
    const char* name;
} kPictures[] = {
    {FXQIconList::Details, "icon_list_details"},
    {FXQIconList::Icons, "icon_list_icons"},
    {FXQIconList::List, "icon_list_list"},
    {FXQIconList::Tiles, "icon_list_tiles"},
};

TEST_F(IconList, Pictures) {
    FileList* list = show({FXQIconList::Details, FXQIconList::Icons, FXQIconList::List,
                           FXQIconList::Tiles, FXQIconList::Category},
                          360, 240);
    list->setFocus();
    key(FXKeys::Home);
    key(FXKeys::Down);
    pump();
    for (const PictureCase& c : kPictures) {
        list->setViewMode(c.mode, false);
        pump();
        EXPECT_TRUE(WidgetKit::MatchesReference(c.name, grab(list))) << c.name;
    }
}

// CATEGORY: the pointer over an item selects it and turns the cursor into
// the application's cursor 1; off every item the current item goes and
// cursor 0 is back.
TEST_F(IconList, CategoryHover) {
    FileList* list = show({FXQIconList::Category}, 460, 260);
    pump();
    FXQIconItem* item = itemNamed(list, "c");
    ASSERT_NE(item, nullptr);
    int32_t x = 0, y = 0;
    centreOf(list, item, x, y);
    motion(x, y);
    pump();
    EXPECT_EQ(list->getHotItem(), item);
    EXPECT_EQ(currentName(list), "c");
    EXPECT_EQ(list->getDefaultCursor(), app_->getDefaultCursor(1));
    EXPECT_TRUE(WidgetKit::MatchesReference("icon_list_category_hover", grab(list)));
    int32_t sx = 0, sy = 0;
    list->screenOrigin(sx, sy);
    motion(sx + 436, sy + 30);
    pump();
    EXPECT_EQ(list->getHotItem(), nullptr);
    EXPECT_EQ(list->getDefaultCursor(), app_->getDefaultCursor(0));
}

// The hover hand of CATEGORY is the list's default and drag cursor while an
// item is hot, and goes with the hot item also when the pointer leaves the
// list: coming back over empty space shows the arrow.
TEST_F(IconList, CategoryHoverCursorGoesWithTheHotItem) {
    FileList* list = show({FXQIconList::Category}, 460, 260);
    pump();
    FXQIconItem* item = itemNamed(list, "c");
    ASSERT_NE(item, nullptr);
    int32_t x = 0, y = 0;
    centreOf(list, item, x, y);
    motion(x, y);
    pump();
    ASSERT_EQ(list->getHotItem(), item);
    EXPECT_EQ(list->getDragCursor(), app_->getDefaultCursor(1));
    motion(600, 400);  // off the list, straight from the item
    pump();
    EXPECT_EQ(list->getHotItem(), nullptr);
    EXPECT_EQ(list->getDefaultCursor(), app_->getDefaultCursor(0));
    EXPECT_EQ(list->getDragCursor(), app_->getDefaultCursor(0));
    int32_t sx = 0, sy = 0;
    list->screenOrigin(sx, sy);
    motion(sx + 436, sy + 30);
    pump();
    EXPECT_EQ(list->getHotItem(), nullptr);
    auto* arrow = dynamic_cast<FXCursor*>(app_->getDefaultCursor(0));
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(GrCursor::current(), arrow->backEnd()) << "the arrow over empty space";
}

// In ICONS the label of the current, selected item is shown in full while
// the list has the focus: the item shrinks back to the cell when the focus
// goes to another window and grows again when it comes back.
TEST_F(IconList, TheFullLabelFollowsTheFocus) {
    FileList* list = show({FXQIconList::Icons}, 460, 300);
    auto* other = keep(new FXPacker(root_, 0));
    auto* field = new FXTextField(other, 10);
    place(other, 480, 400, 120, 30);
    FXQIconItem* item = itemNamed(list, "a rather long name of a file that does not fit.dat");
    ASSERT_NE(item, nullptr);
    clickElement(list, item);
    ASSERT_TRUE(list->hasFocus());
    ASSERT_TRUE(browser_->isSelected(item->getItem()));
    const int32_t full = item->getHeight();
    ASSERT_GT(full, list->getCellHeight()) << "the long label shows in full";
    clickOn(field);
    pump();
    ASSERT_TRUE(field->hasFocus());
    EXPECT_EQ(item->getHeight(), list->getCellHeight()) << "shrunk back without the focus";
    clickElement(list, item);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(item->getHeight(), full) << "in full again with the focus";
    // A click on empty space (inside the group, off its items) takes the
    // current item out of the selection: its label shrinks back; a click on
    // it selects it and shows it again.
    int32_t sx = 0, sy = 0;
    list->screenOrigin(sx, sy);
    const int32_t ex = sx + list->getWidth() - 30, ey = sy + list->getHeight() - 30;
    ASSERT_EQ(dynamic_cast<FXQIconItem*>(list->hitTestAt(ex - sx, ey - sy)), nullptr) << "no item";
    motion(ex, ey);
    press(ex, ey);
    release(ex, ey);
    pump();
    ASSERT_FALSE(browser_->isSelected(item->getItem()));
    EXPECT_EQ(item->getHeight(), list->getCellHeight()) << "shrunk back when deselected";
    clickElement(list, item);
    EXPECT_EQ(item->getHeight(), full) << "in full again when selected";
}

// Commands 2081 and 2082 from a control bound to the list: every enabled
// row checked, then every row cleared, through the browser; their update
// query enables the control.
TEST_F(IconList, CheckAllAndClearAllCommands) {
    FileList* list = show({FXQIconList::Details}, 420, 300, 0,
                          FXQBrowser::OptAddSelected | FXQBrowser::OptClickChecks);
    browser_->requestUpdate(FXQBrowser::UpdRoot);
    pump();
    auto* bar = keep(new FXHorizontalFrame(root_, 0));
    auto* checkAll = new FXButton(bar, Wide("All"), nullptr, list, FXQIconList::CmdCheckAll);
    auto* clearAll = new FXButton(bar, Wide("None"), nullptr, list, FXQIconList::CmdUncheckAll);
    place(bar, 450, 10, 120, 30);
    FXQIconItem* off = itemNamed(list, "c");
    ASSERT_NE(off, nullptr);
    browser_->setItemInSet(FXQBrowser::SetDisabled, off->getItem(), true, true);
    checkAll->disable();
    clearAll->disable();
    pump();
    EXPECT_TRUE(checkAll->isEnabled()) << "the update query enables it";
    EXPECT_TRUE(clearAll->isEnabled());
    const auto click = [this](FXWindow* w) {
        int32_t sx = 0, sy = 0;
        w->screenOrigin(sx, sy);
        const int32_t x = sx + w->getWidth() / 2, y = sy + w->getHeight() / 2;
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
    };
    const auto states = [this, list] {
        std::vector<int32_t> out;
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                out.push_back(browser_->getCheckState(i->getItem()));
        return out;
    };
    const size_t rows = folder_.names.size();
    ASSERT_EQ(states().size(), rows);
    click(checkAll);
    std::vector<int32_t> want(rows, 1);
    {
        size_t i = 0;
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* r = dynamic_cast<FXQIconItem*>(list->iteratorItem(p))) {
                if (r == off) want[i] = 0;
                ++i;
            }
    }
    EXPECT_EQ(states(), want) << "every enabled row, the disabled one left";
    click(clearAll);
    EXPECT_EQ(states(), std::vector<int32_t>(rows, 0));
}

// An item that goes while it is renamed ends the edit.
TEST_F(IconList, AnItemThatGoesEndsItsEdit) {
    FileList* list = show({FXQIconList::Details});
    list->setFocus();
    pump();
    FXQIconItem* c = itemNamed(list, "c");
    ASSERT_NE(c, nullptr);
    target_.seen.clear();
    list->startEdit(c->getItem(), 0);
    typeText("gone");
    pump();
    ASSERT_TRUE(list->isEditing());
    folder_.tree.gone.insert(IdOf(c->getItem()));
    browser_->requestUpdate(FXQBrowser::UpdRoot);
    pump();
    EXPECT_EQ(itemNamed(list, "c"), nullptr);
    EXPECT_FALSE(list->isEditing());
    EXPECT_FALSE(list->getEditor()->shown());
    EXPECT_EQ(target_.count(MsgChanged), 0u);
    EXPECT_TRUE(folder_.listing().count("c"));
}

// The tool tip over the file "<b>x</b>" shows the name as it is.
TEST_F(IconList, TheTipOfAnItemShowsItsNameLiterally) {
    AppKit::DrivenClock clock;
    FileList* list = show({FXQIconList::Details});
    FXQMarkupTooltip* tip = keep(new FXQMarkupTooltip(app_.get()));
    tip->create();
    pump();
    FXQIconItem* item = itemNamed(list, "<b>x</b>");
    ASSERT_NE(item, nullptr);
    int32_t x = 0, y = 0;
    centreOf(list, item, x, y);
    motion(x, y);
    pump();
    app_->refresh();
    pump();
    clock.advance(800);
    pump();
    ASSERT_TRUE(tip->shown());
    EXPECT_EQ(tip->textView()->textLayout().text(), u"<b>x</b>");
}

// Ten thousand files: End reaches the last one in name order and the
// view scrolls to it.
TEST_F(IconList, TenThousandFiles) {
    std::vector<std::pair<std::string, uint64_t>> many;
    for (int32_t i = 0; i < 10000; ++i)
        many.push_back({"file" + std::to_string(i), uint64_t(i % 7)});
    // Empty files: the sizes shown are the listed ones.
    folder_.make(many, true);
    FileList* list = show({FXQIconList::Details});
    list->sortByColumn(COLUMN_NAME_ID);
    list->setFocus();
    pump();
    key(FXKeys::End);
    pump();
    EXPECT_EQ(currentName(list), "file9999");
    FXQTerminal* cur = list->getCurrentElement();
    ASSERT_NE(cur, nullptr);
    int64_t cx = 0, cy = 0;
    cur->toContent(cx, cy);
    list->contentToWindow(cx, cy);
    EXPECT_GE(cy, 0);
    EXPECT_LE(cy + cur->getHeight(), list->getHeight());
    key(FXKeys::Home);
    pump();
    EXPECT_EQ(currentName(list), "file0");
}

// Grouping by the size column from the group-by menu: one group per size
// with the size as its caption, the column hidden while it groups; the
// same entry again switches grouping off and shows the column again.
TEST_F(IconList, GroupByMenu) {
    FileList* list = show({FXQIconList::Details});
    list->setGroupingAllowed(true);
    FXQHeader* h = list->getHeader();
    auto* size = dynamic_cast<FXQHeaderItem*>(h->retrieveItem(1));
    ASSERT_NE(size, nullptr);
    size->column().flags |= COLUMN_GROUPABLE;
    auto chooseSize = [&] {
        auto* pane = keep(new FXMenuPane(list));
        ASSERT_TRUE(list->fillGroupMenu(pane));
        pane->create();
        pane->popup(nullptr, 200, 100);
        pump();
        FXWindow* entry = pane->getFirst();
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getSelector(), FXQColumnMenuIds::groupId(kSizeColumn));
        clickOn(entry);
        pump();
        drop(pane);
    };
    chooseSize();
    pump();
    EXPECT_TRUE(list->isGroupingOn());
    EXPECT_FALSE(h->isItemShown(1));
    std::multiset<std::string> captions;
    for (FXQTerminal* t : list->root().children())
        if (auto* g = dynamic_cast<FXQIconGroup*>(t)) captions.insert(Utf8(g->getCaption()));
    EXPECT_EQ(captions, (std::multiset<std::string>{"300", "20", "1000", "5", "7", "64", "9"}));
    for (FXQTerminal* t : list->root().children()) {
        auto* g = dynamic_cast<FXQIconGroup*>(t);
        if (g && Utf8(g->getCaption()) == "20") {
            EXPECT_EQ(g->children().size(), 3u);
        }
    }
    chooseSize();
    pump();
    EXPECT_FALSE(list->isGroupingOn());
    EXPECT_TRUE(h->isItemShown(1));
    EXPECT_EQ(shownNames(list).size(), kFiles.size());
}

// Check marks: with the browser's check mode the list gets a CHECK column;
// a click in it and Space toggle the row's mark; a checked disabled row
// shows frame 7 of the check strip, the focused unchecked row frame 1.
TEST_F(IconList, CheckColumnClicksSpaceAndFrames) {
    FileList* list = show({FXQIconList::Details}, 420, 300, 0,
                          FXQBrowser::OptAddSelected | FXQBrowser::OptClickChecks);
    browser_->requestUpdate(FXQBrowser::UpdRoot);
    pump();
    ASSERT_TRUE(list->showsColumn(COLUMN_CHECK_ID));
    FXQIconItem* b = itemNamed(list, "b.txt");
    FXQIconItem* c = itemNamed(list, "c");
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    // A click in the check column of "c".
    const FXQRect col = list->columnRect(COLUMN_CHECK_ID);
    int64_t x = col.x + col.w / 2, y = 0;
    c->toContent(x, y);
    x = col.x + col.w / 2;
    list->contentToWindow(x, y);
    int32_t sx = 0, sy = 0;
    list->screenOrigin(sx, sy);
    const int32_t px = int32_t(sx + x), py = int32_t(sy + y + c->getHeight() / 2);
    motion(px, py);
    press(px, py);
    release(px, py);
    pump();
    EXPECT_EQ(browser_->getCheckState(c->getItem()), 1);
    // Space on the current row ("b.txt", made current by Home) toggles it.
    list->setFocus();
    key(FXKeys::Home);
    key(FXKeys::Space);
    pump();
    EXPECT_EQ(currentName(list), "b.txt");
    EXPECT_EQ(browser_->getCheckState(b->getItem()), 1);
    key(FXKeys::Space);
    pump();
    EXPECT_EQ(browser_->getCheckState(b->getItem()), 0);
    EXPECT_EQ(b->checkFrame(), 1) << "focused, unchecked";
    browser_->setItemInSet(FXQBrowser::SetDisabled, c->getItem(), true, true);
    pump();
    EXPECT_EQ(c->checkFrame(), 7) << "checked, disabled";
}

// A group's box that comes after the list was laid out (a page gives a
// group its box once a row of it is marked) lays the group and the list out
// again: the band makes room for the box, the list's default height (its
// share of a frame) counts the band at once, and the rows keep their check
// column, which lies under the box, at their left edge.
TEST_F(IconList, AGroupBoxThatComesLaterLaysTheListOutAgain) {
    FileList* list = show({FXQIconList::Details}, 420, 300, 0,
                          FXQBrowser::OptAddSelected | FXQBrowser::OptClickChecks);
    browser_->requestUpdate(FXQBrowser::UpdRoot);
    pump();
    ASSERT_TRUE(list->showsColumn(COLUMN_CHECK_ID));
    ASSERT_EQ(list->columnRect(COLUMN_CHECK_ID).x, 0);
    FXQIconGroup* group = nullptr;
    for (FXQTerminal* t : list->root().children())
        if (auto* g = dynamic_cast<FXQIconGroup*>(t)) group = g;
    ASSERT_NE(group, nullptr);
    ASSERT_FALSE(group->hasCheckBox());
    ASSERT_FALSE(group->children().empty());
    FXQTerminal* row = group->children().front();
    const int32_t rowY = row->getY();
    const int32_t before = list->getDefaultHeight(list->getWidth());

    group->setCheck(0);
    const int32_t band = group->bandHeight();
    ASSERT_GT(band, 0);
    EXPECT_EQ(list->getDefaultHeight(list->getWidth()), before + band)
        << "the band counts before the list is laid out";
    pump();
    EXPECT_FALSE(group->checkRect().empty()) << "the group was laid out again";
    EXPECT_EQ(group->getHeight(), group->heightForWidth(group->getWidth()));
    EXPECT_EQ(row->getY(), rowY + band) << "the rows moved below the band";
    EXPECT_EQ(row->getX(), 0) << "the rows' check column is not pushed out of them";
    list->relayout(true);
    pump();
    EXPECT_EQ(row->getX(), 0) << "laid out again, all of it";
    // The box is hit where it is drawn.
    const FXQRect box = group->checkRect();
    EXPECT_EQ(group->hitPart(box.x + box.w / 2, box.y + box.h / 2), FXQIconGroup::CheckBox);
}

// Enter without a current item does nothing; Page Down and Up walk a page.
TEST_F(IconList, EnterAndPageKeys) {
    std::vector<std::pair<std::string, uint64_t>> many;
    for (int32_t i = 0; i < 60; ++i) many.push_back({"f" + std::to_string(100 + i), 1});
    folder_.make(many);
    FileList* list = show({FXQIconList::Details}, 300, 200);
    list->setFocus();
    pump();
    if (!list->getCurrentElement()) {
        key(FXKeys::Return);
        pump();
        EXPECT_TRUE(target_.doubleClicked.empty());
    }
    key(FXKeys::Home);
    key(FXKeys::PageDown);
    pump();
    FXQTerminal* cur = list->getCurrentElement();
    ASSERT_NE(cur, nullptr);
    const int32_t page = list->getViewHeight();
    const int32_t row = list->getCellHeight();
    const int32_t expected = (page + row - 1) / row;
    EXPECT_EQ(currentName(list), "f" + std::to_string(100 + expected));
    key(FXKeys::PageUp);
    pump();
    EXPECT_EQ(currentName(list), "f100");
    key(FXKeys::Return);
    pump();
    EXPECT_EQ(target_.doubleClicked.size(), 1u);
}

// A highlight skin (a rounded pale frame drawn in code) behind the selected
// row in DETAILS and behind the hovered item in CATEGORY.
TEST_F(IconList, SkinnedPictures) {
    FileList* list = show({FXQIconList::Details, FXQIconList::Category}, 360, 200);
    std::unique_ptr<FXImage> skin(
        new FXImage(app_.get(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 12, 12));
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            const bool edge = x == 0 || y == 0 || x == 11 || y == 11;
            const uint32_t v = uint32_t(230 - 6 * y);
            skin->setPixel(x, y, edge ? 0xFFB07030u : (0xFF000000u | (255u << 16) | (v << 8) | v));
        }
    skin->create();
    list->setHighlightSkin(skin.get());
    list->setFocus();
    key(FXKeys::Home);
    key(FXKeys::Down);
    pump();
    list->update();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("icon_list_details_skinned", grab(list)));
    list->setViewMode(FXQIconList::Category, false);
    pump();
    FXQIconItem* item = itemNamed(list, "<b>x</b>");
    ASSERT_NE(item, nullptr);
    int32_t x = 0, y = 0;
    centreOf(list, item, x, y);
    motion(x, y);
    pump();
    EXPECT_EQ(list->getHotItem(), item);
    EXPECT_TRUE(WidgetKit::MatchesReference("icon_list_category_skinned", grab(list)));
    list->setHighlightSkin(nullptr);
}

// A row of CATEGORY is never lower than the highlight skin behind it plus
// its margin, however short its text.
TEST_F(IconList, ACategoryRowIsAsHighAsTheSkin) {
    FileList* list = show({FXQIconList::Details, FXQIconList::Category}, 360, 400);
    list->setViewMode(FXQIconList::Category, false);
    pump();
    const int32_t plain = itemNamed(list, "b.txt")->getHeight();
    list->setViewMode(FXQIconList::Details, false);
    pump();
    std::unique_ptr<FXImage> skin(
        new FXImage(app_.get(), nullptr, IMAGE_OWNED | IMAGE_KEEP, 12, 80));
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 12; ++x) skin->setPixel(x, y, 0xFFFFE0C0u);
    skin->create();
    list->setHighlightSkin(skin.get());
    list->setViewMode(FXQIconList::Category, false);
    pump();
    EXPECT_LT(plain, 86);
    EXPECT_GE(itemNamed(list, "b.txt")->getHeight(), 86);
    list->setHighlightSkin(nullptr);
}

// The grouping column goes through the settings file too.
TEST_F(IconList, GroupingThroughTheFile) {
    FileList* list = show({FXQIconList::Details}, 360, 240, 0, FXQBrowser::OptAddSelected, true);
    list->setGroupColumn(kSizeColumn);
    pump();
    ASSERT_TRUE(list->isGroupingOn());
    ASSERT_TRUE(list->saveSettings());
    TestSupport::TempDir dir;
    const std::string path = dir.Path() + "/prog.ini";
    ASSERT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("GroupColumnN=SIZE"), std::string::npos) << text.str();
    drop(top_);
    app_->getRegistry()->clear();
    ASSERT_TRUE(app_->getRegistry()->loadFile(FXString::fromNarrow(path.c_str(), nullptr), false));
    FileList* again = show({FXQIconList::Details}, 360, 240, 0, FXQBrowser::OptAddSelected, true);
    pump();
    EXPECT_TRUE(again->isGroupingOn());
    EXPECT_EQ(again->getGroupColumn(), kSizeColumn);
    size_t groups = 0;
    for (FXQTerminal* t : again->root().children())
        if (dynamic_cast<FXQIconGroup*>(t)) ++groups;
    EXPECT_EQ(groups, 7u);
}

// A list whose cells are all mark-up: the names from the browser go in
// protected, so "<b>x</b>" and "A & B.txt" read as they are, in the
// casefold order of the plain names; the picture matches the plain list's
// look.
TEST_F(IconList, MarkupCellsShowNamesLiterally) {
    FileList* list = show({FXQIconList::Details}, 360, 240);
    list->setListMarkup(true);
    pump();
    for (const char* name : {"<b>x</b>", "A & B.txt", "Ωmega.bin"}) {
        FXQIconItem* found = nullptr;
        for (auto p = list->begin(); !p.atEnd; p = list->next(p))
            if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
                if (Utf8(i->getColumnSortText(0)) == name) found = i;
        ASSERT_NE(found, nullptr) << name;
        const FXQIconItem::Cell* cell = found->cell(0);
        ASSERT_NE(cell, nullptr);
        ASSERT_TRUE(cell->renderer->isFormatted()) << name;
        EXPECT_EQ(found->getColumnText(0), FXString()) << "a mark-up cell has no plain text";
        auto* f = static_cast<FXQIconItemFormatted*>(cell->renderer.get());
        FXQTextLayout& layout = f->layout();
        for (const auto& [at, style] : layout.runs()) {
            (void)at;
            EXPECT_EQ(layout.font(style), layout.font(layout.styleAt(0))) << name << ": no bold";
        }
        EXPECT_GT(f->textWidth(nullptr), 0);
    }
    list->sortByColumn(COLUMN_NAME_ID);
    pump();
    std::vector<std::string> shown;
    for (auto p = list->begin(); !p.atEnd; p = list->next(p))
        if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
            shown.push_back(Utf8(i->getColumnSortText(0)));
    std::vector<std::string> plain;
    list->setListMarkup(false);
    pump();
    list->sortByColumn(COLUMN_NAME_ID);
    list->sortByColumn(COLUMN_NAME_ID);
    pump();
    EXPECT_EQ(shown, shownNames(list));
    list->setListMarkup(true);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("icon_list_details_markup", grab(list)));
    list->addViewMode(FXQIconList::Tiles);
    list->setViewMode(FXQIconList::Tiles, false);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("icon_list_tiles_markup", grab(list)));
}

// Renaming in a mark-up list: the editor shows the name as it reads, the
// typed name reaches the disk as typed and the cell shows it literally.
TEST_F(IconList, RenamingInAMarkupList) {
    FileList* list = show({FXQIconList::Details});
    list->setListMarkup(true);
    list->setFocus();
    pump();
    FXQIconItem* item = nullptr;
    for (auto p = list->begin(); !p.atEnd; p = list->next(p))
        if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
            if (Utf8(i->getColumnSortText(0)) == "A & B.txt") item = i;
    ASSERT_NE(item, nullptr);
    const int32_t id = IdOf(item->getItem());
    list->startEdit(item->getItem(), 0);
    pump();
    EXPECT_EQ(Utf8(list->getEditor()->getText()), "A & B.txt");
    typeText("<i>d & e");
    key(FXKeys::Return);
    pump();
    EXPECT_FALSE(list->isEditing());
    EXPECT_TRUE(folder_.listing().count("<i>d & e"));
    EXPECT_FALSE(folder_.listing().count("A & B.txt"));
    FXQIconItem* renamed = nullptr;
    for (auto p = list->begin(); !p.atEnd; p = list->next(p))
        if (auto* i = dynamic_cast<FXQIconItem*>(list->iteratorItem(p)))
            if (IdOf(i->getItem()) == id) renamed = i;
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(Utf8(renamed->getColumnSortText(0)), "<i>d & e");
}

// Grouped by the name in a mark-up list, the group captions read as the
// names do.
TEST_F(IconList, MarkupGroupCaptionsAreTheNames) {
    FileList* list = show({FXQIconList::Details}, 360, 240, 0, FXQBrowser::OptAddSelected, true);
    dynamic_cast<FXQHeaderItem*>(list->getHeader()->retrieveItem(0))->column().flags |=
        COLUMN_GROUPABLE;
    list->setListMarkup(true);
    list->setGroupColumn(COLUMN_NAME_ID);
    pump();
    ASSERT_TRUE(list->isGroupingOn());
    std::multiset<std::string> captions;
    for (FXQTerminal* t : list->root().children())
        if (auto* g = dynamic_cast<FXQIconGroup*>(t)) captions.insert(Utf8(g->getCaption()));
    std::multiset<std::string> names;
    for (const auto& [name, size] : kFiles) names.insert(name);
    EXPECT_EQ(captions, names);
}

// In CATEGORY the item under the pointer answers the help query with its
// description (a status line shows it); the tip query is left to others.
// In DETAILS the help is the browser's text of its current item.
TEST_F(IconList, CategoryHelpIsTheHoveredItemsDescription) {
    FileList* list = show({FXQIconList::Category, FXQIconList::Details}, 460, 200);
    auto* bar = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* status = new FXStatusline(bar);
    status->setNormalText(Wide("Ready"));
    place(bar, 10, 220, 460, 24);
    pump();
    FXQIconItem* item = itemNamed(list, "<b>x</b>");
    ASSERT_NE(item, nullptr);
    int32_t x = 0, y = 0;
    centreOf(list, item, x, y);
    motion(x, y);
    pump();
    ASSERT_EQ(list->getHotItem(), item);
    app_->refresh();
    pump();
    EXPECT_EQ(status->getText(),
              Wide("<b>File</b> ") + FXQBrowser::plainInMarkup(Wide("<b>x</b>")));
    struct Asker : FXObject {
        int32_t onDefault(FXObject*, FXSelector, void* data) override {
            if (data) text = Utf8(*static_cast<FXString*>(data));
            return 1;
        }
        std::string text = "-";
    } asker;
    EXPECT_EQ(list->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryTip), nullptr), 0);
    EXPECT_EQ(asker.text, "-");
    // Off the items there is no help from the list.
    int32_t sx = 0, sy = 0;
    list->screenOrigin(sx, sy);
    motion(sx + 440, sy + 190);
    pump();
    ASSERT_EQ(list->getHotItem(), nullptr);
    EXPECT_EQ(list->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryStatusHelp), nullptr), 0);
    list->setViewMode(FXQIconList::Details, false);
    pump();
    list->setFocus();
    clickElement(list, itemNamed(list, "c"));
    EXPECT_EQ(list->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryStatusHelp), nullptr), 1);
    EXPECT_EQ(asker.text, "c");
}

// A picture in the bottom-right corner behind the items: drawn at 16 bits
// per pixel and more, composed once over the background when it has an
// alpha channel, composed again after a change of video mode; below 16
// bits it is not shown.
struct CornerCase {
    const char* name;
    uint32_t depth;
    bool shown;
};

class CornerPicture : public IconList, public ::testing::WithParamInterface<CornerCase> {
protected:
    CornerPicture() { screenDepth_ = GetParam().depth; }
    // A disc of 64 x 64 whose edge fades out: red in the middle, alpha
    // falling to 0 at the rim.
    FXImage* disc() {
        auto* image =
            new FXImage(app_.get(), nullptr, IMAGE_OWNED | IMAGE_KEEP | IMAGE_ALPHA, 64, 64);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                const int32_t dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
                const uint32_t a = d2 >= 32 * 32 ? 0u : uint32_t(255 - 255 * d2 / (32 * 32));
                image->setPixel(x, y, (a << 24) | 0x2020C0u);
            }
        image->create();
        return image;
    }
};

TEST_P(CornerPicture, IsDrawnFromSixteenBitsOn) {
    FileList* list = show({FXQIconList::Icons}, 360, 240);
    std::unique_ptr<FXImage> picture(disc());
    list->setCornerPicture(picture.get());
    pump();
    EXPECT_EQ(list->showsCornerPicture(), GetParam().shown);
    const FXQRect r = list->cornerRect();
    EXPECT_EQ(r.x, list->getWidth() - 64);
    EXPECT_EQ(r.y, list->getHeight() - 64);
    WidgetKit::Picture seen = grab(list);
    const uint32_t middle = seen.pixels[size_t(r.y + 32) * size_t(seen.width) + size_t(r.x + 32)];
    const uint32_t corner = seen.pixels[size_t(r.y + 1) * size_t(seen.width) + size_t(r.x + 1)];
    if (!GetParam().shown) {
        EXPECT_EQ(list->getCornerBuffer(), nullptr);
        EXPECT_EQ(middle & 0xFFFFFFu, corner & 0xFFFFFFu) << "no picture below 16 bits";
        return;
    }
    // The buffer is a new picture: the disc laid over the background.
    FXImage* buffer = list->getCornerBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer, picture.get());
    EXPECT_EQ(buffer->getPixel(32, 32) & 0xFFFFFFu, 0x2020C0u & 0xFFFFFFu);
    EXPECT_EQ(buffer->getPixel(0, 0) & 0xFFFFFFu, list->getStyle().colors[0] & 0xFFFFFFu);
    EXPECT_NE(middle & 0xFFFFFFu, corner & 0xFFFFFFu) << "the disc shows in the corner";
    EXPECT_TRUE(
        WidgetKit::MatchesReference(std::string("icon_list_corner_") + GetParam().name, seen));
    // A new video mode or a screen event drops the buffer; the next paint
    // composes it again.
    FXVideoMode mode = app_->getVideoModeRecord();
    for (const auto& [type, data] : {std::pair<uint32_t, void*>{MsgDisplayChanged, &mode},
                                     std::pair<uint32_t, void*>{MsgScreenEvents, nullptr}}) {
        EXPECT_EQ(list->handleMessage(app_.get(), FXSEL(type, 0), data), 1) << type;
        EXPECT_EQ(list->getCornerBuffer(), nullptr) << type;
        list->update();
        pump();
        EXPECT_NE(list->getCornerBuffer(), nullptr) << type;
    }
    seen = grab(list);
    EXPECT_EQ(seen.pixels[size_t(r.y + 32) * size_t(seen.width) + size_t(r.x + 32)], middle);
    list->setCornerPicture(nullptr);
    pump();
}

INSTANTIATE_TEST_SUITE_P(Depths, CornerPicture,
                         ::testing::Values(CornerCase{"thirtytwo", 32, true},
                                           CornerCase{"sixteen", 16, true},
                                           CornerCase{"eight", 8, false}),
                         [](const ::testing::TestParamInfo<CornerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
