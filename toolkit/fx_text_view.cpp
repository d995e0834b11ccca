// The view and the input of FXText: measuring the rows, the visible row
// table, layout and scrolling, painting rows with selection and control
// characters, the blinking caret, keys, mouse buttons, drag and drop and
// the command messages that menus, buttons and the key handler send.
#include <unicode/locid.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <thread>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_scrollbar.h"
#include "toolkit/fx_text.h"
#include "toolkit/fx_utils.h"

namespace {

using T = FXText;

// Set in flags_ while the caret counts as on. It can be set without the caret being on the screen:
// paintCaret records the wish when it cannot draw, and paint draws it later.
constexpr uint32_t kCaretShown = 0x4000;
constexpr uint32_t kChangedByUser = 0x8000;
// Modifier bits as they arrive in the state of an event record; they are tested one by one, so
// Shift with Control sets both.
constexpr uint32_t kShift = 0x1, kControl = 0x4, kAlt = 0x8;

// A FXMAPFUNCS entry covers the run of ids between its two ends, so the order of the ids in the
// class enum is part of this table: an id inserted into a run goes to that run's handler.
// onCmdShift and onCmdBlock depend on the order once more, as they turn the distance from the
// first id into an index.
const FXMapEntry kTextMap[] = {
    FXMAPFUNC(MsgUpdate, 0, T, onUpdate),
    FXMAPFUNC(MsgMotion, 0, T, onMotion),
    FXMAPFUNC(MsgDragged, 0, T, onDragged),
    FXMAPFUNC(MsgTimeout, T::BlinkTimer, T, onBlink),
    FXMAPFUNC(MsgTimeout, T::AutoScrollTimer, T, onAutoScroll),
    FXMAPFUNC(MsgFocusIn, 0, T, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, T, onFocusOut),
    FXMAPFUNC(MsgBeginDrag, 0, T, onBeginDrag),
    FXMAPFUNC(MsgEndDrag, 0, T, onEndDrag),
    FXMAPFUNC(MsgLeftButtonPress, 0, T, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, T, onLeftRelease),
    FXMAPFUNC(MsgMiddleButtonPress, 0, T, onMiddlePress),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, T, onMiddleRelease),
    FXMAPFUNC(MsgRightButtonPress, 0, T, onRightPress),
    FXMAPFUNC(MsgRightButtonRelease, 0, T, onRightRelease),
    FXMAPFUNC(MsgUngrabbed, 0, T, onUngrabbed),
    FXMAPFUNC(MsgDndEnter, 0, T, onDndEnter),
    FXMAPFUNC(MsgDndLeave, 0, T, onDndLeave),
    FXMAPFUNC(MsgDndDrop, 0, T, onDndDrop),
    FXMAPFUNC(MsgDndMotion, 0, T, onDndMotion),
    FXMAPFUNC(MsgDndRequest, 0, T, onDndRequest),
    FXMAPFUNC(MsgSelectionLost, 0, T, onSelectionLost),
    FXMAPFUNC(MsgSelectionGained, 0, T, onSelectionGained),
    FXMAPFUNC(MsgSelectionRequest, 0, T, onSelectionRequest),
    FXMAPFUNC(MsgClipboardLost, 0, T, onClipboardLost),
    FXMAPFUNC(MsgClipboardGained, 0, T, onClipboardGained),
    FXMAPFUNC(MsgClipboardRequest, 0, T, onClipboardRequest),
    FXMAPFUNC(MsgKeyPress, 0, T, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, T, onKeyRelease),
    FXMAPFUNC(MsgEnter, 0, T, onEnterLeave),
    FXMAPFUNC(MsgLeave, 0, T, onEnterLeave),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, T, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, T, onQueryHelp),
    FXMAPFUNCS(MsgUpdate, T::CutSel, T::DeleteSel, T, onUpdQuery),
    FXMAPFUNCS(MsgUpdate, T::ToggleEditable, T::ToggleAutoIndent, T, onUpdQuery),
    FXMAPFUNCS(MsgUpdate, T::UpperCase, T::LowerCase, T, onUpdQuery),
    FXMAPFUNCS(MsgCommand, T::CursorTop, T::CursorParEnd, T, onCmdCursor),
    FXMAPFUNCS(MsgCommand, T::ScrollUp, T::ScrollDown, T, onCmdScroll),
    FXMAPFUNC(MsgCommand, T::Mark, T, onCmdMark),
    FXMAPFUNC(MsgCommand, T::Extend, T, onCmdExtend),
    FXMAPFUNCS(MsgCommand, T::OverstrikeChar, T::InsertTab, T, onCmdEdit),
    FXMAPFUNCS(MsgCommand, T::CutSel, T::PasteSel, T, onCmdExchange),
    FXMAPFUNC(MsgCommand, T::DeleteSel, T, onCmdEdit),
    FXMAPFUNCS(MsgCommand, T::SelectChar, T::SelectAll, T, onCmdSelect),
    FXMAPFUNC(MsgCommand, T::DeselectAll, T, onCmdSelect),
    FXMAPFUNC(MsgCommand, T::SelectMatching, T, onCmdMatching),
    FXMAPFUNCS(MsgCommand, T::SelectBrace, T::SelectAng, T, onCmdBlock),
    FXMAPFUNCS(MsgCommand, T::BackspaceChar, T::DeleteLine, T, onCmdEdit),
    FXMAPFUNCS(MsgCommand, T::ToggleEditable, T::ToggleOverstrike, T, onCmdToggle),
    FXMAPFUNCS(MsgCommand, T::CursorRow, T::TabColumns, T, onCmdAskInt),
    FXMAPFUNCS(MsgCommand, T::TextColour, T::CaretColour, T, onCmdColour),
    FXMAPFUNCS(MsgCommand, T::ToggleTabs, T::ToggleAutoIndent, T, onCmdToggle),
    FXMAPFUNCS(MsgCommand, T::ShiftLeft0, T::ShiftTabRight, T, onCmdShift),
    FXMAPFUNCS(MsgCommand, T::UpperCase, T::LowerCase, T, onCmdCase),
    FXMAPFUNC(MsgCommand, T::GotoMatching, T, onCmdMatching),
    FXMAPFUNC(MsgCommand, T::GotoSelected, T, onCmdGotoSelected),
    FXMAPFUNC(MsgCommand, T::GotoLine, T, onCmdNothing),
    FXMAPFUNCS(MsgCommand, T::SearchForwardSel, T::SearchBackwardSel, T, onCmdSearchSel),
    FXMAPFUNCS(MsgCommand, T::SearchForward, T::SearchBackward, T, onCmdNothing),
    FXMAPFUNCS(MsgCommand, T::LeftBrace, T::RightAng, T, onCmdBlock),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, T, onCmdSetStringValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetStringValue, T, onCmdGetStringValue),
};

// The delimiters that the public constructor installs. Blanks and tabs are not listed here.
const char16_t kDelimiterText[] = u"~.,/\\`'!@#$%^&*()-=+{}|[]\":;<>?";

// Tab and newline are below 0x20 and so count as control characters too. A caller that treats tabs
// in another way has to test for them first, as drawRow does.
bool IsControl(char16_t u) {
    return u < 0x20 || u == 0x7F;
}

}  // namespace

// The entry count is computed from the array, so a new row in kTextMap needs no change here.
FXIMPLEMENT(FXText, FXScrollArea, kTextMap, sizeof(kTextMap) / sizeof(kTextMap[0]))

FXText::FXText() {
    // Zero is a real width in this class, since drawRow skips units that have it. The entries
    // therefore start at -1, which cannot be mistaken for a width.
    std::fill(std::begin(widthCache_), std::end(widthCache_), -1);
    allocate(80, "FXText");
    // The text lives in a buffer with a gap. For an empty text the gap is the whole buffer, from 0
    // to the 80 units just allocated, and the first 80 units can be inserted without a larger
    // buffer.
    gapEnd_ = 80;
    rowStarts_.assign(21, 0);
}

FXText::FXText(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options, int32_t x,
               int32_t y, int32_t width, int32_t height)
    : FXScrollArea(parent, options, x, y, width, height) {
    std::fill(std::begin(widthCache_), std::end(widthCache_), -1);
    flags_ |= 0x10000Au;
    // canFocus refuses a text with TEXT_SCROLLFOCUS while no scroll bar is shown. An editable text
    // with that option could not be typed into until it had grown long, so the option is kept for
    // read-only texts alone.
    if (!(options_ & TEXT_READONLY)) options_ &= ~TEXT_SCROLLFOCUS;
    setTarget(target);
    setSelector(id);
    allocate(80, "FXText");
    gapStart_ = 0;
    gapEnd_ = 80;
    // 21 zeros: in an empty text each row of the table starts at position 0. fillRowTable gives
    // the table its proper size at the first measuring.
    rowStarts_.assign(21, 0);
    setDelimiters(FXString(kDelimiterText));
    cursorColor_.assign(FXColorRef::makeColor(0xFF0000C0u));
    // Without an application the font and the colours stay unset, which is why the uses of font_
    // in this file check it for null.
    if (FXApp* app = getApp()) {
        font_ = app->getFont(0);
        textColor_.assign(app->getColor(6));
        selBackColor_.assign(app->getColor(7));
        selTextColor_.assign(app->getColor(8));
        setBackColor(app->getColor(5));
        // The same cursor that onEndDrag puts back after a drag has shown cursors 12 to 14.
        setDefaultCursor(app->getDefaultCursor(2));
    }
}

FXText::~FXText() {
    // The timer holds a pointer to this object and would send BlinkTimer to freed memory if it
    // were left pending.
    if (FXApp* app = getApp()) app->removeTimeout(blinkTimer_);
    blinkTimer_ = nullptr;
    // Released with free, so the code that allocates or grows the buffer has to take it from
    // malloc or realloc, not from new.
    std::free(buffer_);
    buffer_ = nullptr;
}

// --- window operations ---

void FXText::create() {
    FXScrollArea::create();
    if (font_) font_->create();
    textType();
    deleteType();
    // Wrap and tab widths are pixel values, a column count times the width of a blank. They are
    // computed after font_->create() because they rest on the font's measurements.
    if (options_ & TEXT_FIXEDWRAP) wrapWidth_ = wrapColumns_ * unitWidth(u' ');
    tabWidth_ = tabColumns_ * unitWidth(u' ');
    recalc();
}

