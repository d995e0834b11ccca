// The simple list (rows by text in a list with its own browser) and the
// choose-details dialog over it, driven by clicks and keys on the stand-in
// screen; the dialog changes a list's header only when it is accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fox_supp/fxq_choose_details.h"
#include "fox_supp/fxq_icon_formatted.h"
#include "fox_supp/fxq_simple_list.h"
#include "fox_supp/markup/fxq_text_layout.h"
#include "fox_supp/tests/q_stage.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_scrollbar.h"

namespace {

std::string Utf8(const FXString& s) {
    std::string out;
    s.str().toUTF8String(out);
    return out;
}

FXString Wide(const char* s) {
    return FXString(icu::UnicodeString::fromUTF8(s));
}

class SimpleList : public QKit::Stage {
protected:
    SimpleList() {
        screenW_ = 640;
        screenH_ = 480;
    }
    FXQSimpleList* make() {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* list = new FXQSimpleList(top_, HINT_FILL_X | HINT_FILL_Y);
        place(top_, 10, 10, 300, 200);
        pump();
        return list;
    }
    std::vector<std::string> texts(FXQSimpleList* list) {
        std::vector<std::string> out;
        for (FXQIconItem* r = list->firstItem(); r; r = list->nextItem())
            out.push_back(Utf8(r->getColumnText(0)));
        return out;
    }
    FXPacker* top_ = nullptr;
};

TEST_F(SimpleList, ColumnsRowsAndTheCurrentRow) {
    FXQSimpleList* list = make();
    EXPECT_EQ(list->getViewMode(), FXQIconList::Details);
    EXPECT_EQ(list->getAllowedModes().size(), 1u);
    EXPECT_EQ(list->addColumn(Wide("A"), 0, 0), 0);
    EXPECT_EQ(list->addColumn(Wide("B"), 0, 0), 1);
    EXPECT_EQ(list->addColumn(Wide(""), 0, 0x7fffffff), 0x7fffffff);
    EXPECT_EQ(list->addColumn(Wide("C"), 0, 0), 2);
    FXQIconItem* one = list->appendItem(Wide("one"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(list->rowId(one), 1);
    EXPECT_EQ(list->currentRow(), one);
    FXQIconItem* two = list->appendItem(Wide("two"));
    list->setColumnText(two, 1, Wide("second"));
    EXPECT_EQ(list->currentRow(), one);
    EXPECT_EQ(list->insertItem(5, Wide("nowhere")), nullptr);
    pump();
    EXPECT_EQ(texts(list), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(Utf8(list->findItem(Wide("two"))->getColumnText(1)), "second");
    EXPECT_EQ(list->findItem(Wide("three")), nullptr);
    list->removeItem(Wide("three"));
    EXPECT_EQ(texts(list).size(), 2u);
    // Removing the current row makes the next one current; ids are not
    // used again.
    list->removeItem(Wide("one"));
    pump();
    EXPECT_EQ(list->currentRow(), list->findItem(Wide("two")));
    FXQIconItem* three = list->appendItem(Wide("three"));
    EXPECT_EQ(list->rowId(three), 3);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"two", "three"}));
}

TEST_F(SimpleList, TheFirstRowIsSelectedWithTheAddSelectedOption) {
    FXQSimpleList* list = make();
    list->setBrowserOptions(FXQBrowser::OptAddSelected);
    list->addColumn(Wide("A"), 0, 0);
    FXQIconItem* first = list->appendItem(Wide("first"));
    EXPECT_TRUE(list->simpleBrowser()->isSelected(first->getItem()));
    FXQIconItem* second = list->appendItem(Wide("second"));
    EXPECT_FALSE(list->simpleBrowser()->isSelected(second->getItem()));
}

// With group expanders the bands are stops of Up and Down in DETAILS; the
// rows of a collapsed group are not.
TEST_F(SimpleList, UpAndDownStopAtTheBandsOfGroupsWithExpanders) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* list = new FXQSimpleList(top_, HINT_FILL_X | HINT_FILL_Y | ICONLIST_GROUP_EXPANDERS);
    place(top_, 10, 10, 300, 300);
    list->addColumn(Wide("Name"), COLUMN_STRETCH, 0);
    FXQIconGroup* a = list->ensureGroup(1, Wide("A"));
    FXQIconGroup* b = list->ensureGroup(2, Wide("B"));
    FXQIconGroup* c = list->ensureGroup(3, Wide("C"));
    FXQIconItem* a1 = list->insertItem(1, Wide("a1"));
    FXQIconItem* a2 = list->insertItem(1, Wide("a2"));
    FXQIconItem* b1 = list->insertItem(2, Wide("b1"));
    FXQIconItem* c1 = list->insertItem(3, Wide("c1"));
    b->setExpanded(1, false);
    pump();
    list->setFocus();
    key(FXKeys::Home);
    pump();
    ASSERT_EQ(list->getCurrentElement(), a1);
    struct Step {
        int32_t key;
        FXQTerminal* lands;
    } steps[] = {{FXKeys::Up, a},   {FXKeys::Up, a},     {FXKeys::Down, a1}, {FXKeys::Down, a2},
                 {FXKeys::Down, b}, {FXKeys::KpDown, c}, {FXKeys::Down, c1}, {FXKeys::Down, c1},
                 {FXKeys::Up, c},   {FXKeys::KpUp, b},   {FXKeys::Up, a2}};
    int n = 0;
    for (const Step& s : steps) {
        key(s.key);
        pump();
        EXPECT_EQ(list->getCurrentElement(), s.lands) << "step " << n;
        ++n;
    }
    EXPECT_NE(list->getCurrentElement(), b1);
}

