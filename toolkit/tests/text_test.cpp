// The multi-line editor as event scripts: random key edits against a plain
// model of text, selection, anchor and cursor; rows with word wrap against
// the line-break iterator run over the whole text; collated search;
// brackets and blocks; re-indentation; the maximum length; the clipboard
// and drag and drop between two editors; read-only editors; a 20 MB log;
// damaged streams; pictures of the main states.
#include <gtest/gtest.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kit/widget_kit.h"
#include "test_kit.h"
#include "toolkit/fx_app_core.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_screen_port.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_text.h"

namespace {

using ToolkitTest::U;
using ToolkitTest::Utf8;

// The tests compute click points, wrap widths and page sizes from the numbers given to make, so
// the packer must leave position and size exactly as passed.
constexpr uint32_t kFixed = HINT_FIXED_X | HINT_FIXED_Y | HINT_FIXED_WIDTH | HINT_FIXED_HEIGHT;
constexpr uint32_t kCtrl = 0x4, kShift = 0x1;
constexpr int32_t kLeft = 0xff51, kRight = 0xff53, kHome = 0xff50, kEnd = 0xff57;
constexpr int32_t kBackSpace = 0xff08, kDelete = 0xff1c, kReturn = 0xff0d;

// Counts rings instead of sounding them. Tests note the counter before a group of actions and
// compare it afterwards, so rings from earlier steps don't matter.
class BellPort : public FXScreenPort {
public:
    void bell() override { bells += 1; }
    int32_t bells = 0;
};

class Texts : public WidgetKit::Stage {
protected:
    // The port goes in before the stage is set up and comes out after the stage is torn down, so
    // it is in place for the whole life of the widgets. Removing it at the end matters because
    // port_ is a member and dies with the fixture.
    void SetUp() override {
        FXScreenPort::install(&port_);
        WidgetKit::Stage::SetUp();
    }
    void TearDown() override {
        WidgetKit::Stage::TearDown();
        FXScreenPort::install(nullptr);
    }
    // The packer is built on the first call and shared by later ones, so several editors can stand
    // side by side. A test that drops top_ must also set it to null, or the next call would hang
    // its editor on the dropped packer. Placing the packer again on each call lays out the newly
    // added child.
    FXText* make(uint32_t options, int32_t x, int32_t y, int32_t w, int32_t h) {
        if (!top_) top_ = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
        auto* t = new FXText(top_, &target_, 7, options | kFixed, x, y, w, h);
        place(top_, 0, 0, int32_t(kW), int32_t(kH));
        return t;
    }
    // Takes coordinates relative to the window and adds its screen origin, because events are
    // posted in screen coordinates. Both events fall on the same point, so the pair is a click and
    // not a drag.
    void click(FXWindow* w, int32_t x, int32_t y, uint32_t state = 0) {
        int32_t ox = 0, oy = 0;
        w->screenOrigin(ox, oy);
        post(0x02, ox + x, oy + y, state);
        post(0x04, ox + x, oy + y, state);
    }
    void type(const std::string& s) {
        keyRelease(0xffe1, 0);
        typeText(s);
    }

    BellPort port_;
    AppKit::Recorder target_;
    // Null means that no packer exists yet and make has to build one.
    FXPacker* top_ = nullptr;
};

// --- random edits against a model ---

struct Model {
    std::u16string text;
    // Offsets in UTF-16 units, from 0 to the length of the text. The selection runs from selStart
    // up to but not including selEnd and is empty when they are equal; its position still counts
    // then, since the test compares it with the widget's.
    int32_t cursor = 0, anchor = 0, selStart = 0, selEnd = 0;