void FXText::detach() {
    FXScrollArea::detach();
    if (font_) font_->detach();
}

// Measures nothing itself. WINFLAG_MEASURE says that the row figures are stale and is cleared by
// remeasure; WINFLAG_DIRTY says that a layout is due and is cleared at the end of layout.
void FXText::recalc() {
    FXScrollArea::recalc();
    flags_ |= WINFLAG_MEASURE | WINFLAG_DIRTY;
}

// Counts the rows that can be touched at once, rounding up and adding one because scrolling may
// cut a row at both the top and the bottom. With rows of 16 and an inner height of 100 this is
// (100 + 32 - 1) / 16 = 8, although a little over six rows fit. The result is at least 1, so the
// row table is never without a row.
int32_t FXText::visibleRowsFor(int32_t height) const {
    const int32_t rh = rowHeight();
    return std::max((height + 2 * rh - marginTop_ - marginBottom_ - 1) / rh, 1);
}

void FXText::resize(int32_t width, int32_t height) {
    // Only wrapping at the window edge depends on the width; a fixed wrap column does not. The
    // test has to come before the base class call, since getWidth() must still return the old
    // width.
    if ((options_ & TEXT_WORDWRAP) && !(options_ & TEXT_FIXEDWRAP) && width != getWidth())
        flags_ |= WINFLAG_MEASURE | WINFLAG_DIRTY;
    // A changed row count needs a row table of another size, but no new measuring, so the dirty
    // flag is enough.
    if (visibleRowsFor(height) != visibleRowCount_) flags_ |= WINFLAG_DIRTY;
    FXScrollArea::resize(width, height);
}

// The same two tests as in resize, for the call that moves and resizes at once. A change in one of
// the two methods belongs in the other as well.
void FXText::position(int32_t x, int32_t y, int32_t width, int32_t height) {
    if ((options_ & TEXT_WORDWRAP) && !(options_ & TEXT_FIXEDWRAP) && width != getWidth())
        flags_ |= WINFLAG_MEASURE | WINFLAG_DIRTY;
    if (visibleRowsFor(height) != visibleRowCount_) flags_ |= WINFLAG_DIRTY;
    FXScrollArea::position(x, y, width, height);
}

void FXText::updateWrapWidth() {
    int32_t w = 0;
    if (options_ & TEXT_FIXEDWRAP) {
        w = wrapColumns_ * unitWidth(u' ');
    } else {
        w = getWidth() - marginLeft_ - marginRight_;
        // The room for the vertical bar is taken off even while the bar is hidden. If it were not,
        // showing the bar would narrow the text, wrap it anew and could change the need for the
        // bar. With a width of 300, margins of 3 and a bar of 15 the text wraps at 279.
        if (!(options_ & SCROLL_V_NEVER)) w -= verticalBar_->getDefaultWidth();
    }
    if (w != wrapWidth_) {
        wrapWidth_ = w;
        // Without word wrap the width does not move any row start, so the new value is stored and
        // the old measurements stay valid.
        if (options_ & TEXT_WORDWRAP) flags_ |= WINFLAG_MEASURE;
    }
}

// All rows measured in one walk: the row count, the widest row, the rows
// of the top and of the cursor.
void FXText::remeasure() {
    // keepPos_ is the text position that was at the top of the view. Rows are numbered anew by a
    // rewrap but positions are not, so the view stays on the same text. The clamp covers a text
    // that has become shorter, and rowStart covers a position that now falls inside a row.
    keepPos_ = clampPosition(keepPos_);
    topPos_ = rowStart(keepPos_);
    const int32_t cursorStart = rowStart(cursor_);
    int32_t rows = 0, widest = 0;
    // The test is <= so that an empty text still gives one row, and a text that ends in a newline
    // gets its last empty row.
    for (int32_t s = 0; s <= length_;) {
        if (s == topPos_) topRow_ = rows;
        if (s == cursorStart) cursorRow_ = rows;
        const int32_t le = lineEnd(s);
        const int32_t e = findWrapEnd(s);
        // At the end of a line the next row starts behind the newline; at a wrap it starts right
        // at the break. For "ab\ncd" the walk goes from 0 to 3 and then to 6, past the length of
        // 5, which makes two rows. findWrapEnd has to return more than s within a line, or the
        // loop would not advance.
        const int32_t n = e >= le ? le + 1 : e;
        widest = std::max(widest, rowWidth(s, std::min(n, le)));
        rows += 1;
        s = n;
    }
    rowCount_ = std::max(rows, 1);
    textWidth_ = widest;
    textHeight_ = rowCount_ * rowHeight();
    cursorColumn_ = cursor_ - cursorStart;
    // Scroll offsets are zero or negative: the text moves up as the view moves down. This puts the
    // top row exactly on the upper edge, so a partly scrolled row is not kept through a remeasure.
    scrollY_ = -topRow_ * rowHeight();
    visibleRowCount_ = visibleRowsFor(getHeight());
    fillRowTable();
    flags_ &= ~WINFLAG_MEASURE;
}

void FXText::fillRowTable() {
    // One entry more than there are visible rows, so that the last visible row has an end too.
    // Entries past the text keep length_: with five visible rows "ab\ncd" gives 0, 3, 5, 5, 5, 5.
    rowStarts_.assign(size_t(visibleRowCount_) + 1, length_);
    int32_t s = topPos_;
    for (int32_t i = 0; i <= visibleRowCount_ && topRow_ + i < rowCount_; ++i) {
        rowStarts_[size_t(i)] = s;
        s = nextRow(s);
    }
}

// An index outside the table yields the end of the text instead of an error, so callers may ask
// for the row behind the last one, as flashMatching does.
int32_t FXText::getVisibleRowStart(int32_t i) const {
    if (i < 0 || i >= int32_t(rowStarts_.size())) return length_;
    return rowStarts_[size_t(i)];
}

// The order matters. The wrap width comes first because it may ask for a measuring, the measuring
// comes before the base class layout, which works with the extent of the text, and the dirty flag
// goes last because paintCaret does not draw while it is set.
void FXText::layout() {
    updateWrapWidth();
    if (flags_ & WINFLAG_MEASURE) remeasure();
    const int32_t rows = visibleRowsFor(getHeight());
    // remeasure has already set the row count if it ran. This branch serves a change of height
    // alone, which keeps the measurements but needs a longer or shorter table.
    if (rows != visibleRowCount_) {
        visibleRowCount_ = rows;
        fillRowTable();
    }
    FXScrollArea::layout();
    verticalBar_->setLine(rowHeight());
    horizontalBar_->setLine(std::max(unitWidth(u' '), 1));
    update();
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXText::queryExtentWidth() {
    // The extent may be asked for before a layout has run, so stale figures are brought up to date
    // here instead of being returned.
    if (flags_ & WINFLAG_MEASURE) remeasure();
    return marginLeft_ + textWidth_ + marginRight_;
}

int32_t FXText::queryExtentHeight() {
    if (flags_ & WINFLAG_MEASURE) remeasure();
    return marginTop_ + textHeight_ + marginBottom_;
}

// Three sources in order: an explicit column count, then for wrapped text the widest line as if it
// were not wrapped, then the default of the scroll area.
int32_t FXText::getDefaultWidth() {
    if (visibleColumns_ > 0)
        return marginLeft_ + marginRight_ +
               visibleColumns_ * std::max(unitWidth(u'W'), unitWidth(u'M'));
    // The present wrap width plays no part here: each line is measured from its start to its
    // newline, so the result is the width at which no line would have to wrap.
    if (options_ & TEXT_WORDWRAP) {
        int32_t widest = 0;
        for (int32_t s = 0; s <= length_;) {
            const int32_t le = lineEnd(s);
            widest = std::max(widest, rowWidth(s, le));
            s = le + 1;
        }
        return widest + marginLeft_ + marginRight_;
    }
    return FXScrollArea::getDefaultWidth();
}

int32_t FXText::getDefaultHeight(int32_t width) {
    const int32_t margins = marginTop_ + marginBottom_;
    if (visibleRows_ > 0) return margins + visibleRows_ * rowHeight();
    // A width of 1 or less means that the caller has no width in mind. The lines are then counted
    // by their newlines, plus one for the last line, without any wrapping.
    if (width <= 1) return margins + (countLines(0, length_) + 1) * rowHeight();
    if (options_ & TEXT_WORDWRAP) {
        // The wrap width is swapped for the one asked about, the rows are counted with it, and the
        // old value is put back: a question about the height must not change the width the text on
        // the screen wraps at.
        const int32_t keep = wrapWidth_;
        wrapWidth_ = width - marginLeft_ - marginRight_;
        breakEdits_ = ~uint64_t(0);
        int32_t widest = 0;
        const int32_t rows = measureRows(0, length_ + 1, widest);
        wrapWidth_ = keep;
        return margins + std::max(rows, 1) * rowHeight();
    }
    return FXScrollArea::getDefaultHeight(width);
}

bool FXText::canFocus() const {
    // With TEXT_SCROLLFOCUS the focus serves scrolling alone, so a text that fits into its window
    // is passed over.
    if ((options_ & TEXT_SCROLLFOCUS) && !verticalBar_->shown() && !horizontalBar_->shown())
        return false;
    return true;
}

void FXText::setFocus() {
    FXScrollArea::setFocus();
    setDefault(1);
}

void FXText::killFocus() {
    FXScrollArea::killFocus();
    setDefault(2);
}

void FXText::enable() {
    // Returning early when nothing changes saves a needless repaint. disable is the exact
    // counterpart and takes WINFLAG_BUTTON away again.
    if (flags_ & WINFLAG_ENABLED) return;
    FXScrollArea::enable();
    flags_ |= WINFLAG_BUTTON;
    update();
}

void FXText::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXScrollArea::disable();
    flags_ &= ~WINFLAG_BUTTON;
    update();
}

// --- style setters ---

