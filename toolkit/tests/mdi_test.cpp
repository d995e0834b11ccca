// MDI client and children: tiling and cascade as tables of rectangles, the
// passing of maximisation to the newly active child, Next and Previous
// without wrap-around, closing with refusals, the window-list texts, the
// children's states with their remembered geometries, the hit-test zones
// and the rubber-band drags.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/window.h"
#include "kit/widget_kit.h"
#include "processor/catalogue.h"
#include "toolkit/fx_gradient.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_mdi_child.h"
#include "toolkit/fx_mdi_client.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_scrollbar.h"

namespace {

// A plain aggregate, so expected places can be written as {x, y, w, h}; the defaulted comparison
// checks the four fields one by one, and one EXPECT_EQ covers a whole geometry.
struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

// GoogleTest uses this operator to print a Rect when a comparison fails; without it the message
// would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

// Reads the geometry at the moment of the call. A Rect kept from before a command, such as
// `before` in the minimised tiling test, is therefore a snapshot and does not follow the window.
Rect rectOf(FXWindow* w) {
    return {w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

// Casts each element of the string to one char, so it suits only the plain ASCII texts these tests
// use; a wider character would lose its upper bits.
std::string narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) out += char(s[i]);
    return out;
}

// Records the commands an update sends to its sender.
class Sender : public FXObject {
public:
    // Sits in the default handler and so picks up the commands an update sends back to its sender.
    // They are kept in the order of arrival, because several tests compare the whole sequence:
    // Show then Enable is a different result from Enable then Show.
    int32_t onDefault(FXObject*, FXSelector sel, void* data) override {
        if (FXSELTYPE(sel) != MsgCommand) return 0;
        ids.push_back(FXSELID(sel));
        // Only for this id is the data read as a string; with other commands the pointer may be
        // null or mean something else.
        if (FXSELID(sel) == FXWindow::SetStringValue && data)
            text = narrow(*static_cast<FXString*>(data));
        // Answers that the command was handled; messages of other types got 0 above and leave no
        // entry in ids.
        return 1;
    }
    // Grows until the test clears it. A Sender used for a second update needs ids.clear() first,
    // or the earlier commands stand in front of the new ones.
    std::vector<uint32_t> ids;
    std::string text;
};

// The program's catalogue: the buttons' tips and the menu's labels.
void LoadCatalogue() {
    // The catalogue stays loaded for the whole process, so only the first test to come here reads
    // the file.
    if (Processor::MessageCount()) return;
    // Binary mode keeps the bytes as they are stored; text mode could change line endings on some
    // platforms.
    std::ifstream in(std::string(FONT_RESOURCES_DIR) + "/tessar.msg", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    std::string reason;
    // A fatal assertion in a helper returns only from the helper. The test is marked as failed,
    // but the SetUp that called it still runs on.
    ASSERT_TRUE(Processor::LoadMessageCatalogue(bytes.data(), bytes.size(),
                                                Processor::kCatalogueCount, &reason))
        << reason;
}

// Each test gets a fresh client of 600 x 450 under the stage's root. That size divides evenly by
// two and by three both ways (300 and 200 across, 225 and 150 down), so the expected tiles have no
// remainders.
class Mdi : public WidgetKit::Stage {
protected:
    void SetUp() override {
        // Comes before any widget is made, since the title buttons take their tips from the
        // catalogue.
        LoadCatalogue();
        WidgetKit::Stage::SetUp();
        // With both scrollbars ruled out the children have the full 600 x 450 to themselves; a bar
        // would take space away and shift the expected rectangles.
        client_ = keep(new FXMDIClient(root_, SCROLL_H_NEVER | SCROLL_V_NEVER));
        client_->position(0, 0, 600, 450);
    }
    // Makes a child at (10, 10) with 200 x 150 and sets its target afterwards. The client holds
    // the child in its list; a test that wants the list empty again deletes the child itself, and
    // a child left over goes with the client.
    FXMDIChild* child(const char* title, uint32_t options = 0, FXObject* target = nullptr) {
        auto* c = new FXMDIChild(client_, FXString::fromNarrow(title, "UTF-8"), options, 10, 10,
                                 200, 150);
        c->setTarget(target);
        return c;
    }
    // Hands a message straight to the client's handler, past the event queue, and returns the
    // handler's answer. With MsgUpdate the sender matters: the client replies by sending commands
    // such as Enable or Hide to it, which a Sender then records.
    int32_t command(uint32_t id, uint32_t type = MsgCommand, FXObject* sender = nullptr) {
        return client_->handleMessage(sender, FXSEL(type, id), nullptr);
    }
    FXMDIClient* client_ = nullptr;
};

// Five children tile horizontally in 2 columns and 3 rows, so cells of 600/2 x 450/3 = 300 x 150
// with the sixth left empty; vertically the same five take 3 columns and 2 rows, 200 x 225 each.
// Three children tiled horizontally get one full-width row each, and four make a 2 x 2 grid.
TEST_F(Mdi, TilingFillsCellsRowByRow) {
    struct Case {
        uint32_t id;
        int32_t children;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {FXMDIClient::TileHorizontal,
         5,
         {{0, 0, 300, 150},
          {300, 0, 300, 150},
          {0, 150, 300, 150},
          {300, 150, 300, 150},
          {0, 300, 300, 150}}},
        {FXMDIClient::TileVertical,
         5,
         {{0, 0, 200, 225},
          {200, 0, 200, 225},
          {400, 0, 200, 225},
          {0, 225, 200, 225},
          {200, 225, 200, 225}}},
        {FXMDIClient::TileHorizontal,
         3,
         {{0, 0, 600, 150}, {0, 150, 600, 150}, {0, 300, 600, 150}}},
        {FXMDIClient::TileHorizontal,
         4,
         {{0, 0, 300, 225}, {300, 0, 300, 225}, {0, 225, 300, 225}, {300, 225, 300, 225}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << ", " << c.children << " children");
        std::vector<FXMDIChild*> kids;
        // Children are tiled in list order, which is the order of creation, so kids[i] belongs to
        // expected[i].
        for (int32_t i = 0; i < c.children; ++i) kids.push_back(child("doc"));
        EXPECT_EQ(command(c.id), 1);
        for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(rectOf(kids[i]), c.expected[i]) << i;
        // The next case needs an empty client, or its cells would be shared with these children.
        // The check after it shows that a deleted child takes itself out of the client's list.
        for (FXMDIChild* k : kids) delete k;
        EXPECT_EQ(client_->getFirstChild(), nullptr);
    }
}

// Four children are in the list but only three cells are made, 450/3 = 150 high. The minimised one
// stands third, so d moves up into the third row and no gap is left.
TEST_F(Mdi, MinimizedChildTakesNoCellAndKeepsItsPlace) {
    FXMDIChild* a = child("a");
    FXMDIChild* b = child("b");
    FXMDIChild* m = child("m");
    FXMDIChild* d = child("d");
    m->move(50, 400);
    m->minimize(false);
    // Taken after the minimising, which changes the child's size; the tiling must leave exactly
    // this rectangle alone.
    const Rect before = rectOf(m);
    command(FXMDIClient::TileHorizontal);
    EXPECT_EQ(rectOf(a), (Rect{0, 0, 600, 150}));
    EXPECT_EQ(rectOf(b), (Rect{0, 150, 600, 150}));
    EXPECT_EQ(rectOf(d), (Rect{0, 300, 600, 150}));
    EXPECT_EQ(rectOf(m), before);
}

TEST_F(Mdi, CascadeRestartsPastTheRightEdge) {
    // 600 x 450: every child is 400 x 300; with a step of 100 across, x +
    // 400 passes 600 after the second step, so the third starts at (5, 5).
    std::vector<FXMDIChild*> kids;
    for (int i = 0; i < 4; ++i) kids.push_back(child("doc"));
    // Only the step across is set. The step down keeps the client's own value, which shows in the
    // expected rows as 29 - 5 = 24.
    client_->setCascadeX(100);
    // An active child from the middle of the list makes the order visible: the cascade runs 0, 2,
    // 3, 1 instead of 0, 1, 2, 3.
    client_->setActiveChild(kids[1], false);
    command(FXMDIClient::Cascade);
    // Others in list order, then the active one last, on top.
    EXPECT_EQ(rectOf(kids[0]), (Rect{5, 5, 400, 300}));
    // Second in the cascade: 5 + 100 across and 5 + 24 down. Its right edge is 105 + 400 = 505,
    // still inside 600, so there is no restart yet.
    EXPECT_EQ(rectOf(kids[2]), (Rect{105, 29, 400, 300}));
    EXPECT_EQ(rectOf(kids[3]), (Rect{5, 5, 400, 300}));  // 205 + 400 > 600
    // The child after a restart goes on stepping from (5, 5), so the active one lands at the
    // second place again.
    EXPECT_EQ(rectOf(kids[1]), (Rect{105, 29, 400, 300}));
}

TEST_F(Mdi, MaximisationPassesToTheNewlyActiveChild) {
    Sender s;
    FXMDIChild* a = child("a");
    FXMDIChild* b = child("b");
    // This is the normal place that must survive the maximising and come back when a loses the
    // state below.
    a->position(20, 30, 200, 100);
    EXPECT_TRUE(client_->setActiveChild(a));
    // The answer tells whether the active child changed, so asking for the child that is active
    // already gives false.
    EXPECT_FALSE(client_->setActiveChild(a));
    a->maximize(true);
    EXPECT_EQ(rectOf(a), (Rect{0, 0, 600, 450}));
    // One activation moves the state over: a drops back to (20, 30, 200, 100) and b becomes
    // maximised without being asked to.
    EXPECT_TRUE(client_->setActiveChild(b));
    EXPECT_FALSE(a->isMaximized());
    EXPECT_EQ(rectOf(a), (Rect{20, 30, 200, 100}));
    EXPECT_TRUE(b->isMaximized(false));
    EXPECT_TRUE(b->isActive());
    EXPECT_FALSE(a->isActive());
}

TEST_F(Mdi, NextAndPreviousDoNotWrap) {
    FXMDIChild* a = child("a");
    FXMDIChild* hidden = child("h");
    FXMDIChild* c = child("c");
    // Hidden between a and c in the list, so a Next that only took the following child would land
    // on it.
    hidden->hide();
    client_->setActiveChild(a);
    Sender s;
    // With no visible child before a, the update turns its sender off. The command itself, sent
    // next, must also leave a active, since it can arrive without an update first.
    command(FXMDIClient::Previous, MsgUpdate, &s);
    EXPECT_EQ(s.ids, std::vector<uint32_t>{FXWindow::Disable});
    command(FXMDIClient::Previous);
    EXPECT_EQ(client_->getActiveChild(), a);
    command(FXMDIClient::Next);
    EXPECT_EQ(client_->getActiveChild(), c);  // the hidden child is skipped
    // The Sender still holds the Disable from the update of Previous; without clearing, the next
    // comparison would see two entries.
    s.ids.clear();
    command(FXMDIClient::Next, MsgUpdate, &s);
    EXPECT_EQ(s.ids, std::vector<uint32_t>{FXWindow::Disable});
    command(FXMDIClient::Next);
    EXPECT_EQ(client_->getActiveChild(), c);
    command(FXMDIClient::Previous);
    EXPECT_EQ(client_->getActiveChild(), a);
}

// Children that share a target are windows of one document. Here "one" and "three" share a target
// and "two" has its own, so three children make two documents, and an agreed close sends two
// queries, not three.
TEST_F(Mdi, CloseAllAsksEachDocumentOnceAndClosesNothingOnARefusal) {
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "agreed");
        // The recorders live for one pass of the loop. The children aimed at them have to be gone
        // before the pass ends, either closed by the command or deleted by hand after a refusal.
        AppKit::Recorder shared, own;
        // Only the close query gets the answer under test; other messages to the shared target are
        // answered with 0.
        shared.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) -> int32_t {
            return type == MsgCloseQuery ? (refuse ? 0 : 1) : 0;
        };
        own.answer = 1;
        child("one", 0, &shared);
        child("two", 0, &own);
        child("three", 0, &shared);
        const int32_t answer = command(FXMDIClient::CloseAll);
        // Counts the close queries of both recorders together, so the figure shows how many
        // documents were asked, whichever they were.
        int32_t queries = 0;
        for (auto* r : {&shared, &own})
            for (const AppKit::Received& m : r->received) queries += m.type == MsgCloseQuery;
        if (refuse) {
            EXPECT_EQ(answer, 0);
            EXPECT_EQ(queries, 1);  // the first document refuses at once
            // The refusal comes before anything is deleted, so the list is still there and has to
            // be emptied by hand for the second pass.
            EXPECT_NE(client_->getFirstChild(), nullptr);
            while (FXMDIChild* c = client_->getFirstChild()) delete c;
        } else {
            EXPECT_EQ(answer, 1);
            EXPECT_EQ(queries, 2);
            EXPECT_EQ(client_->getFirstChild(), nullptr);
        }
    }
}

