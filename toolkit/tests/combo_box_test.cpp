// Combo boxes: the list and the field kept in step by the item operations,
// the insertion policies of an editable box, Up and Down at the ends, a
// static box that toggles its list on a click, list clicks that commit, and
// pictures closed and open, plain and skinned.
#include <gtest/gtest.h>

#include <string>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_combo_box.h"
#include "toolkit/fx_list.h"
#include "toolkit/fx_menu_button.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_text_field.h"
#include "toolkit/fx_theme.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

constexpr uint32_t kId = 71;
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;

bool Selected(FXComboBox* c) {
    return c->getTextField()->hasSelection();
}

class Combos : public WidgetKit::Stage {
protected:
    FXComboBox* make(uint32_t options = 0x3000, int32_t items = 3) {
        if (!top_) top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* c = new FXComboBox(top_, 10, 4, &target_, kId, options | kFixed, 10, 10, 120, 22);
        const char* names[] = {"ext2", "ext3", "ext4", "ntfs", "fat32"};
        for (int32_t i = 0; i < items; ++i) c->appendItem(U(names[i]));
        place(top_, 0, 0, 200, 160);
        return c;
    }
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == type && m.id == kId;
        return n;
    }
    std::string lastText(uint32_t type) const {
        for (auto it = target_.received.rbegin(); it != target_.received.rend(); ++it)
            if (it->type == type && it->id == kId)
                return Utf8(FXString(static_cast<const char16_t*>(it->data)));
        return "<none>";
    }
    std::vector<std::string> items(FXComboBox* c) const {
        std::vector<std::string> out;
        for (int32_t i = 0; i < c->getNumItems(); ++i) out.push_back(Utf8(c->getItemText(i)));
        return out;
    }
    void typeAndCommit(const std::string& text) {
        typeText(text);
        key(0xff0d);
    }
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
};

TEST_F(Combos, ItemOperationsKeepTheFieldInStep) {
    FXComboBox* c = make(0x3000, 0);
    // The first item of an empty list becomes current and shows its text.
    c->appendItem(U("one"));
    EXPECT_EQ(Utf8(c->getText()), "one");
    // Appending to a list that has a current item leaves the text alone.
    c->appendItem(U("two"));
    c->appendItem(U("three"));
    EXPECT_EQ(Utf8(c->getText()), "one");
    EXPECT_EQ(c->getCurrentItem(), 0);
    c->selectItem(2);
    EXPECT_EQ(Utf8(c->getText()), "three");
    c->setItemText(2, U("drei"));
    EXPECT_EQ(Utf8(c->getText()), "drei");
    // Removing the current item shows the one that becomes current.
    c->removeItem(2);
    EXPECT_EQ(c->getCurrentItem(), 1);
    EXPECT_EQ(Utf8(c->getText()), "two");
    // An editable box keeps its text when the selection goes.
    c->selectItem(-1);
    EXPECT_EQ(Utf8(c->getText()), "two");
    c->clearItems();
    EXPECT_EQ(c->getNumItems(), 0);
    EXPECT_EQ(Utf8(c->getText()), "");
    // Setters and item operations tell the target nothing.
    EXPECT_EQ(count(MsgChanged) + count(MsgCommand), 0);

    int payload = 0;
    c->appendItem(U("x"), &payload);
    EXPECT_EQ(c->getItemData(0), &payload);
    c->setNumVisible(-3);
    EXPECT_EQ(c->getNumVisible(), 0);
}

// A box that is itself its dialog's default (a file name field) takes
// Return while its field has no focus: the key is not handed back to the
// box, which once recursed until the stack ran out; a default button inside
// the box's parent is no concern of the box.
TEST_F(Combos, ADefaultBoxWithoutAFocusedFieldTakesReturnOnce) {
    FXComboBox* c = make();
    c->setDefault(1);
    ASSERT_TRUE(c->isDefault());
    ASSERT_EQ(c->getFocus(), nullptr);
    FXEventRecord ev{};
    ev.code = 0xff0d;
    for (uint32_t type : {MsgKeyPress, MsgKeyRelease}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(c->handleMessage(nullptr, FXSEL(type, 0), &ev), 0);
    }
    EXPECT_TRUE(c->isDefault());
}

