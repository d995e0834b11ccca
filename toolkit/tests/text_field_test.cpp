// Text fields as event scripts: typing in insert and overstrike mode,
// refused edits that beep, selection by mouse and keys, the clipboard and
// the primary selection between two fields, masked text, verification,
// positions for both alignments, one scrolling timer however the pointer
// moves outside during a drag, and the messages the target hears; pictures
// of the main states.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include <unicode/locid.h>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_screen_port.h"
#include "toolkit/fx_text_field.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

constexpr uint32_t kId = 31;
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;
constexpr uint32_t kCtrl = 0x4, kShift = 0x1;

// The default port with its bell counted.
class BellPort : public FXScreenPort {
public:
    void bell() override { bells += 1; }
    int32_t bells = 0;
};

class TextFields : public WidgetKit::Stage {
protected:
    void SetUp() override {
        FXScreenPort::install(&port_);
        WidgetKit::Stage::SetUp();
    }
    void TearDown() override {
        WidgetKit::Stage::TearDown();
        FXScreenPort::install(nullptr);
    }
    // Fields 100 x 22 at (10, 10) and (10, 40) in a frame of their own.
    FXTextField* make(uint32_t options = 0x3000, int32_t columns = 10, int32_t width = 100) {
        if (!top_) top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        const int32_t y = 10 + 30 * int32_t(fields_.size());
        auto* f = new FXTextField(top_, columns, &target_, kId, options | kFixed, 10, y, width, 22);
        fields_.push_back(f);
        place(top_, 0, 0, 200, 100);
        return f;
    }
    // A key that types text.
    void type(const std::string& text) {
        keyRelease(0xffe1, 0);  // no modifiers held
        typeText(text);
    }
    void focusOn(FXTextField* f) {
        press(f->getX() + 50, f->getY() + 10);
        release(f->getX() + 50, f->getY() + 10);
    }
    int32_t count(uint32_t type) const {
        int32_t n = 0;
        for (const AppKit::Received& m : target_.received) n += m.type == type && m.id == kId;
        return n;
    }
    int32_t timers() const {
        int32_t n = 0;
        for (auto* t = app_->core()->timers; t; t = t->next) n += 1;
        return n;
    }
    std::string text(FXTextField* f) const { return Utf8(f->getText()); }

    BellPort port_;
    AppKit::Recorder target_;
    FXPacker* top_ = nullptr;
    std::vector<FXTextField*> fields_;
};

TEST_F(TextFields, TypingInsertOverstrikeAndRefusedEdits) {
    FXTextField* f = make();
    focusOn(f);
    type("abc");
    EXPECT_EQ(text(f), "abc");
    EXPECT_EQ(f->getCursorPos(), 3);
    key(0xff51);  // Left
    key(0xff51);
    type("X");
    EXPECT_EQ(text(f), "aXbc");
    key(0xff63);  // Insert: overstrike
    type("YZW");
    EXPECT_EQ(text(f), "aXYZW") << "overstrike replaces and then appends";
    key(0xff63);
    key(0xff50);  // Home
    const int32_t bells = port_.bells;
    key(0xff08);  // BackSpace at the start
    EXPECT_EQ(port_.bells, bells + 1);
    EXPECT_EQ(text(f), "aXYZW");
    key(0xff57);  // End
    key(0xff1c);  // Delete at the end
    EXPECT_EQ(port_.bells, bells + 2);
    EXPECT_EQ(text(f), "aXYZW");
    key(0xff08);
    EXPECT_EQ(text(f), "aXYZ");
    key(0xff50);
    key(0xff1c);
    EXPECT_EQ(text(f), "XYZ");
}

TEST_F(TextFields, ChangedWhileTypingOneCommandAtReturnOrFocusLossNoneForSetText) {
    FXTextField* f = make();
    FXTextField* g = make();
    focusOn(f);
    target_.received.clear();
    type("12");
    EXPECT_EQ(count(MsgChanged), 2);
    EXPECT_EQ(count(MsgCommand), 0);
    key(0xff0d);
    EXPECT_EQ(count(MsgCommand), 1);
    key(0xff0d);
    EXPECT_EQ(count(MsgCommand), 1) << "a second Return has nothing to commit";
    type("3");
    focusOn(g);
    EXPECT_EQ(count(MsgCommand), 2) << "focus loss commits";
    target_.received.clear();
    f->setText(U("other"));
    f->flushChange();
    EXPECT_TRUE(target_.received.empty());
}

