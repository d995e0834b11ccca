// The explorer tool bar on the stand-in screen, driven by the mouse: tool
// bars that fit show no arrows, narrower ones show the right arrow and
// scroll by 20 pixels a click within their bounds, the view mode changes
// the buttons' icons and labels (a text-always button keeps its text), the
// right-click menu lists the titled tool bars (not one that offers no
// toggle) and the looks, and the view mode is kept in the window settings.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fox_supp/fxq_explorer_toolbar.h"
#include "q_stage.h"
#include "testkit/temp_dir.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_window_settings.h"

namespace {

FXString Wide(const char* s) {
    std::u16string u;
    for (; *s; ++s) u.push_back(char16_t(uint8_t(*s)));
    return FXString(u.c_str());
}

std::string Narrow(const FXString& s) {
    std::string out;
    for (int32_t i = 0; i < s.length(); ++i) out.push_back(char(s.text()[i]));
    return out;
}

using Panel = FXQExplorerToolbarPanel;

class ExplorerToolbars : public QKit::Stage {
protected:
    // A square icon of one colour.
    FXImage* icon(int32_t size, FXColor colour) {
        auto* image = new FXImage(app_.get(), nullptr, IMAGE_OWNED | IMAGE_KEEP, size, size);
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x)
                image->setPixel(
                    x, y,
                    (x == 0 || y == 0 || x == size - 1 || y == size - 1) ? 0xFF000000u : colour);
        icons_.emplace_back(image);
        return image;
    }
    FXQExplorerButton* button(FXWindow* bar, const char* text, uint32_t id) {
        const FXColor c = 0xFF000000u | (0x3070F0u + id * 0x101010u);
        return new FXQExplorerButton(bar, Wide(text), icon(16, c), icon(24, c), icon(32, c),
                                     &target_, id, BUTTON_FLAT | LABEL_ICON_ABOVE);
    }
    // A panel with two titled tool bars of three buttons each.
    void build(int32_t width, uint32_t mode = 3) {
        top_ = keep(new FXVerticalFrame(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        panel_ = new Panel(top_, HINT_FILL_X);
        panel_->setPanelMode(mode);
        first_ = new FXQExplorerToolbar(panel_);
        first_->setTitle(Wide("Standard"));
        a_ = button(first_, "Back up\tBack up a disk", 1);
        button(first_, "Restore", 2);
        button(first_, "Check", 3);
        second_ = new FXQExplorerToolbar(panel_);
        second_->setTitle(Wide("Tools"));
        button(second_, "Tools", 4);
        button(second_, "Help", 5);
        place(top_, 0, 0, width, 80);
        app_->refresh();
        pump();
    }
    int32_t rightEnd() const {
        int32_t end = 0;
        for (FXWindow* c = panel_->rightArrow()->getNext(); c; c = c->getNext())
            if (c->shown()) end = std::max(end, c->getX() + c->getDefaultWidth());
        return end;
    }
    void resizeTo(int32_t width) {
        top_->position(0, 0, width, 80);
        top_->layout();
        pump();
    }
    void clickArrow(FXArrowButton* arrow) {
        int32_t x = 0, y = 0;
        arrow->screenOrigin(x, y);
        x += arrow->getWidth() / 2;
        y += arrow->getHeight() / 2;
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
    }
    std::vector<std::string> menuTexts() const {
        std::vector<std::string> out;
        FXMenuPane* pane = panel_->popupPane();
        if (!pane) return out;
        for (FXWindow* c = pane->getFirst(); c; c = c->getNext()) {
            if (!c->shown()) continue;
            auto* cmd = dynamic_cast<FXMenuCommand*>(c);
            out.push_back(cmd ? Narrow(cmd->getText()) : "-");
        }
        return out;
    }
    void rightClick(int32_t x, int32_t y) {
        motion(x, y);
        post(0x08, x, y);
        post(0x10, x, y);
        pump();
        app_->refresh();
        pump();
    }

    AppKit::Recorder target_;
    TestSupport::TempDir settings_;
    std::vector<std::unique_ptr<FXImage>> icons_;
    FXVerticalFrame* top_ = nullptr;
    Panel* panel_ = nullptr;
    FXQExplorerToolbar *first_ = nullptr, *second_ = nullptr;
    FXQExplorerButton* a_ = nullptr;
};

TEST_F(ExplorerToolbars, ArrowsComeWhenTheBarsDoNotFitAndScrollWithinBounds) {
    build(320);
    ASSERT_LE(panel_->getContentsWidth(), 320);
    EXPECT_FALSE(panel_->leftArrow()->shown());
    EXPECT_FALSE(panel_->rightArrow()->shown());
    EXPECT_EQ(panel_->getScrollOffset(), 0);

    const int32_t contents = panel_->getContentsWidth();
    const int32_t narrow = contents - 50;
    resizeTo(narrow);
    EXPECT_TRUE(panel_->rightArrow()->shown());
    EXPECT_FALSE(panel_->leftArrow()->shown());
    const int32_t firstX = first_->getX();
    clickArrow(panel_->rightArrow());
    EXPECT_EQ(panel_->getScrollOffset(), -20);
    EXPECT_EQ(first_->getX(), firstX - 20);
    EXPECT_TRUE(panel_->leftArrow()->shown());
    // Further clicks stop where the right end meets the inner right edge.
    for (int i = 0; i < 5; ++i) clickArrow(panel_->rightArrow());
    EXPECT_EQ(panel_->getScrollOffset(), narrow - contents);
    EXPECT_EQ(rightEnd(), narrow);
    EXPECT_FALSE(panel_->rightArrow()->shown());
    // And back: never a positive offset.
    for (int i = 0; i < 5; ++i) clickArrow(panel_->leftArrow());
    EXPECT_EQ(panel_->getScrollOffset(), 0);
    EXPECT_FALSE(panel_->leftArrow()->shown());
    // Wide again: no arrows, offset 0.
    clickArrow(panel_->rightArrow());
    resizeTo(320);
    EXPECT_EQ(panel_->getScrollOffset(), 0);
    EXPECT_FALSE(panel_->rightArrow()->shown());
}

TEST_F(ExplorerToolbars, TheViewModePicksIconsAndLabels) {
    build(320, 1);
    EXPECT_EQ(a_->getIcon()->getWidth(), 16);
    EXPECT_TRUE(a_->getText().empty()) << "no labels in mode 1";
    EXPECT_EQ(Narrow(a_->getTipText()), "Back up a disk");
    auto* always = new FXQExplorerButton(second_, Wide("Always"), nullptr, nullptr, nullptr,
                                         nullptr, 9, BUTTON_FLAT);
    always->setTextStyle(always->getTextStyle() | EXPLORERBUTTON_TEXT_ALWAYS);
    always->create();
    panel_->handleMessage(nullptr, FXSEL(MsgCommand, Panel::LargeIcons), nullptr);
    EXPECT_EQ(a_->getIcon()->getWidth(), 32);
    EXPECT_TRUE(a_->getText().empty());
    EXPECT_EQ(Narrow(always->getText()), "Always");
    panel_->handleMessage(nullptr, FXSEL(MsgCommand, Panel::TextLabels), nullptr);
    EXPECT_EQ(panel_->getPanelMode(), 3u | Panel::ViewLabels);
    EXPECT_EQ(Narrow(a_->getText()), "Back up");
    EXPECT_EQ(a_->getPaddingLeft(), 2);
}

// The combo variant follows the same view mode, and its right click
// reaches the panel's menu.
TEST_F(ExplorerToolbars, TheComboButtonFollowsTheViewMode) {
    build(320, 1);
    FXMenuPane* menu = new FXMenuPane(second_);
    new FXMenuCommand(menu, Wide("Now"));
    auto* combo = new FXQExplorerComboButton(second_, Wide("Schedule\tSchedule a task"),
                                             icon(16, 0xFF2040C0u), icon(24, 0xFF2040C0u),
                                             icon(32, 0xFF2040C0u), menu, &target_, 8);
    combo->create();
    panel_->handleMessage(nullptr, FXSEL(MsgCommand, Panel::LargeIcons), nullptr);
    EXPECT_EQ(combo->getIcon()->getWidth(), 32);
    EXPECT_TRUE(combo->getText().empty());
    EXPECT_EQ(Narrow(combo->getTipText()), "Schedule");
    panel_->handleMessage(nullptr, FXSEL(MsgCommand, Panel::TextLabels), nullptr);
    EXPECT_EQ(Narrow(combo->getText()), "Schedule");
    EXPECT_EQ(combo->getPaddingLeft(), 2 + 1);
    EXPECT_EQ(combo->getPaddingRight(), 2 + FXQComboButton::kArrowWidth);
    top_->layout();
    pump();
    int32_t x = 0, y = 0;
    combo->screenOrigin(x, y);
    rightClick(x + 3, y + 3);
    ASSERT_NE(panel_->popupPane(), nullptr);
    EXPECT_TRUE(panel_->popupPane()->shown());
    key(0xff1b);
    pump();
}

TEST_F(ExplorerToolbars, TheCurrentIconSizeAgainChangesNothing) {
    build(320);
    resizeTo(panel_->getContentsWidth() - 50);
    clickArrow(panel_->rightArrow());
    ASSERT_EQ(panel_->getScrollOffset(), -20);
    panel_->handleMessage(nullptr, FXSEL(MsgCommand, Panel::LargeIcons), nullptr);
    pump();
    EXPECT_EQ(panel_->getScrollOffset(), -20);
    // Another size starts at the left again.
    panel_->handleMessage(nullptr, FXSEL(MsgCommand, Panel::SmallIcons), nullptr);
    top_->layout();
    pump();
    EXPECT_EQ(panel_->getScrollOffset(), 0);
    EXPECT_EQ(a_->getIcon()->getWidth(), 16);
}

TEST_F(ExplorerToolbars, TheRightClickMenuListsTitledBarsAndLooks) {
    build(320);
    int32_t x = 0, y = 0;
    a_->screenOrigin(x, y);
    rightClick(x + 3, y + 3);
    ASSERT_NE(panel_->popupPane(), nullptr);
    EXPECT_TRUE(panel_->popupPane()->shown());
    EXPECT_EQ(menuTexts(),
              (std::vector<std::string>{"Standard", "Tools", "-", "Small Icons", "Medium Icons",
                                        "Large Icons", "-", "Text Labels"}));
    key(0xff1b);
    pump();
    // A bar that offers no toggle hides its entry.
    drop(top_);
    build(320);
    auto* fixed = new FXQExplorerToolbar(panel_, nullptr, EXPLORERBAR_NO_TOGGLE);
    fixed->setTitle(Wide("Fixed"));
    fixed->create();
    a_->screenOrigin(x, y);
    rightClick(x + 3, y + 3);
    const std::vector<std::string> texts = menuTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Fixed"), 0);
    EXPECT_EQ(texts.front(), "Standard");
    key(0xff1b);
    pump();
}

TEST_F(ExplorerToolbars, AChosenLookComesFromTheMenuAndIsKeptInTheSettings) {
    build(320);
    panel_->setWindowText(Wide("Buttons"));
    top_->setWindowText(Wide("Shell"));
    int32_t x = 0, y = 0;
    a_->screenOrigin(x, y);
    rightClick(x + 3, y + 3);
    // The entry "Small Icons" by the mouse.
    FXWindow* small = nullptr;
    for (FXWindow* c = panel_->popupPane()->getFirst(); c; c = c->getNext())
        if (auto* cmd = dynamic_cast<FXMenuCommand*>(c))
            if (Narrow(cmd->getText()) == "Small Icons") small = c;
    ASSERT_NE(small, nullptr);
    clickOn(small);
    pump();
    EXPECT_EQ(panel_->getPanelMode() & Panel::kSizeMask, 1u);
    ASSERT_TRUE(panel_->saveSettings());
    // Through the settings file and back into a new panel.
    const std::string path = settings_.File("prog.ini");
    ASSERT_TRUE(app_->getRegistry()->saveFile(FXString::fromNarrow(path.c_str(), nullptr)));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("ViewMode=1"), std::string::npos) << text.str();
    app_->getRegistry()->clear();
    drop(top_);
    build(320);
    panel_->setWindowText(Wide("Buttons"));
    top_->setWindowText(Wide("Shell"));
    ASSERT_EQ(panel_->getPanelMode(), 3u);
    ASSERT_TRUE(app_->getRegistry()->loadFile(FXString::fromNarrow(path.c_str(), nullptr), false));
    EXPECT_TRUE(panel_->loadSettings());
    EXPECT_EQ(panel_->getPanelMode(), 1u);
    EXPECT_EQ(a_->getIcon()->getWidth(), 16);
}

// Each icon size with and without labels.
const struct LookCase {
    uint32_t mode;
    const char* picture;
} kLooks[] = {
    {1, "explorer_toolbar_small"},  {1 | Panel::ViewLabels, "explorer_toolbar_small_labels"},
    {2, "explorer_toolbar_medium"}, {2 | Panel::ViewLabels, "explorer_toolbar_labels"},
    {3, "explorer_toolbar_large"},  {3 | Panel::ViewLabels, "explorer_toolbar_large_labels"},
};

TEST_F(ExplorerToolbars, Pictures) {
    for (const LookCase& c : kLooks) {
        build(320, c.mode);
        EXPECT_TRUE(WidgetKit::MatchesReference(c.picture, grab(panel_))) << c.picture;
        drop(top_);
    }
    build(120, 1);
    clickArrow(panel_->rightArrow());
    EXPECT_TRUE(WidgetKit::MatchesReference("explorer_toolbar_scrolled", grab(panel_)));
}

class SkinnedExplorerToolbars : public ExplorerToolbars {
protected:
    SkinnedExplorerToolbars() { skinned_ = true; }
};

TEST_F(SkinnedExplorerToolbars, Pictures) {
    build(320, 2 | Panel::ViewLabels);
    // The pointer over a button lights it.
    int32_t x = 0, y = 0;
    a_->screenOrigin(x, y);
    motion(x + 4, y + 4);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("explorer_toolbar_labels_skinned", grab(panel_)));
    drop(top_);
    build(320, 3);
    EXPECT_TRUE(WidgetKit::MatchesReference("explorer_toolbar_large_skinned", grab(panel_)));
}

}  // namespace
