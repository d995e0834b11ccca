// The message list of the log viewer on the stand-in screen: its filter
// toggled by clicks on buttons, grouping by file, sorting, the columns and
// the cursor that follows a growing log.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fox_supp/fxq_header.h"
#include "fox_supp/fxq_icon_columns.h"
#include "fox_supp/fxq_icon_group.h"
#include "fox_supp/tests/q_stage.h"
#include "products/imager/logview/fxq_log_browser.h"
#include "products/imager/logview/fxq_log_view_list.h"
#include "products/imager/logview/tests/log_test_support.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_packer.h"

using LogTest::LogFolder;
using LogTest::Text;

namespace {

// Event times are whole seconds, so the tests build later moments by adding to this base: 60 is a
// minute, 86400 a day.
constexpr int64_t kBase = 1147873502;  // 2006-05-17 13:45:02 UTC

struct Ev {
    uint32_t id;
    uint32_t level;
    int64_t time;
    // Goes into the message attribute unchanged, so a text with angle brackets or quotes has to
    // arrive already written as XML entities.
    const char* text;
};

// Writes a whole log on one line. Module is fixed at 3 and the code is derived from the id, so
// event 3 gets code 103. An empty vector gives a log element without events.
std::string LogXml(const std::string& uuid, const std::vector<Ev>& events) {
    std::string s = "<log uuid=\"" + uuid + "\">";
    for (const Ev& e : events)
        s += "<event id=\"" + std::to_string(e.id) + "\" level=\"" + std::to_string(e.level) +
             "\" module=\"3\" code=\"" + std::to_string(100 + e.id) + "\" time=\"" +
             std::to_string(e.time) + "\" message=\"" + e.text + "\"/>";
    return s + "</log>";
}

class LogViewListTest : public QKit::Stage {
protected:
    // gtest constructs the fixture before it calls SetUp, so the size is already in place by then.
    // The 600 by 300 window placed at 10, 10 ends at 610, 310 and so fits on this screen.
    LogViewListTest() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void TearDown() override {
        // The reference is dropped while the stage still stands. Left to the member's destructor,
        // it would go after the base class has been torn down.
        browser_ = FXQBrowserRef();
        QKit::Stage::TearDown();
    }
    // Valid after show(), which fills browser_ from FXQLogBrowser::create; that is what makes the
    // static cast right.
    FXQLogBrowser* b() { return static_cast<FXQLogBrowser*>(browser_.get()); }
    // The browser over the folder and the list in details mode, following
    // the current item, with the three filter buttons above it.
    void show() {
        // The tests write their log files before they call show(), so the folder already has its
        // content when it is added here.
        browser_ = FXQLogBrowser::create(qapp_, FXString(u"*.log"));
        b()->addFolder(folder_.dir());
        b()->showLastPage(false);
        top_ = keep(new FXMainWindow(app_.get(), FXString(u"Log"), nullptr, nullptr,
                                     DECOR_TITLE | DECOR_BORDER, 0, 0, 600, 300));
        auto* frame = new FXVerticalFrame(top_, HINT_FILL_X | HINT_FILL_Y);
        // Made before the list so that it comes first in the vertical frame and lies above it. The
        // buttons follow later because they need the list as their target.
        auto* row = new FXHorizontalFrame(frame, HINT_FILL_X);
        list_ =
            new FXQLogViewList(frame, b(), BROWSERVIEW_SHOW_CURRENT | HINT_FILL_X | HINT_FILL_Y);
        // The header, its columns and the full-width rows that clickRow() aims at belong to this
        // mode.
        list_->setViewMode(FXQIconList::Details, false);
        errors_ =
            new FXButton(row, FXString(u"Errors"), nullptr, list_, FXQLogViewList::CmdToggleErrors);
        new FXButton(row, FXString(u"Warnings"), nullptr, list_, FXQLogViewList::CmdToggleWarnings);
        new FXButton(row, FXString(u"Information"), nullptr, list_,
                     FXQLogViewList::CmdToggleInformation);
        place(top_, 10, 10, 600, 300);
        settle();
    }
    // Events can queue chores and chores can cause new events, so the two are run in turn for four
    // rounds, and the last pump takes what the final chores left. The inner loop ends when no
    // chore is left; one that kept queueing itself would hang the test.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            pump();
            while (qapp_->choreCount()) qapp_->runChore();
        }
        pump();
    }
    // The rows in order: "file number/message number".
    std::vector<std::string> rows() {
        // The strings hold the message number alone, so messages with the same number in two files
        // read alike. Elements whose item is no log item are left out.
        std::vector<std::string> out;
        for (auto p = list_->begin(); p.differs(list_->end()); p = list_->next(p)) {
            const FXQLogBrowserItem* item =
                FXQLogBrowserItem::cast(list_->getElementItem(list_->iteratorItem(p)));
            if (item) out.push_back(std::to_string(item->getNumber()));
        }
        return out;
    }
    // Reads the list's own cursor, which is separate from the browser's current item; the tests on
    // a growing log depend on the two being able to differ.
    std::string cursor() {
        const FXQLogBrowserItem* item =
            FXQLogBrowserItem::cast(list_->getElementItem(list_->getCurrentElement()));
        return item ? std::to_string(item->getNumber()) : "(none)";
    }
    // Whether the filter button of the command would show checked.
    bool checked(uint32_t id) {
        // The recorder plays the button: the list gets the update message a real button would send
        // and answers its sender with Check or Uncheck. The first of these two decides.
        AppKit::Recorder button;
        list_->handleMessage(&button, FXSEL(MsgUpdate, id), nullptr);
        for (const AppKit::Received& r : button.received)
            if (r.type == MsgCommand && (r.id == FXWindow::Check || r.id == FXWindow::Uncheck))
                return r.id == FXWindow::Check;
        // A non-void function cannot use the ASSERT macros, so a missing answer is recorded as a
        // failure and the test goes on with false.
        ADD_FAILURE() << "no state for command " << id;
        return false;
    }
    // A click in the middle of the row of that index.
    void clickRow(size_t index) {
        // The index counts from 0 and must be below the number of rows, since the walk does not
        // check for the end.
        auto p = list_->begin();
        for (size_t i = 0; i < index; ++i) p = list_->next(p);
        FXQTerminal* row = list_->iteratorItem(p);
        ASSERT_TRUE(row);
        // The centre is taken in the row's own coordinates and then converted in place, from row
        // to content, to list window, to screen. A row 200 wide and 20 high starts out as 100, 10.
        int64_t x = row->getWidth() / 2, y = row->getHeight() / 2;
        row->toContent(x, y);
        list_->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        list_->screenOrigin(sx, sy);
        // The pointer is moved first, so that the press comes at a place the list has already seen
        // it reach, as with a real mouse.
        motion(sx + int32_t(x), sy + int32_t(y));
        press(sx + int32_t(x), sy + int32_t(y));
        release(sx + int32_t(x), sy + int32_t(y));
        settle();
    }
    size_t groups() {
        // Looks at the direct children of the root; a group nested inside another would not be
        // counted.
        size_t n = 0;
        for (FXQTerminal* t : list_->root().children())
            if (dynamic_cast<FXQIconGroup*>(t)) ++n;
        return n;
    }

    // Declared before browser_, and so destroyed after it: the folder outlasts the browser that
    // reads from it.
    LogFolder folder_;
    FXQBrowserRef browser_;
    // These three are plain pointers that the fixture does not delete. The window went through
    // keep(), and the list and the button are children of frames inside it.
    FXMainWindow* top_ = nullptr;
    FXQLogViewList* list_ = nullptr;
    FXButton* errors_ = nullptr;
};

