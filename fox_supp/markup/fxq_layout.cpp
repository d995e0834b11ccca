// Layout of a mark-up document: segments at the line breaks of the
// application's line-break iterator, measured with the fonts of their style
// runs, broken into lines and aligned; blocks flow their text and children
// downwards, tables solve their columns and rows, divs place their children
// side by side. Every position is 32-bit, so a page taller than 32,767
// pixels keeps its order.
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "fox_supp/markup/fxq_text_layout.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_utils.h"

namespace {

namespace F = FXQBlockFlag;

// These characters take part in no width. The range 0xF801 to 0xF808 includes 0xF805, the mark an
// object stands on, so code that trims with this test has to keep that one mark itself.
bool NonPrinting(char16_t c) {
    return c == u'\n' || c == 0x2028 || c == 0x200B || (c >= 0xF801 && c <= 0xF808);
}

// A skipped block counts as zero wide in minMax and is left out when rectangles grow or spare
// space is shared. A hidden block is still laid out in flow, unlike a placeholder.
bool Skipped(const Block& b) {
    return (b.flags & (F::Hidden | F::Placeholder)) != 0;
}

}  // namespace

// ---- after the parse ----

void FXQTextLayout::finishParse(bool normalise) {
    // Spans must be filled before the segments are made: segmentBlock stores one run per child, so
    // a placeholder inserted later would put runs[i] out of step with children[i].
    if (normalise) normaliseSpans(*root_);
    segments_.clear();
    lines_.clear();
    // Clearing this makes the next layout() drop the cached block widths and measure the new
    // segments, even when the width asked for is the same as before.
    measured_ = false;
    lastWidth_ = -1;
    int32_t pos = 0;
    segmentBlock(*root_, pos);
}

// Gives a table's rows a placeholder cell for each position a span covers. The layout then takes
// the index of a cell in its row as its column number. Nested tables are handled first, through
// the recursion over all children.
void FXQTextLayout::normaliseSpans(Block& block) {
    for (auto& child : block.children) normaliseSpans(*child);
    if (!(block.flags & F::Table)) return;
    std::vector<Block*> rows;
    for (auto& child : block.children)
        if (child->flags & F::Row) rows.push_back(child.get());
    // A placeholder covers no text, since it starts and ends at the origin's start, but it carries
    // the Column flag, so cellsOf counts it as a column.
    auto placeholder = [](const Block& origin, Block* row) {
        auto p = std::make_unique<Block>();
        p->flags = F::Placeholder | F::HeightPercent | F::WidthPercent | F::Column;
        p->start = p->end = origin.start;
        p->parent = row;
        return p;
    };
    // Column spans first, row by row, then row spans at the same column
    // position in the rows below (no further than the rows there are).
    for (Block* row : rows) {
        auto& cells = row->children;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (!(cells[i]->flags & F::Column) || (cells[i]->flags & F::Placeholder)) continue;
            const int32_t span = cells[i]->colSpan;
            for (int32_t k = 1; k < span; ++k)
                cells.insert(cells.begin() + std::ptrdiff_t(i) + 1, placeholder(*cells[i], row));
            // Steps over the placeholders just inserted. With a span of 3 at index 0, two go in at
            // index 1, i becomes 2, and the loop goes on at index 3 with the next real cell.
            i += size_t(span - 1);
        }
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        auto& cells = rows[r]->children;
        for (size_t i = 0; i < cells.size(); ++i) {
            Block& cell = *cells[i];
            if (!(cell.flags & F::Column) || (cell.flags & F::Placeholder)) continue;
            const int32_t most = int32_t(rows.size() - r);
            // The clipped span is written back, because table() later uses it to find the last row
            // covered. In a table of 3 rows, a span of 5 starting in the second row becomes 2.
            cell.rowSpan = std::min(cell.rowSpan, most);
            for (int32_t k = 1; k < cell.rowSpan; ++k) {
                auto& below = rows[r + size_t(k)]->children;
                // The same column position: the i-th cell of that row.
                size_t at = 0, column = 0;
                // Counts only children with the Column flag, so other children of the row do not
                // disturb the position. When the row has fewer cells than that, the placeholder
                // goes to its end.
                while (at < below.size() && column < i) {
                    if (below[at]->flags & F::Column) ++column;
                    ++at;
                }
                below.insert(below.begin() + std::ptrdiff_t(at),
                             placeholder(cell, rows[r + size_t(k)]));
            }
        }
    }
}

// Fills block.runs with the segment ranges of the block's own text: one before each child and one
// after the last, so there is always one run more than children. A block over 0 to 10 with a child
// over 3 to 6 gets the runs for 0 to 3 and 6 to 10, and the child's segments lie between them in
// segments_.
void FXQTextLayout::segmentBlock(Block& block, int32_t& pos) {
    block.runs.clear();
    int32_t at = block.start;
    // The root reaches to the end of the text whatever its own end says, so text after the last
    // block is segmented too.
    const int32_t end = &block == root_.get() ? int32_t(text_.size()) : block.end;
    for (auto& child : block.children) {
        const int32_t first = int32_t(segments_.size());
        if (!(child->flags & F::Placeholder)) {
            segmentRun(at, child->start);
            block.runs.push_back({first, int32_t(segments_.size())});
            segmentBlock(*child, pos);
            // Never steps back: a child that ends before the current position does not make its
            // parent's text be segmented twice.
            at = std::max(at, child->end);
        } else {
            // A placeholder holds no text but still gets its empty run here, which keeps runs and
            // children at the same index.
            block.runs.push_back({first, first});
            child->runs.assign(1, {first, first});
        }
    }
    const int32_t first = int32_t(segments_.size());
    segmentRun(at, end);
    block.runs.push_back({first, int32_t(segments_.size())});
    pos = end;
}

// Cuts one stretch of text into segments, the pieces a line can be broken between. Tab characters
// belong to no segment; the Tab flag on the segment that follows stands for them.
void FXQTextLayout::segmentRun(int32_t from, int32_t to) {
    if (from >= to) return;
    FXApp* app = FXApp::instance();
    icu::BreakIterator* breaker = app ? app->getLineBreaker() : nullptr;
    // Without an application or a line breaker no segments are made, so the stretch yields no
    // lines and takes no height.
    if (!breaker) return;
    // This constructor aliases the characters instead of copying them, and the breaker reads them
    // while it iterates. Neither run nor text_ may change before the loop below has ended.
    const icu::UnicodeString run(false, text_.data() + from, to - from);
    breaker->setText(run);
    // Carries a tab over to the next segment, even across a break position. For "a", tab, "b" the
    // segments are "a" without the flag and "b" with it.
    uint32_t pendingTab = 0;
    auto emit = [&](int32_t s, int32_t e, uint32_t flags) {
        // A newline becomes the LineEnd flag and leaves the range, so the segment's text ends
        // before it.
        if (e > s && text_[size_t(e - 1)] == u'\n') {
            flags |= FXQSegment::LineEnd;
            --e;
        }
        // The object marker stays: it is what the segment holds.
        while (e > s && NonPrinting(text_[size_t(e - 1)]) && text_[size_t(e - 1)] != 0xF805) --e;
        for (int32_t i = s; i < e; ++i)
            if (text_[size_t(i)] == 0xF805) flags |= FXQSegment::Object;
        // A range of marks alone makes no segment. An empty range that ends a line or follows a
        // tab does, which is how a blank line gets a height and a tab at the end still counts.
        if (e == s && !(flags & (FXQSegment::LineEnd | FXQSegment::Tab))) return;
        if (e > s && text_[size_t(e - 1)] == u' ') {
            flags |= FXQSegment::Gap;
            // When a style run begins exactly at the trailing space, the space becomes a segment
            // of its own, measured in its own style. The word before it loses Gap and LineEnd,
            // which belong to the end, and the space loses Tab and Object, which belong to the
            // word.
            if (e - 1 > s && runs_.count(e - 1)) {
                FXQSegment before;
                before.start = s;
                before.end = e - 1;
                before.flags = flags & ~(FXQSegment::Gap | FXQSegment::LineEnd);
                segments_.push_back(before);
                s = e - 1;
                flags &= ~(FXQSegment::Tab | FXQSegment::Object);
            }
        }
        FXQSegment seg;
        seg.start = s;
        seg.end = e;
        seg.flags = flags;
        segments_.push_back(seg);
    };
    int32_t a = breaker->first();
    for (int32_t b = breaker->next(); b != icu::BreakIterator::DONE; a = b, b = breaker->next()) {
        int32_t s = from + a;
        const int32_t e = from + b;
        for (int32_t i = s; i < e; ++i) {
            if (text_[size_t(i)] != u'\t') continue;
            // A second tab in a row emits an empty segment with the Tab flag, so each tab moves on
            // by one stop.
            if (i > s || pendingTab) emit(s, i, pendingTab);
            pendingTab = FXQSegment::Tab;
            s = i + 1;
        }
        if (s < e) {
            emit(s, e, pendingTab);
            pendingTab = 0;
        }
    }
    // Tabs at the very end have no text after them, so an empty segment at the end position
    // carries the last one.
    if (pendingTab) emit(to, to, pendingTab);
}

