/*
 * Lays out child windows inside a padded, bordered area, and paints that border. The general
 * packer hands its insets, spacings and options to the shared packing rules, while the horizontal
 * and vertical frames replace both measuring and layout with their own, sharing spare room among
 * stretching children. Measuring asks the children for sizes, layout then positions them and
 * clears the dirty flag. In the horizontal frame both go through slots_, which holds one position
 * and width per child and has to be filled before heights are asked for.
 */
#include "toolkit/fx_packer.h"

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_pack_rules.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

// The largest padding, spacing or border a stream may give a packer.
constexpr int32_t kLargestLoadedSize = 4096;

const FXMapEntry kPackerMap[] = {
    FXMAPFUNC(MsgFocusRight, 0, FXPacker, onFocusRight),
    FXMAPFUNC(MsgFocusLeft, 0, FXPacker, onFocusLeft),
    FXMAPFUNC(MsgFocusDown, 0, FXPacker, onFocusDown),
    FXMAPFUNC(MsgFocusUp, 0, FXPacker, onFocusUp),
};
// The frames only add the next and previous messages, turned into moves along their own axis. The
// four directions come from the packer's map through the inherited table.
const FXMapEntry kHorizontalMap[] = {
    FXMAPFUNC(MsgFocusNext, 0, FXPacker, onFocusRight),
    FXMAPFUNC(MsgFocusPrev, 0, FXPacker, onFocusLeft),
};
const FXMapEntry kVerticalMap[] = {
    FXMAPFUNC(MsgFocusNext, 0, FXPacker, onFocusDown),
    FXMAPFUNC(MsgFocusPrev, 0, FXPacker, onFocusUp),
};

// True only when all the bits are set, so a partly matching HINT_FIXED_X or HINT_FIXED_Y does not
// count as fixed.
bool Has(uint32_t hints, uint32_t bits) {
    return (hints & bits) == bits;
}

}  // namespace

FXIMPLEMENT(FXPacker, FXComposite, kPackerMap, sizeof(kPackerMap) / sizeof(kPackerMap[0]))
FXIMPLEMENT(FXHorizontalFrame, FXPacker, kHorizontalMap,
            sizeof(kHorizontalMap) / sizeof(kHorizontalMap[0]))
FXIMPLEMENT(FXVerticalFrame, FXPacker, kVerticalMap, sizeof(kVerticalMap) / sizeof(kVerticalMap[0]))

FXPacker::FXPacker(FXWindow* parent, uint32_t options, int32_t x, int32_t y, int32_t width,
                   int32_t height, int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                   int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXComposite(parent, options, x, y, width, height),
      paddingTop_(paddingTop),
      paddingBottom_(paddingBottom),
      paddingLeft_(paddingLeft),
      paddingRight_(paddingRight),
      spacingX_(spacingX),
      spacingY_(spacingY),
      borderWidth_(fxborderwidth(options)) {
    // Without an application the colours keep their initial values. The edge colour comes from the
    // theme if it supplies one, otherwise from the same application colour as the dark one.
    if (FXApp* app = getApp()) {
        baseColour_.assign(app->getColor(0));
        lightColour_.assign(app->getColor(2));
        darkColour_.assign(app->getColor(3));
        FXColor edge = 0;
        if (app->getTheme() && app->getTheme()->getColor(edge, 8))
            edgeColour_.setColor(edge);
        else
            edgeColour_.assign(app->getColor(3));
        setBackColor(app->getColor(0));
    }
    // Shown from construction, as the frames: a dialog's boxes appear with it.
    flags_ |= WINFLAG_SHOWN;
}

FXBorderColours FXPacker::borderColours() const {
    return FXBorderColours{baseColour_.color(), lightColour_.color(), darkColour_.color(),
                           edgeColour_.color()};
}

void FXPacker::paintBorder(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXBorder::paint(device, borderColours(), options_, true, nullptr, x, y, w, h);
}

// Only the damaged area is filled, but the border is drawn for the whole window and after the
// fill, which would otherwise cover it. A windowless packer skips the fill and paints just its
// border.
void FXPacker::paint(FXPaintDevice* device, const FXRectangle& area) {
    if (!isWindowless()) {
        device->setForeground(getBackColor());
        device->fillRectangle(area.x, area.y, area.w, area.h);
    }
    paintBorder(device, 0, 0, getWidth(), getHeight());
}

void FXPacker::enable() {
    // An already enabled packer returns before the loop, so a child disabled on its own stays
    // disabled. Enabling a disabled packer, in contrast, enables every direct child, whatever its
    // state was before.
    if (flags_ & WINFLAG_ENABLED) return;
    FXComposite::enable();
    for (FXWindow* c = getFirst(); c; c = c->getNext()) c->enable();
}

void FXPacker::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXComposite::disable();
    for (FXWindow* c = getFirst(); c; c = c->getNext()) c->disable();
}