    // A position just after a newline is its own line start: in "ab\ncd" both 3 and 4 give 3,
    // while 2, on the newline, gives 0.
    int32_t lineStart(int32_t p) const {
        while (p > 0 && text[size_t(p - 1)] != u'\n') --p;
        return p;
    }
    // Stops on the newline itself or at the end of the text: in "ab\ncd" position 0 gives 2 and
    // position 3 gives 5.
    int32_t lineEnd(int32_t p) const {
        while (p < int32_t(text.size()) && text[size_t(p)] != u'\n') ++p;
        return p;
    }
    // Replaces d units at p and carries the four positions along, so callers need to correct them
    // only where the editor puts them somewhere else.
    void replace(int32_t p, int32_t d, const std::u16string& s) {
        text.replace(size_t(p), size_t(d), s);
        const int32_t n = int32_t(s.size());
        // Positions at or after the end of the replaced range shift by n - d, those inside it go
        // to the end of the new text, and those before it stay. Replacing 3 units at 2 by one unit
        // takes 7 to 5, 3 to 3 and leaves 1. With d = 0 a position equal to p moves behind the
        // insertion, which is how the cursor advances while typing.
        auto moved = [&](int32_t v) { return v >= p + d ? v + n - d : v >= p ? p + n : v; };
        cursor = moved(cursor);
        anchor = moved(anchor);
        selStart = moved(selStart);
        selEnd = moved(selEnd);
    }
    // Both ends count as inside, so a cursor resting on either edge of a selection, where extend
    // leaves it, makes the next edit replace the selected text.
    bool selected(int32_t p) const { return selStart < selEnd && selStart <= p && p <= selEnd; }
    // Collapses to the anchor, not to the cursor. An already empty selection stays where it is,
    // even when the anchor has moved on since.
    void deselect() {
        if (selStart < selEnd) selStart = selEnd = anchor;
    }
    // Callers check selected(cursor) first. With the cursor inside the range or on its edge,
    // replace brings it to the old selStart, and the other three positions are then gathered
    // there.
    void deleteSelection() {
        replace(selStart, selEnd - selStart, u"");
        selStart = selEnd = anchor = cursor;
    }
    // The selection spans anchor and cursor in either order: anchor 5 and cursor 2 select from 2
    // to 5. When the two meet, it becomes empty at that point.
    void extend() {
        const int32_t s = std::min(anchor, cursor), e = std::max(anchor, cursor);
        if (s == selStart && e == selEnd) return;
        selStart = s;
        selEnd = s >= e ? s : e;
    }
    // The order matters: deselect must run while the anchor still has its old value. With anchor
    // 2, cursor 5 and the selection from 2 to 5, a plain Right leaves an empty selection at 2 but
    // puts cursor and anchor at 6. Moving the anchor first would put the empty selection at 6.
    void move(int32_t to, bool shift) {
        if (!shift) deselect();
        // Left at the start asks for -1 and Right at the end for one past the length; clamping
        // turns both into staying put.
        cursor = std::clamp(to, 0, int32_t(text.size()));
        if (shift)
            extend();
        else
            anchor = cursor;
    }
};

// The parameter is the option word handed to make, so one script runs on a plain and on a wrapping
// editor.
class TextModels : public Texts, public ::testing::WithParamInterface<uint32_t> {};

// Each step sends one key to the widget, replays its effect on the model and compares text and
// positions at once, so a failure names the first step at which the two part. Out of 100 steps
// about 50 type a character, 6 press Return, 9 delete and 35 move the cursor.
TEST_P(TextModels, RandomKeyEditsMatchThePlainModel) {
    FXText* t = make(GetParam(), 0, 0, 200, 120);
    // Narrow rows, so that edits wrap and unwrap them all the time.
    t->setWrapColumns(6);
    // The click puts the editor in focus for the key events. The text is still empty, so the
    // cursor remains at 0, where the model starts.
    click(t, 10, 10);
    Model m;
    // The seed is fixed and the raw output is reduced with %, not passed through a library
    // distribution, whose results may differ between standard libraries. The script is therefore
    // the same on each run.
    std::mt19937 rng(20261228);
    const char16_t letters[] = u"abcdefgh ij(k)l mn ";
    for (int32_t step = 0; step < 2500; ++step) {
        const uint32_t r = rng() % 100;
        const int32_t len = int32_t(m.text.size());
        if (r < 50) {
            // The array has 20 elements with its terminator, so the index runs from 0 to 18. Three
            // of the 19 characters are spaces, which gives the wrapping editor places to break.
            const char16_t ch = letters[rng() % (sizeof(letters) / 2 - 1)];
            type(std::string(1, char(ch)));
            if (m.selected(m.cursor))
                m.deleteSelection();
            else
                m.deselect();
            m.replace(m.cursor, 0, std::u16string(1, ch));
        } else if (r < 56) {
            key(kReturn);
            if (m.selected(m.cursor))
                m.deleteSelection();
            else
                m.deselect();
            m.replace(m.cursor, 0, u"\n");
        } else if (r < 65) {
            // 56 to 60 are BackSpace, 61 to 64 Delete.
            const bool back = r < 61;
            key(back ? kBackSpace : kDelete);
            // With a selection both keys do the same: they remove it and nothing beside it.
            if (m.selected(m.cursor)) {
                m.deleteSelection();
            } else {
                m.deselect();
                // BackSpace at the start and Delete at the end change no text and leave the anchor
                // alone.
                if (back && m.cursor > 0) {
                    m.replace(m.cursor - 1, 1, u"");
                    m.anchor = m.cursor;
                } else if (!back && m.cursor < len) {
                    // The cursor stays at its position, since it is the start of the removed unit;
                    // only what follows moves up.
                    m.replace(m.cursor, 1, u"");
                    m.anchor = m.cursor;
                }
            }
        } else {
            const bool shift = rng() % 5 == 0;
            // Nine moves in ten are Left, Right, Home or End. Jumps to the ends of the text are
            // kept rare, so that edits mostly happen in its middle.
            const uint32_t which = rng() % 20 < 18 ? rng() % 4 : 4 + rng() % 2;
            // Rows are lines unless they wrap; wrapped rows are judged
            // against the line-break iterator elsewhere.
            const bool wrapped = GetParam() & TEXT_WORDWRAP;
            const uint32_t state = shift ? kShift : 0;
            int32_t to = m.cursor;
            if (which == 0) {
                key(kLeft, state);
                to = m.cursor - 1;
            } else if (which == 1) {
                key(kRight, state);
                to = m.cursor + 1;
            } else if (which == 2) {
                key(kHome, state);
                // Asked after the key was handled, but with the model's old cursor. Home changes
                // no text, so the row found is still the one the cursor was on. The same holds for
                // End below.
                to = wrapped ? t->rowStart(m.cursor) : m.lineStart(m.cursor);
            } else if (which == 3) {
                key(kEnd, state);
                to = wrapped ? t->rowEnd(m.cursor) : m.lineEnd(m.cursor);
            } else if (which == 4) {
                key(kHome, state | kCtrl);
                to = 0;
            } else {
                key(kEnd, state | kCtrl);
                to = len;
            }
            m.move(to, shift);
        }
        ASSERT_EQ(Utf8(t->getText()),
                  Utf8(FXString::fromUtf16(m.text.data(), int32_t(m.text.size()))))
            << "step " << step;
        ASSERT_EQ(t->getCursorPos(), m.cursor) << "step " << step;
        ASSERT_EQ(t->getAnchorPos(), m.anchor) << "step " << step;
        ASSERT_EQ(t->getSelStartPos(), m.selStart) << "step " << step;
        ASSERT_EQ(t->getSelEndPos(), m.selEnd) << "step " << step;
        // The rows kept edit by edit are the rows counted afresh.
        ASSERT_EQ(t->getNumRows(), t->countRows(0, t->getLength() + 1)) << "step " << step;
        // Counting the rows that begin before the cursor's own row gives its index from 0.
        ASSERT_EQ(t->getCursorRow(), t->countRows(0, t->rowStart(t->getCursorPos())))
            << "step " << step;
        ASSERT_EQ(t->getCursorColumn(), t->getCursorPos() - t->rowStart(t->getCursorPos()));
    }
    // Guards the test itself: a script that kept the text nearly empty would compare very little.
    EXPECT_GT(m.text.size(), 100u);
    if (GetParam() & TEXT_WORDWRAP) {
        // More rows than lines proves that wrapping really took place during the run.
        EXPECT_GT(t->getNumRows(), t->countLines(0, t->getLength() + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndWrapped, TextModels,
                         ::testing::Values(0u, TEXT_WORDWRAP | TEXT_FIXEDWRAP));

// --- rows with word wrap ---

// Row starts of a text as the line-break iterator over the whole text and
// the font's widths give them.
std::vector<int32_t> ModelRows(FXApp* app, const std::u16string& text, int32_t wrap, FXFont* font) {
    // The application's iterator is shared, and setText would change it for its other users; the
    // clone belongs to this function.
    std::unique_ptr<icu::BreakIterator> bi(app->getLineBreaker()->clone());
    // This constructor makes an alias of the units and doesn't copy them, which counts for the
    // large log; false says that no terminator is promised. The text must outlive the string.
    const icu::UnicodeString whole(false, text.data(), int32_t(text.size()));
    bi->setText(whole);
    const int32_t n = int32_t(text.size());
    auto width = [&](int32_t a, int32_t b) {
        return b > a ? font->getTextWidth(text.data() + a, b - a) : 0;
    };
    std::vector<int32_t> rows;
    int32_t s = 0;
    // The <= gives a text that ends in a newline its last, empty row: "a\n" has rows at 0 and 2.
    // An empty text has one row at 0.
    while (s <= n) {
        rows.push_back(s);
        int32_t le = s;
        while (le < n && text[size_t(le)] != u'\n') ++le;
        // taken is the last break that was accepted for this row, -1 while there is none. next
        // starts as the beginning of the following line, which stands if the iterator has no break
        // left.
        int32_t taken = -1, next = le + 1;
        // Extends the row from break to break until it is too wide or the line ends. With 10 per
        // character and a wrap width of 50, "aaa bbb" accepts the break at 4 (30 without the
        // space), then finds 70 at the line's end and starts the next row at 4.
        for (int32_t b = bi->following(s); b != icu::BreakIterator::DONE; b = bi->next()) {
            // The iterator reports the break behind a newline, while the row's text ends in front
            // of it.
            const int32_t e = std::min(b, le);
            int32_t w = width(s, e);
            // One space at the end of a row may hang over the edge, so its width isn't counted.
            if (e > s && text[size_t(e - 1)] == u' ') w -= font->getTextWidth(u" ", 1);
            if (e >= le) {
                // The rest of the line fits, or it is a single piece that can't be broken;
                // otherwise the row ends at the last accepted break.
                next = (taken < 0 || w <= wrap) ? le + 1 : taken;
                break;
            }
            // The first piece is accepted however wide it is, so a word wider than the window gets
            // a row of its own and each pass moves forward.
            if (taken >= 0 && w > wrap) {
                next = taken;
                break;
            }
            taken = e;
        }
        s = next;
    }
    return rows;
}

// Follows the widget's own nextRow for as many rows as it claims to have, so a wrong count shows
// up as well as a wrong start.
std::vector<int32_t> WidgetRows(FXText* t) {
    std::vector<int32_t> rows;
    int32_t s = 0;
    for (int32_t i = 0; i < t->getNumRows(); ++i) {
        rows.push_back(s);
        s = t->nextRow(s);
    }
    return rows;
}

TEST_F(Texts, WrappedRowsAreTheLineBreakIteratorsWithinTheWidth) {
    // Covers an empty line, hyphens that allow breaks inside a word, parentheses that stay with
    // their words, and a long word without a break inside.
    const std::string text =
        "The quick brown fox jumps over the lazy dog. Pack my box with five dozen "
        "liquor jugs!\n\nA-very-long-hyphenated-word-that-cannot-fit anywhere at all "
        "and then some (parenthesised words) too.\nshort\n"
        "Supercalifragilisticexpialidocious and tiny words a b c d e f g h i j k l m.";
    const FXString s = U(text);
    const std::u16string units(s.text(), size_t(s.length()));
    for (int32_t width : {60, 100, 157, 240}) {
        SCOPED_TRACE(width);
        FXText* t = make(TEXT_WORDWRAP, 0, 0, width, 200);
        t->setText(s);
        pump();
        // Worked out here and not asked of the widget, so the model doesn't inherit a mistake from
        // it: the width less 3 on either side and the scroll bar. At 60 that leaves 54 less the
        // bar.
        const int32_t wrap = width - 3 - 3 - t->verticalScrollbar()->getDefaultWidth();
        EXPECT_EQ(t->getWrapWidth(), wrap);
        const std::vector<int32_t> want = ModelRows(app_.get(), units, wrap, t->getFont());
        EXPECT_EQ(WidgetRows(t), want);
        EXPECT_EQ(t->getNumRows(), int32_t(want.size()));
        // The text has four newlines and so five lines; a sixth row proves that at least one line
        // was wrapped.
        EXPECT_GT(t->getNumRows(), 5);
        drop(top_);
        top_ = nullptr;
    }
}

// --- keys ---

TEST_F(Texts, KeysSelectToggleAndMoveByRowsAndPages) {
    FXText* t = make(0, 0, 0, 200, 100);
    click(t, 10, 10);
    std::string text;
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + (i < 39 ? "\n" : "");
    t->setText(U(text));
    key(kHome, kCtrl);
    key(0x61, kCtrl);
    EXPECT_EQ(t->getSelStartPos(), 0);
    EXPECT_EQ(t->getSelEndPos(), t->getLength()) << "Ctrl+A";
    key(kHome, kCtrl);
    EXPECT_EQ(t->getSelEndPos(), t->getSelStartPos()) << "a plain move clears the selection";
    key(kRight);
    key(kRight);
    key(0xff54, kShift);  // Shift+Down: one row more selected
    EXPECT_EQ(t->getSelStartPos(), 2);
    EXPECT_EQ(t->getSelEndPos(), 9);
    EXPECT_EQ(t->getAnchorPos(), 2);
    key(0xff54);  // Down: no selection, the anchor follows
    EXPECT_EQ(t->getSelEndPos(), t->getSelStartPos());
    EXPECT_EQ(t->getCursorPos(), 16);
    EXPECT_EQ(t->getAnchorPos(), 16);
    EXPECT_EQ(t->getCursorRow(), 2);
    // Page Down: the cursor and the top row by the same rows.
    const int32_t page = t->getViewHeight() / t->rowHeight();
    const int32_t top = t->getTopRow();
    key(0xff56);
    EXPECT_EQ(t->getCursorRow(), 2 + page);
    EXPECT_EQ(t->getTopRow(), top + page);
    EXPECT_EQ(t->getCursorColumn(), 2) << "the column is kept";
    // A position already shown: bringing it into view scrolls nothing.
    const int32_t sy = t->getScrollY(), sx = t->getScrollX();
    t->bringIntoView(t->getCursorPos());
    EXPECT_EQ(t->getScrollY(), sy);
    EXPECT_EQ(t->getScrollX(), sx);
    // Insert toggles overstrike: typing replaces.
    t->setText(U("abcdef"));
    key(kHome);
    key(0xff63);
    type("XY");
    EXPECT_EQ(Utf8(t->getText()), "XYcdef");
    key(0xff63);
    type("Z");
    // The first two characters overwrote a and b, leaving the cursor at 2, where Z is now inserted
    // in front of c.
    EXPECT_EQ(Utf8(t->getText()), "XYZcdef");
    // Ctrl+BackSpace removes the word before the cursor.
    key(kEnd);
    type(" more");
    key(kBackSpace, kCtrl);
    // The space before the removed word stays.
    EXPECT_EQ(Utf8(t->getText()), "XYZcdef ");
}

// The visible row table against the rows walked afresh from the start.
void ExpectRowTableIsFresh(FXText* t) {
    // Walks down from the start of the text, independent of the row starts the widget keeps for
    // its view.
    int32_t s = t->nextRow(0, t->getTopRow());
    EXPECT_EQ(t->getTopPos(), s);
    // The <= also checks the entry behind the last visible row, which marks where that row ends.
    for (int32_t i = 0; i <= t->getNumVisibleRows(); ++i) {
        const bool exists = t->getTopRow() + i < t->getNumRows();
        // Entries for rows beyond the end of the text must hold its length.
        EXPECT_EQ(t->getVisibleRowStart(i), exists ? s : t->getLength()) << "visible row " << i;
        s = t->nextRow(s);
    }
}

// No newline follows the last line, so the result has exactly n lines and no empty one at the end.
std::string Lines(int32_t n, const char* prefix = "line ") {
    std::string text;
    for (int32_t i = 0; i < n; ++i) text += prefix + std::to_string(i) + (i + 1 < n ? "\n" : "");
    return text;
}

// Edits made by the program while the view shows the middle of a text: one
// above the view leaves what is shown in place, one from above the view into
// it keeps the text after it on its screen row, one that reaches the last
// visible row keeps the top row number, one below changes nothing shown.
TEST_F(Texts, EditsAroundTheViewKeepWhatIsShownInPlace) {
    struct Case {
        const char* name;
        int32_t fromLine, lines;  // whole lines replaced, from the start of fromLine
        const char* with;
        int32_t topRow;       // row shown at the top after the edit
        const char* topText;  // text of that row
    };
    // 40 one-row lines, the view scrolled to show line 10 at the top.
    const Case cases[] = {
        {"above", 2, 1, "a\nb\nc\n", 12, "line 10"},
        {"into the view, fewer rows", 8, 4, "", 6, "line 6"},
        {"into the view, more rows", 9, 2, "x0\nx1\nx2\nx3\nx4\n", 13, "x4"},
        {"past the last visible row", 5, 20, "y\n", 10, "line 29"},
        {"the top row gone", 3, 37, "end", 0, "line 0"},
        {"below", 30, 2, "z\n", 10, "line 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FXText* t = make(0, 0, 0, 200, 100);
        t->setText(U(Lines(40)));
        pump();
        click(t, 10, 10);
        for (int i = 0; i < 10; ++i) key(0xff54, kCtrl);  // Ctrl+Down scrolls one row
        ASSERT_EQ(t->getTopRow(), 10);
        ASSERT_LT(10 + t->getNumVisibleRows(), 30);
        const int32_t scrolled = t->getScrollY();
        const int32_t from = t->nextLine(0, c.fromLine);
        const int32_t to = std::min(t->nextLine(from, c.lines), t->getLength());
        t->replaceText(from, to - from, U(c.with), true);
        pump();
        EXPECT_EQ(t->getTopRow(), c.topRow);
        EXPECT_EQ(Utf8(t->extractText(t->getTopPos(), t->lineEnd(t->getTopPos()) - t->getTopPos())),
                  c.topText);
        // The offset gets smaller as the view moves down. A top row of 12 means two row heights
        // less than before, one of 6 four more. The shift is by whole rows, so a partly shown top
        // row stays equally cut.
        EXPECT_EQ(t->getScrollY(), c.topRow == 0 ? 0 : scrolled - (c.topRow - 10) * t->rowHeight());
        // The scroll bar counts the same distance with the opposite sign.
        EXPECT_EQ(-t->verticalScrollbar()->getPosition(), t->getScrollY());
        ExpectRowTableIsFresh(t);
        EXPECT_EQ(t->getNumRows(), t->countRows(0, t->getLength() + 1));
        drop(top_);
        top_ = nullptr;
    }
}

// Scrolling by keys and by the scroll bar's arrows, wrapped and not: the row
// starts kept from before the scroll are the rows counted afresh.
TEST_F(Texts, ScrollingKeepsTheVisibleRowStartsRight) {
    for (uint32_t options : {0u, uint32_t(TEXT_WORDWRAP)}) {
        SCOPED_TRACE(options);
        FXText* t = make(options, 0, 0, 160, 100);
        t->setText(U(Lines(60, "a few words on row number ")));
        pump();
        click(t, 10, 10);
        // Enough rows that the first page moves have somewhere to go and don't just stop at the
        // end.
        ASSERT_GT(t->getNumRows(), 3 * t->getNumVisibleRows());
        struct Step {
            int32_t code;
            uint32_t state;
            int32_t times;
        };
        // Short scrolls, after which many of the old row starts are still in view, alternate with
        // pages and jumps to the ends, after which few or none are.
        const Step steps[] = {{0xff54, kCtrl, 3}, {0xff56, 0, 1},     {0xff52, kCtrl, 2},
                              {0xff56, 0, 3},     {0xff55, 0, 1},     {0xff52, kCtrl, 1},
                              {kEnd, kCtrl, 1},   {0xff52, kCtrl, 4}, {kHome, kCtrl, 1}};
        int32_t moved = 0;
        for (const Step& st : steps) {
            for (int32_t i = 0; i < st.times; ++i) key(st.code, st.state);
            // The index of the step, so that a failure tells which scroll left a wrong row start.
            SCOPED_TRACE(moved++);
            ExpectRowTableIsFresh(t);
        }
        // The last step is Ctrl+Home, which must bring the view back to the top.
        EXPECT_EQ(t->getTopRow(), 0);
        drop(top_);
        top_ = nullptr;
    }
}

TEST_F(Texts, TabsIndentAndTheTargetHearsEachEdit) {
    AppKit::Recorder target;
    FXText* t = make(TEXT_NO_TABS | TEXT_AUTOINDENT, 0, 0, 200, 100);
    t->setTarget(&target);
    t->setTabColumns(4);
    click(t, 10, 10);
    type("ab");
    key(0xff09);  // Tab: spaces up to the next stop
    // Two columns are used and the stops are 4 apart, so the tab becomes two spaces. On the new
    // line below it becomes four, and the Return after "d" copies those four.
    EXPECT_EQ(Utf8(t->getText()), "ab  ");
    type("c");
    key(kReturn);  // auto-indent copies the leading white space (none here)
    key(0xff09);
    type("d");
    key(kReturn);
    EXPECT_EQ(Utf8(t->getText()), "ab  c\n    d\n    ");
    EXPECT_TRUE(t->isModified());
    // Each user edit: replaced with {position, deleted, inserted}, then changed.
    target.received.clear();
    key(kBackSpace);
    // Keeps just the two kinds of message under test, since the target may hear others for the
    // same key.
    std::vector<AppKit::Received> edits;
    for (const AppKit::Received& m : target.received)
        if (m.type == MsgReplaced || m.type == MsgChanged) edits.push_back(m);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[0].type, uint32_t(MsgReplaced));
    EXPECT_EQ(edits[1].type, uint32_t(MsgChanged));
    // The data of this message is the cursor position itself cast to a pointer, not an address to
    // read from.
    EXPECT_EQ(reinterpret_cast<intptr_t>(edits[1].data), t->getCursorPos());
    EXPECT_EQ(Utf8(t->getText()), "ab  c\n    d\n   ");
    // A window of height 0 still shows one row.
    FXText* flat = make(0, 0, 150, 100, 0);
    EXPECT_EQ(flat->getNumVisibleRows(), 1);
}

// --- search, brackets, blocks, indentation ---

TEST_F(Texts, SearchAtPrimaryAndIdenticalStrength) {
    // German collation (the application makes its collator on first use).
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // Must come before the first search: the collator is made then, and a later change of locale
    // would come too late for it.
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    FXText* t = make(0, 0, 0, 200, 100);
    // "Köln" stands at 10 and 34, "koln" at 19 and "KÖLN" at 25.
    t->setText(U("Grüße aus Köln\nund koln, KÖLN und Köln."));
    struct Case {
        const char* pattern;
        int32_t start;
        uint32_t flags;
        int32_t want;
    };
    // Without the flag case and accents count, so "KOLN" finds nothing. With it only the base
    // letters do, so "KOLN" already matches "Köln" at 10. From 11 on, the first match for "koln"
    // is at 19. A start of 11 lies just inside the first "Köln" and so skips it; -1 means no
    // match.
    const Case cases[] = {
        {"Köln", 0, 0, 10},
        {"Köln", 11, 0, 34},
        {"koln", 0, 0, 19},
        {"KOLN", 0, 0, -1},
        {"KOLN", 0, SEARCH_IGNORECASE, 10},
        {"koln", 11, SEARCH_IGNORECASE, 19},
        {"grüsse", 0, SEARCH_IGNORECASE, 0},  // ß is ss at primary strength
        {"GRÜSSE", 0, SEARCH_IGNORECASE, 0},
        {"grüße", 0, SEARCH_IGNORECASE, 0},
        {"grüße", 0, 0, -1},
        {"Grüße", 0, 0, 0},
        {"", 0, 0, -1},
        {"nichts", 0, SEARCH_IGNORECASE, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t->searchForward(U(c.pattern), c.start, c.flags), c.want)
            << c.pattern << " from " << c.start << " flags " << c.flags;
    // The search commands look for the primary selection of another text.
    FXText* finder = make(0, 0, 120, 100, 30);
    finder->setText(U("Köln"));
    finder->selectWholeText();
    click(t, 5, 5);
    key(kHome, kCtrl);
    auto search = [&](uint32_t id) {
        t->handleMessage(nullptr, FXSEL(MsgCommand, id), nullptr);
        return t->getCursorPos();
    };
    // Finding a match can select it in t and so take the primary selection away from finder.
    // Selecting the text again before each command makes sure the search is for "Köln" of finder.
    finder->selectWholeText();
    EXPECT_EQ(search(FXText::SearchForwardSel), 10);
    finder->selectWholeText();
    EXPECT_EQ(search(FXText::SearchForwardSel), 34);
    const int32_t bells = port_.bells;
    finder->selectWholeText();
    // There is no match after 34 and the search doesn't start over from the top: the cursor stays
    // and the bell rings.
    EXPECT_EQ(search(FXText::SearchForwardSel), 34);
    EXPECT_EQ(port_.bells, bells + 1) << "no further match";
    finder->selectWholeText();
    EXPECT_EQ(search(FXText::SearchBackwardSel), 10);
    icu::Locale::setDefault(before, status);
}

TEST_F(Texts, BracketsAndBlocks) {
    FXText* t = make(0, 0, 0, 200, 100);
    click(t, 10, 10);
    // The positions used below: '(' at 1, '[' at 3, 'c' at 4, ']' at 5 and ')' at 7.
    type("a(b[c]d)e");
    // Between c and the closing square bracket.
    key(kHome);
    for (int i = 0; i < 5; ++i) key(kRight);
    ASSERT_EQ(t->getCursorPos(), 5);
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::SelectBrack), nullptr);
    // The selection includes both brackets, from 3 up to 6; the parentheses below give 1 up to 8
    // in the same way.
    EXPECT_EQ(t->getSelStartPos(), 3);
    EXPECT_EQ(t->getSelEndPos(), 6);
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::SelectParen), nullptr);
    EXPECT_EQ(t->getSelStartPos(), 1);
    EXPECT_EQ(t->getSelEndPos(), 8);
    // Again with the whole block selected: no enclosing one, the bell.
    const int32_t bells = port_.bells;
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::SelectParen), nullptr);
    EXPECT_EQ(port_.bells, bells + 1);
    // The fourth ids have no bracket pair: the bell and nothing else.
    for (uint32_t id : {FXText::SelectAng, FXText::LeftAng, FXText::RightAng}) {
        t->handleMessage(nullptr, FXSEL(MsgCommand, id), nullptr);
    }
    // One ring for the repeated SelectParen and three for the ids in the loop.
    EXPECT_EQ(port_.bells, bells + 4);
    // Selecting blocks has not moved the cursor, so the jumps below start from 5.
    EXPECT_EQ(t->getCursorPos(), 5);
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::LeftParen), nullptr);
    // Just behind the opening parenthesis, so the cursor is inside the block.
    EXPECT_EQ(t->getCursorPos(), 2);
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::RightParen), nullptr);
    EXPECT_EQ(t->getCursorPos(), 7) << "onto the closing bracket";
    key(kRight);  // after the ')'
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::GotoMatching), nullptr);
    EXPECT_EQ(t->getCursorPos(), 2);
    // Looks from the given position for the partner of the bracket passed in, forward for '(' and
    // backward for ')'. A character that is no bracket gives -1.
    EXPECT_EQ(t->matchBracket(1, 0, 9, u'(', 1), 7);
    EXPECT_EQ(t->matchBracket(7, 0, 9, u')', 1), 1);
    EXPECT_EQ(t->matchBracket(0, 0, 9, u'a', 1), -1);
    EXPECT_EQ(t->countColumns(0, 0), 0);
    t->setText(FXString(u"\u0001\u0410"));
    // A control character takes two columns, while the Cyrillic letter takes one although it is
    // two bytes in UTF-8.
    EXPECT_EQ(t->countColumns(0, 1), 2);
    EXPECT_EQ(t->countColumns(1, 2), 1);
}

