/*
 * Implements a single-line text entry widget driven by messages: the map routes input, timers and
 * commands to handlers, and the key handler turns editing keys into commands that the field sends
 * to itself. Typed, pasted and overstruck text is built as a proposed string and must pass a
 * verify message before it replaces contents_, while deletions skip that check. Positions are
 * UTF-16 unit indexes into contents_, and the span between anchor_ and cursor_ counts as selected
 * only while hasSelection() is true. Layout, hit testing, scrolling and painting share shift_, the
 * horizontal scroll in pixels, so layout() has to refit it after the text changes. Edits set
 * WINFLAG_CHANGED, and Return or a loss of focus later clears it, normally by sending the target a
 * command.
 */
#include "toolkit/fx_text_field.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

using F = FXTextField;

// Several rows share a handler: the four cursor commands all reach onCmdCursor, which tells them
// apart by the id in the selector, and selection lost and gained differ in nothing the field needs
// to know.
const FXMapEntry kTextFieldMap[] = {
    FXMAPFUNC(MsgChanged, 0, F, onChanged),
    FXMAPFUNC(MsgVerify, 0, F, onVerify),
    FXMAPFUNC(MsgMotion, 0, F, onMotion),
    FXMAPFUNC(MsgTimeout, F::BlinkTimer, F, onBlink),
    FXMAPFUNC(MsgTimeout, F::ScrollTimer, F, onAutoScroll),
    FXMAPFUNC(MsgLeftButtonPress, 0, F, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, F, onLeftRelease),
    FXMAPFUNC(MsgMiddleButtonPress, 0, F, onMiddlePress),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, F, onMiddleRelease),
    FXMAPFUNC(MsgKeyPress, 0, F, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, F, onKeyRelease),
    FXMAPFUNC(MsgSelectionLost, 0, F, onSelectionChange),
    FXMAPFUNC(MsgSelectionGained, 0, F, onSelectionChange),
    FXMAPFUNC(MsgSelectionRequest, 0, F, onSelectionRequest),
    FXMAPFUNC(MsgClipboardLost, 0, F, onClipboardLost),
    FXMAPFUNC(MsgClipboardGained, 0, F, onClipboardGained),
    FXMAPFUNC(MsgClipboardRequest, 0, F, onClipboardRequest),
    FXMAPFUNC(MsgFocusIn, 0, F, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, F, onFocusOut),
    FXMAPFUNC(MsgFocusSelf, 0, F, onFocusSelf),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, F, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, F, onQueryHelp),
    FXMAPFUNC(MsgUpdate, F::ToggleEditable, F, onUpdToggleEditable),
    FXMAPFUNC(MsgUpdate, F::ToggleOverstrike, F, onUpdToggleOverstrike),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, F, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, F, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetRealValue, F, onCmdSetRealValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, F, onCmdSetStringValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, F, onCmdGetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetRealValue, F, onCmdGetRealValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetStringValue, F, onCmdGetStringValue),
    FXMAPFUNC(MsgCommand, F::CursorHome, F, onCmdCursor),
    FXMAPFUNC(MsgCommand, F::CursorEnd, F, onCmdCursor),
    FXMAPFUNC(MsgCommand, F::CursorRight, F, onCmdCursor),
    FXMAPFUNC(MsgCommand, F::CursorLeft, F, onCmdCursor),
    FXMAPFUNC(MsgCommand, F::MarkAnchor, F, onCmdMark),
    FXMAPFUNC(MsgCommand, F::ExtendSelection, F, onCmdExtend),
    FXMAPFUNC(MsgCommand, F::SelectAll, F, onCmdSelectAll),
    FXMAPFUNC(MsgCommand, F::DeselectAll, F, onCmdDeselectAll),
    FXMAPFUNC(MsgCommand, F::CutSelection, F, onCmdCut),
    FXMAPFUNC(MsgCommand, F::CopySelection, F, onCmdCopy),
    FXMAPFUNC(MsgCommand, F::PasteClipboard, F, onCmdPaste),
    FXMAPFUNC(MsgCommand, F::DeleteSelection, F, onCmdDeleteSel),
    FXMAPFUNC(MsgCommand, F::OverstrikeString, F, onCmdOverstrike),
    FXMAPFUNC(MsgCommand, F::InsertString, F, onCmdInsert),
    FXMAPFUNC(MsgCommand, F::Backspace, F, onCmdBackspace),
    FXMAPFUNC(MsgCommand, F::DeleteChar, F, onCmdDelete),
    FXMAPFUNC(MsgCommand, F::ToggleEditable, F, onCmdToggleEditable),
    FXMAPFUNC(MsgCommand, F::ToggleOverstrike, F, onCmdToggleOverstrike),
};

// The mask is the three bits below plus 0x8000, so setJustify replaces horizontal and vertical
// placement together.
constexpr uint32_t kAlignMask = 0x78000;
constexpr uint32_t kAlignRight = 0x10000;
constexpr uint32_t kAlignTop = 0x20000;
constexpr uint32_t kAlignBottom = 0x40000;
constexpr uint32_t kShift = 0x1, kControl = 0x4, kAlt = 0x8;
// Password mode draws this for each unit of text, so all units have the same width and geometry
// becomes a multiplication by circleWidth().
const char16_t kCircle[] = u"\u25CF";

// The range from tab to carriage return also takes in line feed, vertical tab and form feed; other
// Unicode spaces are not accepted.
bool IsSpace(char16_t u) {
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

// The locale's digit grouping separator ("," in en_US, "." in de_DE): the
// spinner shows grouped numbers, so the integer check must let them through.
char16_t GroupingSeparator() {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) return u',';
    const icu::UnicodeString& sep =
        symbols.getConstSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol);
    // The check compares one char16_t at a time, so a separator that is not exactly one unit long
    // cannot be matched and the comma stands in for it.
    return sep.length() == 1 ? sep.charAt(0) : u',';
}

// The same type id is used to claim the selection or clipboard and to recognise requests for it,
// so both sides must get it from here.
uint32_t TextType(FXApp* app) {
    return app ? app->registerDragType(FXString(u"text/plain;charset=utf-16")) : 0;
}

}  // namespace

FXIMPLEMENT(FXTextField, FXFrame, kTextFieldMap, sizeof(kTextFieldMap) / sizeof(kTextFieldMap[0]))

FXTextField::FXTextField(FXWindow* parent, int32_t columns, FXObject* target, uint32_t id,
                         uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                         int32_t paddingBottom)
    : FXFrame(parent, options & ~0x4000u, x, y, width, height, paddingLeft, paddingRight,
              paddingTop, paddingBottom),
      columns_(std::max(columns, 0)) {
    flags_ |= WINFLAG_ENABLED;
    setTarget(target);
    setSelector(id);
    if (FXApp* app = getApp()) {
        font_ = app->getFont(0);
        textColor_.assign(app->getColor(6));
        selBackColor_.assign(app->getColor(7));
        selTextColor_.assign(app->getColor(8));
        setBackColor(app->getColor(5));
        if (!(options & (FIELD_NO_CLICK_EDIT | FIELD_NO_FOCUS)))
            setDefaultCursor(app->getDefaultCursor(2));
    }
}

