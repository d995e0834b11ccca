/*
 * Keeps a progress value within a total and draws it as a horizontal bar, a vertical bar or a
 * dial. Setters and command handlers end in setProgress, increment or setTotal, which keep
 * progress_ no greater than total_ and then ask for a repaint. A changed value is first offered to
 * the theme; if the theme declines, the widget invalidates itself. Painting splits the space
 * inside the border into a filled and an empty part, and the percentage is drawn over that split.
 * Changes of font, bar size or style also call recalc, because the default size depends on them.
 */
#include "toolkit/fx_progress_bar.h"

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

using P = FXProgressBar;

const FXMapEntry kProgressBarMap[] = {
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, P, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, P, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntRange, P, onCmdSetIntRange),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, P, onCmdGetIntValue),
};

constexpr int32_t kFullCircle = 23040;  // 1/64 degree
constexpr int32_t kTwelve = 5760;       // 90 degrees

}  // namespace

FXIMPLEMENT(FXProgressBar, FXFrame, kProgressBarMap,
            sizeof(kProgressBarMap) / sizeof(kProgressBarMap[0]))

FXProgressBar::FXProgressBar(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                             int32_t x, int32_t y, int32_t width, int32_t height,
                             int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                             int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom),
      barSize_((options & PROGRESSBAR_DIAL) ? 60 : 5) {
    // A dial starts with a size of 60 and a straight bar with 5. Without an application font_
    // stays null, and the painting code then leaves the number out.
    setTarget(target);
    setSelector(id);
    barColour_.setColor(0xFFFF0000u);
    numberColour_.setColor(0xFFFF0000u);
    numberOnBarColour_.setColor(0xFFFFFFFFu);
    if (FXApp* app = getApp()) {
        font_ = app->getFont(0);
        barBackColour_ = app->getColor(5);
        setBackColor(app->getColor(5));
    }
}

// The order of the fields here, including that of the four colours, is the stream format and must
// match load exactly. The range is not stored.
void FXProgressBar::save(FXStream& stream) const {
    FXFrame::save(stream);
    stream.saveUInt32(progress_).saveUInt32(total_).saveInt32(barSize_);
    stream.saveObject(font_);
    for (const FXColorRef* c : {&barBackColour_, &barColour_, &numberColour_, &numberOnBarColour_})
        stream.saveUInt32(c->color());
}

// Everything is read into locals and the status checked once at the end, so a failed read leaves
// the bar's own fields as they were, even though the frame part has already been loaded.
void FXProgressBar::load(FXStream& stream) {
    FXFrame::load(stream);
    uint32_t progress = 0, total = 0;
    int32_t size = 0;
    stream.loadUInt32(progress).loadUInt32(total).loadInt32(size);
    FXObject* font = nullptr;
    stream.loadObject(font);
    uint32_t colours[4] = {};
    stream.loadUInt32s(colours, 4);
    if (stream.status() != FXStreamOK) return;
    // Stored numbers are believed only as far as they keep the bar sane.
    total_ = total;
    // Restores the rule that progress stays within the total: a stored 150 of 100 loads as 100.
    progress_ = std::min(progress, total);
    barSize_ = size > 0 ? size : ((options_ & PROGRESSBAR_DIAL) ? 60 : 5);
    // A null reference or an object that is not a font gives null from the cast, and the present
    // font is kept.
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    FXColorRef* refs[4] = {&barBackColour_, &barColour_, &numberColour_, &numberOnBarColour_};
    for (int i = 0; i < 4; ++i) refs[i]->setColor(colours[i]);
}

void FXProgressBar::create() {
    FXFrame::create();
    if (font_) font_->create();
}

void FXProgressBar::detach() {
    FXFrame::detach();
    if (font_) font_->detach();
}

FXString FXProgressBar::percentText() const {
    // The product is formed in 64 bits, since a progress of 50000000 times 100 no longer fits in
    // 32. Division rounds down, so 2 of 3 gives 66, and 100 appears only when the total is
    // reached. A total of 0 counts as finished and avoids dividing by zero.
    const uint32_t percent = total_ ? uint32_t(uint64_t(progress_) * 100 / total_) : 100;
    return FXString::fromInt(int32_t(percent)) + FXString(u"%");
}

