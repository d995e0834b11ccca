// The desktop on a 640 x 480 stand-in screen: the application made with the
// root window and its root MDI client, the look chosen by the display's
// depth and the "-theme" option, top windows framed as MDI children (the
// placements, the close button, the desktop's close commands, raising and
// minimising with owned dialogs), a dialog deleted inside its own modal
// loop, and pictures of the frames in their states, plain and skinned.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/window.h"
#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_main_window.h"
#include "toolkit/fx_mdi_buttons.h"
#include "toolkit/fx_mdi_child.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_root_window.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_top_mdi_child.h"
#include "toolkit/fx_window_settings.h"

namespace {

using WidgetKit::Box;

struct Rect {
    int32_t x, y, w, h;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

Rect RectOf(FXWindow* w) {
    return {w->getX(), w->getY(), w->getWidth(), w->getHeight()};
}

class Desktop : public WidgetKit::Stage {
protected:
    Desktop() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void installDesktop() override { FXRootWindow::installDesktop(); }
    void uninstallDesktop() override { FXRootWindow::uninstallDesktop(); }
    FXRootWindow* root() const { return dynamic_cast<FXRootWindow*>(root_); }
    FXMDIClient* client() const { return root()->getRootMDIClient(); }
    static FXTopMDIChild* frameOf(FXTopWindow* top) {
        return top->getFrame() ? dynamic_cast<FXTopMDIChild*>(top->getFrame()->frameWindow())
                               : nullptr;
    }
    FXDialogBox* dialog(FXWindow* owner, const char16_t* title, int32_t w, int32_t h,
                        uint32_t decorations = DECOR_TITLE | DECOR_BORDER) {
        auto* d = owner ? new FXDialogBox(owner, FXString(title), decorations, 0, 0, w, h)
                        : new FXDialogBox(app_.get(), FXString(title), decorations, 0, 0, w, h);
        return keep(d);
    }
};

TEST_F(Desktop, ApplicationIsMadeWithTheRootWindowAndItsClient) {
    ASSERT_NE(root(), nullptr);
    FXMDIClient* c = client();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(root_->getFirst(), c);
    EXPECT_EQ(c->getOptions() & 0x78000u, 0x78000u);
    EXPECT_EQ(c->getBackColor(), FXRootWindow::kDesktopColour);
    EXPECT_EQ(RectOf(root_), (Rect{0, 0, 640, 480}));
    EXPECT_EQ(RectOf(c), (Rect{0, 0, 640, 480}));
    root_->resize(10, 10);
    EXPECT_EQ(RectOf(root_), (Rect{0, 0, 640, 480}));
    // The screen is deeper than 8 bits: the skinned look paints.
    EXPECT_NE(dynamic_cast<FXThemeXP*>(app_->getTheme()), nullptr);
    EXPECT_EQ(FXTheme::paintChoice(), FXPaintChoice::Skinned);
    // Top windows are framed on the client.
    FXDialogBox* d = dialog(nullptr, u"Framed", 100, 60);
    d->create();
    FXTopMDIChild* f = frameOf(d);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getParent(), c);
    EXPECT_EQ(f->getTopWindow(), d);
    EXPECT_EQ(f->getOptions() & MDI_OWN_DECORATIONS, MDI_OWN_DECORATIONS);
    // MDI updates sent to the root reach the client: a list with a frame
    // enables tiling.
    AppKit::Recorder sender;
    EXPECT_EQ(root_->handleMessage(&sender, FXSEL(MsgUpdate, FXMDIClient::TileHorizontal), nullptr),
              1);
    ASSERT_EQ(sender.received.size(), 1u);
    EXPECT_EQ(sender.received[0].id, uint32_t(FXWindow::Enable));
    EXPECT_EQ(root_->handleMessage(&sender, FXSEL(MsgCommand, 55), nullptr), 0);
}

TEST_F(Desktop, ARecalcOfTheDesktopClientIsLaidOutByTheNextPass) {
    pump();
    ASSERT_FALSE(app_->peekEvent());
    // What a top window's geometry change does: the client recalcs, and
    // nothing else asks for the update walk.
    client()->recalc();
    ASSERT_NE(client()->getFlags() & WINFLAG_DIRTY, 0u);
    EXPECT_TRUE(app_->peekEvent());
    pump();
    EXPECT_EQ(client()->getFlags() & WINFLAG_DIRTY, 0u);
}

TEST_F(Desktop, PlacementsOnTheScreen) {
    auto* main = keep(new FXMainWindow(app_.get(), FXString(u"Main"), nullptr, nullptr,
                                       DECOR_TITLE | DECOR_BORDER, 40, 50, 300, 200));
    main->create();
    main->show(PLACEMENT_VISIBLE);
    pump();
    struct Case {
        const char* name;
        uint32_t placement;
        bool owned;
    } cases[] = {
        {"owner centre", PLACEMENT_OWNER, true},
        {"screen centre", PLACEMENT_SCREEN, false},
        {"maximised", PLACEMENT_MAXIMIZED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXDialogBox* d = dialog(c.owned ? main : nullptr, u"Placed", 120, 80);
        d->create();
        d->show(c.placement);
        pump();
        const Rect f = RectOf(frameOf(d));
        const Rect m = RectOf(frameOf(main));
        if (c.placement == PLACEMENT_OWNER) {
            // Centred on the owner's content area.
            EXPECT_EQ(f.x, main->getX() + (main->getWidth() - f.w) / 2);
            EXPECT_EQ(f.y, main->getY() + (main->getHeight() - f.h) / 2);
            (void)m;
        } else if (c.placement == PLACEMENT_SCREEN) {
            EXPECT_EQ(f.x, (640 - f.w) / 2);
            EXPECT_EQ(f.y, (480 - f.h) / 2);
        } else {
            EXPECT_EQ(f, (Rect{0, 0, 640, 480}));
        }
        // The content area sits inside the frame, on the screen.
        int32_t l = 0, t = 0, r = 0, b = 0;
        frameOf(d)->frameInsets(l, t, r, b);
        EXPECT_EQ(RectOf(d), (Rect{f.x + l, f.y + t, f.w - l - r, f.h - t - b}));
        drop(d);
    }
}

TEST_F(Desktop, CloseButtonClosesTheTopWindowAndTheDesktopsCloseCommandsCloseNothing) {
    FXDialogBox* d = dialog(nullptr, u"Closing", 100, 60, DECOR_ALL);
    AppKit::Recorder target;
    target.answer = 1;
    d->setTarget(&target);
    d->create();
    d->show(PLACEMENT_SCREEN);
    pump();
    FXTopMDIChild* f = frameOf(d);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->getDeleteButton()->shown());
    // The close button's command: the top window hears MsgClose, and its
    // target takes it; the frame is not deleted by the frame itself.
    f->handleMessage(f->getDeleteButton(), FXSEL(MsgCommand, FXMDIClient::Close), nullptr);
    pump();
    bool heard = false;
    for (const AppKit::Received& m : target.received) heard |= m.type == MsgClose;
    EXPECT_TRUE(heard);
    EXPECT_EQ(frameOf(d), f);
    // The root client's close commands ask the frames, which refuse.
    EXPECT_EQ(client()->handleMessage(nullptr, FXSEL(MsgCommand, FXMDIClient::CloseAll), nullptr),
              0);
    EXPECT_EQ(
        client()->handleMessage(nullptr, FXSEL(MsgCommand, FXMDIClient::CloseDocument), nullptr),
        0);
    EXPECT_EQ(frameOf(d), f);
    EXPECT_TRUE(d->shown());
    // Without a target the top window closes (hides).
    d->setTarget(nullptr);
    f->handleMessage(f->getDeleteButton(), FXSEL(MsgCommand, FXMDIClient::Close), nullptr);
    pump();
    EXPECT_FALSE(d->shown());
}

TEST_F(Desktop, RaisingAFrameRaisesItsDialogsAndMinimisingHidesExactlyThem) {
    auto* main = keep(new FXMainWindow(app_.get(), FXString(u"Main"), nullptr, nullptr, DECOR_ALL,
                                       40, 50, 300, 200));
    auto* other = keep(new FXMainWindow(app_.get(), FXString(u"Other"), nullptr, nullptr, DECOR_ALL,
                                        60, 70, 300, 200));
    for (FXMainWindow* w : {main, other}) {
        w->create();
        w->show(PLACEMENT_VISIBLE);
    }
    FXDialogBox* owned = dialog(main, u"Owned", 80, 40);
    FXDialogBox* shut = dialog(main, u"Shut", 80, 40);
    FXDialogBox* foreign = dialog(other, u"Foreign", 60, 30);
    for (FXDialogBox* d : {owned, shut, foreign}) {
        d->create();
        d->show(PLACEMENT_OWNER);
    }
    shut->hide();
    pump();
    // The other window comes on top, then the main one again: its dialog
    // stays above it.
    other->raise();
    pump();
    main->raise();
    pump();
    const Rect o = RectOf(owned);
    FXWindow* at = app_->findWindowAt(o.x + o.w / 2, o.y + o.h / 2);
    ASSERT_NE(at, nullptr);
    EXPECT_TRUE(at == owned || at->isChildOf(owned)) << at->getClassName();
    // The frames stack: the owned dialog's frame in front of its owner's.
    GrWindow* mainRecord = frameOf(main)->record();
    bool ownedInFront = false;
    for (GrWindow* p = mainRecord->previous; p; p = p->previous)
        ownedInFront |= p == frameOf(owned)->record();
    EXPECT_TRUE(ownedInFront);

    main->minimize();
    pump();
    EXPECT_TRUE(main->isMinimized());
    EXPECT_FALSE(owned->shown());
    EXPECT_FALSE(shut->shown());
    EXPECT_TRUE(foreign->shown());
    main->restore();
    pump();
    EXPECT_TRUE(owned->shown());
    EXPECT_FALSE(shut->shown());
    EXPECT_TRUE(foreign->shown());
}

TEST_F(Desktop, SettingsFromALargerScreenPlaceTheWindowOnThisOne) {
    FXDialogBox* d = dialog(nullptr, u"Saved", 100, 60);
    d->setWindowText(FXString(u"Saved"));
    {
        // As written at 800 x 600: near the far corner.
        FXWindowSettings settings(d);
        settings.writeIntEntry(u"Xnormal", 600);
        settings.writeIntEntry(u"Ynormal", 500);
        settings.writeIntEntry(u"Widthnormal", 180);
        settings.writeIntEntry(u"Heightnormal", 90);
        settings.writeIntEntry(u"TopState", 0);
    }
    d->create();
    d->show(PLACEMENT_VISIBLE);
    pump();
    const Rect f = RectOf(frameOf(d));
    EXPECT_GE(f.x, 0);
    EXPECT_GE(f.y, 0);
    EXPECT_LE(f.x + f.w, 640);
    EXPECT_LE(f.y + f.h, 480);
    EXPECT_EQ(d->getWidth(), 180);
    EXPECT_EQ(d->getHeight(), 90);
}

TEST_F(Desktop, DialogRunsModallyAndMayBeDeletedInItsOwnLoop) {
    struct Case {
        const char* name;
        int32_t keyCode;
        int32_t want;
    } cases[] = {{"Return accepts", 0xff0d, 1}, {"Escape cancels", 0xff1b, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXDialogBox* d = dialog(nullptr, u"Ask", 0, 0);
        new FXButton(d, FXString(u"OK"), nullptr, d, FXDialogBox::Accept,
                     BUTTON_CAN_DEFAULT | BUTTON_INITIAL_DEFAULT | BORDER_RAISED);
        AppKit::Recorder typist;
        typist.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type == MsgChore) key(c.keyCode);
            return 1;
        };
        app_->addChore(&typist, 1);
        EXPECT_EQ(d->execute(PLACEMENT_SCREEN), c.want);
        EXPECT_FALSE(d->shown());
        EXPECT_EQ(d->getFrame(), nullptr);
        drop(d);
    }
    // Deleted while its loop runs: the run ends and touches nothing of it.
    auto* d = new FXDialogBox(app_.get(), FXString(u"Gone"));
    new Box(d, 60, 20, 0, true);
    AppKit::Recorder killer;
    killer.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
        if (type == MsgChore) delete d;
        return 1;
    };
    app_->addChore(&killer, 1);
    EXPECT_EQ(d->execute(PLACEMENT_SCREEN), 0);
    EXPECT_EQ(client()->getFirstChild(), nullptr);
}