// Marking puts a row into the browser's check set and takes it out;
// activating a row selects it and makes it current, a disabled row is
// refused.
TEST_F(SimpleList, MarkAndActivateRowsThroughTheBrowser) {
    FXQSimpleList* list = make();
    list->addColumn(Wide("A"), 0, 0);
    FXQIconItem* a = list->appendItem(Wide("a"));
    FXQIconItem* b = list->appendItem(Wide("b"));
    FXQIconItem* c = list->appendItem(Wide("c"));
    FXQSimpleBrowser* browser = list->simpleBrowser();
    list->markItem(b, true, true);
    EXPECT_EQ(browser->getCheckState(b->getItem()), 1);
    EXPECT_EQ(browser->getCheckState(a->getItem()), 0);
    list->markItem(b, false, true);
    EXPECT_EQ(browser->getCheckState(b->getItem()), 0);
    list->activateItem(b, true);
    pump();
    EXPECT_TRUE(browser->isSelected(b->getItem()));
    EXPECT_EQ(list->currentRow(), b);
    list->setItemEnabled(c, false, true);
    list->activateItem(c, true);
    pump();
    EXPECT_FALSE(browser->isSelected(c->getItem()));
    EXPECT_EQ(list->currentRow(), b);
}

// Grouped by a column (chosen in the group-by menu), a row whose text in
// that column changes moves to the group of its new text at the next
// update of the items, into a new group when none has that text.
TEST_F(SimpleList, RowsMoveToTheGroupOfTheirNewTextOnUpdate) {
    FXQSimpleList* list = make();
    list->addColumn(Wide("Name"), COLUMN_SORTABLE, 0);
    const int32_t kind = list->addColumn(Wide("Kind"), COLUMN_SORTABLE | COLUMN_GROUPABLE, 0);
    list->setGroupingAllowed(true);
    FXQIconItem* rows[3];
    const char* kinds[3] = {"disk", "tape", "disk"};
    for (int i = 0; i < 3; ++i) {
        rows[i] = list->appendItem(Wide(std::string(1, char('a' + i)).c_str()));
        list->setColumnText(rows[i], kind, Wide(kinds[i]));
    }
    pump();
    auto* pane = keep(new FXMenuPane(list));
    ASSERT_TRUE(list->fillGroupMenu(pane));
    pane->create();
    pane->popup(nullptr, 200, 100);
    pump();
    ASSERT_NE(pane->getFirst(), nullptr);
    clickOn(pane->getFirst());
    pump();
    drop(pane);
    ASSERT_TRUE(list->isGroupingOn());
    const auto groups = [&] {
        std::map<std::string, std::string> out;
        for (FXQTerminal* t : list->root().children())
            if (auto* g = dynamic_cast<FXQIconGroup*>(t)) {
                std::string names;
                for (FXQTerminal* e : g->children())
                    if (auto* r = dynamic_cast<FXQIconItem*>(e)) names += Utf8(r->getColumnText(0));
                if (!names.empty()) out[Utf8(g->getCaption())] = names;
            }
        return out;
    };
    EXPECT_EQ(groups(), (std::map<std::string, std::string>{{"disk", "ac"}, {"tape", "b"}}));
    FXQIconItem* b = list->findItem(Wide("b"));
    ASSERT_NE(b, nullptr);
    list->setColumnText(b, kind, Wide("disk"));
    FXQIconItem* c = list->findItem(Wide("c"));
    ASSERT_NE(c, nullptr);
    list->setColumnText(c, kind, Wide("cd"));
    list->simpleBrowser()->requestUpdate(FXQBrowser::UpdRoot);
    pump();
    const auto after = groups();
    EXPECT_EQ(after, (std::map<std::string, std::string>{{"disk", "ab"}, {"cd", "c"}}));
}

