// The text model of FXText: gap buffer, positions, lines and rows, the raw
// replacement with its row bookkeeping, the selection, exchange with the
// clipboard and the primary selection, brackets and blocks, word
// boundaries, collated search, indentation and streams.
#include <unicode/brkiter.h>
#include <unicode/coleitr.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "toolkit/fx_font.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_text.h"
#include "toolkit/fx_utils.h"

namespace {

constexpr int32_t kGapExtra = 80;
const char16_t kDelimiters[] = u"~.,/\\`'!@#$%^&*()-=+{}|[]\":;<>?";

bool IsBlank(char16_t u) {
    return u == u' ' || u == u'\t';
}

bool IsAlnum(char16_t u) {
    return u_isalnum(u) != 0;
}

// Iterators of the application copied for one text: the application's own
// may be pointed at other texts between two uses here.
struct BreakerCopies {
    std::unique_ptr<icu::BreakIterator> line, word;
};

}  // namespace

// --- gap buffer ---

void FXText::allocate(int32_t units, const char* operation) {
    // realloc keeps the units at the front of the block, so sizeGap has to move just the part
    // behind the gap. At least one unit is requested, because a size of zero may give null, which
    // the next line takes for failure.
    auto* grown = static_cast<char16_t*>(
        std::realloc(buffer_, size_t(std::max(units, 1)) * sizeof(char16_t)));
    if (!grown) fxfatalerror("%s::%s: out of memory.\n", getClassName(), operation);
    buffer_ = grown;
    bufferSize_ = units;
}

void FXText::moveGap(int32_t pos) {
    if (pos == gapStart_) return;
    const int32_t gap = gapEnd_ - gapStart_;
    // The units between pos and the gap change sides; memmove is needed because source and
    // destination can overlap. With a gap from 10 up to 90 and pos 4, the six units at 4 to 9 go
    // to 84 to 89 and the gap then runs from 4 up to 84.
    if (pos < gapStart_) {
        std::memmove(buffer_ + pos + gap, buffer_ + pos, size_t(gapStart_ - pos) * 2);
    } else {
        std::memmove(buffer_ + gapStart_, buffer_ + gapEnd_, size_t(pos - gapStart_) * 2);
    }
    gapStart_ = pos;
    gapEnd_ = pos + gap;
}

void FXText::sizeGap(int32_t n) {
    if (n <= gapEnd_ - gapStart_) return;
    // Summed in 64 bits, because the 32-bit sum below could overflow.
    if (int64_t(length_) + n + kGapExtra > INT32_MAX)
        fxfatalerror("%s::sizegap: out of memory.\n", getClassName());
    // Taken before allocate changes bufferSize_. With 100 units of text, a gap of 10 and a request
    // for 50, the new size is 100 + 50 + 80 = 230; the units behind the gap move to the end of the
    // block and the gap becomes 130, leaving room for further small edits.
    const int32_t after = bufferSize_ - gapEnd_;
    const int32_t size = length_ + n + kGapExtra;
    allocate(size, "sizegap");
    std::memmove(buffer_ + size - after, buffer_ + gapEnd_, size_t(after) * 2);
    gapEnd_ = size - after;
}

void FXText::squeezeGap() {
    // With the gap at the end the text is one unbroken run from buffer_, which findMatch relies
    // on.
    moveGap(length_);
}

// --- measuring ---

int32_t FXText::rowHeight() const {
    // At least 1, even without a font, so heights and scroll offsets computed from rows stay
    // proportional to the rows.
    return font_ ? std::max(font_->getFontHeight(), 1) : 1;
}

bool FXText::printable(char16_t u) const {
    if (options_ & TEXT_SHOWACTIVE) return true;
    const int8_t t = u_charType(u);
    return t != U_CONTROL_CHAR && t != U_FORMAT_CHAR && t != U_LINE_SEPARATOR &&
           t != U_PARAGRAPH_SEPARATOR;
}

int32_t FXText::unitWidth(char16_t u) const {
    if (!font_) return 1;
    if (u < 256) {
        // The cached widths belong to one font object; another font empties the cache. -1 marks a
        // unit not measured yet, so a true width of 0 is still cached.
        if (widthFont_ != font_) {
            std::fill(std::begin(widthCache_), std::end(widthCache_), -1);
            widthFont_ = font_;
        }
        int32_t& w = widthCache_[u];
        if (w < 0) w = font_->getTextWidth(&u, 1);
        return w;
    }
    return font_->getTextWidth(&u, 1);
}

int32_t FXText::charWidth(char16_t u, int32_t x) const {
    if (!printable(u)) return 0;
    if (u == u'\t') return tabWidth_ > 0 ? tabWidth_ - x % tabWidth_ : 0;
    // A control unit that is shown is measured as a caret and a letter: 0x01 becomes ^ and A,
    // since 0x01 | 0x40 is 0x41.
    if (u < 0x20 || u == 0x7F) return unitWidth(u'^') + unitWidth(char16_t(u | 0x40));
    return unitWidth(u);
}

int32_t FXText::rowWidth(int32_t start, int32_t end) const {
    int32_t x = 0;
    // charWidth is given the x reached so far, so the units must be added from left to right,
    // beginning at the start of a row.
    for (int32_t p = start; p < end; ++p) x += charWidth(at(p), x);
    return x;
}