// ---- fonts and units ----

FXFont* FXQTextLayout::font(const StyleState& style) const {
    // A font named by the style is looked up among the application's resources. A name with
    // characters outside the accepted ASCII range, an unknown name or a font that cannot be had
    // falls through to the layout's own three fonts.
    if (!style.font.empty()) {
        if (FXApp* app = FXApp::instance()) {
            std::string narrow;
            bool ascii = true;
            for (char16_t c : style.font) {
                if (c == 0 || c > 0x7E) ascii = false;
                narrow += char(c);
            }
            const int32_t found = ascii ? app->findResource(FXResFont, narrow.c_str(), false) : -1;
            // The result packs the resource type in the upper 16 bits and the number in the lower
            // 16. The sign is tested first because -1 stands for nothing found.
            if (found >= 0 && uint32_t(found) >> 16 == FXResFont)
                if (FXFont* f = app->getFont(uint32_t(found) & 0xFFFF)) return f;
        }
    }
    // Italic comes before bold: a style with both takes fonts_[2] when it is set, then fonts_[1],
    // and fonts_[0] is the last resort.
    if ((style.flags & FXQStyle::Italic) && fonts_[2]) return fonts_[2];
    if ((style.flags & FXQStyle::Bold) && fonts_[1]) return fonts_[1];
    return fonts_[0];
}

int32_t FXQTextLayout::fontUnitX() {
    // Zero means not worked out yet; measure() sets it back to zero so that the unit follows the
    // fonts. The result is at least 1, also without a font, so sizes given in units do not
    // collapse to nothing.
    if (fontUnitX_ == 0) {
        fontUnitX_ = 1;
        if (fonts_[0]) fontUnitX_ = std::max(1, fonts_[0]->getTextWidth(u"x", 1));
    }
    return fontUnitX_;
}

int32_t FXQTextLayout::unitX(const Block* block) {
    const uint32_t f = block ? block->flags : 0;
    // Blocks marked Html or Pixels count in pixels unless FontUnits is set as well. Without a
    // block no flag is set, and the font's unit applies.
    if ((f & (F::Html | F::Pixels)) && !(f & F::FontUnits)) return 1;
    return fontUnitX();
}

int32_t FXQTextLayout::unitY(const Block* block) {
    return verticalUnit(block);
}

void FXQTextLayout::setBackColor(uint32_t c) {
    backColor_ = c;
    // Both colours are set together, so the root looks the same whether or not the pointer is over
    // it.
    root_->backColor = root_->backHoverColor = c;
}

// ---- measuring ----

namespace {

// Non-printing characters are dropped before measuring, so a mark inside a word adds nothing to
// its width. A missing font or an empty range measures 0.
int32_t TextWidth(const FXFont* font, const std::u16string& text, int32_t from, int32_t to) {
    if (!font || from >= to) return 0;
    std::u16string printable;
    for (int32_t i = from; i < to; ++i)
        if (!NonPrinting(text[size_t(i)])) printable += text[size_t(i)];
    return printable.empty() ? 0 : font->getTextWidth(printable.data(), int32_t(printable.size()));
}

// A wanted size of an object in pixels: negative values count units, the
// whole extent is -1.
int32_t ObjectSize(int32_t value, int32_t unit) {
    // This value has to be caught first: the next branch would turn it into a huge positive size.
    // With a unit of 7, -5 gives 35 and 120 stays 120.
    if (value == INT32_MIN) return -1;
    if (value < 0) return int32_t(std::min<int64_t>(int64_t(-value) * unit, INT32_MAX));
    return value;
}

}  // namespace

// Fills in everything about a segment that does not depend on the page width: sizes, style flags,
// indent and tab width. The x position is left to breakLines. Layouts at other widths reuse these
// values.
void FXQTextLayout::measure() {
    fontUnitX_ = 0;
    fontUnit_ = 0;
    for (FXQSegment& seg : segments_) {
        seg.advance = seg.width = seg.height = seg.ascent = 0;
        const StyleState& at = styleAt(seg.start);
        seg.styleFlags = at.flags;
        seg.indent = at.indent;
        seg.tabWidth = at.tabWidth;
        if (seg.flags & FXQSegment::Object) {
            // Finds the first object at or after the segment's start. One that stands past the
            // segment's end belongs to another segment, and this one then keeps size 0.
            auto it = primitives_.lower_bound(seg.start);
            if (it == primitives_.end() || it->first >= seg.end) continue;
            FXQPrimitive* p = it->second.get();
            seg.advance = seg.width = ObjectSize(p->wantedWidth(1), unitX(p->block));
            seg.height = ObjectSize(p->wantedHeight(1), unitY(p->block));
            // An object that wants the whole extent reports -1 and takes no room while lines are
            // broken. placeObjects gives it its real width once the rectangles are known.
            if (seg.advance < 0) seg.advance = seg.width = 0;
            if (seg.height < 0) seg.height = 0;
            continue;
        }
        FXFont* last = font(styleAt(seg.start));
        // A segment may cross style runs, so each slice is measured with its own font. If a run
        // starts at 12 inside a segment from 10 to 15, the slices are 10 to 12 and 12 to 15. The
        // height and ascent below come from the last slice's font.
        for (int32_t pos = seg.start; pos < seg.end;) {
            auto next = runs_.upper_bound(pos);
            const int32_t to = next == runs_.end() ? seg.end : std::min(seg.end, next->first);
            last = font(styleAt(pos));
            seg.advance += TextWidth(last, text_, pos, to);
            pos = to;
        }
        if (last) {
            seg.height = last->getFontHeight();
            seg.ascent = last->getFontAscent();
        }
        // The advance counts trailing spaces, the width does not. At 7 pixels a character, "ab "
        // has advance 21 and width 14. Lines are broken by the width, so a space may hang over the
        // right edge without forcing a break.
        int32_t spaces = seg.end;
        while (spaces > seg.start && text_[size_t(spaces - 1)] == u' ') --spaces;
        seg.width = seg.advance - TextWidth(last, text_, spaces, seg.end);
    }
    measured_ = true;
}

// ---- the layout pass ----

struct FXQLayoutPass {
    // The pass works on the layout's own vectors. Blocks keep indices into lines and lines keep
    // indices into segs, not pointers, because lines grows while the pass runs.
    FXQTextLayout& L;
    std::vector<FXQSegment>& segs;
    std::vector<FXQLine>& lines;

    // Height the root's content took besides its percentage-height tables
    // in the pass before (0 in the first one).
    int32_t rootOthers = 0;

    explicit FXQLayoutPass(FXQTextLayout& l) : L(l), segs(l.segments_), lines(l.lines_) {}

    const StyleState& styleOf(int32_t pos) const { return L.styleAt(pos); }