TEST_F(Texts, ReindentWithAndWithoutTabs) {
    struct Case {
        uint32_t options;
        int32_t amount;
        const char16_t* want;
    };
    // With 4 columns to a tab the lines start at columns 0, 4, 4 and 2, whether written with
    // spaces or a tab. Adding 2 gives 2, 6, 6 and 4, and 6 is written as a tab and two spaces
    // unless tabs are off. An indent doesn't go below 0, an amount of 0 just rewrites the white
    // space, and the empty line stays empty.
    const Case cases[] = {
        {0, 2, u"  a\n\t  b\n\t  c\n\n\td\n"},
        {TEXT_NO_TABS, 2, u"  a\n      b\n      c\n\n    d\n"},
        {0, -8, u"a\nb\nc\n\nd\n"},
        {0, 0, u"a\n\tb\n\tc\n\n  d\n"},
        {TEXT_NO_TABS, -1, u"a\n   b\n   c\n\n d\n"},
    };
    for (const Case& c : cases) {
        FXText* t = make(c.options, 0, 0, 200, 100);
        t->setTabColumns(4);
        t->setText(FXString(u"a\n    b\n\tc\n\n  d\n"));
        const int32_t n = t->reindentLines(0, t->getLength(), c.amount, false);
        EXPECT_EQ(Utf8(t->getText()), Utf8(FXString(c.want))) << c.amount;
        // The result is the new length of the range, which here is the whole text.
        EXPECT_EQ(n, t->getLength());
        drop(top_);
        top_ = nullptr;
    }
    // The shift command works on the selected lines and selects the result.
    FXText* t = make(TEXT_NO_TABS, 0, 0, 200, 100);
    t->setTabColumns(4);
    t->setText(FXString(u"one\ntwo\nthree"));
    // Two units from 5 on cover just "wo", yet the whole line is shifted.
    t->selectRange(5, 2);
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::ShiftTabRight), nullptr);
    EXPECT_EQ(Utf8(t->getText()), "one\n    two\nthree");
    EXPECT_EQ(t->getSelStartPos(), 4);
    // The selected result is "    two" with its newline: 8 units from 4 on.
    EXPECT_EQ(t->getSelEndPos(), 12);
    EXPECT_EQ(t->getCursorPos(), 4);
}