// With word wrap, the row ends at the last line break opportunity that
// keeps it within the wrap width (its trailing space not counted); the
// first opportunity is always taken, so a long word makes a row of its own.
// The iterator sees one line at a time: a newline is always a break, so
// the opportunities inside a line do not depend on the lines around it.
int32_t FXText::findWrapEnd(int32_t start) const {
    const int32_t le = lineEnd(start);
    if (!(options_ & TEXT_WORDWRAP) || start >= le) return le;
    FXApp* app = getApp();
    icu::BreakIterator* shared = app ? app->getLineBreaker() : nullptr;
    // Without a line breaker a row holds one unit, which still carries each walk over the rows
    // forward.
    if (!shared) return start + 1;
    static thread_local BreakerCopies copies;
    static thread_local icu::BreakIterator* copiedFrom = nullptr;
    static thread_local const FXText* lineOwner = nullptr;
    if (!copies.line || copiedFrom != shared) {
        copies.line.reset(shared->clone());
        copiedFrom = shared;
        lineOwner = nullptr;
    }
    icu::BreakIterator* bi = copies.line.get();
    const int32_t ls = lineStart(start);
    // The iterator is shared by the texts of this thread and reads breakLine_ in place, so it can
    // be reused just while the same text, the same line and the same edit count hold. Any code
    // that changes the buffer's content must raise edits_, or rows would be broken by old text.
    if (lineOwner != this || breakStart_ != ls || breakEdits_ != edits_) {
        breakLine_.remove();
        char16_t* out = breakLine_.getBuffer(le - ls);
        for (int32_t p = ls; p < le; ++p) out[p - ls] = at(p);
        breakLine_.releaseBuffer(le - ls);
        bi->setText(breakLine_);
        lineOwner = this;
        breakStart_ = ls;
        breakEdits_ = edits_;
    }
    // With one pixel per unit and a wrap width of 10, "hello big world" offers breaks at 6, 10 and
    // 15. At 6 the width is 5 and at 10 it is 9, both without the trailing space; at 15 it is 15,
    // so the row ends at 10. With a wrap width of 8 it would end at 6.
    int32_t x = 0, pos = start, taken = -1;
    for (int32_t b = bi->following(start - ls); b != icu::BreakIterator::DONE; b = bi->next()) {
        const int32_t abs = std::min(b + ls, le);
        for (; pos < abs; ++pos) x += charWidth(at(pos), x);
        const int32_t w = x - (at(abs - 1) == u' ' ? unitWidth(u' ') : 0);
        // At the end of the line the rest either fits, or is the first piece and is taken whole,
        // or is left for the next row.
        if (abs >= le) return (taken < 0 || w <= wrapWidth_) ? le : taken;
        if (taken >= 0 && w > wrapWidth_) return taken;
        taken = abs;
    }
    return taken < 0 ? le : taken;
}

namespace {
// The start of the row after the row that starts at s, or past the line.
inline int32_t NextRowStart(const FXText* t, int32_t s) {
    const int32_t le = t->lineEnd(s);
    const int32_t e = t->findWrapEnd(s);
    // A row that reaches the end of its line is followed by the position past the newline. On the
    // last line that is length_ + 1, a value beyond every valid position, by which the callers'
    // loops know to stop.
    return e >= le ? le + 1 : e;
}
}  // namespace

int32_t FXText::measureRows(int32_t start, int32_t end, int32_t& widest) const {
    int32_t rows = 0;
    widest = 0;
    // Counts the rows that begin in start up to end. The test s <= length_ lets an empty last line
    // count: for "ab" with a newline after it and end 4, rows begin at 0 and 3, so the result is
    // 2.
    for (int32_t s = start; s < end && s <= length_;) {
        const int32_t n = NextRowStart(this, s);
        rows += 1;
        widest = std::max(widest, rowWidth(s, std::min(n, lineEnd(s))));
        s = n;
    }
    return rows;
}

int32_t FXText::countRows(int32_t start, int32_t end) const {
    // Both ways agree when start and end are row starts, or end lies past the text: without
    // wrapping, the newlines between two line starts are the rows between them.
    if (!(options_ & TEXT_WORDWRAP)) return countLines(start, end);
    int32_t rows = 0;
    for (int32_t s = start; s < end && s <= length_; s = NextRowStart(this, s)) rows += 1;
    return rows;
}

int32_t FXText::countLines(int32_t start, int32_t end) const {
    int32_t n = 0;
    const int32_t e = std::min(end, length_);
    for (int32_t p = start; p < e; ++p) n += at(p) == u'\n';
    // The last line has no newline to count, so an end past the text adds it: "a", newline, "b"
    // gives 1 for end 3 and 2 for end 4.
    if (end > length_ && start <= length_) n += 1;
    return n;
}

int32_t FXText::countColumns(int32_t start, int32_t end) const {
    // A tab goes to the next multiple of tabColumns_, and other control units take two columns.
    // With 8 columns per tab, "ab", a tab and "c" end at 2, 8 and 9.
    int32_t col = 0;
    for (int32_t p = start; p < end; ++p) {
        const char16_t u = at(p);
        if (u >= 0x20)
            col += 1;
        else if (u == u'\t')
            col = (col / tabColumns_ + 1) * tabColumns_;
        else
            col += 2;
    }
    return col;
}

// --- positions ---

int32_t FXText::clampPosition(int32_t pos) const {
    return std::clamp(pos, 0, length_);
}

int32_t FXText::lineStart(int32_t pos) const {
    pos = clampPosition(pos);
    while (pos > 0 && at(pos - 1) != u'\n') --pos;
    return pos;
}

int32_t FXText::lineEnd(int32_t pos) const {
    pos = clampPosition(pos);
    while (pos < length_ && at(pos) != u'\n') ++pos;
    return pos;
}

int32_t FXText::nextLine(int32_t pos, int32_t n) const {
    pos = clampPosition(pos);
    // Stops just past the nth newline, which is the start of the nth line below, or at length_
    // when there are fewer lines.
    while (n > 0 && pos < length_) {
        if (at(pos++) == u'\n') --n;
    }
    return pos;
}