    // Step 9: the widest segment and the longest run between hard ends.
    void runMinMax(std::pair<int32_t, int32_t> run, int32_t& mn, int32_t& mx) {
        int32_t line = 0;
        for (int32_t i = run.first; i < run.second; ++i) {
            const FXQSegment& s = segs[size_t(i)];
            // With "aa " (advance 21, width 14) followed by "bbb" (21 and 21), the minimum becomes
            // 21 and the maximum 42. Both results are raised and not reset, so one call after
            // another gathers several runs.
            mn = std::max(mn, s.width);
            line += s.advance;
            mx = std::max(mx, line);
            if (s.flags & FXQSegment::LineEnd) line = 0;
        }
    }

    int32_t indentOf(const Block& child) {
        // The indent counts in font units whatever unit the block itself uses, and applies only
        // when the style saved with the child has it switched on.
        if (child.saved && (child.saved->flags & FXQStyle::IndentActive))
            return int32_t(child.saved->indent) * L.fontUnitX();
        return 0;
    }

    void minMax(Block& b, int32_t& mn, int32_t& mx) {
        // A value of zero or more is a cached result; -1 marks a block not worked out. Only
        // layout() with fresh measuring clears the cache, so a change to the content or flags
        // needs that before new widths show.
        if (b.minWidth >= 0) {
            mn = b.minWidth;
            mx = b.maxWidth;
            return;
        }
        mn = mx = 0;
        if (Skipped(b)) {
            b.minWidth = b.maxWidth = 0;
            return;
        }
        if (b.flags & F::Table) {
            std::vector<int32_t> colMin, colMax;
            int32_t P = 0, S = 0;
            // INT32_MAX asks for the columns by content alone: percentages and fixed cell widths
            // then play no part. The cells come back through minMax, so nested tables are solved
            // on the way down.
            columns(b, INT32_MAX, colMin, colMax, P, S);
            const int32_t n = int32_t(colMin.size());
            for (int32_t c = 0; c < n; ++c) {
                mn += colMin[size_t(c)] + 2 * P;
                mx += colMax[size_t(c)] + 2 * P;
            }
            if (n > 1) {
                mn += S * (n - 1);
                mx += S * (n - 1);
            }
            for (auto& child : b.children)
                if (!(child->flags & F::Row)) {
                    int32_t a = 0, z = 0;
                    minMax(*child, a, z);
                    mn = std::max(mn, a);
                    mx = std::max(mx, z);
                }
            // After the children only the text behind the last one is counted here; the runs
            // before rows take no part in the table's width.
            if (!b.runs.empty()) runMinMax(b.runs.back(), mn, mx);
            // A negative width is a fixed one in units: -50 at 7 pixels makes the maximum 350.
            // Content that needs more still wins, since the maximum is not taken below the
            // minimum.
            if (!(b.flags & F::WidthPercent) && b.widthValue < 0) {
                const int32_t fixed = -b.widthValue * L.unitX(&b);
                mx = std::max(mn, fixed);
            }
        } else if (b.flags & F::Div) {
            // A div may put each child on a row of its own, so its minimum is the widest single
            // child, while its maximum is the sum of them side by side.
            for (auto& child : b.children) {
                int32_t a = 0, z = 0;
                minMax(*child, a, z);
                mn = std::max(mn, a);
                mx += z;
            }
        } else {
            for (const auto& run : b.runs) runMinMax(run, mn, mx);
            for (auto& child : b.children) {
                int32_t a = 0, z = 0;
                minMax(*child, a, z);
                const int32_t indent = indentOf(*child);
                mn = std::max(mn, a + indent);
                mx = std::max(mx, z + indent);
            }
        }
        b.minWidth = mn;
        // Keeps the maximum at or above the minimum, which the sharing of column widths in table()
        // relies on.
        b.maxWidth = std::max(mn, mx);
        mx = b.maxWidth;
    }

    // Step 8.
    void finishLine(Block& owner, int32_t first, int32_t last, int32_t gaps, int32_t right,
                    int32_t& y) {
        FXQSegment& end = segs[size_t(last)];
        // The room is counted from the last segment's width without its trailing spaces, so a
        // space at the end does not push centred or right-aligned text to the left.
        const int32_t free = right - (end.x + end.width);
        // The first segment decides the alignment of the whole line: 1 is right, 2 is centred and
        // 3 is justified.
        const uint32_t align = segs[size_t(first)].styleFlags & FXQStyle::AlignMask;
        const bool hard = (end.flags & FXQSegment::LineEnd) != 0;
        if (free > 0) {
            if (align == 2) {
                for (int32_t k = first; k <= last; ++k) segs[size_t(k)].x += free / 2;
            } else if (align == 1) {
                for (int32_t k = first; k <= last; ++k) segs[size_t(k)].x += free;
            } else if (align == 3 && gaps > 0 && !hard && free <= 2 * gaps) {
                // The total is kept before dividing, so no pixel is lost. With 3 pixels for 2
                // gaps, the three segments move by 0, then 3 / 2 = 1, then 6 / 2 = 3, and the last
                // one ends exactly at the right edge.
                int32_t total = 0, share = 0;
                for (int32_t k = first; k <= last; ++k) {
                    segs[size_t(k)].x += share;
                    if (segs[size_t(k)].flags & FXQSegment::Gap) {
                        total += free;
                        share = total / gaps;
                    }
                }
            }
        }
        int32_t height = 0, ascent = 0, textHeight = 0;
        for (int32_t k = first; k <= last; ++k) {
            const FXQSegment& s = segs[size_t(k)];
            int32_t h = s.height;
            if (s.flags & FXQSegment::Object) {
                auto it = L.primitives_.lower_bound(s.start);
                // A resizable object may be lower than its default height in the measured segment;
                // the line makes room for the default.
                if (it != L.primitives_.end() && it->first < s.end && it->second->resizable())
                    h = std::max(h, it->second->defaultHeight());
            } else {
                ascent = std::max(ascent, s.ascent);
                textHeight = std::max(textHeight, s.height);
            }
            height = std::max(height, h);
        }
        FXQLine line;
        line.block = &owner;
        line.first = first;
        line.last = last;
        line.height = height;
        line.baseline = height + ascent - textHeight;
        line.bottom = y + height;
        lines.push_back(line);
        y = line.bottom;
    }

    // Step 7: returns the bottom reached; widest is the furthest right edge.
    int32_t breakLines(Block& owner, std::pair<int32_t, int32_t> run, int32_t left, int32_t top,
                       int32_t width, int32_t& widest) {
        int32_t y = top;
        // An unlimited width stays INT32_MAX instead of overflowing when the left edge is added.
        const int32_t right = width >= INT32_MAX - left ? INT32_MAX : left + width;
        const int32_t xw = L.fontUnitX();
        int32_t i = run.first;
        while (i < run.second) {
            const FXQSegment& first = segs[size_t(i)];
            int32_t x = left;
            if (first.styleFlags & FXQStyle::IndentActive) x += int32_t(first.indent) * xw;
            int32_t gaps = 0, candidate = -1, candidateGaps = 0, last = run.second - 1,
                    lastGaps = 0;
            bool ended = false;
            for (int32_t j = i; j < run.second; ++j) {
                FXQSegment& s = segs[size_t(j)];
                if (s.flags & FXQSegment::Tab) {
                    // Goes to the next stop strictly after x, counted from the left edge and not
                    // from the indent. With stops every 56 pixels, both 56 and 60 lead to 112. A
                    // tab width of 0 goes back to the left edge.
                    const int32_t b = xw * int32_t(s.tabWidth);
                    x = b ? left + b * ((x - left) / b + 1) : left;
                }
                s.x = x;
                // A line can break only once there is a candidate before this segment. So each
                // line takes at least one segment and the loop moves on, and a word wider than the
                // line runs over the edge. The sum is 64-bit because x and the width may exceed 32
                // bits together.
                if (candidate >= 0 && int64_t(x) + s.width > right) {
                    last = candidate;
                    lastGaps = candidateGaps;
                    ended = true;
                    break;
                }
                if (s.flags & FXQSegment::LineEnd) {
                    last = j;
                    lastGaps = gaps;
                    ended = true;
                    break;
                }
                // A line may break after this segment unless its style forbids wrapping. The gaps
                // are noted before this segment's own one is counted, because its trailing space
                // would stand at the line's end and must not be stretched.
                if (!(s.styleFlags & FXQStyle::NoWrap)) {
                    candidate = j;
                    candidateGaps = gaps;
                }
                x += s.advance;
                if (s.flags & FXQSegment::Gap) ++gaps;
            }
            if (!ended) lastGaps = gaps;
            const FXQSegment& end = segs[size_t(last)];
            widest = std::max(widest, end.x + end.width);
            // Without a limit on the right, the line's own end serves as the edge. The free room
            // is then 0 and alignment moves nothing.
            finishLine(owner, i, last, lastGaps, right == INT32_MAX ? end.x + end.width : right, y);
            i = last + 1;
        }
        return y;
    }