// Pictures of the frames and the desktop, plain and skinned.
class DesktopPictures : public Desktop, public ::testing::WithParamInterface<bool> {
protected:
    DesktopPictures() {
        screenW_ = 320;
        screenH_ = 240;
        if (!GetParam()) args_ = {"prog", "-theme", "2"};
    }
    std::string name(const char* what) const {
        return std::string(GetParam() ? "desktop-skinned-" : "desktop-plain-") + what;
    }
};

TEST_P(DesktopPictures, FramesInTheirStates) {
    EXPECT_EQ(FXTheme::paintChoice(), GetParam() ? FXPaintChoice::Skinned : FXPaintChoice::Plain);
    auto* main = keep(new FXMainWindow(app_.get(), FXString(u"Document"), nullptr, nullptr,
                                       DECOR_ALL, 20, 40, 160, 80));
    new Box(main, 40, 20);
    auto* other = keep(new FXMainWindow(app_.get(), FXString(u"Other"), nullptr, nullptr, DECOR_ALL,
                                        150, 120, 120, 60));
    other->create();
    other->show(PLACEMENT_VISIBLE);
    main->create();
    main->show(PLACEMENT_VISIBLE);
    pump();
    EXPECT_TRUE(frameOf(main)->isActive());
    EXPECT_FALSE(frameOf(other)->isActive());
    EXPECT_TRUE(WidgetKit::MatchesReference(name("active-inactive"), grab(0, 0, 320, 240)));
    main->maximize();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference(name("maximised"), grab(0, 0, 320, 240)));
    main->restore();
    main->minimize();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference(name("minimised"), grab(0, 0, 320, 240)));
}