FXTextField::~FXTextField() {
    // The timeouts name this object as their receiver, so any still pending must be removed before
    // the object is gone.
    if (FXApp* app = getApp()) {
        app->removeTimeout(blinkTimer_);
        app->removeTimeout(scrollTimer_);
    }
    blinkTimer_ = scrollTimer_ = nullptr;
    dropFont();
}

void FXTextField::create() {
    FXFrame::create();
    if (font_) font_->create();
}

bool FXTextField::rightAligned() const {
    return (options_ & kAlignRight) != 0;
}

// Without a font this is 0, so code that divides by it has to test it first.
int32_t FXTextField::circleWidth() const {
    return font_ ? font_->getTextWidth(kCircle, 1) : 0;
}

// Measures the half-open range from..to, and an empty or reversed range is 0 wide. In password
// mode with 8-pixel circles, the range 2..7 measures 8 * 5 = 40, whatever the characters are.
int32_t FXTextField::textWidth(int32_t from, int32_t to) const {
    if (to <= from || !font_) return 0;
    if (password()) return circleWidth() * (to - from);
    return font_->getTextWidth(contents_.text() + from, to - from);
}

// Going through handleMessage gives a command started by a key the same route as one sent from
// outside.
bool FXTextField::self(uint32_t id, void* data) {
    return handleMessage(this, FXSEL(MsgCommand, id), data) != 0;
}

