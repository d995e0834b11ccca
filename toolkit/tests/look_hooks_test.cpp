// What menu buttons ask of the look: a skinned button is the look's to
// paint, and a look that asks for hover repaints gets them as the pointer
// comes and goes. A look of the test's own stands in for the skinned one.
#include <gtest/gtest.h>

#include "kit/widget_kit.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_theme.h"

namespace {

class SpyLook : public FXTheme {
public:
    bool repaintOnHover(int32_t) override { return hover; }
    bool paintMenuButton(FXPaintDevice* device, FXWindow* button) override {
        paints += 1;
        device->setForeground(0xFF00FF00u);
        device->fillRectangle(0, 0, button->getWidth(), button->getHeight());
        return true;
    }
    bool hover = false;
    int32_t paints = 0;
};

class LookHooks : public WidgetKit::Stage {
protected:
    void SetUp() override {
        Stage::SetUp();
        plain_ = app_->core()->theme;
        app_->core()->theme = &look_;
        // As the skinned look does, the spy chooses the skinned paint.
        choice_ = FXTheme::paintChoice();
        FXTheme::setPaintChoice(FXPaintChoice::Skinned);
    }
    void TearDown() override {
        // The application deletes its look; this one is the test's.
        app_->core()->theme = plain_;
        FXTheme::setPaintChoice(choice_);
        Stage::TearDown();
    }
    SpyLook look_;
    FXTheme* plain_ = nullptr;
    FXPaintChoice choice_ = FXPaintChoice::Plain;
};

TEST_F(LookHooks, SkinnedButtonIsPaintedByTheLook) {
    struct Case {
        uint32_t options;
        bool lookPaints;
    } cases[] = {{MENU_BUTTON_SKINNED, true}, {0, false}};
    for (const Case& c : cases) {
        auto* frame = keep(new FXVerticalFrame(root_));
        auto* pane = keep(new FXMenuPane(frame));
        auto* button =
            new FXMenuButton(frame, FXString(u"Go"), nullptr, pane, c.options | BORDER_RAISED);
        look_.paints = 0;
        place(frame, 0, 0, 100, 60);
        EXPECT_EQ(look_.paints > 0, c.lookPaints);
        const WidgetKit::Picture p = grab(button);
        ASSERT_FALSE(p.pixels.empty());
        // The look's green (0x00BBGGRR) fills the skinned button only.
        EXPECT_EQ((p.pixels[p.pixels.size() / 2] & 0xFFFFFF) == 0x00FF00u, c.lookPaints);
        drop(pane);
        drop(frame);
    }
}

TEST_F(LookHooks, HoverRepaintsWhenTheLookAsks) {
    for (bool hover : {true, false}) {
        look_.hover = hover;
        auto* frame = keep(new FXVerticalFrame(root_));
        auto* pane = keep(new FXMenuPane(frame));
        auto* button =
            new FXMenuButton(frame, FXString(u"Go"), nullptr, pane,
                             MENU_BUTTON_SKINNED | BORDER_RAISED | HINT_FIXED_X | HINT_FIXED_Y);
        place(frame, 0, 0, 100, 60);
        button->position(20, 20, 15, 15);
        motion(80, 50);
        pump();
        look_.paints = 0;
        motion(25, 25);  // enter
        pump();
        const int32_t onEnter = look_.paints;
        motion(80, 50);  // leave
        pump();
        EXPECT_EQ(onEnter > 0, hover);
        EXPECT_EQ(look_.paints > onEnter, hover);
        drop(pane);
        drop(frame);
    }
}

}  // namespace
