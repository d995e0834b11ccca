// Top windows, dialog boxes and main windows: the packed layout with side
// children measured height first, the minimum sizes, the title, hot keys
// and help, placements and states on the stand-in root inside the plain
// frame, the settings written at destroy and cut to the root when read
// back, the modal run of a dialog and the main window's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_mdi_child.h"
#include "toolkit/fx_plain_frame.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_window_settings.h"

namespace {

using WidgetKit::Box;

// A box whose height falls as its width grows, as wrapped text does; at
// width 0 it is one word per line.
class WrapBox : public Box {
public:
    // The natural size is 30 x 0, but the 0 is not what a layout sees: the override below answers
    // for the height at whatever width it is asked.
    WrapBox(FXWindow* parent, uint32_t hints) : Box(parent, 30, 0, hints) {}
    int32_t getDefaultHeight(int32_t width) override {
        // The integer quotient has a floor of 10: 600 / 80 is 7 and gives 10, 600 / 30 gives 20.
        // Width 0 is caught first, which also keeps the division from failing, and gives 60.
        return width > 0 ? std::max(10, 600 / width) : 60;
    }
};

// Answers the help command, as a widget with help does.
class HelpBox : public Box {
    FXDECLARE(HelpBox)
public:
    // Passes the same size, hints and flag as the plain Box it is compared with in the F1 test, so
    // the two cases differ only in the help handler.
    HelpBox(FXWindow* parent) : Box(parent, 20, 10, 0, true) {}
    // The 1 means handled. It ends the search for help at this widget, so the dialog's request
    // counter stays at 0.
    int32_t onHelp(FXObject*, FXSelector, void*) { return 1; }

protected:
    HelpBox() : Box(nullptr, 0, 0) {}
};

// Counts the help requests that reach the dialog itself.
class HelpDialog : public FXDialogBox {
    FXDECLARE(HelpDialog)
public:
    explicit HelpDialog(FXApp* app) : FXDialogBox(app, FXString(u"Help"), 0) {}
    // Counts first and then hands the message on to the shell's handler with its arguments
    // unchanged, returning that answer, so counting does not alter what the request leads to.
    int32_t onHelpRequest(FXObject* sender, FXSelector sel, void* data) {
        requests += 1;
        return FXShell::onCmdHelpRequest(sender, sel, data);
    }
    int32_t requests = 0;

protected:
    HelpDialog() = default;
};

// Ties the ShowHelp command to onHelp. Without this entry a HelpBox would behave like a plain Box
// on F1, and the case with widget help would fail.
const FXMapEntry kHelpBoxMap[] = {
    FXMAPFUNC(MsgCommand, FXTopWindow::ShowHelp, HelpBox, onHelp),
};
// Catches the request at the dialog before the inherited map does; onHelpRequest then calls the
// inherited handler itself.
const FXMapEntry kHelpDialogMap[] = {
    FXMAPFUNC(MsgCommand, FXShell::HelpRequest, HelpDialog, onHelpRequest),
};

}  // namespace

// These macros define class members, so they stand outside the unnamed namespace, which is closed
// above and opened again below. The names declared in it remain visible here. The last argument is
// the number of entries in the map and has to change along with it.
FXIMPLEMENT_ABSTRACT(HelpBox, FXWindow, kHelpBoxMap, 1)
FXIMPLEMENT_ABSTRACT(HelpDialog, FXDialogBox, kHelpDialogMap, 1)