TEST_F(Combos, InsertionPolicies) {
    const struct {
        uint32_t policy;
        std::vector<std::string> expected;
    } cases[] = {
        {COMBO_NO_INSERT, {"ext2", "ext3", "ext4"}},
        {COMBO_REPLACE, {"ext2", "btrfs", "ext4"}},
        {COMBO_INSERT_BEFORE, {"ext2", "btrfs", "ext3", "ext4"}},
        {COMBO_INSERT_AFTER, {"ext2", "ext3", "btrfs", "ext4"}},
        {COMBO_INSERT_FIRST, {"btrfs", "ext2", "ext3", "ext4"}},
        {COMBO_INSERT_LAST, {"ext2", "ext3", "ext4", "btrfs"}},
        {0xa0000, {"ext2", "ext3", "ext4"}},  // an unnamed value inserts nothing
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.policy));
        FXComboBox* c = make(0x3000 | k.policy);
        c->selectItem(1);
        c->setText(FXString());
        c->getTextField()->setFocus();
        target_.received.clear();
        typeAndCommit("btrfs");
        EXPECT_EQ(items(c), k.expected);
        EXPECT_EQ(count(MsgCommand), 1);
        EXPECT_EQ(lastText(MsgCommand), "btrfs");
        EXPECT_GT(count(MsgChanged), 0);
        delete c;
    }
    // Insert-last appends every time, even an equal text.
    FXComboBox* c = make(0x3000 | COMBO_INSERT_LAST, 1);
    c->getTextField()->setFocus();
    c->setText(FXString());
    typeAndCommit("x");
    c->setText(FXString());
    typeAndCommit("x");
    EXPECT_EQ(items(c), (std::vector<std::string>{"ext2", "x", "x"}));
}

TEST_F(Combos, UpAndDownAtTheEnds) {
    FXComboBox* c = make();
    c->selectItem(-1);
    c->getTextField()->setFocus();
    // Up with no current item takes the last; Up at the first stays.
    key(0xff52);
    EXPECT_EQ(c->getCurrentItem(), 2);
    key(0xff52);
    key(0xff52);
    key(0xff52);
    EXPECT_EQ(c->getCurrentItem(), 0);
    EXPECT_EQ(Utf8(c->getText()), "ext2");
    // Down on the last item re-selects it and sends the command again.
    key(0xff54);
    key(0xff54);
    target_.received.clear();
    key(0xff54);
    EXPECT_EQ(c->getCurrentItem(), 2);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(lastText(MsgCommand), "ext4");
    // An empty list announces nothing.
    c->clearItems();
    target_.received.clear();
    key(0xff54);
    EXPECT_EQ(count(MsgCommand), 0);
}

