#include "toolkit/fx_color_well.h"

#include <memory>

#include "toolkit/fx_app.h"
#include "toolkit/fx_color_dialog.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_toolkit_texts.h"
#include "toolkit/fx_utils.h"

namespace {

using C = FXColorWell;

const FXMapEntry kColorWellMap[] = {
    FXMAPFUNC(MsgMotion, 0, C, onMotion),
    FXMAPFUNC(MsgFocusIn, 0, C, onFocusChange),
    FXMAPFUNC(MsgFocusOut, 0, C, onFocusChange),
    FXMAPFUNC(MsgLeftButtonPress, 0, C, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, C, onLeftRelease),
    FXMAPFUNC(MsgMiddleButtonPress, 0, C, onMiddlePress),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, C, onMiddleRelease),
    FXMAPFUNC(MsgKeyPress, 0, C, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, C, onKeyRelease),
    FXMAPFUNC(MsgClicked, 0, C, onClicked),
    FXMAPFUNC(MsgDoubleClicked, 0, C, onDoubleClicked),
    FXMAPFUNC(MsgTripleClicked, 0, C, onTripleClicked),
    FXMAPFUNC(MsgUngrabbed, 0, C, onUngrabbed),
    FXMAPFUNC(MsgChanged, 0, C, onChanged),
    FXMAPFUNC(MsgCommand, 0, C, onCommand),
    FXMAPFUNC(MsgSelectionLost, 0, C, onSelection),
    FXMAPFUNC(MsgSelectionGained, 0, C, onSelection),
    FXMAPFUNC(MsgSelectionRequest, 0, C, onSelectionRequest),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryTip, C, onQueryTip),
    FXMAPFUNC(MsgUpdate, FXWindow::QueryStatusHelp, C, onQueryHelp),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, C, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, C, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, C, onCmdGetIntValue),
    FXMAPFUNC(MsgChanged, FXColorWell::FromDialog, C, onDialogChanged),
    FXMAPFUNC(MsgCommand, FXColorWell::FromDialog, C, onDialogCommand),
};

uint32_t g_colorType = 0;
uint32_t g_textType = 0;

// The application's stock cursor of colour wells and links.
constexpr uint32_t kWellCursor = 1;
constexpr int32_t kSpace = 0x20, kReturn = 0xFF0D, kKeypadEnter = 0x7F8D;

void* ColourData(FXColor c) {
    return reinterpret_cast<void*>(uintptr_t(c));
}

FXColor ColourOf(const void* data) {
    return FXColor(reinterpret_cast<uintptr_t>(data));
}

const FXEventRecord* EventOf(const void* data) {
    return static_cast<const FXEventRecord*>(data);
}

}  // namespace

FXIMPLEMENT(FXColorWell, FXFrame, kColorWellMap, sizeof(kColorWellMap) / sizeof(kColorWellMap[0]))

FXColorWell::FXColorWell() = default;

FXColorWell::FXColorWell(FXWindow* parent, FXColor colour, FXObject* target, uint32_t id,
                         uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                         int32_t paddingBottom)
    : FXFrame(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
              paddingBottom) {
    flags_ |= WINFLAG_ENABLED | WINFLAG_DROP_TARGET | WINFLAG_BUTTON;
    setTarget(target);
    setSelector(id);
    // As given: the opaque-only rule applies to later changes.
    colour_ = colour;
    computeDisplayColours();
    if (FXApp* app = getApp()) setDefaultCursor(app->getDefaultCursor(kWellCursor));
}

uint32_t FXColorWell::colorType() {
    return g_colorType;
}

uint32_t FXColorWell::textType() {
    return g_textType;
}

void FXColorWell::save(FXStream& stream) const {
    FXFrame::save(stream);
    stream.saveUInt32(overWhite_).saveUInt32(overBlack_).saveUInt32(colour_);
    FXString::save(stream, tipText_);
    FXString::save(stream, helpText_);
}

void FXColorWell::load(FXStream& stream) {
    FXFrame::load(stream);
    uint32_t white = 0, black = 0, colour = 0;
    stream.loadUInt32(white).loadUInt32(black).loadUInt32(colour);
    tipText_ = FXString();
    helpText_ = FXString();
    FXString::load(stream, tipText_);
    FXString::load(stream, helpText_);
    if (stream.status() != FXStreamOK) return;
    colour_ = colour;
    // What the halves show follows from the colour, whatever was stored.
    computeDisplayColours();
}

void FXColorWell::create() {
    FXFrame::create();
    if (g_colorType == 0 && getApp()) {
        g_colorType = getApp()->registerDragType(FXString(u"application/x-color"));
        g_textType = getApp()->registerDragType(FXString(u"text/plain"));
    }
}

void FXColorWell::detach() {
    FXFrame::detach();
    g_colorType = 0;
    g_textType = 0;
}

