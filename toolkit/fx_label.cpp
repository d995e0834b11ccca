#include "toolkit/fx_label.h"

#include <algorithm>
#include <climits>

#include "graphics/image.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_wordlayout.h"

namespace {

const FXMapEntry kLabelMap[] = {
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXLabel, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXLabel, onHotKeyRelease),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, FXLabel, onCmdSetStringValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetStringValue, FXLabel, onCmdGetStringValue),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, FXLabel, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, FXLabel, onQueryHelp),
};

const char16_t kDots[] = u"...";

int32_t Width(const FXFont* font, const FXString& s, int32_t n) {
    return font->getTextWidth(s.text(), n);
}

}  // namespace

FXIMPLEMENT(FXLabel, FXFrame, kLabelMap, sizeof(kLabelMap) / sizeof(kLabelMap[0]))

FXString FXLabel::stripMarks(const FXString& marked, int32_t& hotIndex) {
    hotIndex = -1;
    FXString out;
    const int32_t n = marked.length();
    for (int32_t i = 0; i < n; ++i) {
        const char16_t u = marked.charAt(i);
        if (u == u'\t') break;
        if (u != u'&') {
            out.appendUnit(u);
            continue;
        }
        if (marked.charAt(i + 1) == u'&') {
            out.appendUnit(u'&');
            ++i;
            continue;
        }
        // The first single mark names the hot key, counted in the shown text.
        if (hotIndex < 0 && i + 1 < n && marked.charAt(i + 1) != u'\t') hotIndex = out.length();
    }
    return out;
}

FXLabel::FXLabel(FXWindow* parent, const FXString& text, FXImage* icon, uint32_t options, int32_t x,
                 int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                 int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom),
      icon_(icon) {
    flags_ |= WINFLAG_ENABLED | WINFLAG_MEASURE;
    if (FXApp* app = getApp()) {
        font_ = app->getFont(0);
        textColour_.assign(app->getColor(6));
    }
    int32_t index = -1;
    applyText(stripMarks(text, index));
    tipText_ = FXString::section(text, 1, u'\t');
    helpText_ = FXString::section(text, 2, u'\t');
    parseHotKey(text);
}

FXLabel::~FXLabel() {
    // The accelerator entry must not outlive the label.
    if (isCreated() && hotKeyCode_) remHotKey(hotKeyCode_);
}

void FXLabel::parseHotKey(const FXString& marked) {
    hotKeyCode_ = fxhotkeyof(marked);
    int32_t index = -1;
    stripMarks(marked, index);
    hotKeyIndex_ = index;
}

void FXLabel::applyText(const FXString& text) {
    labelText_ = text;
    if ((textStyle_ & (LABEL_TEXT_CLIP | LABEL_TEXT_ELLIPSIS)) && text.find(u'\n') < 0) {
        labelState_ &= ~0x4u;
        words_.reset();
    } else {
        labelState_ |= 0x4u;
        if (words_) words_->layout(labelText_);
    }
}

void FXLabel::setText(const FXString& text) {
    int32_t index = -1;
    const FXString t = stripMarks(text, index);
    if (t == labelText_) return;
    if (isCreated()) {
        if (hotKeyCode_) remHotKey(hotKeyCode_);
        parseHotKey(text);
        if (hotKeyCode_) addHotKey(hotKeyCode_);
    } else {
        parseHotKey(text);
    }
    applyText(t);
    recalc();
    update();
}

void FXLabel::setTextStyle(uint32_t style) {
    if (style == textStyle_) return;
    if ((style ^ textStyle_) & LABEL_TEXT_ELLIPSIS) recalc();
    textStyle_ = style;
    applyText(FXString(labelText_));
}

void FXLabel::setIcon(FXImage* icon) {
    if (icon == icon_) return;
    icon_ = icon;
    if (isCreated() && icon_) icon_->create();
    recalc();
    update();
}

void FXLabel::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    words_.reset();
    font_ = font;
    recalc();
    update();
}