// The dialog over a header of four columns, one fixed: rows for the three
// that may be chosen; Move Up / Down by clicks reorder the rows; only OK
// changes the header, and the fixed column keeps its place.
class ChooseDetails : public SimpleList {
protected:
    FXQHeader* header(FXQSimpleList* list) {
        FXQHeader* h = list->getHeader();
        h->clearItems();
        const struct {
            int32_t id;
            const char* name;
            uint32_t flags;
        } cols[] = {{10, "Fixed", COLUMN_FIXED}, {11, "Name", 0}, {12, "Size", 0}, {13, "Date", 0}};
        for (const auto& c : cols) {
            FXQColumn r;
            r.id = c.id;
            r.caption = Wide(c.name);
            r.name = Wide(c.name);
            r.flags = c.flags;
            h->appendColumn(r);
        }
        return h;
    }
    std::string order(FXQHeader* h) {
        std::string out;
        for (int32_t i = 0; i < h->getNumItems(); ++i) {
            if (i) out += ",";
            out += Utf8(h->column(i)->name);
            if (!h->isItemShown(i)) out += "-";
        }
        return out;
    }
    FXQChooseDetailsDialog* open(FXQHeader* h) {
        auto* d = new FXQChooseDetailsDialog(root_, h);
        d->create();
        d->show();
        d->move(20, 20);
        d->resize(d->getDefaultWidth(), d->getDefaultHeight(d->getDefaultWidth()));
        pump();
        return d;
    }
    void clickRow(FXQSimpleList* l, const std::string& text) {
        FXQIconItem* r = l->findItem(Wide(text.c_str()));
        ASSERT_NE(r, nullptr) << text;
        int64_t x = 0, y = 0;
        r->toContent(x, y);
        l->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        l->screenOrigin(sx, sy);
        const int32_t px = int32_t(sx + x + 60), py = int32_t(sy + y + r->getHeight() / 2);
        motion(px, py);
        press(px, py);
        release(px, py);
        pump();
    }
};