void FXText::setTextStyle(uint32_t style) {
    // Only bits under TEXT_STYLE_MASK are taken from the argument; scroll bar and frame options in
    // the same word stay as they were. Style bits missing from the argument are cleared, so a
    // caller who wants to add one has to start from the present style.
    const uint32_t opts = (options_ & ~TEXT_STYLE_MASK) | (style & TEXT_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    breakEdits_ = ~uint64_t(0);
    recalc();
    update();
}

// Flips the option and nothing else. Editability changes no measurement, so there is neither a
// recalc nor a repaint.
void FXText::setEditable(bool editable) {
    if (editable)
        options_ &= ~TEXT_READONLY;
    else
        options_ |= TEXT_READONLY;
}

void FXText::setFont(FXFont* font) {
    // A null font is a fatal error and not a request for the default one. The font that is
    // replaced is not deleted here, so it remains the business of its owner.
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    font_ = font;
    tabWidth_ = tabColumns_ * unitWidth(u' ');
    if (options_ & TEXT_FIXEDWRAP) wrapWidth_ = wrapColumns_ * unitWidth(u' ');
    recalc();
    update();
}

void FXText::setTabColumns(int32_t columns) {
    // At least 1, because the tab column count is used as a divisor when tabs are inserted or
    // overstruck.
    columns = std::max(columns, 1);
    if (columns == tabColumns_) return;
    tabColumns_ = columns;
    tabWidth_ = tabColumns_ * unitWidth(u' ');
    recalc();
    update();
}

void FXText::setWrapColumns(int32_t columns) {
    columns = std::max(columns, 1);
    if (columns == wrapColumns_) return;
    wrapColumns_ = columns;
    // Outside fixed wrapping the wrap width comes from the window size and is set by
    // updateWrapWidth. The column count is still stored, for the day when TEXT_FIXEDWRAP is
    // switched on.
    if (options_ & TEXT_FIXEDWRAP) wrapWidth_ = wrapColumns_ * unitWidth(u' ');
    recalc();
    update();
}

namespace {
// Gets the member by reference so that the four margin setters share one body. A margin enters
// both the wrap width and the extent of the text, hence the recalc besides the repaint.
void SetMargin(FXText* t, int32_t& member, int32_t m) {
    if (member == m) return;
    member = m;
    t->recalc();
    t->update();
}
}  // namespace

void FXText::setMarginTop(int32_t m) {
    SetMargin(this, marginTop_, m);
}
void FXText::setMarginBottom(int32_t m) {
    SetMargin(this, marginBottom_, m);
}
void FXText::setMarginLeft(int32_t m) {
    SetMargin(this, marginLeft_, m);
}
void FXText::setMarginRight(int32_t m) {
    SetMargin(this, marginRight_, m);
}

// Zero, also the result for a negative count, means no wish: getDefaultHeight then works from the
// text. The count affects only the default size, so no repaint is asked for.
void FXText::setVisibleRows(int32_t rows) {
    rows = std::max(rows, 0);
    if (rows == visibleRows_) return;
    visibleRows_ = rows;
    recalc();
}

void FXText::setVisibleColumns(int32_t columns) {
    columns = std::max(columns, 0);
    if (columns == visibleColumns_) return;
    visibleColumns_ = columns;
    recalc();
}

void FXText::setTextColor(FXColor c) {
    // Compares the plain colour values, so setting the same colour again neither makes a new
    // FXColorRef nor repaints. Colours change no measurement, so the colour setters do without
    // recalc.
    if (c == textColor_.color()) return;
    textColor_.assign(FXColorRef::makeColor(c));
    update();
}

void FXText::setSelBackColor(FXColor c) {
    if (c == selBackColor_.color()) return;
    selBackColor_.assign(FXColorRef::makeColor(c));
    update();
}

void FXText::setSelTextColor(FXColor c) {
    if (c == selTextColor_.color()) return;
    selTextColor_.assign(FXColorRef::makeColor(c));
    update();
}

void FXText::setCursorColor(FXColor c) {
    // The caret is taken off and put back because paintCaret does nothing when the state asked for
    // is the present one. Without that the old colour would stay until the next blink.
    const bool shown = (flags_ & kCaretShown) != 0;
    paintCaret(false);
    cursorColor_.assign(FXColorRef::makeColor(c));
    if (shown) paintCaret(true);
}

// --- cursor and view ---

void FXText::moveCursorTo(int32_t pos, bool notify) {
    pos = clampPosition(pos);
    if (pos == cursor_) return;
    // The caret has to go before cursor_ and cursorRow_ change, since paintCaret finds the place
    // to erase from those members. With the new values it would clear the wrong spot.
    const bool shown = (flags_ & kCaretShown) != 0;
    paintCaret(false);
    const int32_t from = rowStart(cursor_), to = rowStart(pos);
    // The row is moved on by the distance between the old and the new row start, so only the text
    // between the two is walked, not the text from its beginning. Going from row 10 to a start
    // three rows above gives 7.
    cursorRow_ += to >= from ? countRows(from, to) : -countRows(to, from);
    cursor_ = pos;
    cursorColumn_ = pos - to;
    if (shown) paintCaret(true);
    // -1 means that vertical moves use the present column. A caller that wants to keep the old
    // wish has to set it again after this call, as moveCursorToRow does.
    preferredColumn_ = -1;
    // The target gets the new position as the data pointer's own value, not as an address to read
    // from.
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(cursor_)));
}

void FXText::moveCursorToRow(int32_t row, bool notify) {
    if (row == cursorRow_) return;
    row = std::clamp(row, 0, std::max(rowCount_ - 1, 0));
    // The column wished for outlives short rows. With a wish of 40, a step onto a row of 10
    // characters puts the cursor at its end, and the next step onto a row of 50 goes back to
    // column 40.
    const int32_t column = preferredColumn_ >= 0 ? preferredColumn_ : cursorColumn_;
    int32_t s = rowStart(cursor_);
    if (row > cursorRow_)
        s = nextRow(s, row - cursorRow_);
    else if (row < cursorRow_)
        s = prevRow(s, cursorRow_ - row);
    const int32_t pos = std::min(rowEnd(s), s + column);
    moveCursorTo(pos, notify);
    // Set after moveCursorTo because that call has just reset it to -1.
    preferredColumn_ = column;
}

void FXText::moveCursorToColumn(int32_t column, bool notify) {
    const int32_t s = rowStart(cursor_);
    moveCursorTo(std::min(rowEnd(s), s + std::max(column, 0)), notify);
}

// The result counts from the left edge of the text, margin included, but without the scroll
// offset. A caller that needs window coordinates adds scrollX_; for yOfPosition it is scrollY_.
int32_t FXText::xOfPosition(int32_t pos) const {
    pos = clampPosition(pos);
    return marginLeft_ + rowWidth(rowStart(pos), pos);
}

int32_t FXText::yOfPosition(int32_t pos) const {
    return marginTop_ + rowHeight() * rowOf(pos);
}

void FXText::bringIntoView(int32_t pos) {
    if (flags_ & WINFLAG_MEASURE) remeasure();
    const int32_t x = xOfPosition(pos), y = yOfPosition(pos), rh = rowHeight();
    int32_t nx = scrollX_, ny = scrollY_;
    // If the row sticks out above, it is aligned with the upper margin; if it sticks out below,
    // with the lower one. In a view of 100 with margins of 2 and rows of 16, row 10 has y = 162,
    // and ny becomes 98 - 162 - 16 = -80, which puts its bottom exactly at 98.
    if (ny + y < marginTop_) {
        ny = marginTop_ - y;
        nx = 0;
    } else if (ny + y + rh > viewHeight_ - marginBottom_) {
        ny = viewHeight_ - marginBottom_ - y - rh;
        nx = 0;
    }
    (void)nx;
    // Sideways the view moves only when the position lies outside it, and just far enough to reach
    // the edge, so moving up and down in long lines does not make the text jump.
    nx = scrollX_;
    if (nx + x < marginLeft_)
        nx = marginLeft_ - x;
    else if (nx + x > viewWidth_ - marginRight_)
        nx = viewWidth_ - marginRight_ - x;
    // A position already in view causes no scrolling call at all.
    if (nx != scrollX_ || ny != scrollY_) setPosition(nx, ny);
}

// For a position in row r this comes to -r times the row height, which is the offset at which row
// r is the first one below the margin.
void FXText::showAtTop(int32_t pos) {
    setPosition(scrollX_, marginTop_ - yOfPosition(pos));
}

void FXText::showAtCentre(int32_t pos) {
    setPosition(scrollX_, viewHeight_ / 2 + rowHeight() / 2 - yOfPosition(pos));
}

// Puts the bottom edge of the row on the lower margin, the same place that bringIntoView uses for
// a row below the view.
void FXText::showAtBottom(int32_t pos) {
    setPosition(scrollX_, viewHeight_ - rowHeight() - marginBottom_ - yOfPosition(pos));
}

int32_t FXText::positionAt(int32_t x, int32_t y) const {
    const int32_t rh = rowHeight();
    const int32_t dy = y - scrollY_ - marginTop_;
    // Points above the text count as row 0, and points below the last row give the end of the
    // text, so a drag outside the window still finds a position.
    const int32_t row = dy < 0 ? 0 : dy / rh;
    if (row >= rowCount_) return length_;
    int32_t s = 0;
    // Rows in view come straight from the table, whose last entry is only an end mark and is left
    // out. Rows outside it are reached by walking from the top row, which costs more the farther
    // away they are.
    if (row >= topRow_ && row - topRow_ < int32_t(rowStarts_.size()) - 1)
        s = rowStarts_[size_t(row - topRow_)];
    else if (row >= topRow_)
        s = nextRow(topPos_, row - topRow_);
    else
        s = prevRow(topPos_, topRow_ - row);
    const int32_t e = rowEnd(s);
    const int32_t cx = x - scrollX_ - marginLeft_;
    if (cx < 0) return s;
    int32_t acc = 0;
    for (int32_t p = s; p < e; ++p) {
        const int32_t w = charWidth(at(p), acc);
        // A point in the left half of a character gives the position before it, one in the right
        // half the position behind it. With characters 8 wide, cx = 13 fails at 0 + 4 and 8 + 4
        // and stops at 16 + 4, so it yields the third position of the row, right of the second
        // character.
        if (acc + w / 2 >= cx) return p;
        acc += w;
    }
    return e;
}