TEST_F(TextFields, SelectionByDragDoubleClickShiftAndKeys) {
    FXTextField* f = make();
    f->setText(U("hello world"));
    focusOn(f);
    key(0xff50);
    key(0xff53, kShift);
    key(0xff53, kShift);
    EXPECT_TRUE(f->hasSelection());
    EXPECT_EQ(f->getAnchorPos(), 0);
    EXPECT_EQ(f->getCursorPos(), 2);
    key(0xff53);  // without Shift the selection goes
    EXPECT_FALSE(f->hasSelection());
    // A drag from the start to the middle.
    const int32_t y = f->getY() + 10;
    press(f->getX() + 3, y);
    const int32_t mid = f->getX() + f->xOfPosition(5);
    motion(mid, y);
    release(mid, y);
    EXPECT_EQ(f->getAnchorPos(), 0);
    EXPECT_EQ(f->getCursorPos(), 5);
    EXPECT_TRUE(f->hasSelection());
    // Shift+click extends from the anchor.
    post(0x02, f->getX() + f->xOfPosition(8), y, kShift);
    post(0x04, f->getX() + f->xOfPosition(8), y, kShift);
    EXPECT_EQ(f->getAnchorPos(), 0);
    EXPECT_EQ(f->getCursorPos(), 8);
    // Control+A selects the whole text.
    key('a', kCtrl);
    EXPECT_EQ(f->getAnchorPos(), 0);
    EXPECT_EQ(f->getCursorPos(), 11);
    // A double click selects everything and starts no drag.
    f->extendSelectionTo(f->getAnchorPos());
    GrEvent e;
    for (int32_t kind : {0x02, 0x04, 0x02, 0x04}) {
        e.type = kind;
        e.x = f->getX() + 20;
        e.y = y;
        time_ += 50;
        e.time = time_;
        feed_->post(e);
        pump();
    }
    EXPECT_TRUE(f->hasSelection());
    EXPECT_EQ(f->getCursorPos(), 11);
    EXPECT_FALSE(f->getFlags() & WINFLAG_PRESSED);
}

TEST_F(TextFields, ClipboardAndPrimarySelectionBetweenTwoFields) {
    FXTextField* a = make();
    FXTextField* b = make();
    a->setText(U("copy me"));
    focusOn(a);
    key('a', kCtrl);
    key('c', kCtrl);
    focusOn(b);
    key('v', kCtrl);
    EXPECT_EQ(text(b), "copy me");
    // Control+X cuts; Shift+Insert pastes.
    key('a', kCtrl);
    key('x', kCtrl);
    EXPECT_EQ(text(b), "");
    post(0x100, 0, 0, kShift, 0xff63);
    post(0x101, 0, 0, kShift, 0xff63);
    EXPECT_EQ(text(b), "copy me");
    // Control+Insert copies too.
    a->setText(U("second"));
    focusOn(a);
    key('a', kCtrl);
    key(0xff63, kCtrl);
    focusOn(b);
    key(0xff57);
    key('v', kCtrl);
    EXPECT_EQ(text(b), "copy mesecond");
    // The middle button pastes the primary selection: select in a, click
    // the middle button in b at its end.
    a->setText(U("primary"));
    a->selectRange(0, 3);
    ASSERT_TRUE(a->hasSelection());
    b->setText(U("x"));
    post(0x20, b->getX() + 90, b->getY() + 10);
    post(0x40, b->getX() + 90, b->getY() + 10);
    EXPECT_EQ(text(b), "xpri");
    FXString got;
    ASSERT_TRUE(b->getDNDText(0, app_->registerDragType(U("text/plain;charset=utf-16")), got));
    EXPECT_EQ(Utf8(got), "pri");
}

