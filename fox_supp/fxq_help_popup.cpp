#include "fox_supp/fxq_help_popup.h"

#include "fox_supp/fxq_joins.h"
#include "fox_supp/fxq_text_view.h"
#include "toolkit/fx_app.h"

namespace {

using P = FXQHelpPopup;

const FXMapEntry kPopupMap[] = {
    FXMAPFUNC(MsgLeftButtonPress, 0, P, onPress),
    FXMAPFUNC(MsgMiddleButtonPress, 0, P, onPress),
    FXMAPFUNC(MsgRightButtonPress, 0, P, onPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, P, onRelease),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, P, onRelease),
    FXMAPFUNC(MsgRightButtonRelease, 0, P, onRelease),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, P, onCmdUnpost),
    // Presses the text view heard itself and handed on.
    FXMAPFUNCS(MsgLeftButtonPress, P::TextView, P::TextView, P, onPress),
    FXMAPFUNCS(MsgMiddleButtonPress, P::TextView, P::TextView, P, onPress),
    FXMAPFUNCS(MsgRightButtonPress, P::TextView, P::TextView, P, onPress),
};

constexpr uint32_t kPopupOptions = 0x3000;
constexpr uint32_t kViewOptions = 0xc00;
// Set while a press went to a link of the text: its release follows the
// link instead of closing the popup.
constexpr uint32_t kPressOnLink = WINFLAG_PRESSED;

FXWindow* MakeHelpPopup(FXWindow* asking, const FXString& text, int32_t x, int32_t y) {
    auto* popup = new FXQHelpPopup(asking);
    popup->setText(text);
    popup->create();
    popup->popupAt(x, y);
    return popup;
}

}  // namespace

FXIMPLEMENT(FXQHelpPopup, FXPopup, kPopupMap, sizeof(kPopupMap) / sizeof(kPopupMap[0]))

FXQHelpPopup::FXQHelpPopup(FXWindow* owner) : FXPopup(owner, kPopupOptions) {
    view_ = new FXQTextView(this, this, TextView, kViewOptions);
    if (FXApp* app = getApp()) {
        view_->setBackColor(app->getColor(9));
        view_->setTextColor(app->getColor(10).color());
    }
}

void FXQHelpPopup::setText(const FXString& markup) {
    view_->setText(markup);
    recalc();
}

int32_t FXQHelpPopup::getDefaultWidth() {
    int32_t w = view_->getDefaultWidth();
    if (w > kMaxWidth) {
        // Wrapped at the limit: the width the wrapped lines take.
        view_->resize(kMaxWidth, view_->getDefaultHeight(kMaxWidth));
        w = view_->queryExtentWidth();
    }
    return w + 2 * getBorderWidth();
}

int32_t FXQHelpPopup::getDefaultHeight(int32_t width) {
    const int32_t b = getBorderWidth();
    return view_->getDefaultHeight(width - 2 * b) + 2 * b;
}

void FXQHelpPopup::layout() {
    const int32_t b = getBorderWidth();
    view_->position(b, b, getWidth() - 2 * b, getHeight() - 2 * b);
    flags_ &= ~WINFLAG_DIRTY;
}

void FXQHelpPopup::popupAt(int32_t x, int32_t y) {
    const int32_t w = getDefaultWidth();
    const int32_t h = getDefaultHeight(w);
    popup(nullptr, x - 10, y - h - 10, w, h);
}

int32_t FXQHelpPopup::onPress(FXObject* sender, FXSelector sel, void* data) {
    auto* e = static_cast<FXEventRecord*>(data);
    if (FXSELID(sel) == TextView) {
        // The view heard the press itself (the popup had no grab): a link
        // is the view's to follow, anything else closes the popup.
        if (e && view_->linkAt(e->winX, e->winY)) return 0;
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
        return 1;
    }
    if (e && view_->shown()) {
        // The press in the text view's coordinates.
        int32_t vx = 0, vy = 0;
        view_->screenOrigin(vx, vy);
        const int32_t x = e->rootX - vx, y = e->rootY - vy;
        if (view_->linkAt(x, y)) {
            flags_ |= kPressOnLink;
            FXEventRecord inner = *e;
            inner.winX = x;
            inner.winY = y;
            view_->handleMessage(this, sel, &inner);
            return 1;
        }
    }
    return FXPopup::onButtonPress(sender, sel, data);
}

int32_t FXQHelpPopup::onRelease(FXObject*, FXSelector sel, void* data) {
    auto* e = static_cast<FXEventRecord*>(data);
    if (flags_ & kPressOnLink) {
        flags_ &= ~kPressOnLink;
        if (e) {
            int32_t vx = 0, vy = 0;
            view_->screenOrigin(vx, vy);
            FXEventRecord inner = *e;
            inner.winX = e->rootX - vx;
            inner.winY = e->rootY - vy;
            view_->handleMessage(this, sel, &inner);
        }
        // The view let the grab go with its release: the popup takes it
        // back, so that a click outside still closes it.
        if (shown() && !grabbed()) grab();
        return 1;
    }
    if (!shown()) return 0;
    handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
    return 1;
}

int32_t FXQHelpPopup::onCmdUnpost(FXObject* sender, FXSelector sel, void* data) {
    FXPopup::onCmdUnpost(sender, sel, data);
    if (FXApp* app = getApp()) app->stopModal(this, 0);
    return 1;
}

void FXQInstallHelpPopup() {
    FXQJoins().makeHelpPopup = &MakeHelpPopup;
}