TEST_F(ChooseDetails, ReordersAndHidesOnlyOnOk) {
    FXQSimpleList* owner = make();
    FXQHeader* h = header(owner);
    FXQChooseDetailsDialog* d = open(h);
    FXQSimpleList* rows = d->getList();
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"Name", "Size", "Date"}));
    // The first row up does nothing; "Date" up once.
    clickRow(rows, "Name");
    clickOn(d->getUpButton());
    pump();
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"Name", "Size", "Date"}));
    clickRow(rows, "Date");
    clickOn(d->getUpButton());
    pump();
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"Name", "Date", "Size"}));
    EXPECT_EQ(Utf8(rows->currentRow()->getColumnText(0)), "Date");
    // The last row down does nothing.
    clickRow(rows, "Size");
    clickOn(d->getDownButton());
    pump();
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"Name", "Date", "Size"}));
    // Space on the list takes the check off "Size".
    clickRow(rows, "Size");
    key(FXKeys::Space);
    pump();
    EXPECT_FALSE(rows->simpleBrowser()->isInSet(FXQBrowser::SetChecked,
                                                rows->findItem(Wide("Size"))->getItem()));
    EXPECT_EQ(order(h), "Fixed,Name,Size,Date") << "nothing before OK";
    clickOn(d->getAcceptButton());
    pump();
    EXPECT_EQ(order(h), "Fixed,Name,Date,Size-");
    delete d;
}

// Its frame keeps the dialog at 300 x 350 at least.
TEST_F(ChooseDetails, IsNeverSmallerThanItsMinimum) {
    FXQSimpleList* owner = make();
    FXQChooseDetailsDialog* d = open(header(owner));
    d->resize(100, 120);
    pump();
    EXPECT_EQ(d->getWidth(), 300);
    EXPECT_EQ(d->getHeight(), 350);
    delete d;
}

TEST_F(ChooseDetails, CancelLeavesTheHeader) {
    FXQSimpleList* owner = make();
    FXQHeader* h = header(owner);
    FXQChooseDetailsDialog* d = open(h);
    clickRow(d->getList(), "Date");
    clickOn(d->getUpButton());
    clickOn(d->getUpButton());
    pump();
    EXPECT_EQ(texts(d->getList()), (std::vector<std::string>{"Date", "Name", "Size"}));
    clickOn(d->getCancelButton());
    pump();
    EXPECT_EQ(order(h), "Fixed,Name,Size,Date");
    delete d;
}

// A column that may not be taken away (NAME here) keeps its check however
// the rows are moved: its row takes no check change, and that goes with the
// column when a neighbour moves past it.
TEST_F(ChooseDetails, AnUndeletableColumnStaysShown) {
    FXQSimpleList* owner = make();
    FXQHeader* h = header(owner);
    const_cast<FXQColumn*>(h->column(1))->flags |= COLUMN_UNDELETABLE;
    FXQChooseDetailsDialog* d = open(h);
    FXQSimpleList* rows = d->getList();
    FXQSimpleBrowser* b = rows->simpleBrowser();
    const auto row = [&](const char* text) { return rows->findItem(Wide(text))->getItem(); };
    EXPECT_FALSE(b->isEnabled(row("Name")));
    EXPECT_TRUE(b->isEnabled(row("Size")));
    // "Size" up past "Name": the check may still not be taken off "Name".
    clickRow(rows, "Size");
    clickOn(d->getUpButton());
    pump();
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"Size", "Name", "Date"}));
    EXPECT_FALSE(b->isEnabled(row("Name")));
    EXPECT_TRUE(b->isEnabled(row("Size")));
    EXPECT_EQ(Utf8(rows->currentRow()->getColumnText(0)), "Size");
    // A click on "Name" does not pick it, so Space cannot take its check.
    clickRow(rows, "Name");
    EXPECT_EQ(Utf8(rows->currentRow()->getColumnText(0)), "Size");
    // Space on "Date" takes its check off.
    clickRow(rows, "Date");
    key(FXKeys::Space);
    pump();
    EXPECT_FALSE(b->isInSet(FXQBrowser::SetChecked, row("Date")));
    clickOn(d->getAcceptButton());
    pump();
    EXPECT_EQ(order(h), "Fixed,Size,Name,Date-");
    delete d;
}

// With help on offer the dialog has a Help button, which asks the
// application for help; without, it has none. Its texts are the
// catalogue's.
int gChooseHelpAsked = 0;
bool ChooseHelp(FXQHelpRequest*) {
    gChooseHelpAsked += 1;
    return true;
}