namespace {

// Plain values in the order x, y, width, height, which the brace lists in the tests rely on. The
// defaulted comparison covers all four members.
struct Rect {
    int32_t x, y, w, h;
    friend bool operator==(const Rect&, const Rect&) = default;
};

Rect RectOf(const FXWindow* w) {
    return Rect{w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

// Lets a failed EXPECT_EQ print a readable rectangle, such as 10,28 30x60, where the test library
// would otherwise show raw bytes.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << r.x << "," << r.y << " " << r.w << "x" << r.h;
}

// Every check runs twice: with the plain frames on a bare root, and on the
// desktop (root MDI client, top windows framed as its MDI children).
class TopWindows : public WidgetKit::Stage, public ::testing::WithParamInterface<bool> {
protected:
    // The test parameter picks the desktop: true for the root window with its MDI client, false
    // for the bare one. uninstallDesktop() reads the same parameter, so what was installed is what
    // gets taken down; the two must stay in step.
    void installDesktop() override {
        if (GetParam())
            FXRootWindow::installDesktop();
        else
            FXWindow::installDesktop();
    }
    void uninstallDesktop() override {
        if (GetParam())
            FXRootWindow::uninstallDesktop();
        else
            FXWindow::uninstallDesktop();
    }
    // The plain frame's insets for the decorations.
    static void Insets(FXTopWindow* top, int32_t& l, int32_t& t, int32_t& r, int32_t& b) {
        // A fatal assertion needs a function returning void, hence the out parameters. It leaves
        // only this helper, not the calling test: without a frame the four values stay as the
        // caller set them, and the test runs on with a failure recorded.
        ASSERT_NE(top->getFrame(), nullptr);
        top->getFrame()->frameInsets(l, t, r, b);
    }
    // Reads through the frame without a check, so the top window must have been created before
    // this is called.
    static Rect FrameRect(FXTopWindow* top) { return RectOf(top->getFrame()->frameWindow()); }
    // What the pointer finds where no window is.
    FXWindow* bare() const {
        // On the desktop the MDI client covers the root, so a hit test on empty ground finds the
        // client and not the root. With the bare root the cast gives null and root_ itself is the
        // answer.
        auto* root = dynamic_cast<FXRootWindow*>(root_);
        return root ? root->getRootMDIClient() : root_;
    }
};

TEST_P(TopWindows, SideChildrenAreMeasuredHeightFirst) {
    // Not created: the layout, default sizes and paddings only.
    auto* top =
        keep(new FXDialogBox(app_.get(), FXString(u"Layout"), 0, 0, 0, 0, 0, 10, 10, 5, 5, 4, 3));
    auto* header = new Box(top, 80, 20, HINT_FILL_X);
    auto* side = new WrapBox(top, HINT_SIDE_LEFT);
    auto* body = new Box(top, 40, 30, HINT_FILL_X | HINT_FILL_Y);
    // Width: 10 + side 30 + spacing 4 + max(body 40) ... header is 80 wide.
    EXPECT_EQ(top->getDefaultWidth(), 10 + 80 + 10);
    // The default height asks every child at the inner width, as the
    // packer does (the side child 600 / 80 -> 10, below the body's 30).
    EXPECT_EQ(top->getDefaultHeight(100), 5 + 20 + 3 + 30 + 5);
    // The header takes 200 - 10 - 10 = 180 across. Below it the cavity starts at 5 + 20 + 3 = 28
    // and is 120 - 28 - 5 = 87 high. The side child is asked for its height before it has a width,
    // so it gets 60 and not the 20 that its final width of 30 would give. The body starts at 10 +
    // 30 + 4 = 44 and keeps 200 - 44 - 10 = 146.
    top->position(0, 0, 200, 120);
    struct Want {
        FXWindow* w;
        Rect r;
    } wants[] = {
        {header, {10, 5, 180, 20}},
        {side, {10, 28, 30, 60}},
        {body, {44, 28, 146, 87}},
    };
    for (const Want& want : wants) EXPECT_EQ(RectOf(want.w), want.r);
    // Filling the height instead: the side child takes the cavity's.
    side->setLayoutHints(HINT_SIDE_LEFT | HINT_FILL_Y);
    top->layout();
    EXPECT_EQ(RectOf(side), (Rect{10, 28, 30, 87}));
    // Same-width packing wins over filling.
    top->setPackingHints(PACKER_SAME_WIDTH);
    EXPECT_EQ(top->getPackingHints(), PACKER_SAME_WIDTH);
    // The common width is that of the widest child, the header's 80, so the side child grows from
    // 30 to 80.
    top->layout();
    EXPECT_EQ(side->getWidth(), 80);
}

TEST_P(TopWindows, EmptyAreaIsNotLaidOutAndSizesHaveMinimums) {
    auto* top = keep(new FXDialogBox(app_.get(), FXString(u"Sizes"), 0));
    auto* child = new Box(top, 20, 10);
    // Put by hand at a place and size that a layout would not choose, so that a layout run by
    // mistake shows up in the rectangle below.
    child->position(3, 3, 5, 5);
    // Marks the layout as due. The mark has to survive the layout() call that does nothing, or the
    // children would stay unplaced once the window gets its real size.
    top->recalc();
    top->layout();  // not sized yet (1 x 1): nothing
    EXPECT_TRUE(top->getFlags() & WINFLAG_DIRTY);
    EXPECT_EQ(RectOf(child), (Rect{3, 3, 5, 5}));
    EXPECT_EQ(top->getMinimumWidth(), 50);
    EXPECT_EQ(top->getMinimumHeight(), 20);
    // Before create only 1 x 1 is the least; once in its frame, 50 x 20.
    top->resize(10, 5);
    EXPECT_EQ(RectOf(top), (Rect{0, 0, 10, 5}));
    // Zero and negative sizes are raised to 1 in both directions, so a window never has an empty
    // or negative area.
    top->resize(0, -3);
    EXPECT_EQ(top->getWidth(), 1);
    EXPECT_EQ(top->getHeight(), 1);
    top->create();
    // The same request that was taken as it stood before create() is now raised to the minimum,
    // since there is a frame.
    top->resize(10, 5);
    EXPECT_EQ(top->getWidth(), 50);
    EXPECT_EQ(top->getHeight(), 20);
}

TEST_P(TopWindows, TitleDecorationsAndPaddings) {
    auto* top = keep(new FXDialogBox(app_.get(), FXString(u"First"), DECOR_TITLE));
    EXPECT_EQ(top->getDecorations(), DECOR_TITLE);
    FXString next(u"Second");
    // The message carries a pointer to the string as its data and is answered with 1, handled. A
    // null pointer, sent below, is accepted too and empties the title.
    EXPECT_EQ(top->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetStringValue), &next), 1);
    EXPECT_EQ(FXString::compare(top->getTitle(), u"Second"), 0);
    top->handleMessage(nullptr, FXSEL(MsgCommand, FXWindow::SetStringValue), nullptr);
    EXPECT_TRUE(top->getTitle().empty());
    top->setDecorations(DECOR_ALL | 0x1);  // only the decoration bits change
    EXPECT_EQ(top->getDecorations(), DECOR_ALL);
    EXPECT_EQ(top->getOptions() & 0x1, 0u);
    top->setPaddingLeft(7);
    top->setSpacingY(9);
    EXPECT_EQ(top->getPaddingLeft(), 7);
    EXPECT_EQ(top->getSpacingY(), 9);
    // A created window tells its frame: the insets follow the decorations.
    top->create();
    int32_t l = 0, t = 0, r = 0, b = 0;
    Insets(top, l, t, r, b);
    // The desktop's MDI frame and the plain frame have borders of different width. In both the top
    // inset must be larger than the border alone, because the title bar lies there.
    const int32_t border = GetParam() ? 5 : FXPlainFrame::kBorder;
    EXPECT_EQ(l, border);
    EXPECT_GT(t, border);
    // Without decorations the frame adds nothing. Insets() has to be asked again, as the values
    // read before belong to the old decorations.
    top->setDecorations(0);
    Insets(top, l, t, r, b);
    EXPECT_EQ(l + t + r + b, 0);
}

