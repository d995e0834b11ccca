/*
 * Keeps a bar with one draggable block in step with the planned partition held in the layer's
 * parameters. A drag step is turned from an offset in the free region into a parameter write;
 * refresh then reads begin, size and limits back and show puts them on the bar, so the layer's
 * answer replaces the dragged position. syncing_ separates the two directions: while show sets the
 * edges, setLow and setHigh go to the base and write nothing.
 */
#include "products/imager/dagui/fxq_da_resizer.h"

#include <algorithm>

#include "fox_supp/fxq_app.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/text_services.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"

namespace P = DaParam;

namespace {

uint64_t Get(uint32_t id) {
    return da_get_param(id);
}

const FXMapEntry kResizerMap[] = {
    FXMAPFUNC(MsgMotion, 0, FXQDaResizer, onMotion),
};

}  // namespace

FXIMPLEMENT(FXQDaResizer, FXQFollowBox, kResizerMap, sizeof(kResizerMap) / sizeof(kResizerMap[0]))

FXQDaResizer::FXQDaResizer(FXWindow* parent, FXObject* target, uint32_t id, uint32_t options,
                           int32_t x, int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                           int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXQFollowBox(parent, target, id, options, x, y, width, height, paddingLeft, paddingRight,
                   paddingTop, paddingBottom) {
    flags_ |= WINFLAG_OWN_UPDATE;
}

bool FXQDaResizer::written() {
    return Get(P::kIsContextFilled) != 0;
}

void FXQDaResizer::show(uint64_t total, uint64_t start, uint64_t end, uint64_t minimum,
                        uint64_t maximum) {
    // Held through all the setters below, so that an edge set here, even by way of the overrides,
    // is not written back as a drag. end must not be below start, as the width is an unsigned
    // difference.
    syncing_ = true;
    // Limits wide enough first, so that the edges land where the layer put
    // them; then the layer's limits, widened to hold the shown width.
    setTotal(total);
    setWidthLimits(0, total);
    FXQFollowBox::setLow(0);
    FXQFollowBox::setHigh(end);
    FXQFollowBox::setLow(start);
    const uint64_t w = end - start;
    setWidthLimits(std::min(minimum, w), std::max(maximum, w));
    syncing_ = false;
}

void FXQDaResizer::refresh(uint32_t mask) {
    // kObjectChanged alone (0x11) has neither bit and stops here; kAfterWrite (0x411) carries
    // 0x400 and passes.
    if (!(mask & (kValuesChanged | kColoursChanged))) return;
    if (!written()) return;
    colour_ =
        FXQDaColors::colorOf(Get(P::kPrimary) != 0 ? FXQDaColors::kPrimary : FXQDaColors::kLogical);
    // For a region at 2048 of 1000 sectors and a partition at 2548 of 800, start is 500 and end is
    // 1300 cut to 1000. A begin before the region gives start 0 instead of an unsigned wrap.
    const uint64_t fb = Get(P::kFreeBegin), fs = Get(P::kFreeSize);
    const uint64_t begin = Get(P::kFullBegin), size = Get(P::kFullSize);
    // A partition reaching outside its region is shown held to the region.
    const uint64_t start = std::min(begin > fb ? begin - fb : 0, fs);
    const uint64_t end = std::min(start + size, fs);
    show(fs, start, end, Get(P::kMinimum), Get(P::kMaximum));
    facts_ = {};
    facts_.isPartition = true;
    facts_.first = begin;
    facts_.size = size;
    // Multiplied as doubles, so a large sector count cannot wrap 64 bits.
    const double bytes = double(size) * double(Get(P::kSectorSize));
    const int32_t unit = Processor::PickSizeUnit(bytes, 0);
    facts_.line1 =
        FXString(Processor::FormatSize(bytes, unit, Processor::SizeDigits(bytes, unit, 1000)));
    update();
}

bool FXQDaResizer::setLow(uint64_t v) {
    if (syncing_) return FXQFollowBox::setLow(v);
    da_set_param(P::kBegin, Get(P::kFreeBegin) + v);
    if (!written()) return false;
    refresh(kAfterWrite);
    return true;
}

bool FXQDaResizer::setHigh(uint64_t v) {
    if (syncing_) return FXQFollowBox::setHigh(v);
    // The edge is an end but the layer takes a size: with start 500, v 800 writes 300, and v 400
    // writes 1 where the plain difference would wrap.
    const uint64_t start = getLow();
    // An end dragged onto or before the start keeps one sector.
    da_set_param(P::kSize, v > start ? v - start : 1);
    if (!written()) return false;
    refresh(kAfterWrite);
    return true;
}

bool FXQDaResizer::applyStart() {
    da_set_param(P::kBegin, Get(P::kFreeBegin) + getLow());
    refresh(kAfterWrite);
    return true;
}

int32_t FXQDaResizer::onMotion(FXObject* sender, FXSelector sel, void* data) {
    // The whole block moves inside the follow box with both edges at once;
    // what it moved to is then written as the begin.
    const uint64_t low = getLow();
    // Mode and old position are read before the base handles the motion, because it moves the
    // edges. A motion that leaves the low edge in place writes nothing.
    const bool dragging = (flags_ & WINFLAG_PRESSED) && getDragMode() == Block;
    const int32_t r = FXQFollowBox::onMotion(sender, sel, data);
    if (dragging && getLow() != low) {
        const uint64_t moved = getLow();
        da_set_param(P::kBegin, Get(P::kFreeBegin) + moved);
        if (written()) refresh(kAfterWrite);
    }
    return r;
}

void FXQDaResizer::layout() {
    FXQFollowBox::layout();
    if (written()) refresh(kAfterWrite);
    // Cleared last, so that a mark set during the refresh does not remain.
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQDaResizer::getDefaultHeight(int32_t) {
    FXFont* font = getApp() ? getApp()->getFont0() : nullptr;
    return 2 * (font ? font->getFontHeight() : 0) + 24;
}

void FXQDaResizer::drawBlock(FXPaintDevice* device, int32_t x, int32_t y, int32_t w, int32_t h) {
    FXFont* font = getApp() ? getApp()->getFont0() : nullptr;
    if (!font) return FXQFollowBox::drawBlock(device, x, y, w, h);
    drawHolder(facts_, device, font, isEnabled(), false, false, false, colour_, x, y, w, h);
}