// Scrolling by fewer rows than are visible keeps the row starts already
// known and measures only the rows that come into view (with word wrap a
// row start costs a run of the line breaker); a longer jump measures the
// table afresh.
void FXText::shiftContents(int32_t x, int32_t y) {
    const int32_t rh = rowHeight();
    // y is the new scroll offset, zero or negative, and the division gives the first row in view:
    // -50 with rows of 16 makes row 3, which is then partly scrolled out.
    const int32_t top = std::clamp(-y / rh, 0, std::max(rowCount_ - 1, 0));
    const int32_t by = top - topRow_;
    const int32_t count = visibleRowCount_;
    if (by != 0 && std::abs(by) < count && rowStarts_.size() == size_t(count) + 1) {
        auto& r = rowStarts_;
        if (by > 0) {
            // With five visible rows and by = 2 the entries 2 to 5 move to 0 to 3, and entries 4
            // and 5 are computed, each from the one before. The loop must run upwards for that.
            std::move(r.begin() + by, r.end(), r.begin());
            for (int32_t i = count + 1 - by; i <= count; ++i)
                r[size_t(i)] = top + i < rowCount_ ? nextRow(r[size_t(i - 1)]) : length_;
        } else {
            // The mirror case: with by = -2 the entries 0 to 3 move to 2 to 5, and entries 1 and 0
            // are found by stepping back from their successors. The copy runs from the end because
            // the ranges overlap.
            std::move_backward(r.begin(), r.end() + by, r.end());
            for (int32_t i = -by - 1; i >= 0; --i) r[size_t(i)] = prevRow(r[size_t(i + 1)], 1);
        }
        topPos_ = r[0];
        topRow_ = top;
    } else {
        // topPos_ still belongs to the old topRow_ here, so the walk has to come before topRow_ is
        // changed.
        if (top > topRow_)
            topPos_ = nextRow(topPos_, top - topRow_);
        else if (top < topRow_)
            topPos_ = prevRow(topPos_, topRow_ - top);
        topRow_ = top;
        fillRowTable();
    }
    // The position at the top is remembered for remeasure, which finds the view again by it after
    // a rewrap.
    keepPos_ = topPos_;
    const bool shown = (flags_ & kCaretShown) != 0;
    // While the contents move, the caret counts as off, so that nobody erases it at a place that
    // is no longer its own. The whole view is repainted, and paint draws the caret where it
    // belongs once the flag is back.
    flags_ &= ~kCaretShown;
    FXScrollArea::shiftContents(x, y);
    repaintView();
    if (shown) flags_ |= kCaretShown;
}

// --- painting ---

void FXText::repaintView() {
    if (isCreated()) updateRect(0, 0, viewWidth_, viewHeight_);
}

// The range is accepted but not used to narrow the area: the whole view is repainted. Callers may
// pass the range they changed without caring about rows that moved below it.
void FXText::repaintRange(int32_t from, int32_t to) {
    (void)from;
    (void)to;
    repaintView();
}

// Paints row i of the visible table between the window coordinates left and right. It walks the
// row unit by unit, collects plain characters into runs, and paints tabs and control characters
// one at a time. The caller has to make sure that i is a valid index of rowStarts_.
void FXText::drawRow(FXPaintDevice* d, int32_t i, int32_t left, int32_t right) {
    const int32_t rh = rowHeight();
    const int32_t top = marginTop_ + scrollY_ + (topRow_ + i) * rh;
    const int32_t s = rowStarts_[size_t(i)];
    const int32_t e = rowEnd(s);
    const int32_t x0 = marginLeft_ + scrollX_;
    const int32_t base = top + (font_ ? font_->getFontAscent() : 0);
    const FXColor back = getBackColor();
    int32_t x = x0;
    auto colours = [&](bool selected) {
        d->setForeground(selected ? selTextColor_.color() : textColor_.color());
        d->setBackground(selected ? selBackColor_.color() : back);
    };
    for (int32_t p = s; p < e && x < right;) {
        const char16_t u = at(p);
        const bool selected = p >= selStart_ && p < selEnd_;
        const int32_t w = charWidth(u, x - x0);
        // Units without a width draw nothing and take no room; they are left out of the runs too.
        if (w == 0) {
            ++p;
            continue;
        }
        // Units left of the area are not drawn, but they are still measured: the width of a tab
        // depends on its distance from the row start, so x has to be exact when the visible part
        // begins.
        if (x + w <= left) {
            x += w;
            ++p;
            continue;
        }
        if (u == u'\t') {
            // A tab is painted as a filled rectangle. The foreground is what fills, so it gets the
            // background colour of its state.
            d->setForeground(selected ? selBackColor_.color() : back);
            d->fillRectangle(x, top, w, rh);
            x += w;
            ++p;
            continue;
        }
        if (IsControl(u)) {
            colours(selected);
            // A control character is shown as a caret and the letter 64 places above it: 0x01
            // becomes ^A. The overstrike command counts two columns for it to match.
            const char16_t shown[2] = {u'^', char16_t(u | 0x40)};
            d->drawTextOpaque(x, base, shown, 2);
            x += w;
            ++p;
            continue;
        }
        // One fragment of plain units with the same selection state.
        char16_t run[256];
        int32_t n = 0, runW = 0;
        // A run ends at 256 units, at a tab or control character, at a change of the selection
        // state or at the right edge. The outer loop goes on from there, so a longer stretch is
        // drawn in several pieces. The first unit has passed the same tests already, so a run is
        // never empty and the loop advances.
        while (p < e && n < 256) {
            const char16_t v = at(p);
            if (v == u'\t' || IsControl(v) || (p >= selStart_ && p < selEnd_) != selected) break;
            const int32_t vw = charWidth(v, x + runW - x0);
            if (vw == 0) {
                ++p;
                continue;
            }
            run[n++] = v;
            runW += vw;
            ++p;
            if (x + runW >= right) break;
        }
        colours(selected);
        d->drawTextOpaque(x, base, run, uint32_t(n));
        x += runW;
    }
    if (x < right) {
        // The rest of the row takes its state from the position at the row's end. When the newline
        // itself is selected, the highlight runs on to the right edge, which shows that the line
        // break belongs to the selection.
        const bool selected = e >= selStart_ && e < selEnd_;
        d->setForeground(selected ? selBackColor_.color() : back);
        d->fillRectangle(x, top, right - x, rh);
    }
}

void FXText::paint(FXPaintDevice* d, const FXRectangle& area) {
    if (flags_ & WINFLAG_MEASURE) remeasure();
    const FXColor back = getBackColor();
    d->setForeground(back);
    d->fillRectangle(area.x, area.y, area.w, area.h);
    if (font_) d->setTextFont(font_);
    const int32_t tw = viewWidth_ - marginLeft_ - marginRight_;
    const int32_t th = viewHeight_ - marginTop_ - marginBottom_;
    // Rows are clipped to the area inside the margins, because a partly scrolled first or last row
    // would otherwise be painted into them.
    d->setClipRectangle(marginLeft_, marginTop_, std::max(tw, 0), std::max(th, 0));
    const int32_t rh = rowHeight();
    for (int32_t i = 0; i < visibleRowCount_ && topRow_ + i < rowCount_; ++i) {
        const int32_t top = marginTop_ + scrollY_ + (topRow_ + i) * rh;
        // Rows wholly above or below the area are skipped, which keeps a small repaint, such as
        // the one that erases the caret, cheap.
        if (top >= area.y + area.h || top + rh <= area.y) continue;
        drawRow(d, i, std::max<int32_t>(area.x, marginLeft_),
                std::min<int32_t>(area.x + area.w, viewWidth_ - marginRight_));
    }
    d->clearClipRegion();
    // The margins are filled after the clip is gone, so they are clean even where the caret, which
    // is drawn without that clip, has reached into them.
    d->setForeground(back);
    d->fillRectangle(0, 0, viewWidth_, marginTop_);
    d->fillRectangle(0, viewHeight_ - marginBottom_, viewWidth_, marginBottom_);
    d->fillRectangle(0, 0, marginLeft_, viewHeight_);
    d->fillRectangle(viewWidth_ - marginRight_, 0, marginRight_, viewHeight_);
    if (flags_ & kCaretShown) {
        // The paint has just covered the caret, but the flag still says that it is on, and
        // paintCaret would return at once. Clearing the flag makes it draw again.
        flags_ &= ~kCaretShown;
        paintCaret(true);
    }
}

void FXText::paintCaret(bool show) {
    if (show == ((flags_ & kCaretShown) != 0)) return;
    if (show && (options_ & TEXT_SCROLLFOCUS) && !verticalBar_->shown() && !horizontalBar_->shown())
        return;
    if (!show) flags_ &= ~kCaretShown;
    // A window that is not visible, or whose rows are stale, gives no valid place for the caret.
    // Only the wish is kept, and paint draws the caret when the window is in order again.
    if (!isCreated() || !shown() || (flags_ & (WINFLAG_DIRTY | WINFLAG_MEASURE))) {
        if (show) flags_ |= kCaretShown;
        return;
    }
    const int32_t rh = rowHeight();
    const int32_t row = cursorRow_ - topRow_;
    const int32_t x = marginLeft_ + scrollX_ + rowWidth(rowStart(cursor_), cursor_);
    const int32_t top = marginTop_ + scrollY_ + cursorRow_ * rh;
    if (show) flags_ |= kCaretShown;
    // A caret outside the view keeps its state but is not drawn, so the blinking goes on unchanged
    // and the caret appears when the view is scrolled to it.
    if (row < 0 || row >= visibleRowCount_ || x < -2 || x > viewWidth_) return;
    if (!show) {
        // The text under the caret comes back with the next paint.
        repaint(x - 4, top, 7, rh);
        return;
    }
    // Draws straight to the window outside a paint message, so the blink needs no repaint of the
    // text. A device that was opened has to be closed again on the same path.
    FXPaintDevice* d = FXPaintDevice::openWindow(this);
    if (!d) return;
    d->setClipRectangle(0, 0, viewWidth_, viewHeight_);
    d->setForeground(cursorColor_.color());
    // The caret is a bar two pixels wide with a cap at the top and bottom, reaching from x - 3 to
    // x + 2. The erasing rectangle above starts at x - 4 and is 7 wide, so it covers that range; a
    // wider caret needs a wider rectangle there.
    d->fillRectangle(x - 1, top, 2, rh);
    d->fillRectangle(x - 3, top, 6, 1);
    d->fillRectangle(x - 3, top + rh - 1, 6, 1);
    FXPaintDevice::close(d);
}