    // Step 6: a block flowing its text and children down; returns the
    // bottom.
    int32_t flow(Block& b, int32_t x, int32_t y, int32_t width, int32_t minHeight,
                 int32_t& widest) {
        // The lines from firstLine up to endLine belong to this block or to blocks inside it,
        // which moveContent depends on when it moves a block later.
        b.firstLine = int32_t(lines.size());
        int32_t cy = y;
        // What a table directly in the root may take of the height asked
        // for: the root's height less its padding and, for a percentage
        // table, less what the root's other children took in the pass
        // before. Deeper tables take their share from their cells (step 12).
        const bool root = &b == &L.root();
        // With 400 asked for and a root padding of 5 at a unit of 1, tables in the root see 390.
        // Other blocks get 0 here.
        const int32_t rootHeight =
            root ? std::max(0, minHeight - 2 * int32_t(b.padding) * L.unitY(&b)) : 0;
        for (size_t i = 0; i < b.children.size(); ++i) {
            if (i < b.runs.size()) cy = breakLines(b, b.runs[i], x, cy, width, widest);
            Block& child = *b.children[i];
            if (child.flags & F::Placeholder) continue;
            const int32_t indent = indentOf(child);
            const int32_t top = cy;
            if (child.flags & F::Div) {
                cy = div(child, x + indent, cy, width - indent, widest);
            } else if ((child.flags & F::Table) || (child.flags & F::Paragraph) == F::Paragraph) {
                int32_t avail = 0;
                if (root && (child.flags & F::Table))
                    avail = (child.flags & F::HeightPercent) ? std::max(0, rootHeight - rootOthers)
                                                             : rootHeight;
                cy = table(child, x + indent, cy, (child.flags & F::Table) ? width - indent : width,
                           avail, widest);
            } else {
                cy = flow(child, x + indent, cy, width - indent, 0, widest);
            }
            if (child.flags & F::Hidden) {
                // Laid out for its rectangle, but it takes no height.
                cy = top;
            }
        }
        // The last run is the text after the last child. In a block without children it is the
        // only one, and all of the block's text is laid out here.
        if (!b.runs.empty()) cy = breakLines(b, b.runs.back(), x, cy, width, widest);
        b.endLine = int32_t(lines.size());
        // The content height is kept apart from the rectangle, which may be taller through
        // minHeight. Vertical alignment and the sharing of spare height work from the difference.
        b.contentHeight = cy - y;
        b.rect = FXQBox{x, y, width, std::max(cy - y, minHeight)};
        return b.rect.y + b.rect.h;
    }

    static std::vector<Block*> rowsOf(Block& t) {
        std::vector<Block*> rows;
        for (auto& c : t.children)
            if (c->flags & F::Row) rows.push_back(c.get());
        return rows;
    }
    // Placeholders carry the Column flag and are included, so an index into this list is a column
    // number.
    static std::vector<Block*> cellsOf(Block& r) {
        std::vector<Block*> cells;
        for (auto& c : r.children)
            if (c->flags & F::Column) cells.push_back(c.get());
        return cells;
    }

    // Steps 10.4 and 10.5: column minimums and maximums, percentage shares
    // for a table width (INT32_MAX: unconstrained).
    void columns(Block& t, int32_t tw, std::vector<int32_t>& colMin, std::vector<int32_t>& colMax,
                 int32_t& P, int32_t& S) {
        const int32_t ux = L.unitX(&t);
        P = t.padding * ux;
        S = t.spacing * ux;
        const bool constrained = tw != INT32_MAX;
        const std::vector<Block*> rows = rowsOf(t);
        size_t n = 0;
        // The widest row sets the number of columns; shorter rows simply have no cells for the
        // last ones.
        for (Block* r : rows) n = std::max(n, cellsOf(*r).size());
        colMin.assign(n, 0);
        colMax.assign(n, 0);
        struct Span {
            size_t column, span;
            int32_t min;
        };
        std::vector<Span> spans;
        for (Block* r : rows) {
            const std::vector<Block*> cells = cellsOf(*r);
            for (size_t c = 0; c < cells.size(); ++c) {
                Block& cell = *cells[c];
                if (cell.flags & F::Placeholder) continue;
                int32_t mn = 0, mx = 0;
                minMax(cell, mn, mx);
                // A fixed cell width counts only when the table's width is limited, and it grows
                // to the cell's minimum: 10 asked for with content that needs 35 gives 35.
                if (constrained && cell.widthValue > 0 && !(cell.flags & F::WidthPercent))
                    mn = mx = std::max(cell.widthValue * ux, mn);
                const size_t span = std::min<size_t>(size_t(cell.colSpan), n - c);
                if (span <= 1) {
                    colMin[c] = std::max(colMin[c], mn);
                    colMax[c] = std::max(colMax[c], mx);
                } else {
                    // Cells over several columns wait until the single ones have set their
                    // minimums, since only then is it known what the span still lacks. They leave
                    // the columns' maximums alone unless a raised minimum pushes those up.
                    spans.push_back({c, span, mn});
                }
            }
        }
        // Reference widths for what spans lack: the percentages of the row
        // with the largest sum of them, else the fixed widths of the row
        // with the largest sum of those.
        std::vector<int32_t> reference(n, 0);
        // Percentages are tried first, and fixed widths are looked at only if no row has any
        // percentage. Cells flagged ColSpanGiven are passed over, as their width says nothing
        // about a single column.
        for (const bool percentages : {true, false}) {
            int64_t best = 0;
            for (Block* r : rows) {
                int64_t sum = 0;
                std::vector<int32_t> widths(n, 0);
                const std::vector<Block*> cells = cellsOf(*r);
                for (size_t c = 0; c < cells.size(); ++c) {
                    const Block& cell = *cells[c];
                    if (cell.flags & (F::Placeholder | F::ColSpanGiven) || cell.widthValue <= 0)
                        continue;
                    if (((cell.flags & F::WidthPercent) != 0) != percentages) continue;
                    widths[c] = cell.widthValue;
                    sum += cell.widthValue;
                }
                if (sum > best) {
                    best = sum;
                    reference = widths;
                }
            }
            if (best > 0) break;
        }
        auto spread = [&]() {
            for (const Span& s : spans) {
                // The paddings and spacing inside a span count as room it already has. With
                // padding 2 and spacing 1, two columns of 10 and 20 give 35. A cell that needs 50
                // lacks 15, and without reference widths the columns get 8 and 7.
                int64_t have = int64_t(2 * P + S) * int64_t(s.span - 1);
                int64_t refSum = 0;
                for (size_t k = 0; k < s.span; ++k) {
                    have += colMin[s.column + k];
                    refSum += reference[s.column + k];
                }
                if (s.min <= have) continue;
                const int64_t shortfall = s.min - have;
                for (size_t k = 0; k < s.span; ++k) {
                    if (refSum > 0)
                        colMin[s.column + k] +=
                            int32_t(shortfall * reference[s.column + k] / refSum);
                    else
                        colMin[s.column + k] += int32_t(shortfall / int64_t(s.span) +
                                                        (k == 0 ? shortfall % int64_t(s.span) : 0));
                }
            }
            // Restores the rule that no maximum is below its minimum after spans have raised the
            // minimums.
            for (size_t c = 0; c < n; ++c) colMax[c] = std::max(colMax[c], colMin[c]);
        };
        spread();
        if (!constrained || n == 0) return;
        // Percentage columns: the row with the largest sum decides.
        bool any = false;
        for (Block* r : rows)
            for (Block* cell : cellsOf(*r))
                if ((cell->flags & F::WidthPercent) && !(cell->flags & F::Placeholder) &&
                    !(cell->flags & F::ColSpanGiven))
                    any = true;
        // In a table with a percentage width and no percentage cells, each cell without a width
        // counts as one share, so such columns divide the room equally.
        const bool equalShares = (t.flags & F::WidthPercent) && t.widthValue != 0 && !any;
        auto percentOf = [&](const Block& cell) -> int32_t {
            if (cell.flags & (F::Placeholder | F::ColSpanGiven)) return 0;
            if (cell.flags & F::WidthPercent) return std::max(0, cell.widthValue);
            if (equalShares && cell.widthValue == 0) return 1;
            return 0;
        };
        Block* decider = nullptr;
        int64_t best = 0;
        for (Block* r : rows) {
            int64_t sum = 0;
            for (Block* cell : cellsOf(*r)) sum += percentOf(*cell);
            // The strict comparison lets the first of several equal rows decide. Without a
            // deciding row the widths by content stand.
            if (sum > best) {
                best = sum;
                decider = r;
            }
        }
        if (!decider) return;
        const std::vector<Block*> cells = cellsOf(*decider);
        std::vector<int32_t> pct(n, 0);
        // Starts one spacing below zero because the loop adds one per cell, while there is one gap
        // fewer than cells. Three cells with padding 2 and spacing 1 give -1 + 3 * 5 = 14.
        int64_t sum = 0, fixed = -int64_t(S);
        for (size_t c = 0; c < cells.size(); ++c) {
            pct[c] = percentOf(*cells[c]);
            sum += pct[c];
            fixed += 2 * P + S;
            if (pct[c] == 0) fixed += colMax[c];
        }
        for (size_t c = 0; c < cells.size(); ++c) {
            if (pct[c] == 0 || sum <= 0) continue;
            // A column whose share is below its minimum keeps the minimum and leaves the pool. In
            // a width of 200 with two halves and minimums of 150 and 20, the first takes 150 and
            // the second gets all of the remaining 50.
            const int64_t share = (int64_t(tw) - fixed) * pct[c] / sum;
            if (share < colMin[c]) {
                fixed += colMin[c];
                sum -= pct[c];
                pct[c] = 0;
            }
        }
        // Cells whose percentages add up to nothing get no share.
        if (sum <= 0) return;
        const int64_t free = std::max<int64_t>(0, int64_t(tw) - fixed);
        std::vector<int32_t> share(n, 0);
        int64_t given = 0;
        int32_t count = 0;
        for (size_t c = 0; c < cells.size(); ++c) {
            if (pct[c] == 0) continue;
            // The percentages are scaled to add up to 100. With 101 pixels for two halves each
            // gets 50, and the pixel left over goes to the first below, making 51 and 50.
            share[c] = fxtruncate(double(free) * pct[c] * (100.0 / double(sum)) / 100.0);
            given += share[c];
            ++count;
        }
        int64_t rest = free - given;
        if (rest > 0 && rest <= count)
            for (size_t c = 0; c < cells.size() && rest > 0; ++c)
                if (pct[c] != 0) {
                    ++share[c];
                    --rest;
                }
        for (size_t c = 0; c < n; ++c)
            if (pct[c] != 0) {
                colMin[c] = std::max(colMin[c], share[c]);
                colMax[c] = std::max(colMax[c], share[c]);
            }
        // The spans are checked again with the raised minimums; one that fits now changes nothing.
        spread();
    }

