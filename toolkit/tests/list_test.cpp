// Item lists as event scripts: selection in the four modes, lookup by
// typing within the typing speed, item operations and their messages,
// sorting, tips only while hovering, drags from selected draggable items,
// a list of 100,000 items scrolled by the thumb and the wheel, the stream
// form with its font reference, the index checks, and pictures of rows at
// 16 and 32 bits per pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_stream.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

constexpr uint32_t kId = 51;

// A list that takes drags (the program's lists answer MsgBeginDrag).
class DragList : public FXList {
    // Gives the class a name of its own, which the fatal messages checked in IndexChecksAreFatal
    // begin with.
    FXDECLARE(DragList)
public:
    using FXList::FXList;
    // The drag messages the list sends itself, taken before the window's
    // own handling would pass them to the target.
    int32_t onDrag(FXObject*, FXSelector sel, void*) {
        // Only the type half of the selector is kept, so the entries compare directly with
        // MsgBeginDrag and MsgEndDrag.
        drags.push_back(FXSELTYPE(sel));
        return takeDrags ? 1 : 0;
    }
    bool takeDrags = true;
    // Message types in order of arrival. They pile up until a test clears them, as the drag test
    // does before each case.
    std::vector<uint32_t> drags;
};

// Both messages are mapped with id 0 to the one handler, which tells them apart by the selector.
const FXMapEntry kDragListMap[] = {
    FXMAPFUNC(MsgBeginDrag, 0, DragList, onDrag),
    FXMAPFUNC(MsgEndDrag, 0, DragList, onDrag),
};
// The 2 is the number of entries in the map above and has to change with it.
FXIMPLEMENT_ABSTRACT(DragList, FXList, kDragListMap, 2)

class Lists : public WidgetKit::Stage {
protected:
    // A list at (0, 0), 200 x 120 inside a frame, with the items named.
    DragList* make(uint32_t options, std::vector<const char*> names) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        // The fixed hints hold the list at 200 x 180 in the corner of the frame, so window
        // coordinates and list coordinates agree for the pointer helpers below.
        auto* list = new DragList(
            top_, &target_, kId,
            options | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 0, 0, 200,
            180);
        for (const char* n : names) list->appendItem(U(n));
        place(top_, 0, 0, 200, 180);
        return list;
    }
    // The pointer's y in the middle of a row.
    int32_t rowY(FXList* list, int32_t index) const {
        // getScrollY() is zero at the top and goes negative as the list scrolls toward its end, so
        // it is added. With rows 16 high, row 3 gives 0 + 48 + 8 = 56 unscrolled, and 24 when
        // scrolled by -32.
        return list->getScrollY() + index * list->getItemHeight() + list->getItemHeight() / 2;
    }
    // Sends three events at one point in the row, all with the same modifier state. The tests pass
    // 0x1 for Shift and 0x4 for Control.
    void click(FXList* list, int32_t index, uint32_t state = 0) {
        const int32_t y = rowY(list, index);
        post(0x01, 20, y, state);
        post(0x02, 20, y, state);
        post(0x04, 20, y, state);
    }
    // Walks the indices upward, so an expected selection has to be written in ascending order
    // whatever the order of the clicks.
    std::vector<int32_t> selected(FXList* list) const {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < list->getNumItems(); ++i)
            if (list->isItemSelected(i)) out.push_back(i);
        return out;
    }
    // A key that carries its text, as the keyboard gives it.
    void type(char16_t ch) { typeChar(ch); }
    // "type:data" of the messages the target got with the list's id.
    std::vector<std::string> heard(std::vector<uint32_t> types) const {
        // The result keeps the order in which the messages came, across all the types asked for in
        // one call; two separate calls say nothing about the order between their groups. The data
        // pointer is read as a number, so only types that carry an item index belong here.
        std::vector<std::string> out;
        for (const AppKit::Received& m : target_.received)
            if (m.id == kId && std::find(types.begin(), types.end(), m.type) != types.end())
                out.push_back(std::to_string(m.type) + ":" +
                              std::to_string(reinterpret_cast<intptr_t>(m.data)));
        return out;
    }
    // Builds the text of one expected message. The format has to stay the same as in heard(), or
    // no comparison can match.
    static std::string M(uint32_t type, intptr_t data) {
        return std::to_string(type) + ":" + std::to_string(data);
    }
    // Gathers messages from the moment the list is made, so tests clear its received list just
    // before the step they want to look at.
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

// Each name spells its own index, so a text such as "three" shows at once that item 3 was meant.
const std::vector<const char*> kSeven = {"zero", "one", "two", "three", "four", "five", "six"};

