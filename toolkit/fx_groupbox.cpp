/*
 * Lays out and paints a packer whose title interrupts the top border. The size methods take the
 * packer's result and add room for the title, layout pushes the children down by raising the top
 * padding for the length of one call, and paint lowers the border so that it runs behind the
 * caption. Title text and font feed all three, so their setters ask for both a layout and a
 * redraw. A checked radio button reports to the box, which then unchecks the other children.
 */
#include "toolkit/fx_groupbox.h"

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"

namespace {

const FXMapEntry kGroupBoxMap[] = {
    FXMAPFUNC(MsgRadioChecked, 0, FXGroupBox, onRadioChecked),
};

// Radio buttons count with their default width in a group box's minimum.
bool IsRadio(FXWindow* w) {
    // Walks up the class chain and compares names, so classes derived from the radio button count
    // too.
    for (const FXMetaClass* m = w->getMetaClass(); m; m = m->getBaseClass())
        if (std::string_view(m->getClassName()) == "FXRadioButton") return true;
    return false;
}

}  // namespace

FXIMPLEMENT(FXGroupBox, FXPacker, kGroupBoxMap, sizeof(kGroupBoxMap) / sizeof(kGroupBoxMap[0]))

FXGroupBox::FXGroupBox(FXWindow* parent, const FXString& title, uint32_t options, int32_t x,
                       int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                       int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                       int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY),
      titleText_(title) {
    // Runs after the base constructors and so overrides the border width and edge colour that
    // FXFrame chose.
    if (FXApp* app = getApp()) {
        titleFont_ = app->getFont(0);
        titleColour_.assign(app->getColor(6));
        // Thin styles get a two-pixel band; the line style cuts its corners.
        if ((options & 0x3000u) && !(options & 0x4000u)) {
            borderWidth_ = 2;
            edgeColour_.assign(app->getColor(3));
        }
    }
}

void FXGroupBox::create() {
    FXPacker::create();
    // The font is shared, not owned: it is created and detached along with the box, but nothing
    // here deletes it.
    if (titleFont_) titleFont_->create();
}

void FXGroupBox::detach() {
    FXPacker::detach();
    if (titleFont_) titleFont_->detach();
}

int32_t FXGroupBox::titleWidth() const {
    return titleFont_ ? FXFont::getStringWidth(titleFont_, titleText_) : 0;
}

int32_t FXGroupBox::titleBand() const {
    return titleFont_ ? titleFont_->getFontHeight() + 4 : 4;
}

int32_t FXGroupBox::getDefaultWidth() {
    int32_t w = FXPacker::getDefaultWidth();
    // The 16 matches a left caption in paint: its gap starts at 8 and is t + 8 wide, so it ends at
    // t + 16.
    if (!titleText_.empty()) w = std::max(w, titleWidth() + 16);
    return w;
}

int32_t FXGroupBox::getDefaultHeight(int32_t width) {
    int32_t h = FXPacker::getDefaultHeight(width);
    if (!titleText_.empty()) h += titleBand();
    return h;
}

int32_t FXGroupBox::getMinimumWidth() {
    const int32_t uniform = uniformWidth();
    int32_t fixedExtent = 0, cumulative = 0;
    // Goes from the last child to the first because an earlier child takes its side of the space
    // that the later ones share. For a 50 wide child packed to a side, followed by stacked ones of
    // 80 and 60, the total grows 60, 80, then 80 + 4 + 50 = 134 with a spacing of 4.
    for (FXWindow* c = getLast(); c; c = c->getPrev()) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        const int32_t w = demandWidth(c, uniform, !IsRadio(c));
        // Compared with the whole mask, so a hint that has only some of its bits does not count as
        // fixed. Such a child stands at its own x and needs room up to its right edge, independent
        // of the packed ones.
        if ((hints & HINT_FIXED_X) == HINT_FIXED_X) {
            fixedExtent = std::max(fixedExtent, c->getX() + w);
        } else if (hints & HINT_SIDE_HORIZONTAL) {
            if (c->getNext()) cumulative += spacingX_;
            cumulative += w;
        } else {
            cumulative = std::max(cumulative, w);
        }
    }
    // Fixed and packed children may overlap, so the larger extent counts and not their sum.
    int32_t w = paddingLeft_ + paddingRight_ + 2 * borderWidth_ + std::max(fixedExtent, cumulative);
    if (!titleText_.empty()) w = std::max(w, titleWidth() + 16);
    return w;
}

int32_t FXGroupBox::getHeightForWidth(int32_t width) {
    // The default height of the packer: a group box does not shrink below it.
    int32_t h = FXPacker::getDefaultHeight(width);
    if (!titleText_.empty()) h += titleBand();
    return h;
}