TEST_F(Mdi, CloseWithARefusingTargetKeepsTheChild) {
    AppKit::Recorder refusing;
    refusing.answer = 0;
    FXMDIChild* c = child("doc", 0, &refusing);
    // The message goes to the child itself. Its target answers 0 to the query, which comes back as
    // the result, and the child stays in the list.
    EXPECT_EQ(c->handleMessage(nullptr, FXSEL(MsgCommand, FXMDIClient::Close), nullptr), 0);
    EXPECT_EQ(client_->getFirstChild(), c);
    AppKit::Recorder agreeing;
    agreeing.answer = 1;
    c->setTarget(&agreeing);
    // After the target agrees the child has been deleted, so c must not be used below this line;
    // only the client's list is looked at.
    EXPECT_EQ(c->handleMessage(nullptr, FXSEL(MsgCommand, FXMDIClient::Close), nullptr), 1);
    EXPECT_EQ(client_->getFirstChild(), nullptr);
}

// The number carries the hot key, so 10 becomes "1&0" to keep a single key digit. Each ampersand
// of the title is doubled to be shown as itself, giving "A&&B" from "A&B", and a tab turns into a
// space. Per cent signs pass through untouched because the title is not used as a format.
TEST_F(Mdi, WindowListTextsAreConcatenatedPlainText) {
    struct Case {
        int32_t k;
        const char* title;
        const char* expected;
    };
    const Case cases[] = {
        {1, "Report", "&1 Report"},
        {9, "A&B", "&9 A&&B"},
        {10, "tab\there", "1&0 tab here"},
        {3, "%s %d &&", "&3 %s %d &&&&"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(narrow(FXMDIClient::windowListText(c.k, FXString::fromNarrow(c.title, "UTF-8"))),
                  c.expected);

    // Through the update: ten children; entries beyond the list hide.
    std::vector<FXMDIChild*> kids;
    // The tenth title holds both an ampersand and a tab, so the path through the update is checked
    // for the same replacements as the direct call.
    for (int i = 1; i <= 10; ++i) kids.push_back(child(i == 10 ? "x&y\tz" : "doc"));
    // Being active is what adds the Check at the end of the commands expected for this entry.
    client_->setActiveChild(kids[9]);
    Sender s;
    command(FXMDIClient::Window10, MsgUpdate, &s);
    EXPECT_EQ(s.text, "1&0 x&&y z");
    EXPECT_EQ(s.ids,
              (std::vector<uint32_t>{FXWindow::SetStringValue, FXWindow::Show, FXWindow::Check}));
    // Nine children are left, so entry 10 has nothing to name and the only command its sender gets
    // is Hide.
    delete kids[9];
    s.ids.clear();
    command(FXMDIClient::Window10, MsgUpdate, &s);
    EXPECT_EQ(s.ids, std::vector<uint32_t>{FXWindow::Hide});
    // The entry ids follow one another, so Window1 + 2 is the third entry and activates kids[2].
    command(FXMDIClient::Window1 + 2);
    EXPECT_EQ(client_->getActiveChild(), kids[2]);
}

// Each id is sent as an update twice, once with no children and once with a single active child.
// Next and Previous stay disabled in both rounds, since one child has no neighbour; Window1 + 1
// stays hidden because there is no second child.
TEST_F(Mdi, UpdatesAnswerTheirSenderByTheList) {
    using C = FXMDIClient;
    using W = FXWindow;
    struct Case {
        uint32_t id;
        // An empty oneActive list means that the result is not compared, not that no commands are
        // expected.
        std::vector<uint32_t> empty, oneActive;
    };
    const Case cases[] = {
        {C::TileHorizontal, {W::Disable}, {W::Enable}},
        {C::TileVertical, {W::Disable}, {W::Enable}},
        {C::Cascade, {W::Disable}, {W::Enable}},
        {C::Maximize, {W::Disable}, {}},
        {C::Close, {W::Disable}, {}},
        {C::BarWindow, {W::Hide}, {}},
        {C::BarClose, {W::Hide}, {}},
        {C::Next, {W::Disable}, {W::Disable}},
        {C::Previous, {W::Disable}, {W::Disable}},
        {C::CloseDocument, {W::Disable}, {W::Enable}},
        {C::CloseAll, {W::Disable}, {W::Enable}},
        {C::WindowList, {W::Hide}, {W::Show}},
        {C::Window1, {W::Hide}, {W::SetStringValue, W::Show, W::Check}},
        {C::Window1 + 1, {W::Hide}, {W::Hide}},
    };
    for (const bool withChild : {false, true}) {
        FXMDIChild* only = withChild ? child("only") : nullptr;
        // Having a child is not enough for these answers: CloseDocument is enabled, and the first
        // entry checked, because that child is the active one.
        if (only) client_->setActiveChild(only);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "id " << c.id << (withChild ? " one" : " none"));
            // A new Sender for each id keeps the commands of one update out of the next
            // comparison.
            Sender s;
            const int32_t answer = command(c.id, MsgUpdate, &s);
            // The commands of the active child's own state are its to answer.
            if (withChild && c.oneActive.empty()) continue;
            EXPECT_EQ(answer, 1);
            EXPECT_EQ(s.ids, withChild ? c.oneActive : c.empty);
        }
        // In the round without a child the pointer is null, and deleting null does nothing.
        delete only;
    }
}