// --- maximum length ---

TEST_F(Texts, MaximumLengthCountsWhatIsDeleted) {
    struct Case {
        const char* before;
        int32_t maximum, pos, deleted;
        const char* insert;
        const char* after;
    };
    // The room is the maximum less what remains after the deletion. Replacing 3 of 8 units leaves
    // 5, so 5 of the 8 new ones come in. In the last case 11 remain, above the limit of 10: the
    // deletion still happens, but nothing is inserted.
    const Case cases[] = {
        {"12345678", 10, 8, 0, "abcd", "12345678ab"},      // the documented case
        {"12345678", 10, 0, 0, "abcd", "ab12345678"},      // near the start: still 10
        {"12345678", 10, 2, 3, "abcdefgh", "12abcde678"},  // a replacement frees room
        {"1234567890", 10, 5, 0, "x", "1234567890"},
        {"1234567890", 10, 0, 10, "abcdefghijkl", "abcdefghij"},
        {"123456789012", 10, 0, 1, "xy", "23456789012"},  // above the limit: nothing comes
    };
    for (const Case& c : cases) {
        FXText* t = make(0, 0, 0, 200, 100);
        t->setText(U(c.before));
        t->setMaxLength(true, c.maximum);
        const int32_t n = t->replaceText(c.pos, c.deleted, U(c.insert));
        EXPECT_EQ(Utf8(t->getText()), c.after) << c.before << " + " << c.insert;
        // The number of units inserted, worked out from the two lengths. Where the text shrinks
        // the unsigned difference wraps, and the cast brings it back to a negative number: 11 - 12
        // is -1, and with 1 deleted the result is 0.
        EXPECT_EQ(n,
                  int32_t(std::string(c.after).size() - std::string(c.before).size()) + c.deleted);
        drop(top_);
        top_ = nullptr;
    }
    // Typed at the limit: nothing more comes in.
    FXText* t = make(0, 0, 0, 200, 100);
    t->setMaxLength(true, 4);
    click(t, 10, 10);
    type("abcdef");
    EXPECT_EQ(Utf8(t->getText()), "abcd");
    key(kHome);
    type("Z");
    // With the cursor at the start, too, the new character is refused; it doesn't push the last
    // one out.
    EXPECT_EQ(Utf8(t->getText()), "abcd");
}