void FXLabel::setTextColour(FXColor c) {
    if (c == textColour_.color()) return;
    textColour_.setColor(c);
    update();
}

void FXLabel::setAlignment(uint32_t mode) {
    const uint32_t opts = (options_ & ~LABEL_ALIGN_MASK) | (mode & LABEL_ALIGN_MASK);
    if (opts == options_) return;
    options_ = opts;
    flags_ |= WINFLAG_MEASURE;
    update();
}

void FXLabel::setIconPlacement(uint32_t mode) {
    const uint32_t opts = (options_ & ~LABEL_ICON_MASK) | (mode & LABEL_ICON_MASK);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

void FXLabel::setTipText(const FXString& text) {
    tipText_ = text;
    flags_ &= ~WINFLAG_HOVER;
}

void FXLabel::setStatusHelp(const FXString& text) {
    helpText_ = text;
    flags_ &= ~WINFLAG_HELP;
}

void FXLabel::create() {
    if (hotKeyCode_) addHotKey(hotKeyCode_);
    FXFrame::create();
    if (font_) font_->create();
    if (icon_) icon_->create();
}

void FXLabel::detach() {
    FXFrame::detach();
    if (font_) font_->detach();
    if (icon_) icon_->detach();
}

void FXLabel::destroy() {
    if (hotKeyCode_) remHotKey(hotKeyCode_);
    FXFrame::destroy();
}

void FXLabel::resize(int32_t width, int32_t height) {
    if (width != getWidth() || height != getHeight()) flags_ |= WINFLAG_MEASURE;
    FXFrame::resize(width, height);
}

void FXLabel::position(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (width != getWidth() || height != getHeight()) flags_ |= WINFLAG_MEASURE;
    FXFrame::position(x, y, width, height);
}

void FXLabel::recalc() {
    FXFrame::recalc();
    flags_ |= WINFLAG_MEASURE;
}

void FXLabel::layout() {
    FXFrame::layout();
    layoutContent(getWidth());
    flags_ &= ~WINFLAG_DIRTY;
}

void FXLabel::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXFrame::enable();
    update();
}

void FXLabel::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXFrame::disable();
    update();
}

int32_t FXLabel::maxWidth() {
    return INT32_MAX;
}
int32_t FXLabel::maxHeight() {
    return INT32_MAX;
}
int32_t FXLabel::altIconWidth() {
    return icon_ ? icon_->getWidth() : 0;
}
int32_t FXLabel::iconWidth() {
    return icon_ ? icon_->getWidth() : 0;
}
int32_t FXLabel::iconHeight() {
    return icon_ ? icon_->getHeight() : 0;
}

int32_t FXLabel::textAreaWidth(int32_t width) {
    if (width < 0) width = getWidth();
    int32_t a = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    const int32_t iw = iconWidth();
    if ((options_ & (LABEL_ICON_LEFT | LABEL_ICON_RIGHT)) && iw != 0) a -= iw + 4;
    return a;
}

FXString FXLabel::shortenPath(const FXString& path, const FXFont* font, int32_t maxWidth,
                              int32_t& width) {
    int32_t slash[9];
    int32_t k = 0;
    for (int32_t i = 0; i < path.length() && k < 9; ++i)
        if (path.charAt(i) == u'/') slash[k++] = i;
    if (k < 3) {
        width = FXFont::getStringWidth(font, path);
        return path;
    }
    FXString candidate;
    auto tryHeads = [&](int32_t tailSlash, int32_t from) {
        const FXString tail = path.mid(slash[tailSlash], path.length() - slash[tailSlash]);
        for (int32_t j = from; j >= 0; --j) {
            candidate = path.left(slash[j] + 1) + kDots + tail;
            width = FXFont::getStringWidth(font, candidate);
            if (width <= maxWidth) return true;
        }
        return false;
    };
    const int32_t tailSlash = k == 3 ? k - 1 : k - 2;
    if (tryHeads(tailSlash, tailSlash - 1)) return candidate;
    if (tailSlash != k - 1 && tryHeads(k - 1, k - 2)) return candidate;
    return candidate;
}