TEST_P(TopWindows, StoredFormCarriesTitleAndPaddings) {
    // The six numbers at the end are all different, so two fields swapped between saving and
    // loading would be noticed.
    auto* top =
        keep(new FXDialogBox(app_.get(), FXString(u"Stored"), 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6));
    FXMemoryStream out(app_.get());
    // Opened without a buffer, the stream provides its own memory. takeBuffer() then hands that
    // memory over, and the test must free it with free().
    ASSERT_TRUE(out.open(nullptr, FXStreamSave));
    top->save(out);
    // Read before the buffer is taken away. It counts the bytes written, and only that many are
    // copied, whatever size the buffer itself has.
    const uint64_t used = out.position();
    uint8_t* data = nullptr;
    uint64_t size = 0;
    out.takeBuffer(data, size);
    std::vector<uint8_t> bytes(data, data + used);
    free(data);
    // Starts with another title, so finding "Stored" afterwards proves that load() replaced it.
    auto* copy = keep(new FXDialogBox(app_.get(), FXString(u"Other")));
    FXMemoryStream in(app_.get());
    ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
    copy->load(in);
    EXPECT_EQ(in.status(), FXStreamOK);
    EXPECT_EQ(FXString::compare(copy->getTitle(), u"Stored"), 0);
    const int32_t got[] = {copy->getPaddingLeft(),   copy->getPaddingRight(), copy->getPaddingTop(),
                           copy->getPaddingBottom(), copy->getSpacingX(),     copy->getSpacingY()};
    const int32_t want[] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << i;
}

TEST_P(TopWindows, F1WithoutHelpEndsInTheHelpRequest) {
    struct Case {
        bool widgetHasHelp;
        int wantRequests;
    } cases[] = {{false, 1}, {true, 0}};
    for (const Case& c : cases) {
        // A new dialog for each case, so that the counter starts from 0 again.
        auto* dialog = keep(new HelpDialog(app_.get()));
        FXWindow* widget = c.widgetHasHelp ? static_cast<FXWindow*>(new HelpBox(dialog))
                                           : new Box(dialog, 20, 10, 0, true);
        place(dialog, 10, 10, 100, 60);
        // F1 goes to the focused widget first. The plain box has no answer, so the search ends in
        // one help request at the dialog; HelpBox answers, and no request follows.
        widget->setFocus();
        key(FXTopWindow::F1);
        pump();
        EXPECT_EQ(dialog->requests, c.wantRequests) << c.widgetHasHelp;
        drop(dialog);
    }
}