// A horizontal bar has no natural length, so its content width is just 1 and the layout has to
// stretch it. The number is measured as "100%", the longest text it can reach, so the default size
// does not move with the progress. With a bar size of 5, a text width of 30, paddings of 1 and a
// border of 2, a vertical bar asks for 30 + 2 + 4 = 36.
int32_t FXProgressBar::getDefaultWidth() {
    int32_t w = 1;
    if (options_ & (PROGRESSBAR_VERTICAL | PROGRESSBAR_DIAL)) {
        w = barSize_;
        if ((options_ & PROGRESSBAR_PERCENTAGE) && font_)
            w = std::max(w, font_->getTextWidth(u"100%", 4));
    }
    return w + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXProgressBar::getDefaultHeight(int32_t) {
    int32_t h = 1;
    // The dial bit wins over the vertical bit, as it does in paint, so a dial gets its full height
    // even with both set.
    if (!(options_ & PROGRESSBAR_VERTICAL) || (options_ & PROGRESSBAR_DIAL)) {
        h = barSize_;
        if ((options_ & PROGRESSBAR_PERCENTAGE) && font_)
            h = std::max(h, font_->getFontHeight() + 6);
    }
    return h + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXProgressBar::updateInside() {
    updateRect(borderWidth_, borderWidth_, getWidth() - 2 * borderWidth_,
               getHeight() - 2 * borderWidth_);
}

// Callers must store the new progress_ before coming here, because the look reads the current
// value through the view. A true result from the look means the repaint is already taken care of.
void FXProgressBar::changed(uint32_t value, uint32_t old) {
    FXApp* app = getApp();
    FXTheme* theme = app ? app->getTheme() : nullptr;
    if (theme && theme->progressChanged(this, value, old)) return;
    if (value == 0)
        update();
    else
        updateInside();
}

// The value is cut before the comparison, so setting 150 on a full bar with total 100 ends here
// without a repaint.
void FXProgressBar::setProgress(uint32_t value) {
    value = std::min(value, total_);
    if (value == progress_) return;
    const uint32_t old = progress_;
    progress_ = value;
    changed(value, old);
}

void FXProgressBar::increment(uint32_t amount) {
    if (amount == 0) return;
    const uint32_t old = progress_;
    // The sum is taken in 64 bits so that it cannot wrap: 4294967290 plus 10 would come out as 4
    // in 32 bits and throw the bar back to the start.
    progress_ = uint32_t(std::min<uint64_t>(uint64_t(progress_) + amount, total_));
    changed(progress_, old);
}

// The high end of the range is raised when needed but not lowered: a total of 250 lifts 100 to
// 250, and a later total of 50 leaves it there. The comparison uses 64 bits because a negative
// rangeHigh_ would turn into a huge unsigned number. Progress is cut as well, so 70 becomes 40
// when the total drops to 40.
void FXProgressBar::setTotal(uint32_t total) {
    if (total == total_) return;
    total_ = total;
    // The range is only kept; it must still hold the total.
    if (int64_t(rangeHigh_) < int64_t(total))
        rangeHigh_ = int32_t(std::min<uint32_t>(total, INT32_MAX));
    progress_ = std::min(progress_, total_);
    updateInside();
}

void FXProgressBar::setBarSize(int32_t size) {
    if (size <= 0)
        fxfatalerror("%s::setBarSize: zero or negative barsize specified.\n", getClassName());
    if (size == barSize_) return;
    barSize_ = size;
    // The default width and height are built from barSize_, so the layout has to be worked out
    // again, not just the picture.
    recalc();
    update();
}

// The font is not created here. create() does that for the font held at that time, and the number
// is drawn only with a created font.
void FXProgressBar::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == font_) return;
    font_ = font;
    recalc();
    update();
}

void FXProgressBar::setBarColor(FXColor c) {
    barColour_.setColor(c);
    updateInside();
}

void FXProgressBar::setBarBGColor(FXColor c) {
    barBackColour_.setColor(c);
    updateInside();
}

void FXProgressBar::setTextColor(FXColor c) {
    numberColour_.setColor(c);
    update();
}

void FXProgressBar::setTextAltColor(FXColor c) {
    numberOnBarColour_.setColor(c);
    update();
}

void FXProgressBar::setBarStyle(uint32_t style) {
    // Only the bits of PROGRESSBAR_MASK are replaced, so frame and layout options survive a change
    // of style. barSize_ is kept too: a bar of size 5 turned into a dial still has size 5 until
    // setBarSize is called.
    const uint32_t options = (options_ & ~PROGRESSBAR_MASK) | (style & PROGRESSBAR_MASK);
    if (options == options_) return;
    options_ = options;
    recalc();
    update();
}

void FXProgressBar::showNumber() {
    if (options_ & PROGRESSBAR_PERCENTAGE) return;
    options_ |= PROGRESSBAR_PERCENTAGE;
    // The number adds to the default size, so switching it on or off needs a new layout.
    recalc();
    update();
}

void FXProgressBar::hideNumber() {
    if (!(options_ & PROGRESSBAR_PERCENTAGE)) return;
    options_ &= ~PROGRESSBAR_PERCENTAGE;
    recalc();
    update();
}