TEST_P(DesktopPictures, MenuButtonsAndTitleButtons) {
    FXDialogBox* d = dialog(nullptr, u"Buttons", 150, 60, DECOR_ALL);
    auto* pane = keep(new FXMenuPane(d));
    auto* skinned =
        new FXMenuButton(d, FXString(u"Go"), nullptr, pane, MENU_BUTTON_SKINNED | BORDER_RAISED);
    auto* plain = new FXMenuButton(d, FXString(u"Go"), nullptr, pane, BORDER_RAISED);
    d->create();
    d->show(PLACEMENT_SCREEN);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference(name("menu-button-skinned"), grab(skinned)));
    EXPECT_TRUE(WidgetKit::MatchesReference(name("menu-button-plain"), grab(plain)));
    FXTopMDIChild* f = frameOf(d);
    int32_t x = 0, y = 0;
    f->screenOrigin(x, y);
    EXPECT_TRUE(WidgetKit::MatchesReference(name("title-bar"), grab(x, y, f->getWidth(), 40)));
    drop(pane);
}

INSTANTIATE_TEST_SUITE_P(Looks, DesktopPictures, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Skinned" : "Plain";
                         });

// The look by the theme rule: skinned on more than 8 bits unless the
// option says otherwise; a mode change re-chooses it.
struct ThemeCase {
    const char* name;
    uint32_t depth;
    const char* theme;  // "-theme" argument or null
    bool skinned;
};

