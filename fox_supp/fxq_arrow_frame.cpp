/*
 * Paints a toolbar tab over a filled background and sets it in a row before a content frame. The
 * tab has the frame itself as target, so its collapse click returns through the map to
 * onCmdCollapse, which unfolds it again.
 */
#include "fox_supp/fxq_arrow_frame.h"

#include "toolkit/fx_paint_device.h"

namespace {

const FXMapEntry kArrowFrameMap[] = {
    FXMAPFUNC(MsgCommand, FXToolbarTab::Collapse, FXQArrowFrame, onCmdCollapse),
};

constexpr uint32_t kTabOptions = 0x2002;
constexpr uint32_t kFrameOptions = 0x3400;
constexpr uint32_t kContentOptions = 0x400;

}  // namespace

FXIMPLEMENT(FXQFrameToolbarTab, FXToolbarTab, nullptr, 0)

FXQFrameToolbarTab::FXQFrameToolbarTab(FXWindow* parent, FXObject* target, uint32_t id)
    : FXToolbarTab(parent, target, id, kTabOptions) {}

void FXQFrameToolbarTab::paint(FXPaintDevice* d, const FXRectangle& area) {
    // The fill must come before the base paint, which draws the tab on top; the other way round it
    // would cover the tab.
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    FXToolbarTab::paint(d, area);
}

void FXQFrameToolbarTab::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    FXToolbarTab::paintSkinned(d, area);
}

FXIMPLEMENT(FXQArrowFrame, FXHorizontalFrame, kArrowFrameMap,
            sizeof(kArrowFrameMap) / sizeof(kArrowFrameMap[0]))

FXQArrowFrame::FXQArrowFrame(FXWindow* parent)
    : FXHorizontalFrame(parent, kFrameOptions, 0, 0, 0, 0, 1, 1, 1, 1, 4, 4) {
    tab_ = new FXQFrameToolbarTab(this, this, FXToolbarTab::Collapse);
    // Copied once: nothing in this class passes a later colour change of the frame on.
    tab_->setBackColor(FXColorRef::makeColor(getBackColor()));
    content_ = new FXHorizontalFrame(this, kContentOptions, 0, 0, 0, 0, 1, 1, 1, 1, 4, 4);
}

int32_t FXQArrowFrame::onCmdCollapse(FXObject*, FXSelector, void*) {
    // The tab folds its neighbour away on its own click: unfold it again.
    if (tab_ && tab_->isCollapsed()) tab_->setCollapsed(false);
    // Answers 1, handled, even when the tab was not collapsed.
    return 1;
}