// Sends a message to the target under the field's own selector. The result is true only when a
// target exists and returns nonzero, so with no target the callers carry on with their default
// action.
bool FXTextField::offer(uint32_t type, void* data) {
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

void FXTextField::repaintInside() {
    const int32_t b = borderWidth_;
    updateRect(b, b, getWidth() - 2 * b, getHeight() - 2 * b);
}

// Call this last in an edit, when text, caret and anchor agree, because the message reaches the
// target at once and its handler may query the field. The pointer passed is into contents_ and
// holds only until the next change of the text.
void FXTextField::markChange() {
    flags_ |= WINFLAG_CHANGED | WINFLAG_UPDATE;
    handleMessage(this, FXSEL(MsgChanged, 0), const_cast<char16_t*>(contents_.text()));
}

void FXTextField::stopScrollTimer() {
    if (scrollTimer_ && getApp()) getApp()->removeTimeout(scrollTimer_);
    // onMotion starts a timer only when this is null, so a stale handle would block later drag
    // scrolling.
    scrollTimer_ = nullptr;
}

// ---- geometry -------------------------------------------------------------

int32_t FXTextField::getDefaultWidth() {
    // A column is as wide as the wider of W and M. With 10 columns, M at 10 pixels, padding 2 on
    // each side and a border of 2, the result is 100 + 4 + 4 = 108.
    int32_t cw = 0;
    if (font_) cw = std::max(font_->getTextWidth(u"W", 1), font_->getTextWidth(u"M", 1));
    return columns_ * cw + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXTextField::getDefaultHeight(int32_t) {
    return (font_ ? font_->getFontHeight() : 0) + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXTextField::layout() {
    if (!isCreated()) return;
    const int32_t ww = getWidth() - 2 * borderWidth_ - paddingLeft_ - paddingRight_;
    // With no room for text there is nothing to scroll, and the fitting below assumes a positive
    // width.
    if (ww <= 0) {
        shift_ = 0;
    } else {
        const int32_t t = textWidth(0, contents_.length());
        // Left-aligned text scrolls with shift_ at or below 0. If 150 pixels of text sit in 100
        // pixels of room with shift_ at -70, the text ends at 80 and leaves a gap, so shift_
        // becomes -50 and the end meets the right edge. Text that fits is not scrolled at all.
        if (!rightAligned()) {
            if (shift_ > 0) shift_ = 0;
            if (t > ww && shift_ + t < ww) shift_ = ww - t;
            if (t <= ww) shift_ = 0;
        } else {
            // Right-aligned text mirrors this, with shift_ at or above 0. For the same 150 and 100
            // pixels, a shift_ of 80 exceeds the useful 50 and is brought back to it.
            if (shift_ < 0) shift_ = 0;
            if (t > ww && t < shift_ + ww) shift_ = t - ww;
            if (t <= ww) shift_ = 0;
        }
    }
    update();
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXTextField::xOfPosition(int32_t pos) {
    // Left-aligned text is measured from its start and right-aligned text from its end, so the
    // result is right in either mode without knowing where the other end lies. It may fall outside
    // the visible area.
    if (!rightAligned()) return shift_ + borderWidth_ + paddingLeft_ + textWidth(0, pos);
    return shift_ + getWidth() - borderWidth_ - paddingRight_ - textWidth(pos, contents_.length());
}

int32_t FXTextField::positionAtX(int32_t x) {
    const int32_t n = contents_.length();
    const int32_t c = circleWidth();
    if (!rightAligned()) {
        const int32_t cx = x - shift_ - borderWidth_ - paddingLeft_;
        if (cx < 0) return 0;
        // Adding half a circle rounds to the nearest gap between circles: with c at 8, cx 11 gives
        // 15 / 8 = 1 and cx 12 gives 16 / 8 = 2. Beyond the last circle the result is held at n.
        if (password()) return c > 0 ? std::min((cx + c / 2) / c, n) : 0;
        int32_t acc = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t w = textWidth(i, i + 1);
            // The left half of a unit gives the position before it and the right half the one
            // after. With units 10 wide, cx 14 is below 10 + 5 and gives 1, while 15 goes on to 2.
            if (cx < acc + w / 2) return i;
            acc += w;
        }
        return n;
    }
    // Here cx is the distance from the end of the text, so it is zero or negative over the text
    // itself.
    const int32_t cx = x - (shift_ + getWidth() - borderWidth_ - paddingRight_);
    if (cx > 0) return n;
    if (password()) {
        if (c <= 0) return n;
        // Division truncates towards zero, so subtracting half a circle rounds as in the
        // left-aligned case: with c at 8, cx -11 gives -15 / 8 = -1 and cx -12 gives -2. As cx is
        // not positive, p cannot exceed n and only the lower bound needs a check.
        const int32_t p = n + (cx - c / 2) / c;
        return p < 0 ? 0 : p;
    }
    int32_t i = n, acc = 0;
    while (i > 0) {
        const int32_t w = textWidth(i - 1, i);
        // The walk runs backwards from the end with acc going negative. With units 10 wide, cx -14
        // passes the first unit, since -5 is not below -14, and stops at the second, since -15 is,
        // giving n - 1.
        if (acc - w / 2 < cx) break;
        acc -= w;
        --i;
    }
    return i;
}

// Changes shift_ by the least that brings pos into view and leaves it alone when pos is already
// visible. Callers that changed the text run layout() first, so that this starts from a valid
// offset.
void FXTextField::scrollToShow(int32_t pos) {
    if (!isCreated()) return;
    pos = std::clamp(pos, 0, contents_.length());
    const int32_t ww = getWidth() - 2 * borderWidth_ - paddingLeft_ - paddingRight_;
    const int32_t old = shift_;
    if (!rightAligned()) {
        // The position appears at shift_ + x, which has to lie within 0..ww. With ww at 100, a
        // position at x 130 and no scroll gives shift_ -30; going back to x 20 then lands at -10,
        // so shift_ becomes -20.
        const int32_t x = textWidth(0, pos);
        if (shift_ + x < 0)
            shift_ = -x;
        else if (shift_ + x >= ww)
            shift_ = ww - x;
    } else {
        // Here x is measured back from the end of the text. With ww at 100, x at 130 and no
        // scroll, the position lies 130 left of the right edge, so shift_ becomes 30.
        const int32_t x = textWidth(pos, contents_.length());
        if (shift_ - x > 0)
            shift_ = x;
        else if (shift_ - x < -ww)
            shift_ = x - ww;
    }
    if (shift_ != old) repaintInside();
}

bool FXTextField::isPositionShown(int32_t pos) {
    if (pos < 0 || pos > contents_.length()) return false;
    const int32_t x = xOfPosition(pos);
    return x >= borderWidth_ + paddingLeft_ && x <= getWidth() - borderWidth_ - paddingRight_;
}

// Both ends count, because positions lie between units: with the anchor at 2 and the cursor at 5,
// positions 2 to 5 all answer true.
bool FXTextField::isPositionSelected(int32_t pos) const {
    return hasSelection() && pos >= std::min(anchor_, cursor_) && pos <= std::max(anchor_, cursor_);
}

// ---- public operations ----------------------------------------------------

void FXTextField::setText(const FXString& text) {
    if (text == contents_) return;
    // Text set from code is not an edit by the user: it is not verified, no changed message is
    // sent, and clearing the flag keeps a later loss of focus from reporting it.
    flags_ &= ~WINFLAG_CHANGED;
    contents_ = text;
    const int32_t n = contents_.length();
    // Both ends must be inside the new text before anything measures or paints. If anchor 4 and
    // cursor 6 meet a text of length 3, both become 3, and the now empty selection is given up
    // below.
    anchor_ = std::min(anchor_, n);
    cursor_ = std::min(cursor_, n);
    if (anchor_ == cursor_ && isCreated() && hasSelection()) releaseSelection();
    if (isCreated()) layout();
    scrollToShow(cursor_);
    repaintInside();
}

// font_ keeps its old value here, so a caller must assign another font straight away or be
// destroying the field.
void FXTextField::dropFont() {
    if (ownsFont_) delete font_;
    ownsFont_ = false;
}

void FXTextField::save(FXStream& stream) const {
    FXFrame::save(stream);
    // The order of these writes is the stream format, so load() has to read the same fields in the
    // same order. The caret, the anchor and the scroll offset are not written here.
    FXString::save(stream, contents_);
    stream.saveObject(font_);
    stream.saveUInt32(textColor_.color()).saveUInt32(selBackColor_.color());
    stream.saveUInt32(selTextColor_.color()).saveInt32(columns_);
    FXString::save(stream, helpText_);
    FXString::save(stream, tipText_);
}

void FXTextField::load(FXStream& stream) {
    FXFrame::load(stream);
    // Strings load by appending.
    contents_ = FXString();
    helpText_ = FXString();
    tipText_ = FXString();
    FXString::load(stream, contents_);
    FXObject* font = nullptr;
    stream.loadObject(font);
    // An object that is not a font, or no object, leaves the current font in place. The comparison
    // with font_ keeps dropFont() from deleting the very font that is about to be used.
    if (auto* f = dynamic_cast<FXFont*>(font); f && f != font_) {
        // A font the stream made belongs to the application.
        dropFont();
        font_ = f;
    }
    uint32_t text = 0, selBack = 0, selText = 0;
    stream.loadUInt32(text).loadUInt32(selBack).loadUInt32(selText).loadInt32(columns_);
    textColor_.setColor(text);
    selBackColor_.setColor(selBack);
    selTextColor_.setColor(selText);
    FXString::load(stream, helpText_);
    FXString::load(stream, tipText_);
    // Positions are believed only inside the loaded text.
    if (columns_ < 0) columns_ = 0;
    // No positions are read above, so these may still belong to the earlier text, which may have
    // been longer.
    cursor_ = std::clamp(cursor_, 0, contents_.length());
    anchor_ = std::clamp(anchor_, 0, contents_.length());
    shift_ = 0;
    if (isCreated() && font_) font_->create();
    recalc();
    update();
}

void FXTextField::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.", getClassName());
    // Returning before dropFont() matters: an owned font passed back in would otherwise be deleted
    // and then kept.
    if (font == font_) return;
    dropFont();
    font_ = font;
    recalc();
    update();
}

void FXTextField::setTextColor(FXColor c) {
    textColor_.assign(FXColorRef::makeColor(c));
    update();
}

void FXTextField::setSelBackColor(FXColor c) {
    selBackColor_.assign(FXColorRef::makeColor(c));
    update();
}

void FXTextField::setSelTextColor(FXColor c) {
    selTextColor_.assign(FXColorRef::makeColor(c));
    update();
}

// The column count sets the default width and, under FIELD_LIMITED, also the longest text that
// verification accepts. Text already in the field is not checked against a new count.
void FXTextField::setNumColumns(int32_t n) {
    n = std::max(n, 0);
    if (n == columns_) return;
    columns_ = n;
    shift_ = 0;
    layout();
    recalc();
    update();
}

void FXTextField::setTextStyle(uint32_t style) {
    const uint32_t opts = (options_ & ~FIELD_STYLE_MASK) | (style & FIELD_STYLE_MASK);
    if (opts == options_) return;
    options_ = opts;
    shift_ = 0;
    recalc();
    update();
}

uint32_t FXTextField::getJustify() const {
    return options_ & kAlignMask;
}

void FXTextField::setJustify(uint32_t mode) {
    const uint32_t opts = (options_ & ~kAlignMask) | (mode & kAlignMask);
    if (opts == options_) return;
    options_ = opts;
    // The sign of shift_ depends on the alignment, so an offset from the old mode has no meaning
    // in the new one.
    shift_ = 0;
    recalc();
    update();
}

void FXTextField::resetCursors() {
    FXApp* app = getApp();
    if (!app) return;
    setDefaultCursor(app->getDefaultCursor((options_ & FIELD_NO_CLICK_EDIT) ? 2 : 0));
}

void FXTextField::setEditable(bool editable) {
    if (editable)
        options_ &= ~FIELD_READ_ONLY;
    else
        options_ |= FIELD_READ_ONLY;
    resetCursors();
}

// Moves only the caret, leaving anchor and selection to the caller. The old caret is erased before
// cursor_ changes because paintCaret works out its place from cursor_.
void FXTextField::moveCursor(int32_t pos) {
    pos = std::clamp(pos, 0, contents_.length());
    if (pos == cursor_) return;
    paintCaret(false);
    cursor_ = pos;
    if (isEditable() && hasFocus()) paintCaret(true);
}

void FXTextField::setSelectionAnchor(int32_t pos) {
    anchor_ = std::clamp(pos, 0, contents_.length());
}

// Brings ownership of the selection into line with the span from anchor_ to pos, but does not
// store pos; callers set cursor_ themselves. An empty span releases the selection, and a nonempty
// one claims it if the field does not have it yet. Before the window is created nothing can be
// claimed, so the call does nothing.
void FXTextField::extendSelectionTo(int32_t pos) {
    pos = std::clamp(pos, 0, contents_.length());
    if (!isCreated()) return;
    if (anchor_ == pos) {
        if (hasSelection()) releaseSelection();
    } else if (!hasSelection()) {
        const uint32_t type = TextType(getApp());
        acquireSelection(&type, 1);
    }
    repaintInside();
}

// Gives up ownership but leaves anchor_ and cursor_ where they are; that is enough, since painting
// and the commands look at hasSelection() before they use the span.
void FXTextField::clearSelection() {
    if (isCreated() && hasSelection()) {
        releaseSelection();
        repaintInside();
    }
}

void FXTextField::selectRange(int32_t pos, int32_t n) {
    // A negative n selects backwards: in a text of 10 units, pos 5 and n -3 put the anchor at 5
    // and the caret at 2.
    setSelectionAnchor(pos);
    cursor_ = std::clamp(pos + n, 0, contents_.length());
    extendSelectionTo(cursor_);
}

void FXTextField::selectWholeText() {
    anchor_ = 0;
    cursor_ = contents_.length();
    extendSelectionTo(cursor_);
}

void FXTextField::flushChange() {
    if (!(flags_ & WINFLAG_CHANGED)) return;
    // The flag is cleared before the target is called, so a focus loss caused by the target's
    // handler does not send the command a second time. FIELD_NO_IMPLICIT_COMMAND silences only
    // this route; Return still sends the command.
    flags_ &= ~WINFLAG_CHANGED;
    if (!(options_ & FIELD_NO_IMPLICIT_COMMAND))
        offer(MsgCommand, const_cast<char16_t*>(contents_.text()));
}

bool FXTextField::canFocus() const {
    return !(options_ & FIELD_NO_FOCUS);
}

void FXTextField::setFocus() {
    FXFrame::setFocus();
    flags_ &= ~WINFLAG_UPDATE;
}

void FXTextField::killFocus() {
    FXFrame::killFocus();
    flags_ |= WINFLAG_UPDATE;
    flushChange();
}

void FXTextField::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXFrame::enable();
    update();
}

void FXTextField::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXFrame::disable();
    update();
}