TEST_F(Lists, SelectionInTheFourModes) {
    // The index to click, the modifiers held, and the whole selection expected afterwards. Clicks
    // of one case build on each other.
    struct Click {
        int32_t index;
        uint32_t state;
        std::vector<int32_t> selected;
    };
    // In the first case the click on 2 sets the anchor. Shift-click on 5 selects 2 to 5, and
    // Shift-click on 3 shrinks that to 2 and 3, because the range is measured from the anchor
    // again and not from the last click.
    struct Case {
        const char* name;
        uint32_t mode;
        std::vector<Click> clicks;
    } cases[] = {
        {"extended: click 2, Shift-click 5, Shift-click 3",
         LISTSEL_EXTENDED,
         {{2, 0, {2}}, {5, 0x1, {2, 3, 4, 5}}, {3, 0x1, {2, 3}}}},
        {"extended: Control adds and takes away",
         LISTSEL_EXTENDED,
         {{1, 0, {1}}, {4, 0x4, {1, 4}}, {1, 0x4, {4}}, {6, 0, {6}}}},
        {"single: a second click on the selected item clears it",
         LISTSEL_SINGLE,
         {{1, 0, {1}}, {3, 0, {3}}, {3, 0, {}}}},
        {"browse: the current item is the selected one",
         LISTSEL_BROWSE,
         {{1, 0, {1}}, {3, 0, {3}}, {3, 0, {3}}}},
        {"multiple: every click toggles",
         LISTSEL_MULTIPLE,
         {{1, 0, {1}}, {3, 0, {1, 3}}, {1, 0, {3}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DragList* list = make(c.mode, kSeven);
        if (c.mode == LISTSEL_BROWSE) {
            // Browse mode has a selected item before any click, which the click test below relies
            // on when it expects item 0 to be deselected.
            EXPECT_EQ(selected(list), (std::vector<int32_t>{0})) << "the first item is current";
        }
        for (const Click& k : c.clicks) {
            click(list, k.index, k.state);
            // The current item follows the click even when the click clears the selection: after
            // the third click of the single case, 3 is current and nothing is selected.
            EXPECT_EQ(list->getCurrentItem(), k.index);
            EXPECT_EQ(selected(list), k.selected) << "after clicking " << k.index;
        }
        // Every case puts its list at the same place, so the old one goes before the next is made
        // and takes the clicks.
        drop(top_);
    }
}

TEST_F(Lists, ClicksReachTheTarget) {
    DragList* list = make(LISTSEL_BROWSE, kSeven);
    // Drops whatever was sent while the list was made, so that only the click is compared.
    target_.received.clear();
    click(list, 2);
    // One call for the three types, so their order is checked too: the change first, then the
    // click, then the command, each with the index 2.
    EXPECT_EQ(heard({MsgChanged, MsgClicked, MsgCommand}),
              (std::vector<std::string>{M(MsgChanged, 2), M(MsgClicked, 2), M(MsgCommand, 2)}));
    // The item that was selected from the start is let go before the new one is taken.
    EXPECT_EQ(heard({MsgSelected, MsgDeselected}),
              (std::vector<std::string>{M(MsgDeselected, 0), M(MsgSelected, 2)}));
    // Down, End and Home move the current item, selecting it in browse mode.
    target_.received.clear();
    list->setFocus();
    key(FXKeys::Down);
    EXPECT_EQ(list->getCurrentItem(), 3);
    key(FXKeys::End);
    EXPECT_EQ(list->getCurrentItem(), 6);
    EXPECT_EQ(selected(list), (std::vector<int32_t>{6}));
    key(FXKeys::Home);
    EXPECT_EQ(list->getCurrentItem(), 0);
    // Starts at a value that is not the answer, so the 0 below can only have been written by the
    // list.
    int32_t v = -1;
    list->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::GetIntValue), &v);
    EXPECT_EQ(v, 0);
    v = 4;
    // The number is passed by pointer, in the same way as it is read back above.
    list->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetIntValue), &v);
    EXPECT_EQ(list->getCurrentItem(), 4);
}