TEST_F(Mdi, ActivationOfTheActiveChildOrOfAnEntryPastTheList) {
    FXMDIChild* a = child("a");
    FXMDIChild* b = child("b");
    EXPECT_TRUE(client_->setActiveChild(a));
    EXPECT_TRUE(a->isActive());
    EXPECT_FALSE(client_->setActiveChild(a));
    EXPECT_TRUE(a->isActive());
    // Entry 5 of two: nothing is made active and a is deselected.
    EXPECT_EQ(command(FXMDIClient::Window1 + 4), 1);
    // Choosing an entry past the end works like activating no child. The command still answers 1,
    // so the sender cannot tell it from a normal choice.
    EXPECT_EQ(client_->getActiveChild(), nullptr);
    EXPECT_FALSE(a->isActive());
    EXPECT_FALSE(b->isActive());
}

// The close goes by the target and not by the window: with "one" active, "three" closes as well
// because it shares the target, while "two" stays.
TEST_F(Mdi, CloseDocumentClosesEveryWindowOfTheActiveDocument) {
    for (const bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "agreed");
        AppKit::Recorder shared, own;
        shared.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) -> int32_t {
            return type == MsgCloseQuery ? (refuse ? 0 : 1) : 0;
        };
        own.answer = 1;
        FXMDIChild* one = child("one", 0, &shared);
        FXMDIChild* two = child("two", 0, &own);
        child("three", 0, &shared);
        client_->setActiveChild(one);
        EXPECT_EQ(command(FXMDIClient::CloseDocument), refuse ? 0 : 1);
        if (refuse) {
            EXPECT_EQ(client_->getFirstChild(), one);
        } else {
            // The one child left must be both first and last, which shows that the list was
            // relinked properly after losing its head and its tail.
            EXPECT_EQ(client_->getFirstChild(), two);
            EXPECT_EQ(client_->getLastChild(), two);
        }
        while (FXMDIChild* c = client_->getFirstChild()) delete c;
        EXPECT_EQ(command(FXMDIClient::CloseDocument), 0);  // no active child
    }
}