// ---- verification ---------------------------------------------------------

bool FXTextField::acceptsText(const FXString& text, uint32_t style, int32_t columns) {
    // This runs on each proposed text while the user is typing, so it accepts unfinished input: an
    // empty text, "-" and "1e" all pass. Each branch consumes what its pattern allows and refuses
    // if anything is left over, as in "12a", where i stops at 2 of 3. With both number styles set,
    // the integer rule wins.
    const int32_t n = text.length();
    // The length is in UTF-16 units, so a character stored as a surrogate pair uses up two
    // columns.
    if ((style & FIELD_LIMITED) && n > columns) return false;
    // u_isdigit accepts decimal digits of other scripts as well as 0 to 9. Since it sees single
    // units, digits that need a surrogate pair are refused.
    auto digit = [](char16_t u) { return u_isdigit(u) != 0; };
    int32_t i = 0;
    auto spaces = [&] {
        while (i < n && IsSpace(text[i])) ++i;
    };
    auto sign = [&] {
        if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    };
    if (style & FIELD_INTEGER) {
        // Separators may stand anywhere among the digits, so both "1,234" and "1,2,34" pass under
        // en_US; only the characters are checked, not the grouping.
        const char16_t group = groupingSeparator();
        spaces();
        sign();
        while (i < n && (digit(text[i]) || text[i] == group)) ++i;
        spaces();
        if (i < n) return false;
    } else if (style & FIELD_REAL) {
        spaces();
        sign();
        while (i < n && digit(text[i])) ++i;
        // The decimal mark is a full stop in every locale, and the real style takes no grouping
        // separators.
        if (i < n && text[i] == u'.') {
            ++i;
            while (i < n && digit(text[i])) ++i;
        }
        if (i < n && (text[i] == u'E' || text[i] == u'e')) {
            ++i;
            sign();
            while (i < n && digit(text[i])) ++i;
        }
        spaces();
        if (i < n) return false;
    }
    return true;
}

char16_t FXTextField::groupingSeparator() {
    return GroupingSeparator();
}

int32_t FXTextField::onVerify(FXObject*, FXSelector, void* data) {
    const FXString proposed(static_cast<const char16_t*>(data));
    // A nonzero result means refusal. The field's own style rules come first, so the target is
    // asked only about text that already satisfies them.
    if (!acceptsText(proposed, options_, columns_)) return 1;
    return offer(MsgVerify, data) ? 1 : 0;
}

int32_t FXTextField::onChanged(FXObject*, FXSelector, void* data) {
    offer(MsgChanged, data);
    return 1;
}

// ---- painting -------------------------------------------------------------

void FXTextField::drawRun(FXPaintDevice* d, int32_t x0, int32_t y, int32_t from, int32_t to) {
    // x0 is where unit 0 of the whole text would start, not where this run starts, so pieces of
    // one line can be drawn separately and still line up. Empty and reversed runs are ignored,
    // which drawTextRange relies on.
    if (to <= from) return;
    const bool windowless = isWindowless();
    if (password()) {
        const int32_t c = circleWidth();
        for (int32_t i = from; i < to; ++i) {
            if (windowless)
                d->drawText(x0 + c * i, y, kCircle, 1);
            else
                d->drawTextOpaque(x0 + c * i, y, kCircle, 1);
        }
        return;
    }
    const int32_t x = x0 + textWidth(0, from);
    if (windowless)
        d->drawText(x, y, contents_.text() + from, uint32_t(to - from));
    else
        d->drawTextOpaque(x, y, contents_.text() + from, uint32_t(to - from));
}