// The keys in extended mode: Shift extends from the anchor, Control moves
// the current item alone, Space selects it (Control+Space toggles it), and
// a plain move selects the item it reaches.
TEST_F(Lists, KeysSelectInExtendedMode) {
    constexpr uint32_t kShiftKey = 0x1, kControlKey = 0x4;
    // A key with its modifiers, then the current item and the selection expected after it. Each
    // step starts from the state the one before it left.
    struct Step {
        int32_t key;
        uint32_t state;
        int32_t current;
        std::vector<int32_t> selected;
    };
    // The click on 2 sets the first anchor, so Shift+Down twice gives 2 to 4 and Shift+Up takes 4
    // away again. Control+Down moves to 5 and leaves 4 selected. By the time of Shift+Home the
    // anchor has come to 5, which is why the range is 0 to 5 and does not begin at 2.
    const Step steps[] = {
        {FXKeys::Down, kShiftKey, 3, {2, 3}},
        {FXKeys::Down, kShiftKey, 4, {2, 3, 4}},
        {FXKeys::Up, kShiftKey, 3, {2, 3}},
        {FXKeys::Down, 0, 4, {4}},
        {FXKeys::Down, kControlKey, 5, {4}},
        {FXKeys::Space, kControlKey, 5, {4, 5}},
        {FXKeys::Space, 0, 5, {5}},
        {FXKeys::Home, kShiftKey, 0, {0, 1, 2, 3, 4, 5}},
        {FXKeys::End, 0, 6, {6}},
    };
    DragList* list = make(LISTSEL_EXTENDED, kSeven);
    click(list, 2);
    list->setFocus();
    // An assertion that stops the test, since every step below counts from this selection.
    ASSERT_EQ(selected(list), (std::vector<int32_t>{2}));
    for (const Step& k : steps) {
        SCOPED_TRACE(testing::Message() << "key " << std::hex << k.key << " state " << k.state);
        key(k.key, k.state);
        EXPECT_EQ(list->getCurrentItem(), k.current);
        EXPECT_EQ(selected(list), k.selected);
    }
}

TEST_F(Lists, TypingFindsTheFirstItemFromTheCurrentOne) {
    AppKit::DrivenClock clock;
    // The clock steps below are chosen around this interval: 200 and 100 stay within it, 600 goes
    // past it.
    app_->setTypingSpeed(500);
    DragList* list =
        make(LISTSEL_BROWSE, {"apple", "Brick", "cherry", "bread", "BROWN", "banana", "cobalt"});
    list->setFocus();
    list->setCurrentItem(5);
    type(u'b');
    EXPECT_EQ(list->getCurrentItem(), 5) << "the search begins at the current item";
    clock.advance(200);
    // The lookup is now "bR". From item 5 neither "banana" nor "cobalt" fits, so the search goes
    // on from the top and stops at "Brick", before it gets to "bread" at 3 or "BROWN" at 4.
    type(u'R');
    EXPECT_EQ(list->getCurrentItem(), 1) << "wrapped to the first \"br\", whatever the case";
    // The lookup keeps the letters as typed; case is ignored only in the comparison.
    EXPECT_EQ(Utf8(list->getLookup()), "bR");
    EXPECT_EQ(selected(list), (std::vector<int32_t>{1}));
    // After the interval the lookup starts afresh.
    clock.advance(600);
    // Lets the expired timer run, which empties the lookup. Otherwise the next letter would make
    // "bRc", which no item begins with.
    pump();
    EXPECT_TRUE(list->getLookup().empty());
    type(u'c');
    EXPECT_EQ(list->getCurrentItem(), 2);
    // Within the interval again: "co" from cherry finds cobalt.
    clock.advance(100);
    type(u'o');
    EXPECT_EQ(list->getCurrentItem(), 6);
    // Nothing begins with "cox": the current item stays.
    type(u'x');
    EXPECT_EQ(list->getCurrentItem(), 6);
}