void FXLabel::measureText(int32_t width) {
    int32_t avail = textAreaWidth(width);
    if (!(labelState_ & 0x4u)) {
        int32_t tw = FXFont::getStringWidth(font_, labelText_);
        if (tw > avail && (textStyle_ & LABEL_TEXT_PATH)) {
            labelText_ = shortenPath(labelText_, font_, avail, tw);
        }
        if (tw > avail) {
            const int32_t dots = font_->getTextWidth(kDots, 3);
            if (textStyle_ & LABEL_TEXT_ELLIPSIS) avail -= dots;
            // The longest prefix narrower than the room: one exactly as wide
            // as it is not kept.
            int32_t lo = 0, hi = labelText_.length();
            while (lo < hi) {
                const int32_t mid = (lo + hi + 1) / 2;
                if (Width(font_, labelText_, mid) >= avail)
                    hi = mid - 1;
                else
                    lo = mid;
            }
            shownCount_ = lo;
            tw = Width(font_, labelText_, lo);
            if (textStyle_ & LABEL_TEXT_ELLIPSIS) {
                tw += dots;
                labelState_ |= 0x1u;
            } else {
                labelState_ &= ~0x1u;
            }
        } else {
            labelState_ &= ~0x1u;
            shownCount_ = labelText_.length();
        }
        tw_ = int16_t(tw);
        th_ = int16_t(font_->getFontHeight());
        return;
    }
    if (!words_) {
        words_ = std::make_unique<FXWordLayout>(getApp(), font_);
        words_->layout(labelText_);
    }
    words_->wrap(avail);
    tw_ = int16_t(words_->widestLine());
    th_ = int16_t(words_->wrappedHeight());
    const uint32_t h = options_ & (LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT);
    if (h != LABEL_ALIGN_LEFT) words_->align(tw_, h == LABEL_ALIGN_RIGHT ? 2 : 1);
}