namespace {
// Stores a changed value, then asks for layout and a repaint.
void Change(FXWindow* w, int32_t& field, int32_t v) {
    // An unchanged value costs neither a layout nor a repaint.
    if (field == v) return;
    field = v;
    w->recalc();
    w->update();
}
}  // namespace

void FXPacker::setPaddingTop(int32_t v) {
    Change(this, paddingTop_, v);
}
void FXPacker::setPaddingBottom(int32_t v) {
    Change(this, paddingBottom_, v);
}
void FXPacker::setPaddingLeft(int32_t v) {
    Change(this, paddingLeft_, v);
}
void FXPacker::setPaddingRight(int32_t v) {
    Change(this, paddingRight_, v);
}
void FXPacker::setSpacingX(int32_t v) {
    Change(this, spacingX_, v);
}
void FXPacker::setSpacingY(int32_t v) {
    Change(this, spacingY_, v);
}

void FXPacker::setFrameStyle(uint32_t style) {
    // Only the border bits are taken from the argument. The cached border width must follow them
    // at once, because all measuring and layout code adds it to the paddings.
    options_ = (options_ & ~BORDER_MASK) | (style & BORDER_MASK);
    borderWidth_ = fxborderwidth(options_);
    recalc();
    update();
}

void FXPacker::setPackingHints(uint32_t hints) {
    // Bits of the argument other than these two are dropped, so a caller cannot alter borders or
    // layout hints by this route.
    const uint32_t bits = PACKER_SAME_WIDTH | PACKER_SAME_HEIGHT;
    const uint32_t opts = (options_ & ~bits) | (hints & bits);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

// Colours affect no size, so these four setters repaint without asking for a new layout.
void FXPacker::setBaseColour(FXColor c) {
    baseColour_.setColor(c);
    update();
}
void FXPacker::setLightColour(FXColor c) {
    lightColour_.setColor(c);
    update();
}
void FXPacker::setDarkColour(FXColor c) {
    darkColour_.setColor(c);
    update();
}
void FXPacker::setEdgeColour(FXColor c) {
    edgeColour_.setColor(c);
    update();
}

// The order of the fields is the stream format: load reads them back in exactly this sequence, so
// a change here needs the same change there.
void FXPacker::save(FXStream& stream) const {
    FXComposite::save(stream);
    stream.saveUInt32(baseColour_.color()).saveUInt32(lightColour_.color());
    stream.saveUInt32(darkColour_.color()).saveUInt32(edgeColour_.color());
    stream.saveInt32(paddingTop_).saveInt32(paddingBottom_).saveInt32(paddingLeft_);
    stream.saveInt32(paddingRight_).saveInt32(spacingX_).saveInt32(spacingY_);
    stream.saveInt32(borderWidth_);
}

void FXPacker::load(FXStream& stream) {
    FXComposite::load(stream);
    // Zeroed first, so that no colour is set from uninitialised memory.
    uint32_t c[4] = {};
    stream.loadUInt32s(c, 4);
    // A colour cell address never comes from a stream: only the words.
    baseColour_.setColor(c[0]);
    lightColour_.setColor(c[1]);
    darkColour_.setColor(c[2]);
    edgeColour_.setColor(c[3]);
    stream.loadInt32(paddingTop_).loadInt32(paddingBottom_).loadInt32(paddingLeft_);
    stream.loadInt32(paddingRight_).loadInt32(spacingX_).loadInt32(spacingY_);
    stream.loadInt32(borderWidth_);
    // Stored sizes are believed only within what a screen can show: the
    // layout sums them, and a hostile stream's extremes would overflow.
    for (int32_t* v : {&paddingTop_, &paddingBottom_, &paddingLeft_, &paddingRight_, &spacingX_,
                       &spacingY_, &borderWidth_})
        *v = std::clamp(*v, 0, kLargestLoadedSize);
}

// Answers 0 when the option is off; callers test the option before they use the value.
int32_t FXPacker::uniformWidth() {
    return (options_ & PACKER_SAME_WIDTH) ? largestChildWidth() : 0;
}

int32_t FXPacker::uniformHeight(int32_t width) {
    return (options_ & PACKER_SAME_HEIGHT) ? largestChildHeight(width) : 0;
}

// The precedence matches DemandWidth in fx_pack_rules.cpp, which serves the general packer, while
// the two frames measure through this one. A change to one has to be made in the other to keep
// them alike.
int32_t FXPacker::demandWidth(FXWindow* c, int32_t uniform, bool minimum) {
    const uint32_t hints = c->getLayoutHints();
    if (hints & HINT_FIXED_WIDTH) return c->getWidth();
    if (options_ & PACKER_SAME_WIDTH) return uniform;
    if (hints & HINT_NO_WIDTH_DEMAND) return 0;
    return minimum ? c->getMinimumWidth() : c->getDefaultWidth();
}

// Built afresh for each call, so setters have no cached rules to refresh. Padding 3 with a border
// of 2 gives an inset of 5. sideHeightFirst stays false, so packers measure a child's width before
// its height.
FXPackRules FXPacker::packRules() const {
    FXPackRules r;
    r.left = paddingLeft_ + borderWidth_;
    r.right = paddingRight_ + borderWidth_;
    r.top = paddingTop_ + borderWidth_;
    r.bottom = paddingBottom_ + borderWidth_;
    r.spacingX = spacingX_;
    r.spacingY = spacingY_;
    r.packing = options_ & (PACKER_SAME_WIDTH | PACKER_SAME_HEIGHT);
    return r;
}

int32_t FXPacker::packedWidth(bool minimum) {
    return FXPackedWidth(this, packRules(), minimum);
}

int32_t FXPacker::packedHeight(int32_t width, bool minimum) {
    return FXPackedHeight(this, packRules(), width, minimum);
}

int32_t FXPacker::getDefaultWidth() {
    return packedWidth(false);
}
int32_t FXPacker::getMinimumWidth() {
    return packedWidth(true);
}
int32_t FXPacker::getDefaultHeight(int32_t width) {
    return packedHeight(width, false);
}
// The height for a width is the minimum variant: it asks the children for getHeightForWidth, where
// the default height asks them for getDefaultHeight.
int32_t FXPacker::getHeightForWidth(int32_t width) {
    return packedHeight(width, true);
}

void FXPacker::layout() {
    FXPackChildren(this, packRules(), getWidth(), getHeight());
    flags_ &= ~WINFLAG_DIRTY;
}

// The two booleans passed on by these four handlers are the axis (true for horizontal) and the
// direction (true for right or down).
int32_t FXPacker::onFocusRight(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, true, true);
}
int32_t FXPacker::onFocusLeft(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, true, false);
}
int32_t FXPacker::onFocusDown(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, false, true);
}
int32_t FXPacker::onFocusUp(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, false, false);
}