TEST_F(Lists, InsertRemoveAndClearMessages) {
    DragList* list = make(LISTSEL_EXTENDED, {"a", "b", "c"});
    // Current item, anchor and extent are given the indices 1, 1 and 2, so that the insertion in
    // front of them can be seen to shift each one.
    list->setCurrentItem(1);
    list->setAnchorItem(1);
    list->extendSelection(2);
    ASSERT_EQ(list->getExtentItem(), 2);
    target_.received.clear();
    list->insertItem(0, U("new"), nullptr, nullptr, true);
    EXPECT_EQ(list->getCurrentItem(), 2);
    EXPECT_EQ(list->getAnchorItem(), 2);
    EXPECT_EQ(list->getExtentItem(), 3);
    // The current item is still "b", but its index went from 1 to 2, and that alone is reported as
    // a change.
    EXPECT_EQ(heard({MsgInserted, MsgChanged}),
              (std::vector<std::string>{M(MsgInserted, 0), M(MsgChanged, 2)}));
    // Inserting after the current item moves nothing.
    target_.received.clear();
    // There are four items by now, so index 4 is the place after the last one.
    list->insertItem(4, U("last"), nullptr, nullptr, true);
    EXPECT_EQ(list->getCurrentItem(), 2);
    EXPECT_EQ(heard({MsgInserted, MsgChanged}), (std::vector<std::string>{M(MsgInserted, 4)}));
    // Replacing keeps the state.
    list->selectItem(4);
    list->replaceItem(4, U("other"), nullptr, nullptr, true);
    EXPECT_TRUE(list->isItemSelected(4));
    EXPECT_EQ(Utf8(list->getItemText(4)), "other");

    target_.received.clear();
    list->clearItems(true);
    // One message for each of the five items, by rising index, as the items stood before the list
    // was cleared.
    EXPECT_EQ(heard({MsgDeleted}),
              (std::vector<std::string>{M(MsgDeleted, 0), M(MsgDeleted, 1), M(MsgDeleted, 2),
                                        M(MsgDeleted, 3), M(MsgDeleted, 4)}));
    EXPECT_EQ(list->getCurrentItem(), -1);
    EXPECT_EQ(list->getAnchorItem(), -1);
    EXPECT_EQ(list->getNumItems(), 0);
    drop(top_);

    DragList* three = make(LISTSEL_EXTENDED, {"x", "y", "z"});
    target_.received.clear();
    three->clearItems(true);
    EXPECT_EQ(heard({MsgDeleted}),
              (std::vector<std::string>{M(MsgDeleted, 0), M(MsgDeleted, 1), M(MsgDeleted, 2)}));
}

TEST_F(Lists, RemovingTheLastCurrentItemInBrowseMode) {
    DragList* list = make(LISTSEL_BROWSE, {"a", "b", "c"});
    list->setFocus();
    list->setCurrentItem(2, true);
    EXPECT_EQ(selected(list), (std::vector<int32_t>{2}));
    target_.received.clear();
    // Index 2 no longer exists afterwards, so the current item falls back to the new last one, 1.
    // Browse mode selects it, and it takes over the focus mark as well.
    list->removeItem(2, true);
    EXPECT_EQ(list->getCurrentItem(), 1);
    EXPECT_EQ(selected(list), (std::vector<int32_t>{1}));
    EXPECT_TRUE(list->retrieveItem(1)->hasFocus());
    // The deletion carries the old index and comes before the change, which carries the new one.
    EXPECT_EQ(heard({MsgDeleted, MsgChanged}),
              (std::vector<std::string>{M(MsgDeleted, 2), M(MsgChanged, 1)}));
    // Removing one before the current item moves it down with its item.
    list->removeItem(0, true);
    EXPECT_EQ(list->getCurrentItem(), 0);
    EXPECT_EQ(Utf8(list->getItemText(0)), "b");
}

TEST_F(Lists, SortKeepsTheFocusAtTheCurrentIndex) {
    DragList* list =
        make(LISTSEL_EXTENDED, {"delta", "alpha", "echo", "charlie", "bravo", "foxtrot", "golf",
                                "hotel", "india", "juliet", "kilo", "lima"});
    list->sortItems();  // no function: nothing moves
    EXPECT_EQ(Utf8(list->getItemText(0)), "delta");
    // The function follows the usual rule for comparisons: negative, zero or positive as the first
    // item sorts before, equal to or after the second.
    list->setSortFunction([](const FXListItem* a, const FXListItem* b) {
        return FXString::compare(a->getText(), b->getText());
    });
    list->setFocus();
    list->setCurrentItem(0);
    // The current index stays 0 while the items move: "delta" goes from 0 to 3 and "alpha" comes
    // to 0. The focus mark has to pass from the one item to the other.
    list->sortItems();
    std::vector<std::string> got;
    for (int32_t i = 0; i < list->getNumItems(); ++i) got.push_back(Utf8(list->getItemText(i)));
    std::vector<std::string> want = got;
    // Sorting the same texts with the standard library gives the expected order. Plain lower case
    // names sort alike both ways.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_TRUE(list->retrieveItem(0)->hasFocus());
    int32_t focused = 0;
    for (int32_t i = 0; i < list->getNumItems(); ++i) focused += list->retrieveItem(i)->hasFocus();
    // Exactly one mark, so "delta" did not carry its own along to its new place.
    EXPECT_EQ(focused, 1);
}