// --- exchange ---

TEST_F(Texts, CopyCutPasteAndDragBetweenTwoTexts) {
    FXText* a = make(0, 0, 0, 150, 60);
    FXText* b = make(0, 0, 80, 150, 60);
    click(a, 10, 10);
    type("hello world");
    // Selects "world" backwards, with the cursor at its start.
    for (int i = 0; i < 5; ++i) key(kLeft, kShift);
    key(0x63, kCtrl);  // copy "world"
    click(b, 10, 10);
    key(0x76, kCtrl);
    EXPECT_EQ(Utf8(b->getText()), "world");
    // A click to the right of the text puts the cursor at its end, so Ctrl+Shift+Home then selects
    // everything.
    click(a, 140, 10);
    key(kHome, kCtrl | kShift);
    key(0x78, kCtrl);  // cut everything
    EXPECT_EQ(Utf8(a->getText()), "");
    click(b, 140, 10);
    key(0xff63, kShift);  // Shift+Insert pastes
    EXPECT_EQ(Utf8(b->getText()), "worldhello world");

    // A drag with the middle button from inside a's selection onto b.
    a->setText(U("drag me"));
    click(a, 10, 10);
    key(kHome, kCtrl);
    for (int i = 0; i < 4; ++i) key(kRight, kShift);
    ASSERT_EQ(a->getSelEndPos(), 4);
    b->setText(U("XY"));
    int32_t ax = 0, ay = 0, bx = 0, by = 0;
    a->screenOrigin(ax, ay);
    b->screenOrigin(bx, by);
    // Position 2 lies inside the selection from 0 to 4, as a drag must start on selected text. The
    // value is used again for the second drag, when a holds the same text.
    const int32_t start = a->xOfPosition(2);
    post(0x20, ax + start, ay + 8);
    // Moving away with the button down makes this a drag; a press and release on one spot is a
    // paste, as the next test shows.
    post(0x01, ax + start + 30, ay + 30);
    post(0x01, bx + b->xOfPosition(1) + 1, by + 8);
    post(0x01, bx + b->xOfPosition(1), by + 8);
    // The drop point is where b itself places position 1, between X and Y, so the test doesn't
    // depend on the font's widths.
    post(0x40, bx + b->xOfPosition(1), by + 8);
    EXPECT_EQ(Utf8(b->getText()), "XdragY") << "a copy by default";
    EXPECT_EQ(Utf8(a->getText()), "drag me");
    // Again with Shift: a move.
    click(a, 10, 10);
    key(kHome, kCtrl);
    for (int i = 0; i < 4; ++i) key(kRight, kShift);
    b->setText(U("XY"));
    // Shift is set on each event of this drag, up to and including the drop.
    post(0x20, ax + start, ay + 8, kShift);
    post(0x01, ax + start + 30, ay + 30, kShift);
    post(0x01, bx + b->xOfPosition(1) + 1, by + 8, kShift);
    post(0x01, bx + b->xOfPosition(1), by + 8, kShift);
    post(0x40, bx + b->xOfPosition(1), by + 8, kShift);
    EXPECT_EQ(Utf8(b->getText()), "XdragY");
    EXPECT_EQ(Utf8(a->getText()), " me") << "the source deleted what moved";
}