TEST_F(ChooseDetails, HelpButtonOnlyWhenHelpIsOffered) {
    FXQSimpleList* owner = make();
    FXQHeader* h = header(owner);
    FXQChooseDetailsDialog* plain = open(h);
    EXPECT_EQ(plain->getHelpButton(), nullptr);
    EXPECT_EQ(plain->getOptions() & 0x2000000u, 0u);
    delete plain;
    qapp_->setHelpHandler(FXString(u"index"), &ChooseHelp);
    gChooseHelpAsked = 0;
    FXQChooseDetailsDialog* d = open(h);
    ASSERT_NE(d->getHelpButton(), nullptr);
    EXPECT_NE(d->getOptions() & 0x2000000u, 0u);
    EXPECT_EQ(Utf8(d->getHelpButton()->getText()), "Help");
    EXPECT_EQ(Utf8(d->getHelpButton()->getTipText()), "Opens a window with built-in help.");
    clickOn(d->getHelpButton());
    pump();
    EXPECT_EQ(gChooseHelpAsked, 1);
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(d->getWindowEntry(d->getList(), first, second));
    EXPECT_EQ(first, 5u);
    ASSERT_TRUE(d->getWindowEntry(d->getDownButton(), first, second));
    EXPECT_EQ(first, 7u);
    delete d;
    qapp_->setHelpHandler(FXString(), nullptr);
}

TEST_F(ChooseDetails, TextsComeFromTheCatalogue) {
    Processor::InstallMessageCatalogue({{672, Processor::CatalogueEntry::Wide(u"Spalten")},
                                        {673, Processor::CatalogueEntry::Wide(u"&Hoch")},
                                        {669, Processor::CatalogueEntry::Wide(u"Spalte")}},
                                       Processor::kCatalogueCount);
    FXQSimpleList* owner = make();
    FXQChooseDetailsDialog* d = open(header(owner));
    EXPECT_EQ(Utf8(d->getTitle()), "Spalten");
    EXPECT_EQ(Utf8(d->getUpButton()->getText()), "Hoch");
    EXPECT_EQ(Utf8(d->getList()->getHeader()->column(1)->caption), "Spalte");
    EXPECT_EQ(Utf8(d->getDownButton()->getText()), "Move Down") << "an empty entry falls back";
    delete d;
    Processor::InstallMessageCatalogue({}, Processor::kCatalogueCount);
}

// An icon handed to a created row is created at once and drawn where the
// row shows it (an icon never created cannot be drawn at all).
TEST_F(SimpleList, AnIconGivenToACreatedRowIsCreatedAndDrawn) {
    FXQSimpleList* list = make();
    list->addColumn(Wide("Name"), 0, 0);
    list->getHeader()->setItemSize(0, 200);
    list->appendItem(Wide("first"));
    list->appendItem(Wide("disk"));
    pump();
    // Not the first row, which is selected and shows its icon shaded.
    FXQIconItem* row = list->findItem(Wide("disk"));
    ASSERT_NE(row, nullptr);
    std::unique_ptr<FXIcon> icon(new FXIcon(app_.get(), nullptr, 0, IMAGE_OWNED, 16, 16));
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x) icon->setPixel(x, y, 0xFF0000FFu);
    row->setColumnIcon(0, 0, icon.get(), 0);
    EXPECT_NE(icon->backEnd(), nullptr);
    list->recalc();
    list->update();
    pump();
    const FXQIconItem::Cell* cell = row->cell(0);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->icon.w, 16);
    int64_t x = cell->icon.x + 8, y = cell->icon.y + 8;
    row->toContent(x, y);
    list->contentToWindow(x, y);
    WidgetKit::Picture p = grab(list);
    EXPECT_EQ(p.pixels.at(size_t(y * p.width + x)) & 0xFFFFFFu, 0x0000FFu);
    drop(top_);
    top_ = nullptr;
}