void FXLabel::layoutContent(int32_t width) {
    int32_t tw = 0, th = 0;
    if (labelText_.empty()) {
        tx_ = ty_ = tw_ = th_ = 0;
    } else {
        measureText(width);
        tw = tw_;
        th = th_;
    }
    const int32_t iw = iconWidth(), ih = iconHeight();
    iw_ = int16_t(iw);
    ih_ = int16_t(ih);
    const int32_t l = borderWidth_ + paddingLeft_;
    const int32_t r = width - borderWidth_ - paddingRight_;
    const int32_t aw = r - l;
    const int32_t s = (tw && iw) ? 4 : 0;
    int32_t tx, ix;
    const uint32_t align = options_ & (LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT);
    const uint32_t place = options_ & (LABEL_ICON_LEFT | LABEL_ICON_RIGHT);
    if (align == 0) {
        if (place == LABEL_ICON_LEFT) {
            ix = l + (aw - tw - iw - s) / 2;
            tx = ix + iw + s;
        } else if (place == LABEL_ICON_RIGHT) {
            tx = l + (aw - tw - iw - s) / 2;
            ix = tx + tw + s;
        } else {
            ix = l + (aw - iw) / 2;
            tx = l + (aw - tw) / 2;
        }
    } else if (align == LABEL_ALIGN_LEFT) {
        if (place == LABEL_ICON_LEFT) {
            ix = l;
            tx = l + iw + s;
        } else if (place == LABEL_ICON_RIGHT) {
            tx = l;
            ix = l + tw + s;
        } else {
            ix = tx = l;
        }
    } else if (align == LABEL_ALIGN_RIGHT) {
        if (place == LABEL_ICON_LEFT) {
            tx = r - tw;
            ix = tx - iw - s;
        } else if (place == LABEL_ICON_RIGHT) {
            ix = r - iw;
            tx = ix - tw - s;
        } else {
            ix = r - iw;
            tx = r - tw;
        }
    } else {
        if (place == LABEL_ICON_LEFT) {
            ix = l;
            tx = r - tw;
        } else if (place == LABEL_ICON_RIGHT) {
            tx = l;
            ix = r - iw;
        } else {
            ix = tx = l;
        }
    }
    const int32_t t = borderWidth_ + paddingTop_;
    const int32_t b = getHeight() - borderWidth_ - paddingBottom_;
    const int32_t ah = b - t;
    int32_t ty, iy;
    const uint32_t valign = options_ & (LABEL_ALIGN_TOP | LABEL_ALIGN_BOTTOM);
    const uint32_t vplace = options_ & (LABEL_ICON_ABOVE | LABEL_ICON_BELOW);
    if (valign == 0) {
        if (vplace == LABEL_ICON_ABOVE) {
            iy = t + (ah - th - ih) / 2;
            ty = iy + ih;
        } else if (vplace == LABEL_ICON_BELOW) {
            ty = t + (ah - th - ih) / 2;
            iy = ty + th;
        } else {
            iy = t + (ah - ih) / 2;
            ty = t + (ah - th) / 2;
        }
    } else if (valign == LABEL_ALIGN_TOP) {
        if (vplace == LABEL_ICON_ABOVE) {
            iy = t;
            ty = t + ih;
        } else if (vplace == LABEL_ICON_BELOW) {
            ty = t;
            iy = t + th;
        } else {
            iy = ty = t;
        }
    } else if (valign == LABEL_ALIGN_BOTTOM) {
        if (vplace == LABEL_ICON_ABOVE) {
            ty = b - th;
            iy = ty - ih;
        } else if (vplace == LABEL_ICON_BELOW) {
            iy = b - ih;
            ty = iy - th;
        } else {
            iy = b - ih;
            ty = b - th;
        }
    } else {
        if (vplace == LABEL_ICON_ABOVE) {
            iy = t;
            ty = b - th;
        } else if (vplace == LABEL_ICON_BELOW) {
            ty = t;
            iy = b - ih;
        } else {
            iy = ty = t;
        }
    }
    if (!labelText_.empty()) {
        tx_ = int16_t(tx);
        ty_ = int16_t(ty);
    }
    ix_ = int16_t(ix);
    iy_ = int16_t(iy);
    flags_ &= ~WINFLAG_MEASURE;
}

int32_t FXLabel::getDefaultWidth() {
    const int32_t iw = iconWidth();
    int32_t tw = 0;
    if (!labelText_.empty()) {
        if (labelState_ & 0x4u) {
            if (!words_) {
                words_ = std::make_unique<FXWordLayout>(getApp(), font_);
                words_->layout(labelText_);
            }
            tw = words_->getNaturalWidth();
        } else {
            tw = FXFont::getStringWidth(font_, labelText_);
        }
    }
    const int32_t s = (tw && iw) ? 4 : 0;
    int32_t w = (options_ & (LABEL_ICON_LEFT | LABEL_ICON_RIGHT)) ? iw + tw + s : std::max(iw, tw);
    w += paddingLeft_ + paddingRight_ + 2 * borderWidth_;
    return std::min(maxWidth(), w);
}

int32_t FXLabel::getMinimumWidth() {
    const int32_t iw = iconWidth();
    int32_t tw = 0;
    if (!labelText_.empty()) {
        if (labelState_ & 0x4u) {
            if (!words_) {
                words_ = std::make_unique<FXWordLayout>(getApp(), font_);
                words_->layout(labelText_);
            }
            tw = words_->getWidestWord();
        } else {
            tw = FXFont::getStringWidth(font_, labelText_);
        }
    }
    const int32_t s = (tw && iw) ? 4 : 0;
    int32_t w = (options_ & (LABEL_ICON_LEFT | LABEL_ICON_RIGHT)) ? iw + tw + s : std::max(iw, tw);
    w += paddingLeft_ + paddingRight_ + 2 * borderWidth_;
    return std::min(maxWidth(), w);
}