TEST_F(LogViewListTest, LevelFilterAndTheLevelsNeverListed) {
    // Eight events go in and four rows come out. Levels 0, 1, 6 and 9 surround the listed range 2
    // to 5 on both sides, so their absence is the list's doing.
    folder_.writeRaw("a.log", LogXml("a", {{1, 0, kBase, "level 0"},
                                           {2, 1, kBase, "debug"},
                                           {3, 2, kBase, "information"},
                                           {4, 3, kBase, "warning"},
                                           {5, 4, kBase, "error"},
                                           {6, 5, kBase, "severe"},
                                           {7, 6, kBase, "level 6"},
                                           {8, 9, kBase, "level 9"}}));
    show();
    // 14 is 2 + 4 + 8, so three bits of the filter are on at the start.
    EXPECT_EQ(list_->getFilter(), 14u);
    EXPECT_EQ(rows(), (std::vector<std::string>{"3", "4", "5", "6"})) << "debug hidden at first";
    EXPECT_TRUE(checked(FXQLogViewList::CmdToggleErrors));
    clickOn(errors_);
    settle();
    // One click takes away numbers 5 and 6 together: the errors switch covers level 4 as well as
    // level 5.
    EXPECT_EQ(rows(), (std::vector<std::string>{"3", "4"}));
    EXPECT_FALSE(checked(FXQLogViewList::CmdToggleErrors)) << "the button shows the state";
    EXPECT_TRUE(checked(FXQLogViewList::CmdToggleWarnings));
    clickOn(errors_);
    settle();
    // The second click brings back both rows at their old places, so the toggle leaves the order
    // as it was.
    EXPECT_EQ(rows(), (std::vector<std::string>{"3", "4", "5", "6"}));
}