// Draws the units from..to with their selection colours. It sets no clip itself, so callers
// restrict drawing to the inside of the border first.
void FXTextField::drawTextRange(FXPaintDevice* d, int32_t from, int32_t to) {
    if (from >= to || !font_) return;
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    const int32_t th = font_->getFontHeight();
    d->setTextFont(font_);
    d->setForeground(textColor_.color());
    const uint32_t v = options_ & (kAlignTop | kAlignBottom);
    // Text is centred unless exactly one of the top and bottom bits is set. With height 24, border
    // 2, padding 2 and a font 14 high, the top is 4 + (24 - 8 - 14) / 2 = 5.
    int32_t top = b + paddingTop_ + (H - paddingTop_ - paddingBottom_ - 2 * b - th) / 2;
    if (v == kAlignTop) top = b + paddingTop_;
    if (v == kAlignBottom) top = H - paddingBottom_ - b - th;
    const int32_t y = top + font_->getFontAscent();
    // For right-aligned text the start is found by going back a full text width from the right
    // edge, after which both modes draw alike.
    const int32_t x0 = rightAligned()
                           ? W - b - paddingRight_ + shift_ - textWidth(0, contents_.length())
                           : b + paddingLeft_ + shift_;
    const int32_t s = std::min(anchor_, cursor_), e = std::max(anchor_, cursor_);
    if (!(hasSelection() && from < e && s < to)) {
        drawRun(d, x0, y, from, to);
        return;
    }
    // The range is split into the parts before, after and inside the selection. Drawing 0..8 with
    // 2..5 selected gives runs 0..2, 5..8 and 2..5. If the range begins or ends inside the
    // selection, the matching outer run is empty.
    drawRun(d, x0, y, from, std::max(from, s));
    drawRun(d, x0, y, std::min(to, e), to);
    const int32_t ss = std::max(s, from), ee = std::min(e, to);
    const int32_t fx = x0 + textWidth(0, ss), fw = textWidth(ss, ee);
    const int32_t fy = b + paddingTop_, fh = H - 2 * b - paddingTop_ - paddingBottom_;
    if (!password()) {
        // The selection stays visible without focus, but in other colours; that is why the focus
        // handlers repaint when there is a selection.
        const FXColor back = hasFocus() ? selBackColor_.color() : baseColour_.color();
        d->setForeground(back);
        d->fillRectangle(fx, fy, fw, fh);
        d->setBackground(back);
        d->setForeground(hasFocus() ? selTextColor_.color() : selBackColor_.color());
        drawRun(d, x0, y, ss, ee);
    } else if (hasFocus()) {
        d->setFunction(6);
        d->setBackground(0xff000000u);
        d->fillRectangle(fx, fy, fw, fh);
        d->setForeground(0xffffffffu);
        drawRun(d, x0, y, ss, ee);
        // The drawing function applies to everything drawn on the device afterwards, so it is set
        // back as soon as the masked selection is done.
        d->setFunction(3);
    } else {
        d->setForeground(baseColour_.color());
        d->fillRectangle(fx, fy, fw, fh);
        d->setBackground(baseColour_.color());
        d->setForeground(textColor_.color());
        drawRun(d, x0, y, ss, ee);
    }
    // The selected part may have replaced the background, so the field's own is restored for
    // whatever is drawn next.
    d->setBackground(isEnabled() ? getBackColor() : baseColour_.color());
}

void FXTextField::paint(FXPaintDevice* d, const FXRectangle& area) {
    (void)area;
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    bool bordered = false;
    if (options_ & 0x1000) {
        FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
        bordered = theme && theme->paintFieldBorder(d, 0, 0, int16_t(W), int16_t(H));
    }
    // The plain border is the fallback when the option is off, there is no theme, or the theme
    // declines to draw one.
    if (!bordered) paintBorder(d, 0, 0, W, H);
    const FXColor back = isEnabled() ? getBackColor() : baseColour_.color();
    d->setForeground(back);
    d->fillRectangle(b, b, W - 2 * b, H - 2 * b);
    d->setBackground(back);
    // Scrolled text can reach past both edges, and the clip keeps it off the border just drawn.
    d->setClipRectangle(b, b, W - 2 * b, H - 2 * b);
    drawTextRange(d, 0, contents_.length());
    d->clearClipRegion();
    // The caret is drawn again by the next blink.
    flags_ &= ~WINFLAG_CARET;
}

void FXTextField::paintCaret(bool show) {
    // WINFLAG_CARET records whether the caret is on screen, and a call that would change nothing
    // stops here. The flag must be cleared whenever other drawing wipes the caret, or the next
    // request to show it would be ignored.
    if (!isCreated() || show == ((flags_ & WINFLAG_CARET) != 0)) return;
    FXPaintDevice* d = FXPaintDevice::openWindow(this);
    if (!d) return;
    const int32_t b = borderWidth_, W = getWidth(), H = getHeight();
    d->setClipRectangle(b, b, W - 2 * b, H - 2 * b);
    const int32_t x = xOfPosition(cursor_);
    const int32_t top = b + paddingTop_, bottom = H - b - paddingBottom_ - 1;
    const FXColor ink = show ? textColor_.color() : getBackColor();
    d->setForeground(ink);
    d->setBackground(ink);
    // The stem is one pixel wide at x - 1, and the bars at top and bottom cover x - 3 to x + 1,
    // centred on it.
    d->fillRectangle(x - 1, top, 1, bottom - top + 1);
    d->fillRectangle(x - 3, top, 5, 1);
    d->fillRectangle(x - 3, bottom, 5, 1);
    if (show) {
        flags_ |= WINFLAG_CARET;
    } else {
        d->setBackground(getBackColor());
        // Filling with the back colour also damages the glyphs under the bars, so the unit on each
        // side is redrawn: with the caret at 4 that is 3..5, and at the start just 0..1.
        drawTextRange(d, std::max(cursor_ - 1, 0), std::min(cursor_ + 1, contents_.length()));
        flags_ &= ~WINFLAG_CARET;
    }
    FXPaintDevice::close(d);
}

int32_t FXTextField::onBlink(FXObject*, FXSelector, void*) {
    paintCaret(!(flags_ & WINFLAG_CARET));
    FXApp* app = getApp();
    // A timeout fires once, so each blink arms the next, and the new handle is kept so that losing
    // focus can cancel it.
    blinkTimer_ = app ? app->addTimeout(app->getBlinkSpeed(), this, BlinkTimer) : nullptr;
    return 0;
}

// ---- focus and selection --------------------------------------------------

int32_t FXTextField::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    FXFrame::onFocusIn(sender, sel, data);
    if (isEditable()) {
        FXApp* app = getApp();
        // The test keeps a second focus message from starting another chain of blinks beside the
        // first.
        if (!blinkTimer_ && app)
            blinkTimer_ = app->addTimeout(app->getBlinkSpeed(), this, BlinkTimer);
        paintCaret(true);
    }
    if (hasSelection()) repaintInside();
    return 1;
}

int32_t FXTextField::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    FXFrame::onFocusOut(sender, sel, data);
    // The timer goes before the caret is hidden, so that no later blink can bring the caret back
    // in a field without focus.
    if (blinkTimer_ && getApp()) getApp()->removeTimeout(blinkTimer_);
    blinkTimer_ = nullptr;
    paintCaret(false);
    if (hasSelection()) repaintInside();
    return 1;
}