TEST_P(TopWindows, PlacementsKeepTheFrameOnTheRoot) {
    struct Case {
        const char* name;
        uint32_t placement;
        int32_t x, y, w, h;
        // Expected frame rectangle; -1 for "centred" in that axis.
        int32_t fx, fy;
        // Set where the frame must cover the root exactly; fx and fy are not read then.
        bool whole;
    } cases[] = {
        {"screen centre", PLACEMENT_SCREEN, 0, 0, 100, 60, -1, -1, false},
        {"owner centre without owner", PLACEMENT_OWNER, 0, 0, 100, 60, -1, -1, false},
        {"kept but cut: moved left and up", PLACEMENT_VISIBLE, 300, 230, 100, 60, -2, -2, false},
        {"whole root", PLACEMENT_MAXIMIZED, 5, 5, 100, 60, 0, 0, true},
        {"larger than the root", PLACEMENT_VISIBLE, -50, -50, 900, 700, 0, 0, true},
    };
    for (const Case& c : cases) {
        // The width and height given here are those of the content area. The frame comes on top of
        // them, which is why the insets are added in the checks below.
        auto* dialog = keep(new FXDialogBox(app_.get(), FXString(u"Place"),
                                            DECOR_TITLE | DECOR_BORDER, c.x, c.y, c.w, c.h));
        dialog->create();
        dialog->show(c.placement);
        pump();
        int32_t l = 0, t = 0, r = 0, b = 0;
        Insets(dialog, l, t, r, b);
        const Rect frame = FrameRect(dialog);
        if (c.whole) {
            EXPECT_EQ(frame, (Rect{0, 0, int32_t(kW), int32_t(kH)})) << c.name;
        } else {
            EXPECT_EQ(frame.w, c.w + l + r) << c.name;
            EXPECT_EQ(frame.h, c.h + t + b) << c.name;
            // A value other than -1 asks for the far edge. A dialog 100 wide placed at 300 would
            // reach past the root's 320, so its frame is moved left until it ends exactly at 320;
            // the same holds for 230 + 60 against the height of 240.
            const int32_t wantX = c.fx == -1 ? (int32_t(kW) - frame.w) / 2 : int32_t(kW) - frame.w;
            const int32_t wantY = c.fy == -1 ? (int32_t(kH) - frame.h) / 2 : int32_t(kH) - frame.h;
            EXPECT_EQ(frame.x, wantX) << c.name;
            EXPECT_EQ(frame.y, wantY) << c.name;
        }
        // The content area is the frame minus the decorations, on screen.
        EXPECT_EQ(RectOf(dialog),
                  (Rect{frame.x + l, frame.y + t, frame.w - l - r, frame.h - t - b}))
            << c.name;
        // The position of a top window is kept in root coordinates, not relative to its frame, so
        // it must agree with the screen origin.
        int32_t sx = 0, sy = 0;
        dialog->screenOrigin(sx, sy);
        EXPECT_EQ(sx, dialog->getX()) << c.name;
        EXPECT_EQ(sy, dialog->getY()) << c.name;
        EXPECT_TRUE(dialog->shown());
        drop(dialog);
    }
}

TEST_P(TopWindows, OwnerCentreAndChildrenFollowTheFrame) {
    auto* main = keep(new FXMainWindow(app_.get(), FXString(u"Main"), nullptr, nullptr,
                                       DECOR_TITLE | DECOR_BORDER, 0, 0, 200, 150));
    main->create();
    main->show(PLACEMENT_SCREEN);
    auto* dialog =
        keep(new FXDialogBox(main, FXString(u"Owned"), DECOR_TITLE | DECOR_BORDER, 0, 0, 80, 40));
    auto* button = new Box(dialog, 20, 10);
    dialog->create();
    dialog->show(PLACEMENT_OWNER);
    pump();
    const Rect mf = FrameRect(main), df = FrameRect(dialog);
    // The dialog's whole frame is centred, and it is centred in the owner's content area, not in
    // the owner's frame. The title bar of the owner therefore shifts the result downwards.
    EXPECT_EQ(df.x, main->getX() + (main->getWidth() - df.w) / 2);
    EXPECT_EQ(df.y, main->getY() + (main->getHeight() - df.h) / 2);
    (void)mf;
    // A child's record moves with the frame.
    int32_t bx = 0, by = 0;
    button->screenOrigin(bx, by);
    EXPECT_EQ(bx, dialog->getX() + button->getX());
    // move() speaks of the content area. The frame has to go along by the same 7 and 3, and so
    // does the screen position of the button, although its place in the dialog stays the same.
    dialog->move(dialog->getX() + 7, dialog->getY() + 3);
    int32_t bx2 = 0, by2 = 0;
    button->screenOrigin(bx2, by2);
    EXPECT_EQ(bx2, bx + 7);
    EXPECT_EQ(by2, by + 3);
    EXPECT_EQ(FrameRect(dialog).x, df.x + 7);
    drop(dialog);
}