TEST_F(Mdi, ShrinkingPullsChildrenBackOnlyWithoutScrolling) {
    // The fixture's client never scrolls: a child left beyond its new
    // edges comes back half into view.
    place(client_, 0, 0, 600, 450);
    FXMDIChild* far = child("far");
    far->create();
    far->position(500, 400, 200, 150);
    pump();
    // The resize and the message below are separate steps: the children are pulled back by the
    // handler of MsgConfigure, so the test sends it by hand with the new size.
    client_->position(0, 0, 300, 200);
    pump();
    // The record's geometry change, as the back-end reports it.
    FXEventRecord e;
    e.rect = FXRectangle{0, 0, 300, 200};
    EXPECT_EQ(client_->handleMessage(nullptr, FXSEL(MsgConfigure, 0), &e), 0);  // no target
    // Both coordinates lie past the new edges, so each is set to the edge less half the child's
    // size: 300 - 100 = 200 across and 200 - 75 = 125 down. The size does not change.
    EXPECT_EQ(rectOf(far), (Rect{300 - 200 / 2, 200 - 150 / 2, 200, 150}));
    delete far;

    // A scrolling client keeps the child where it is; its extent grows and
    // the bars show.
    auto* scrolling = keep(new FXMDIClient(root_));
    place(scrolling, 0, 0, 600, 450);
    auto* kept = new FXMDIChild(scrolling, FXString(u"kept"), 0, 10, 10, 200, 150);
    kept->create();
    kept->position(500, 400, 200, 150);
    scrolling->recalc();
    pump();
    scrolling->position(0, 0, 300, 200);
    scrolling->handleMessage(nullptr, FXSEL(MsgConfigure, 0), &e);
    // The bars are shown or hidden by the layout, so it has to run before they are looked at.
    scrolling->layout();
    pump();
    EXPECT_EQ(rectOf(kept), (Rect{500, 400, 200, 150}));
    // The child reaches to 500 + 200 = 700 and 400 + 150 = 550, well past the 300 x 200 the client
    // now has.
    EXPECT_GT(scrolling->queryExtentWidth(), 300);
    EXPECT_GT(scrolling->queryExtentHeight(), 200);
    EXPECT_TRUE(scrolling->horizontalScrollbar()->shown());
    EXPECT_TRUE(scrolling->verticalScrollbar()->shown());
}

// The order of the two commands differs by button: the window and close buttons are enabled and
// then shown, the other two shown and then enabled. An exact comparison of the lists keeps that
// order fixed.
TEST_F(Mdi, BarUpdatesAnswerInTheirOrderWhileMaximized) {
    using C = FXMDIClient;
    using W = FXWindow;
    const struct {
        uint32_t id;
        std::vector<uint32_t> maximized;
    } cases[] = {
        {C::BarWindow, {W::Enable, W::Show}},
        {C::BarMinimize, {W::Show, W::Enable}},
        {C::BarRestore, {W::Show, W::Enable}},
        {C::BarClose, {W::Enable, W::Show}},
    };
    FXMDIChild* c = child("doc");
    for (const bool maximized : {false, true}) {
        // The same child serves both rounds, so the normal state has to come first; nothing
        // restores it afterwards.
        if (maximized) c->maximize(false);
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << "id " << k.id << (maximized ? " maximized" : ""));
            Sender s;
            EXPECT_EQ(c->handleMessage(&s, FXSEL(MsgUpdate, k.id), nullptr), 1);
            EXPECT_EQ(s.ids, maximized ? k.maximized : std::vector<uint32_t>{W::Hide});
        }
    }
}

// The border takes 5 on each side, so both children grow by 10 in width; in height the framed one
// grows by its title bar as well. The position stays, because only the size is turned from content
// into frame.
TEST_F(Mdi, ContentRectangleGrowsToTheFrame) {
    FXMDIChild* framed = child("framed");
    FXMDIChild* bare = child("bare", MDI_OWN_DECORATIONS | MDI_BORDER);
    const struct {
        FXMDIChild* c;
        int32_t grow;
    } cases[] = {
        {framed, 10 + framed->plainTitleHeight()},
        {bare, 10},
    };
    for (const auto& k : cases) {
        FXRectangle r{10, 20, 100, 50};
        k.c->growToFrame(r);
        EXPECT_EQ(r.x, 10);
        EXPECT_EQ(r.y, 20);
        EXPECT_EQ(r.w, 110);
        EXPECT_EQ(r.h, 50 + k.grow);
        // Two ways to the same height must agree: growing a rectangle of 50 and asking directly
        // for the frame height of 50.
        EXPECT_EQ(r.h, k.c->frameHeightForContent(50));
        // Near the field's limit the size stops there instead of wrapping.
        FXRectangle big{0, 0, 32760, 32760};
        // Here 32760 + 10 = 32770 no longer fits a signed 16-bit field, whose largest value is
        // 32767; a plain sum would turn negative.
        k.c->growToFrame(big);
        EXPECT_EQ(big.w, 32767);
        EXPECT_EQ(big.h, 32767);
    }
}

TEST_F(Mdi, EveryTitleButtonTakesTheDeleteButtonsSize) {
    // Maximized with its caption, the child places no maximize button; it
    // still has the size of the others.
    FXMDIChild* c = child("doc", MDI_OWN_DECORATIONS | MDI_DECORATIONS);
    c->maximize(false);
    ASSERT_TRUE(c->isMaximizedWithCaption());
    c->layout();
    FXWindow* del = c->getDeleteButton();
    // The casts give the list a single element type; three different button classes would not let
    // it be deduced.
    for (FXWindow* b : {static_cast<FXWindow*>(c->getMaximizeButton()),
                        static_cast<FXWindow*>(c->getRestoreButton()),
                        static_cast<FXWindow*>(c->getMinimizeButton())}) {
        // Measured against the default size of the delete button, not its current one, so the
        // check does not depend on where that button was placed.
        EXPECT_EQ(b->getWidth(), del->getDefaultWidth());
        EXPECT_EQ(b->getHeight(), del->getDefaultHeight(0));
    }
    EXPECT_FALSE(c->getMaximizeButton()->shown());
}

TEST_F(Mdi, TitleWithoutTextIsAFatalError) {
    FXMDIChild* c = child("doc");
    // GoogleTest runs a death test's statement in a child process, so the abort happens there and
    // c is still usable for the good title below.
    EXPECT_DEATH(c->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetStringValue), nullptr),
                 "FXMDIChild::onCmdSetStringValue: NULL pointer.");
    FXString title(u"Report");
    EXPECT_EQ(c->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetStringValue), &title), 1);
    EXPECT_EQ(narrow(c->getTitle()), "Report");
}

// A child keeps a normal and a minimised place apart. Both are set here, then the states are
// passed through in an order that would show one overwriting the other.
TEST_F(Mdi, StatesRememberTheirGeometries) {
    FXMDIChild* c = child("doc", 0);
    c->position(40, 50, 300, 200);
    c->minimize(true);
    EXPECT_TRUE(c->isMinimized());
    EXPECT_EQ(c->getWidth(), c->getDefaultWidth());
    // Moving while minimised sets the place of the minimised state only; the normal (40, 50) must
    // come back at the end.
    c->move(7, 400);
    c->maximize(true);
    EXPECT_EQ(rectOf(c), (Rect{0, 0, 600, 450}));
    c->move(99, 99);  // ignored while maximised
    EXPECT_EQ(rectOf(c), (Rect{0, 0, 600, 450}));
    // Goes from maximised straight to minimised. The place is (7, 400) again, so neither the
    // maximising nor the ignored move reached it.
    c->minimize(true);
    EXPECT_EQ(c->getX(), 7);
    EXPECT_EQ(c->getY(), 400);
    c->restore(true);
    EXPECT_EQ(rectOf(c), (Rect{40, 50, 300, 200}));

    // Too small: raised to the minimum size.
    c->position(1, 2, 10, 10);
    EXPECT_EQ(c->getWidth(), c->getMinimumWidth());
    EXPECT_EQ(c->getHeight(), c->minimumHeight());

    // Neither minimisable nor maximisable: restore does nothing.
    FXMDIChild* fixed = child("fixed", MDI_OWN_DECORATIONS | MDI_CAPTION);
    // The missing options keep the user's restore from working, yet the program can still maximise
    // the child by this call.
    fixed->maximize(false);
    EXPECT_TRUE(fixed->isMaximizedWithCaption());
    fixed->restore(false);
    EXPECT_TRUE(fixed->isMaximizedWithCaption());
    fixed->resize(300, 200);  // an explicit resize ends that state
    EXPECT_FALSE(fixed->isMaximized());

    // Made minimised in a flat client: the normal size falls back.
    client_->position(0, 0, 600, 9);
    // The client is only 9 high, so a normal size taken from it would be useless. The expected 400
    // x 160 is not the 200 x 150 passed to the constructor either.
    FXMDIChild* small = child("small", MDI_MINIMIZED);
    int32_t x, y, w, h;
    small->getNormalGeometry(x, y, w, h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 160);
}