int32_t FXLabel::getDefaultHeight(int32_t width) {
    const int32_t ih = iconHeight();
    int32_t th = 0;
    if (!labelText_.empty()) {
        if (labelState_ & 0x4u) {
            if (!words_) {
                words_ = std::make_unique<FXWordLayout>(getApp(), font_);
                words_->layout(labelText_);
            }
            const int32_t a = textAreaWidth(width);
            th = a < words_->getNaturalWidth() ? words_->getHeightForWidth(a)
                                               : words_->getNaturalHeight();
        } else {
            th = font_->getFontHeight();
        }
    }
    int32_t h = (options_ & (LABEL_ICON_ABOVE | LABEL_ICON_BELOW)) ? ih + th : std::max(ih, th);
    return h + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

int32_t FXLabel::getHeightForWidth(int32_t width) {
    return getDefaultHeight(width);
}

void FXLabel::drawText(FXPaintDevice* d, const FXRectangle& area, bool transparent) {
    const int32_t ascent = font_->getFontAscent();
    auto put = [&](int32_t x, int32_t y, const char16_t* s, int32_t n) {
        if (n <= 0) return;
        if (transparent)
            d->drawText(x, y, s, uint32_t(n));
        else
            d->drawTextOpaque(x, y, s, uint32_t(n));
    };
    const char16_t* units = labelText_.text();
    if (!(labelState_ & 0x4u)) {
        const int32_t y = ty_ + ascent;
        put(tx_, y, units, shownCount_);
        const int32_t dots = font_->getTextWidth(kDots, 3);
        if (labelState_ & 0x1u) put(tx_ + tw_ - dots, y, kDots, 3);
        if (labelState_ & 0x2u) {
            d->drawLine(tx_, y + 1, tx_ + tw_, y + 1);
        } else if (hotKeyIndex_ >= 0 && hotKeyIndex_ < shownCount_) {
            const int32_t x1 = tx_ + font_->getTextWidth(units, hotKeyIndex_);
            const int32_t x2 = tx_ + font_->getTextWidth(units, hotKeyIndex_ + 1) - 1;
            d->drawLine(x1, y + 1, x2, y + 1);
        }
        return;
    }
    if (!words_) return;
    const int32_t height = font_->getFontHeight();
    int32_t y = ty_ + ascent;
    for (const FXWordLayout::Line& line : words_->lines()) {
        if (y > area.y + area.h + ascent) break;
        if (!transparent) {
            const FXColor fore = d->getForeground();
            d->setForeground(getBackColor());
            d->fillRectangle(tx_, y - ascent, line.offset, height);
            d->fillRectangle(tx_ + line.offset + line.width, y - ascent,
                             tw_ - line.offset - line.width, height);
            d->setForeground(fore);
        }
        const int32_t x = tx_ + line.offset;
        put(x, y, units + line.start, line.end - line.start);
        if (labelState_ & 0x2u) {
            d->drawLine(x, y + 1, x + line.width, y + 1);
        } else if (hotKeyIndex_ >= line.start && hotKeyIndex_ < line.end) {
            const int32_t x1 =
                x + font_->getTextWidth(units + line.start, hotKeyIndex_ - line.start);
            const int32_t x2 =
                x + font_->getTextWidth(units + line.start, hotKeyIndex_ + 1 - line.start) - 1;
            d->drawLine(x1, y + 1, x2, y + 1);
        }
        y += height;
    }
}

void FXLabel::paint(FXPaintDevice* d, const FXRectangle& area) {
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    GrRegion remaining(GrRect{area.x, area.y, area.x + area.w, area.y + area.h});
    auto cut = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        if (w > 0 && h > 0) remaining.subtract(GrRegion(GrRect{x, y, x + w, y + h}));
    };
    // The background goes down first: a picture with transparent pixels is
    // blended onto it, so it must not land on what the screen held before.
    // Only an opaque picture and opaque text cover their own areas.
    const bool hasText = !labelText_.empty() && font_;
    if (icon_ && icon_->backEnd() && !icon_->backEnd()->hasAlpha() && iconDrawnWhole())
        cut(ix_, iy_, iw_, ih_);
    if (hasText) cut(tx_, ty_, tw_, th_);
    if (!isWindowless()) {
        d->setForeground(getBackColor());
        d->setClipRegion(remaining);
        d->fillRectangle(area.x, area.y, area.w, area.h);
        d->setClipRectangle(area);
    }
    d->setForeground(textColour_.color());
    d->setBackground(getBackColor());
    if (icon_) drawIconOf(d);
    if (hasText) {
        d->setTextFont(font_);
        if (isEnabled()) {
            d->setForeground(textColour_.color());
            drawText(d, area, isWindowless());
        } else {
            d->setForeground(lightColour_.color());
            drawText(d, area, isWindowless());
            d->setForeground(darkColour_.color());
            drawText(d, area, true);
        }
    }
    d->setForeground(textColour_.color());
    paintBorder(d, 0, 0, getWidth(), getHeight());
}

