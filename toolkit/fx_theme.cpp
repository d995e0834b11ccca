/*
 * Gives the fallback answers of a theme that paints nothing and holds the process-wide paint
 * choice. A false answer leaves the output argument as the caller passed it, so a caller must look
 * at the result before reading that argument. The paint choice lives outside the theme objects,
 * which means replacing a theme object does not change it until setPaintChoice is called.
 */
#include "toolkit/fx_theme.h"

#include <atomic>

namespace {
// Constant-initialised, so code running during static start-up already reads Plain. Being atomic,
// it can be set in one thread while another reads it.
std::atomic<FXPaintChoice> gPaintChoice{FXPaintChoice::Plain};
}

FXPaintChoice FXTheme::paintChoice() {
    return gPaintChoice.load();
}

void FXTheme::setPaintChoice(FXPaintChoice choice) {
    gPaintChoice.store(choice);
}

// The colour reference and index are ignored; the caller has to supply its own colour on false.
bool FXTheme::getColor(FXColor&, uint32_t) {
    return false;
}
bool FXTheme::paintHeader(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::getTitleHeight(FXWindow*, int32_t&) {
    return false;
}
bool FXTheme::getBorderWidth(FXWindow*, int32_t&) {
    return false;
}
bool FXTheme::getShape(FXWindow*, FXRegion&) {
    return false;
}
bool FXTheme::paintMDIChild(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::layoutMDIChild(FXWindow*) {
    return false;
}
bool FXTheme::getMDIButtonWidth(FXWindow*, int32_t&) {
    return false;
}
bool FXTheme::getMDIButtonHeight(FXWindow*, int32_t&) {
    return false;
}
bool FXTheme::paintMDIButton(FXPaintDevice*, FXWindow*, int32_t) {
    return false;
}
bool FXTheme::paintMDIWindowButton(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::getIndicatorSize(int32_t&, int32_t) {
    return false;
}
bool FXTheme::paintCheckRadio(FXPaintDevice*, FXWindow*, int32_t, int32_t) {
    return false;
}
// The one query here that fills its output and returns true, so a caller gets a usable thickness
// of 15 without a fallback of its own.
bool FXTheme::getScrollbarSize(int32_t& out) {
    out = 15;
    return true;
}
bool FXTheme::paintScrollbar(FXPaintDevice*, FXWindow*, uint32_t, int32_t, int32_t) {
    return false;
}
bool FXTheme::paintRootMDIClient(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::paintDragCorner(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::paintProgressBar(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::progressChanged(FXWindow*, uint32_t, uint32_t) {
    return false;
}
bool FXTheme::paintFieldBorder(FXPaintDevice*, int16_t, int16_t, int16_t, int16_t) {
    return false;
}
bool FXTheme::paintMenuButton(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::paintFieldFrame(FXPaintDevice*, FXWindow*) {
    return false;
}
bool FXTheme::paintSlider(FXPaintDevice*, int16_t, int16_t, int16_t, int16_t, FXWindow*) {
    return false;
}
bool FXTheme::paintGroove(FXPaintDevice*, int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool FXTheme::repaintOnHover(int32_t) {
    return false;
}
bool FXTheme::paintMenuTitle(FXPaintDevice*, FXWindow*) {
    return false;
}