int32_t FXColorWell::getDefaultWidth() {
    return paddingLeft_ + paddingRight_ + 19;
}

int32_t FXColorWell::getDefaultHeight(int32_t) {
    return paddingTop_ + paddingBottom_ + 19;
}

void FXColorWell::computeDisplayColours() {
    const uint32_t a = FXALPHAVAL(colour_);
    auto overWhite = [a](uint32_t c) { return ((255 - a) * 255 + c * a + 127) / 255; };
    auto overBlack = [a](uint32_t c) { return (c * a + 127) / 255; };
    const uint32_t r = FXREDVAL(colour_), g = FXGREENVAL(colour_), b = FXBLUEVAL(colour_);
    overWhite_ = FXRGB(overWhite(r), overWhite(g), overWhite(b));
    overBlack_ = FXRGB(overBlack(r), overBlack(g), overBlack(b));
}

void FXColorWell::setColor(FXColor colour) {
    if (isOpaque()) colour |= 0xFF000000u;
    if (colour == colour_) return;
    colour_ = colour;
    computeDisplayColours();
    update();
}

void FXColorWell::setOpaque(bool opaque) {
    if (opaque) {
        options_ |= COLORWELL_OPAQUE_ONLY;
        setColor(colour_);
    } else {
        options_ &= ~COLORWELL_OPAQUE_ONLY;
    }
}

void FXColorWell::paint(FXPaintDevice* device, const FXRectangle&) {
    if (!device) return;
    const int32_t W = getWidth(), H = getHeight();
    const int32_t pl = paddingLeft_, pr = paddingRight_, pt = paddingTop_, pb = paddingBottom_;
    device->setForeground(getBackColor());
    device->fillRectangle(0, 0, W, pt + 3);
    device->fillRectangle(0, pt + 3, pl + 3, H - pt - pb - 6);
    device->fillRectangle(W - pr - 3, pt + 3, pr + 3, H - pt - pb - 6);
    device->fillRectangle(0, H - pb - 3, W, pb + 3);
    if (hasSelection()) {
        device->setForeground(edgeColour_.color());
        device->drawRectangle(pl + 1, pt + 1, W - pr - pl - 3, H - pb - pt - 3);
    }
    const int32_t L = pl + 5, T = pt + 5, R = W - pr - 5, B = H - pb - 5;
    const FXPoint upper[3] = {
        {int16_t(L), int16_t(T)}, {int16_t(L), int16_t(B)}, {int16_t(R), int16_t(T)}};
    const FXPoint lower[3] = {
        {int16_t(L), int16_t(B)}, {int16_t(R), int16_t(B)}, {int16_t(R), int16_t(T)}};
    device->setForeground(overWhite_);
    device->fillPolygon(upper, 3);
    device->setForeground(overBlack_);
    device->fillPolygon(lower, 3);
    paintThickSunkenBorder(device, pl + 3, pt + 3, W - pr - pl - 6, H - pb - pt - 6);
    if (hasFocus()) paintFocusBorder(device, pl, pt, W - pr - pl, H - pb - pt);
}

bool FXColorWell::offer(uint32_t type, void* data) {
    return getTarget() && getTarget()->handleMessage(this, FXSEL(type, getSelector()), data);
}

int32_t FXColorWell::onMotion(FXObject*, FXSelector, void*) {
    return 0;
}

int32_t FXColorWell::onFocusChange(FXObject* sender, FXSelector sel, void* data) {
    if (FXSELTYPE(sel) == MsgFocusIn)
        FXWindow::onFocusIn(sender, sel, data);
    else
        FXWindow::onFocusOut(sender, sel, data);
    update();
    return 1;
}

int32_t FXColorWell::onLeftPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (isEnabled()) {
        grab();
        const FXEventRecord* e = EventOf(data);
        if (!offer(MsgLeftButtonPress, data) && e && e->click == 1) flags_ &= ~WINFLAG_UPDATE;
    }
    return 1;
}

int32_t FXColorWell::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 1;
    ungrab();
    flags_ |= WINFLAG_UPDATE;
    if (offer(MsgLeftButtonRelease, data)) return 1;
    const FXEventRecord* e = EventOf(data);
    const int32_t clicks = e ? e->click : 1;
    if (clicks == 1) {
        handleMessage(this, FXSEL(MsgClicked, 0), ColourData(colour_));
        if (!e || !e->moved) handleMessage(this, FXSEL(MsgCommand, 0), ColourData(colour_));
    } else if (clicks == 2) {
        handleMessage(this, FXSEL(MsgDoubleClicked, 0), ColourData(colour_));
    } else if (clicks == 3) {
        handleMessage(this, FXSEL(MsgTripleClicked, 0), ColourData(colour_));
    }
    return 1;
}