TEST_F(TextFields, ReadOnlyFieldMovesCaretCopiesAndRefusesEdits) {
    FXTextField* f = make(0x3000 | FIELD_READ_ONLY);
    FXTextField* g = make();
    f->setText(U("fixed"));
    focusOn(f);
    key(0xff50);
    key(0xff53);
    EXPECT_EQ(f->getCursorPos(), 1);
    const int32_t bells = port_.bells;
    type("z");
    key(0xff08);
    key('v', kCtrl);
    key('x', kCtrl);
    EXPECT_EQ(text(f), "fixed");
    EXPECT_EQ(port_.bells, bells + 4);
    key('a', kCtrl);
    key('c', kCtrl);
    key(0xff63);  // Insert still toggles overstrike
    EXPECT_TRUE(f->getTextStyle() & FIELD_OVERSTRIKE);
    focusOn(g);
    key('v', kCtrl);
    EXPECT_EQ(text(g), "fixed");
}

TEST_F(TextFields, VerificationTables) {
    const struct {
        uint32_t style;
        int32_t columns;
        const char* text;
        bool accepted;
    } cases[] = {
        {FIELD_INTEGER, 0, "  42  ", true},  {FIELD_INTEGER, 0, "-", true},
        {FIELD_INTEGER, 0, "", true},        {FIELD_INTEGER, 0, "+17", true},
        {FIELD_INTEGER, 0, "1 2", false},    {FIELD_INTEGER, 0, "1.5", false},
        {FIELD_INTEGER, 0, "x", false},      {FIELD_REAL, 0, "-1.5e+10", true},
        {FIELD_REAL, 0, ".", true},          {FIELD_REAL, 0, "3E", true},
        {FIELD_REAL, 0, " 2.5 ", true},      {FIELD_REAL, 0, "1.2.3", false},
        {FIELD_REAL, 0, "e5x", false},       {FIELD_LIMITED, 5, "abcde", true},
        {FIELD_LIMITED, 5, "abcdef", false}, {0, 0, "anything at all", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FXTextField::acceptsText(U(c.text), c.style, c.columns), c.accepted);
    }
}

TEST_F(TextFields, LimitedFieldTakesTheFifthCharacterAndBeepsAtTheSixth) {
    FXTextField* f = make(0x3000 | FIELD_LIMITED, 5);
    focusOn(f);
    const int32_t bells = port_.bells;
    type("abcdef");
    EXPECT_EQ(text(f), "abcde");
    EXPECT_EQ(port_.bells, bells + 1);
}

TEST_F(TextFields, IntegerFieldTakesTheLocalesGroupingSeparator) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        icu::Locale::setDefault(icu::Locale(locale), status);
        ASSERT_TRUE(U_SUCCESS(status));
        const char* grouped = std::string(locale) == "de_DE" ? "12.345" : "12,345";
        EXPECT_TRUE(FXTextField::acceptsText(U(grouped), FIELD_INTEGER, 0));
        // Typing a digit into the grouped value of a spinner's field.
        FXTextField* f = make(0x3000 | FIELD_INTEGER);
        f->setText(U(grouped));
        focusOn(f);
        key(0xff57);
        type("6");
        EXPECT_EQ(text(f), std::string(grouped) + "6");
    }
    icu::Locale::setDefault(saved, status);
}

TEST_F(TextFields, PasswordFieldNeverGivesOutItsText) {
    FXTextField* f = make(0x3000 | FIELD_PASSWORD);
    FXTextField* g = make();
    focusOn(f);
    type("secret");
    key('a', kCtrl);
    key('c', kCtrl);
    const uint32_t textType = app_->registerDragType(U("text/plain;charset=utf-16"));
    FXString primary;
    ASSERT_TRUE(g->getDNDText(0, textType, primary));
    EXPECT_EQ(primary, FXString(0, 0x25CF, 6));
    focusOn(g);
    key('v', kCtrl);
    EXPECT_EQ(g->getText(), FXString(0, 0x25CF, 6));
    EXPECT_EQ(text(f), "secret");
}