TEST_F(Combos, StaticBoxTogglesItsListAndCommitsAClick) {
    FXComboBox* c = make(0x3000 | COMBO_STATIC);
    EXPECT_FALSE(c->isEditable());
    EXPECT_EQ(c->getList()->getScrollStyle() & (SCROLL_H_ALWAYS | SCROLL_H_NEVER),
              SCROLL_H_ALWAYS | SCROLL_H_NEVER);
    c->setText(U("ext3"));
    // A click on the field opens the list on the item of the text.
    press(40, 20);
    release(40, 20);
    ASSERT_TRUE(c->isPaneShown());
    EXPECT_EQ(c->getCurrentItem(), 1);
    EXPECT_TRUE(c->getButton()->isPosted());
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_open", grab(0, 0, 200, 120)));
    // A click on an item commits it and closes the list.
    FXList* list = c->getList();
    target_.received.clear();
    const int32_t x = c->getPane()->getX() + list->getX() + 20;
    const int32_t y = c->getPane()->getY() + list->getY() + 5 * list->getItemHeight() / 2;
    motion(x, y);
    motion(x + 1, y);
    press(x + 1, y);
    release(x + 1, y);
    pump();
    EXPECT_FALSE(c->isPaneShown());
    EXPECT_EQ(Utf8(c->getText()), "ext4");
    EXPECT_EQ(count(MsgChanged), 1);
    EXPECT_EQ(count(MsgCommand), 1);
    EXPECT_EQ(lastText(MsgCommand), "ext4");
    // A static box clears the text for no selection.
    c->selectItem(-1);
    EXPECT_EQ(Utf8(c->getText()), "");
    // The style can change back: the field becomes editable.
    c->setComboStyle(COMBO_NO_INSERT);
    EXPECT_TRUE(c->isEditable());
    EXPECT_EQ(c->getList()->getScrollStyle() & (SCROLL_H_ALWAYS | SCROLL_H_NEVER), SCROLL_H_NEVER);
}

TEST_F(Combos, EditableBoxPlacesTheCaretOnAClick) {
    FXComboBox* c = make();
    press(14, 20);
    release(14, 20);
    EXPECT_FALSE(c->isPaneShown());
    EXPECT_EQ(c->getTextField()->getCursorPos(), 0);
    EXPECT_TRUE(c->getTextField()->hasFocus());
}