int32_t FXText::onBlink(FXObject*, FXSelector, void*) {
    // Inverts the present state. The timeout fires once, so each blink orders the next and stores
    // the new handle, which onFocusOut needs to stop the chain.
    paintCaret(!(flags_ & kCaretShown));
    FXApp* app = getApp();
    blinkTimer_ = app ? app->addTimeout(app->getBlinkSpeed(), this, BlinkTimer) : nullptr;
    return 0;
}

int32_t FXText::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onFocusIn(sender, sel, data);
    FXApp* app = getApp();
    // A second focus message while the timer runs must not start another one: one handle can be
    // kept, and the other timer could no longer be removed.
    if (!blinkTimer_ && app) {
        blinkTimer_ = app->addTimeout(app->getBlinkSpeed(), this, BlinkTimer);
        paintCaret(true);
    }
    return 1;
}

int32_t FXText::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onFocusOut(sender, sel, data);
    if (blinkTimer_ && getApp()) getApp()->removeTimeout(blinkTimer_);
    blinkTimer_ = nullptr;
    paintCaret(false);
    // Key and button presses take this flag away; losing the focus gives it back, even when the
    // release never arrives here.
    flags_ |= WINFLAG_UPDATE;
    return 1;
}

int32_t FXText::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    return FXScrollArea::onUpdate(sender, sel, data);
}

// --- helpers of the commands ---

bool FXText::self(uint32_t id, void* data) {
    // Commands issued by the keys and the mouse travel through the message map like those from a
    // menu, so a derived class that maps a command anew changes both ways at once.
    return handleMessage(this, FXSEL(MsgCommand, id), data) != 0;
}

bool FXText::offer(uint32_t type, void* data) {
    // The target is asked before the text acts. Without a target, or when it returns zero, the
    // result is false and the text carries on with its own handling; most callers stop at true.
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

void FXText::bell() {
    if (FXApp* app = getApp()) app->beep();
}

// The common end of the editing commands: the cursor is shown, the text is marked as modified by
// the user, and MsgChanged goes to the text itself. Call it after the cursor has its final place,
// since that is where the view scrolls to.
void FXText::commit() {
    bringIntoView(cursor_);
    flags_ |= kChangedByUser;
    modified_ = 1;
    handleMessage(this, FXSEL(MsgChanged, 0), buffer_);
}

void FXText::cursorCommand(int32_t pos, bool flash) {
    moveCursorTo(pos, true);
    bringIntoView(cursor_);
    // Flashing comes after the scrolling because it looks for the bracket only among the rows in
    // view.
    if (flash) flashMatching();
}

void FXText::flashMatching() {
    // A match time of zero switches the flash off, and at position 0 there is no character before
    // the cursor to match.
    if (!matchTime_ || cursor_ <= 0) return;
    const int32_t end = getVisibleRowStart(visibleRowCount_);
    const int32_t m =
        matchBracket(cursor_ - 1, topPos_, std::max(end, topPos_ + 1), at(cursor_ - 1), 1);
    if (m < topPos_ || m > end) return;
    const int32_t keep = cursor_;
    // The cursor itself is shown behind the match for a moment. The flush is needed to get it onto
    // the screen before the sleep, which holds up the event loop for matchTime_ microseconds. Both
    // moves go without a message, but they reset the preferred column, so vertical commands have
    // to restore it.
    moveCursorTo(m + 1, false);
    if (FXApp* app = getApp()) app->flush();
    std::this_thread::sleep_for(std::chrono::microseconds(matchTime_));
    moveCursorTo(keep, false);
}

void FXText::insertAtCursor(const FXString& s) {
    replaceText(cursor_, 0, s, true);
    commit();
}

// --- mouse ---

void FXText::movePointer(const FXEventRecord* ev) {
    const int32_t pos = positionAt(ev->winX, ev->winY);
    const int32_t delta = getApp() ? getApp()->getDragDelta() : 0;
    // Until the pointer has gone the drag distance in at least one direction from where it was
    // pressed, it is taken for a trembling click and the selection stays as it is.
    if (std::abs(ev->winX - pressX_) < delta && std::abs(ev->winY - pressY_) < delta) return;
    // Mouse modes 1, 2 and 3 become the units 0, 1 and 2 of extendSelectionTo, which select by
    // character, word and line. In mode 6, the middle button paste, only the insertion place
    // follows the pointer.
    if (mouseMode_ != 6) extendSelectionTo(pos, uint32_t(mouseMode_ - 1), true);
    moveCursorTo(pos, true);
}

int32_t FXText::onLeftPress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    // The focus is asked for before the test for a disabled text, and the grab comes before the
    // target is asked. A target that takes the press therefore does so with the mouse grabbed, and
    // the grab ends at the release.
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled()) return 0;
    grab();
    if (offer(MsgLeftButtonPress, data)) return 1;
    flags_ &= ~WINFLAG_UPDATE;
    pressX_ = ev->winX;
    pressY_ = ev->winY;
    if (ev->click <= 1) {
        const int32_t pos = positionAt(ev->winX, ev->winY);
        moveCursorTo(pos, true);
        bringIntoView(cursor_);
        // With Shift the anchor stays where it was and the selection grows to the click. Without
        // it the old selection goes and the click becomes the new anchor.
        if (ev->state & kShift) {
            extendSelectionTo(cursor_, 0, true);
        } else {
            clearSelection(true);
            setAnchor(cursor_);
            flashMatching();
        }
        mouseMode_ = 1;
    } else if (ev->click == 2) {
        // A double click does not look for its position again: the first press of the pair has
        // already put the cursor there. Three or more clicks select the line in the same way.
        setAnchor(cursor_);
        extendSelectionTo(cursor_, 1, true);
        mouseMode_ = 2;
    } else {
        setAnchor(cursor_);
        extendSelectionTo(cursor_, 2, true);
        mouseMode_ = 3;
    }
    return 1;
}

int32_t FXText::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    flags_ |= WINFLAG_UPDATE;
    mouseMode_ = 0;
    stopAutoScroll();
    // The target hears of the release after the text has tidied up, and its answer is not used.
    // The middle button differs: there the target can take the release over.
    offer(MsgLeftButtonRelease, data);
    return 1;
}

int32_t FXText::onMiddlePress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled()) return 0;
    grab();
    if (offer(MsgMiddleButtonPress, data)) return 1;
    pressX_ = ev->winX;
    pressY_ = ev->winY;
    moveCursorTo(positionAt(ev->winX, ev->winY), true);
    bringIntoView(cursor_);
    // A press inside the selection may become a drag of it, which onMotion decides when the
    // pointer moves. Elsewhere it prepares a paste at the release, which a read-only text refuses
    // with the bell.
    if (isPosSelected(cursor_))
        mouseMode_ = 7;
    else if (!isEditable())
        bell();
    else
        mouseMode_ = 6;
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXText::onMiddleRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    flags_ |= WINFLAG_UPDATE;
    stopAutoScroll();
    // A target that handles the release suppresses the paste and the end of the drag. The mode is
    // reset after this block because the block still decides by it.
    if (!offer(MsgMiddleButtonRelease, data)) {
        if (mouseMode_ == 5) {
            handleMessage(this, FXSEL(MsgEndDrag, 0), data);
        } else if (mouseMode_ == 6) {
            FXString s;
            // Kind 0 in getDNDText is the primary selection, 1 the clipboard and 2 the data of a
            // drag. An empty selection inserts nothing, so no change is reported.
            if (getDNDText(0, stringType(), s) && !s.empty())
                self(InsertString, const_cast<char16_t*>(s.text()));
        }
    }
    mouseMode_ = 0;
    return 1;
}

int32_t FXText::onRightPress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled()) return 0;
    grab();
    if (offer(MsgRightButtonPress, data)) return 1;
    mouseMode_ = 4;
    // Stores the distance between the pointer and the scroll offset, so that onMotion can get the
    // new offset by one subtraction. Pressed at 100 with scrollY_ at -32 it is 132; moving the
    // pointer to 110 gives -22, and the text follows by 10.
    panX_ = ev->winX - scrollX_;
    panY_ = ev->winY - scrollY_;
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXText::onRightRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    flags_ |= WINFLAG_UPDATE;
    mouseMode_ = 0;
    offer(MsgRightButtonRelease, data);
    return 1;
}

// When the grab is taken away, the release that would end the action may not come. The mode, the
// update flag and the scrolling are therefore put back here as well, and no paste or drop is
// carried out.
int32_t FXText::onUngrabbed(FXObject*, FXSelector, void* data) {
    offer(MsgUngrabbed, data);
    flags_ |= WINFLAG_UPDATE;
    mouseMode_ = 0;
    stopAutoScroll();
    return 1;
}

int32_t FXText::onMotion(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // The modes are set by the button presses: 1, 2 and 3 select by character, word and line, 4
    // pans the view, 5 is a running drag, 6 waits to paste at the release, and 7 is a press on the
    // selection that may become a drag. 0 means no action, and the motion is left to others.
    switch (mouseMode_) {
        case 1:
        case 2:
        case 3:
        case 6:
            // Once automatic scrolling has started, its timer moves the selection, so the motion
            // itself has nothing more to do.
            if (startAutoScroll(ev->winX, ev->winY, false)) return 1;
            movePointer(ev);
            return 1;
        case 4:
            setPosition(ev->winX - panX_, ev->winY - panY_);
            return 1;
        case 5:
            handleMessage(this, FXSEL(MsgDragged, 0), data);
            return 1;
        case 7:
            if (ev->moved) {
                // The mode is cleared first, so that when the drag is refused, further motion with
                // the button held does not try again.
                mouseMode_ = 0;
                if (handleMessage(this, FXSEL(MsgBeginDrag, 0), data)) mouseMode_ = 5;
            }
            return 1;
        default:
            return 0;
    }
}

int32_t FXText::onAutoScroll(FXObject* sender, FXSelector sel, void* data) {
    FXScrollArea::onAutoScroll(sender, sel, data);
    // A pointer held still outside the window sends no motion, yet the text moves under it. The
    // pointer position is therefore read anew at each step and treated like a motion, so the
    // selection grows with the scrolling.
    if (mouseMode_ >= 1 && mouseMode_ <= 3) {
        int32_t x = 0, y = 0;
        uint32_t buttons = 0;
        if (getCursorPosition(x, y, buttons)) {
            FXEventRecord ev;
            ev.winX = x;
            ev.winY = y;
            movePointer(&ev);
        }
    }
    return 1;
}

// --- drag and drop ---