// --- horizontal frame ---

FXHorizontalFrame::FXHorizontalFrame(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t paddingLeft,
                                     int32_t paddingRight, int32_t paddingTop,
                                     int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY) {}

// Fills slots_ in two passes. The first gives each child a starting width and totals what the
// stretching ones ask for; the second divides the remaining space in proportion to those widths
// and assigns positions. With 200 left and two filling children asking 50 and 30, the shares are
// 200 * 50 / 80 = 125 and 75.
void FXHorizontalFrame::distributeChildWidths(int32_t total, int32_t left, int32_t rightInset,
                                              int32_t spacing) {
    const int32_t right = total - rightInset;
    const int32_t available = right - left;
    int32_t remaining = available;
    const int16_t uniform = int16_t(uniformWidth());
    int32_t count = 0, stretchCount = 0, stretchSum = 0;
    // Hidden and fixed children get a slot too, so that an index counted along the child list
    // always finds the right one.
    slots_.assign(size_t(numChildren()), Slot{});
    auto firstWidth = [&](FXWindow* c) -> int32_t {
        const uint32_t hints = c->getLayoutHints();
        if (hints & HINT_FIXED_WIDTH) return c->getWidth();
        if (options_ & PACKER_SAME_WIDTH) return uniform;
        // The cap at the available width keeps a single child from asking for more than the whole
        // row.
        return std::min(c->getDefaultWidth(), available);
    };
    // The comparison covers the whole HINT_FIXED_X mask, so a child at a fixed x is not mistaken
    // for a centred one. HINT_FILL_X has no effect on a child whose width is fixed.
    auto stretches = [](uint32_t hints) {
        return (hints & HINT_FIXED_X) == HINT_CENTRE_X ||
               ((hints & HINT_FILL_X) && !(hints & HINT_FIXED_WIDTH));
    };
    size_t i = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext(), ++i) {
        const uint32_t hints = c->getLayoutHints();
        // Children at a fixed x lie outside the row: they use no space and cause no spacing.
        if (!c->shown() || Has(hints, HINT_FIXED_X)) continue;
        const int32_t w = firstWidth(c);
        slots_[i].w = int16_t(w);
        if (stretches(hints)) {
            stretchCount += 1;
            stretchSum += w;
        } else {
            remaining = std::max(0, remaining - w);
        }
        count += 1;
    }
    // Spacing lies between children only, so three of them cost two gaps.
    if (count > 1) remaining -= (count - 1) * spacing;
    // Positions in 64 bits: a child may ask for a width near the 32-bit
    // limit, and the sums past it must not overflow.
    int32_t e = 0;
    // Children with HINT_RIGHT are placed from the right edge inwards and the others from the left
    // edge, both in list order, so the first right-hand child ends up outermost.
    int64_t leftPos = left, rightPos = right;
    i = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext(), ++i) {
        Slot& s = slots_[i];
        const uint32_t hints = c->getLayoutHints();
        if (!c->shown()) {
            s = Slot{};
            continue;
        }
        if (Has(hints, HINT_FIXED_X)) {
            s.x = int16_t(c->getX());
            s.w = int16_t(firstWidth(c));
            continue;
        }
        int32_t width = s.w, extra = 0, offset = 0;
        const bool filling = (hints & HINT_FILL_X) && !(hints & HINT_FIXED_WIDTH);
        if (stretches(hints)) {
            // Products in 64 bits: widths times the remaining space.
            int64_t share;
            // When no stretching child asks for any width, proportions would divide by zero, so
            // the space is split evenly. stretchCount is at least 1, since the first pass counted
            // this child by the same test. With 10 left for three children, the carried remainder
            // gives 3, 3 and 4.
            if (stretchSum < 1) {
                share = remaining / stretchCount;
                e += remaining % stretchCount;
                if (e >= stretchCount) {
                    share += 1;
                    e -= stretchCount;
                }
            } else {
                const int64_t product = int64_t(remaining) * width;
                share = product / stretchSum;
                // The remainder of each division is carried in e, and a whole unit goes to the
                // child at which it fills up, so rounding leaves no gap at the end. Three children
                // of width 1 sharing 100 get 33, 33 and 34.
                e += int32_t(product % stretchSum);
                if (e >= stretchSum) {
                    share += 1;
                    e -= stretchSum;
                }
            }
            // A filling child takes its share as its width, also when it is centred as well. A
            // merely centred one keeps its width in the middle of its share: width 40 in a share
            // of 100 gives extra 60 and offset 30.
            if (filling) {
                width = int32_t(share);
            } else {
                extra = int32_t(share) - width;
                offset = extra / 2;
            }
        }
        // The cursor moves past the whole share, extra included, so the room around a centred
        // child is not handed to its neighbour.
        if (hints & HINT_RIGHT) {
            s.x = int16_t(rightPos - width - offset);
            rightPos -= int64_t(width) + spacing + extra;
        } else {
            s.x = int16_t(leftPos + offset);
            leftPos += int64_t(width) + spacing + extra;
        }
        s.w = int16_t(width);
    }
}