int32_t FXProgressBar::onCmdSetValue(FXObject*, FXSelector, void* data) {
    // The value travels in the pointer itself; more than 32 bits is more
    // than any total.
    const uint64_t v = uint64_t(reinterpret_cast<uintptr_t>(data));
    // Pinning comes before the cut to the total. A plain cast would turn 4294967301 into 5, while
    // the pinned value ends up as a full bar.
    setProgress(v > UINT32_MAX ? UINT32_MAX : uint32_t(v));
    return 1;
}

int32_t FXProgressBar::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setProgress(*static_cast<const uint32_t*>(data));
    return 1;
}

// The data points to two 32-bit integers, low then high. They are only remembered; painting and
// the percentage use the total alone.
int32_t FXProgressBar::onCmdSetIntRange(FXObject*, FXSelector, void* data) {
    if (data) {
        const auto* r = static_cast<const int32_t*>(data);
        rangeLow_ = r[0];
        rangeHigh_ = r[1];
    }
    return 1;
}

int32_t FXProgressBar::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<uint32_t*>(data) = progress_;
    return 1;
}

void FXProgressBar::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXApp* app = getApp();
    FXTheme* theme = app ? app->getTheme() : nullptr;
    // With the percentage on, the look is not even asked and the plain painting is used, which
    // draws the number itself.
    if (!(options_ & PROGRESSBAR_PERCENTAGE) && theme && theme->paintProgressBar(device, this))
        return;
    paint(device, area);
}

// The area is ignored and the whole widget redrawn; the device's clip limits what reaches the
// screen.
void FXProgressBar::paint(FXPaintDevice* device, const FXRectangle&) {
    if (!device) return;
    const int32_t W = getWidth(), H = getHeight(), b = borderWidth_;
    paintBorder(device, 0, 0, W, H);
    if (options_ & PROGRESSBAR_DIAL) {
        paintDial(device);
        return;
    }
    const bool vertical = (options_ & PROGRESSBAR_VERTICAL) != 0;
    // A widget smaller than its two borders would give a negative length, so it is held at 0.
    const int32_t inner = std::max(0, vertical ? H - 2 * b : W - 2 * b);
    // Rounds down: an inner length of 96 at 25 of 100 fills 24. A total of 0 fills the whole bar,
    // in line with percentText.
    const int32_t fill = total_ ? int32_t(int64_t(inner) * progress_ / total_) : inner;
    if (vertical) {
        if (fill >= 1) {
            device->setForeground(barColour_.color());
            // A vertical bar grows from the bottom. With H 104, a border of 2 and a fill of 25 it
            // starts at y 77 and ends at 102, and the empty part takes the rest above.
            device->fillRectangle(b, H - b - fill, W - 2 * b, fill);
        }
        if (fill < inner) {
            device->setForeground(barBackColour_.color());
            device->fillRectangle(b, b, W - 2 * b, inner - fill);
        }
        if (options_ & PROGRESSBAR_PERCENTAGE) paintNumber(device, H - fill - b, true);
    } else {
        if (fill >= 1) {
            device->setForeground(barColour_.color());
            device->fillRectangle(b, b, fill, H - 2 * b);
        }
        if (fill < inner) {
            device->setForeground(barBackColour_.color());
            device->fillRectangle(b + fill, b, inner - fill, H - 2 * b);
        }
        if (options_ & PROGRESSBAR_PERCENTAGE) paintNumber(device, b + fill, false);
    }
}