// The child is 300 x 200 with a border of 5. Row 2 is border, row 6 is already title bar, and 5 +
// bar is the first row below the title, which drags nothing. In a corner both edges apply, so the
// two flags are joined.
TEST_F(Mdi, HitTestZones) {
    FXMDIChild* c = child("doc");
    c->position(0, 0, 300, 200);
    const int32_t bar = c->titleBarHeight();
    struct Case {
        int32_t x, y;
        uint8_t area;
    };
    const Case cases[] = {
        {150, 2, FXMDIChild::DragTop},
        {150, 6, FXMDIChild::DragMove},  // the title bar wins over the top edge
        {150, 5 + bar, FXMDIChild::DragNone},
        {150, 199, FXMDIChild::DragBottom},
        {2, 100, FXMDIChild::DragLeft},
        {299, 100, FXMDIChild::DragRight},
        {2, 199, FXMDIChild::DragBottom | FXMDIChild::DragLeft},
        {299, 2, FXMDIChild::DragTop | FXMDIChild::DragRight},
        {150, 100, FXMDIChild::DragNone},
    };
    // The casts to int make a failure print numbers; an 8-bit value would be printed as a
    // character.
    for (const Case& k : cases)
        EXPECT_EQ(int(c->hitTest(k.x, k.y)), int(k.area)) << k.x << ", " << k.y;
    c->maximize(false);
    c->restore(false);
    c->minimize(false);
    // The point (2, 100) gave DragLeft in the table above; once minimised, the child offers no
    // edge to drag there.
    EXPECT_EQ(int(c->hitTest(2, 100)), int(FXMDIChild::DragNone));
}

TEST_F(Mdi, RubberBandDragsAndDoubleClick) {
    FXMDIChild* c = child("doc");
    c->position(100, 100, 300, 200);
    auto event = [](int32_t x, int32_t y, int32_t click, bool moved) {
        FXEventRecord e;
        e.winX = x;
        e.winY = y;
        e.click = click;
        e.moved = moved;
        return e;
    };
    // A full drag is a press, one motion and a release at the same end point, all in the child's
    // own coordinates. Only the difference between the two points should count, not where the
    // window stands.
    auto drag = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        FXEventRecord p = event(x0, y0, 1, false), m = event(x1, y1, 1, true),
                      r = event(x1, y1, 1, true);
        c->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &p);
        c->handleMessage(nullptr, FXSEL(MsgMotion, 0), &m);
        c->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &r);
    };
    // The difference is (20, 30), so (100, 100) becomes (120, 130) and the size stays.
    drag(150, 8, 170, 38);  // move by the title bar
    EXPECT_EQ(rectOf(c), (Rect{120, 130, 300, 200}));
    // Grabs the last pixel of a 300 x 200 child and pulls it by (50, 20), giving 350 x 220; the
    // top-left corner stays.
    drag(299, 199, 349, 219);  // bottom-right corner
    EXPECT_EQ(rectOf(c), (Rect{120, 130, 350, 220}));
    drag(2, 100, 500, 100);  // left edge past the right: held at the minimum width
    EXPECT_EQ(c->getWidth(), c->getMinimumWidth());
    // The release must clear the whole drag state, or the presses below would start in the middle
    // of an old drag.
    EXPECT_EQ(c->getDragMode(), 0);

    // The count of 2 in click makes this a double click. On the title bar the first one maximises
    // and the same event again restores.
    FXEventRecord dbl = event(150, 8, 2, false);
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &dbl);
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &dbl);
    EXPECT_TRUE(c->isMaximized());
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &dbl);
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &dbl);
    EXPECT_FALSE(c->isMaximized());
}

TEST_F(Mdi, RootWindowHoldsTheDesktopClientAndPassesItTheMdiCommands) {
    auto* root = new FXRootWindow(app_.get(), app_->getDefaultVisual());
    FXRootMDIClient* client = root->getRootMDIClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(root->getFirst(), client);
    // Masks and compares with the same set, so all of the wanted options must be present while
    // others may be set too.
    EXPECT_EQ(client->getOptions() & FXRootWindow::kClientOptions, FXRootWindow::kClientOptions);
    EXPECT_EQ(client->getBackColor(), 0xFFA56E3Au);

    // Tile and the other MDI ids reach the client; 40 and 55 are not passed on.
    new FXMDIChild(client, FXString::fromNarrow("doc", "UTF-8"), 0, 0, 0, 100, 80);
    Sender s;
    EXPECT_EQ(root->handleMessage(&s, FXSEL(MsgUpdate, FXMDIClient::TileHorizontal), nullptr), 1);
    EXPECT_EQ(s.ids, std::vector<uint32_t>{FXWindow::Enable});
    // The client does get this command, but with no active child there is nothing to minimise and
    // the answer is 0. After the activation below, Maximize gets through and answers 1.
    EXPECT_EQ(root->handleMessage(nullptr, FXSEL(MsgCommand, FXMDIClient::Minimize), nullptr), 0);
    EXPECT_EQ(root->handleMessage(nullptr, FXSEL(MsgCommand, 40), nullptr), 0);
    s.ids.clear();
    EXPECT_EQ(root->handleMessage(&s, FXSEL(MsgUpdate, 55), nullptr), 0);
    EXPECT_TRUE(s.ids.empty());
    client->setActiveChild(client->getFirstChild(), false);
    EXPECT_EQ(root->handleMessage(nullptr, FXSEL(MsgCommand, FXMDIClient::Maximize), nullptr), 1);
    EXPECT_TRUE(client->getFirstChild()->isMaximized());

    // Created: the screen's size, whatever a resize asks.
    root->create();
    EXPECT_EQ(root->getWidth(), int32_t(kW));
    EXPECT_EQ(root->getHeight(), int32_t(kH));
    // Neither call may change the created root: it keeps the screen's size, and its client still
    // fills it from (0, 0).
    root->resize(10, 10);
    root->position(5, 5, 10, 10);
    EXPECT_EQ(root->getWidth(), int32_t(kW));
    EXPECT_EQ(rectOf(client), (Rect{0, 0, int32_t(kW), int32_t(kH)}));
    EXPECT_EQ(root->getDefaultWidth(), int32_t(kW));
    root->destroy();
    delete root;
    // The stage's own root keeps the screen.
    GrWindow::root()->owner = root_;
}