int32_t FXTextField::onFocusSelf(FXObject* sender, FXSelector sel, void* data) {
    const int32_t took = FXFrame::onFocusSelf(sender, sel, data);
    // Focus that arrives by a key selects the whole text. A mouse press passes its own event
    // through here too, and there the click itself decides where the caret goes.
    if (took && data) {
        const auto* ev = static_cast<const FXEventRecord*>(data);
        if (ev->type == MsgKeyPress || ev->type == MsgKeyRelease) self(SelectAll);
    }
    return took;
}

int32_t FXTextField::onSelectionChange(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    update();
    return 1;
}

FXString FXTextField::shownSelection(int32_t s, int32_t e) const {
    // In password mode the receiver gets as many circles as units selected, not the text.
    if (password()) return FXString(0, 0x25CF, e - s);
    return contents_.mid(s, e - s);
}

int32_t FXTextField::onSelectionRequest(FXObject* sender, FXSelector sel, void* data) {
    // The target answers first; the field only when it declines.
    if (onForward(sender, sel, data)) return 1;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    // The event's code names the type being asked for, and any type other than the field's text
    // type is left unanswered.
    if (!ev || uint32_t(ev->code) != TextType(getApp())) return 0;
    const int32_t s = std::min(anchor_, cursor_), e = std::max(anchor_, cursor_);
    // The 0 stands for the same source here as in onMiddleRelease, just as 1 does in
    // onClipboardRequest and onCmdPaste; the two sides must agree.
    setDNDText(0, shownSelection(s, e));
    return 1;
}

int32_t FXTextField::onClipboardLost(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    // The copy serves only to answer clipboard requests, which end once the clipboard belongs to
    // someone else.
    clipped_ = FXString();
    return 1;
}

int32_t FXTextField::onClipboardGained(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    return 1;
}

int32_t FXTextField::onClipboardRequest(FXObject* sender, FXSelector sel, void* data) {
    if (onForward(sender, sel, data)) return 1;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev || uint32_t(ev->code) != TextType(getApp())) return 0;
    // clipped_ was copied at the time of the cut or copy, so later edits do not change what is
    // pasted. Whether circles are sent depends on the mode at the time of the request.
    setDNDText(1, password() ? FXString(0, 0x25CF, clipped_.length()) : clipped_);
    return 1;
}

// ---- mouse ----------------------------------------------------------------

int32_t FXTextField::onLeftPress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    if (!(options_ & FIELD_NO_FOCUS)) handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled()) return 0;
    grab();
    // If the target takes the press, WINFLAG_PRESSED stays off, so the movement that follows is
    // not treated as a drag.
    if (offer(MsgLeftButtonPress, data)) return 1;
    if (options_ & FIELD_NO_CLICK_EDIT) return 0;
    if (ev->click <= 1) {
        const int32_t p = positionAtX(ev->winX);
        moveCursor(p);
        // With shift held the old anchor stays and the selection stretches to the click. Otherwise
        // the click drops the selection and becomes the anchor from which a drag will extend.
        if (ev->state & kShift) {
            extendSelectionTo(p);
        } else {
            clearSelection();
            anchor_ = p;
        }
        scrollToShow(p);
        flags_ &= ~WINFLAG_UPDATE;
        flags_ |= WINFLAG_PRESSED;
    } else {
        // A second click selects the whole text. WINFLAG_PRESSED is not set here, so small
        // movements before the release do not shrink the selection.
        anchor_ = 0;
        cursor_ = contents_.length();
        extendSelectionTo(cursor_);
        scrollToShow(cursor_);
    }
    return 1;
}

int32_t FXTextField::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    flags_ &= ~WINFLAG_PRESSED;
    stopScrollTimer();
    offer(MsgLeftButtonRelease, data);
    return 1;
}

int32_t FXTextField::onMiddlePress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    if (!(options_ & FIELD_NO_FOCUS)) handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled()) return 0;
    grab();
    if (offer(MsgMiddleButtonPress, data)) return 1;
    // The press only places the caret; the text is fetched and inserted at that spot on release.
    const int32_t p = positionAtX(ev->winX);
    moveCursor(p);
    anchor_ = p;
    scrollToShow(p);
    repaintInside();
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXTextField::onMiddleRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    if (offer(MsgMiddleButtonRelease, data)) return 1;
    if (!isEditable()) {
        getApp()->beep();
        return 0;
    }
    FXString text;
    if (getDNDText(0, TextType(getApp()), text) && !text.empty()) {
        // The insert command verifies the text, so a middle-button paste obeys the same rules as
        // typing.
        self(InsertString, const_cast<char16_t*>(text.text()));
        return 1;
    }
    return 0;
}

int32_t FXTextField::onMotion(FXObject*, FXSelector, void* data) {
    if (!(flags_ & WINFLAG_PRESSED)) return 0;
    const auto* ev = static_cast<const FXEventRecord*>(data);
    const int32_t ll = borderWidth_ + paddingLeft_, rr = getWidth() - borderWidth_ - paddingRight_;
    if (ev->winX < ll || ev->winX > rr) {
        // One timer scrolls the drag however many motions arrive outside.
        if (!scrollTimer_ && getApp())
            scrollTimer_ = getApp()->addTimeout(getApp()->getScrollSpeed(), this, ScrollTimer);
        return 1;
    }
    const int32_t p = positionAtX(ev->winX);
    if (p != cursor_) {
        // The caret has to be erased while cursor_ still names its old place. The blink timer
        // brings it back at the new one.
        paintCaret(false);
        cursor_ = p;
        extendSelectionTo(cursor_);
    }
    return 1;
}

int32_t FXTextField::onAutoScroll(FXObject*, FXSelector, void*) {
    // This timeout has fired and its handle is spent. Clearing it first lets a later motion start
    // a new one if this call does not.
    scrollTimer_ = nullptr;
    if (!(flags_ & WINFLAG_PRESSED)) return 1;
    int32_t x = 0, y = 0;
    uint32_t buttons = 0;
    // A pointer held still outside the field sends no motion messages, so its position is asked
    // for on each tick.
    if (!getCursorPosition(x, y, buttons)) return 1;
    const int32_t ll = borderWidth_ + paddingLeft_, rr = getWidth() - borderWidth_ - paddingRight_;
    const int32_t t = textWidth(0, contents_.length());
    bool again = false;
    int32_t p = cursor_;
    if (!rightAligned()) {
        // over is negative when the text is wider than the room, and is then the lowest shift_
        // allowed.
        const int32_t over = (rr - ll) - t;
        if (x < ll) {
            if (over < 0) {
                // Each tick scrolls by the pointer's distance from the edge, so further out is
                // faster. With the pointer 12 pixels outside, shift_ goes from -20 to -8 and then
                // to 4, which is held at 0 and ends the scrolling.
                shift_ += ll - x;
                if (shift_ < 0)
                    again = true;
                else
                    shift_ = 0;
            }
            // This comes after shift_ has changed, so the selection follows the text now at the
            // visible edge.
            p = positionAtX(ll);
        } else if (x > rr) {
            if (over < 0) {
                shift_ += rr - x;
                if (shift_ > over)
                    again = true;
                else
                    shift_ = over;
            }
            p = positionAtX(rr);
        }
    } else {
        // For right-aligned text the limits are mirrored: shift_ runs from 0 to over, the width
        // that does not fit.
        const int32_t over = t - (rr - ll);
        if (x < ll) {
            if (over > 0) {
                shift_ += ll - x;
                if (shift_ < over)
                    again = true;
                else
                    shift_ = over;
            }
            p = positionAtX(ll);
        } else if (x > rr) {
            if (over > 0) {
                shift_ += rr - x;
                if (shift_ < 1)
                    shift_ = 0;
                else
                    again = true;
            }
            p = positionAtX(rr);
        }
    }
    // The timer is armed again only while there is text left to scroll in.
    if (again && getApp())
        scrollTimer_ = getApp()->addTimeout(getApp()->getScrollSpeed(), this, ScrollTimer);
    if (p != cursor_) {
        paintCaret(false);
        cursor_ = p;
        extendSelectionTo(cursor_);
    }
    return 1;
}