TEST_F(TextFields, PositionsForLeftAndRightAlignedText) {
    // The bitmap font of the application and a scalable one (the face at a
    // size the bitmap set does not have).
    std::unique_ptr<FXFontDevice> scalable(
        new FXFontDevice(app_.get(), U("helvetica"), 12, 400, 1, 0, 0, 0));
    scalable->create();
    ASSERT_TRUE(scalable->isCreated());
    ASSERT_NE(scalable->getTextWidth(u"abcdefgh", 8),
              app_->getFont(0)->getTextWidth(u"abcdefgh", 8))
        << "a font of its own";
    for (FXFont* use : {static_cast<FXFont*>(nullptr), static_cast<FXFont*>(scalable.get())}) {
        for (uint32_t justify : {0u, 0x10000u}) {
            SCOPED_TRACE(use ? "scalable font" : "bitmap font");
            SCOPED_TRACE(justify);
            FXTextField* f = make(0x3000 | justify);
            if (use) f->setFont(use);
            const int32_t b = f->getBorderWidth(), pl = f->getPaddingLeft(),
                          pr = f->getPaddingRight();
            // Empty: every x gives 0 and the caret stands at the edge.
            EXPECT_EQ(f->positionAtX(50), 0);
            EXPECT_EQ(f->xOfPosition(0), justify ? f->getWidth() - b - pr : b + pl);
            f->setText(U("abcdef"));
            FXFont* font = f->getFont();
            const int32_t wa = font->getTextWidth(u"a", 1);
            for (int32_t pos = 0; pos <= 6; ++pos) {
                const int32_t x = f->xOfPosition(pos);
                EXPECT_EQ(f->positionAtX(x), pos) << pos;
            }
            if (!justify)
                EXPECT_EQ(f->xOfPosition(1), b + pl + wa);
            else
                EXPECT_EQ(f->xOfPosition(6), f->getWidth() - b - pr);
            // A long text scrolls to keep the cursor in view.
            f->setText(U("a fairly long line of text that will not fit"));
            focusOn(f);
            key(justify ? 0xff50 : 0xff57);
            const int32_t caret = f->xOfPosition(f->getCursorPos());
            EXPECT_GE(caret, b + pl);
            EXPECT_LE(caret, f->getWidth() - b - pr);
            EXPECT_NE(f->getShift(), 0);
            // The scalable font goes with the test; the field keeps none of it.
            if (use) f->setFont(app_->getFont(0));
        }
    }
}

TEST_F(TextFields, DragOutsideRunsOneTimerWhateverTheMotion) {
    FXTextField* f = make(0x3000, 10, 60);
    f->setText(U("a line much longer than the little field can show"));
    focusOn(f);
    key(0xff50);
    const int32_t y = f->getY() + 10;
    const int32_t base = timers();
    press(f->getX() + 5, y);
    for (int32_t i = 0; i < 10; ++i) motion(f->getX() + 80 + i, y);
    EXPECT_EQ(timers(), base + 1) << "ten motions outside, one scrolling timer";
    EXPECT_TRUE(f->scrollTimerRunning());
    release(f->getX() + 90, y);
    EXPECT_FALSE(f->scrollTimerRunning());
    EXPECT_EQ(timers(), base);
}

class TextFieldPictures : public TextFields {};

TEST_F(TextFieldPictures, States) {
    FXTextField* empty = make();
    FXTextField* full = make();
    full->setText(U("Some text"));
    FXTextField* selected = make();
    selected->setText(U("Selected"));
    selected->selectRange(0, 4);
    pump();
    // Selection without the focus.
    EXPECT_TRUE(MatchesReference("text_field_empty", grab(empty)));
    EXPECT_TRUE(MatchesReference("text_field_text", grab(full)));
    EXPECT_TRUE(MatchesReference("text_field_selected_unfocused", grab(selected)));
    // With the focus: the caret is shown at once.
    focusOn(full);
    key(0xff57);
    pump();
    EXPECT_TRUE(full->getFlags() & WINFLAG_CARET);
    EXPECT_TRUE(MatchesReference("text_field_caret", grab(full)));
    focusOn(selected);
    selected->selectRange(0, 4);
    pump();
    EXPECT_TRUE(MatchesReference("text_field_selected_focused", grab(selected)));
}

TEST_F(TextFieldPictures, PasswordAndDisabled) {
    FXTextField* pw = make(0x3000 | FIELD_PASSWORD);
    pw->setText(U("abc"));
    FXTextField* off = make();
    off->setText(U("Disabled"));
    off->disable();
    pump();
    EXPECT_TRUE(MatchesReference("text_field_password", grab(pw)));
    EXPECT_TRUE(MatchesReference("text_field_disabled", grab(off)));
}