TEST_F(Mdi, TitleButtonsDrawTheirGlyphs) {
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The index in this array is the kind in the probe table: 0 delete, 1 maximise, 2 minimise, 3
    // restore. Reordering the buttons means renumbering the probes.
    FXMDITitleButton* buttons[] = {new FXMDIDeleteButton(top), new FXMDIMaximizeButton(top),
                                   new FXMDIMinimizeButton(top), new FXMDIRestoreButton(top)};
    for (FXMDITitleButton* b : buttons) {
        EXPECT_EQ(b->getDefaultWidth(), 16);
        EXPECT_EQ(b->getDefaultHeight(0), 14);
        b->setTextColour(0xFF0000FFu);
        b->setBackColor(FXColorRef::makeColor(0xFFFFFFFFu));
    }
    // A disabled button draws its glyph in the dark colour instead of the text colour, so kind 1
    // is compared with another colour below.
    buttons[1]->disable();
    place(top, 0, 0, 40, 80);
    // Glyph origin (4, 3) inside each 16 x 14 button; (x, y, glyph drawn).
    struct Probe {
        int kind;
        int32_t x, y;
        bool drawn;
    };
    const Probe probes[] = {
        {0, 0, 0, true}, {0, 4, 0, false}, {0, 8, 8, true}, {1, 4, 1, true}, {1, 4, 4, false},
        {2, 4, 6, true}, {2, 4, 2, false}, {3, 3, 0, true}, {3, 0, 3, true}, {3, 2, 6, false},
    };
    for (const Probe& p : probes) {
        FXMDITitleButton* b = buttons[p.kind];
        WidgetKit::Picture pic = grab(b);
        // Turns a point of the glyph into an index of the row-by-row picture. For the probe (8, 8)
        // that is row 3 + 8 = 11 and column 4 + 8 = 12. The mask drops the top byte, leaving the
        // three colour channels.
        const uint32_t px = pic.pixels[size_t((3 + p.y) * pic.width + 4 + p.x)] & 0xFFFFFF;
        const uint32_t glyph = (p.kind == 1 ? b->getDarkColour() : b->getTextColour()) & 0xFFFFFF;
        EXPECT_EQ(px == glyph, p.drawn) << "kind " << p.kind << " at " << p.x << ", " << p.y;
    }
}

// A window that paints white, then one gradient from black to white.
class GradientWindow : public FXWindow {
public:
    GradientWindow(FXWindow* parent, FXRectangle area, uint32_t flags)
        : FXWindow(parent, 0, 0, 0, 0, 0), area_(area), flags_(flags) {}
    // Fills the area with white first, so a pixel the gradient leaves out can be told from one it
    // paints. The foreground and background set afterwards are the gradient's two ends.
    void paint(FXPaintDevice* d, const FXRectangle& area) override {
        d->setForeground(0xFFFFFFFFu);
        d->fillRectangle(area.x, area.y, area.w, area.h);
        d->setForeground(0xFF000000u);
        d->setBackground(0xFFFFFFFFu);
        fxFillGradient(d, area_, flags_);
    }

private:
    FXRectangle area_;
    uint32_t flags_;
};