int32_t FXText::onBeginDrag(FXObject*, FXSelector, void* data) {
    if (offer(MsgBeginDrag, data)) return 1;
    const uint32_t type = textType();
    beginDrag(&type, 1);
    if (getApp()) setDefaultCursor(getApp()->getDefaultCursor(12));
    return 1;
}

void FXText::dragAction(const FXEventRecord* ev) {
    // Action 2 copies and 3 moves, as onDndDrop shows by asking for the deletion at 3. Over this
    // same window a move is the default and Control makes it a copy; over others a copy is the
    // default and Shift makes it a move. A read-only text offers copies only, as nothing may be
    // removed from it.
    uint32_t action = 2;
    if (isEditable() && ((ev->state & kShift) || (isDropTarget() && !(ev->state & kControl))))
        action = 3;
    handleDrag(ev->rootX, ev->rootY, action);
    if (FXApp* app = getApp()) {
        const uint32_t got = didAccept();
        // The cursor shows what the place under the pointer accepted, not what was offered: 12 for
        // a refusal, 14 for a move, 13 for the rest.
        setDefaultCursor(app->getDefaultCursor(got == 0 ? 12 : got == 3 ? 14 : 13));
    }
}

int32_t FXText::onDragged(FXObject*, FXSelector, void* data) {
    if (offer(MsgDragged, data)) return 1;
    dragAction(static_cast<const FXEventRecord*>(data));
    return 1;
}

int32_t FXText::onEndDrag(FXObject*, FXSelector, void* data) {
    if (offer(MsgEndDrag, data)) return 1;
    // The drop is carried out only if the place under the pointer accepted the last offer;
    // otherwise the drag ends without effect.
    endDrag(didAccept() != 0);
    if (getApp()) setDefaultCursor(getApp()->getDefaultCursor(2));
    return 1;
}

int32_t FXText::onDndEnter(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXText::onDndLeave(FXObject*, FXSelector, void*) {
    stopAutoScroll();
    return 1;
}

int32_t FXText::onDndMotion(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev) return 0;
    startAutoScroll(ev->winX, ev->winY, true);
    if (offer(MsgDndMotion, data)) return 1;
    if (!offeredDNDType(2, textType())) return 0;
    const uint32_t action = getDragAction();
    // The message counts as handled, but without acceptDrop the source sees a refusal. Read-only
    // texts and actions other than copy and move end here.
    if (!isEditable() || (action != 2 && action != 3)) return 1;
    // The cursor follows the pointer, because a drop inserts at the cursor and brings no position
    // of its own into the insertion.
    moveCursorTo(positionAt(ev->winX, ev->winY), true);
    bringIntoView(cursor_);
    // A drop onto the selection is refused: for a move within this text the place of insertion
    // would be part of what is deleted.
    acceptDrop(isPosSelected(cursor_) ? 0 : 1);
    return 1;
}

int32_t FXText::onDndDrop(FXObject*, FXSelector, void* data) {
    stopAutoScroll();
    if (offer(MsgDndDrop, data)) return 1;
    if (!isEditable()) return 0;
    FXString s;
    if (!getDNDText(2, textType(), s)) return 0;
    // For a move the source is told to delete its text by a request for the delete type; the data
    // that comes back is empty and ignored. The text has to be fetched before this, as afterwards
    // the source no longer has it. If the source is this same object, its own onDndRequest does
    // the deleting.
    if (getDragAction() == 3) {
        std::vector<uint8_t> none;
        getDNDData(2, deleteType(), none);
    }
    self(InsertString, const_cast<char16_t*>(s.text()));
    return 1;
}

int32_t FXText::onDndRequest(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev) return 0;
    if (uint32_t(ev->code) == textType()) {
        setDNDText(2, selectedText());
        return 1;
    }
    if (uint32_t(ev->code) == deleteType()) {
        if (isEditable()) self(DeleteSel);
        // An empty answer is sent even if nothing was deleted, so that the requesting side, which
        // waits for data, gets a reply.
        setDNDData(2, {});
        return 1;
    }
    return 0;
}

// --- keys ---

int32_t FXText::onKeyPress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    if (offer(MsgKeyPress, data)) return 1;
    flags_ &= ~WINFLAG_UPDATE;
    const bool shift = ev->state & kShift, control = ev->state & kControl;
    const bool readOnly = !isEditable();
    // The common pattern of the cursor keys. Without Shift the selection goes and the anchor
    // follows the cursor; with Shift the anchor stays and the selection is drawn from it to the
    // new place. The anchor step has to come after the movement.
    auto move = [&](uint32_t command) {
        if (!shift) self(DeselectAll);
        self(command);
        self(shift ? Extend : Mark);
        return 1;
    };
    // Typing replaces the selection only when the cursor is in it. A selection elsewhere is just
    // dropped and its text stays.
    auto clearOrDelete = [&] { self(isPosSelected(cursor_) ? DeleteSel : DeselectAll); };
    auto refused = [&] {
        bell();
        return 1;
    };
    // The codes that begin with 0xff are X keysyms; the 0x7f codes beside them lead to the same
    // commands.
    switch (ev->code) {
        case 0xff52:
        case 0x7f97:
            // With Control the view scrolls by a row while the cursor stays, possibly out of
            // sight.
            if (control) return self(ScrollUp), 1;
            return move(CursorUp);
        case 0xff54:
        case 0x7f99:
            if (control) return self(ScrollDown), 1;
            return move(CursorDown);
        case 0xff51:
        case 0x7f96:
            return move(control ? CursorWordLeft : CursorLeft);
        case 0xff53:
        case 0x7f98:
            return move(control ? CursorWordRight : CursorRight);
        case 0xff50:
        case 0x7f95:
            return move(control ? CursorTop : CursorHome);
        case 0xff57:
        case 0x7f9c:
            return move(control ? CursorBottom : CursorEnd);
        case 0xff55:
        case 0x7f9a:
            return move(CursorPageUp);
        case 0xff56:
        case 0x7f9b:
            return move(CursorPageDown);
        case 0xff63:
        case 0x7f9e:
            if (control)
                self(CopySel);
            else if (shift)
                readOnly ? (void)refused() : (void)self(PasteSel);
            else
                self(ToggleOverstrike);
            return 1;
        case 0xff1c:
        case 0xffff:
        case 0x7f9f:
            if (readOnly) return refused();
            if (isPosSelected(cursor_)) return self(DeleteSel), 1;
            self(DeselectAll);
            // The modifiers widen the range: Control deletes a word and Shift the rest of the row.
            // Backspace mirrors this towards the start of the row. A selection that holds the
            // cursor goes first and makes the modifiers irrelevant.
            self(control ? DeleteWord : shift ? DeleteEol : DeleteChar);
            return 1;
        case 0xff08:
            if (readOnly) return refused();
            if (isPosSelected(cursor_)) return self(DeleteSel), 1;
            self(DeselectAll);
            self(control ? BackspaceWord : shift ? BackspaceBol : BackspaceChar);
            return 1;
        case 0xff0d:
        case 0x7f8d:
            if (readOnly) return refused();
            clearOrDelete();
            self(InsertNewline);
            return 1;
        case 0xff09:
        case 0x7f89:
            if (readOnly) return refused();
            clearOrDelete();
            // Control with Tab inserts a real tab character even when TEXT_NO_TABS is set; the
            // plain key goes through InsertTab, which may put blanks instead.
            if (control)
                self(InsertString, const_cast<char16_t*>(u"\t"));
            else
                self(InsertTab);
            return 1;
        case 0xffe1:
        case 0xffe2:
        case 0xffe3:
        case 0xffe4:
            // Shift and Control choose between copy and move, so a change of them during a drag is
            // handled like a motion although the pointer stands still.
            if (mouseMode_ == 5) handleMessage(this, FXSEL(MsgDragged, 0), data);
            return 1;
        default:
            break;
    }
    if (control) {
        switch (ev->code) {
            case 0x61:
                return self(SelectAll), 1;
            case 0x63:
                return self(CopySel), 1;
            case 0x76:
                if (readOnly) return refused();
                return self(PasteSel), 1;
            case 0x78:
                if (readOnly) return refused();
                return self(CutSel), 1;
            default:
                break;
        }
    }
    // What is left with Control, Alt or a function key code is not text. Returning 0 passes it on,
    // so that shortcuts of others still work. The order matters: the read-only test below would
    // otherwise ring the bell for such keys.
    if (control || (ev->state & kAlt) || (ev->code >= 0 && (ev->code & 0x8000))) return 0;
    if (!ev->text.empty() && ev->text[0] < 0x20) return 0;
    if (readOnly) return refused();
    if (ev->text.empty()) return 1;
    clearOrDelete();
    self((options_ & TEXT_OVERSTRIKE) ? OverstrikeChar : InsertString,
         const_cast<char16_t*>(ev->text.text()));
    return 1;
}

int32_t FXText::onKeyRelease(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!isEnabled()) return 0;
    if (offer(MsgKeyRelease, data)) return 1;
    if (ev->code >= 0xffe1 && ev->code <= 0xffe4) {
        if (mouseMode_ == 5) handleMessage(this, FXSEL(MsgDragged, 0), data);
        return 1;
    }
    return 0;
}

// --- commands ---