// Group expanders clicked on the driven clock: a group of rows slides shut
// over about 700 ms of the clock; a group without rows changes at once
// (its animation divided by zero and never ended before).
TEST_F(SimpleList, GroupExpandersOnTheDrivenClock) {
    AppKit::DrivenClock clock;
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* list = new FXQSimpleList(top_, HINT_FILL_X | HINT_FILL_Y | ICONLIST_GROUP_EXPANDERS);
    place(top_, 10, 10, 300, 300);
    list->addColumn(Wide("Name"), COLUMN_STRETCH, 0);
    FXQIconGroup* empty = list->ensureGroup(1, Wide("Empty"));
    FXQIconGroup* full = list->ensureGroup(2, Wide("Disks"));
    for (const char* n : {"sda", "sdb", "sdc"}) list->insertItem(2, Wide(n));
    pump();
    ASSERT_EQ(empty->getExpansion(), 0);
    auto clickExpander = [&](FXQIconGroup* g) {
        int64_t x = g->expanderRect().x + 2, y = g->expanderRect().y + 2;
        g->toContent(x, y);
        list->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        motion(int32_t(sx + x), int32_t(sy + y));
        press(int32_t(sx + x), int32_t(sy + y));
        release(int32_t(sx + x), int32_t(sy + y));
        pump();
    };
    const int64_t t0 = AppKit::DrivenClock::now();
    ASSERT_TRUE(empty->getFlags() & FXQTerminal::kCreated);
    ASSERT_TRUE(full->getFlags() & FXQTerminal::kCreated);
    clickExpander(empty);
    EXPECT_EQ(empty->getExpansion(), 1);
    EXPECT_EQ(AppKit::DrivenClock::now(), t0) << "no animation";
    // The clock moves on another thread while the animation runs.
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            clock.advance(10);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const int32_t before = full->getHeight();
    clickExpander(full);
    stop = true;
    ticker.join();
    EXPECT_TRUE(full->isCollapsed());
    EXPECT_LT(full->getHeight(), before);
    EXPECT_GE(AppKit::DrivenClock::now() - t0, 700000);
}

// Records, at every step of a group animation, whether the vertical bar
// shows (the step itself is the list's own).
class WatchedList : public FXQSimpleList {
public:
    using FXQSimpleList::FXQSimpleList;
    void animationStep(FXQIconGroup* group) override {
        FXQSimpleList::animationStep(group);
        barAtStep.push_back(verticalScrollbar()->shown());
    }
    std::vector<bool> barAtStep;
};

// A collapse that makes the rows fit keeps the vertical bar through the
// whole animation (its passing heights do not make the bar go and come);
// the bar goes once the animation has ended.
TEST_F(SimpleList, TheScrollBarsStandStillWhileAGroupAnimates) {
    AppKit::DrivenClock clock;
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* list = new WatchedList(top_, HINT_FILL_X | HINT_FILL_Y | ICONLIST_GROUP_EXPANDERS);
    place(top_, 10, 10, 300, 160);
    list->addColumn(Wide("Name"), COLUMN_STRETCH, 0);
    FXQIconGroup* full = list->ensureGroup(2, Wide("Disks"));
    for (int i = 0; i < 16; ++i) list->insertItem(2, Wide(("sd" + std::to_string(i)).c_str()));
    pump();
    ASSERT_TRUE(list->verticalScrollbar()->shown());
    int64_t x = full->expanderRect().x + 2, y = full->expanderRect().y + 2;
    full->toContent(x, y);
    list->contentToWindow(x, y);
    int32_t sx = 0, sy = 0;
    list->screenOrigin(sx, sy);
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop) {
            clock.advance(10);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    motion(int32_t(sx + x), int32_t(sy + y));
    press(int32_t(sx + x), int32_t(sy + y));
    release(int32_t(sx + x), int32_t(sy + y));
    pump();
    stop = true;
    ticker.join();
    ASSERT_TRUE(full->isCollapsed());
    ASSERT_GT(list->barAtStep.size(), 2u);
    EXPECT_EQ(std::count(list->barAtStep.begin(), list->barAtStep.end(), false), 0)
        << "the bar went during the animation";
    EXPECT_FALSE(list->verticalScrollbar()->shown()) << "the collapsed group fits";
}