// The grey levels fix the banding: the first column is 25 and not pure black, the last 229 and not
// pure white. The area starts at 2 and is 10 wide, so x = 11 is its last column and x = 12 must be
// white still. An empty area or flags of 3 paint nothing.
TEST_F(Mdi, GradientFillBandsAndEmptyRectangles) {
    struct Case {
        const char* name;
        FXRectangle area;
        uint32_t flags;
        // Grey level at the probes (x, y), or -1 for untouched white.
        std::vector<std::pair<std::pair<int32_t, int32_t>, int32_t>> probes;
    };
    const Case cases[] = {
        {"left to right",
         FXRectangle(2, 2, 10, 4),
         0,
         {{{2, 2}, 25}, {{3, 5}, 51}, {{10, 3}, 229}, {{11, 3}, 229}, {{12, 3}, -1}}},
        {"top to bottom",
         FXRectangle(0, 0, 4, 10),
         1,
         {{{0, 0}, 25}, {{3, 9}, 229}, {{0, 10}, -1}}},
        {"no direction", FXRectangle(0, 0, 10, 10), 3, {{{0, 0}, -1}}},
        {"empty width", FXRectangle(2, 2, 0, 10), 0, {{{2, 2}, -1}}},
        {"empty height", FXRectangle(2, 2, 10, 0), 1, {{{2, 2}, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = keep(new GradientWindow(root_, c.area, c.flags));
        place(w, 0, 0, 20, 20);
        WidgetKit::Picture pic = grab(w);
        for (const auto& [at, grey] : c.probes) {
            const uint32_t px = pic.pixels[size_t(at.second * pic.width + at.first)] & 0xFFFFFF;
            // Multiplying by 0x010101 copies the level into the three channels: 51 is 0x33 and
            // becomes 0x333333. A level of -1 stands for the white background.
            const uint32_t want = grey < 0 ? 0xFFFFFFu : uint32_t(grey) * 0x010101u;
            EXPECT_EQ(px, want) << at.first << ", " << at.second;
        }
        // Takes the window away so that it cannot cover the one of the next case, placed at the
        // same spot.
        drop(w);
    }
}

TEST_F(Mdi, ChildCarriesItsButtonsByState) {
    client_->create();
    FXMDIChild* c = child("doc", 0);
    c->position(10, 10, 300, 200);
    c->create();
    c->layout();
    FXWindow* wb = c->getWindowButton();
    FXWindow* db = c->getDeleteButton();
    ASSERT_NE(wb, nullptr);
    ASSERT_NE(db, nullptr);
    // Without content the child has none: the buttons come first.
    EXPECT_EQ(c->contentWindow(), nullptr);
    // The content is added after the buttons, yet contentWindow() must find it, so being the first
    // window in the child is not what marks it.
    auto* content = new FXWindow(c, 0, 0, 0, 0, 0);
    EXPECT_EQ(c->contentWindow(), content);
    // Sizes: the window button 16 x 14, title buttons 16 x 14 (paddings,
    // border and glyph), the default width from them.
    EXPECT_EQ(wb->getDefaultWidth(), 16);
    EXPECT_EQ(wb->getDefaultHeight(0), 14);
    EXPECT_EQ(db->getDefaultWidth(), 16);
    EXPECT_EQ(db->getDefaultHeight(0), 14);
    // The window button, three title buttons of 16, then 38 and the two borders: 16 + 48 + 38 + 10
    // = 112. The next check uses the sum as the least width, when 10 is asked for.
    EXPECT_EQ(c->getDefaultWidth(), 16 + 3 * 16 + 38 + 10);
    c->position(10, 10, 10, 10);
    EXPECT_EQ(c->getWidth(), 112);
    EXPECT_EQ(c->getHeight(), c->minimumHeight());
    c->position(10, 10, 300, 200);
    c->layout();
    const int32_t b = c->getBorderWidth(), bar = c->titleBarHeight();
    // With a border of 5 the delete button starts at 300 - 5 - 16 - 2 = 277 and is centred in the
    // height of the bar. The maximise and minimise buttons follow to the left in steps of 19, at
    // 258 and 239.
    EXPECT_EQ(rectOf(db), (Rect{300 - b - 16 - 2, b + (bar - 14) / 2, 16, 14}));
    EXPECT_EQ(rectOf(c->getMaximizeButton()).x, 300 - b - 16 - 2 - 19);
    EXPECT_EQ(rectOf(c->getMinimizeButton()).x, 300 - b - 16 - 2 - 38);
    EXPECT_EQ(rectOf(wb), (Rect{b + 2, b + (bar - 14) / 2, 16, 14}));
    // What is left inside the border and below the title bar: 290 wide, and 200 less the bar and
    // 10 in height.
    EXPECT_EQ(rectOf(content), (Rect{b, b + bar, 300 - 2 * b, 200 - bar - 2 * b}));

    struct State {
        const char* name;
        void (*enter)(FXMDIChild*);
        bool minimize, restore, maximize, close, window;
    } states[] = {
        {"normal", [](FXMDIChild*) {}, true, false, true, true, true},
        {"minimised", [](FXMDIChild* k) { k->minimize(false); }, false, true, true, true, true},
        {"maximised", [](FXMDIChild* k) { k->maximize(false); }, false, false, false, false, false},
    };
    for (const State& st : states) {
        SCOPED_TRACE(st.name);
        // Back to normal first, so each state is entered from the same start and not from the one
        // before it.
        c->restore(false);
        st.enter(c);
        // The layout decides which buttons are shown, so the checks have to follow it and not the
        // change of state alone.
        c->layout();
        EXPECT_EQ(c->getMinimizeButton()->shown(), st.minimize);
        EXPECT_EQ(c->getRestoreButton()->shown(), st.restore);
        EXPECT_EQ(c->getMaximizeButton()->shown(), st.maximize);
        EXPECT_EQ(c->getDeleteButton()->shown(), st.close);
        EXPECT_EQ(c->getWindowButton()->shown(), st.window);
    }
    // Maximised keeping the caption (own decorations): restore, minimise
    // and close stay.
    FXMDIChild* own = child("own", MDI_OWN_DECORATIONS | MDI_CAPTION | MDI_MINIMIZABLE |
                                       MDI_MAXIMIZABLE | MDI_CLOSABLE);
    // The maximise button is hidden because the child is in that state already; restore must be
    // there, as the caption is the way back out.
    own->maximize(false);
    own->layout();
    EXPECT_TRUE(own->isMaximizedWithCaption());
    EXPECT_FALSE(own->getMaximizeButton()->shown());
    EXPECT_TRUE(own->getRestoreButton()->shown());
    EXPECT_TRUE(own->getMinimizeButton()->shown());
    EXPECT_FALSE(own->getWindowButton()->shown());
}

TEST_F(Mdi, RubberBandIsInvertedOnTheClientAndGoneAfterTheRelease) {
    client_->create();
    FXMDIChild* c = child("doc");
    c->create();
    c->position(40, 40, 150, 100);
    pump();
    auto event = [](int32_t x, int32_t y, bool moved) {
        FXEventRecord e;
        e.winX = x;
        e.winY = y;
        e.click = 1;
        e.moved = moved;
        return e;
    };
    // A point of the band's bottom edge, below the child after the drag.
    const int32_t px = 40 + 75, py = 40 + 100 + 20 - 2;
    const uint32_t before = grab(px, py, 1, 1).pixels[0] & 0xFFFFFF;
    // The press is on the child's last row, 99, and the motion goes 20 further down, so the height
    // becomes 120.
    FXEventRecord p = event(75, 99, false), m = event(75, 119, true);
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &p);
    c->handleMessage(nullptr, FXSEL(MsgMotion, 0), &m);
    // Tested as a single bit, since the drag mode also holds which edges are being dragged.
    EXPECT_TRUE(c->getDragMode() & FXMDIChild::DragBandDrawn);
    const uint32_t during = grab(px, py, 1, 1).pixels[0] & 0xFFFFFF;
    // The band is drawn by inverting what is there, so drawing it a second time restores the
    // pixels without keeping a copy of them.
    EXPECT_EQ(during, ~before & 0xFFFFFF);
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &m);
    EXPECT_EQ(rectOf(c), (Rect{40, 40, 150, 120}));
    pump();
    // The band is gone: the child itself covers the point now.
    EXPECT_NE(grab(px, py, 1, 1).pixels[0] & 0xFFFFFF, during);
}

TEST_F(Mdi, PressOnAnInactiveChildLeavesNoTraceOfTheBand) {
    // The press activates and focuses the child, which asks for a repaint
    // of it all; painted after the band is on the screen it would cover the
    // band, and removing the band would then invert the child's own pixels.
    client_->create();
    FXMDIChild* c = child("doc");
    c->create();
    c->position(40, 40, 150, 100);
    FXMDIChild* other = child("other");
    other->create();
    other->position(300, 40, 150, 100);
    // Makes c the inactive one, so that the press has an activation to do; with c active already
    // the repaint in question would not be asked for.
    client_->setActiveChild(other, false);
    pump();
    FXEventRecord p;
    p.winX = 149;  // the right edge
    p.winY = 50;
    p.click = 1;
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &p);
    EXPECT_TRUE(c->getDragMode() & FXMDIChild::DragBandDrawn);
    EXPECT_EQ(client_->getActiveChild(), c);
    // Runs any waiting repaint while the band is on the screen. This is the moment at which a late
    // repaint would cover it.
    pump();
    c->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &p);
    pump();
    const WidgetKit::Picture after = grab(40, 40, 150, 100);
    // Repaints the child in full to give the picture it ought to have; the one taken after the
    // release must match it pixel by pixel.
    c->update();
    pump();
    const WidgetKit::Picture clean = grab(40, 40, 150, 100);
    // Has to be fatal, because the loop below uses one index for both pictures.
    ASSERT_EQ(after.pixels.size(), clean.pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < after.pixels.size(); ++i)
        differ += (after.pixels[i] & 0xFFFFFF) != (clean.pixels[i] & 0xFFFFFF);
    EXPECT_EQ(differ, 0u);
}

TEST_F(Mdi, WindowButtonDrawsTheIconOrAWindowAndSitsLowerWhilePosted) {
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* plain = new FXMDIWindowButton(top, nullptr, 0, HINT_FIXED_X | HINT_FIXED_Y);
    EXPECT_EQ(plain->getDefaultWidth(), 16);
    EXPECT_EQ(plain->getDefaultHeight(0), 14);
    EXPECT_EQ(narrow(plain->getTipText()), "Menu");
    // The vector starts as zeros, so only the first byte of each pixel, red, and the fourth, the
    // alpha, have to be set.
    std::vector<uint8_t> red(20 * 20 * 4);
    for (size_t i = 0; i < red.size(); i += 4) {
        red[i] = 255;
        red[i + 3] = 255;
    }
    FXIcon icon(app_.get(), red.data(), 0, IMAGE_ALPHA, 20, 20);
    auto* withIcon = new FXMDIWindowButton(top, nullptr, 0, HINT_FIXED_X | HINT_FIXED_Y);
    withIcon->setIcon(&icon);
    EXPECT_EQ(withIcon->getDefaultWidth(), 20);
    EXPECT_EQ(withIcon->getDefaultHeight(0), 20);
    place(top, 0, 0, 100, 60);
    plain->position(0, 0, 20, 18);
    withIcon->position(40, 0, 20, 20);
    pump();
    // The drawn window: its dark top line starts at the glyph origin (2, 2).
    const uint32_t dark = plain->getDarkColour() & 0xFFFFFF;
    WidgetKit::Picture p = grab(plain);
    EXPECT_EQ(p.pixels[size_t(2 * p.width + 2)] & 0xFFFFFF, dark);
    // A posted button shifts its drawing by one pixel right and down: the corner leaves (2, 2) and
    // appears at (3, 3).
    plain->setPosted(true);
    plain->update();
    pump();
    p = grab(plain);
    EXPECT_NE(p.pixels[size_t(2 * p.width + 2)] & 0xFFFFFF, dark);
    EXPECT_EQ(p.pixels[size_t(3 * p.width + 3)] & 0xFFFFFF, dark);
    plain->setPosted(false);
    // Only the icon: red all over.
    const WidgetKit::Picture q = grab(withIcon);
    for (uint32_t px : q.pixels) {
        ASSERT_GE(px & 0xFF, 250u);
        ASSERT_LE((px >> 8) & 0xFFFF, 0x0505u);
    }
    // The icon is a local and goes at the end of this test, before the stage takes down the
    // button; the button must not be left pointing at it.
    withIcon->setIcon(nullptr);
}