int32_t FXText::prevLine(int32_t pos, int32_t n) const {
    pos = clampPosition(pos);
    while (pos > 0) {
        // The first newline met ends the line above pos's own, so n = 0 gives the start of pos's
        // line and n = 1 the start of the line above it.
        if (at(pos - 1) == u'\n' && n-- == 0) break;
        --pos;
    }
    return pos;
}

int32_t FXText::rowStart(int32_t pos) const {
    pos = clampPosition(pos);
    const int32_t ls = lineStart(pos);
    if (!(options_ & TEXT_WORDWRAP)) return ls;
    const int32_t le = lineEnd(ls);
    int32_t s = ls;
    // Rows have no stored starts here, so they are walked from the start of the line. A position
    // where one row ends and the next begins belongs to the next: with rows 0 to 9 and 10 to 14,
    // position 10 yields 10.
    for (;;) {
        const int32_t n = NextRowStart(this, s);
        if (n > pos || n > le) return s;
        s = n;
    }
}

int32_t FXText::rowEnd(int32_t pos) const {
    const int32_t s = rowStart(pos);
    const int32_t le = lineEnd(s);
    const int32_t n = NextRowStart(this, s);
    if (n > le) return le;
    // A wrapped row ends before its last blank, so "hello big " starting at 0 ends at 9. The
    // position after the blank would already belong to the next row.
    return (n > s && IsBlank(at(n - 1))) ? n - 1 : n;
}

int32_t FXText::nextRow(int32_t pos, int32_t n) const {
    int32_t s = rowStart(pos);
    while (n-- > 0) {
        s = NextRowStart(this, s);
        // NextRowStart went past the last row, so the result is the end of the text and not a row
        // start.
        if (s > length_) return length_;
    }
    return s;
}

int32_t FXText::prevRow(int32_t pos, int32_t n) const {
    int32_t s = rowStart(pos);
    while (n-- > 0 && s > 0) s = rowStart(s - 1);
    return s;
}

// The row number of a position, walked from the nearest place whose row is
// known (the start, the top row, the cursor's row).
int32_t FXText::rowOf(int32_t pos) const {
    const int32_t rs = rowStart(pos);
    struct Known {
        int32_t pos, row;
    };
    // These pairs must be true for the text as it stands. That is why replace calls this before it
    // touches the buffer and counts from the edited line afterwards.
    const Known known[] = {{0, 0}, {topPos_, topRow_}, {rowStart(cursor_), cursorRow_}};
    const Known* best = &known[0];
    for (const Known& k : known)
        if (std::abs(int64_t(k.pos) - rs) < std::abs(int64_t(best->pos) - rs)) best = &k;
    // countRows walks forward, so from a known place below pos the rows between are counted from
    // rs and subtracted.
    if (best->pos <= rs) return best->row + countRows(best->pos, rs);
    return best->row - countRows(rs, best->pos);
}

// --- words ---

namespace {
icu::BreakIterator* WordIterator(const FXText* t, FXApp* app, icu::UnicodeString& text,
                                 uint64_t& made, uint64_t edits, int32_t length) {
    icu::BreakIterator* shared = app ? app->getWordBreaker() : nullptr;
    if (!shared) return nullptr;
    static thread_local BreakerCopies copies;
    static thread_local icu::BreakIterator* copiedFrom = nullptr;
    static thread_local const FXText* owner = nullptr;
    if (!copies.word || copiedFrom != shared) {
        copies.word.reset(shared->clone());
        copiedFrom = shared;
        owner = nullptr;
    }
    // The whole text is copied out of the gap buffer and kept until it is edited or another text
    // takes over the iterator. Repeated word queries between edits therefore cost no new copy, but
    // the first query after an edit costs time in proportion to the text.
    if (owner != t || made != edits || text.length() != length) {
        text.remove();
        char16_t* out = text.getBuffer(length);
        for (int32_t p = 0; p < length; ++p) out[p] = t->getChar(p);
        text.releaseBuffer(length);
        copies.word->setText(text);
        owner = t;
        made = edits;
    }
    return copies.word.get();
}
}  // namespace

int32_t FXText::wordStart(int32_t pos) const {
    pos = clampPosition(pos);
    icu::BreakIterator* bi = WordIterator(this, getApp(), wordText_, wordEdits_, edits_, length_);
    if (!bi) return pos;
    if (pos >= length_) return length_;
    // preceding looks strictly before its argument, so pos + 1 lets pos itself count as a start.
    // In "foo bar", both 4 and 5 give 4.
    const int32_t b = bi->preceding(pos + 1);
    return b == icu::BreakIterator::DONE ? 0 : b;
}

int32_t FXText::wordEnd(int32_t pos) const {
    pos = clampPosition(pos);
    icu::BreakIterator* bi = WordIterator(this, getApp(), wordText_, wordEdits_, edits_, length_);
    if (!bi) return std::min(pos + 1, length_);
    // The boundary is strictly after pos, so a pos at the start of a word gives that word's end:
    // in "foo bar", 4 gives 7.
    const int32_t b = bi->following(pos);
    return b == icu::BreakIterator::DONE ? length_ : b;
}

// Word movement stops where a word begins: at a boundary whose character is
// a letter or digit.
int32_t FXText::leftWord(int32_t pos) const {
    pos = clampPosition(pos);
    icu::BreakIterator* bi = WordIterator(this, getApp(), wordText_, wordEdits_, edits_, length_);
    if (!bi || pos == 0) return pos;
    // In "foo, bar" the boundaries are 0, 3, 4, 5 and 8. From 5 the walk passes 4 (the space) and
    // 3 (the comma) and stops at 0.
    int32_t b = bi->preceding(std::min(pos, length_));
    while (b != icu::BreakIterator::DONE && b > 0 && !IsAlnum(at(b))) b = bi->previous();
    return b == icu::BreakIterator::DONE ? 0 : b;
}