void FXHorizontalFrame::layout() {
    const int32_t top = borderWidth_ + paddingTop_;
    const int32_t bottom = getHeight() - borderWidth_ - paddingBottom_;
    const int32_t avail = bottom - top;
    const int32_t uniformH =
        uniformHeight(getWidth() - paddingLeft_ - paddingRight_ - 2 * borderWidth_);
    // Has to come before the loop, which reads each child's x and width from slots_ and measures
    // heights at those widths.
    distributeChildWidths(getWidth(), borderWidth_ + paddingLeft_, borderWidth_ + paddingRight_,
                          spacingX_);
    size_t i = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext(), ++i) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        const Slot s = slots_[i];
        int32_t h;
        // HINT_FILL_Y overrides a fixed height here, though a uniform height still goes before
        // filling. Default heights are capped at the space between the insets.
        if ((hints & HINT_FIXED_HEIGHT) && !(hints & HINT_FILL_Y))
            h = c->getHeight();
        else if (options_ & PACKER_SAME_HEIGHT)
            h = uniformH;
        else if (hints & HINT_FILL_Y)
            h = avail;
        else
            h = std::min(c->getDefaultHeight(s.w), avail);
        int32_t y;
        // A centred child too tall for the row starts at the top instead, so its upper edge is not
        // pushed above the inset.
        if (Has(hints, HINT_FIXED_Y))
            y = c->getY();
        else if (hints & HINT_BOTTOM)
            y = bottom - h;
        else if ((hints & HINT_CENTRE_Y) && h < avail)
            y = top + (avail - h) / 2;
        else
            y = top;
        c->position(s.x, y, s.w, h);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