// The primary selection needs no copy command: selecting text in one editor is enough for the
// other to paste it. A press and release at the same point between the brackets puts it there.
TEST_F(Texts, MiddleButtonPastesThePrimarySelectionAndCaseCommands) {
    FXText* a = make(0, 0, 0, 150, 60);
    FXText* b = make(0, 0, 80, 150, 60);
    click(a, 10, 10);
    type("Primary Text");
    key(kHome, kShift);
    click(b, 10, 10);
    type("[]");
    int32_t bx = 0, by = 0;
    b->screenOrigin(bx, by);
    const int32_t x = bx + b->xOfPosition(1);
    post(0x20, x, by + 8);
    post(0x40, x, by + 8);
    EXPECT_EQ(Utf8(b->getText()), "[Primary Text]");
    // Case commands work on the selection and keep it selected; their
    // update query enables them only with a selection.
    AppKit::Recorder menu;
    // The editor answers an update query by sending Enable or Disable to whoever asked, so a
    // recorder in the place of a menu shows the answer. Nothing is selected in b at this point.
    b->handleMessage(&menu, FXSEL(MsgUpdate, FXText::UpperCase), nullptr);
    ASSERT_FALSE(menu.received.empty());
    EXPECT_EQ(menu.received.back().id, uint32_t(FXWindow::Disable));
    // Position and length: the 7 letters of "Primary" behind the bracket, which end at 8.
    b->selectRange(1, 7);
    b->handleMessage(&menu, FXSEL(MsgUpdate, FXText::UpperCase), nullptr);
    EXPECT_EQ(menu.received.back().id, uint32_t(FXWindow::Enable));
    b->handleMessage(&menu, FXSEL(MsgCommand, FXText::UpperCase), nullptr);
    EXPECT_EQ(Utf8(b->getText()), "[PRIMARY Text]");
    EXPECT_EQ(b->getSelStartPos(), 1);
    EXPECT_EQ(b->getSelEndPos(), 8);
    b->selectWholeText();
    b->handleMessage(&menu, FXSEL(MsgCommand, FXText::LowerCase), nullptr);
    EXPECT_EQ(Utf8(b->getText()), "[primary text]");
}