    // Step 10: a table (or a paragraph: a table without rows) at x, y in
    // the available width W; returns the bottom (the top for a hidden one).
    int32_t table(Block& t, int32_t x, int32_t y, int32_t W, int32_t availH, int32_t& widest) {
        t.firstLine = int32_t(lines.size());
        const int32_t ux = L.unitX(&t), uy = L.unitY(&t);
        const bool constrained = W != INT32_MAX;
        int32_t tw = W;
        if (t.flags & F::WidthPercent) {
            // The sign of a percentage width is ignored, so -50 and 50 both mean half of the width
            // offered.
            if (constrained) tw = int32_t(int64_t(W) * std::abs(int64_t(t.widthValue)) / 100);
        } else if (t.widthValue < 0) {
            tw = int32_t(std::min<int64_t>(-int64_t(t.widthValue) * ux, INT32_MAX));
        }
        // This height serves percentage rows and tables inside this one. It is no minimum: a table
        // lower than th is not stretched to it here.
        int32_t th = availH;
        if (t.flags & F::HeightPercent)
            th = int32_t(int64_t(availH) * t.heightValue / 100);
        else if (t.heightValue != 0)
            th = t.heightValue * uy;
        std::vector<int32_t> colMin, colMax;
        int32_t P = 0, S = 0;
        columns(t, tw, colMin, colMax, P, S);
        const int32_t PV = t.padding * uy, SV = t.spacing * uy;
        const size_t n = colMin.size();
        // Step 10.6: the final widths.
        std::vector<int32_t> colW(n, 0);
        int64_t totMax = 0, totMin = 0;
        for (size_t c = 0; c < n; ++c) {
            totMax += colMax[c] + 2 * P;
            totMin += colMin[c] + 2 * P;
        }
        const int64_t gapsW = n > 1 ? int64_t(S) * int64_t(n - 1) : 0;
        const int64_t room = int64_t(tw) - gapsW;
        // Everything fits at its maximum, so the columns take that and a table with room left
        // shrinks to its content.
        if (!constrained || totMax <= room) {
            colW = colMax;
            if (n > 0 && (!constrained || totMax < room))
                tw = int32_t(std::min<int64_t>(totMax + gapsW, INT32_MAX));
        } else if (totMin < room) {
            // Each column gets its minimum plus a part of the room in proportion to how far it
            // could grow. Minimums 50 and 50, maximums 100 and 200 and room 180 give 70 and 110.
            // The divisor is above zero, since totMax exceeds the room and totMin is below it.
            for (size_t c = 0; c < n; ++c)
                colW[c] = std::max(colMin[c], colMin[c] + fxtruncate(double(room - totMin) *
                                                                     (colMax[c] - colMin[c]) /
                                                                     double(totMax - totMin)));
        } else {
            // Even the minimums do not fit below the room, so the columns keep them and the table
            // may become wider than asked.
            colW = colMin;
        }
        // Steps 10.7 and 10.8: rows from the top.
        const std::vector<Block*> rows = rowsOf(t);
        std::vector<int32_t> rowHeight(rows.size(), 0);
        {
            // Percentage rows: what the cut-off fractions leave goes one
            // pixel at a time to the first of them.
            int64_t pctSum = 0, given = 0;
            for (size_t r = 0; r < rows.size(); ++r) {
                const Block& row = *rows[r];
                if ((row.flags & F::HeightPercent) && !(row.flags & F::RowSpanGiven)) {
                    rowHeight[r] = std::max(0, fxtruncate(double(th) * row.heightValue / 100.0));
                    pctSum += std::max(0, row.heightValue);
                    given += rowHeight[r];
                } else if (!(row.flags & F::HeightPercent)) {
                    rowHeight[r] = row.heightValue * uy;
                }
            }
            // With th 101 and two rows of 50 percent, each gets 50, the whole would be 101, and
            // the 1 left makes the first row 51.
            int64_t rest =
                std::max<int64_t>(0, fxtruncate(double(th) * double(pctSum) / 100.0) - given);
            for (size_t r = 0; r < rows.size() && rest > 0; ++r)
                if ((rows[r]->flags & F::HeightPercent) && rows[r]->heightValue > 0) {
                    ++rowHeight[r];
                    --rest;
                }
        }
        int32_t cy = y, right = x + tw;
        size_t rowIndex = 0;
        for (size_t i = 0; i < t.children.size(); ++i) {
            Block& child = *t.children[i];
            if (!(child.flags & F::Row)) {
                // Only a child that is no row has the text before it broken into lines, over the
                // full width of the table.
                if (i < t.runs.size()) cy = breakLines(t, t.runs[i], x, cy, tw, widest);
                if (child.flags & F::Placeholder) continue;
                const int32_t top = cy;
                if (child.flags & F::Div)
                    cy = div(child, x, cy, tw, widest);
                else if (child.flags & F::Table)
                    cy = table(child, x, cy, tw, th, widest);
                else
                    cy = flow(child, x + indentOf(child), cy, tw - indentOf(child), 0, widest);
                if (child.flags & F::Hidden) cy = top;
                continue;
            }
            Block& row = child;
            // Counted for hidden rows too, because rowHeight has an entry for every row in the
            // order of rowsOf.
            const size_t r = rowIndex++;
            row.firstLine = int32_t(lines.size());
            if (row.flags & F::Hidden) {
                row.rect = FXQBox{x, cy, tw, 0};
                row.endLine = row.firstLine;
                continue;
            }
            // The wanted height is the least a row gets; the cells below can push its bottom
            // further down.
            int32_t cx = x, bottom = cy + rowHeight[r];
            const std::vector<Block*> cells = cellsOf(row);
            for (size_t c = 0; c < cells.size() && c < n; ++c) {
                Block& cell = *cells[c];
                if (cell.flags & F::Placeholder) {
                    cell.rect = FXQBox{cx, cy, colW[c] + 2 * P, 0};
                    cx += colW[c] + 2 * P + S;
                    continue;
                }
                const size_t span = std::min<size_t>(size_t(cell.colSpan), n - c);
                int32_t w = 0;
                for (size_t k = 0; k < span; ++k) w += colW[c + k];
                // A spanning cell also covers the paddings and spacing between its columns: 30 and
                // 40 with padding 2 and spacing 1 give 75.
                w += int32_t(span - 1) * (2 * P + S);
                // Flow sets the cell's rectangle to the inner box, and the next line replaces it
                // with the outer one that includes the padding. The content height that flow
                // stored stays valid.
                const int32_t cellBottom = flow(cell, cx + P, cy + PV, w, 0, widest);
                cell.rect = FXQBox{cx, cy, w + 2 * P, cellBottom - cy + PV};
                // A cell over several rows does not stretch its first row; what it still needs is
                // settled after all rows have their places.
                if (cell.rowSpan <= 1) bottom = std::max(bottom, cell.rect.y + cell.rect.h);
                cx += w + 2 * P + S;
            }
            row.rect = FXQBox{x, cy, std::max(tw, cx - S - x), bottom - cy};
            row.endLine = int32_t(lines.size());
            right = std::max(right, row.rect.x + row.rect.w);
            cy = bottom + SV;
        }
        if (rowIndex > 0 && !rows.empty()) cy -= SV;
        // Row spans hand what they lack to their rows, in equal shares.
        for (size_t r = 0; r < rows.size(); ++r) {
            // Rows are taken from the top, so a span further down already sees the growth that
            // earlier spans caused. Placeholders are passed over, as the cell they stand for does
            // the work.
            for (Block* cell : cellsOf(*rows[r])) {
                if (cell->rowSpan <= 1 || (cell->flags & F::Placeholder)) continue;
                const size_t lastRow = std::min(rows.size() - 1, r + size_t(cell->rowSpan) - 1);
                const int32_t reach = rows[lastRow]->rect.y + rows[lastRow]->rect.h;
                const int32_t need = cell->rect.y + cell->rect.h - reach;
                if (need <= 0) continue;
                const int32_t count = int32_t(lastRow - r + 1);
                // In proportion to the spanned rows' percentages when one of
                // them has one, else in equal shares; what integer division
                // leaves goes to the first row, so the cell always fits.
                int64_t pctSum = 0;
                for (size_t k = r; k <= lastRow; ++k)
                    if (rows[k]->flags & F::HeightPercent)
                        pctSum += std::max(0, rows[k]->heightValue);
                std::vector<int32_t> grow(size_t(count), 0);
                int32_t handed = 0;
                for (size_t k = r; k <= lastRow; ++k) {
                    int32_t g = need / count;
                    if (pctSum > 0)
                        g = (rows[k]->flags & F::HeightPercent)
                                ? int32_t(int64_t(need) * std::max(0, rows[k]->heightValue) /
                                          pctSum)
                                : 0;
                    grow[k - r] = g;
                    handed += g;
                }
                // With 7 pixels for three rows and no percentages each gets 2, and the first also
                // takes the 1 left over, making 3, 2 and 2.
                grow[0] += need - handed;
                int32_t moved = 0;
                // Runs through all later rows, not just the spanned ones. A row first moves by
                // what the rows above it grew and then grows itself: with 3, 2 and 2 the moves are
                // 0, 3 and 5, and rows below the span move by 7.
                for (size_t k = r; k < rows.size(); ++k) {
                    shift(*rows[k], moved);
                    if (k <= lastRow) {
                        rows[k]->rect.h += grow[k - r];
                        moved += grow[k - r];
                    }
                }
                cy += moved;
            }
        }
        // Step 10.9: cells take their row's height; the last one reaches
        // the row's right edge.
        for (size_t r = 0; r < rows.size(); ++r) {
            Block& row = *rows[r];
            if (row.flags & F::Hidden) continue;
            row.rect.w = std::max(row.rect.w, tw);
            const std::vector<Block*> cells = cellsOf(row);
            for (size_t c = 0; c < cells.size(); ++c) {
                Block& cell = *cells[c];
                const int32_t content = cell.contentHeight + 2 * PV;
                cell.rect.y = row.rect.y;
                if (cell.rowSpan > 1) {
                    // The bottom is read from the last spanned row, so this has to come after the
                    // rows have reached their final places.
                    const size_t lastRow = std::min(rows.size() - 1, r + size_t(cell.rowSpan) - 1);
                    cell.rect.h = rows[lastRow]->rect.y + rows[lastRow]->rect.h - row.rect.y;
                } else {
                    cell.rect.h = row.rect.h;
                }
                if (c + 1 == cells.size())
                    cell.rect.w = std::max(cell.rect.w, row.rect.x + row.rect.w - cell.rect.x);
                // Step 13: vertical and horizontal alignment in the cell.
                const int32_t spare = cell.rect.h - content;
                // Bit 0x10 centres and 0x20 puts the content at the bottom. Only the content
                // moves; the cell's rectangle already fills its row.
                if (spare > 0 && (cell.align & 0x30)) {
                    const int32_t dy = (cell.align & 0x10) ? spare / 2 : spare;
                    moveContent(cell, 0, dy);
                }
                // Child blocks move right by the free width, or half of it.
                const uint32_t h = cell.align & 0x3;
                if (h == 1 || h == 2) {
                    for (auto& child : cell.children) {
                        if (Skipped(*child)) continue;
                        const int32_t free =
                            cell.rect.x + cell.rect.w - P - (child->rect.x + child->rect.w);
                        if (free <= 0) continue;
                        const int32_t dx = h == 1 ? free : free / 2;
                        // moveContent leaves the rectangle of the block it is given alone, so the
                        // child's own has to be moved here.
                        child->rect.x += dx;
                        moveContent(*child, dx, 0);
                    }
                }
            }
        }
        // This needs the final height of every cell, so it runs after the loop above. Only tables
        // with percentage heights inside the cells grow, and the rows here keep their places.
        for (Block* row : rows)
            for (Block* cell : cellsOf(*row))
                if (!Skipped(*cell)) spareHeight(*cell, PV);
        if (!t.runs.empty()) cy = breakLines(t, t.runs.back(), x, cy, tw, widest);
        t.endLine = int32_t(lines.size());
        t.contentHeight = cy - y;
        t.rect = FXQBox{x, y, std::max(tw, right - x), cy - y};
        widest = std::max(widest, t.rect.x + t.rect.w);
        // A hidden table keeps a rectangle but hands back its top, so whatever follows starts
        // there.
        return (t.flags & F::Hidden) ? y : cy;
    }

