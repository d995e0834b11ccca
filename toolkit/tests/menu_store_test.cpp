// Menu items in the stored form: captions, commands and separators read
// back what they wrote, a damaged hot-key offset underlines nothing, and a
// top window that goes with its menu's accelerators in its own table
// leaves no entry naming freed memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_dialog_box.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_stream.h"

namespace {

using WidgetKit::Box;

// Items that use the stream's font reference of none: the application's
// fonts are shared objects that no stream makes anew.
template <class Item>
class Fontless : public Item {
public:
    template <class... Args>
    explicit Fontless(Args&&... args) : Item(std::forward<Args>(args)...) {
        this->font_ = nullptr;
    }
};

class MenuStore : public WidgetKit::Stage {
protected:
    std::vector<uint8_t> saved(const FXObject* object) {
        FXMemoryStream out(app_.get());
        EXPECT_TRUE(out.open(nullptr, FXStreamSave));
        object->save(out);
        const uint64_t used = out.position();
        uint8_t* data = nullptr;
        uint64_t size = 0;
        out.takeBuffer(data, size);
        std::vector<uint8_t> bytes(data, data + used);
        free(data);
        return bytes;
    }
    void loadInto(FXObject* object, std::vector<uint8_t> bytes) {
        FXMemoryStream in(app_.get());
        ASSERT_TRUE(in.open(bytes.data(), bytes.size(), FXStreamLoad));
        object->load(in);
        EXPECT_EQ(in.status(), FXStreamOK);
        EXPECT_EQ(in.position(), bytes.size());
    }
};

TEST_F(MenuStore, ItemsReadBackWhatTheyWrote) {
    auto* owner = keep(new FXShell(app_.get()));
    auto* pane = keep(new FXMenuPane(owner));
    auto* command =
        new Fontless<FXMenuCommand>(pane, FXString(u"&Save\tCtrl+S"), nullptr, nullptr, 0u, 0u);
    command->setSelBackColour(0xFF102030u);
    command->setSelTextColour(0xFF405060u);
    auto* copy = new FXMenuCommand(pane, FXString(u"Other"));
    loadInto(copy, saved(command));
    EXPECT_EQ(FXString::compare(copy->getText(), command->getText()), 0);
    EXPECT_EQ(FXString::compare(copy->getAccelText(), u"Ctrl+S"), 0);
    EXPECT_EQ(copy->getAccelKey(), command->getAccelKey());
    EXPECT_EQ(copy->getHotKeyCode(), command->getHotKeyCode());
    EXPECT_EQ(copy->getHotKeyIndex(), 0);
    EXPECT_EQ(copy->getSelBackColour(), 0xFF102030u);
    EXPECT_EQ(copy->getSelTextColour(), 0xFF405060u);
    EXPECT_EQ(copy->getTextColour(), command->getTextColour());
    // A separator: the window part and its two colours, 8 bytes each.
    auto* rule = new FXMenuSeparator(pane);
    const std::vector<uint8_t> ruleBytes = saved(rule);
    const std::vector<uint8_t> windowBytes = saved(static_cast<const FXWindow*>(owner));
    EXPECT_EQ(ruleBytes.size(), windowBytes.size() + 16);
}

TEST_F(MenuStore, DamagedHotKeyOffsetUnderlinesNothing) {
    auto* owner = keep(new FXShell(app_.get()));
    auto* pane = keep(new FXMenuPane(owner));
    auto* caption = new Fontless<FXMenuCaption>(pane, FXString(u"&Go"));
    std::vector<uint8_t> bytes = saved(caption);
    // The offset follows the hot-key code, before the five 8-byte colours.
    const size_t offset = bytes.size() - 5 * 8 - 4;
    ASSERT_EQ(bytes[offset], 0u);
    bytes[offset] = 0x7f;  // beyond the two units of "Go"
    auto* copy = new FXMenuCaption(pane, FXString(u"X"));
    loadInto(copy, bytes);
    EXPECT_EQ(FXString::compare(copy->getText(), u"Go"), 0);
    EXPECT_EQ(copy->getHotKeyIndex(), -1);
}

TEST_F(MenuStore, TopWindowGoesWithItsMenusAcceleratorsInItsTable) {
    // The table is the top window's own: the menu owned by a widget inside
    // enters its accelerators there, and the window deletes the menu, then
    // its children, then the table (checked by the address sanitizer).
    auto* top = keep(new FXDialogBox(app_.get(), FXString(u"Editor"), DECOR_TITLE));
    auto* widget = new Box(top, 40, 20, 0, true);
    auto* pane = new FXMenuPane(widget);
    AppKit::Recorder heard;
    auto* cut = new FXMenuCommand(pane, FXString(u"Cu&t\tCtrl+X"), nullptr, &heard, 5);
    new FXMenuCommand(pane, FXString(u"&Paste\tCtrl+V"), nullptr, &heard, 6);
    place(top, 10, 10, 120, 80);
    pane->create();
    widget->setFocus();
    ASSERT_TRUE(top->getAccelTable()->hasAccel(cut->getAccelKey()));
    key('x', 0x4);
    pump();
    int32_t fired = 0;
    for (const AppKit::Received& m : heard.received) fired += m.type == MsgCommand && m.id == 5;
    EXPECT_EQ(fired, 1);
    drop(top);
    key('v', 0x4);  // nothing names the deleted items any more
    pump();
    for (const AppKit::Received& m : heard.received)
        EXPECT_FALSE(m.type == MsgCommand && m.id == 6u);
}

}  // namespace
