// Geometry settings: the section a named window reads and writes, the keys
// written (no size that equals the default), the file they land in, and a
// window of the same name taking them back at its first create.
#include <gtest/gtest.h>

#include "kit/boxes.h"
#include "kit/widget_kit.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_settings.h"
#include "toolkit/fx_window_settings.h"

namespace {

using WidgetKit::Box;

bool Same(const FXString& a, const char16_t* b) {
    return FXString::compare(a, b) == 0;
}

class WindowSettings : public WidgetKit::Stage {};

TEST_F(WindowSettings, SectionFollowsTheNamedAncestors) {
    // Composites, which delete their children.
    auto* main = keep(new FXVerticalFrame(root_));
    main->setWindowText(FXString(u"Main"));
    auto* frame = new FXVerticalFrame(main);  // unnamed: adds nothing
    Box* list = new Box(frame, 20, 10);
    list->setWindowText(FXString(u"List"));
    Box* other = new Box(frame, 20, 10);
    other->setWindowText(FXString(u"List"));
    EXPECT_TRUE(Same(FXWindowSettings::sectionOf(main), u"Main"));
    EXPECT_TRUE(Same(FXWindowSettings::sectionOf(list), u"Main.List"));
    // Two windows of one name share their section.
    EXPECT_TRUE(Same(FXWindowSettings::sectionOf(other), u"Main.List"));
    EXPECT_TRUE(FXWindowSettings::sectionOf(frame).empty());
    EXPECT_FALSE(FXWindowSettings(frame).isValid());
    EXPECT_TRUE(FXWindowSettings(list).isValid());

    // The path appends to a text; a window without a name adds neither a
    // name nor a second separator.
    auto* inner = new FXVerticalFrame(frame);
    inner->setWindowText(FXString(u"Panel"));
    Box* deep = new Box(new FXVerticalFrame(inner), 20, 10);
    deep->setWindowText(FXString(u"Deep"));
    struct Case {
        const FXWindow* window;
        const char16_t* want;
        bool named;
    } cases[] = {
        {main, u">Main", true},
        {frame, u">Main.", false},
        {list, u">Main.List", true},
        {deep, u">Main.Panel.Deep", true},
    };
    for (const Case& c : cases) {
        FXString text(u">");
        EXPECT_EQ(fxwindowpath(c.window, text), c.named);
        EXPECT_TRUE(Same(text, c.want));
    }
}

TEST_F(WindowSettings, UnnamedWindowReadsAndWritesNothing) {
    Box* box = keep(new Box(root_, 30, 20));
    box->position(5, 6, 70, 80);
    EXPECT_FALSE(box->saveSettings());
    EXPECT_FALSE(box->loadSettings());
    EXPECT_EQ(box->getWidth(), 70);
}

TEST_F(WindowSettings, WrittenToTheFileAndReadAtTheNextCreate) {
    Box* box = keep(new Box(root_, 30, 20));
    box->setWindowText(FXString(u"Panel"));
    box->create();
    box->position(11, 12, 30, 44);  // default width, other height
    box->hide();
    ASSERT_TRUE(box->saveSettings());
    FXRegistry* reg = app_->getRegistry();
    const FXString sec(u"Panel");
    EXPECT_EQ(reg->readIntEntry(sec, FXString(u"X"), -1), 11);
    EXPECT_EQ(reg->readIntEntry(sec, FXString(u"Y"), -1), 12);
    EXPECT_EQ(reg->readIntEntry(sec, FXString(u"Width"), -1), -1);  // equals the default
    EXPECT_EQ(reg->readIntEntry(sec, FXString(u"Height"), -1), 44);
    EXPECT_EQ(reg->readIntEntry(sec, FXString(u"Shown"), -1), 0);
    ASSERT_TRUE(reg->write());
    {
        FXRegistry again(FXString(u"App"), FXString(u"Vendor"));
        ASSERT_TRUE(again.read());
        EXPECT_EQ(again.readIntEntry(sec, FXString(u"Height"), -1), 44);
        EXPECT_EQ(again.readIntEntry(sec, FXString(u"X"), -1), 11);
    }
    drop(box);

    Box* next = keep(new Box(root_, 30, 20));
    next->setWindowText(FXString(u"Panel"));
    next->position(0, 0, 30, 20);
    EXPECT_TRUE(next->shown());
    next->create();
    EXPECT_EQ(next->getX(), 11);
    EXPECT_EQ(next->getY(), 12);
    EXPECT_EQ(next->getWidth(), 30);
    EXPECT_EQ(next->getHeight(), 44);
    EXPECT_FALSE(next->shown());
    // Read once: a second create after destroy keeps what layout gave it.
    next->destroy();
    next->position(1, 2, 30, 20);
    next->create();
    EXPECT_EQ(next->getHeight(), 20);
}

}  // namespace