TEST_F(LogViewListTest, AllProcessGroupsByFileAndAMessageShowsItsFileOnly) {
    folder_.writeRaw("a.log", LogXml("a", {{1, 2, kBase, "a one"}, {2, 4, kBase + 1, "a two"}}));
    folder_.writeRaw("b.log", LogXml("b", {{1, 3, kBase + 60, "b one"}}));
    // Explicit times a minute apart make a.log the older file, however quickly the two were
    // written.
    folder_.setTime("a.log", kBase);
    folder_.setTime("b.log", kBase + 60);
    show();
    // The root stands for all files at once, so the two messages of a.log and the one of b.log
    // make three rows.
    b()->setCurrentItem(b()->getRoot(), true);
    settle();
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(groups(), 2u) << "one group for each file";
    EXPECT_TRUE(WidgetKit::MatchesReference("log_view_list_all_process", grab(top_)));

    // A message of the older file current: that file's messages only.
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b()->cachedFiles();
    auto messages = LogTest::Messages(*files[0]);
    // Two messages prove that files[0] is a.log, as b.log has one. It is asserted because
    // messages[1] is used next.
    ASSERT_EQ(messages.size(), 2u);
    b()->setCurrentItem(messages[1].get(), true);
    settle();
    // Making one message current narrows the list to its file, not to that message, so number 1 is
    // listed as well.
    EXPECT_EQ(rows(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(groups(), 1u);
}

TEST_F(LogViewListTest, SortByTimeEqualsSortByDate) {
    // Number order differs from time order, and two messages share a day.
    folder_.writeRaw("a.log", LogXml("a", {{1, 2, kBase + 86400 * 3, "third"},
                                           {2, 2, kBase, "first"},
                                           {3, 2, kBase + 86400 * 400, "fourth"},
                                           {4, 2, kBase + 5, "second"}}));
    show();
    EXPECT_EQ(rows(), (std::vector<std::string>{"1", "2", "3", "4"})) << "by number at first";
    // In time order the numbers run 2 (base), 4 (5 seconds later), 1 (3 days later), 3 (400 days
    // later).
    list_->setSortColumn(5, 1);  // Time
    list_->sort();
    const std::vector<std::string> byTime = rows();
    list_->setSortColumn(4, 1);  // Date
    list_->sort();
    EXPECT_EQ(rows(), byTime);
    // The order is also compared with a written-out one, so two sorts that were wrong in the same
    // way would not pass.
    EXPECT_EQ(byTime, (std::vector<std::string>{"2", "4", "1", "3"}));
}

TEST_F(LogViewListTest, CursorOnTheLastRowFollowsAppendedMessages) {
    std::vector<Ev> events = {{1, 2, kBase, "one"}, {2, 2, kBase, "two"}};
    folder_.writeRaw("a.log", LogXml("a", events));
    // The file's time is set by hand at every write, so that the later rewrites differ from it by
    // a known amount.
    folder_.setTime("a.log", kBase);
    show();
    ASSERT_EQ(rows().size(), 2u);
    // A click on the last row makes it the cursor and the current item.
    clickRow(1);
    ASSERT_EQ(cursor(), "2");
    // Checked apart from the cursor: the click has to move both, and the rest of the test needs to
    // know where each one began.
    const FXQLogBrowserItem* current = FXQLogBrowserItem::cast(b()->getCurrentItem());
    ASSERT_TRUE(current && current->isMessage());
    ASSERT_EQ(current->getNumber(), 2u);

    // The log grows: the cursor moves to the new last row, the current
    // message stays.
    events.push_back({3, 2, kBase + 1, "three"});
    events.push_back({4, 3, kBase + 2, "four"});
    // The whole file is written again under the same uuid, with the old events first, which makes
    // it the same log grown longer.
    folder_.writeRaw("a.log", LogXml("a", events));
    // Ten seconds on from the first time, so the rescan meets a changed file time even if the test
    // ran within one second.
    folder_.setTime("a.log", kBase + 10);
    b()->rescanFiles(true);
    settle();
    EXPECT_EQ(rows().size(), 4u);
    EXPECT_EQ(cursor(), "4");
    // Fetched anew, as the pointer taken before the rescan need not be valid after it.
    current = FXQLogBrowserItem::cast(b()->getCurrentItem());
    ASSERT_TRUE(current);
    EXPECT_EQ(current->getNumber(), 2u);

    // A cursor on an earlier row stays on its message.
    clickRow(1);
    // With four rows, index 1 is no longer the last, so this time the cursor has no reason to move
    // when the log grows.
    ASSERT_EQ(cursor(), "2");
    events.push_back({5, 2, kBase + 3, "five"});
    folder_.writeRaw("a.log", LogXml("a", events));
    folder_.setTime("a.log", kBase + 20);
    b()->rescanFiles(true);
    settle();
    EXPECT_EQ(rows().size(), 5u);
    EXPECT_EQ(cursor(), "2");
}

// A press below the last row changes nothing: the current message and
// the selected log file (what Delete and Save act on) stay.
TEST_F(LogViewListTest, APressOutsideTheRowsChangesNothing) {
    folder_.writeRaw("a.log", LogXml("a", {{1, 2, kBase, "one"}, {2, 2, kBase, "two"}}));
    show();
    clickRow(0);
    const FXQLogBrowserItem* current = FXQLogBrowserItem::cast(b()->getCurrentItem());
    ASSERT_TRUE(current && current->isMessage());
    // Clones are kept for the comparison, so it does not depend on the browser still holding the
    // same item objects after the press.
    std::unique_ptr<FXQBrowserItem> message(current->clone());
    std::unique_ptr<FXQBrowserItem> file(current->getParent()->clone());
    ASSERT_TRUE(b()->isInSet(FXQBrowser::SetSelected, file.get()));
    // Recorded rather than asserted: the test does not settle whether a click selects the message,
    // just that the press leaves that state alone.
    const bool messageSelected = b()->isInSet(FXQBrowser::SetSelected, message.get());

    int32_t sx = 0, sy = 0;
    list_->screenOrigin(sx, sy);
    // Eight pixels above the list's lower edge. Two rows do not reach that far down in a window
    // 300 high, so the press meets empty space.
    const int32_t x = sx + list_->getWidth() / 2, y = sy + list_->getHeight() - 8;
    motion(x, y);
    press(x, y);
    release(x, y);
    settle();
    ASSERT_TRUE(b()->getCurrentItem());
    EXPECT_TRUE(b()->getCurrentItem()->isSameItem(message.get()));
    EXPECT_TRUE(b()->isInSet(FXQBrowser::SetSelected, file.get()));
    EXPECT_EQ(b()->isInSet(FXQBrowser::SetSelected, message.get()), messageSelected);
    EXPECT_EQ(cursor(), "1");
}

// A row's tip is its message as stored, never the level the row shows
// already; the root and log files have none.
TEST_F(LogViewListTest, ARowsTipIsItsMessage) {
    folder_.writeRaw("a.log",
                     LogXml("a", {{1, 2, kBase, "Backup started"},
                                  {2, 4, kBase + 1, "Write failed &lt;b&gt;x&lt;/b&gt;"}}));
    show();
    ASSERT_EQ(rows(), (std::vector<std::string>{"1", "2"}));
    // Stands in for the sender of the tip query. The list replies to it with a message whose data
    // is the tip, and the default handler catches that reply whatever its id.
    struct Asker : FXObject {
        int32_t onDefault(FXObject*, FXSelector, void* data) override {
            if (data) text = Text(*static_cast<FXString*>(data));
            return 1;
        }
        // The dash is a value no case expects, so a list that never replied is not mistaken for
        // one that replied with an empty tip.
        std::u16string text = u"-";
    };
    const struct {
        size_t row;
        // The tip after XML decoding: the second message has its brackets as entities in the file
        // and as real characters here.
        const char16_t* tip;
    } cases[] = {{0, u"Backup started"}, {1, u"Write failed <b>x</b>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        auto p = list_->begin();
        for (size_t i = 0; i < c.row; ++i) p = list_->next(p);
        FXQTerminal* row = list_->iteratorItem(p);
        ASSERT_TRUE(row);
        int64_t x = row->getWidth() / 2, y = row->getHeight() / 2;
        row->toContent(x, y);
        list_->contentToWindow(x, y);
        int32_t sx = 0, sy = 0;
        list_->screenOrigin(sx, sy);
        // Moving the pointer is enough to choose the row; no click is made, so the tip cannot come
        // from the current item.
        motion(sx + int32_t(x), sy + int32_t(y));
        settle();
        Asker asker;
        EXPECT_EQ(list_->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryTip), nullptr), 1);
        // Shown as mark-up: the log's text stays plain text there.
        EXPECT_EQ(asker.text, Text(FXQBrowser::plainInMarkup(FXString(c.tip))));
    }
    std::vector<std::unique_ptr<FXQLogBrowserFile>> files = b()->cachedFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Text(b()->getFieldText(files[0].get())), u"");
    EXPECT_EQ(Text(b()->getFieldText(b()->getRoot())), u"");
}