// A box made and shown for a dialog stands over the dialog, and the dialog
// stays over the window that owns it: making the box once stacked every
// frame by its place in the list, so the first made (the main window) came
// over the dialog, which stayed hidden until the box was gone.
TEST_P(TopWindows, ABoxMadeForADialogLeavesTheDialogOverItsOwner) {
    auto* main = keep(new FXMainWindow(app_.get(), FXString(u"Main"), nullptr, nullptr,
                                       DECOR_TITLE | DECOR_BORDER, 0, 0, 220, 170));
    main->create();
    main->show(PLACEMENT_SCREEN);
    auto* dialog = keep(
        new FXDialogBox(main, FXString(u"Wizard"), DECOR_TITLE | DECOR_BORDER, 0, 0, 160, 120));
    dialog->create();
    dialog->show(PLACEMENT_OWNER);
    pump();
    // Walks up from the window that was hit. Both the top window and its frame window count as a
    // match, so a hit on a child or on the decorations is recognised. A null window, or a walk
    // past the last parent, gives false.
    const auto within = [](FXWindow* w, FXTopWindow* top) {
        for (; w; w = w->getParent())
            if (w == top || w == top->getFrame()->frameWindow()) return true;
        return false;
    };
    // A corner of the dialog's content that the box leaves free.
    int32_t cx = 0, cy = 0;
    // The box is 60 x 30 and centred in 160 x 120, so about 50 pixels stay free on its left and a
    // point 3 pixels inside the corner is not covered. The check before the box exists shows that
    // the dialog was on top there to begin with.
    dialog->screenOrigin(cx, cy);
    ASSERT_TRUE(within(app_->findWindowAt(cx + 3, cy + 3), dialog));
    auto* box =
        keep(new FXDialogBox(dialog, FXString(u"Box"), DECOR_TITLE | DECOR_BORDER, 0, 0, 60, 30));
    box->create();
    box->show(PLACEMENT_OWNER);
    pump();
    EXPECT_TRUE(within(app_->findWindowAt(cx + 3, cy + 3), dialog))
        << "the owner's window came over the dialog";
    int32_t bx = 0, by = 0;
    box->screenOrigin(bx, by);
    // The other half of the order: in its own middle the box must lie over the dialog.
    EXPECT_TRUE(
        within(app_->findWindowAt(bx + box->getWidth() / 2, by + box->getHeight() / 2), box));
    drop(box);
    drop(dialog);
}

TEST_P(TopWindows, MaximizeMinimizeRestoreThroughTheFrame) {
    auto* top = keep(new FXDialogBox(app_.get(), FXString(u"States"), DECOR_TITLE | DECOR_BORDER,
                                     30, 40, 120, 70));
    EXPECT_FALSE(top->isMaximized());
    top->maximize();  // not created: nothing
    EXPECT_FALSE(top->isMaximized());
    top->create();
    top->show(PLACEMENT_VISIBLE);
    pump();
    // Taken after showing, since the placement may have moved the window. The later states are
    // compared with this rectangle and not with the numbers given to the constructor.
    const Rect normal = RectOf(top);
    int32_t l = 0, t = 0, r = 0, b = 0;
    Insets(top, l, t, r, b);
    struct Step {
        uint32_t command;
        bool maximized, minimized, frameVisible;
        int32_t state;
    } steps[] = {
        {FXTopWindow::CmdMaximize, true, false, true, FXTopState::Maximized},
        {FXTopWindow::CmdRestore, false, false, true, FXTopState::Normal},
        {FXTopWindow::CmdMinimize, false, true, false, FXTopState::Minimized},
        {FXTopWindow::CmdRestore, false, false, true, FXTopState::Normal},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(top->handleMessage(nullptr, FXSEL(MsgCommand, s.command), nullptr), 1);
        pump();
        EXPECT_EQ(top->isMaximized(), s.maximized) << s.command;
        EXPECT_EQ(top->isMinimized(), s.minimized) << s.command;
        // The bare desktop is the root MDI client.
        EXPECT_EQ(app_->findWindowAt(normal.x + 5, normal.y + 5) != bare(), s.frameVisible)
            << s.command;
        FXTopState state;
        top->getState(state);
        EXPECT_EQ(state.state, s.state);
        // The normal geometry is kept through every state.
        EXPECT_EQ((Rect{state.x, state.y, state.w, state.h}), normal);
        // A maximised desktop frame keeps its caption and drops its border.
        if (s.maximized && GetParam()) {
            auto* f = dynamic_cast<FXMDIChild*>(top->getFrame()->frameWindow());
            ASSERT_NE(f, nullptr);
            // With the side and bottom borders gone, the content starts at x 0 just under the
            // caption and takes all that is left of the root. The plain frame in the next branch
            // keeps its insets on all four sides.
            const int32_t bar = f->titleBarHeight();
            EXPECT_EQ(RectOf(top), (Rect{0, bar, int32_t(kW), int32_t(kH) - bar}));
        } else if (s.maximized)
            EXPECT_EQ(RectOf(top), (Rect{l, t, int32_t(kW) - l - r, int32_t(kH) - t - b}));
        else
            EXPECT_EQ(RectOf(top), normal);
    }
}