int32_t FXText::rightWord(int32_t pos) const {
    pos = clampPosition(pos);
    icu::BreakIterator* bi = WordIterator(this, getApp(), wordText_, wordEdits_, edits_, length_);
    if (!bi || pos >= length_) return pos;
    // The same walk to the right: from 0 in "foo, bar" it passes 3 and 4 and stops at 5, where
    // "bar" begins.
    int32_t b = bi->following(pos);
    while (b != icu::BreakIterator::DONE && b < length_ && !IsAlnum(at(b))) b = bi->next();
    return b == icu::BreakIterator::DONE ? length_ : b;
}

FXString FXText::getDelimiters() const {
    FXString s;
    for (uint32_t u = 1; u < 256; ++u)
        if (delimiters_[u >> 5] & (1u << (u & 31))) s.appendUnit(char16_t(u));
    return s;
}

void FXText::setDelimiters(const FXString& delimiters) {
    // One bit for each code below 256, in eight words of 32: a full stop, code 46, is bit 14 of
    // word 1.
    std::fill(std::begin(delimiters_), std::end(delimiters_), 0u);
    for (int32_t i = 0; i < delimiters.length(); ++i) {
        const uint32_t u = delimiters[i] & 0xFF;
        delimiters_[u >> 5] |= 1u << (u & 31);
    }
}

// --- text ---

FXString FXText::extractText(int32_t pos, int32_t n) const {
    FXString s;
    if (n <= 0) return s;
    pos = clampPosition(pos);
    // pos was clamped first, so length_ - pos can't be negative and a request past the end is cut
    // short.
    n = std::min(n, length_ - pos);
    std::u16string units(size_t(n), u'\0');
    for (int32_t i = 0; i < n; ++i) units[size_t(i)] = at(pos + i);
    return FXString::fromUtf16(units.data(), n);
}

FXString FXText::getText() const {
    return extractText(0, length_);
}

void FXText::setText(const FXString& text) {
    int32_t n = text.length();
    if (n < 0) fxfatalerror("%s::setText: bad argument range.\n", getClassName());
    if (maxLimited_) n = std::clamp(n, 0, std::max(maxLength_, 0));
    allocate(n + kGapExtra, "setText");
    if (n) std::memcpy(buffer_, text.text(), size_t(n) * 2);
    length_ = n;
    // The old content is dropped, so the gap simply starts after the new text. Raising edits_ then
    // invalidates the line and word copies that the iterators read.
    gapStart_ = n;
    gapEnd_ = n + kGapExtra;
    edits_ += 1;
    topPos_ = keepPos_ = topRow_ = 0;
    selStart_ = selEnd_ = anchor_ = 0;
    cursor_ = cursorRow_ = cursorColumn_ = 0;
    preferredColumn_ = -1;
    scrollX_ = scrollY_ = 0;
    if (isCreated() && hasSelection()) releaseSelection();
    recalc();
    update();
    moveCursorTo(length_, false);
}

int32_t FXText::replaceText(int32_t pos, int32_t deleted, const FXString& text, bool notify) {
    // The last test subtracts, because pos + deleted could overflow.
    if (length_ < 0 || pos < 0 || deleted < 0 || pos > length_ || deleted > length_ - pos)
        fxfatalerror("%s::replaceText: bad argument range.\n", getClassName());
    if (notify && getTarget()) {
        // The target hears of the replacement while the old text is still in place, and of the
        // change once the new text and cursor stand. The third number is the length asked for; a
        // length limit may let in less, and the returned n tells how much came.
        int32_t what[3] = {pos, deleted, text.length()};
        getTarget()->handleMessage(this, FXSEL(MsgReplaced, getSelector()), what);
    }
    const int32_t n = replace(pos, deleted, text.text(), text.length());
    if (notify && getTarget())
        getTarget()->handleMessage(this, FXSEL(MsgChanged, getSelector()),
                                   reinterpret_cast<void*>(intptr_t(cursor_)));
    return n;
}

int32_t FXText::appendText(const FXString& text, bool notify) {
    return replaceText(length_, 0, text, notify);
}

int32_t FXText::insertText(int32_t pos, const FXString& text, bool notify) {
    return replaceText(pos, 0, text, notify);
}

int32_t FXText::removeText(int32_t pos, int32_t n, bool notify) {
    return replaceText(pos, n, FXString(), notify);
}

