// The colour selector and dialog: the defaults of a fresh settings file,
// typed values held to their sliders' ranges (the colour word checked bit
// by bit), the cyan rule, opaque only, custom wells and the last tab
// written to the settings file and read by a second application, the
// eyedropper picking a pixel the test drew (and nothing off the screen),
// the dialog's accept and cancel, and pictures of the five tabs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_color_bar.h"
#include "toolkit/fx_color_dialog.h"
#include "toolkit/fx_color_selector.h"
#include "toolkit/fx_color_well.h"
#include "toolkit/fx_color_wheel.h"
#include "toolkit/fx_colornames.h"
#include "toolkit/fx_frame.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_slider.h"
#include "toolkit/fx_tab_book.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_toolkit_texts.h"
#include "toolkit/fx_utils.h"

namespace {

constexpr uint32_t kId = 57;
enum Tab { kRgb = 0, kHsv = 1, kCmy = 2 };

class ColorSelectors : public WidgetKit::Stage {
protected:
    ColorSelectors() {
        screenW_ = 640;
        screenH_ = 480;
    }
    void SetUp() override {
        fxsettoolkittext(FXToolkitText::Accept, FXString(u"OK"));
        fxsettoolkittext(FXToolkitText::Cancel, FXString(u"Cancel"));
        fxsettoolkittext(FXToolkitText::HsvTab, FXString(u"HSV"));
        fxsettoolkittext(FXToolkitText::RgbTab, FXString(u"RGB"));
        fxsettoolkittext(FXToolkitText::CmyTab, FXString(u"CMY"));
        fxsettoolkittext(FXToolkitText::ListTab, FXString(u"Names"));
        const std::pair<FXToolkitText, const char16_t*> rows[] = {
            {FXToolkitText::Red, u"Red"},         {FXToolkitText::Green, u"Green"},
            {FXToolkitText::Blue, u"Blue"},       {FXToolkitText::Alpha, u"Alpha"},
            {FXToolkitText::Hue, u"Hue"},         {FXToolkitText::Saturation, u"Sat."},
            {FXToolkitText::Value, u"Value"},     {FXToolkitText::Cyan, u"Cyan"},
            {FXToolkitText::Magenta, u"Magenta"}, {FXToolkitText::Yellow, u"Yellow"}};
        for (const auto& [which, text] : rows) fxsettoolkittext(which, FXString(text));
        WidgetKit::Stage::SetUp();
        target_.action = [this](AppKit::Recorder&, uint32_t type, uint32_t id, void* data) {
            if (id == kId && (type == MsgChanged || type == MsgCommand))
                told_.push_back(FXColor(reinterpret_cast<uintptr_t>(data)));
            return 0;
        };
    }
    void TearDown() override {
        WidgetKit::Stage::TearDown();
        fxcleartoolkittexts();
    }
    FXColorSelector* selector() {
        auto* s = keep(new FXColorSelector(root_, &target_, kId));
        place(s, 0, 0, 560, 330);
        return s;
    }
    // The selector's tab k shown by a click on its tab item.
    void showTab(FXColorSelector* s, int32_t k) {
        FXWindow* item = s->tabBook()->childAtIndex(2 * k);
        ASSERT_NE(item, nullptr);
        int32_t x = 0, y = 0;
        item->screenOrigin(x, y);
        motion(x + 8, y + 6);
        press(x + 8, y + 6);
        release(x + 8, y + 6);
        pump();
    }
    // Types the text into a field (all of the old text replaced) and
    // commits it with Return.
    void typeInto(FXTextField* f, const std::string& text) {
        int32_t x = 0, y = 0;
        f->screenOrigin(x, y);
        motion(x + 5, y + 5);
        press(x + 5, y + 5);
        release(x + 5, y + 5);
        key(0x61, 0x4);
        keyRelease(0xffe3, 0);  // Control let go
        typeText(text);
        key(0xFF0D);
        pump();
    }
    void clickOn(FXWindow* w, int32_t dx = 5, int32_t dy = 5) {
        int32_t x = 0, y = 0;
        w->screenOrigin(x, y);
        motion(x + dx, y + dy);
        press(x + dx, y + dy);
        release(x + dx, y + dy);
    }
    AppKit::Recorder target_;
    std::vector<FXColor> told_;
};

TEST_F(ColorSelectors, AFreshSettingsFileGivesTheDefaults) {
    FXColorSelector* s = selector();
    const FXColor first[6] = {0xFFFFFFFF, 0xFF000000, 0xFF0000FF,
                              0xFF00FF00, 0xFFFF0000, 0xFFFF0000};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(s->customWell(i)->getColor(), first[i]) << i;
    EXPECT_EQ(s->customWell(23)->getColor(), 0xFF808000u);
    EXPECT_EQ(s->tabBook()->getCurrent(), 0);
    EXPECT_EQ(s->getColor(), 0xFF000000u);
    EXPECT_EQ(s->hsva()[0], 360.0f);
    // Setting the current colour changes nothing and tells nobody.
    s->setColor(0xFF000000u);
    EXPECT_TRUE(told_.empty());
}

TEST_F(ColorSelectors, TypedValuesAreHeldToTheirRanges) {
    FXColorSelector* s = selector();
    showTab(s, 2);  // the sliders of hue, saturation and value
    s->setColor(FXRGBA(200, 100, 100, 255));
    pump();
    // Saturation in percent: 50 is 0.5, and the slider then shows 500.
    typeInto(s->field(kHsv, 1), "50");
    EXPECT_FLOAT_EQ(s->hsva()[1], 0.5f);
    EXPECT_EQ(s->slider(kHsv, 1)->getValue(), 500);
    // 500 % is 100 %: the channels stay in 0..255.
    typeInto(s->field(kHsv, 1), "500");
    EXPECT_FLOAT_EQ(s->hsva()[1], 1.0f);
    EXPECT_EQ(s->getColor(), FXRGBA(200, 0, 0, 255));

    showTab(s, 1);
    // Each typed channel is held to 0..255 and reaches no other channel:
    // the whole word is checked after each.
    s->setColor(FXRGBA(16, 32, 64, 128));
    pump();
    const struct {
        int32_t row;
        const char* typed;
        FXColor want;
    } cases[] = {
        {0, "300", FXRGBA(255, 32, 64, 128)},
        {1, "-5", FXRGBA(255, 0, 64, 128)},
        {3, "300", FXRGBA(255, 0, 64, 255)},
        {2, "12.7", FXRGBA(255, 0, 12, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in row " + std::to_string(c.row));
        typeInto(s->field(kRgb, c.row), c.typed);
        EXPECT_EQ(s->getColor(), c.want) << std::hex << s->getColor();
        ASSERT_FALSE(told_.empty());
        EXPECT_EQ(told_.back(), c.want);
    }
    // Cyan 255 is red 0.
    showTab(s, 3);
    typeInto(s->field(kCmy, 0), "255");
    EXPECT_EQ(FXREDVAL(s->getColor()), 0u);
}

TEST_F(ColorSelectors, OpaqueOnlyHidesTheAlphaRows) {
    FXColorSelector* s = selector();
    showTab(s, 1);
    s->setColor(FXRGBA(1, 2, 3, 100));
    s->setOpaque(true);
    EXPECT_EQ(s->getColor(), FXRGBA(1, 2, 3, 255));
    // The rows follow at the update pass of each tab shown.
    for (int32_t tab : {kRgb, kHsv, kCmy}) {
        showTab(s, 1 + tab);
        EXPECT_FALSE(s->alphaLabel(tab)->shown()) << tab;
        EXPECT_FALSE(s->slider(tab, 3)->shown()) << tab;
        EXPECT_FALSE(s->field(tab, 3)->shown()) << tab;
    }
    showTab(s, 1);
    EXPECT_TRUE(s->slider(kRgb, 0)->shown());
    // A custom well's colour comes opaque.
    s->customWell(0)->setColor(FXRGBA(9, 9, 9, 7));
    clickOn(s->customWell(0), 9, 9);
    EXPECT_EQ(s->getColor(), FXRGBA(9, 9, 9, 255));
    // So does a named colour: the second entry of the table, clicked in
    // the list of the last tab.
    showTab(s, 4);
    FXList* names = s->nameList();
    int32_t x = 0, y = 0;
    names->screenOrigin(x, y);
    const int32_t row = names->getItemHeight();
    motion(x + 20, y + row + row / 2);
    press(x + 20, y + row + row / 2);
    release(x + 20, y + row + row / 2);
    EXPECT_EQ(s->getColor(), fxcolortable()[1].color | 0xFF000000u);
    s->setOpaque(false);
    showTab(s, 1);
    EXPECT_TRUE(s->alphaLabel(kRgb)->shown());
    EXPECT_TRUE(s->slider(kRgb, 3)->shown());
}

TEST_F(ColorSelectors, CustomWellsAndTheLastTabOutliveTheApplication) {
    FXColorSelector* s = selector();
    // A colour given to custom well 5 (as a drop would) is written at once.
    s->customWell(5)->handleMessage(nullptr, FXSEL(MsgChanged, 0),
                                    reinterpret_cast<void*>(uintptr_t(0xFF123456u)));
    showTab(s, 4);
    EXPECT_EQ(s->tabBook()->getCurrent(), 4);
    FXRegistry* reg = app_->getRegistry();
    EXPECT_EQ(reg->readColorEntry(FXString(u"SETTINGS"), FXString(u"wellf"), 0), 0xFF123456u);
    EXPECT_EQ(reg->readIntEntry(FXString(u"SETTINGS"), FXString(u"activecolorpane"), -1), 4);
    ASSERT_TRUE(reg->write());
    drop(s);
    // A new start of the application reads them back.
    app_.reset();
    app_ = std::make_unique<FXApp>(FXString(u"App"), FXString(u"Vendor"));
    AppKit::Init(*app_, args_);
    app_->create();
    pump();
    root_ = app_->getRootWindow();
    FXColorSelector* again = selector();
    EXPECT_EQ(again->customWell(5)->getColor(), 0xFF123456u);
    EXPECT_EQ(again->customWell(4)->getColor(), 0xFFFF0000u);
    EXPECT_EQ(again->tabBook()->getCurrent(), 4);
}

TEST_F(ColorSelectors, TheEyedropperPicksAPixelOfTheScreen) {
    FXColorSelector* s = selector();
    auto* patch = keep(new FXFrame(root_, 0));
    patch->setBackColor(FXColorRef::makeColor(FXRGB(10, 200, 30)));
    place(patch, 580, 400, 40, 40);
    pump();
    // The picker is the first child of the main row's left column.
    FXWindow* picker = s->mainWell()->getParent()->getFirst();
    ASSERT_NE(picker, nullptr);
    clickOn(picker, 10, 10);
    motion(590, 410);
    motion(600, 420);
    press(600, 420);
    release(600, 420);
    EXPECT_EQ(s->getColor(), FXRGB(10, 200, 30));
    ASSERT_FALSE(told_.empty());
    EXPECT_EQ(told_.back(), FXRGB(10, 200, 30));
    // Armed again, a second click off the screen changes nothing.
    clickOn(picker, 10, 10);
    press(-20, -30);
    release(-20, -30);
    EXPECT_EQ(s->getColor(), FXRGB(10, 200, 30));
}

TEST_F(ColorSelectors, TheDialogAcceptsAndCancels) {
    const struct {
        int32_t keyCode;
        int32_t want;
    } cases[] = {{0xFF0D, 1}, {0xFF1B, 0}};
    for (const auto& c : cases) {
        auto* dialog = keep(new FXColorDialog(root_, FXString(u"Colour")));
        dialog->setColor(0xFF112233u);
        AppKit::Recorder typist;
        typist.action = [&](AppKit::Recorder&, uint32_t type, uint32_t, void*) {
            if (type == MsgChore) key(c.keyCode);
            return 1;
        };
        app_->addChore(&typist, 1);
        EXPECT_EQ(dialog->execute(PLACEMENT_SCREEN), c.want) << c.keyCode;
        EXPECT_EQ(dialog->getColor(), 0xFF112233u);
        drop(dialog);
    }
}

class ColorSelectorPictures : public ColorSelectors, public ::testing::WithParamInterface<bool> {
protected:
    ColorSelectorPictures() { skinned_ = GetParam(); }
};

TEST_P(ColorSelectorPictures, EachTab) {
    FXColorSelector* s = selector();
    s->setColor(FXRGBA(60, 140, 200, 200));
    pump();
    const char* names[5] = {"wheel", "rgb", "hsv", "cmy", "names"};
    for (int32_t k = 0; k < 5; ++k) {
        showTab(s, k);
        EXPECT_TRUE(WidgetKit::MatchesReference(
            std::string("color_selector_") + (GetParam() ? "skinned_" : "plain_") + names[k],
            grab(s)));
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, ColorSelectorPictures, ::testing::Values(false, true));

}  // namespace
