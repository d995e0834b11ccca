#include "fox_supp/fxq_icon_formatted.h"

#include <algorithm>
#include <climits>

#include "fox_supp/markup/fxq_text_layout.h"
#include "toolkit/fx_paint_device.h"

namespace {

// A see-through cell leaves what lies around its document alone: the item
// has painted its own background there already.
class CellLayout : public FXQTextLayout {
public:
    using FXQTextLayout::FXQTextLayout;
    void paintBackdrop(FXPaintDevice*, const FXRectangle&, uint32_t) override {}
};

}  // namespace

FXQIconItemFormatted::FXQIconItemFormatted(FXWindow* owner)
    : layout_(std::make_unique<CellLayout>(owner)) {}

FXQIconItemFormatted::~FXQIconItemFormatted() = default;

void FXQIconItemFormatted::setText(const FXString& markup) {
    markup_ = markup;
    layout_->setText(markup);
    if (layout_->owner() && layout_->owner()->isCreated()) layout_->createResources();
    laidWidth_ = -1;
}

FXString FXQIconItemFormatted::sortText() const {
    const std::u16string plain = layout_->plainText(0, int32_t(layout_->text().size()));
    return FXString(icu::UnicodeString(plain.data(), int32_t(plain.size())));
}

void FXQIconItemFormatted::layOut(int32_t width) {
    // A cell of no width still lays the text out at one pixel: the layout
    // then puts one word on a line, as narrow as it can.
    width = std::max(width, 1);
    if (width == laidWidth_) return;
    layout_->layout(width, 0, true);
    laidWidth_ = width;
}

int32_t FXQIconItemFormatted::heightForWidth(FXFont*, int32_t width) {
    layOut(width);
    return layout_->contentHeight();
}

int32_t FXQIconItemFormatted::contentHeight(FXFont*) {
    if (laidWidth_ < 0) layOut(INT32_MAX);
    return layout_->contentHeight();
}

int32_t FXQIconItemFormatted::textWidth(FXFont*) {
    return layout_->naturalWidth();
}

int32_t FXQIconItemFormatted::wrap(FXFont*, int32_t maxWidth, int32_t, bool) {
    layOut(maxWidth);
    // The width the text takes, not the width it was given: the cell
    // aligns by it.
    return std::min(layout_->naturalWidth(), std::max(maxWidth, 1));
}

bool FXQIconItemFormatted::isEmpty() const {
    return layout_->text().empty();
}

int32_t FXQIconItemFormatted::lineCount() const {
    return int32_t(layout_->lines().size());
}

void FXQIconItemFormatted::createResources() {
    layout_->createResources();
}

void FXQIconItemFormatted::paint(FXPaintDevice* dc, FXFont*, int32_t x, int32_t y, int32_t w,
                                 int32_t h, bool, bool transparent, bool, int32_t) {
    if (w <= 0 || h <= 0) return;
    if (laidWidth_ < 0) layOut(w);
    // The layout paints in the cell's colours, inside the cell only.
    layout_->setTextColor(dc->getForeground());
    if (!transparent) layout_->setBackColor(dc->getBackground());
    GrRegion clip;
    dc->getClipRegion(clip);
    dc->intersectClipRectangle(FXRectangle(int16_t(x), int16_t(y), int16_t(w), int16_t(h)));
    dc->translateOrigin(x, y);
    layout_->paint(dc, FXRectangle(0, 0, int16_t(w), int16_t(h)), transparent ? 0 : 255);
    dc->translateOrigin(-x, -y);
    dc->setClipRegion(clip);
}
