// The column header of the detail views: its context menu opened by a right
// click through the mouse (fixed columns left out, columns that cannot be
// hidden checked and disabled), a column hidden from the menu, the size of
// a hidden column, the look-ups, and the refusal of an index out of range.
#include <gtest/gtest.h>

#include <vector>

#include "fox_supp/fxq_header.h"
#include "q_stage.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"

namespace {

// Holds the header at the exact place and size given, so the tests can click at known points.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

// Each column starts 80 wide, so x 100 falls in the second one, which covers 80 to 159.
FXQColumn Column(int32_t id, const char16_t* caption, uint32_t flags, const char16_t* name) {
    FXQColumn c;
    c.id = id;
    c.caption = FXString(caption);
    c.initialWidth = 80;
    c.flags = flags;
    c.name = FXString(name);
    return c;
}

class Headers : public QKit::Stage {
protected:
    void build(const std::vector<FXQColumn>& columns) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        // The 5 is the id under which the header reports to target_; the tests look for it in the
        // recorded messages.
        header_ = new FXQHeader(top_, &target_, 5, kFixed, 0, 0, 300, 22);
        for (const FXQColumn& c : columns) header_->appendColumn(c);
        place(top_, 0, 0, 320, 200);
        pump();
    }
    void rightClick(int32_t x, int32_t y) {
        motion(x, y);
        post(0x08, x, y);
        post(0x10, x, y);
        pump();
        // The extra refresh and pump let the menu entries bring their checked and enabled state up
        // to date before a test reads it.
        app_->refresh();
        pump();
    }
    // Clicks the middle of the entry's height, in screen coordinates, so the menu has to be open.
    void choose(FXMenuCommand* entry) {
        int32_t px = 0, py = 0;
        entry->screenOrigin(px, py);
        const int32_t x = px + 10, y = py + entry->getHeight() / 2;
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
    }
    // Children that are not commands are skipped, and without a menu the list is empty. Positions
    // here are not column indexes: with column 0 fixed, entry 1 is column 2.
    std::vector<FXMenuCommand*> entries() {
        std::vector<FXMenuCommand*> out;
        if (FXMenuPane* pane = header_->getContextPane())
            for (FXWindow* w = pane->getFirst(); w; w = w->getNext())
                if (auto* c = dynamic_cast<FXMenuCommand*>(w)) out.push_back(c);
        return out;
    }

    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    FXQHeader* header_ = nullptr;
};

TEST_F(Headers, TheRightClickMenuListsTheColumnsThatAreNotFixed) {
    build({Column(0, u"Name", COLUMN_FIXED, u"name"),
           Column(1, u"Size", COLUMN_UNDELETABLE, u"size"), Column(2, u"Type", 0, u"type")});
    rightClick(100, 10);
    FXMenuPane* pane = header_->getContextPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->shown());
    const std::vector<FXMenuCommand*> e = entries();
    ASSERT_EQ(e.size(), 2u) << "the fixed column has no entry";
    EXPECT_TRUE(e[0]->isChecked());
    EXPECT_FALSE(e[0]->isEnabled()) << "a column that cannot be hidden";
    EXPECT_TRUE(e[1]->isChecked());
    EXPECT_TRUE(e[1]->isEnabled());

    // Choosing Type hides it.
    choose(e[1]);
    EXPECT_FALSE(header_->isItemShown(2));
    // The two sizes differ for a hidden column: getColumnSize() gives the width it takes up now,
    // getItemSize() the width it returns to.
    EXPECT_EQ(header_->getColumnSize(2), 0);
    EXPECT_EQ(header_->getItemSize(2), 80) << "the width is kept";
    bool told = false;
    // The whole list is searched, since other messages may have been recorded too. The data
    // carries the column's index, not its id.
    for (const AppKit::Received& r : target_.received)
        if (r.type == MsgDeleted && r.id == 5 && intptr_t(r.data) == 2) told = true;
    EXPECT_TRUE(told);

    // Choosing Size (disabled) does nothing.
    rightClick(100, 10);
    ASSERT_EQ(entries().size(), 2u);
    // The entries are fetched again after the second right click rather than reused from the first
    // menu.
    choose(entries()[0]);
    EXPECT_TRUE(header_->isItemShown(1));
}

TEST_F(Headers, AllFixedColumnsGiveNoMenu) {
    build({Column(0, u"Name", COLUMN_FIXED, u"name"), Column(1, u"Size", COLUMN_FIXED, u"size")});
    rightClick(100, 10);
    EXPECT_EQ(header_->getContextPane(), nullptr);
}

TEST_F(Headers, ShowHideAndLookUps) {
    // The second column has id 7 at index 1, so a look-up that mixed up ids and indexes would
    // fail.
    build({Column(0, u"Name", 0, u"name"), Column(7, u"Size", 0, u"size")});
    header_->hideColumn(1, true);
    ASSERT_FALSE(target_.received.empty());
    EXPECT_EQ(target_.received.back().type, uint32_t(MsgDeleted));
    header_->showColumn(1, true);
    EXPECT_EQ(target_.received.back().type, uint32_t(MsgInserted));
    EXPECT_EQ(header_->getColumnSize(1), 80);
    EXPECT_EQ(header_->findColumnById(7), 1);
    EXPECT_EQ(header_->findColumnById(9), -1);
    EXPECT_EQ(header_->findColumnByName(FXString(u"name")), 0);
    EXPECT_EQ(header_->findColumnByName(FXString(u"none")), -1);
    EXPECT_GT(header_->getNaturalWidth(0), 0);
    // Index 5 does not exist, yet the natural width answers 0, whereas getColumnSize() ends the
    // program on such an index.
    EXPECT_EQ(header_->getNaturalWidth(5), 0);
}

using HeadersDeathTest = Headers;

TEST_F(HeadersDeathTest, AnIndexOutOfRangeIsRefused) {
    // In this style the child process runs the test again from its start instead of going on from
    // a fork, so build() runs there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    build({Column(0, u"Name", 0, u"name")});
    // The pattern is a regular expression, hence the escaped dot. The message names getItemSize
    // although getColumnSize is called.
    EXPECT_DEATH(header_->getColumnSize(3), "FXQHeader::getItemSize: index out of range\\.");
}

}  // namespace