void FXGroupBox::layout() {
    if (!titleText_.empty() && titleFont_) {
        const int32_t saved = paddingTop_;
        // Font height 14, border 2 and padding 4 give 4 + 14 - 2 + 4 = 20. The field is set
        // directly because setPaddingTop would ask for another layout from within this one.
        paddingTop_ = saved + titleFont_->getFontHeight() - borderWidth_ + 4;
        FXPacker::layout();
        // The raised value must not stay: the next layout would add the title height once more,
        // and save would store it.
        paddingTop_ = saved;
    } else {
        FXPacker::layout();
    }
    flags_ &= ~WINFLAG_DIRTY;
}

void FXGroupBox::paint(FXPaintDevice* device, const FXRectangle& area) {
    device->setForeground(getBackColor());
    device->fillRectangle(area.x, area.y, area.w, area.h);
    const bool titled = !titleText_.empty() && titleFont_;
    const int32_t ascent = titled ? titleFont_->getFontAscent() : 0;
    // Puts the border at about the middle of the letters: an ascent of 12 gives top 8, while the
    // text is drawn at y 14. The box loses the same amount in height, so its lower edge stays at
    // the bottom of the widget.
    const int32_t top = titled ? ascent / 2 + 2 : 0;
    const int32_t boxH = getHeight() - top;
    if ((options_ & BORDER_MASK) == BORDER_LINE)
        FXBorder::cutCorner(device, borderColours(), 0, top, getWidth(), boxH, borderWidth_);
    else
        paintBorder(device, 0, top, getWidth(), boxH);
    if (!titled) return;
    const int32_t t = titleWidth();
    int32_t x;
    // x is the left end of the gap, and the text starts 4 further in. For width 200 and a title of
    // 60 the gap starts at 124 on the right, 66 in the centre and 8 on the left.
    if (options_ & GROUPBOX_CAPTION_RIGHT)
        x = getWidth() - t - 16;
    else if (options_ & GROUPBOX_CAPTION_CENTRE)
        x = (getWidth() - t) / 2 - 4;
    else
        x = 8;
    device->setForeground(getBackColor());
    device->setTextFont(titleFont_);
    // Wipes the piece of border behind the caption, so it has to come after the border and before
    // the text.
    device->fillRectangle(x, top, t + 8, 2);
    const char16_t* text = titleText_.text();
    const uint32_t n = uint32_t(titleText_.length());
    if (isEnabled() && shown()) {
        device->setForeground(titleColour_.color());
        device->drawText(x + 4, ascent + 2, text, n);
    } else {
        // The light copy goes first, one pixel right and down; the dark copy on top of it gives
        // the engraved look of a disabled title.
        device->setForeground(lightColour_.color());
        device->drawText(x + 5, ascent + 3, text, n);
        device->setForeground(darkColour_.color());
        device->drawText(x + 4, ascent + 2, text, n);
    }
}

void FXGroupBox::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXPacker::enable();
    update();
}

void FXGroupBox::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXPacker::disable();
    update();
}

void FXGroupBox::setText(const FXString& text) {
    if (text == titleText_) return;
    titleText_ = text;
    recalc();
    update();
}

void FXGroupBox::setFont(FXFont* font) {
    if (!font) fxfatalerror("%s::setFont: NULL font specified.\n", getClassName());
    if (font == titleFont_) return;
    titleFont_ = font;
    recalc();
    update();
}

void FXGroupBox::setTextColour(FXColor c) {
    if (c == titleColour_.color()) return;
    titleColour_.setColor(c);
    update();
}

void FXGroupBox::setGroupBoxStyle(uint32_t style) {
    // Only the caption bits are taken from style, so the border and packing options stay as they
    // are.
    const uint32_t opts = (options_ & ~GROUPBOX_CAPTION_MASK) | (style & GROUPBOX_CAPTION_MASK);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

// Only direct children are asked, and all but the sender get the message, whether they are radio
// buttons or not. The sender is left out so that it keeps its new check.
int32_t FXGroupBox::onRadioChecked(FXObject* sender, FXSelector, void*) {
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c != sender) c->handleMessage(sender, FXSEL(MsgUncheckRadio, 0), nullptr);
    return 1;
}

void FXGroupBox::save(FXStream& stream) const {
    FXPacker::save(stream);
    FXString::save(stream, titleText_);
    stream.saveObject(titleFont_);
    stream.saveUInt32(titleColour_.color());
}

void FXGroupBox::load(FXStream& stream) {
    FXPacker::load(stream);
    FXString::load(stream, titleText_);
    FXObject* font = nullptr;
    stream.loadObject(font);
    // An object of another class, or none, leaves the present font in place.
    if (auto* f = dynamic_cast<FXFont*>(font)) titleFont_ = f;
    // Passes both the loaded object and the font now in use, which shows whether the object was
    // kept.
    stream.dropLoaded(font, titleFont_);
    uint32_t colour = 0;
    stream.loadUInt32(colour);
    titleColour_.setColor(colour);
}