int32_t FXText::onCmdCursor(FXObject*, FXSelector sel, void*) {
    const uint32_t id = FXSELID(sel);
    const int32_t rh = rowHeight();
    switch (id) {
        case CursorTop:
            cursorCommand(0, true);
            break;
        case CursorBottom:
            cursorCommand(length_, true);
            break;
        case CursorHome:
            cursorCommand(rowStart(cursor_), true);
            break;
        case CursorEnd:
            cursorCommand(rowEnd(cursor_), true);
            break;
        case CursorRight:
            cursorCommand(std::min(cursor_ + 1, length_), true);
            break;
        case CursorLeft:
            cursorCommand(std::max(cursor_ - 1, 0), true);
            break;
        case CursorUp:
        case CursorDown: {
            // The column is written back twice because the cursor moves of flashMatching reset it
            // to -1. Without that a run of Down keys would forget its column after the first
            // bracket.
            const int32_t keep = preferredColumn_ >= 0 ? preferredColumn_ : cursorColumn_;
            moveCursorToRow(cursorRow_ + (id == CursorUp ? -1 : 1), true);
            preferredColumn_ = keep;
            bringIntoView(cursor_);
            flashMatching();
            preferredColumn_ = keep;
            break;
        }
        case CursorWordLeft:
            cursorCommand(leftWord(cursor_), true);
            break;
        case CursorWordRight:
            cursorCommand(rightWord(cursor_), true);
            break;
        case CursorPageDown:
        case CursorPageUp: {
            // A page is the number of whole rows that fit, at least one: 100 with rows of 16 makes
            // 6. The view and then the cursor move by the same number of rows, so the cursor keeps
            // its place on the screen except near the ends of the text.
            const int32_t n = std::max(viewHeight_ / rh, 1) * (id == CursorPageUp ? -1 : 1);
            const int32_t keep = preferredColumn_ >= 0 ? preferredColumn_ : cursorColumn_;
            setPosition(scrollX_, scrollY_ - n * rh);
            preferredColumn_ = keep;
            moveCursorToRow(cursorRow_ + n, true);
            preferredColumn_ = keep;
            bringIntoView(cursor_);
            preferredColumn_ = keep;
            break;
        }
        case CursorScreenTop:
            showAtTop(cursor_);
            break;
        case CursorScreenBottom:
            showAtBottom(cursor_);
            break;
        case CursorScreenCenter:
            showAtCentre(cursor_);
            break;
        case CursorParHome:
            // Paragraph commands go by newlines and not by wrapped rows, so in a wrapped text they
            // may move over several rows, unlike CursorHome and CursorEnd.
            cursorCommand(lineStart(cursor_), false);
            break;
        case CursorParEnd:
            cursorCommand(lineEnd(cursor_), false);
            break;
        default:
            break;
    }
    return 1;
}

int32_t FXText::onCmdScroll(FXObject*, FXSelector sel, void*) {
    const int32_t rh = rowHeight();
    // Offsets grow more negative towards the end of the text, so scrolling up adds a row height.
    setPosition(scrollX_, scrollY_ + (FXSELID(sel) == ScrollUp ? rh : -rh));
    return 1;
}

int32_t FXText::onCmdMark(FXObject*, FXSelector, void*) {
    setAnchor(cursor_);
    return 1;
}

int32_t FXText::onCmdExtend(FXObject*, FXSelector, void*) {
    extendSelectionTo(cursor_, 0, true);
    return 1;
}

int32_t FXText::onCmdEdit(FXObject*, FXSelector sel, void* data) {
    const uint32_t id = FXSELID(sel);
    // A read-only text swallows the command silently. The bell is rung by the key handler before
    // it gets here, so a menu command makes no sound.
    if (!isEditable()) return 1;
    switch (id) {
        case OverstrikeChar: {
            if (!data) return 1;
            const FXString s(static_cast<const char16_t*>(data));
            int32_t cols = 0;
            for (int32_t i = 0; i < s.length(); ++i) {
                const char16_t u = s[i];
                cols = u >= 0x20    ? cols + 1
                       : u == u'\t' ? (cols / tabColumns_ + 1) * tabColumns_
                                    : cols + 2;
            }
            const int32_t ls = lineStart(cursor_), le = lineEnd(cursor_);
            int32_t p = cursor_, covered = 0;
            int32_t col = countColumns(ls, cursor_);
            // Replaces as many columns as the new text covers, but stops at the end of the line,
            // so the newline survives and the text grows there. A tab wider than what is left is
            // kept: at column 2 with tabs of 8, one typed letter meets a tab of 6 columns, nothing
            // is removed, and the letter is put before it.
            while (p < le && covered < cols) {
                const char16_t u = at(p);
                int32_t w = u >= 0x20 ? 1 : 2;
                if (u == u'\t') {
                    w = tabColumns_ - col % tabColumns_;
                    if (covered + w > cols) break;
                }
                covered += w;
                col += w;
                ++p;
            }
            replaceText(cursor_, p - cursor_, s, true);
            commit();
            return 1;
        }
        case InsertString:
            if (data) insertAtCursor(FXString(static_cast<const char16_t*>(data)));
            return 1;
        case InsertNewline: {
            FXString s(u"\n");
            // The new line repeats the blanks and tabs that begin the current one, but only up to
            // the cursor. Return inside the indentation thus copies just the part before the
            // cursor.
            if (options_ & TEXT_AUTOINDENT) {
                for (int32_t p = lineStart(cursor_);
                     p < cursor_ && (at(p) == u' ' || at(p) == u'\t'); ++p)
                    s.appendUnit(at(p));
            }
            insertAtCursor(s);
            return 1;
        }
        case InsertTab: {
            if (options_ & TEXT_NO_TABS) {
                const int32_t col = countColumns(lineStart(cursor_), cursor_);
                FXString s;
                // Fills up to the next tab stop: at column 5 with tabs of 8 it puts 3 blanks, at
                // column 8 a full 8. At least one blank is inserted.
                s.appendRepeated(u' ', tabColumns_ - col % tabColumns_);
                insertAtCursor(s);
            } else {
                insertAtCursor(FXString(u"\t"));
            }
            return 1;
        }
        case DeleteSel:
            if (selStart_ < selEnd_) {
                removeText(selStart_, selEnd_ - selStart_, true);
                // The removed range no longer exists, so selection and anchor collapse onto the
                // cursor before anything else looks at them. The primary selection is given up
                // too, since there is no text left to serve it with.
                selStart_ = selEnd_ = anchor_ = cursor_;
                if (isCreated() && hasSelection()) releaseSelection();
                commit();
            }
            return 1;
        case BackspaceChar:
            if (cursor_ == 0) return bell(), 1;
            removeText(cursor_ - 1, 1, true);
            break;
        case BackspaceWord: {
            const int32_t s = leftWord(cursor_);
            removeText(s, cursor_ - s, true);
            break;
        }
        case BackspaceBol: {
            // Works on the row as shown: in a wrapped text it deletes back to the wrap and not to
            // the newline. DeleteEol and DeleteLine go by rows as well.
            const int32_t s = rowStart(cursor_);
            removeText(s, cursor_ - s, true);
            break;
        }
        case DeleteChar:
            if (cursor_ >= length_) return bell(), 1;
            removeText(cursor_, 1, true);
            break;
        case DeleteWord: {
            const int32_t e = rightWord(cursor_);
            removeText(cursor_, e - cursor_, true);
            break;
        }
        case DeleteEol: {
            const int32_t e = rowEnd(cursor_);
            removeText(cursor_, e - cursor_, true);
            break;
        }
        case DeleteLine: {
            const int32_t s = rowStart(cursor_), e = nextRow(cursor_);
            removeText(s, std::max(e, s) - s, true);
            break;
        }
        default:
            return 1;
    }
    // Reached by the backspace and delete commands that did not return above. The anchor follows
    // the cursor, so that a later extension does not start from a position in the deleted text.
    setAnchor(cursor_);
    commit();
    return 1;
}

int32_t FXText::onCmdExchange(FXObject*, FXSelector sel, void*) {
    const uint32_t id = FXSELID(sel);
    // Copying changes nothing and is allowed in a read-only text; cutting and pasting are refused.
    if (id != CopySel && !isEditable()) return bell(), 1;
    if (id == CopySel || id == CutSel) {
        if (selStart_ >= selEnd_) return 1;
        const uint32_t type = stringType();
        // The text is copied at the moment of the command, so later requests for the clipboard get
        // this state whatever is edited afterwards. For a cut the copy has to come before the
        // deletion.
        if (acquireClipboard(&type, 1) && hasClipboard()) clipped_ = selectedText();
        if (id == CutSel) self(DeleteSel);
        return 1;
    }
    if (selStart_ < selEnd_) self(DeleteSel);
    FXString s;
    if (getDNDText(1, stringType(), s) && !s.empty())
        self(InsertString, const_cast<char16_t*>(s.text()));
    return 1;
}

int32_t FXText::onCmdSelect(FXObject*, FXSelector sel, void*) {
    switch (FXSELID(sel)) {
        case SelectChar:
            setAnchor(cursor_);
            extendSelectionTo(cursor_ + 1, 0, true);
            break;
        case SelectWord:
            setAnchor(cursor_);
            extendSelectionTo(cursor_, 1, true);
            break;
        case SelectLine:
            setAnchor(cursor_);
            extendSelectionTo(cursor_, 2, true);
            break;
        case SelectAll:
            selectWholeText(true);
            break;
        case DeselectAll:
            clearSelection(true);
            break;
        default:
            break;
    }
    return 1;
}

int32_t FXText::onCmdToggle(FXObject*, FXSelector sel, void*) {
    // These options are read at the moment of the edit or the query, so flipping the bit is enough
    // and nothing is measured or repainted.
    switch (FXSELID(sel)) {
        case ToggleEditable:
            options_ ^= TEXT_READONLY;
            break;
        case ToggleOverstrike:
            options_ ^= TEXT_OVERSTRIKE;
            break;
        case ToggleTabs:
            options_ ^= TEXT_NO_TABS;
            break;
        case ToggleAutoIndent:
            options_ ^= TEXT_AUTOINDENT;
            break;
        default:
            break;
    }
    return 1;
}

int32_t FXText::onCmdAskInt(FXObject* sender, FXSelector sel, void*) {
    const uint32_t id = FXSELID(sel);
    // Filled with the present value before the sender is asked. A sender that does not answer
    // leaves it as it is, and the setters then find nothing to change. Rows are counted from 1 for
    // the user and from 0 inside: row 4 is offered as 5, and an answer of 5 goes back to 4.
    int32_t v = id == CursorRow      ? cursorRow_ + 1
                : id == CursorColumn ? cursorColumn_
                : id == WrapColumns  ? wrapColumns_
                                     : tabColumns_;
    if (sender) sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::GetIntValue), &v);
    switch (id) {
        case CursorRow:
            moveCursorToRow(v - 1, true);
            bringIntoView(cursor_);
            break;
        case CursorColumn:
            moveCursorToColumn(v, true);
            bringIntoView(cursor_);
            break;
        case WrapColumns:
            setWrapColumns(v);
            break;
        default:
            setTabColumns(v);
            break;
    }
    return 1;
}