class DesktopTheme : public Desktop, public ::testing::WithParamInterface<ThemeCase> {
protected:
    DesktopTheme() {
        screenDepth_ = GetParam().depth;
        if (GetParam().theme) args_ = {"prog", "-theme", GetParam().theme};
    }
};

TEST_P(DesktopTheme, LookFollowsTheDepthAndTheOption) {
    const ThemeCase& c = GetParam();
    EXPECT_EQ(dynamic_cast<FXThemeXP*>(app_->getTheme()) != nullptr, c.skinned);
    EXPECT_EQ(FXTheme::paintChoice(), c.skinned ? FXPaintChoice::Skinned : FXPaintChoice::Plain);
}

INSTANTIATE_TEST_SUITE_P(Rule, DesktopTheme,
                         ::testing::Values(ThemeCase{"sixteen", 16, nullptr, true},
                                           ThemeCase{"eight", 8, nullptr, false},
                                           ThemeCase{"option_plain", 16, "2", false},
                                           ThemeCase{"option_skinned", 8, "1", true}),
                         [](const ::testing::TestParamInfo<ThemeCase>& info) {
                             return std::string(info.param.name);
                         });

class DesktopModeChange : public Desktop {
protected:
    DesktopModeChange() { screenDepth_ = 16; }
};

