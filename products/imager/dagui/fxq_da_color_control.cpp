/*
 * Builds a legend entry from a label and a colour well, and ties both to the colour table. A pick
 * in the well goes to FXQDaBrowser::setColor, and the well is repainted when the browser's update
 * message comes back with the colour bit. Between create() and destroy() the control is announced
 * to its target, and listening_ keeps the two messages paired.
 */
#include "products/imager/dagui/fxq_da_color_control.h"

#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_document.h"
#include "products/imager/dagui/fxq_da_browser.h"
#include "products/imager/dagui/fxq_da_colors.h"
#include "toolkit/fx_color_well.h"
#include "toolkit/fx_label.h"

namespace {
using C = FXQDaColorControl;
const FXMapEntry kControlMap[] = {
    FXMAPFUNC(MsgCommand, C::kWellId, C, onWellCommand),
    FXMAPFUNC(FXQBrowser::NotifyUpdate, FXQDocument::kNotifyId, C, onBrowserUpdate),
};

// The message's data pointer carries the colour word itself, not an address, so it must not be
// dereferenced.
FXColor ColourOf(void* data) {
    return FXColor(reinterpret_cast<uintptr_t>(data));
}
}  // namespace

FXIMPLEMENT(FXQDaColorControl, FXHorizontalFrame, kControlMap,
            sizeof(kControlMap) / sizeof(kControlMap[0]))

FXString FXQDaColorControl::caption(int32_t kind) {
    // The legend's captions name colours; they are not controls, and a hot
    // key on them took the letter of the window's own controls (Alt+P
    // focused the legend).
    static const char16_t* const kCaptions[5] = {u"Primary", u"Logical", u"Unallocated",
                                                 u"Unsupported", u"Dynamic Volume"};
    return kind >= 0 && kind <= 4 ? FXString(kCaptions[kind]) : FXString();
}

FXQDaColorControl::FXQDaColorControl(FXWindow* parent, FXObject* target, int32_t kind,
                                     uint32_t options)
    : FXHorizontalFrame(parent, options, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4),
      target_(target),
      kind_(kind) {
    label_ = new FXLabel(this, caption(kind), nullptr, 0x8424, 0, 0, 0, 0, 2, 2, 2, 2);
    well_ = new FXColorWell(this, FXQDaColors::colorOf(kind), this, kWellId, 0x20, 0, 0, 0, 0, 2, 2,
                            2, 2);
}

FXQDaColorControl::~FXQDaColorControl() {
    // Reached with listening_ set only when destroy() did not run after create(); the target must
    // not keep a pointer to a dead control.
    if (listening_ && target_) target_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
}

void FXQDaColorControl::create() {
    FXHorizontalFrame::create();
    // A repeated create() does not announce the control twice.
    if (target_ && !listening_) {
        target_->handleMessage(this, FXSEL(MsgCreated, 0), this);
        listening_ = true;
    }
}

void FXQDaColorControl::destroy() {
    if (target_ && listening_) target_->handleMessage(this, FXSEL(MsgDestroyed, 0), this);
    listening_ = false;
    FXHorizontalFrame::destroy();
}

void FXQDaColorControl::refresh(uint32_t mask) {
    if (mask & FXQDaBrowser::kColoursChanged) well_->setColor(FXQDaColors::colorOf(kind_));
}

int32_t FXQDaColorControl::onWellCommand(FXObject*, FXSelector, void* data) {
    // With another kind of application the cast gives null: the colour changes but is not written
    // to settings.
    FXQDaBrowser::setColor(kind_, ColourOf(data), dynamic_cast<FXQorvaneApp*>(getApp()));
    return 1;
}

int32_t FXQDaColorControl::onBrowserUpdate(FXObject*, FXSelector, void* data) {
    refresh(uint32_t(reinterpret_cast<uintptr_t>(data)));
    return 0;
}