int32_t FXText::onCmdColour(FXObject*, FXSelector sel, void* data) {
    // The colour travels as the pointer's value itself and must not be dereferenced; onUpdQuery
    // packs it the same way.
    const auto c = FXColor(reinterpret_cast<uintptr_t>(data));
    switch (FXSELID(sel)) {
        case TextColour:
            setTextColor(c);
            break;
        case BackColour:
            if (c != getBackColor()) {
                setBackColor(FXColorRef::makeColor(c));
                update();
            }
            break;
        case SelTextColour:
            setSelTextColor(c);
            break;
        case SelBackColour:
            setSelBackColor(c);
            break;
        default:
            setCursorColor(c);
            break;
    }
    return 1;
}

void FXText::shiftSelection(int32_t amount) {
    int32_t s = 0, e = 0;
    if (selStart_ < selEnd_) {
        s = lineStart(selStart_);
        // Whole lines are shifted. A selection that ends right behind a newline does not take in
        // the next line: in "ab\ncd\n" the range 0 to 3 shifts one line, while 0 to 4 is widened
        // to 6 and shifts both.
        e = (selEnd_ > 0 && at(selEnd_ - 1) == u'\n') ? selEnd_ : nextLine(selEnd_);
    } else {
        s = lineStart(cursor_);
        e = nextLine(cursor_);
    }
    const int32_t n = reindentLines(s, e, amount, true);
    // The anchor goes to the end of the changed block and the cursor to its start, so the block
    // stays selected and the command can be repeated. The length comes from reindentLines, because
    // the old end no longer fits.
    setAnchor(s + n);
    moveCursorTo(s, true);
    extendSelectionTo(s, 0, true);
    commit();
}

int32_t FXText::onCmdShift(FXObject*, FXSelector sel, void*) {
    if (!isEditable()) return 1;
    // Indexed by the distance from ShiftLeft0, so the five ids have to stay consecutive and in
    // this order. Negative amounts shift to the left.
    const int32_t amounts[] = {0, -1, 1, -tabColumns_, tabColumns_};
    shiftSelection(amounts[FXSELID(sel) - ShiftLeft0]);
    return 1;
}

void FXText::changeCase(bool upper) {
    if (selStart_ >= selEnd_) return;
    icu::UnicodeString u = selectedText().str();
    if (upper)
        u.toUpper(icu::Locale::getDefault());
    else
        u.toLower(icu::Locale::getDefault());
    const int32_t s = selStart_;
    // The new length has to be used from here on, since a change of case can alter it: "Straße"
    // has 6 units and becomes "STRASSE" with 7.
    const FXString changed(u);
    replaceText(s, selEnd_ - s, changed, true);
    setAnchor(s);
    moveCursorTo(s + changed.length(), true);
    extendSelectionTo(cursor_, 0, true);
    commit();
}

int32_t FXText::onCmdCase(FXObject*, FXSelector sel, void*) {
    if (!isEditable()) return 1;
    changeCase(FXSELID(sel) == UpperCase);
    return 1;
}

int32_t FXText::onCmdMatching(FXObject*, FXSelector sel, void*) {
    if (cursor_ <= 0) return bell(), 1;
    // The bracket is looked for left of the cursor, the same character that flashMatching uses,
    // but the search covers the whole text and not just the view.
    const char16_t c = at(cursor_ - 1);
    const int32_t m = matchBracket(cursor_ - 1, 0, length_, c, 1);
    if (m < 0) return bell(), 1;
    if (FXSELID(sel) == GotoMatching) {
        cursorCommand(m + 1, false);
        return 1;
    }
    // The match may lie on either side, so the ends are sorted first. Both brackets are included:
    // with brackets at 4 and 9 the selection runs from 4 to 10.
    const int32_t lo = std::min(m, cursor_ - 1), hi = std::max(m, cursor_ - 1);
    setAnchor(lo);
    extendSelectionTo(hi + 1, 0, true);
    return 1;
}

int32_t FXText::onCmdGotoSelected(FXObject*, FXSelector, void*) {
    FXString s;
    if (!isCreated() || !getDNDText(0, stringType(), s)) return bell(), 1;
    const int32_t n = FXString::toInt(s, 10);
    // The number in the primary selection is taken as a line shown to people, counted from 1.
    // Values outside the text are brought into range by moveCursorToRow.
    moveCursorToRow(n - 1, true);
    bringIntoView(cursor_);
    return 1;
}

// Accepts the commands that the map sends here without doing anything, so they count as handled
// and go no further.
int32_t FXText::onCmdNothing(FXObject*, FXSelector, void*) {
    return 1;
}

// A backward search takes the last match that begins before the place.
int32_t FXText::onCmdSearchSel(FXObject*, FXSelector sel, void*) {
    FXString s;
    if (!isCreated() || !getDNDText(0, stringType(), s) || s.empty()) return bell(), 1;
    const bool selected = isPosSelected(cursor_);
    int32_t pos = -1;
    if (FXSELID(sel) == SearchForwardSel) {
        // After a match the cursor sits on it: the next search starts past it.
        pos = searchForward(s, selected ? selEnd_ : cursor_ + 1, 0);
    } else {
        // At or before one before the selection start, or before the cursor.
        const int32_t before = selected ? selStart_ : cursor_;
        // With nothing before the place there is no room for a match, so the search is skipped and
        // the bell rings.
        if (before > 0) pos = findMatch(s, 0, 0, before);
    }
    if (pos < 0 || (selStart_ < selEnd_ && pos >= selStart_ && pos < selEnd_)) return bell(), 1;
    setAnchor(pos);
    extendSelectionTo(pos, 0, true);
    moveCursorTo(pos, false);
    bringIntoView(pos);
    return 1;
}

int32_t FXText::onCmdBlock(FXObject*, FXSelector sel, void*) {
    const uint32_t id = FXSELID(sel);
    // Three runs of ids share this handler, and the distance from the start of a run is the kind
    // of bracket. The runs have to list the kinds in the same order.
    if (id >= SelectBrace && id <= SelectAng)
        selectBlock(int32_t(id - SelectBrace));
    else if (id >= LeftBrace && id <= LeftAng)
        blockStart(int32_t(id - LeftBrace));
    else
        blockEnd(int32_t(id - RightBrace));
    return 1;
}

int32_t FXText::onCmdSetStringValue(FXObject*, FXSelector, void* data) {
    // The data has to point to an FXString, and null is a fatal error. Other commands of this
    // class ignore missing data.
    if (!data) fxfatalerror("%s::onCmdSetStringValue: NULL pointer.\n", getClassName());
    setText(*static_cast<const FXString*>(data));
    return 1;
}

int32_t FXText::onCmdGetStringValue(FXObject*, FXSelector, void* data) {
    if (!data) fxfatalerror("%s::onCmdGetStringValue: NULL pointer.\n", getClassName());
    *static_cast<FXString*>(data) = getText();
    return 1;
}

// --- queries ---

// The pointer came or went: a text with a tip or help asks for an update
// pass at once, so that the tooltip and the status line ask it again.
int32_t FXText::onEnterLeave(FXObject* sender, FXSelector sel, void* data) {
    const int32_t r = FXSELTYPE(sel) == MsgEnter ? FXScrollArea::onEnter(sender, sel, data)
                                                 : FXScrollArea::onLeave(sender, sel, data);
    if ((!tipText_.empty() || !helpText_.empty()) && getApp()) getApp()->refresh();
    return r;
}

int32_t FXText::onQueryTip(FXObject* sender, FXSelector, void*) {
    // Zero means no tip. The tip needs the hover flag, which key and button presses clear, so no
    // tip is offered while the user works in the text.
    if (tipText_.empty() || !(flags_ & WINFLAG_HOVER)) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &tipText_);
    return 1;
}

int32_t FXText::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (helpText_.empty() || !(flags_ & WINFLAG_HELP)) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &helpText_);
    return 1;
}

// A menu entry or button asks how it should look, and the answer is sent back to it as commands
// such as Enable or Check. The state is read from the members at each question, so nothing has to
// be announced when it changes.
int32_t FXText::onUpdQuery(FXObject* sender, FXSelector sel, void*) {
    auto tell = [&](uint32_t id, void* data = nullptr) {
        sender->handleMessage(this, FXSEL(MsgCommand, id), data);
    };
    const uint32_t id = FXSELID(sel);
    switch (id) {
        case ToggleEditable:
        case ToggleOverstrike: {
            const bool on = id == ToggleEditable ? isEditable() : (options_ & TEXT_OVERSTRIKE) != 0;
            tell(FXWindow::Show);
            tell(FXWindow::Enable);
            tell(on ? FXWindow::Check : FXWindow::Uncheck);
            return 1;
        }
        case CursorRow:
        case CursorColumn:
        case WrapColumns:
        case TabColumns: {
            // The same values, with the same counting of rows from 1, that onCmdAskInt offers; the
            // two have to agree, or a control would send back another row than it shows.
            int32_t v = id == CursorRow      ? cursorRow_ + 1
                        : id == CursorColumn ? cursorColumn_
                        : id == WrapColumns  ? wrapColumns_
                                             : tabColumns_;
            tell(FXWindow::SetIntValue, &v);
            return 1;
        }
        case CutSel:
        case CopySel:
        case DeleteSel:
        case UpperCase:
        case LowerCase:
            // These commands act on the selection, so they are offered only while it holds at
            // least one character.
            tell(selStart_ < selEnd_ ? FXWindow::Enable : FXWindow::Disable);
            return 1;
        case PasteSel:
            tell(FXWindow::Enable);
            tell(FXWindow::Show);
            return 1;
        case TextColour:
        case BackColour:
        case SelTextColour:
        case SelBackColour:
        case CaretColour: {
            const FXColor c = id == TextColour      ? textColor_.color()
                              : id == BackColour    ? getBackColor()
                              : id == SelTextColour ? selTextColor_.color()
                              : id == SelBackColour ? selBackColor_.color()
                                                    : cursorColor_.color();
            tell(FXWindow::SetValue, reinterpret_cast<void*>(uintptr_t(c)));
            return 1;
        }
        case ToggleTabs:
            // The option forbids tabs while the command is named for having them, so the check
            // mark is the reverse of the bit.
            tell((options_ & TEXT_NO_TABS) ? FXWindow::Uncheck : FXWindow::Check);
            return 1;
        case ToggleAutoIndent:
            tell((options_ & TEXT_AUTOINDENT) ? FXWindow::Check : FXWindow::Uncheck);
            return 1;
        default:
            // An id that falls into a mapped range but has no state to report is left unanswered,
            // so the message counts as not handled.
            return 0;
    }
}