// The row needs the larger of two extents: the sum of the flowing children with their gaps, and
// the furthest right edge of a fixed one. Flowing widths 30 and 50 with spacing 4 make 84; a fixed
// child of 20 at x 100 reaches 120 and decides the result, before paddings and border.
int32_t FXHorizontalFrame::rowWidth(bool minimum) {
    const int32_t uniform = uniformWidth();
    int32_t sum = 0, count = 0, largest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        int32_t w = demandWidth(c, uniform, minimum);
        if (Has(c->getLayoutHints(), HINT_FIXED_X)) {
            w += c->getX();
        } else {
            sum += w;
            count += 1;
        }
        largest = std::max(largest, w);
    }
    if (count > 1) sum += (count - 1) * spacingX_;
    return paddingLeft_ + paddingRight_ + std::max(largest, sum) + 2 * borderWidth_;
}

int32_t FXHorizontalFrame::rowHeight(int32_t width, bool minimum) {
    const int32_t innerW = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    // A child's height depends on the width it will get, so the slots are refreshed while the
    // layout is dirty and the inner width is positive. The size check forces a refresh after
    // children were added or removed, as the loop below indexes slots_ by child. Otherwise the
    // widths of the last distribution are used.
    if (((flags_ & WINFLAG_DIRTY) && innerW > 0) || slots_.size() != size_t(numChildren()))
        distributeChildWidths(width, borderWidth_ + paddingLeft_, borderWidth_ + paddingRight_,
                              spacingX_);
    const int32_t uniform = uniformHeight(innerW);
    int32_t largest = 0;
    size_t i = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext(), ++i) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        int32_t h;
        if (hints & HINT_FIXED_HEIGHT)
            h = c->getHeight();
        else if (options_ & PACKER_SAME_HEIGHT)
            h = uniform;
        else
            h = minimum ? c->getHeightForWidth(slots_[i].w) : c->getDefaultHeight(slots_[i].w);
        // For a child at a fixed y the distance down to its bottom edge counts, not just its
        // height.
        if (Has(hints, HINT_FIXED_Y)) h += c->getY();
        largest = std::max(largest, h);
    }
    // A row with nothing to show takes no height at all, not even its paddings and border.
    if (largest == 0) return 0;
    return paddingTop_ + paddingBottom_ + largest + 2 * borderWidth_;
}