    // Step 12: the spare height of a cell goes to its children with
    // percentage heights (all of it, or that percentage when they add up to
    // at most 99), each at most what its share of the cell height needs,
    // the pixels integer division leaves one at a time to the first ones;
    // what follows a grown child moves down with it.
    void spareHeight(Block& cell, int32_t PV) {
        const int32_t spare = cell.rect.h - (cell.contentHeight + 2 * PV);
        if (spare <= 0) return;
        std::vector<Block*> takers;
        int64_t sum = 0;
        for (auto& c : cell.children)
            if ((c->flags & F::Table) && (c->flags & F::HeightPercent) && !Skipped(*c) &&
                c->heightValue > 0) {
                takers.push_back(c.get());
                sum += c->heightValue;
            }
        if (sum <= 0) return;
        // With 80 spare pixels, tables adding up to 50 percent share 40, while a sum of 99 or less
        // is the only case that holds anything back; 100 or more share all 80.
        const int64_t shared = sum <= 99 ? int64_t(spare) * sum / 100 : spare;
        std::vector<int64_t> need(takers.size()), give(takers.size());
        int64_t handed = 0;
        for (size_t k = 0; k < takers.size(); ++k) {
            need[k] = std::max<int64_t>(
                0, int64_t(cell.rect.h) * takers[k]->heightValue / 100 - takers[k]->rect.h);
            // In a cell 200 high, two tables of 50 percent that are 40 and 80 high need 60 and 20.
            // From 80 shared pixels each could have 40, so they get 40 and 20.
            give[k] = std::min(need[k], shared * takers[k]->heightValue / sum);
            handed += give[k];
        }
        for (size_t k = 0; k < takers.size() && handed < shared; ++k)
            if (give[k] < need[k]) {
                ++give[k];
                ++handed;
            }
        int32_t moved = 0;
        size_t k = 0;
        for (auto& c : cell.children) {
            if (Skipped(*c)) continue;
            const int32_t oldBottom = c->rect.y + c->rect.h;
            shift(*c, moved);
            // The takers were gathered in the order of the children, so a single index is enough
            // to match them here.
            if (k < takers.size() && takers[k] == c.get()) {
                const int32_t g = int32_t(give[k++]);
                if (g > 0) growTable(*c, g);
                // The cell's own text below the grown table follows it.
                for (int32_t l = cell.firstLine; l < cell.endLine && l < int32_t(lines.size()); ++l)
                    if (lines[size_t(l)].block == &cell &&
                        lines[size_t(l)].bottom - lines[size_t(l)].height >= oldBottom)
                        lines[size_t(l)].bottom += g;
                moved += g;
            }
        }
    }