int32_t FXColorWell::onMiddlePress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!isEnabled()) return 0;
    grab();
    offer(MsgMiddleButtonPress, data);
    return 1;
}

int32_t FXColorWell::onMiddleRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    ungrab();
    return offer(MsgMiddleButtonRelease, data) ? 1 : 0;
}

int32_t FXColorWell::onKeyPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    if (offer(MsgKeyPress, data)) return 1;
    const FXEventRecord* e = EventOf(data);
    const int32_t code = e ? e->code : 0;
    if (code == kSpace || code == kReturn || code == kKeypadEnter) {
        flags_ &= ~WINFLAG_UPDATE;
        return 1;
    }
    return 0;
}

int32_t FXColorWell::onKeyRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    flags_ |= WINFLAG_UPDATE;
    if (offer(MsgKeyRelease, data)) return 1;
    const FXEventRecord* e = EventOf(data);
    const int32_t code = e ? e->code : 0;
    if (code == kSpace) {
        handleMessage(this, FXSEL(MsgClicked, 0), ColourData(colour_));
        handleMessage(this, FXSEL(MsgCommand, 0), ColourData(colour_));
        return 1;
    }
    if (code == kReturn || code == kKeypadEnter) {
        handleMessage(this, FXSEL(MsgDoubleClicked, 0), ColourData(colour_));
        return 1;
    }
    return 0;
}

int32_t FXColorWell::onClicked(FXObject*, FXSelector, void*) {
    if (offer(MsgClicked, ColourData(colour_))) return 1;
    if (!hasSelection()) {
        const uint32_t types[2] = {g_textType, g_colorType};
        acquireSelection(types, 2);
    }
    return 1;
}

int32_t FXColorWell::onDoubleClicked(FXObject*, FXSelector, void*) {
    if (offer(MsgDoubleClicked, ColourData(colour_))) return 1;
    if (options_ & COLORWELL_NO_DIALOG) return 1;
    runDialog();
    return 1;
}

int32_t FXColorWell::onTripleClicked(FXObject*, FXSelector, void*) {
    return offer(MsgTripleClicked, ColourData(colour_)) ? 1 : 0;
}

int32_t FXColorWell::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onForward(sender, sel, data);
    flags_ |= WINFLAG_UPDATE;
    return 1;
}

int32_t FXColorWell::onChanged(FXObject*, FXSelector, void* data) {
    const FXColor c = ColourOf(data);
    if (c == colour_) return 1;
    setColor(c);
    offer(MsgChanged, ColourData(colour_));
    return 1;
}

int32_t FXColorWell::onCommand(FXObject*, FXSelector, void*) {
    return offer(MsgCommand, ColourData(colour_)) ? 1 : 0;
}

int32_t FXColorWell::onSelection(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onForward(sender, sel, data);
    update();
    return 1;
}

int32_t FXColorWell::onSelectionRequest(FXObject* sender, FXSelector sel, void* data) {
    return FXWindow::onForward(sender, sel, data) ? 1 : 0;
}

int32_t FXColorWell::onQueryTip(FXObject* sender, FXSelector, void*) {
    if (tipText_.empty() || !(flags_ & WINFLAG_HOVER) || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &tipText_);
    return 1;
}

int32_t FXColorWell::onQueryHelp(FXObject* sender, FXSelector, void*) {
    if (helpText_.empty() || !(flags_ & WINFLAG_HELP) || !sender) return 0;
    sender->handleMessage(this, FXSEL(MsgCommand, SetStringValue), &helpText_);
    return 1;
}

int32_t FXColorWell::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setColor(ColourOf(data));
    return 1;
}

int32_t FXColorWell::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setColor(*static_cast<const FXColor*>(data));
    return 1;
}

int32_t FXColorWell::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<FXColor*>(data) = colour_;
    return 1;
}

int32_t FXColorWell::onDialogChanged(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_UPDATE;
    setColor(ColourOf(data));
    offer(MsgChanged, data);
    return 1;
}

int32_t FXColorWell::onDialogCommand(FXObject*, FXSelector, void* data) {
    setColor(ColourOf(data));
    offer(MsgCommand, data);
    flags_ |= WINFLAG_UPDATE;
    return 1;
}

void FXColorWell::runDialog() {
    const FXColor before = colour_;
    auto dialog =
        std::make_unique<FXColorDialog>(this, fxtoolkittext(FXToolkitText::ColorDialogTitle));
    dialog->setTarget(this);
    dialog->setSelector(FromDialog);
    dialog->setColor(colour_);
    dialog->setOpaque(isOpaque());
    // The selector changes this well live while the dialog runs.
    if (!dialog->execute(PLACEMENT_CURSOR)) {
        handleMessage(this, FXSEL(MsgChanged, 0), ColourData(before));
        handleMessage(this, FXSEL(MsgCommand, 0), ColourData(before));
    }
}