TEST_F(Texts, ReadOnlyTextsRingTheBellAndStillCopy) {
    FXText* ro = make(TEXT_READONLY, 0, 0, 150, 60);
    FXText* rw = make(0, 0, 80, 150, 60);
    ro->setText(U("fixed text"));
    click(ro, 10, 10);
    const int32_t bells = port_.bells;
    type("x");
    key(kReturn);
    key(kBackSpace);
    key(kDelete);
    key(0x78, kCtrl);
    key(0x76, kCtrl);
    key(0xff63, kShift);
    // One ring for each refused action: the letter, Return, BackSpace, Delete, cut and the two
    // ways to paste.
    EXPECT_EQ(port_.bells, bells + 7);
    EXPECT_EQ(Utf8(ro->getText()), "fixed text");
    EXPECT_FALSE(ro->isModified());
    key(0x61, kCtrl);
    key(0xff63, kCtrl);  // Ctrl+Insert copies
    click(rw, 10, 10);
    key(0x76, kCtrl);
    EXPECT_EQ(Utf8(rw->getText()), "fixed text");
    EXPECT_TRUE(rw->isModified());
}

// --- streams ---

TEST_F(Texts, StreamsKeepTheTextAndADamagedOneLeavesItEmpty) {
    FXText* t = make(TEXT_WORDWRAP, 0, 0, 150, 60);
    t->setText(U("line one\nline two"));
    std::vector<uint8_t> bytes = WidgetKit::Saved(app_.get(), t);
    FXText* u = make(0, 0, 80, 150, 60);
    ASSERT_TRUE(WidgetKit::LoadInto(app_.get(), u, bytes));
    EXPECT_EQ(Utf8(u->getText()), "line one\nline two");

    // The length word comes right after the scroll area's part: find it by
    // the text's own length and claim far more units than follow.
    size_t at = 0;
    // Looks for 17, the number of units in the text, as a 32-bit little-endian word followed by
    // the 16-bit letter l. Checking the letter too avoids stopping at some other 17. The size test
    // stands before the reads it protects.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (bytes[i] == 17 && !bytes[i + 1] && !bytes[i + 2] && !bytes[i + 3] &&
            i + 6 <= bytes.size() && bytes[i + 4] == 'l' && !bytes[i + 5]) {
            at = i;
            break;
        }
    // 0 doubles as "not found", which works because the scroll area's part comes before the text.
    ASSERT_NE(at, 0u);
    // A length close to the largest signed 32-bit number, a moderate one of about a million units,
    // and one that is -16 when read as signed.
    for (uint32_t claim : {0x7FFFFF00u, 0x00100000u, 0xFFFFFFF0u}) {
        std::vector<uint8_t> bad = bytes;
        bad[at] = uint8_t(claim);
        bad[at + 1] = uint8_t(claim >> 8);
        bad[at + 2] = uint8_t(claim >> 16);
        bad[at + 3] = uint8_t(claim >> 24);
        FXText* v = make(0, 0, 160, 150, 60);
        // Old content, so that a length of 0 afterwards shows that the failed load emptied the
        // editor and didn't just leave it alone.
        v->setText(U("old"));
        EXPECT_FALSE(WidgetKit::LoadInto(app_.get(), v, bad)) << claim;
        EXPECT_EQ(v->getLength(), 0) << claim;
        // Still a working editor.
        v->appendText(U("ok"));
        EXPECT_EQ(Utf8(v->getText()), "ok");
    }
    // A visible row count beyond the data.
    std::vector<uint8_t> rows = bytes;
    // Behind the length word of 4 bytes and the 17 units of 2 bytes each, so 38 bytes after at.
    const size_t rowsAt = at + 4 + 17 * 2;
    // Sets the highest byte of the count, which makes it at least 0x10000000, some 268 million
    // rows.
    rows[rowsAt + 3] = 0x10;
    FXText* w = make(0, 0, 160, 150, 60);
    EXPECT_FALSE(WidgetKit::LoadInto(app_.get(), w, rows));
    // The text in this stream is intact and read before the bad count, yet the editor must still
    // end up empty.
    EXPECT_EQ(w->getLength(), 0);

    // Claimed sizes are never allocated: with the address space held to what
    // the process uses now plus 256 MB, a load that believed them would run
    // out of memory and stop the program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> huge = bytes;
    // The bytes 00 FF FF 7F are 0x7FFFFF00 in little-endian order: over two billion units, or
    // about 4 GB of text.
    huge[at] = 0x00;
    huge[at + 1] = 0xFF;
    huge[at + 2] = 0xFF;
    huge[at + 3] = 0x7F;
    // Run this just inside EXPECT_EXIT: it lowers the limit for the whole process and then ends
    // it. Exit code 0 means that the stream was refused and the editor is empty; running out of
    // memory would end the child in another way.
    auto loadLimited = [&](const std::vector<uint8_t>& stream) {
        FXText* v = make(0, 0, 160, 150, 60);
        long pages = 0;
        // The first number in statm is the size of the address space in pages. If it can't be
        // read, pages stays 0 and the limit is the plain 256 MB.
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (256u << 20);
        const struct rlimit lim = {limit, limit};
        setrlimit(RLIMIT_AS, &lim);
        const bool loaded = WidgetKit::LoadInto(app_.get(), v, stream);
        std::exit(!loaded && v->getLength() == 0 ? 0 : 1);
    };
    EXPECT_EXIT(loadLimited(huge), ::testing::ExitedWithCode(0), "") << "text length";
    EXPECT_EXIT(loadLimited(rows), ::testing::ExitedWithCode(0), "") << "visible rows";
}

// --- the 20 MB log ---