// Control or Alt with Down, and Down in a static box, open the list
// instead of moving the choice; the open list takes the field's focus
// unless the box is told not to, and a click on an item closes it with the
// chosen text selected in the focused field.
TEST_F(Combos, DownOpensTheListAndAnItemClickClosesIt) {
    const struct {
        const char* name;
        uint32_t style;
        uint32_t state;
        bool fieldFocusAfterPost;
    } cases[] = {
        {"editable, Control", COMBO_NO_INSERT, 0x4, true},
        {"editable, Alt", COMBO_NO_INSERT, 0x8, true},
        {"static, plain Down", COMBO_STATIC, 0, true},
        {"no focus, Alt", COMBO_NO_FOCUS, 0x8, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FXComboBox* c = make(0x3000 | k.style);
        c->getTextField()->setFocus();
        c->getTextField()->selectWholeText();
        target_.received.clear();
        keyPress(0xff54, k.state);
        keyRelease(0xff54, k.state);
        pump();
        ASSERT_TRUE(c->isPaneShown());
        // Opening moved nothing and told the target nothing.
        EXPECT_EQ(c->getCurrentItem(), 0);
        EXPECT_EQ(count(MsgCommand), 0);
        EXPECT_EQ(Selected(c), !k.fieldFocusAfterPost);
        // The pointer jumps onto the third row and clicks there: the one
        // motion goes to the button, which held the grab, so the click
        // alone must choose the row.
        FXList* list = c->getList();
        FXPopup* pane = c->getPane();
        const int32_t x = pane->getX() + list->getX() + 20;
        const int32_t y =
            pane->getY() + list->getY() + 2 * list->getItemHeight() + list->getItemHeight() / 2;
        ASSERT_EQ(list->getItemAt(x - pane->getX() - list->getX(), y - pane->getY() - list->getY()),
                  2);
        motion(x, y);
        press(x, y);
        release(x, y);
        pump();
        EXPECT_FALSE(c->isPaneShown());
        EXPECT_EQ(Utf8(c->getText()), "ext4");
        EXPECT_EQ(count(MsgCommand), 1);
        EXPECT_EQ(lastText(MsgCommand), "ext4");
        // Taking the list down selects the chosen text in the focused field.
        if (k.fieldFocusAfterPost) {
            EXPECT_TRUE(c->hasFocus());
            EXPECT_TRUE(Selected(c));
        }
        // Keys typed after the choice reach the field again: the click on
        // the list took the focus from nothing.
        if (k.fieldFocusAfterPost && !(k.style & COMBO_STATIC)) {
            EXPECT_EQ(app_->getFocusWindow(), c->getTextField());
            typeText("Z");
            EXPECT_EQ(Utf8(c->getText()), "Z");
        }
        delete c;
    }
}

// The box's colours are its field's: what is set is what is read, and the
// list shows the same.
TEST_F(Combos, ColoursGoToTheFieldAndTheList) {
    FXComboBox* c = make();
    const FXColor colours[] = {0xff102030, 0xff405060, 0xff708090, 0xffa0b0c0};
    c->setBackColor(FXColorRef::makeColor(colours[0]));
    c->setTextColor(colours[1]);
    c->setSelBackColor(colours[2]);
    c->setSelTextColor(colours[3]);
    EXPECT_EQ(c->getBackColor(), colours[0]);
    EXPECT_EQ(c->getTextColor(), colours[1]);
    EXPECT_EQ(c->getSelBackColor(), colours[2]);
    EXPECT_EQ(c->getSelTextColor(), colours[3]);
    EXPECT_EQ(c->getList()->getBackColor(), colours[0]);
    EXPECT_EQ(c->getList()->getTextColour(), colours[1]);
    EXPECT_EQ(c->getList()->getSelBackColour(), colours[2]);
    EXPECT_EQ(c->getList()->getSelTextColour(), colours[3]);
}

using CombosDeathTest = Combos;

TEST_F(CombosDeathTest, MisuseIsFatalAndNamesTheClass) {
    FXComboBox* c = make();
    EXPECT_DEATH(c->setFont(nullptr), "FXComboBox::setFont: NULL font specified.");
    EXPECT_DEATH(c->setItemData(3, nullptr), "FXList::setItemData: index out of range.");
    EXPECT_DEATH(c->getItemData(-1), "FXList::getItemData: index out of range.");
    EXPECT_DEATH(c->getItemText(7), "FXList::getItemText: index out of range.");
}

TEST_F(Combos, LayoutAndDefaultSize) {
    FXComboBox* c = make();
    FXMenuButton* b = c->getButton();
    FXTextField* f = c->getTextField();
    const int32_t bw = b->getDefaultWidth(), border = c->getBorderWidth();
    EXPECT_EQ(border, 1);
    EXPECT_EQ(b->getX(), 120 - border - bw);
    EXPECT_EQ(b->getWidth(), bw);
    EXPECT_EQ(b->getHeight(), 22 - 2 * border);
    EXPECT_EQ(f->getX(), border);
    EXPECT_EQ(f->getWidth(), 120 - bw - 2 * border);
    EXPECT_EQ(f->getHeight(), 22 - 2 * border);
    EXPECT_EQ(c->getDefaultHeight(0),
              std::max(f->getDefaultHeight(0), b->getDefaultHeight(0)) + 2 * border);
    EXPECT_EQ(c->getDefaultWidth(),
              std::max(f->getDefaultWidth() + bw + 2 * border, c->getPane()->getDefaultWidth()));
}

TEST_F(Combos, PicturesClosedPlainAndSkinned) {
    FXComboBox* c = make();
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_closed", grab(c)));
    c->disable();
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_disabled", grab(c)));
}

class SkinnedCombos : public Combos {
protected:
    SkinnedCombos() { skinned_ = true; }
};

TEST_F(SkinnedCombos, PicturesClosedAndOpen) {
    ASSERT_EQ(FXTheme::paintChoice(), FXPaintChoice::Skinned);
    FXComboBox* c = make(0x3000 | COMBO_STATIC);
    c->setText(U("ext3"));
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_skinned_closed", grab(c)));
    press(40, 20);
    release(40, 20);
    pump();
    ASSERT_TRUE(c->isPaneShown());
    EXPECT_TRUE(WidgetKit::MatchesReference("combo_skinned_open", grab(0, 0, 200, 120)));
}

}  // namespace