bool FXLabel::iconDrawnWhole() const {
    if (isEnabled()) return true;
    const auto* icon = dynamic_cast<const FXIcon*>(icon_);
    return !icon || !icon->backEnd() || !icon->shapeMask() || !icon->darkMask();
}

void FXLabel::drawIconOf(FXPaintDevice* d) {
    if (!icon_) return;
    if (iconDrawnWhole())
        d->drawImage(icon_, ix_, iy_);
    else
        d->drawIconSunken(static_cast<const FXIcon*>(icon_), ix_, iy_);
}

int32_t FXLabel::onHotKeyPress(FXObject*, FXSelector, void* data) {
    FXWindow* w = getNext();
    while (w && w->isComposite()) w = w->getFirst();
    for (; w; w = w->getNext())
        if (w->isEnabled() && w->canFocus()) {
            w->handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
            break;
        }
    return 1;
}

int32_t FXLabel::onHotKeyRelease(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXLabel::onCmdSetStringValue(FXObject*, FXSelector, void* data) {
    if (data) setText(*static_cast<const FXString*>(data));
    return 1;
}

int32_t FXLabel::onCmdGetStringValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<FXString*>(data) = getText();
    return 1;
}

int32_t FXLabel::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (tipText_.empty() || !(flags_ & WINFLAG_HOVER) || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &tipText_);
    return 1;
}

int32_t FXLabel::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (helpText_.empty() || !(flags_ & WINFLAG_HELP) || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &helpText_);
    return 1;
}

void FXLabel::save(FXStream& stream) const {
    FXFrame::save(stream);
    FXString::save(stream, labelText_);
    stream.saveObject(icon_);
    stream.saveObject(font_);
    stream.saveUInt32(hotKeyCode_).saveInt32(hotKeyIndex_).saveUInt32(textColour_.color());
    FXString::save(stream, tipText_);
    FXString::save(stream, helpText_);
}

void FXLabel::load(FXStream& stream) {
    FXFrame::load(stream);
    FXString::load(stream, labelText_);
    FXObject* icon = nullptr;
    FXObject* font = nullptr;
    stream.loadObject(icon);
    stream.loadObject(font);
    icon_ = dynamic_cast<FXImage*>(icon);
    stream.dropLoaded(icon, icon_);
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    stream.dropLoaded(font, font_);
    uint32_t colour = 0;
    stream.loadUInt32(hotKeyCode_).loadInt32(hotKeyIndex_).loadUInt32(colour);
    textColour_.setColor(colour);
    FXString::load(stream, tipText_);
    FXString::load(stream, helpText_);
    // A stored index outside the text draws no underline.
    if (hotKeyIndex_ < -1 || hotKeyIndex_ >= labelText_.length()) hotKeyIndex_ = -1;
}
