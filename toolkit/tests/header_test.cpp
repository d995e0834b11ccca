// Column headers as pointer scripts: which item a press takes or resizes
// (a table of positions), the tracking and the line style of resizing (the
// line drawn twice leaves the parent's picture as it was), labels cut with
// "...", sort arrows that fit or not, vertical headers, the skinned paint
// through the header view, the tip of the item under the pointer,
// pointer-sized user data and item counts a stream cannot hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_header.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_stream.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

// Plays pointer scripts against a column header and compares its state, the messages it sends and
// its picture with what is expected. make() builds the header inside top_ with target_ as its
// receiver, and heard() turns the recorded messages into short strings that M() can also build.
// Scripts clear target_.received after make(), so that just their own messages count. Pointer
// positions are those of the packer, hence the 10 added to positions within the header. A test
// that builds a second header first drops top_.
constexpr uint32_t kId = 31;
// Pins place and size, so the packer's layout cannot shift the header away from the pixel
// positions the scripts use.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

class Headers : public WidgetKit::Stage {
protected:
    // A header at (10, 10) of a 300 x 120 packer (paddings 3, 3, 2, 2); items
    // of the given sizes: with the left padding of 3 the first item spans
    // 3..63, the second 63..113, the third 113..153.
    FXHeader* make(uint32_t options, std::vector<int32_t> sizes = {60, 50, 40}, int32_t w = 200,
                   int32_t h = 22) {
        top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* header = new FXHeader(top_, &target_, kId, options | kFixed, 10, 10, w, h);
        const char* names[] = {"Name", "Size", "Type", "Date", "Owner"};
        // The five names start over after "Owner", so any number of sizes works.
        for (size_t i = 0; i < sizes.size(); ++i)
            header->appendItem(U(names[i % 5]), nullptr, sizes[i]);
        place(top_, 0, 0, 300, 120);
        return header;
    }
    // The data pointer of these messages is not an address but the item's index itself, so it is
    // cast and never followed. Messages of other types or ids are left out.
    std::vector<std::string> heard() const {
        std::vector<std::string> out;
        for (const AppKit::Received& m : target_.received)
            if (m.id == kId && (m.type == MsgCommand || m.type == MsgChanged))
                out.push_back(std::to_string(m.type) + ":" +
                              std::to_string(reinterpret_cast<intptr_t>(m.data)));
        return out;
    }
    static std::string M(uint32_t type, intptr_t index) {
        return std::to_string(type) + ":" + std::to_string(index);
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

// An edge's resize zone runs from 8 pixels before it to 7 after it and wins over pressing. With
// the first edge at 63 that is 55..70, and all of it resizes the item before the edge. The second
// edge at 113 starts its zone at 105, which leaves 71..104 to press the second item. The last edge
// at 153 reaches to 160.
TEST_F(Headers, PressAndResizeZones) {
    enum Kind { Nothing, Press, Resize };
    struct Case {
        const char* name;
        uint32_t options;
        int32_t x;
        Kind kind;
        int32_t index;
    } cases[] = {
        {"the first item from its very left edge", HEADER_BUTTON, 3, Press, 0},
        {"the first item in its middle", HEADER_BUTTON, 30, Press, 0},
        {"8 pixels before the first edge", HEADER_BUTTON, 55, Resize, 0},
        {"just before the edge", HEADER_BUTTON, 62, Resize, 0},
        {"just after the edge: still the first item", HEADER_BUTTON, 63, Resize, 0},
        {"7 pixels after the edge", HEADER_BUTTON, 70, Resize, 0},
        {"8 pixels into the second item", HEADER_BUTTON, 71, Press, 1},
        {"the second item's last pressing pixel", HEADER_BUTTON, 104, Press, 1},
        {"the second item's edge zone", HEADER_BUTTON, 105, Resize, 1},
        {"after the last edge", HEADER_BUTTON, 160, Resize, 2},
        {"past every zone", HEADER_BUTTON, 161, Nothing, -1},
        {"no button style: the middle presses nothing", 0, 30, Nothing, -1},
        {"no button style: edges still resize", 0, 60, Resize, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXHeader* header = make(c.options);
        target_.received.clear();
        const int32_t x = 10 + c.x, y = 20;
        motion(x, y);
        press(x, y);
        EXPECT_EQ(header->headerPressed(), c.kind == Press);
        EXPECT_EQ((header->getFlags() & FXHeader::kDragging) != 0, c.kind == Resize);
        // With neither a press nor a resize expected, the active index is left unchecked.
        if (c.kind != Nothing) {
            EXPECT_EQ(header->getActive(), c.index);
        }
        release(x, y);
        std::vector<std::string> want;
        if (c.kind == Press) want = {M(MsgCommand, c.index)};
        // A resize released where it began still reports one change, although the size stays 60.
        if (c.kind == Resize) want = {M(MsgChanged, c.index)};
        EXPECT_EQ(heard(), want);
        EXPECT_EQ(header->getItemSize(0), 60) << "nothing moved";
        // Takes this case's window away before make() replaces top_ in the next round.
        drop(top_);
    }
}

TEST_F(Headers, APressLeftOutsideTheItemDoesNotCommand) {
    FXHeader* header = make(HEADER_BUTTON);
    target_.received.clear();
    // 80 lies in the pressing part of the second item, 71..104.
    press(10 + 80, 20);
    EXPECT_TRUE(header->headerPressed());
    // The header covers y 10 to 31, so 50 is outside while x is still over the item.
    motion(10 + 80, 50);  // below the header: shown up again
    EXPECT_FALSE(header->headerPressed());
    release(10 + 80, 50);
    EXPECT_TRUE(heard().empty());
}

TEST_F(Headers, TrackingFollowsThePointer) {
    FXHeader* header = make(HEADER_TRACKING);
    target_.received.clear();
    // The distance from pointer to edge is kept during the drag: at 81 the edge stands at 83, and
    // less the item's start at 3 the size is 80.
    press(10 + 61, 20);  // 2 pixels before the first edge
    motion(10 + 81, 20);
    EXPECT_EQ(header->getItemSize(0), 80);
    motion(10 + 91, 20);
    EXPECT_EQ(header->getItemSize(0), 90);
    // Offsets leave out the left padding, so the second item's offset equals the first item's
    // size.
    EXPECT_EQ(header->getItemOffset(1), 90);
    // Left of the item's start: size 0.
    motion(0, 20);
    // The pointer is at -10 in the header, which puts the edge at -8, before the item's start at
    // 3; the negative size is held at 0.
    EXPECT_EQ(header->getItemSize(0), 0);
    release(0, 20);
    // One message for each of the three motions; with tracking the release adds none.
    EXPECT_EQ(heard(),
              (std::vector<std::string>{M(MsgChanged, 0), M(MsgChanged, 0), M(MsgChanged, 0)}));
}

TEST_F(Headers, TheLineDrawnTwiceRestoresThePicture) {
    FXHeader* header = make(0);
    const WidgetKit::Picture before = grab(top_);
    target_.received.clear();
    press(10 + 62, 20);
    // Grabbed while the button is still down, as the line exists just during the drag.
    const WidgetKit::Picture withLine = grab(top_);
    EXPECT_NE(withLine.pixels, before.pixels) << "the line shows";
    EXPECT_TRUE(WidgetKit::MatchesReference("header-line", withLine));
    EXPECT_EQ(header->getItemSize(0), 60) << "the size waits for the release";
    motion(10 + 92, 20);
    EXPECT_EQ(header->getItemSize(0), 60);
    motion(10 + 62, 20);  // back where it started
    // Equal pixels prove that the line drawn 30 pixels further on was erased as well, not just
    // that a line is back at its first place.
    EXPECT_EQ(grab(top_).pixels, withLine.pixels) << "the moved line was removed";
    release(10 + 62, 20);
    EXPECT_EQ(grab(top_).pixels, before.pixels) << "the line drawn again is gone";
    EXPECT_EQ(heard(), (std::vector<std::string>{M(MsgChanged, 0)}));
    // A drag that moves applies the size once, on release.
    target_.received.clear();
    press(10 + 62, 20);
    motion(10 + 102, 20);
    release(10 + 102, 20);
    // The pointer moved 40 pixels, from 62 to 102, so 60 becomes 100.
    EXPECT_EQ(header->getItemSize(0), 100);
    EXPECT_EQ(heard(), (std::vector<std::string>{M(MsgChanged, 0)}));
}

TEST_F(Headers, DotsArrowsAndVerticalHeaders) {
    FXHeader* header = make(HEADER_BUTTON, {80, 56, 30, 12, 60}, 250);
    header->setItemText(0, U("A rather long caption"));
    header->setItemText(1, U("Size"));
    header->setArrowDir(1, HEADERARROW_UP);
    header->setItemText(2, U("Typ"));
    header->setArrowDir(2, HEADERARROW_DOWN);  // no room left for it
    header->setItemText(3, U("Wide"));         // not even one letter with dots
    header->setArrowDir(4, HEADERARROW_DOWN);
    header->setItemText(4, U("Owner"));
    // Lets the pending repaints run, so that the picture shows the texts and arrows set above.
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("header-dots-arrows", grab(header)));
    drop(top_);

    FXHeader* side = make(HEADER_VERTICAL | HEADER_BUTTON, {20, 30, 20}, 60, 100);
    EXPECT_EQ(side->getItemAt(0), 0) << "a vertical header counts from 0";
    // The items are 20, 30 and 20 high, so the second one covers 20..49; the default height is
    // their sum, 70.
    EXPECT_EQ(side->getItemAt(25), 1);
    EXPECT_EQ(side->getDefaultHeight(0), 70);
    target_.received.clear();
    press(30, 10 + 30);  // 10 into the second item
    EXPECT_TRUE(side->headerPressed());
    EXPECT_TRUE(WidgetKit::MatchesReference("header-vertical-pressed", grab(side)));
    release(30, 10 + 30);
    // Unlike the first item of a horizontal header, which can be pressed from its very edge, this
    // one does not react 3 pixels in. It sends no change message either, as the list below shows.
    press(30, 10 + 3);  // the first item needs 8 pixels too
    EXPECT_FALSE(side->headerPressed());
    release(30, 10 + 3);
    EXPECT_EQ(heard(), (std::vector<std::string>{M(MsgCommand, 1)}));
}

class SkinnedHeaders : public Headers {
protected:
    // gtest finishes the constructor before it calls SetUp, so the flag is already set when the
    // stage is prepared.
    SkinnedHeaders() { skinned_ = true; }
};

TEST_F(SkinnedHeaders, TheLookPaintsThroughTheView) {
    FXHeader* header = make(HEADER_BUTTON);
    header->setArrowDir(1, HEADERARROW_UP);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("header-skinned", grab(header)));
    // Presses the second item, the one with the arrow, so the pressed picture covers label and
    // arrow together.
    press(10 + 80, 20);
    EXPECT_TRUE(WidgetKit::MatchesReference("header-skinned-pressed", grab(header)));
    release(10 + 80, 20);
}

TEST_F(Headers, TipOfTheItemUnderThePointer) {
    // Time moves just by advance(), so the 200 of the menu pause passes without real waiting.
    AppKit::DrivenClock clock;
    app_->setMenuPause(200);
    FXHeader* header = make(HEADER_BUTTON);
    std::string said;
    AppKit::Recorder asker;
    // The header answers a tip query by sending the text back to the asker. The data is the
    // header's FXString, so its text is copied out during the call.
    asker.action = [&said](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
        if (type == MsgCommand && id == FXWindow::SetStringValue)
            said = Utf8(*static_cast<FXString*>(data));
        return 1;
    };
    const auto tip = [&]() -> std::string {
        // A marker that is neither empty nor a caption: if the header claims a tip but sends no
        // text, the result is "?" and the comparison fails.
        said = "?";
        return header->handleMessage(&asker, FXSEL(MsgUpdate, FXWindow::QueryTip), nullptr) ? said
                                                                                            : "";
    };
    motion(10 + 80, 20);
    EXPECT_EQ(tip(), "");
    clock.advance(250);
    // Advancing the clock is followed by a pump so that the expired pause gets handled; before
    // that the tip is empty.
    pump();
    EXPECT_EQ(tip(), "Size");
    header->removeItem(1);
    // "Type" has moved up to 63..103 and now lies under the pointer at 80, yet it gives no tip
    // without a new motion.
    EXPECT_EQ(tip(), "") << "the item under the pointer went";
}

TEST_F(Headers, UserDataHoldsAPointerAndCountsAreBounded) {
    FXHeader* header = make(HEADER_BUTTON);
    // Close to the top of the address range, so its high bits are set and must come back whole. It
    // is never followed.
    void* const far = reinterpret_cast<void*>(~uintptr_t(0) - 15);
    header->setItemData(2, far);
    EXPECT_EQ(header->getItemData(2), far);
    header->appendItem(U("x"), nullptr, 10, far);
    EXPECT_EQ(header->getItemData(3), far);
    // Back to three items, the count that the saved bytes are checked for below.
    header->removeItem(3);

    const std::vector<uint8_t> good = WidgetKit::Saved(app_.get(), header);
    auto* copy = new FXHeader(top_);
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), copy, good));
    ASSERT_EQ(copy->getNumItems(), 3);
    EXPECT_EQ(Utf8(copy->getItemText(1)), "Size");
    EXPECT_EQ(copy->getItemSize(2), 40);
    delete copy;
    // The count follows the window part: the bytes a plain frame saves.
    auto* probe = new FXFrame(top_, HEADER_BUTTON | kFixed);
    const size_t at = WidgetKit::Saved(app_.get(), probe).size();
    delete probe;
    // Confirms that offset before anything is overwritten: the low byte of the count is 3.
    ASSERT_EQ(good[at], 3);
    for (int32_t count : {0x7FFFFFFF, -1}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> bad = good;
        // Writes the count with its lowest byte first: 0x7FFFFFFF becomes FF FF FF 7F.
        for (int k = 0; k < 4; ++k) bad[at + size_t(k)] = uint8_t(uint32_t(count) >> (8 * k));
        auto* damaged = new FXHeader(top_);
        // An item from before the load, so the 0 expected below shows that a refused load leaves
        // no old items behind.
        damaged->appendItem(U("old"));
        FXMemoryStream in(app_.get());
        ASSERT_TRUE(in.open(bad.data(), bad.size(), FXStreamLoad));
        damaged->load(in);
        EXPECT_EQ(in.status(), FXStreamFormat);
        EXPECT_EQ(damaged->getNumItems(), 0);
        // The stream reads from the memory of bad, so it is closed while that vector still exists.
        in.close();
        delete damaged;
    }
}

TEST_F(Headers, IndexChecksAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The header has three items, so 3 is the first index past the end.
    FXHeader* header = make(HEADER_BUTTON);
    EXPECT_DEATH(header->retrieveItem(3), "FXHeader::retrieveItem: index out of range\\.");
    EXPECT_DEATH(header->insertItem(4, U("x")), "FXHeader::insertItem: index out of range\\.");
    // The cast selects the overload that takes an item pointer instead of the one that takes a
    // text.
    EXPECT_DEATH(header->insertItem(0, static_cast<FXHeaderItem*>(nullptr)),
                 "FXHeader::insertItem: item is NULL\\.");
    EXPECT_DEATH(header->setItemSize(-1, 3), "FXHeader::setItemSize: index out of range\\.");
    EXPECT_DEATH(header->setFont(nullptr), "FXHeader::setFont: NULL font specified\\.");
    // Swapping with an index past the end would write outside the items.
    EXPECT_DEATH(header->exchangeItems(0, 3), "FXHeader::exchangeItems: index out of range\\.");
}

}  // namespace
