#include "fox_supp/fxq_icon_text.h"

#include <unicode/brkiter.h>

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"

namespace {

constexpr char16_t kEllipsis[] = u"...";

int32_t Width(FXFont* font, const char16_t* text, int32_t n) {
    return font && n > 0 ? font->getTextWidth(text, n) : 0;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

}  // namespace

void FXQIconItemTextSimple::setText(const FXString& text) {
    if (text == text_) return;
    text_ = text;
    lines_.clear();
    flags_ = 0;
}

int32_t FXQIconItemTextSimple::contentHeight(FXFont* font) {
    return font ? int32_t(lines_.size()) * font->getFontHeight() : 0;
}

int32_t FXQIconItemTextSimple::textWidth(FXFont* font) {
    return Width(font, text_.text(), text_.length());
}

int32_t FXQIconItemTextSimple::fitCharacters(FXFont* font, const char16_t* text, int32_t n,
                                             int32_t limit, int32_t& width) {
    if (n <= 0) {
        width = 0;
        return 0;
    }
    const int32_t whole = Width(font, text, n);
    if (whole <= limit) {
        width = whole;
        return n;
    }
    int32_t low = 0, high = n;
    while (low < high) {
        const int32_t mid = (high + 1 + low) / 2;
        if (Width(font, text, mid) >= limit)
            high = mid - 1;
        else
            low = mid;
    }
    // A cell narrower than one character still shows one: a line of no
    // characters would never move the wrap on.
    low = std::max(low, 1);
    width = Width(font, text, low);
    return low;
}

int32_t FXQIconItemTextSimple::wrap(FXFont* font, int32_t maxW, int32_t maxL, bool one) {
    lines_.clear();
    flags_ = kLaidOut;
    cutLine_ = -1;
    const char16_t* t = text_.text();
    const int32_t n = text_.length();
    const int32_t ellW = Width(font, kEllipsis, 3);
    icu::BreakIterator* breaker = nullptr;
    if (maxL > 1 && app_) {
        breaker = app_->getLineBreaker();
        if (breaker) breaker->setText(text_.str());
    }
    int32_t widest = 0, start = 0;
    while (start < n) {
        const int32_t lineNo = int32_t(lines_.size()) + 1;
        int32_t end = n;
        if (maxL > 1) {
            end = start;
            int32_t sum = 0, taken = 0;
            int32_t b = breaker ? breaker->following(start) : start + 1;
            while (b != icu::BreakIterator::DONE && b <= n) {
                int32_t segEnd = b;
                if (segEnd > start && t[segEnd - 1] == u' ') --segEnd;
                const int32_t segW = Width(font, t + end, segEnd - end);
                if (taken > 0 && maxW >= 2 && sum + segW > maxW) break;
                sum += Width(font, t + end, b - end);
                end = b;
                ++taken;
                if (t[b - 1] == u'\n') break;
                if (breaker) {
                    b = breaker->next();
                } else {
                    // Without a breaker: boundaries after blanks.
                    while (b < n && !IsBlank(t[b - 1])) ++b;
                    if (b == end) ++b;
                }
            }
            if (end == start) end = n;
        }
        int32_t e = end;
        while (e > start && IsBlank(t[e - 1])) --e;
        const int32_t w = Width(font, t + start, e - start);
        if ((one || lineNo == maxL) && (w > maxW || end < n)) {
            int32_t kw = 0;
            const int32_t k = fitCharacters(font, t + start, e - start, maxW - ellW, kw);
            flags_ |= kCut;
            cutLine_ = int32_t(lines_.size());
            cutEnd_ = start + k;
            widest = std::max(widest, kw + ellW);
            if (one) {
                lines_.push_back(FXQTextLine{start, start + k, kw + ellW});
                break;
            }
        }
        if (w > maxW) {
            // One word too long for the line: broken between characters.
            int32_t kw = 0;
            const int32_t k = fitCharacters(font, t + start, e - start, maxW, kw);
            lines_.push_back(FXQTextLine{start, start + k, kw});
            if (cutLine_ != int32_t(lines_.size()) - 1) widest = std::max(widest, kw);
            start = start + k < e ? start + k : end;
            continue;
        }
        lines_.push_back(FXQTextLine{start, e, w});
        if (cutLine_ != int32_t(lines_.size()) - 1) widest = std::max(widest, w);
        start = end;
    }
    return widest;
}

void FXQIconItemTextSimple::paint(FXPaintDevice* dc, FXFont* font, int32_t x, int32_t y, int32_t w,
                                  int32_t h, bool expanded, bool transparent, bool underline,
                                  int32_t mode) {
    if (!font) return;
    dc->setTextFont(font);
    const FXColor back = dc->getBackground();
    const FXColor fore = dc->getForeground();
    if (!transparent) {
        dc->setForeground(back);
        dc->fillRectangle(x, y, w, h);
        dc->setForeground(fore);
    }
    const int32_t fh = font->getFontHeight();
    const int32_t shown = expanded ? int32_t(lines_.size()) : std::min<int32_t>(2, lines_.size());
    const char16_t* t = text_.text();
    for (int32_t i = 0; i < shown; ++i) {
        const FXQTextLine& line = lines_[size_t(i)];
        const bool cut = !expanded && i == cutLine_;
        const int32_t endAt = cut ? cutEnd_ : line.end;
        const int32_t lw = Width(font, t + line.start, endAt - line.start);
        const int32_t width = cut ? lw + Width(font, kEllipsis, 3) : lw;
        int32_t lx = x;
        if (mode == 3 && !cut) lx = x + std::max(0, (w - width) / 2);
        const int32_t base = y + i * fh + font->getFontAscent();
        dc->drawText(lx, base, t + line.start, uint32_t(endAt - line.start));
        if (cut) dc->drawText(lx + lw, base, kEllipsis, 3);
        if (underline) dc->fillRectangle(lx, base + 1, width, 1);
    }
}

void FXQIconItemProgress::paint(FXPaintDevice* dc, FXFont*, int32_t x, int32_t y, int32_t w,
                                int32_t h, bool, bool, bool, int32_t) {
    dc->setForeground(0xFF000000u);
    dc->fillRectangle(x, y, w, h);
}
