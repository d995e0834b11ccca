/*
 * Splits a text into measured words, then builds lines from the stored widths. The calls go in
 * order: layout() fills the words, wrap() makes lines of them, align() sets the offsets of those
 * lines. layout() leaves the lines alone, so they describe the former text until wrap() runs
 * again.
 */
#include "toolkit/fx_wordlayout.h"

#include <unicode/brkiter.h>

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"

FXWordLayout::FXWordLayout(FXApp* app, FXFont* font) : app_(app), font_(font) {}

int32_t FXWordLayout::getNaturalHeight() const {
    return hardLineCount_ * font_->getFontHeight();
}

void FXWordLayout::layout(const FXString& text) {
    icu::BreakIterator* breaker = app_ ? app_->getWordBreaker() : nullptr;
    if (breaker) {
        words_.clear();
        breaker->setText(text.str());
        // Starts at 1, so an empty text, which yields no words, still has the natural height of
        // one line.
        hardLineCount_ = 1;
        int32_t pos = 0;
        for (;;) {
            const int32_t next = breaker->following(pos);
            if (next == icu::BreakIterator::DONE || next <= pos) break;
            // The word iterator reports a run of blanks as a segment of its
            // own; it belongs at the end of the word before it, so that a
            // line never starts with the blanks that ended the last one.
            bool blanks = true;
            for (int32_t i = pos; i < next && blanks; ++i) blanks = text.charAt(i) == u' ';
            // Blanks at the start of the text or right after a hard break have no word to join and
            // become one themselves, which keeps the indentation.
            if (blanks && !words_.empty() && !(words_.back().flags & kHardBreak)) {
                words_.back().end = next;
                pos = next;
                continue;
            }
            Word w;
            w.start = pos;
            w.end = next;
            // For "ab\ncd" the line feed becomes an empty word from 2 to 2 with the hard break
            // flag, and the count goes to 2.
            if (text.charAt(next - 1) == u'\n') {
                w.end = next - 1;
                w.flags = kHardBreak;
                ++hardLineCount_;
            }
            words_.push_back(w);
            pos = next;
        }
    }
    measure(text);
}

void FXWordLayout::measure(const FXString& text) {
    naturalWidth_ = 0;
    widestWord_ = 0;
    if (text.empty()) return;
    const char16_t* units = text.text();
    int32_t sum = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
        Word& w = words_[i];
        w.width = font_->getTextWidth(units + w.start, w.end - w.start);
        widestWord_ = std::max(widestWord_, w.width);
        sum += w.width;
        int32_t firstBlank = w.end;
        while (firstBlank > w.start && units[firstBlank - 1] == u' ') --firstBlank;
        // The width lost by cutting the blanks; wrap() takes it off the last word of a line.
        w.trailingWidth = firstBlank < w.end
                              ? w.width - font_->getTextWidth(units + w.start, firstBlank - w.start)
                              : 0;
        if ((w.flags & kHardBreak) || i + 1 == words_.size()) {
            naturalWidth_ = std::max(naturalWidth_, sum);
            sum = 0;
        }
    }
}

void FXWordLayout::wrap(int32_t width) {
    lines_.clear();
    if (words_.empty()) return;
    Line line;
    line.start = words_[0].start;
    const Word* last = nullptr;  // the word placed last on the pending line
    bool pending = true;
    size_t i = 0;
    while (i < words_.size()) {
        const Word& w = words_[i];
        if (!pending) {
            line = Line{};
            line.start = w.start;
            last = nullptr;
            pending = true;
        }
        // The first word of a line is placed even when wider than the limit. Without that the loop
        // would never advance, and last would be null below.
        if (w.start == line.start || line.width + w.width <= width) {
            line.width += w.width;
            last = &w;
            if (w.flags & kHardBreak) {
                line.end = w.end;
                line.width -= w.trailingWidth;
                lines_.push_back(line);
                pending = false;
            }
            ++i;
            continue;
        }
        // The word that didn't fit stays at i and opens the next line. With 10 per character and a
        // limit of 40, "ab " (30) and "cd" (20) make two lines, each 20 wide.
        line.end = last->end;
        line.width -= last->trailingWidth;
        lines_.push_back(line);
        pending = false;
    }
    if (pending && last) {
        line.end = last->end;
        line.width -= last->trailingWidth;
        lines_.push_back(line);
    }
}

void FXWordLayout::align(int32_t total, int32_t mode) {
    for (Line& l : lines_) {
        l.offset = 0;
        if (mode == 1) {
            // A line wider than the total stays at 0 when centred, while mode 2 gives it a
            // negative offset: 120 in 100 starts at -20.
            if (l.width < total) l.offset = (total - l.width) / 2;
        } else if (mode == 2) {
            l.offset = total - l.width;
        }
    }
}

int32_t FXWordLayout::widestLine() const {
    int32_t widest = 0;
    for (const Line& l : lines_) widest = std::max(widest, l.width);
    return widest;
}

int32_t FXWordLayout::wrappedHeight() const {
    return int32_t(lines_.size()) * font_->getFontHeight();
}

int32_t FXWordLayout::getHeightForWidth(int32_t width) {
    // A query only: wrap() overwrites the lines, so the current ones are put back with their
    // offsets.
    const std::vector<Line> kept = lines_;
    wrap(width);
    const int32_t h = wrappedHeight();
    lines_ = kept;
    return h;
}