TEST_F(TextFields, SaveAndLoadKeepTextColoursColumnsAndTexts) {
    FXTextField* f = make(0x3000, 12);
    f->setText(U("hello world"));
    f->setTextColor(0xff010203);
    f->setSelBackColor(0xff040506);
    f->setSelTextColor(0xff070809);
    f->setHelpText(U("help"));
    f->setTipText(U("tip"));
    f->setPaddingLeft(7);
    f->setPaddingTop(5);
    FXTextField* copy = make(0x3000, 3);
    copy->setText(U("a much longer text than the loaded one"));
    copy->moveCursor(30);
    EXPECT_TRUE(WidgetKit::LoadInto(app_.get(), copy, WidgetKit::Saved(app_.get(), f)));
    EXPECT_EQ(Utf8(copy->getText()), "hello world");
    EXPECT_EQ(copy->getTextColor(), 0xff010203u);
    EXPECT_EQ(copy->getSelBackColor(), 0xff040506u);
    EXPECT_EQ(copy->getNumColumns(), 12);
    EXPECT_EQ(Utf8(copy->getHelpText()), "help");
    EXPECT_EQ(Utf8(copy->getTipText()), "tip");
    // The frame's part comes along: paddings and border, and with them the
    // field's size.
    EXPECT_EQ(copy->getPaddingLeft(), 7);
    EXPECT_EQ(copy->getPaddingTop(), 5);
    EXPECT_EQ(copy->getBorderWidth(), f->getBorderWidth());
    EXPECT_EQ(copy->getDefaultWidth(), f->getDefaultWidth());
    EXPECT_EQ(copy->getDefaultHeight(0), f->getDefaultHeight(0));
    // The caret stays inside the loaded text, and the field paints with the
    // font it loaded.
    EXPECT_LE(copy->getCursorPos(), 11);
    ASSERT_NE(copy->getFont(), nullptr);
    EXPECT_TRUE(copy->getFont()->isCreated());
    // The font the stream made is the application's to delete.
    const std::vector<FXFont*>& kept = app_->core()->loadedFonts;
    EXPECT_NE(std::find(kept.begin(), kept.end(), copy->getFont()), kept.end());
    pump();
    // A stream cut short is reported, not believed.
    std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), f);
    bytes.resize(bytes.size() - 3);
    EXPECT_FALSE(WidgetKit::LoadInto(app_.get(), copy, bytes));
}

// A field without click editing leaves the click to an enclosing widget
// (the answer 0), after offering it to its target; its caret and selection
// stay where they were.
TEST_F(TextFields, ANoClickEditFieldLeavesTheClickAlone) {
    FXTextField* f = make(0x3000 | FIELD_NO_CLICK_EDIT);
    f->setText(U("abcdef"));
    f->moveCursor(2);
    FXEventRecord e;
    e.type = MsgLeftButtonPress;
    e.winX = 90;
    e.winY = 10;
    e.click = 1;
    target_.received.clear();
    EXPECT_EQ(f->handleMessage(nullptr, FXSEL(MsgLeftButtonPress, 0), &e), 0);
    EXPECT_EQ(count(MsgLeftButtonPress), 1) << "the target was asked first";
    EXPECT_EQ(f->getCursorPos(), 2);
    e.type = MsgLeftButtonRelease;
    f->handleMessage(nullptr, FXSEL(MsgLeftButtonRelease, 0), &e);
}

// The selection and clipboard messages reach the field's target as they
// reach any window's, besides what the field does with them.
TEST_F(TextFields, SelectionAndClipboardMessagesReachTheTarget) {
    FXTextField* a = make();
    FXTextField* b = make();
    a->setText(U("first"));
    b->setText(U("second"));
    focusOn(a);
    key(0x61, kCtrl);
    key(0x63, kCtrl);
    target_.received.clear();
    // The other field takes the selection and the clipboard over.
    focusOn(b);
    key(0x61, kCtrl);
    key(0x63, kCtrl);
    EXPECT_GE(count(MsgSelectionLost), 1);
    EXPECT_GE(count(MsgSelectionGained), 1);
    EXPECT_GE(count(MsgClipboardLost), 1);
    EXPECT_GE(count(MsgClipboardGained), 1);
}

}  // namespace