// The rows of the lines the edit touches are measured before and after it;
// the rest of the text keeps its rows, so only the counts and the places
// above or below the edit move. Whole lines are measured (not only from
// the edited row): a shorter word can pull itself back onto the row above.
int32_t FXText::replace(int32_t pos, int32_t deleted, const char16_t* text, int32_t n) {
    const bool caret = (flags_ & 0x4000) != 0;
    // The caret is taken off the screen while the text and positions under it are still the old
    // ones, and comes back at the end if it was on at the start.
    paintCaret(false);
    const int32_t p = pos, d = deleted;
    if (maxLimited_) {
        // What stays plus what comes never passes the limit.
        const int64_t room = int64_t(std::max(maxLength_, 0)) - (int64_t(length_) - d);
        // With a limit of 10, 8 units present and 3 deleted, 5 stay and room is 5, so 9 new units
        // are cut to 5. A text already over its limit gives a negative room and takes nothing.
        n = int32_t(std::clamp<int64_t>(room, 0, n));
    }
    const int32_t rs = lineStart(p);
    // One past the newline of the last line touched, hence the start of the first untouched line,
    // or length_ + 1 when the edit reaches the last line.
    const int32_t re = lineEnd(p + d) + 1;
    const int32_t rsRow = rowOf(rs);
    const int32_t oldTopPos = topPos_, oldTopRow = topRow_;
    int32_t widest = 0;
    const int32_t oldRows = measureRows(rs, re, widest);

    // A gap of n - d units is enough, because the d deleted units lie right behind the gap once it
    // is at p. The copy may run over them before gapEnd_ takes them in.
    sizeGap(n - d);
    moveGap(p);
    if (n) std::memcpy(buffer_ + gapStart_, text, size_t(n) * 2);
    gapEnd_ += d;
    gapStart_ += n;
    length_ += n - d;
    edits_ += 1;
    const int32_t delta = n - d;

    const int32_t newRows = measureRows(rs, re + delta, widest);
    const int32_t rowDelta = newRows - oldRows;
    rowCount_ += rowDelta;
    // The width grows here but doesn't shrink: only the touched lines were measured, and a wider
    // row may remain elsewhere.
    textWidth_ = std::max(textWidth_, widest);
    textHeight_ = rowCount_ * rowHeight();

    // Marks behind the deleted part shift, marks inside it go to the end of the new text, and
    // earlier ones stay. With p 10, d 5 and n 2, 17 becomes 14, 12 becomes 12 and 9 stays 9. On a
    // plain insertion a mark at p ends up after the new text.
    auto moved = [&](int32_t v) {
        if (v >= p + d) return v + delta;
        if (v >= p) return p + n;
        return v;
    };
    selStart_ = moved(selStart_);
    selEnd_ = moved(selEnd_);
    anchor_ = moved(anchor_);
    // A cursor below the touched lines keeps its place within its row, so adding the differences
    // is enough.
    if (cursor_ >= re) {
        cursor_ += delta;
        cursorRow_ += rowDelta;
    } else {
        cursor_ = moved(cursor_);
        const int32_t cs = rowStart(cursor_);
        // Counted from rs, whose row number the edit can't change. rowOf won't do here, since its
        // known places are still being updated.
        cursorRow_ = rsRow + countRows(rs, cs);
    }
    cursorColumn_ = cursor_ - rowStart(cursor_);

    if (re <= oldTopPos) {
        // Entirely above the view: the view keeps showing the same text.
        topPos_ += delta;
        keepPos_ = topPos_;
        topRow_ += rowDelta;
        // scrollY_ falls as the view moves down: with rows 16 high, two rows added above lower it
        // by 32.
        scrollY_ -= rowDelta * rowHeight();
    } else if (rs < oldTopPos) {
        // Begun above the view and reaching into it. When it ends before the
        // last visible row, the text after it stays where it was on the
        // screen; otherwise the view keeps its top row number (the start of
        // the text when that row is gone).
        const int32_t oldEndRow = rsRow + oldRows;
        // Take top row 20, 10 visible rows, and an edit of rows 15 to 23 that loses 3 rows. The
        // end row 24 is below 29, so top becomes 17; the text after the edit goes from row 24 to
        // 21 and stays 4 rows below the top.
        int32_t top =
            oldEndRow < oldTopRow + visibleRowCount_ - 1 ? oldTopRow + rowDelta : oldTopRow;
        if (top < 0 || top >= rowCount_) top = 0;
        if (top == 0) {
            topPos_ = 0;
            scrollY_ = 0;
        } else {
            // The walk starts at rs because its position and row are both still valid, while the
            // old top position may be inside deleted text.
            topPos_ = top >= rsRow ? nextRow(rs, top - rsRow) : prevRow(rs, rsRow - top);
            scrollY_ -= (top - oldTopRow) * rowHeight();
        }
        keepPos_ = topPos_;
        topRow_ = top;
    }
    fillRowTable();
    repaintView();
    if (getWidth() > 1 && getHeight() > 0) layout();
    preferredColumn_ = -1;
    if (caret) paintCaret(true);
    return n;
}

// --- selection ---

uint32_t FXText::stringType() const {
    return getApp() ? getApp()->registerDragType(FXString(u"text/plain;charset=utf-16")) : 0;
}

uint32_t FXText::textType() const {
    return getApp() ? getApp()->registerDragType(FXString(u"text/plain")) : 0;
}

uint32_t FXText::deleteType() const {
    return getApp() ? getApp()->registerDragType(FXString(u"DELETE")) : 0;
}

FXString FXText::selectedText() const {
    return extractText(selStart_, selEnd_ - selStart_);
}

void FXText::setAnchor(int32_t pos) {
    anchor_ = clampPosition(pos);
}

bool FXText::extendSelectionTo(int32_t pos, uint32_t mode, bool notify) {
    if (options_ & TEXT_NO_SELECT) return false;
    pos = clampPosition(pos);
    const int32_t lo = std::min(anchor_, pos), hi = std::max(anchor_, pos);
    int32_t s = lo, e = hi;
    // Mode 1 widens both ends to whole words and mode 2 to whole rows; any other mode keeps the
    // positions. The anchor itself isn't widened, so a later call can reach out in the other
    // direction from the same place.
    if (mode == 1) {
        s = wordStart(lo);
        e = wordEnd(hi);
    } else if (mode == 2) {
        s = rowStart(lo);
        e = nextRow(hi);
    }
    if (s == selStart_ && e == selEnd_) return false;
    const bool had = selStart_ < selEnd_;
    if (s >= e) {
        if (had) {
            // Sent before the marks change, so the target can still read the old selection.
            if (notify && getTarget()) {
                int32_t what[2] = {selStart_, selEnd_ - selStart_};
                getTarget()->handleMessage(this, FXSEL(MsgDeselected, getSelector()), what);
            }
            repaintRange(selStart_, selEnd_);
        }
        selStart_ = selEnd_ = s;
        if (isCreated() && hasSelection()) releaseSelection();
        return true;
    }
    if (had) {
        // Just the stretches between the old and new ends change their look. From 5..10 to 5..14,
        // the first range is empty and the second is 10..14.
        repaintRange(std::min(selStart_, s), std::max(selStart_, s));
        repaintRange(std::min(selEnd_, e), std::max(selEnd_, e));
    } else {
        repaintRange(s, e);
    }
    selStart_ = s;
    selEnd_ = e;
    // The primary selection is claimed when a selection first appears; extending one that exists
    // keeps the claim, as the text is fetched later by onSelectionRequest.
    if (!had && isCreated() && !hasSelection()) {
        const uint32_t type = stringType();
        acquireSelection(&type, 1);
    }
    if (notify && getTarget()) {
        int32_t what[2] = {s, e - s};
        getTarget()->handleMessage(this, FXSEL(MsgSelected, getSelector()), what);
    }
    return true;
}