// ---- keys -----------------------------------------------------------------

int32_t FXTextField::onKeyPress(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    // The target sees the key before the field does and can keep it from any editing effect.
    if (offer(MsgKeyPress, data)) return 1;
    flags_ &= ~WINFLAG_UPDATE;
    const bool shift = ev->state & kShift, control = ev->state & kControl;
    // The order matters: without shift the selection is dropped, the caret moves, and the anchor
    // is set at the new place. With shift the anchor stays, so from caret 3 two steps right select
    // 3..5, and the next shifted move continues from the same anchor.
    auto move = [&](uint32_t command) {
        if (!shift) self(DeselectAll);
        self(command);
        self(shift ? ExtendSelection : MarkAnchor);
        return 1;
    };
    // A refused key still counts as handled, so it beeps and goes no further.
    auto refused = [&] {
        getApp()->beep();
        return 1;
    };
    switch (ev->code) {
        case FXKeys::Home:
        case FXKeys::KpHome:
            return move(CursorHome);
        case FXKeys::End:
        case FXKeys::KpEnd:
            return move(CursorEnd);
        case FXKeys::Right:
        case FXKeys::KpRight:
            return move(CursorRight);
        case FXKeys::Left:
        case FXKeys::KpLeft:
            return move(CursorLeft);
        case 0xff63:
        case 0x7f9e:
            if (control)
                self(CopySelection);
            else if (shift)
                isEditable() ? (void)self(PasteClipboard) : (void)refused();
            else
                self(ToggleOverstrike);
            return 1;
        case 0xff1c:
        case 0xffff:
        case 0x7f9f:
            if (!isEditable()) return refused();
            self(hasSelection() ? DeleteSelection : DeleteChar);
            return 1;
        case 0xff08:
            if (!isEditable()) return refused();
            self(hasSelection() ? DeleteSelection : Backspace);
            return 1;
        case FXKeys::Return:
        case FXKeys::KpEnter:
            if (!isEditable()) return refused();
            flags_ |= WINFLAG_UPDATE;
            // Return reports the text only if it was edited since the last report.
            if (flags_ & WINFLAG_CHANGED) {
                offer(MsgCommand, const_cast<char16_t*>(contents_.text()));
                flags_ &= ~WINFLAG_CHANGED;
            }
            return 1;
        default:
            break;
    }
    if (control) {
        switch (ev->code) {
            case 0x61:
                self(SelectAll);
                return 1;
            case 0x63:
                self(CopySelection);
                return 1;
            case 0x76:
                if (!isEditable()) return refused();
                self(PasteClipboard);
                return 1;
            case 0x78:
                if (!isEditable()) return refused();
                self(CutSelection);
                return 1;
            default:
                break;
        }
    }
    // Control and alt combinations not used above, and non-negative codes with bit 0x8000 set, do
    // not type text; returning 0 tells the caller that they were not handled.
    if (control || (ev->state & kAlt) || (uint32_t(ev->code) < 0x80000000u && (ev->code & 0x8000)))
        return 0;
    if (!ev->text.empty() && ev->text[0] < 0x20) return 0;
    if (!isEditable()) return refused();
    if (ev->text.empty()) return 1;
    // The deletion is a command of its own, so it sends its own changed message before the typed
    // text is verified.
    if (hasSelection()) self(DeleteSelection);
    self((options_ & FIELD_OVERSTRIKE) ? OverstrikeString : InsertString,
         const_cast<char16_t*>(ev->text.text()));
    return 1;
}

int32_t FXTextField::onKeyRelease(FXObject*, FXSelector, void* data) {
    return isEnabled() && offer(MsgKeyRelease, data) ? 1 : 0;
}

// ---- commands -------------------------------------------------------------

int32_t FXTextField::onCmdCursor(FXObject*, FXSelector sel, void*) {
    // The caret moves by one UTF-16 unit. Stepping past either end gives -1 or the length plus 1,
    // which moveCursor clamps, so no check is needed here.
    int32_t p = cursor_;
    switch (FXSELID(sel)) {
        case CursorHome:
            p = 0;
            break;
        case CursorEnd:
            p = contents_.length();
            break;
        case CursorRight:
            p = cursor_ + 1;
            break;
        default:
            p = cursor_ - 1;
            break;
    }
    moveCursor(p);
    scrollToShow(cursor_);
    return 1;
}

int32_t FXTextField::onCmdMark(FXObject*, FXSelector, void*) {
    anchor_ = cursor_;
    return 1;
}

int32_t FXTextField::onCmdExtend(FXObject*, FXSelector, void*) {
    extendSelectionTo(cursor_);
    return 1;
}

int32_t FXTextField::onCmdSelectAll(FXObject*, FXSelector, void*) {
    selectWholeText();
    scrollToShow(cursor_);
    return 1;
}

int32_t FXTextField::onCmdDeselectAll(FXObject*, FXSelector, void*) {
    clearSelection();
    return 1;
}

int32_t FXTextField::onCmdCopy(FXObject*, FXSelector, void*) {
    if (!hasSelection()) return 1;
    const uint32_t type = TextType(getApp());
    if (acquireClipboard(&type, 1)) {
        const int32_t s = std::min(anchor_, cursor_), e = std::max(anchor_, cursor_);
        // The copy is taken only once the clipboard is acquired; if that fails, clipped_ keeps
        // what it had.
        clipped_ = contents_.mid(s, e - s);
    }
    return 1;
}

int32_t FXTextField::onCmdCut(FXObject*, FXSelector, void*) {
    if (!hasSelection()) return 1;
    if (!isEditable()) {
        getApp()->beep();
        return 1;
    }
    const uint32_t type = TextType(getApp());
    if (acquireClipboard(&type, 1)) {
        const int32_t s = std::min(anchor_, cursor_), e = std::max(anchor_, cursor_);
        clipped_ = contents_.mid(s, e - s);
        // The text is deleted only after the clipboard holds a copy, so a failed acquire loses
        // nothing.
        self(DeleteSelection);
    }
    return 1;
}