int32_t FXHorizontalFrame::getDefaultWidth() {
    return rowWidth(false);
}
int32_t FXHorizontalFrame::getMinimumWidth() {
    return rowWidth(true);
}
int32_t FXHorizontalFrame::getDefaultHeight(int32_t width) {
    return rowHeight(width, false);
}
int32_t FXHorizontalFrame::getHeightForWidth(int32_t width) {
    return rowHeight(width, true);
}

// --- vertical frame ---

FXVerticalFrame::FXVerticalFrame(FXWindow* parent, uint32_t options, int32_t x, int32_t y,
                                 int32_t width, int32_t height, int32_t paddingLeft,
                                 int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                                 int32_t spacingX, int32_t spacingY)
    : FXPacker(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
               paddingBottom, spacingX, spacingY) {}

// Shares out heights as distributeChildWidths shares out widths, but positions each child directly
// and keeps no slots. With 100 left and two filling children of default heights 20 and 60, the
// shares are 25 and 75.
void FXVerticalFrame::layout() {
    const int32_t left = borderWidth_ + paddingLeft_;
    const int32_t innerW = getWidth() - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    const int32_t top = paddingTop_ + borderWidth_;
    const int32_t bottom = getHeight() - borderWidth_ - paddingBottom_;
    const int32_t avail = bottom - top;
    int32_t remaining = avail;
    const int32_t uniformW = uniformWidth();
    const int32_t uniformH = uniformHeight(innerW);
    auto stretches = [](uint32_t hints) {
        return (hints & HINT_FIXED_Y) == HINT_CENTRE_Y ||
               ((hints & HINT_FILL_Y) && !(hints & HINT_FIXED_HEIGHT));
    };
    int32_t count = 0, stretchCount = 0, stretchSum = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        const uint32_t hints = c->getLayoutHints();
        // Fixed-y children take neither height nor spacing from the column. The others are
        // measured at the full inner width, as their own widths are settled only in the second
        // pass.
        if (!c->shown() || Has(hints, HINT_FIXED_Y)) continue;
        int32_t h;
        if (hints & HINT_FIXED_HEIGHT)
            h = c->getHeight();
        else if (options_ & PACKER_SAME_HEIGHT)
            h = uniformH;
        else
            h = std::min(c->getDefaultHeight(innerW), avail);
        if (stretches(hints)) {
            stretchSum += h;
            stretchCount += 1;
        } else {
            remaining -= h;
        }
        count += 1;
    }
    if (count > 1) remaining -= (count - 1) * spacingY_;
    int32_t e = 0;
    int64_t topPos = top, bottomPos = bottom;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        int32_t w;
        if (hints & HINT_FIXED_WIDTH)
            w = c->getWidth();
        else if (options_ & PACKER_SAME_WIDTH)
            w = uniformW;
        else if (hints & HINT_FILL_X)
            w = innerW;
        else
            w = std::min(c->getDefaultWidth(), innerW);
        // Across the column there is no sharing: each child is aligned on its own, and a centred
        // one that is too wide starts at the left inset.
        int32_t x;
        if (Has(hints, HINT_FIXED_X))
            x = c->getX();
        else if (hints & HINT_RIGHT)
            x = getWidth() - borderWidth_ - paddingRight_ - w;
        else if ((hints & HINT_CENTRE_X) && w < innerW)
            x = left + (innerW - w) / 2;
        else
            x = left;
        // Measured again, this time at the width the child really gets, since a default height may
        // depend on it.
        int32_t h;
        if (hints & HINT_FIXED_HEIGHT)
            h = c->getHeight();
        else if (options_ & PACKER_SAME_HEIGHT)
            h = uniformH;
        else
            h = std::min(c->getDefaultHeight(w), avail);
        // The child's present y stands if it is fixed; the branch below replaces it for all the
        // others.
        int32_t y = c->getY();
        if (!Has(hints, HINT_FIXED_Y)) {
            int32_t extra = 0, offset = 0;
            const bool filling = (hints & HINT_FILL_Y) && !(hints & HINT_FIXED_HEIGHT);
            if (stretches(hints)) {
                int64_t share;
                // Equal parts when all the stretching children ask for zero height, which also
                // avoids dividing by zero.
                if (stretchSum < 1) {
                    share = remaining / stretchCount;
                    e += remaining % stretchCount;
                    if (e >= stretchCount) {
                        share += 1;
                        e -= stretchCount;
                    }
                } else {
                    const int64_t product = int64_t(remaining) * h;
                    share = product / stretchSum;
                    e += int32_t(product % stretchSum);
                    if (e >= stretchSum) {
                        share += 1;
                        e -= stretchSum;
                    }
                }
                // A filling child grows or shrinks to its share. A centred one keeps its height:
                // 20 in a share of 50 leaves extra 30 and is moved down by 15.
                if (filling) {
                    h = int32_t(share);
                } else {
                    extra = int32_t(share) - h;
                    offset = extra / 2;
                }
            }
            // Children with HINT_BOTTOM stack upwards from the bottom inset, the first in the list
            // being lowest, and the others stack downwards from the top.
            if (hints & HINT_BOTTOM) {
                y = int32_t(bottomPos - h - offset);
                bottomPos -= int64_t(h) + spacingY_ + extra;
            } else {
                y = int32_t(topPos + offset);
                topPos += int64_t(h) + spacingY_ + extra;
            }
        }
        c->position(x, y, w, h);
    }
    flags_ &= ~WINFLAG_DIRTY;
}