// Rows under numbered captions, with check boxes and expanders on the
// bands: the picture of the bands, the second group collapsed.
TEST_F(SimpleList, GroupBandsPicture) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* list = new FXQSimpleList(
        top_, HINT_FILL_X | HINT_FILL_Y | ICONLIST_GROUP_EXPANDERS | ICONLIST_GROUP_CHECKS);
    place(top_, 10, 10, 300, 220);
    list->addColumn(Wide("Disk"), COLUMN_STRETCH, 0);
    FXQIconGroup* a = list->ensureGroup(1, Wide("Basic disks"));
    FXQIconGroup* b = list->ensureGroup(2, Wide("Dynamic disks"));
    a->setDescription(Wide("Two disks"));
    for (const char* n : {"Disk 1 <b>x</b> & y", "Disk 2"}) list->insertItem(1, Wide(n));
    list->insertItem(2, Wide("Disk 3"));
    a->setCheck(1);
    b->setCheck(2);
    b->setExpanded(1, false);
    pump();
    EXPECT_EQ(a->getExpansion(), 0);
    EXPECT_TRUE(WidgetKit::MatchesReference("simple_list_group_bands", grab(list)));
}

// A column that compares by ordinal sorts the rows in the order they were
// added, whatever its texts say; a second sort reverses it.
TEST_F(SimpleList, AnOrdinalColumnSortsByTheOrderOfAdding) {
    FXQSimpleList* list = make();
    list->addColumn(Wide("Name"), COLUMN_SORTABLE, 0);
    list->addColumn(Wide("Added"), COLUMN_SORTABLE | COLUMN_ORDINAL, 0);
    const struct {
        const char* name;
        const char* added;
    } rows[] = {{"c", "a"}, {"a", "c"}, {"b", "b"}, {"d", "d"}};
    for (const auto& r : rows)
        list->setColumnText(list->appendItem(Wide(r.name)), 1, Wide(r.added));
    list->sortByColumn(0);
    pump();
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "b", "c", "d"}));
    list->sortByColumn(1);
    pump();
    EXPECT_EQ(texts(list), (std::vector<std::string>{"c", "a", "b", "d"}));
    list->sortByColumn(1);
    pump();
    EXPECT_EQ(texts(list), (std::vector<std::string>{"d", "b", "a", "c"}));
}