TEST_P(TopWindows, MinimizingHidesTheOwnedDialogsAndRestoringShowsThemAgain) {
    auto* main = keep(new FXMainWindow(app_.get(), FXString(u"Main"), nullptr, nullptr,
                                       DECOR_TITLE | DECOR_BORDER, 0, 0, 200, 150));
    main->create();
    main->show(PLACEMENT_SCREEN);
    auto* shown = keep(new FXDialogBox(main, FXString(u"Shown")));
    auto* hidden = keep(new FXDialogBox(main, FXString(u"Hidden")));
    for (FXDialogBox* d : {shown, hidden}) {
        d->create();
        d->show(PLACEMENT_OWNER);
    }
    // Hidden by hand before the main window is minimised. Both dialogs are hidden while it is
    // minimised, so the difference shows only after restoring: what minimising hid comes back,
    // what was hidden already does not.
    hidden->hide();
    pump();
    main->minimize();
    pump();
    EXPECT_FALSE(shown->shown());
    EXPECT_FALSE(hidden->shown());
    main->restore();
    pump();
    EXPECT_TRUE(shown->shown());
    EXPECT_FALSE(hidden->shown());
    drop(hidden);
    drop(shown);
}

TEST_P(TopWindows, SettingsComeBackCutToTheRoot) {
    struct Case {
        const char* name;
        uint32_t command;  // state at destroy
        int32_t wantState;
    } cases[] = {
        {"normal", 0, FXTopState::Normal},
        {"maximised", FXTopWindow::CmdMaximize, FXTopState::Maximized},
        {"minimised is written as normal", FXTopWindow::CmdMinimize, FXTopState::Normal},
    };
    for (const Case& c : cases) {
        auto* top = keep(new FXDialogBox(app_.get(), FXString(u"Saved"), DECOR_TITLE | DECOR_BORDER,
                                         20, 30, 90, 50));
        top->setWindowText(FXString(u"Saved"));
        top->create();
        top->show(PLACEMENT_VISIBLE);
        // A command of 0 stands for none: the window is then dropped in its normal state.
        if (c.command) top->handleMessage(nullptr, FXSEL(MsgCommand, c.command), nullptr);
        pump();
        drop(top);  // destroy writes the settings
        // Built without a position or size, so the rectangle found at the end has to come from the
        // settings.
        auto* again = keep(new FXDialogBox(app_.get(), FXString(u"Saved")));
        again->setWindowText(FXString(u"Saved"));
        FXWindowSettings settings(again);
        // The fallback of -5 cannot be mistaken for the stored 20 and 90, so a missing entry fails
        // the checks.
        EXPECT_EQ(settings.readIntEntry(u"TopState", -5), c.wantState) << c.name;
        EXPECT_EQ(settings.readIntEntry(u"Xnormal", -5), 20) << c.name;
        EXPECT_EQ(settings.readIntEntry(u"Widthnormal", -5), 90) << c.name;
        again->create();
        again->show(PLACEMENT_SCREEN);  // the stored state wins over the placement
        pump();
        EXPECT_EQ(again->isMaximized(), c.wantState == FXTopState::Maximized) << c.name;
        FXTopState state;
        again->getState(state);
        // The normal rectangle comes back in the maximised case as well, so a later restore has a
        // place to return to.
        EXPECT_EQ((Rect{state.x, state.y, state.w, state.h}), (Rect{20, 30, 90, 50})) << c.name;
        drop(again);
    }
}