TEST_F(LogViewListTest, ColumnsDescriptionHiddenAndNumberAlwaysShown) {
    folder_.writeRaw("a.log", LogXml("a", {{1, 2, kBase, "one"}}));
    show();
    FXQHeader* header = list_->getHeader();
    // Asserted before the columns are read by index, which needs all eight to be there.
    ASSERT_EQ(header->getNumItems(), 8);
    std::vector<int32_t> order;
    for (int32_t i = 0; i < header->getNumItems(); ++i) order.push_back(header->column(i)->id);
    // The position in the header and the column's id are different things: # has id 1 but stands
    // first, and Type has id 0 and stands second.
    EXPECT_EQ(order, (std::vector<int32_t>{1, 0, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Text(header->column(0)->caption), u"#");
    EXPECT_EQ(Text(header->column(1)->caption), u"Type");
    EXPECT_FALSE(list_->showsColumn(7)) << "Description hidden";
    EXPECT_TRUE(list_->showsColumn(6));
    // This call takes the id, not the position, so 1 means # here, while column(1) above is Type.
    EXPECT_NE(list_->columnFlags(1) & COLUMN_UNDELETABLE, 0u) << "# cannot be hidden";
    EXPECT_EQ(list_->columnFlags(2) & COLUMN_UNDELETABLE, 0u) << "Module can";
}

}  // namespace