    // A table grown by g pixels hands them to its rows, by the rows'
    // percentages when one has one, else in proportion to their heights;
    // the rows below move down, every cell reaches its row's (or its last
    // spanned row's) bottom again, and enlarged cells share their spare
    // height in turn.
    void growTable(Block& t, int32_t g) {
        t.rect.h += g;
        std::vector<Block*> rows;
        for (Block* r : rowsOf(t))
            if (!Skipped(*r)) rows.push_back(r);
        // A table without visible rows grows its rectangle and nothing else.
        if (rows.empty()) return;
        int64_t pctSum = 0, heightSum = 0;
        for (Block* r : rows) {
            if (r->flags & F::HeightPercent) pctSum += std::max(0, r->heightValue);
            heightSum += std::max(0, r->rect.h);
        }
        std::vector<int32_t> share(rows.size(), 0);
        int32_t handed = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            int64_t w = 0, total = 0;
            if (pctSum > 0) {
                w = (rows[k]->flags & F::HeightPercent) ? std::max(0, rows[k]->heightValue) : 0;
                total = pctSum;
            } else if (heightSum > 0) {
                w = std::max(0, rows[k]->rect.h);
                total = heightSum;
            } else {
                w = 1;
                total = int64_t(rows.size());
            }
            // Growing rows of 20 and 40 by 10 gives 3 and 6; the loop below hands the pixel left
            // over to the first row, making 4 and 6.
            share[k] = int32_t(int64_t(g) * w / total);
            handed += share[k];
        }
        for (size_t k = 0; k < rows.size() && handed < g; ++k) {
            const bool weighted =
                pctSum > 0 ? (rows[k]->flags & F::HeightPercent) && rows[k]->heightValue > 0
                           : heightSum <= 0 || rows[k]->rect.h > 0;
            if (!weighted) continue;
            ++share[k];
            ++handed;
        }
        // Whatever is still left goes to the last row, so the shares add up to g exactly and the
        // last row ends where the table does.
        share.back() += g - handed;
        int32_t moved = 0;
        for (size_t k = 0; k < rows.size(); ++k) {
            shift(*rows[k], moved);
            rows[k]->rect.h += share[k];
            moved += share[k];
        }
        const int32_t PV = t.padding * L.unitY(&t);
        for (size_t k = 0; k < rows.size(); ++k) {
            for (Block* cell : cellsOf(*rows[k])) {
                if (cell->flags & F::Placeholder) continue;
                size_t last = k;
                if (cell->rowSpan > 1)
                    last = std::min(rows.size() - 1, k + size_t(cell->rowSpan) - 1);
                cell->rect.y = rows[k]->rect.y;
                cell->rect.h = rows[last]->rect.y + rows[last]->rect.h - rows[k]->rect.y;
                // A cell made taller may hold percentage tables of its own, which grow through
                // spareHeight and growTable in turn until a level has none.
                if (!Skipped(*cell)) spareHeight(*cell, PV);
            }
        }
    }

    // Moves a block and everything in it down by dy.
    void shift(Block& b, int32_t dy) {
        if (dy == 0) return;
        b.rect.y += dy;
        moveContent(b, 0, dy);
    }
    // Moves the lines and child blocks of a block (not its rectangle).
    void moveContent(Block& b, int32_t dx, int32_t dy) {
        for (int32_t l = b.firstLine; l < b.endLine && l < int32_t(lines.size()); ++l) {
            // The range also holds the lines of nested blocks. Those are moved by the recursion
            // below and would move twice without this test.
            if (lines[size_t(l)].block != &b) continue;
            lines[size_t(l)].bottom += dy;
            for (int32_t k = lines[size_t(l)].first; k <= lines[size_t(l)].last; ++k)
                segs[size_t(k)].x += dx;
        }
        for (auto& child : b.children) {
            child->rect.x += dx;
            child->rect.y += dy;
            moveContent(*child, dx, dy);
        }
    }

    // Step 11: a div's children side by side while they fit.
    int32_t div(Block& d, int32_t x, int32_t y, int32_t width, int32_t& widest) {
        d.firstLine = int32_t(lines.size());
        int32_t cx = x, rowTop = y, lowest = y, used = 0;
        for (auto& child : d.children) {
            if (child->flags & F::Placeholder) continue;
            int32_t mn = 0, mx = 0;
            minMax(*child, mn, mx);
            const int32_t left = x + width - cx;
            // A child goes to a new row when its minimum width does not fit, but the first in a
            // row stays even if it is too wide. In a width of 200, a child 120 wide leaves 80, so
            // one that needs 100 starts below the lowest bottom so far.
            if (cx != x && mn > left) {
                cx = x;
                rowTop = lowest;
            }
            const int32_t avail = x + width - cx;
            int32_t bottom = table(*child, cx, rowTop, avail, 0, widest);
            if (child->flags & F::Hidden) bottom = rowTop;
            lowest = std::max(lowest, bottom);
            if (!(child->flags & F::Hidden)) {
                cx = child->rect.x + child->rect.w;
                used = std::max(used, cx - x);
            }
        }
        // Children side by side (sharing a top edge) move down to the
        // middle or the bottom of the tallest of them by their own vertical
        // bits, else the div's; the edges are taken before any child moves.
        std::vector<std::pair<Block*, FXQBox>> placed;
        for (auto& child : d.children)
            if (!Skipped(*child)) placed.emplace_back(child.get(), child->rect);
        for (const auto& [child, box] : placed) {
            // The child's own vertical bits win over the div's. Heights 30 and 50 side by side
            // with centring move the lower child down by 10.
            const uint32_t v = (child->align & 0x30) ? child->align & 0x30 : d.align & 0x30;
            if (!v) continue;
            int32_t tallest = box.h;
            for (const auto& [other, obox] : placed)
                if (obox.y == box.y) tallest = std::max(tallest, obox.h);
            const int32_t spare = tallest - box.h;
            if (spare <= 0) continue;
            const int32_t dy = (v & 0x10) ? spare / 2 : spare;
            child->rect.y += dy;
            moveContent(*child, 0, dy);
        }
        d.endLine = int32_t(lines.size());
        d.contentHeight = lowest - y;
        // The div is as wide as its children reach, not as wide as the room offered.
        d.rect = FXQBox{x, y, std::max(used, std::min(width, used)), lowest - y};
        return lowest;
    }

    // Every block's rectangle holds its children; a row does not grow
    // over a cell that spans the rows below it (it would cover them).
    void grow(Block& b) {
        for (auto& child : b.children) {
            if (Skipped(*child)) continue;
            // The child grows first, so the parent takes in the rectangle that already holds
            // everything below it.
            grow(*child);
            if ((b.flags & F::Row) && child->rowSpan > 1) continue;
            const int32_t r = std::max(b.rect.x + b.rect.w, child->rect.x + child->rect.w);
            const int32_t bo = std::max(b.rect.y + b.rect.h, child->rect.y + child->rect.h);
            b.rect.w = r - b.rect.x;
            b.rect.h = bo - b.rect.y;
        }
    }
};