TEST_F(Lists, TipsOnlyWhileHovering) {
    AppKit::DrivenClock clock;
    app_->setMenuPause(300);
    DragList* list = make(LISTSEL_BROWSE, kSeven);
    AppKit::Recorder asker;
    std::string said;
    // The list answers a query by sending a string command back to whoever asked, with the text
    // behind the data pointer. The text is copied out during the call.
    asker.action = [&said](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
        if (type == MsgCommand && id == FXWindow::SetStringValue)
            said = Utf8(*static_cast<FXString*>(data));
        return 1;
    };
    // An empty result means the list gave no answer. A "?" would mean that it claimed to answer
    // but sent no text.
    auto tip = [&]() -> std::string {
        said = "?";
        const int32_t r =
            list->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryTip), nullptr);
        return r ? said : "";
    };
    motion(20, rowY(list, 3));
    // The item under the pointer is known at once; only the tip waits for the pause.
    EXPECT_EQ(list->getCursorItem(), 3);
    EXPECT_EQ(tip(), "") << "before the pause";
    clock.advance(350);
    pump();
    EXPECT_EQ(tip(), "three");
    // Moving on hides it until the pointer rests again.
    motion(20, rowY(list, 4));
    EXPECT_EQ(tip(), "");
    clock.advance(350);
    pump();
    EXPECT_EQ(tip(), "four");
    // x = 300 lies outside the list, which is 200 wide.
    motion(300, 200);  // leaves the list
    EXPECT_EQ(tip(), "");
    // The status help answers while the list is shown.
    list->setHelpText(U("Pick one"));
    EXPECT_EQ(list->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryStatusHelp), nullptr), 1);
    EXPECT_EQ(said, "Pick one");
}

