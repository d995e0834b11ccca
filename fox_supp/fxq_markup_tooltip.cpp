#include "fox_supp/fxq_markup_tooltip.h"

#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_paint_device.h"

namespace {

using T = FXQMarkupTooltip;

const FXMapEntry kTooltipMap[] = {
    FXMAPFUNC(MsgCommand, T::ShowDocument, T, onCmdShowDocument),
};

// No scroll bars.
constexpr uint32_t kViewOptions = 0x50000;

}  // namespace

FXIMPLEMENT(FXQMarkupTooltip, FXTooltip, kTooltipMap, sizeof(kTooltipMap) / sizeof(kTooltipMap[0]))

FXQMarkupTooltip::FXQMarkupTooltip(FXApp* app, uint32_t options) : FXTooltip(app, options) {
    view_ = new FXQTextView(this, nullptr, 0, kViewOptions);
    view_->setBackColor(FXColorRef::makeColor(getBackColor()));
    view_->setTextColor(getTextColor());
}

void FXQMarkupTooltip::setText(const FXString& text) {
    if (text == getText()) return;
    FXTooltip::setText(text);
    last_ = nullptr;
    view_->setText(text);
    view_->update();
    ++refreshes_;
}

int32_t FXQMarkupTooltip::onCmdShowDocument(FXObject*, FXSelector, void* data) {
    // Something to show, so that the box comes up.
    FXTooltip::setText(FXString(u" "));
    auto* document = static_cast<Processor::AutoRef<IFXQTextLayout>*>(data);
    if (document && *document && document->Get() != last_) {
        last_ = document->Get();
        view_->setLayout(*document);
        view_->update();
        ++refreshes_;
        recalc();
    }
    return 1;
}

int32_t FXQMarkupTooltip::getDefaultWidth() {
    return view_->getDefaultWidth() + 2;
}

int32_t FXQMarkupTooltip::getDefaultHeight(int32_t width) {
    return view_->getDefaultHeight(width - 2) + 2;
}

void FXQMarkupTooltip::layout() {
    view_->position(1, 1, getWidth() - 2, getHeight() - 2);
    flags_ &= ~WINFLAG_DIRTY;
}

void FXQMarkupTooltip::paint(FXPaintDevice* d, const FXRectangle&) {
    d->setForeground(getTextColor());
    d->drawRectangle(0, 0, getWidth() - 1, getHeight() - 1);
}