TEST_F(Texts, TwentyMegabyteLogInAReadOnlyWrappedEditor) {
    std::u16string log;
    log.reserve(21u << 20);
    std::mt19937 rng(7);
    const char* words[] = {"disk", "sector", "read",  "verify", "partition", "volume",
                           "ok",   "retry",  "image", "backup", "checksum",  "block"};
    int32_t marker = -1;
    // Goes on until the text has 20 << 20 units, so the number of lines follows from their
    // lengths.
    for (int32_t line = 0; log.size() < (20u << 20); ++line) {
        std::string s =
            "2026-12-28 12:00:" + std::to_string(line % 60) + " [" + std::to_string(line) + "]";
        // From 0 to 29 words, so some lines are short and others take several rows.
        const int32_t n = int32_t(rng() % 30);
        for (int32_t i = 0; i < n; ++i) s += std::string(" ") + words[rng() % 12];
        if (line == 123457) {
            // The 1 skips the space in front of "needle", so marker is the position of its first
            // letter.
            marker = int32_t(log.size() + s.size() + 1);
            s += " needle-in-the-log";
        }
        s += "\n";
        log.append(s.begin(), s.end());
    }
    FXText* t = make(TEXT_READONLY | TEXT_WORDWRAP, 0, 0, 300, 200);
    FXText* finder = make(0, 0, 205, 100, 30);
    t->setText(FXString::fromUtf16(log.data(), int32_t(log.size())));
    pump();
    const std::vector<int32_t> rows = ModelRows(app_.get(), log, t->getWrapWidth(), t->getFont());
    // An ASSERT, since the row numbers of the widget are used below as indices into rows.
    ASSERT_EQ(t->getNumRows(), int32_t(rows.size()));
    auto visibleMatch = [&](const char* where) {
        // The second condition stops at the last row of the text, where the model has no further
        // start to compare.
        for (int32_t i = 0; i < t->getNumVisibleRows() && t->getTopRow() + i < t->getNumRows(); ++i)
            ASSERT_EQ(t->getVisibleRowStart(i), rows[size_t(t->getTopRow() + i)])
                << where << " row " << i;
        ASSERT_EQ(t->getTopPos(), rows[size_t(t->getTopRow())]) << where;
    };
    click(t, 20, 20);
    key(kEnd, kCtrl);
    EXPECT_EQ(t->getCursorPos(), int32_t(log.size()));
    // The log ends in a newline, so the last row is the empty one behind it.
    EXPECT_EQ(t->getCursorRow(), int32_t(rows.size()) - 1);
    const int32_t rh = t->rowHeight();
    // The last row's bottom at the bottom margin (the top row may show in part).
    const int32_t n = int32_t(rows.size());
    // The rows begin 2 below the top and must end 2 above the bottom of the view. With 100 rows of
    // height 10 and a view of 200, the offset is 200 - 2 - 992 - 10 = -804, and the top row below
    // is 804 / 10 = 80.
    EXPECT_EQ(t->getScrollY(), t->getViewHeight() - 2 - (2 + (n - 1) * rh) - rh);
    EXPECT_EQ(t->getTopRow(), (n * rh + 4 - t->getViewHeight()) / rh);
    visibleMatch("end");
    const int32_t top = t->getTopRow();
    key(0xff55);  // Page Up
    EXPECT_EQ(t->getTopRow(), top - t->getViewHeight() / rh);
    visibleMatch("page up");
    EXPECT_EQ(t->getCursorRow(), int32_t(rows.size()) - 1 - t->getViewHeight() / rh);
    // Search for the primary selection of another editor.
    click(finder, 5, 5);
    type("needle");
    key(0x61, kCtrl);
    t->handleMessage(nullptr, FXSEL(MsgCommand, FXText::SearchBackwardSel), nullptr);
    EXPECT_EQ(t->getCursorPos(), marker);
    // The first row that starts after the marker, less one, is the row holding it: with rows at 0,
    // 4 and 9 a marker at 4 gives index 1.
    const auto found = std::upper_bound(rows.begin(), rows.end(), marker) - rows.begin() - 1;
    EXPECT_EQ(t->getCursorRow(), int32_t(found));
    // Together with the next check: the search has scrolled the match into the view.
    EXPECT_LE(t->getTopRow(), int32_t(found));
    EXPECT_GT(t->getTopRow() + t->getNumVisibleRows(), int32_t(found));
    visibleMatch("search");
}

// --- pictures ---

TEST_F(Texts, PicturesOfWrappedSelectedAndControlText) {
    AppKit::DrivenClock clock;
    FXText* wrapped = make(TEXT_WORDWRAP, 5, 5, 150, 90);
    wrapped->setText(U("Word wrap keeps long lines inside the window, breaking between words."));
    wrapped->selectRange(10, 14);
    FXText* control = make(TEXT_SHOWACTIVE, 5, 110, 150, 60);
    control->setText(FXString(u"tab\there\nbell\u0007 esc\u001B"));
    click(control, 60, 8);
    pump();
    EXPECT_TRUE(WidgetKit::MatchesReference("text_wrapped_selected", grab(wrapped)));
    EXPECT_TRUE(WidgetKit::MatchesReference("text_control_caret", grab(control)));
    // Without the option a tab takes no room and control characters none.
    FXText* plain = make(0, 5, 175, 150, 40);
    plain->setText(FXString(u"tab\there\u0007!"));
    pump();
    // Position 3 is the tab and 4 the letter behind it; equal places mean that the tab has no
    // width.
    EXPECT_EQ(plain->xOfPosition(4), plain->xOfPosition(3));
    EXPECT_TRUE(WidgetKit::MatchesReference("text_control_hidden", grab(plain)));
    // With the option the tab reaches to the next stop, measured from where the text begins at 3.
    // For stops 40 apart and "tab" ending at 21, 18 of the 40 are used, so the tab is 22 wide.
    EXPECT_EQ(control->xOfPosition(4) - control->xOfPosition(3),
              control->getTabColumns() * control->getFont()->getTextWidth(u" ", 1) -
                  (control->xOfPosition(3) - 3) %
                      (control->getTabColumns() * control->getFont()->getTextWidth(u" ", 1)));
}

}  // namespace

namespace {

// The editor under the skinned look: its scroll bar is the skinned one.
class SkinnedTexts : public WidgetKit::SkinnedStage {};

TEST_F(SkinnedTexts, ScrolledTextWithTheSkinnedBar) {
    auto* top = keep(new FXPacker(root_, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    auto* t = new FXText(top, nullptr, 0, kFixed | TEXT_WORDWRAP, 5, 5, 150, 70);
    std::string text;
    // Twelve lines and the empty row after the last newline are more than a height of 70 can show,
    // so the scroll bar has to appear.
    for (int i = 0; i < 12; ++i) text += "Row " + std::to_string(i) + " of a log\n";
    t->setText(U(text));
    place(top, 0, 0, int32_t(kW), int32_t(kH));
    t->selectRange(4, 9);
    pump();
    EXPECT_TRUE(t->verticalScrollbar()->shown());
    EXPECT_TRUE(WidgetKit::MatchesReference("text_skinned_scrolled", grab(t)));
}

}  // namespace