TEST_P(TopWindows, RectangleFromALargerScreenIsCutBeforeItIsApplied) {
    // Written at 800 x 600, read on the 320 x 240 root.
    auto* top = keep(new FXDialogBox(app_.get(), FXString(u"Big"), DECOR_TITLE | DECOR_BORDER));
    top->setWindowText(FXString(u"Big"));
    {
        // Filled in before create(), in place of an earlier run on the larger screen.
        FXWindowSettings settings(top);
        settings.writeIntEntry(u"Xnormal", 500);
        settings.writeIntEntry(u"Ynormal", 400);
        settings.writeIntEntry(u"Widthnormal", 780);
        settings.writeIntEntry(u"Heightnormal", 560);
        settings.writeIntEntry(u"TopState", 0);
    }
    top->create();
    top->show(PLACEMENT_VISIBLE);
    pump();
    const Rect frame = FrameRect(top);
    // Position 500, 400 lies outside the root, and 780 x 560 is larger than it in both directions.
    // The four bounds state the general rule; the exact rectangle further down follows because
    // neither direction has room to spare.
    EXPECT_GE(frame.x, 0);
    EXPECT_GE(frame.y, 0);
    EXPECT_LE(frame.x + frame.w, int32_t(kW));
    EXPECT_LE(frame.y + frame.h, int32_t(kH));
    // The whole root is the most it may take.
    EXPECT_EQ(frame, (Rect{0, 0, int32_t(kW), int32_t(kH)}));
}

TEST_P(TopWindows, PopupMarksItsOwnersTopWindow) {
    auto* top = keep(new FXDialogBox(app_.get(), FXString(u"Owner"), DECOR_TITLE));
    auto* inside = new Box(top, 40, 20);
    // The popup is owned by the box and not by the dialog, so the mark has to find its way up from
    // the box to the top window around it.
    auto* pane = keep(new FXPopup(inside));
    new Box(pane, 30, 10);
    place(top, 10, 10, 120, 80);
    pane->create();
    EXPECT_FALSE(top->getFlags() & WINFLAG_POPUP_OPEN);
    pane->popup(nullptr, 20, 20, 0, 0);
    EXPECT_TRUE(top->getFlags() & WINFLAG_POPUP_OPEN);
    pane->popdown();
    EXPECT_FALSE(top->getFlags() & WINFLAG_POPUP_OPEN);
    drop(pane);
}

TEST_P(TopWindows, DialogRunAnswersAcceptOrCancel) {
    struct Case {
        const char* name;
        int32_t keyCode;
        int32_t want;
    } cases[] = {
        {"Escape cancels", 0xff1b, 0},
        {"Return reaches the default button, which accepts", 0xff0d, 1},
        {"keypad Enter as Return", 0x7f8d, 1},
    };
    for (const Case& c : cases) {
        auto* dialog = keep(new FXDialogBox(app_.get(), FXString(u"Ask")));
        new Box(dialog, 60, 20, 0, true);
        auto* ok = new FXButton(dialog, FXString(u"OK"), nullptr, dialog, FXDialogBox::Accept,
                                BUTTON_CAN_DEFAULT | BUTTON_INITIAL_DEFAULT | BORDER_RAISED);
        (void)ok;
        // The keys come once the modal loop runs.
        AppKit::Recorder typist;
        // execute() does not return until the dialog has ended, so the key cannot be sent after
        // it. The chore is registered beforehand and sends the key from inside the modal loop.
        // Other messages are answered without a key.
        typist.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type == MsgChore) key(c.keyCode);
            return 1;
        };
        app_->addChore(&typist, 1);
        const int32_t code = dialog->execute(PLACEMENT_SCREEN);
        EXPECT_EQ(code, c.want) << c.name;
        // When execute() returns, the window and its frame are gone but the dialog object still
        // exists; it is dropped separately below.
        EXPECT_FALSE(dialog->shown()) << c.name;
        EXPECT_FALSE(dialog->isCreated()) << c.name;
        EXPECT_EQ(dialog->getFrame(), nullptr) << c.name;
        drop(dialog);
    }
}

TEST_P(TopWindows, PlainLettersReachTheDialogsHotKeys) {
    struct Case {
        int32_t code;
        uint32_t state;
        int32_t wantCommands;
    } cases[] = {
        {'y', 0, 1},    // as if Alt were held
        {'y', 0x8, 1},  // Alt itself
        {'y', 0x4, 0},  // Control keys are not marked
        {'n', 0, 0},    // no such hot key
    };
    for (const Case& c : cases) {
        // Declared before the dialog, which is dropped in the same pass, so the button's target
        // outlives the button.
        AppKit::Recorder heard;
        auto* dialog = keep(new FXDialogBox(app_.get(), FXString(u"Keys")));
        auto* editor = new Box(dialog, 60, 20, 0, true);
        new FXButton(dialog, FXString(u"&Yes"), nullptr, &heard, 9, BORDER_RAISED);
        place(dialog, 10, 10, 140, 80);
        // The focus is on a box that has no use for the letter. Only then can the key go on to the
        // dialog and its hot keys.
        editor->setFocus();
        key(c.code, c.state);
        pump();
        int32_t commands = 0;
        // Adds 1 for each command with the button's id. Messages of other kinds do not count, and
        // a command sent twice would fail the check.
        for (const AppKit::Received& m : heard.received)
            commands += m.type == MsgCommand && m.id == 9;
        EXPECT_EQ(commands, c.wantCommands) << char(c.code) << " state " << c.state;
        drop(dialog);
    }
}