bool FXText::clearSelection(bool notify) {
    if (selStart_ >= selEnd_) return false;
    if (notify && getTarget()) {
        int32_t what[2] = {selStart_, selEnd_ - selStart_};
        getTarget()->handleMessage(this, FXSEL(MsgDeselected, getSelector()), what);
    }
    // Read after the message, so changes the target made to the selection are taken into account.
    const int32_t s = selStart_, e = selEnd_;
    selStart_ = selEnd_ = anchor_;
    if (isCreated() && hasSelection()) releaseSelection();
    repaintRange(s, e);
    return true;
}

bool FXText::selectRange(int32_t pos, int32_t n, bool notify) {
    setAnchor(pos);
    moveCursorTo(pos + n, false);
    // cursor_ is used, not pos + n, so the selection ends where the cursor really went.
    return extendSelectionTo(cursor_, 0, notify);
}

bool FXText::selectWholeText(bool notify) {
    setAnchor(0);
    moveCursorTo(length_, false);
    return extendSelectionTo(length_, 0, notify);
}

bool FXText::isPosSelected(int32_t pos) const {
    // Both ends count, so the position just after the last selected unit is selected too.
    return selStart_ < selEnd_ && selStart_ <= pos && pos <= selEnd_;
}

int32_t FXText::onSelectionLost(FXObject*, FXSelector, void*) {
    const int32_t s = selStart_, e = selEnd_;
    // Ownership is already gone, so nothing is released here; the selection shrinks to the anchor
    // and its old range is repainted.
    selStart_ = selEnd_ = anchor_ = std::clamp(anchor_, 0, length_);
    repaintRange(s, e);
    return 1;
}

int32_t FXText::onSelectionGained(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXText::onSelectionRequest(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev || uint32_t(ev->code) != stringType()) return 0;
    setDNDText(0, selectedText());
    return 1;
}

int32_t FXText::onClipboardLost(FXObject*, FXSelector, void*) {
    clipped_ = FXString();
    return 1;
}