// Counts which of its two paints the repaint chose.
class PaintSpy : public FXWindow {
public:
    explicit PaintSpy(FXWindow* parent) : FXWindow(parent, 0, 0, 0, 0, 0) {
        flags_ |= WINFLAG_SHOWN;
    }
    void paint(FXPaintDevice*, const FXRectangle&) override { ++plain; }
    void paintSkinned(FXPaintDevice*, const FXRectangle&) override { ++skinned; }
    int32_t plain = 0, skinned = 0;
};

TEST_F(DesktopModeChange, SixteenToEightBitsSwitchesEveryWindowToThePlainPaint) {
    ASSERT_EQ(FXTheme::paintChoice(), FXPaintChoice::Skinned);
    FXDialogBox* d = dialog(nullptr, u"Spy", 60, 40);
    auto* spy = new PaintSpy(d);
    spy->setLayoutHints(HINT_FILL_X | HINT_FILL_Y);
    place(d, 10, 40, 60, 40);
    EXPECT_GT(spy->skinned, 0);
    EXPECT_EQ(spy->plain, 0);
    // The skinned frame has rounded top corners: its corner pixel shows
    // the desktop beside it.
    ASSERT_NE(d->getFrame(), nullptr);
    FXWindow* frame = d->getFrame()->frameWindow();
    int32_t fx = 0, fy = 0;
    frame->screenOrigin(fx, fy);
    ASSERT_GT(fx, 0);
    auto pixel = [&](int32_t x, int32_t y) { return grab(x, y, 1, 1).pixels[0] & 0xFFFFFF; };
    EXPECT_EQ(pixel(fx, fy), pixel(fx - 1, fy));
    // The console went to 8 bits (the stand-in framebuffer keeps its mode,
    // so the mode record is changed as the mode-change signal finds it).
    app_->core()->mode.depth = 8;
    app_->applyVideoMode();
    EXPECT_EQ(dynamic_cast<FXThemeXP*>(app_->getTheme()), nullptr);
    EXPECT_EQ(FXTheme::paintChoice(), FXPaintChoice::Plain);
    spy->update();
    pump();
    EXPECT_GT(spy->plain, 0);
    // The plain frame is square again: the change of look set every
    // window's shape anew.
    EXPECT_NE(pixel(fx, fy), pixel(fx - 1, fy));
}

}  // namespace