TEST_P(TopWindows, CloseAsksTheTargetFirst) {
    struct Case {
        int32_t targetAnswer;
        bool wantShown;
    } cases[] = {{1, true}, {0, false}};
    for (const Case& c : cases) {
        AppKit::Recorder target;
        // An answer of 1 means that the target has dealt with the close, and the dialog stays
        // open. With 0 the dialog goes on and closes itself.
        target.answer = c.targetAnswer;
        auto* dialog = keep(new FXDialogBox(app_.get(), FXString(u"Close")));
        dialog->setTarget(&target);
        place(dialog, 10, 10, 100, 60);
        dialog->handleMessage(nullptr, FXSEL(MsgClose, 0), nullptr);
        EXPECT_EQ(dialog->shown(), c.wantShown);
        EXPECT_TRUE(std::any_of(target.received.begin(), target.received.end(),
                                [](const AppKit::Received& m) { return m.type == MsgClose; }));
        // Detached before the drop, so that taking the dialog down sends nothing more to the
        // target.
        dialog->setTarget(nullptr);
        drop(dialog);
    }
}

TEST_P(TopWindows, MainWindowIsTheApplicationsForItsLife) {
    // Not handed to keep(), because the test deletes the window itself to see the application's
    // record of it cleared.
    auto* main = new FXMainWindow(app_.get(), FXString(u"Main"));
    EXPECT_EQ(app_->getMainWindow(), main);
    AppKit::Recorder target;
    // The target takes the close message, so the window is left alone and can still be used and
    // deleted below.
    target.answer = 1;
    main->setTarget(&target);
    main->handleMessage(nullptr, FXSEL(MsgClose, 0), nullptr);
    ASSERT_EQ(target.received.size(), 1u);
    main->setTarget(nullptr);
    delete main;
    EXPECT_EQ(app_->getMainWindow(), nullptr);
}

TEST_P(TopWindows, FrameDeletedFirstLeavesNoRecordBehind) {
    // The root's children may go in any order: a frame deleted before its
    // top window takes the top window's record with it cleanly.
    auto* top = keep(new FXDialogBox(app_.get(), FXString(u"Order"), DECOR_TITLE));
    new Box(top, 30, 10);
    place(top, 10, 10, 80, 40);
    ASSERT_NE(top->getFrame(), nullptr);
    // The top window object survives its frame and is still held through keep(). It has to forget
    // the frame and count as not created, so that its own end does not touch the deleted window.
    delete top->getFrame()->frameWindow();
    EXPECT_EQ(top->getFrame(), nullptr);
    EXPECT_FALSE(top->isCreated());
    // Handles whatever is still waiting after the deletion; nothing in it may reach the frame that
    // is gone.
    pump();
}

TEST_P(TopWindows, DialogPicture) {
    auto* dialog = keep(
        new FXDialogBox(app_.get(), FXString(u"Question"), DECOR_TITLE | DECOR_BORDER, 0, 0, 0, 0));
    new FXButton(dialog, FXString(u"&Yes"), nullptr, dialog, FXDialogBox::Accept,
                 BUTTON_CAN_DEFAULT | BUTTON_INITIAL_DEFAULT | BORDER_RAISED | HINT_SIDE_LEFT);
    new FXButton(dialog, FXString(u"&No"), nullptr, dialog, FXDialogBox::Cancel,
                 BORDER_RAISED | HINT_SIDE_RIGHT);
    dialog->create();
    dialog->show(PLACEMENT_SCREEN);
    pump();
    // The picture covers the frame and not just the content, so the decorations are compared too.
    // They differ between the two desktops, hence one reference for each.
    const Rect f = FrameRect(dialog);
    EXPECT_TRUE(WidgetKit::MatchesReference(
        GetParam() ? "dialog_in_desktop_frame" : "dialog_in_plain_frame",
        grab(f.x, f.y, f.w, f.h)));
}

INSTANTIATE_TEST_SUITE_P(Frames, TopWindows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The suffix becomes part of the test's name, as in
                             // DialogPicture/Desktop. It must be unique and consist of letters,
                             // digits or underscores.
                             return info.param ? "Desktop" : "Plain";
                         });

}  // namespace