// Group check boxes that follow their rows: a click on a group's box
// checks or unchecks every row of the group (and no other); a row checked
// or unchecked by Space leaves the box checked, mixed or unchecked as the
// rows are.
TEST_F(SimpleList, GroupCheckBoxesFollowTheirRows) {
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* list = new FXQSimpleList(
        top_, HINT_FILL_X | HINT_FILL_Y | ICONLIST_GROUP_CHECKS | ICONLIST_GROUP_CHECK_SYNC);
    place(top_, 10, 10, 300, 220);
    list->simpleBrowser()->setOptions(FXQBrowser::OptAddSelected | FXQBrowser::OptClickChecks);
    list->addColumn(Wide("Disk"), COLUMN_STRETCH, 0);
    FXQIconGroup* basic = list->ensureGroup(1, Wide("Basic disks"));
    FXQIconGroup* dynamic = list->ensureGroup(2, Wide("Dynamic disks"));
    for (const char* n : {"Disk 1", "Disk 2", "Disk 3"}) list->insertItem(1, Wide(n));
    list->insertItem(2, Wide("Disk 4"));
    pump();
    FXQSimpleBrowser* b = list->simpleBrowser();
    auto checked = [&] {
        std::string out;
        for (FXQIconItem* r = list->firstItem(); r; r = list->nextItem())
            out += b->getCheckState(r->getItem()) == 1 ? "1" : "0";
        return out;
    };
    auto clickBox = [&](FXQIconGroup* g) {
        const FXQRect c = g->checkRect();
        int64_t x = c.x + c.w / 2, y = c.y + c.h / 2;
        int64_t gx = 0, gy = 0;
        g->toContent(gx, gy);
        x += gx;
        y += gy;
        list->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        list->screenOrigin(sx, sy);
        motion(int32_t(sx + x), int32_t(sy + y));
        press(int32_t(sx + x), int32_t(sy + y));
        release(int32_t(sx + x), int32_t(sy + y));
        pump();
    };
    auto spaceOn = [&](const char* row) {
        FXQIconItem* r = list->findItem(Wide(row));
        ASSERT_NE(r, nullptr);
        list->setCurrentRow(r, true);
        list->setFocus();
        key(FXKeys::Space);
        pump();
    };
    ASSERT_TRUE(basic->hasCheckBox());
    EXPECT_EQ(basic->getCheck(), 0);
    clickBox(basic);
    EXPECT_EQ(checked(), "1110");
    EXPECT_EQ(basic->getCheck(), 1);
    EXPECT_EQ(dynamic->getCheck(), 0);
    spaceOn("Disk 2");
    EXPECT_EQ(checked(), "1010");
    EXPECT_EQ(basic->getCheck(), 2);
    spaceOn("Disk 2");
    EXPECT_EQ(basic->getCheck(), 1);
    clickBox(basic);
    EXPECT_EQ(checked(), "0000");
    EXPECT_EQ(basic->getCheck(), 0);
    spaceOn("Disk 4");
    EXPECT_EQ(checked(), "0001");
    EXPECT_EQ(dynamic->getCheck(), 1);
    EXPECT_EQ(basic->getCheck(), 0);
    // A mixed group's box checks the rest.
    spaceOn("Disk 3");
    EXPECT_EQ(basic->getCheck(), 2);
    clickBox(basic);
    EXPECT_EQ(checked(), "1111");
    EXPECT_EQ(basic->getCheck(), 1);
}

// A column flagged as mark-up draws its cells as mark-up (bold here);
// the outside text the owner puts in goes in protected and reads as it
// is; a plain column beside it shows its text unchanged.
TEST_F(SimpleList, MarkupColumnsDrawTheirMarkup) {
    FXQSimpleList* list = make();
    list->addColumn(Wide("Disk"), 0, 0);
    list->addColumn(Wide("State"), COLUMN_MARKUP | COLUMN_STRETCH, 0);
    FXQIconItem* row = list->appendItem(Wide("Disk 1 <b>x</b>"));
    list->setColumnText(row, 1,
                        Wide("<b>Healthy</b>, ") + FXQBrowser::plainInMarkup(Wide("<i>label</i>")));
    FXQIconItem* two = list->appendItem(Wide("Disk 2"));
    list->setColumnText(two, 1, Wide("Offline"));
    pump();
    EXPECT_EQ(list->findItem(Wide("Disk 1 <b>x</b>")), row);
    EXPECT_EQ(Utf8(row->getColumnText(0)), "Disk 1 <b>x</b>");
    const FXQIconItem::Cell* cell = row->cell(1);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(cell->renderer->isFormatted());
    EXPECT_EQ(Utf8(row->getColumnSortText(1)), "Healthy, <i>label</i>");
    auto* f = static_cast<FXQIconItemFormatted*>(cell->renderer.get());
    FXQTextLayout& layout = f->layout();
    const int32_t label = int32_t(layout.text().find(u"label"));
    ASSERT_GT(label, 0);
    EXPECT_NE(layout.font(layout.styleAt(0)), layout.font(layout.styleAt(label)));
    EXPECT_EQ(layout.font(layout.styleAt(label)), layout.font(layout.styleAt(label - 3)));
    EXPECT_TRUE(WidgetKit::MatchesReference("simple_list_markup", grab(list)));
}

}  // namespace