void FXQTextLayout::layout(int32_t width, int32_t height, bool force) {
    // A new width alone reuses the measured segments and cached block widths. Changed fonts, or
    // blocks shown or hidden, need force for new values.
    if (!measured_ || force) {
        std::function<void(Block&)> clear = [&](Block& b) {
            b.minWidth = b.maxWidth = -1;
            for (auto& c : b.children) clear(*c);
        };
        clear(*root_);
        measure();
    }
    for (auto& [at, p] : primitives_) {
        // Objects start at size 0, so one that stands on no line does not keep its size from the
        // layout before.
        p->setWidth(0);
        p->setHeight(0);
    }
    const size_t lineCount = lines_.size();
    lines_.clear();
    lines_.reserve(lineCount);
    FXQLayoutPass pass(*this);
    int32_t widest = 0;
    pass.flow(*root_, 0, 0, width, height, widest);
    // A percentage-height table in the root takes its share of what the
    // root's other children leave of the height asked for: those are known
    // only after a first pass, so the document is laid out once more.
    if (height > 0) {
        int32_t tables = 0;
        bool any = false;
        for (const auto& c : root_->children)
            if ((c->flags & F::Table) && (c->flags & F::HeightPercent) && !Skipped(*c)) {
                tables += c->rect.h;
                any = true;
            }
        if (any) {
            // With 400 asked for and content of 150, of which the percentage tables take 50, the
            // others need 100. A table of 100 percent then gets 300 in the second pass.
            pass.rootOthers = std::max(0, root_->contentHeight - tables);
            // The second pass appends its lines from the start again and overwrites every x, so
            // the lines of the first pass must go.
            lines_.clear();
            widest = 0;
            pass.flow(*root_, 0, 0, width, height, widest);
        }
    }
    pass.grow(*root_);
    nonScrolling_.clear();
    std::function<void(const Block&)> constant = [&](const Block& b) {
        for (const auto& c : b.children) {
            if (Skipped(*c)) continue;
            // A constant block is recorded as a whole, and the search does not go into it.
            if (c->flags & (F::ConstantX | F::ConstantY))
                nonScrolling_.push_back(c->rect);
            else
                constant(*c);
        }
    };
    constant(*root_);
    lastWidth_ = width;
    lastHeight_ = height;
    // Comes last because it reads the finished lines and the grown rectangles.
    placeObjects();
}

// The narrowest width at which no segment or fixed part runs over. It needs measured segments but
// no layout, and it leaves the lines as they are.
int32_t FXQTextLayout::minimumWidth() {
    if (!measured_) measure();
    FXQLayoutPass pass(*this);
    int32_t mn = 0, mx = 0;
    pass.minMax(*root_, mn, mx);
    return mn;
}

int32_t FXQTextLayout::naturalWidth() {
    if (!measured_) measure();
    FXQLayoutPass pass(*this);
    int32_t mn = 0, mx = 0;
    pass.minMax(*root_, mn, mx);
    return mx;
}

void FXQTextLayout::placeObjects() {
    if (root_->rect.w <= 0 && root_->rect.h <= 0) return;
    for (const FXQLine& line : lines_) {
        for (int32_t k = line.first; k <= line.last; ++k) {
            FXQSegment& s = segments_[size_t(k)];
            if (!(s.flags & FXQSegment::Object)) continue;
            auto it = primitives_.lower_bound(s.start);
            if (it == primitives_.end() || it->first >= s.end) continue;
            FXQPrimitive* p = it->second.get();
            // An object without a block of its own is placed in the block that owns the line.
            Block* b = p->block ? p->block : line.block;
            const int32_t pad = b ? b->padding * unitX(b) : 0;
            const int32_t inner = b ? b->rect.w - 2 * pad : 0;
            int32_t w = ObjectSize(p->wantedWidth(1), unitX(b));
            int32_t h = ObjectSize(p->wantedHeight(1), unitY(b));
            int32_t x = s.x, bottom = line.bottom;
            const bool isLine = dynamic_cast<FXQLinePrimitive*>(p) != nullptr;
            // These objects take the whole inner width from the block's left padding: those that
            // ask for it, those wider than the block, and rules with no width given. In a block
            // 200 wide with padding 5, that is 190 pixels.
            if (b && ((p->flags & FXQControlPrimitive::FillWidth) || w < 0 || w > inner ||
                      (isLine && w == 0))) {
                x = b->rect.x + pad;
                w = inner;
            }
            if (h < 0 || (p->flags & FXQControlPrimitive::FillHeight && !p->resizable()))
                h = line.height;
            if (!p->resizable() && b) {
                if (b->align & 0x10) bottom -= h / 2;
                if (b->align & 0x20) bottom -= h;
                if ((b->align & 0x3) == 1) x -= w;
                if ((b->align & 0x3) == 2) x -= w / 2;
            }
            const bool control = dynamic_cast<FXQControlPrimitive*>(p) != nullptr;
            // A control is placed less the scroll offsets, so its place is right for the current
            // scroll position only. Other objects get their position in the document.
            if (control)
                p->place(x - scrollX_, bottom - h - scrollY_, w, h);
            else
                p->place(x, bottom - h, w, h);
        }
    }
}

// ---- named blocks ----

namespace {

bool SetTree(Block& b, uint32_t bit, bool on) {
    bool changed = ((b.flags & bit) != 0) != on;
    b.flags = on ? b.flags | bit : b.flags & ~bit;
    // The recursion stands on the right of |=, which does not cut the evaluation short, so every
    // child gets the bit even after a change has been found.
    for (auto& c : b.children) changed |= SetTree(*c, bit, on);
    return changed;
}

}  // namespace

bool FXQTextLayout::setBlockEnabled(const std::u16string& id, bool enabled) {
    Block* b = findBlock(id);
    if (!b) return false;
    // The flag means disabled, hence the negation. False comes back both for an unknown name and
    // when no block in the tree changed.
    return SetTree(*b, F::Disabled, !enabled);
}

bool FXQTextLayout::setBlockShown(const std::u16string& id, bool shown) {
    Block* b = findBlock(id);
    // Only the block's own flag counts, and asking for the state it already has reports no change.
    // The blocks inside keep their flags, so they come back as they were when the block is shown
    // again.
    if (!b || ((b->flags & F::Hidden) == 0) == shown) return false;
    b->flags = shown ? b->flags & ~F::Hidden : b->flags | F::Hidden;
    return true;
}