// Walks the menu's windows side by side with the table, so order and number are checked as well as
// the entries. A null label stands for the separator.
TEST_F(Mdi, WindowMenuEntriesAimAtTheTarget) {
    Sender target;
    auto* menu = keep(new FXMDIMenu(root_, &target));
    struct Entry {
        const char* label;
        uint32_t id;
        bool icon;
        uint32_t hotKey;
    };
    const Entry entries[] = {
        {"&Next\t\tNext Window", 53, false, 'n'},
        {"&Previous\t\tPrevious Window", 54, false, 'p'},
        {"&Restore\t\tRestore Window", 46, true, 'r'},
        {"&Minimize\t\tMinimize Window", 45, true, 'm'},
        {"&Maximize\t\tMaximize Window", 44, true, 'm'},
        {nullptr, 0, false, 0},
        {"&Close\t\tClose Window", 47, true, 'c'},
    };
    FXWindow* w = menu->getFirst();
    for (const Entry& e : entries) {
        // Fatal, since w is used right below; a menu with too few entries ends the test here
        // instead of crashing it.
        ASSERT_NE(w, nullptr);
        if (!e.label) {
            EXPECT_NE(dynamic_cast<FXMenuSeparator*>(w), nullptr);
        } else {
            auto* cmd = dynamic_cast<FXMenuCommand*>(w);
            ASSERT_NE(cmd, nullptr) << e.label;
            EXPECT_EQ(cmd->getSelector(), e.id) << e.label;
            EXPECT_EQ(cmd->getTarget(), &target);
            EXPECT_EQ(cmd->getIcon() != nullptr, e.icon) << e.label;
            // The low 16 bits of the code hold the letter; the mask leaves out whatever is kept
            // above them.
            EXPECT_EQ(cmd->getHotKeyCode() & 0xFFFFu, e.hotKey) << e.label;
        }
        w = w->getNext();
    }
    // Nothing may follow the last entry of the table.
    EXPECT_EQ(w, nullptr);
    // The four pictures are 15 x 14.
    for (FXIcon* i : {menu->getCloseIcon(), menu->getMaximizeIcon(), menu->getMinimizeIcon(),
                      menu->getRestoreIcon()}) {
        EXPECT_EQ(i->getWidth(), 15);
        EXPECT_EQ(i->getHeight(), 14);
    }
}

TEST_F(Mdi, WindowMenuHotKeysReachTheTarget) {
    // Each letter typed in the open menu reaches the target as the command
    // of its entry (Minimize and Maximize share M: the table keeps one).
    const struct {
        char16_t letter;
        uint32_t id;
    } cases[] = {{u'c', FXMDIClient::Close},
                 {u'n', FXMDIClient::Next},
                 {u'p', FXMDIClient::Previous},
                 {u'r', FXMDIClient::Restore}};
    for (const auto& k : cases) {
        SCOPED_TRACE(char(k.letter));
        AppKit::Recorder heard;
        // Each letter gets its own shell and menu, as the menu closes once an entry is chosen. The
        // menu belongs to the shell and goes with it at the drop below.
        auto* owner = keep(new FXShell(app_.get(), 0, 0, 0, kW, kH));
        auto* menu = new FXMDIMenu(owner, &heard);
        owner->create();
        owner->show();
        menu->create();
        pump();
        menu->popup(nullptr, 20, 20);
        pump();
        // Typing a letter only means something while the menu is open, so a menu that failed to
        // open stops the test.
        ASSERT_TRUE(menu->shown());
        typeChar(k.letter);
        pump();
        std::vector<uint32_t> commands;
        // The target hears other messages besides commands, so these are sorted out before the
        // comparison. Exactly one must remain: a key that fired twice would fail too.
        for (const AppKit::Received& m : heard.received)
            if (m.type == MsgCommand) commands.push_back(m.id);
        EXPECT_EQ(commands, std::vector<uint32_t>{k.id});
        EXPECT_FALSE(menu->shown());
        drop(owner);
    }
}

TEST_F(Mdi, ChildTakesIconAndMenuAndTheBarButtonsFromTheActiveChild) {
    auto* menu = keep(new FXMDIMenu(root_, client_));
    std::vector<uint8_t> px(16 * 16 * 4, 255);
    FXIcon icon(app_.get(), px.data(), 0, IMAGE_ALPHA, 16, 16);
    auto* c = new FXMDIChild(client_, FXString(u"doc"), &icon, menu, 0, 0, 0, 200, 150);
    EXPECT_EQ(c->getIcon(), &icon);
    EXPECT_EQ(c->getMenu(), menu);
    EXPECT_EQ(c->getWindowButton()->getMenu(), menu);
    // A menu bar's window button stands for the maximised active child.
    auto* bar = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // Aimed at the client with the id BarWindow, as a button in a menu bar is; it has no child of
    // its own and takes menu and icon from the active one.
    auto* barButton = new FXMDIWindowButton(bar, client_, FXMDIClient::BarWindow);
    client_->setActiveChild(c, false);
    barButton->handleMessage(nullptr, FXSEL(MsgUpdate, 0), nullptr);
    client_->handleMessage(barButton, FXSEL(MsgUpdate, FXMDIClient::BarWindow), nullptr);
    // The active child is not maximised yet, so the bar's button gets nothing from it.
    EXPECT_EQ(barButton->getMenu(), nullptr);
    c->maximize(false);
    client_->handleMessage(barButton, FXSEL(MsgUpdate, FXMDIClient::BarWindow), nullptr);
    EXPECT_EQ(barButton->getMenu(), menu);
    EXPECT_EQ(barButton->getIcon(), &icon);
    // Both the child and the bar's button outlive the local icon, so each lets go of it before the
    // test ends.
    c->setIcon(nullptr);
    barButton->setIcon(nullptr);
    // A null font is a misuse.
    EXPECT_DEATH(c->setFont(nullptr), "FXMDIChild::setFont: NULL font specified.");
}

}  // namespace