int32_t FXTextField::onCmdPaste(FXObject*, FXSelector, void*) {
    if (!isEditable()) {
        getApp()->beep();
        return 1;
    }
    // Deleting first leaves the caret at the start of the old selection, which is where the pasted
    // text belongs.
    if (hasSelection()) self(DeleteSelection);
    FXString text;
    if (getDNDText(1, TextType(getApp()), text) && !text.empty())
        self(InsertString, const_cast<char16_t*>(text.text()));
    return 1;
}

int32_t FXTextField::onCmdDeleteSel(FXObject*, FXSelector, void*) {
    if (!hasSelection()) return 1;
    // Both ends are read before moveCursor changes one of them. The caret also moves before the
    // text is removed, so that it is erased at the place where it was drawn.
    const int32_t s = std::min(anchor_, cursor_), e = std::max(anchor_, cursor_);
    moveCursor(s);
    anchor_ = cursor_;
    contents_.remove(s, e - s);
    layout();
    scrollToShow(s);
    clearSelection();
    markChange();
    return 1;
}

// Typed text replaces the contents by proposed when the verify message lets
// it, the caret after the typed units; a refusal beeps and changes nothing.
void FXTextField::takeTyped(const FXString& proposed, int32_t typed) {
    // The whole resulting text is verified, not just the new piece, so that limits on length and
    // number format can be judged. A nonzero answer is a refusal.
    if (handleMessage(this, FXSEL(MsgVerify, 0), const_cast<char16_t*>(proposed.text()))) {
        getApp()->beep();
        return;
    }
    contents_ = proposed;
    layout();
    // The caret moves without a paint of its old place: the text moved too.
    flags_ &= ~WINFLAG_CARET;
    // contents_ is already the new text, so the clamp in moveCursor allows the new end: typing one
    // unit at the end of "ab" gives 3, which the old length would have cut to 2.
    moveCursor(cursor_ + typed);
    anchor_ = cursor_;
    scrollToShow(cursor_);
    repaintInside();
    markChange();
}

int32_t FXTextField::onCmdInsert(FXObject*, FXSelector, void* data) {
    if (!data) return 1;
    const FXString s(static_cast<const char16_t*>(data));
    FXString proposed = contents_;
    proposed.insert(cursor_, s);
    takeTyped(proposed, s.length());
    return 1;
}

int32_t FXTextField::onCmdOverstrike(FXObject*, FXSelector, void* data) {
    if (!data) return 1;
    const FXString s(static_cast<const char16_t*>(data));
    FXString proposed = contents_;
    // Only units that exist can be replaced, and the rest of the typed text extends the contents:
    // "xyz" typed at 3 in "abcd" removes one unit and gives "abcxyz".
    const int32_t n = std::min(s.length(), proposed.length() - cursor_);
    proposed.remove(cursor_, n);
    proposed.insert(cursor_, s);
    takeTyped(proposed, s.length());
    return 1;
}

int32_t FXTextField::onCmdBackspace(FXObject*, FXSelector, void*) {
    if (cursor_ == 0) {
        getApp()->beep();
        return 1;
    }
    // After this step the unit to remove is the one at cursor_: in "abc" with the caret at 2, the
    // caret goes to 1 and "b" is removed.
    moveCursor(cursor_ - 1);
    anchor_ = cursor_;
    contents_.remove(cursor_, 1);
    layout();
    scrollToShow(cursor_);
    repaintInside();
    markChange();
    return 1;
}

int32_t FXTextField::onCmdDelete(FXObject*, FXSelector, void*) {
    if (cursor_ >= contents_.length()) {
        getApp()->beep();
        return 1;
    }
    // The caret index stays the same, as the text after it moves up to meet it.
    contents_.remove(cursor_, 1);
    layout();
    moveCursor(cursor_);
    anchor_ = cursor_;
    scrollToShow(cursor_);
    repaintInside();
    markChange();
    return 1;
}

int32_t FXTextField::onCmdToggleEditable(FXObject*, FXSelector, void*) {
    options_ ^= FIELD_READ_ONLY;
    return 1;
}

int32_t FXTextField::onCmdToggleOverstrike(FXObject*, FXSelector, void*) {
    options_ ^= FIELD_OVERSTRIKE;
    return 1;
}

// ---- values and queries ---------------------------------------------------

int32_t FXTextField::onCmdSetValue(FXObject*, FXSelector, void* data) {
    // Null sets an empty text here, whereas the typed setters below ignore it.
    setText(data ? FXString(static_cast<const char16_t*>(data)) : FXString());
    return 1;
}

int32_t FXTextField::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    // The message carries an untyped pointer, so the sender must pass exactly the type that
    // matches the command: int32_t for integers, double for reals and FXString for strings.
    if (data) setText(FXString::fromInt(*static_cast<const int32_t*>(data)));
    return 1;
}

int32_t FXTextField::onCmdSetRealValue(FXObject*, FXSelector, void* data) {
    if (data) setText(FXString::fromDouble(*static_cast<const double*>(data), 6, 2));
    return 1;
}

int32_t FXTextField::onCmdSetStringValue(FXObject*, FXSelector, void* data) {
    if (data) setText(*static_cast<const FXString*>(data));
    return 1;
}

int32_t FXTextField::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = FXString::toInt(contents_, 10);
    return 1;
}

int32_t FXTextField::onCmdGetRealValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<double*>(data) = FXString::toDouble(contents_);
    return 1;
}

int32_t FXTextField::onCmdGetStringValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<FXString*>(data) = contents_;
    return 1;
}

int32_t FXTextField::onQueryTip(FXObject* sender, FXSelector, void*) {
    // A mouse press or a key clears the hover flag, so no tip is offered once the user starts
    // working in the field.
    if (tipText_.empty() || !(flags_ & WINFLAG_HOVER)) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &tipText_);
    return 1;
}

int32_t FXTextField::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (helpText_.empty() || !(flags_ & WINFLAG_HELP)) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::SetStringValue), &helpText_);
    return 1;
}

namespace {
// The sender is the control that displays the toggle. It is told the state and is also shown and
// enabled, since the field can answer for both toggles at any time.
void AnswerToggle(FXObject* field, FXObject* sender, bool on) {
    sender->handleMessage(field, FXSEL(MsgCommand, on ? FXWindow::Check : FXWindow::Uncheck),
                          nullptr);
    sender->handleMessage(field, FXSEL(MsgCommand, FXWindow::Show), nullptr);
    sender->handleMessage(field, FXSEL(MsgCommand, FXWindow::Enable), nullptr);
}
}  // namespace

int32_t FXTextField::onUpdToggleEditable(FXObject* sender, FXSelector, void*) {
    AnswerToggle(this, sender, isEditable());
    return 1;
}

int32_t FXTextField::onUpdToggleOverstrike(FXObject* sender, FXSelector, void*) {
    AnswerToggle(this, sender, (options_ & FIELD_OVERSTRIKE) != 0);
    return 1;
}