// edge is the coordinate where filled and empty meet, in x for a horizontal bar and in y for a
// vertical one. The text is compared with it to choose one colour or both.
void FXProgressBar::paintNumber(FXPaintDevice* device, int32_t edge, bool vertical) {
    if (!font_ || !font_->isCreated()) return;
    const FXString text = percentText();
    const int32_t n = text.length();
    const int32_t W = getWidth(), H = getHeight(), b = borderWidth_;
    const int32_t fh = font_->getFontHeight();
    // A horizontal bar centres the digits alone, leaving out the width of the percent sign, while
    // a vertical bar centres the whole text.
    const int32_t x = vertical ? (W - font_->getTextWidth(text.text(), n)) / 2
                               : (W - font_->getTextWidth(text.text(), n - 1)) / 2;
    const int32_t top = (H - fh) / 2;
    const int32_t baseline = top + font_->getFontAscent();
    const int32_t tw = font_->getTextWidth(text.text(), n);
    device->setTextFont(font_);
    auto draw = [&](FXColor colour) {
        device->setForeground(colour);
        device->drawText(x, baseline, text.text(), uint32_t(n));
    };
    // Horizontal: the filled part lies left of edge; vertical: below it.
    const int32_t start = vertical ? top : x, end = vertical ? top + fh : x + tw;
    // True as soon as some of the text lies over the fill. With x 40, a text width of 30 and an
    // edge of 50, the text runs from 40 to 70, so it is neither clear of the fill nor wholly on it
    // and gets split below.
    const bool onBar = vertical ? end > edge : start < edge;
    if (!onBar) {
        draw(numberColour_.color());
        return;
    }
    if (vertical ? start >= edge : end <= edge) {
        draw(numberOnBarColour_.color());
        return;
    }
    // The fill ends inside the text: each part in its own colour.
    FXRectangle clip;
    device->getClipRectangle(clip);
    const FXRectangle filled =
        vertical ? FXRectangle(int16_t(b), int16_t(edge), int16_t(W - 2 * b), int16_t(H - b - edge))
                 : FXRectangle(int16_t(b), int16_t(b), int16_t(edge - b), int16_t(H - 2 * b));
    const FXRectangle empty =
        vertical
            ? FXRectangle(int16_t(b), int16_t(b), int16_t(W - 2 * b), int16_t(edge - b))
            : FXRectangle(int16_t(edge), int16_t(b), int16_t(W - b - edge), int16_t(H - 2 * b));
    // The same text is drawn twice at the same place, each time clipped to one side, so a
    // character is cut exactly at the edge. Each side is overlapped with the clip found on entry
    // to stay within the area being painted, and that clip is put back at the end.
    device->setClipRectangle(FXRectangle::overlap(clip, filled));
    draw(numberOnBarColour_.color());
    device->setClipRectangle(FXRectangle::overlap(clip, empty));
    draw(numberColour_.color());
    device->setClipRectangle(clip);
}

void FXProgressBar::paintDial(FXPaintDevice* device) {
    const int32_t W = getWidth(), H = getHeight(), b = borderWidth_;
    device->setForeground(getBackColor());
    device->fillRectangle(b, b, W - 2 * b, H - 2 * b);
    const int32_t iw = W - 2 * b - paddingLeft_ - paddingRight_;
    const int32_t ih = H - 2 * b - paddingTop_ - paddingBottom_;
    const int32_t d = std::min(iw, ih) - 1;
    if (d <= 0) return;
    const int32_t dx = b + paddingLeft_ + (iw - d) / 2;
    const int32_t dy = b + paddingTop_ + (ih - d) / 2;
    // 25 of 100 gives 5760, a quarter of the circle. In 32 bits the product would overflow from a
    // progress of 186414 on.
    const int32_t a = total_ ? int32_t(int64_t(progress_) * kFullCircle / total_) : kFullCircle;
    if (a < kFullCircle) {
        device->setForeground(barBackColour_.color());
        device->fillArc(dx, dy, d, d, kTwelve, kFullCircle - a);
    }
    if (a > 0) {
        device->setForeground(barColour_.color());
        // The sweep is negative, opposite to that of the remainder. Both start at the same angle
        // and their sizes add up to a full circle, so they meet without gap or overlap.
        device->fillArc(dx, dy, d, d, kTwelve, -a);
    }
    constexpr int32_t k45 = 2880, k90 = 5760, k135 = 8640, k180 = 11520, k225 = 14400;
    constexpr int32_t k270 = 17280, k315 = 20160;
    // The rim is drawn in two layers. The edge and base arcs are shifted inwards by one pixel,
    // then the dark and light half circles go over them and together close the full ring.
    device->setForeground(edgeColour_.color());
    device->drawArc(dx + 1, dy, d, d, k90, k45);
    device->drawArc(dx, dy + 1, d, d, k135, k45);
    device->setForeground(baseColour_.color());
    device->drawArc(dx - 1, dy, d, d, k270, k45);
    device->drawArc(dx, dy - 1, d, d, k315, k45);
    device->setForeground(darkColour_.color());
    device->drawArc(dx, dy, d, d, k45, k180);
    device->setForeground(lightColour_.color());
    device->drawArc(dx, dy, d, d, k225, k180);
    if (!(options_ & PROGRESSBAR_PERCENTAGE) || !font_ || !font_->isCreated()) return;
    // The number needs room within 11/16 of the diameter across and half of it down. A dial of 64
    // allows 44 by 32; with less the number is left out.
    if (11 * d / 16 < font_->getTextWidth(u"100%", 4) || d / 2 < font_->getFontHeight()) return;
    const FXString text = percentText();
    const int32_t n = text.length();
    const int32_t x = dx + d / 2 - font_->getTextWidth(text.text(), n - 1) / 2;
    const int32_t y = dy + d / 2 + font_->getFontAscent() + 5;
    device->setTextFont(font_);
    device->setForeground(0xFFFFFFFFu);
    // The drawing function is state of the device that later painting shares, so the old one is
    // kept and restored after the text.
    const int32_t function = device->getFunction();
    device->setFunction(6);
    device->drawText(x, y, text.text(), uint32_t(n));
    device->setFunction(function);
}
