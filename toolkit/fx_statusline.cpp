/*
 * Keeps a label's text current by asking other objects for it at each update. onUpdate sends its
 * query with itself as the sender, so whoever answers can write text back through
 * onCmdSetStringValue; when no one answers, the stored normal text goes back in. A new normal text
 * therefore reaches the display at a later update, not at once. The frame depends on the app's
 * theme, so its rule runs at construction and again when the display changes.
 */
#include "toolkit/fx_statusline.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

const FXMapEntry kStatuslineMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXStatusline, onUpdate),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, FXStatusline, onCmdSetStringValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetStringValue, FXStatusline, onCmdGetStringValue),
    FXMAPFUNC(MsgDisplayChanged, 0, FXStatusline, onDisplayChanged),
};

// A null app or an app with no theme counts as not skinned, since dynamic_cast of null gives null.
bool SkinnedTheme(FXApp* app) {
    return app && dynamic_cast<FXThemeXP*>(app->getTheme()) != nullptr;
}

}  // namespace

FXIMPLEMENT(FXStatusline, FXLabel, kStatuslineMap,
            sizeof(kStatuslineMap) / sizeof(kStatuslineMap[0]))

FXStatusline::FXStatusline(FXWindow* parent, FXObject* target, uint32_t id)
    : FXLabel(parent, FXString(), nullptr, 0xBC00, 0, 0, 0, 0, 4, 4, 2, 2) {
    setTarget(target);
    setSelector(id);
    flags_ |= WINFLAG_SHOWN;
    setTextStyle(3);
    applyFrameRule();
}

// The constructor's 0xBC00 has both 0x3000 bits and no 0x4000, so without the skinned theme it
// takes the colour branch; with that theme, clearing 0x7000 leaves 0x8C00.
void FXStatusline::applyFrameRule() {
    if (SkinnedTheme(getApp())) {
        options_ &= ~0x7000u;
        borderWidth_ = 0;
    } else if ((options_ & 0x3000u) && !(options_ & 0x4000u)) {
        if (FXApp* app = getApp()) edgeColour_.assign(app->getColor(3));
    }
}

void FXStatusline::create() {
    FXLabel::create();
    if (font_) font_->create();
}

void FXStatusline::detach() {
    FXLabel::detach();
    if (font_) font_->detach();
}

// The text is not measured, so changing help does not change the width asked for: paddings of 4
// and 4 with a border of 2 give 20.
int32_t FXStatusline::getDefaultWidth() {
    return paddingLeft_ + paddingRight_ + 2 * borderWidth_ + 8;
}

int32_t FXStatusline::getDefaultHeight(int32_t) {
    const int32_t fh = font_ ? font_->getFontHeight() : 0;
    return fh + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXStatusline::save(FXStream& stream) const {
    FXLabel::save(stream);
    FXString::save(stream, normal_);
}

void FXStatusline::load(FXStream& stream) {
    FXLabel::load(stream);
    FXString::load(stream, normal_);
}

void FXStatusline::setNormalText(const FXString& text) {
    if (text == normal_) return;
    normal_ = text;
    repaint(borderWidth_, borderWidth_, getWidth() - 2 * borderWidth_,
            getHeight() - 2 * borderWidth_);
}

int32_t FXStatusline::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onUpdate(sender, sel, data);
    FXApp* app = getApp();
    const FXSelector query = FXSEL(MsgUpdate, FXWindow::QueryStatusHelp);
    // The window under the pointer, the focused window, then its target.
    FXWindow* pointer = app ? app->getCursorWindow() : nullptr;
    if (pointer && pointer->handleMessage(this, query, nullptr)) return 1;
    FXWindow* focus = app ? app->getFocusWindow() : nullptr;
    while (focus && focus->getFocus()) focus = focus->getFocus();
    if (focus && focus != this) {
        if (focus->handleMessage(this, query, nullptr)) return 1;
        // The target gets MsgUpdate under the focused window's own selector, not the help query.
        if (focus->getTarget() && focus->getTarget()->handleMessage(
                                      this, FXSEL(MsgUpdate, focus->getSelector()), nullptr))
            return 1;
    }
    // Reached when nobody answered; the comparison spares a setText at each update.
    if (labelText_ != normal_) setText(normal_);
    return 1;
}

int32_t FXStatusline::onCmdSetStringValue(FXObject*, FXSelector, void* data) {
    if (!data) fxfatalerror("%s::onCmdSetStringValue: NULL pointer.\n", getClassName());
    const auto& text = *static_cast<const FXString*>(data);
    if (text != labelText_) setText(text);
    return 1;
}

int32_t FXStatusline::onCmdGetStringValue(FXObject*, FXSelector, void* data) {
    if (!data) fxfatalerror("%s::onCmdGetStringValue: NULL pointer.\n", getClassName());
    *static_cast<FXString*>(data) = labelText_;
    return 1;
}

// The frame is adjusted to the new theme or colours before the message goes on.
int32_t FXStatusline::onDisplayChanged(FXObject* sender, FXSelector sel, void* data) {
    applyFrameRule();
    return onForward(sender, sel, data);
}