TEST_F(Lists, DragStartsFromASelectedDraggableItem) {
    DragList* list = make(LISTSEL_EXTENDED, kSeven);
    // Only item 2 may be dragged; item 3 in the second case keeps the default.
    list->retrieveItem(2)->setDraggable(true);
    struct Case {
        const char* name;
        int32_t index;
        bool preselect;
        bool drags;
    } cases[] = {
        {"a selected draggable item", 2, true, true},
        {"an item that is not draggable", 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->drags.clear();
        list->killSelection();
        if (c.preselect) list->selectItem(c.index);
        const int32_t y = rowY(list, c.index);
        motion(10, y);
        press(10, y);
        // Moves 30 pixels both ways with the button down, far enough to be taken as a drag and not
        // as a click.
        motion(40, y + 30);
        EXPECT_EQ((list->getFlags() & FXList::kDragging) != 0, c.drags);
        release(40, y + 30);
        // A drag gives one begin and one end, in that order. The item that is not draggable gives
        // neither, though it is selected.
        EXPECT_EQ(list->drags, c.drags ? (std::vector<uint32_t>{MsgBeginDrag, MsgEndDrag})
                                       : std::vector<uint32_t>{});
        EXPECT_FALSE(list->getFlags() & FXList::kDragging);
    }
}

TEST_F(Lists, AHundredThousandItemsScrollSmoothly) {
    AppKit::DrivenClock clock;
    top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* list = new FXList(
        top_, &target_, kId,
        LISTSEL_BROWSE | HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT, 0, 0,
        200, 120);
    for (int32_t i = 0; i < 100000; ++i) list->appendItem(FXString::fromInt(i));
    place(top_, 0, 0, 200, 120);
    FXScrollbar* bar = list->verticalScrollbar();
    ASSERT_TRUE(bar->shown());
    // The range is the height of all rows in pixels, not a count of items: rows 16 high make it
    // 1,600,000.
    EXPECT_EQ(bar->getRange(), 100000 * list->getItemHeight());
    list->setCurrentItem(50000, true);
    EXPECT_TRUE(list->isItemVisible(50000));
    // Drag the thumb from the top to the bottom.
    list->setPosition(0, 0);
    pump();
    int32_t bx = 0, by = 0;
    bar->screenOrigin(bx, by);
    const int32_t x = bx + bar->getWidth() / 2;
    // Two pixels below the upper edge of the thumb, so that the press takes hold of the thumb and
    // not of the trough.
    int32_t y = by + bar->getThumbPos() + 2;
    motion(x, y);
    press(x, y);
    int32_t lastThumb = bar->getThumbPos(), lastScroll = list->getScrollY(), moves = 0;
    // Runs 10 pixels past the end of the bar, so the thumb is sure to reach its stop whatever the
    // rounding of the 3 pixel steps.
    for (y += 3; y < by + bar->getHeight() + 10; y += 3) {
        motion(x, y);
        EXPECT_GE(bar->getThumbPos(), lastThumb);
        EXPECT_LE(list->getScrollY(), lastScroll);
        // Counts the steps that really scrolled. More than 10 of them shows that the list followed
        // the thumb all along and did not jump once at the end.
        moves += list->getScrollY() < lastScroll;
        lastThumb = bar->getThumbPos();
        lastScroll = list->getScrollY();
    }
    release(x, y);
    EXPECT_GT(moves, 10);
    EXPECT_TRUE(list->isItemVisible(99999)) << "the drag reached the end";
    // The last position is the range less one page, where the last row touches the lower edge of
    // the view.
    EXPECT_EQ(bar->getPosition(), bar->getRange() - bar->getPage());
    // A key moves the current item and brings it into view again.
    list->setFocus();
    // Goes on from 50000 although the view is at the end, since dragging the thumb did not change
    // the current item.
    key(FXKeys::Down);
    EXPECT_EQ(list->getCurrentItem(), 50001);
    EXPECT_TRUE(list->isItemVisible(50001));
    // The wheel scrolls toward the end in steps that never go back.
    list->setPosition(0, list->getScrollY());
    lastScroll = list->getScrollY();
    lastThumb = bar->getThumbPos();
    for (int32_t notch = 0; notch < 5; ++notch) {
        FXEventRecord e;
        // One notch of the wheel is 120; the negative sign scrolls toward the end.
        e.code = -120;
        list->handleMessage(nullptr, FXSEL(MsgMouseWheel, 0), &e);
        // Spreads 200 units of time over small steps, so the positions in the middle of the
        // scrolling are checked and not just where it comes to rest.
        for (int32_t step = 0; step < 40; ++step) {
            clock.advance(5);
            pump();
            EXPECT_LE(list->getScrollY(), lastScroll);
            EXPECT_GE(bar->getThumbPos(), lastThumb);
            lastScroll = list->getScrollY();
            lastThumb = bar->getThumbPos();
        }
    }
    // Row 50001 begins at getScrollY() + 50001 * height, so this says that its top lies above the
    // lower edge of the view.
    EXPECT_LT(list->getScrollY(), -50001 * list->getItemHeight() + 120);
    EXPECT_EQ(list->getCurrentItem(), 50001) << "scrolling leaves the current item";
}

TEST_F(Lists, SizesFromTheItems) {
    DragList* list = make(LISTSEL_BROWSE, {"a", "a much longer text"});
    const int32_t fh = app_->getFont(0)->getFontHeight();
    // A row is 4 pixels higher than the font, and the width below is 6 more than the widest text.
    // With a font 12 high, five visible rows ask for 5 * 16 = 80.
    EXPECT_EQ(list->getItemHeight(), fh + 4);
    EXPECT_EQ(list->getItemWidth(),
              FXFont::getStringWidth(app_->getFont(0), U("a much longer text")) + 6);
    for (int32_t i = 0; i < 20; ++i) list->appendItem(U("more"));
    list->setNumVisible(5);
    EXPECT_EQ(list->getDefaultHeight(200), 5 * (fh + 4));
    list->setNumVisible(-3);
    // A negative count is taken as 0.
    EXPECT_EQ(list->getNumVisible(), 0);
    // A point above the first row belongs to no item.
    EXPECT_EQ(list->getItemAt(10, -1), -1);
    // Without flags the whole text has to match but case does not count, so the first "more",
    // right after the two named items, is found.
    EXPECT_EQ(list->findItem(U("MORE"), 0, 0), 2);
    EXPECT_EQ(list->findItem(U("MORE"), 0, SEARCH_CASE), -1);
    // A backward search from -1 begins at the last item, passes the twenty "more" and stops at 1.
    EXPECT_EQ(list->findItem(U("a much"), -1, SEARCH_PREFIX | SEARCH_BACKWARD), 1);
    // Item 1 begins with "a" but is not equal to it, so without the prefix flag the search goes on
    // to 0.
    EXPECT_EQ(list->findItem(U("a"), 1, SEARCH_BACKWARD), 0);
}

TEST_F(Lists, IndexChecksAreFatal) {
    // The messages name the class of the list, a class of this test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    DragList* list = make(LISTSEL_BROWSE, {"a", "b"});
    // -1 is allowed and means that no item is current.
    list->setCurrentItem(-1);
    EXPECT_EQ(list->getCurrentItem(), -1);
    // With two items, 2 is the first index out of range. The calls die in a child process, so the
    // list here still has two items for the checks that follow.
    EXPECT_DEATH(list->setCurrentItem(2), "DragList::setCurrentItem: index out of range\\.");
    EXPECT_DEATH(list->removeItem(2), "DragList::removeItem: index out of range\\.");
    // Inserting allows one index more than the other calls, the place after the last item, so 3 is
    // the first to fail here.
    EXPECT_DEATH(list->insertItem(3, U("x")), "DragList::insertItem: index out of range\\.");
    EXPECT_DEATH(list->insertItem(0, static_cast<FXListItem*>(nullptr)),
                 "DragList::insertItem: item is NULL\\.");
    EXPECT_DEATH(list->getItemText(-1), "DragList::getItemText: index out of range\\.");
    EXPECT_DEATH(list->setFont(nullptr), "DragList::setFont: NULL font specified\\.");
}

// A font the stream can make by name, so that the font reference the list
// writes is read back.
class StreamFont : public FXFont {
    FXDECLARE(StreamFont)
public:
    // Loading makes the font through this constructor, before anything is read into it.
    StreamFont() = default;
    FXString getName() const override { return FXString(u"stream"); }
    int32_t getSize() const override { return 90; }
    int32_t getWeight() const override { return 0; }
    int32_t getSlant() const override { return 0; }
    int32_t getEncoding() const override { return 0; }
    int32_t getSetWidth() const override { return 0; }
    uint32_t getHints() const override { return 0; }
    void getFontDesc(FXFontSpec&) const override {}
    void setFontDesc(const FXFontSpec&) override {}
    bool isFontMono() const override { return true; }
    bool hasChar(int32_t) const override { return true; }
    int32_t getMinChar() const override { return 0; }
    int32_t getMaxChar() const override { return 255; }
    int32_t leftBearing(int32_t) const override { return 0; }
    int32_t rightBearing(int32_t) const override { return 0; }
    int32_t getFontWidth() const override { return 6; }
    int32_t getFontHeight() const override { return 12; }
    int32_t getFontAscent() const override { return 10; }
    int32_t getFontDescent() const override { return 2; }
    int32_t getFontLeading() const override { return 0; }
    int32_t getFontSpacing() const override { return 12; }
    // Every character is 6 wide, so a text of three measures 18 without a real font behind it.
    int32_t getTextWidth(const char16_t*, int32_t length) const override { return 6 * length; }
    int32_t getTextHeight(const char16_t*, int32_t) const override { return 12; }
};
// The full form, not the abstract one used for DragList, so that the class can be made from its
// name while loading. There is no message map.
FXIMPLEMENT(StreamFont, FXFont, nullptr, 0)

TEST_F(Lists, StreamCarriesTheFontReference) {
    DragList* list = make(LISTSEL_EXTENDED, {"one", "two", "three"});
    StreamFont font;
    list->setFont(&font);
    list->setCurrentItem(2);
    list->setAnchorItem(1);
    list->setNumVisible(4);
    // This text can only come back right if the font reference was read to its exact end, since a
    // wrong length there would shift what follows.
    list->setHelpText(U("help after the font"));
    list->retrieveItem(1)->setDraggable(true);
    // The application is the container: windows refer to it.
    FXMemoryStream out(app_.get());
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    list->save(out);
    ASSERT_TRUE(out.close());
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // The number of bytes written, taken before the buffer leaves the stream. Only this many are
    // copied.
    const uint64_t used = out.position();
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    // takeBuffer() hands the memory over to the caller, and it is released with free(), not
    // delete.
    free(data);

    auto* copy = new FXList(top_);
    FXMemoryStream in(app_.get());
    ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
    copy->load(in);
    EXPECT_EQ(in.status(), FXStreamOK);
    EXPECT_EQ(in.position(), bytes.size()) << "load reads all that save wrote";
    ASSERT_EQ(copy->getNumItems(), 3);
    EXPECT_EQ(Utf8(copy->getItemText(2)), "three");
    EXPECT_TRUE(copy->retrieveItem(1)->isDraggable());
    EXPECT_EQ(copy->getCurrentItem(), 2);
    EXPECT_EQ(copy->getAnchorItem(), 1);
    EXPECT_EQ(copy->getNumVisible(), 4);
    EXPECT_EQ(Utf8(copy->getHelpText()), "help after the font");
    FXFont* loaded = copy->getFont();
    ASSERT_NE(loaded, nullptr);
    // Asked through the base pointer, so it shows that the stream made the derived class.
    EXPECT_EQ(std::string(loaded->getClassName()), "StreamFont");
    // The stream made the font; the list does not own it.
    delete copy;
    delete loaded;
    // The font is a local variable that ends with this test body, while the list lives until the
    // fixture is taken down. The list must not be left pointing at it.
    list->setFont(app_->getFont(0));
}

TEST_F(Lists, DamagedStreamLoadsWhatIsThereAndKeepsTheIndicesInRange) {
    DragList* list = make(LISTSEL_EXTENDED, {"one", "two", "three"});
    // Index 2 needs all three items, so it is out of range for a copy that got fewer.
    list->setCurrentItem(2);
    FXMemoryStream out(app_.get());
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    list->save(out);
    ASSERT_TRUE(out.close());
    uint8_t* data = nullptr;
    uint64_t size = 0;
    const uint64_t used = out.position();
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    free(data);
    // Cut in the middle of the last item: two items come back, the stream
    // says it ended, and the current index names no missing item.
    for (uint64_t cut : {used / 2, used - 1, uint64_t(8)}) {
        SCOPED_TRACE(cut);
        auto* copy = new FXList(top_);
        FXMemoryStream in(app_.get());
        ASSERT_TRUE(in.open(bytes.data(), cut, FXStreamLoad));
        copy->load(in);
        EXPECT_NE(in.status(), FXStreamOK);
        EXPECT_GE(copy->getCurrentItem(), -1);
        // With no items loaded this leaves only -1 for the current index.
        EXPECT_LT(copy->getCurrentItem(), copy->getNumItems());
        EXPECT_LT(copy->getAnchorItem(), copy->getNumItems());
        delete copy;
    }
}

// --- pictures of rows ---

template <uint32_t Depth>
class ListPictures : public WidgetKit::Stage {
protected:
    // Sets the depth the stage draws at; each depth is compared with pictures of its own.
    uint32_t bitsPerPixel() const override { return Depth; }
    void shoot() {
        // A 10 x 10 icon: a dark square in a light frame.
        auto icon = std::make_unique<FXIcon>(app_.get(), nullptr, 0xFFC0C0C0u,
                                             IMAGE_OWNED | IMAGE_KEEP, 10, 10);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x)
                icon->setPixel(x, y,
                               (x >= 2 && x < 8 && y >= 2 && y < 8) ? 0xFF803010u : 0xFFC0C0C0u);
        // Comes after the pixels are set, since it makes the drawable image from them.
        icon->create();
        for (bool withIcons : {false, true}) {
            SCOPED_TRACE(withIcons ? "icons" : "text only");
            auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
            const int32_t rows = 5 * (app_->getFont(0)->getFontHeight() + 4);
            // Both scroll bars are turned off, so the picture holds nothing but the rows and does
            // not change with the look of a bar.
            auto* list =
                new FXList(top, nullptr, 0,
                           LISTSEL_MULTIPLE | SCROLL_V_NEVER | SCROLL_H_NEVER | HINT_FIXED_X |
                               HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT,
                           0, 0, 90, rows + 6);
            // Each row is named after the state it is given below, which makes a differing picture
            // easy to read.
            for (const char* n : {"plain", "selected", "focused", "disabled", "sel+focus"})
                list->appendItem(U(n), withIcons ? icon.get() : nullptr);
            place(top, 0, 0, 90, rows + 6);
            list->selectItem(1);
            list->selectItem(4);
            list->disableItem(3);
            list->setFocus();
            list->setCurrentItem(2);
            pump();
            list->setCurrentItem(4);
            // Moving the current item to 4 took the focus mark off 2. Setting it by hand shows a
            // focused row with and without selection in one picture, which the list would not do
            // by itself.
            list->retrieveItem(2)->setFocus(true);
            // The mark was set on the item directly, so the list is asked to paint again before
            // the picture is taken.
            list->update();
            pump();
            // The names come out as "list-rows-16" and "list-rows-icons-16", and the same with 32.
            EXPECT_TRUE(WidgetKit::MatchesReference(
                std::string("list-rows-") + (withIcons ? "icons-" : "") + std::to_string(Depth),
                grab(list)));
            drop(top);
        }
    }
};

using ListPictures16 = ListPictures<16>;
using ListPictures32 = ListPictures<32>;

// TEST_F builds a class name from the fixture's name, so it needs the plain alias and cannot take
// ListPictures<16>.
TEST_F(ListPictures16, SelectedFocusedDisabledWithAndWithoutIcons) {
    shoot();
}
TEST_F(ListPictures32, SelectedFocusedDisabledWithAndWithoutIcons) {
    shoot();
}

}  // namespace