int32_t FXText::onClipboardGained(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXText::onClipboardRequest(FXObject*, FXSelector, void* data) {
    const auto* ev = static_cast<const FXEventRecord*>(data);
    if (!ev || uint32_t(ev->code) != stringType()) return 0;
    // The answer comes from clipped_ and not from the selection, so later edits or selections
    // don't alter what is pasted.
    setDNDText(1, clipped_);
    return 1;
}

// --- brackets ---

int32_t FXText::matchBracket(int32_t pos, int32_t begin, int32_t end, char16_t ch,
                             int32_t level) const {
    // ch sets the direction: an opening bracket looks forward, a closing one backward. The unit at
    // pos isn't examined, so pos may be -1 or length_, and ch needn't stand there. level is the
    // number of unmatched partners still to find; a nested ch adds one. Begin is included, end
    // isn't, and -1 means no match.
    static const char16_t kOpen[] = u"([{", kClose[] = u")]}";
    for (int32_t k = 0; k < 3; ++k) {
        if (ch == kOpen[k]) {
            for (int32_t i = pos + 1; i < std::min(end, length_); ++i) {
                const char16_t u = at(i);
                if (u == ch) {
                    level += 1;
                } else if (u == kClose[k]) {
                    if (level <= 1) return i;
                    level -= 1;
                }
            }
            return -1;
        }
        if (ch == kClose[k]) {
            for (int32_t i = pos - 1; i >= std::max(begin, 0); --i) {
                const char16_t u = at(i);
                if (u == ch) {
                    level += 1;
                } else if (u == kOpen[k]) {
                    if (level <= 1) return i;
                    level -= 1;
                }
            }
            return -1;
        }
    }
    return -1;
}

namespace {
constexpr char16_t kBlockOpen[] = u"{[(";
constexpr char16_t kBlockClose[] = u"}])";
}  // namespace

void FXText::selectBlock(int32_t kind) {
    if (kind < 0 || kind > 2) return bell();
    int32_t level = 1, beg = -1, end = -1;
    // Each pass looks one level further out until the pair isn't already selected. In "(a(b)c)"
    // with the cursor at 3, level 1 finds 2 and 4 and selects 2..5. Called again, that pair is
    // covered, and level 2 finds 0 and 6 and selects 0..7.
    for (;;) {
        beg = matchBracket(cursor_, 0, length_, kBlockClose[kind], level);
        end = matchBracket(cursor_ - 1, 0, length_, kBlockOpen[kind], level);
        if (beg < 0 || end < 0 || beg >= end) return bell();
        if (!(selStart_ < selEnd_ && selStart_ <= beg && end + 1 <= selEnd_)) break;
        level += 1;
    }
    setAnchor(beg);
    extendSelectionTo(end + 1, 0, true);
}

void FXText::blockStart(int32_t kind) {
    if (kind < 0 || kind > 2) return bell();
    int32_t from = cursor_;
    // Just after a closing bracket, its own block is meant. In "(ab)" with the cursor at 4, the
    // search starts from 3 and finds 0; from 4 it would count the bracket at 3 as nested and find
    // nothing.
    if (from > 0 && at(from - 1) == kBlockClose[kind]) from -= 1;
    const int32_t beg = matchBracket(from, 0, length_, kBlockClose[kind], 1);
    if (beg < 0) return bell();
    cursorCommand(beg + 1, false);
}

void FXText::blockEnd(int32_t kind) {
    if (kind < 0 || kind > 2) return bell();
    // cursor_ - 1 makes the forward search begin at the unit right after the cursor. The cursor
    // then lands before the closing bracket, while blockStart lands after the opening one.
    const int32_t end = matchBracket(cursor_ - 1, 0, length_, kBlockOpen[kind], 1);
    if (end < 0) return bell();
    cursorCommand(end, false);
}

// --- search ---

// Collation elements of the pattern are compared with those of the text,
// ignorable elements skipped on both sides; at primary strength only the
// primary weights count (case and accents fall away).
int32_t FXText::searchForward(const FXString& pattern, int32_t start, uint32_t flags) const {
    return findMatch(pattern, start, flags, -1);
}

// With before < 0 the first match at or after start; else the last match
// that begins before `before`, found in the same one walk.
int32_t FXText::findMatch(const FXString& pattern, int32_t start, uint32_t flags,
                          int32_t before) const {
    if (pattern.empty()) return -1;
    start = clampPosition(start);
    FXApp* app = getApp();
    auto* collator = dynamic_cast<icu::RuleBasedCollator*>(app ? app->getCollator() : nullptr);
    const bool primary = (flags & SEARCH_IGNORECASE) != 0;
    auto weight = [primary](int32_t e) -> uint32_t {
        // 0 stands for an element to skip, on the pattern's side as well as the text's.
        if (e == icu::CollationElementIterator::NULLORDER) return 0;
        return primary ? uint32_t(icu::CollationElementIterator::primaryOrder(e)) : uint32_t(e);
    };
    if (!collator) {
        // Without a collator: units compared as they are.
        const int32_t m = pattern.length();
        int32_t last = -1;
        for (int32_t p = start; p + m <= length_ && (before < 0 || p < before); ++p) {
            int32_t i = 0;
            while (i < m && at(p + i) == pattern[i]) ++i;
            if (i == m && before < 0) return p;
            if (i == m) last = p;
        }
        return last;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::CollationElementIterator> pit(
        collator->createCollationElementIterator(pattern.str()));
    std::vector<uint32_t> want;
    for (int32_t e = pit->next(status);
         U_SUCCESS(status) && e != icu::CollationElementIterator::NULLORDER;
         e = pit->next(status)) {
        if (const uint32_t w = weight(e)) want.push_back(w);
    }
    // A pattern made up of ignorable characters has no weights left and matches nothing, instead
    // of matching everywhere.
    if (want.empty() || U_FAILURE(status)) return -1;
    auto* self = const_cast<FXText*>(this);
    self->squeezeGap();
    // This string refers to the buffer without copying it, so the gap must be at the end and the
    // buffer must stay as it is until the walk is over.
    const icu::UnicodeString view(false, buffer_ + start, length_ - start);
    std::unique_ptr<icu::CollationElementIterator> tit(
        collator->createCollationElementIterator(view));
    // The last m weights of the text with the offsets they came from.
    const size_t m = want.size();
    std::vector<uint32_t> ring(m);
    std::vector<int32_t> offsets(m);
    size_t filled = 0, head = 0;
    int32_t last = -1;
    for (;;) {
        // Read before next, so it is the offset where the element begins.
        const int32_t off = tit->getOffset();
        const int32_t e = tit->next(status);
        if (U_FAILURE(status) || e == icu::CollationElementIterator::NULLORDER) break;
        const uint32_t w = weight(e);
        if (!w) continue;
        ring[head] = w;
        offsets[head] = off;
        head = (head + 1) % m;
        if (filled < m) filled += 1;
        if (filled < m) continue;
        // Once the ring is full, head points at the oldest weight, so its offset is where the
        // candidate match begins.
        const int32_t first = start + offsets[head % m];
        // Offsets grow along the walk, so later candidates can't begin before the limit either.
        if (before >= 0 && first >= before) break;
        size_t i = m;
        while (i > 0 && ring[(head + i - 1) % m] == want[i - 1]) --i;
        if (i == 0) {
            if (before < 0) return first;
            last = first;
        }
    }
    return before < 0 ? -1 : last;
}

// --- indentation ---

int32_t FXText::reindentLines(int32_t start, int32_t end, int32_t amount, bool notify) {
    start = clampPosition(start);
    end = std::clamp(end, start, length_);
    FXString out;
    for (int32_t p = start; p < end;) {
        const int32_t le = std::min(lineEnd(p), end);
        const int32_t next = std::min(le + 1, end);
        // Empty lines get no indentation, just their newline if it lies within the range.
        if (p == le) {
            if (next > le) out.appendUnit(at(le));
            p = next;
            continue;
        }
        int32_t i = p, col = 0;
        while (i < le && IsBlank(at(i))) {
            col = at(i) == u' ' ? col + 1 : (col / tabColumns_ + 1) * tabColumns_;
            ++i;
        }
        // With tabs of 8 columns, a tab and two spaces make column 10; an amount of 4 gives 14,
        // written as one tab and six spaces, or as 14 spaces under TEXT_NO_TABS. A large negative
        // amount stops at column 0.
        const int32_t indent = std::max(0, col + amount);
        if (options_ & TEXT_NO_TABS) {
            out.appendRepeated(u' ', indent);
        } else {
            out.appendRepeated(u'\t', indent / tabColumns_);
            out.appendRepeated(u' ', indent % tabColumns_);
        }
        for (; i < next; ++i) out.appendUnit(at(i));
        p = next;
    }
    replaceText(start, end - start, out, notify);
    return out.length();
}

// --- streams ---

void FXText::save(FXStream& stream) const {
    FXScrollArea::save(stream);
    stream.saveInt32(length_);
    // The two parts around the gap are written back to back, so the gap leaves no trace and load
    // reads one run of length_ units. The order of all fields here must match load.
    stream.saveUnits(buffer_, uint32_t(gapStart_));
    stream.saveUnits(buffer_ + gapEnd_, uint32_t(length_ - gapStart_));
    stream.saveInt32(visibleRowCount_);
    // One entry more than the visible rows is written, the last being the end of the last row;
    // load reads rows + 1 entries to match.
    for (int32_t i = 0; i <= visibleRowCount_; ++i)
        stream.saveInt32(i < int32_t(rowStarts_.size()) ? rowStarts_[size_t(i)] : length_);
    stream.saveInt32(wrapColumns_).saveInt32(tabColumns_);
    stream.saveInt32(marginTop_).saveInt32(marginBottom_);
    stream.saveInt32(marginLeft_).saveInt32(marginRight_);
    stream.saveUInt32s(delimiters_, 8);
    stream.saveObject(font_);
    stream.saveUInt32(textColor_.color()).saveUInt32(selBackColor_.color());
    stream.saveUInt32(selTextColor_.color()).saveUInt32(cursorColor_.color());
    FXString::save(stream, helpText_);
    FXString::save(stream, tipText_);
    stream.saveUInt32(matchTime_);
}

// The stored length and row count are believed only as far as the stream
// still holds data for them; a stream that fails leaves an empty text.
void FXText::load(FXStream& stream) {
    FXScrollArea::load(stream);
    // Each early return goes through here, so a failed load leaves a consistent empty text with
    // one row, whatever had been read before.
    auto fail = [&](FXStreamStatus why) {
        stream.setError(why);
        allocate(kGapExtra, "load");
        length_ = gapStart_ = 0;
        gapEnd_ = kGapExtra;
        edits_ += 1;
        rowStarts_.assign(size_t(visibleRowCount_ = 1) + 1, 0);
        topPos_ = keepPos_ = topRow_ = selStart_ = selEnd_ = anchor_ = 0;
        cursor_ = cursorRow_ = cursorColumn_ = 0;
        preferredColumn_ = -1;
        helpText_ = tipText_ = FXString();
        flags_ |= WINFLAG_MEASURE;
    };
    int32_t n = 0;
    stream.loadInt32(n);
    if (stream.status() != FXStreamOK) return fail(FXStreamEnd);
    if (n < 0 || n > INT32_MAX - kGapExtra) return fail(FXStreamFormat);
    // Checked before allocating, so a large false length can't claim memory the stream has no data
    // for.
    if (uint64_t(n) * 2 > stream.available()) return fail(FXStreamEnd);
    allocate(n + kGapExtra, "load");
    // Units arrive in pieces, so memory only grows with data that came.
    for (int32_t done = 0; done < n;) {
        const int32_t piece = std::min(n - done, 65536);
        stream.loadUnits(buffer_ + done, uint32_t(piece));
        if (stream.status() != FXStreamOK) return fail(FXStreamEnd);
        done += piece;
    }
    length_ = gapStart_ = n;
    gapEnd_ = n + kGapExtra;
    edits_ += 1;
    int32_t rows = 0;
    stream.loadInt32(rows);
    if (stream.status() != FXStreamOK) return fail(FXStreamEnd);
    // The bound keeps rows + 1 from overflowing.
    if (rows < 0 || rows > INT32_MAX / 4 - 1) return fail(FXStreamFormat);
    if (uint64_t(rows + 1) * 4 > stream.available()) return fail(FXStreamEnd);
    visibleRowCount_ = std::max(rows, 1);
    rowStarts_.assign(size_t(visibleRowCount_) + 1, 0);
    for (int32_t i = 0; i <= rows; ++i) {
        int32_t v = 0;
        stream.loadInt32(v);
        // All stored entries are read to keep the stream in step, and each is clamped so that it
        // points into the loaded text.
        if (i <= visibleRowCount_) rowStarts_[size_t(i)] = std::clamp(v, 0, n);
    }
    stream.loadInt32(wrapColumns_).loadInt32(tabColumns_);
    stream.loadInt32(marginTop_).loadInt32(marginBottom_);
    stream.loadInt32(marginLeft_).loadInt32(marginRight_);
    stream.loadUInt32s(delimiters_, 8);
    FXObject* font = nullptr;
    stream.loadObject(font);
    // An object that is missing or no font leaves the present font in place.
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    uint32_t text = 0, selBack = 0, selText = 0, caret = 0;
    stream.loadUInt32(text).loadUInt32(selBack).loadUInt32(selText).loadUInt32(caret);
    textColor_.setColor(text);
    selBackColor_.setColor(selBack);
    selTextColor_.setColor(selText);
    cursorColor_.setColor(caret);
    helpText_ = tipText_ = FXString();
    FXString::load(stream, helpText_);
    FXString::load(stream, tipText_);
    stream.loadUInt32(matchTime_);
    if (stream.status() != FXStreamOK) return fail(stream.status());
    // Measures from the stream are held to sane ranges.
    wrapColumns_ = std::clamp(wrapColumns_, 1, 4096);
    tabColumns_ = std::clamp(tabColumns_, 1, 256);
    for (int32_t* m : {&marginTop_, &marginBottom_, &marginLeft_, &marginRight_})
        *m = std::clamp(*m, 0, 4096);
    // Cursor, selection and scroll row aren't in this part of the stream, so they restart at the
    // beginning. The measure flag marks the sizes, which depend on the new text and font, as due
    // for another pass.
    topPos_ = keepPos_ = topRow_ = selStart_ = selEnd_ = anchor_ = 0;
    cursor_ = cursorRow_ = cursorColumn_ = 0;
    preferredColumn_ = -1;
    flags_ |= WINFLAG_MEASURE;
}