// Children share one column, so the widest decides; one at a fixed x counts up to its right edge.
int32_t FXVerticalFrame::columnWidth(bool minimum) {
    const int32_t uniform = uniformWidth();
    int32_t largest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        int32_t w = demandWidth(c, uniform, minimum);
        if (Has(c->getLayoutHints(), HINT_FIXED_X)) w += c->getX();
        largest = std::max(largest, w);
    }
    return paddingLeft_ + paddingRight_ + largest + 2 * borderWidth_;
}

int32_t FXVerticalFrame::columnHeight(int32_t width, bool minimum) {
    // A width of 0 or 1 gives height 0 at once, without asking the children to measure themselves.
    if (width < 2) return 0;
    const int32_t innerW = width - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
    const int32_t uniform = uniformHeight(innerW);
    int32_t sum = 0, count = 0, largest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const uint32_t hints = c->getLayoutHints();
        int32_t h;
        if (hints & HINT_FIXED_HEIGHT)
            h = c->getHeight();
        else if (options_ & PACKER_SAME_HEIGHT)
            h = uniform;
        else
            h = minimum ? c->getHeightForWidth(innerW) : c->getDefaultHeight(innerW);
        // As in rowWidth, a fixed child competes with the stack instead of adding to it. Heights
        // 20 and 30 with spacing 4 make 54, but a fixed child of height 10 at y 60 reaches 70,
        // which wins. Unlike rowHeight, an empty column still answers its paddings and border.
        if (Has(hints, HINT_FIXED_Y)) {
            h += c->getY();
        } else {
            sum += h;
            count += 1;
        }
        largest = std::max(largest, h);
    }
    if (count >= 2) sum += (count - 1) * spacingY_;
    return paddingTop_ + paddingBottom_ + std::max(largest, sum) + 2 * borderWidth_;
}

// These four replace the packer's cavity measuring; the flag only selects whether children are
// asked for their minimum or their default sizes.
int32_t FXVerticalFrame::getDefaultWidth() {
    return columnWidth(false);
}
int32_t FXVerticalFrame::getMinimumWidth() {
    return columnWidth(true);
}
int32_t FXVerticalFrame::getDefaultHeight(int32_t width) {
    return columnHeight(width, false);
}
int32_t FXVerticalFrame::getHeightForWidth(int32_t width) {
    return columnHeight(width, true);
}
