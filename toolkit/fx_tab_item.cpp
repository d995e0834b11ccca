/*
 * Turns presses, the space key and hot keys on a tab into a PressTab command for the parent, and
 * paints the tab in either look. An item keeps no record of being current: the parent decides
 * that, and paintSkinned asks it again at each paint. Both looks draw the background and shape
 * first and then share paintContent for icon, text and focus. All items use one skin picture, so
 * each constructor adds a user and the destructor removes it.
 */
#include "toolkit/fx_tab_item.h"

#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_shared_picture.h"
#include "toolkit/fx_skin.h"
#include "toolkit/fx_tab_bar.h"

namespace {

const FXMapEntry kTabItemMap[] = {
    FXMAPFUNC(MsgFocusIn, 0, FXTabItem, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, FXTabItem, onFocusOut),
    FXMAPFUNC(MsgUngrabbed, 0, FXTabItem, onUngrabbed),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXTabItem, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXTabItem, onLeftRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXTabItem, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXTabItem, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXTabItem, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXTabItem, onHotKeyRelease),
};

// Four 18-pixel states: normal, (unused), current, disabled.
FXSharedPicture gTabSkin("tab_item", 0x18 | IMAGE_KEEP);
constexpr int32_t kSkinState = 18;

bool Selecting(int32_t code) {
    return code == FXKeys::Space || code == FXKeys::KpSpace;
}

// A message without an event record reads as code 0, which Selecting turns down.
int32_t CodeOf(const void* data) {
    return data ? static_cast<const FXEventRecord*>(data)->code : 0;
}

}  // namespace

FXIMPLEMENT(FXTabItem, FXLabel, kTabItemMap, sizeof(kTabItemMap) / sizeof(kTabItemMap[0]))

FXTabItem::FXTabItem() {
    gTabSkin.addUser();
}

FXTabItem::FXTabItem(FXWindow* parent, const FXString& text, FXImage* icon, uint32_t options,
                     int32_t x, int32_t y, int32_t width, int32_t height, int32_t paddingLeft,
                     int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom)
    : FXLabel(parent, text, icon, options, x, y, width, height, paddingLeft, paddingRight,
              paddingTop, paddingBottom) {
    // The outline takes up to two pixels on a side; the focus handlers and the focus rectangle
    // measure inwards from this width.
    borderWidth_ = 2;
    gTabSkin.addUser();
}

FXTabItem::~FXTabItem() {
    gTabSkin.removeUser();
}

void FXTabItem::setTabOrientation(uint32_t orientation) {
    // Just the two orientation bits are replaced, so the label's other options survive. An
    // unchanged value returns early and costs no new layout or repaint.
    const uint32_t opts = (options_ & ~TAB_ORIENT_MASK) | (orientation & TAB_ORIENT_MASK);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

void FXTabItem::paint(FXPaintDevice* d, const FXRectangle& area) {
    const int32_t w = getWidth(), h = getHeight();
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    const FXColor hilite = lightColour_.color(), shadow = darkColour_.color(),
                  edge = edgeColour_.color();
    // Each case leaves open the side that meets the page: a top tab gets left, top and right lines
    // but none along the bottom. For a top tab 60 wide and 20 high, the light left line covers y 2
    // to 19, the light top covers x 2 to 57, the shadow stands at x 58 and the dark edge at x 59.
    switch (getTabOrientation()) {
        case TAB_TOP:
            d->setForeground(hilite);
            d->fillRectangle(0, 2, 1, h - 2);
            d->drawLine(0, 2, 2, 0);
            d->fillRectangle(2, 0, w - 4, 1);
            d->setForeground(shadow);
            d->drawLine(w - 2, 1, w - 2, h - 1);
            d->setForeground(edge);
            d->drawLine(w - 2, 1, w - 1, 2);
            d->drawLine(w - 1, 2, w - 1, h - 2);
            d->setForeground(hilite);
            d->drawLine(w - 1, h - 1, w - 1, h - 1);
            break;
        case TAB_LEFT:
            d->setForeground(hilite);
            d->drawLine(2, 0, w - 1, 0);
            d->drawLine(0, 2, 1, 1);
            d->drawLine(0, h - 2, 0, 2);
            d->setForeground(shadow);
            d->drawLine(2, h - 2, w - 1, h - 2);
            d->setForeground(edge);
            d->drawLine(3, h - 1, w - 1, h - 1);
            break;
        case TAB_RIGHT:
            d->setForeground(hilite);
            d->drawLine(0, 0, w - 3, 0);
            d->drawLine(w - 3, 0, w - 1, 3);
            d->setForeground(shadow);
            d->drawLine(w - 2, 2, w - 2, h - 2);
            d->drawLine(0, h - 2, w - 2, h - 2);
            d->setForeground(edge);
            d->drawLine(0, h - 1, w - 3, h - 1);
            d->drawLine(w - 1, 3, w - 1, h - 4);
            d->drawLine(w - 3, h - 1, w - 1, h - 4);
            break;
        // The mask leaves four possible values, so this is TAB_BOTTOM.
        default:
            d->setForeground(hilite);
            d->drawLine(0, 0, 0, h - 4);
            d->drawLine(0, h - 4, 1, h - 2);
            d->setForeground(shadow);
            d->fillRectangle(2, h - 2, w - 4, 1);
            d->drawLine(w - 2, 0, w - 2, h - 3);
            d->fillRectangle(w - 2, 0, 2, 1);
            d->setForeground(edge);
            d->drawLine(3, h - 1, w - 4, h - 1);
            d->drawLine(w - 4, h - 1, w - 1, h - 4);
            d->fillRectangle(w - 1, 1, 1, h - 4);
            break;
    }
    paintContent(d, area);
}

void FXTabItem::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    // The picture serves top tabs alone; another side, or a picture that can't be had, goes to the
    // outline in paint.
    FXImage* skin = getTabOrientation() == TAB_TOP ? gTabSkin.get(getApp()) : nullptr;
    if (!skin) {
        paint(d, area);
        return;
    }
    auto* bar = dynamic_cast<FXTabBar*>(getParent());
    // Disabled wins over current. Children alternate tab and page, so half the child index is the
    // tab's number: child 4 is tab 2, and when the bar's current index is 2 the state is 2 and the
    // picture is read from y 36. Under a parent that is no tab bar an enabled tab looks normal.
    const int32_t state = !isEnabled()                                         ? 3
                          : bar && bar->getCurrent() == bar->indexOfChild(this) / 2 ? 2
                                                                                    : 0;
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    d->setBackground(getBackColor());
    d->setForeground(lightColour_.color());
    FXThemeXP::drawSkinRect(d, FXRectangle(0, 0, int16_t(getWidth()), int16_t(getHeight())), skin,
                            FXRectangle(0, int16_t(state * kSkinState), 18, 18),
                            FXThemeXP::SkinAll);
    paintContent(d, area);
}

void FXTabItem::paintContent(FXPaintDevice* d, const FXRectangle& area) {
    // A layout still pending is done first, since the icon and text are drawn at places that
    // depend on it.
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    if (icon_) {
        d->setBackground(getBackColor());
        auto* icon = dynamic_cast<FXIcon*>(icon_);
        // The sunken drawing needs an FXIcon; a plain image looks the same on a disabled tab.
        if (icon && !isEnabled())
            d->drawIconSunken(icon, ix_, iy_);
        else if (icon)
            d->drawIcon(icon, ix_, iy_);
        else
            d->drawImage(icon_, ix_, iy_);
    }
    if (labelText_.empty() || !font_) return;
    d->setTextFont(font_);
    d->setBackground(getBackColor());
    if (isEnabled()) {
        d->setForeground(textColour_.color());
        drawText(d, area, true);
        // The rectangle lies two pixels inside the border: with a border of 2 and a width of 60 it
        // starts at 4 and is 52 wide.
        if (hasFocus())
            d->drawFocusRectangle(borderWidth_ + 2, borderWidth_ + 2,
                                  getWidth() - 2 * borderWidth_ - 4,
                                  getHeight() - 2 * borderWidth_ - 4);
    } else {
        d->setForeground(lightColour_.color());
        drawText(d, area, true);
        d->setForeground(darkColour_.color());
        drawText(d, area, true);
    }
}

void FXTabItem::tellParent(void* data) {
    if (getParent()) getParent()->handleMessage(this, FXSEL(MsgCommand, FXTabBar::PressTab), data);
}

int32_t FXTabItem::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onFocusIn(sender, sel, data);
    // The focus rectangle lies inside the border, so the outline needs no repaint. onFocusOut does
    // the same.
    updateRect(borderWidth_, borderWidth_, getWidth() - 2 * borderWidth_,
               getHeight() - 2 * borderWidth_);
    return 1;
}

int32_t FXTabItem::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onFocusOut(sender, sel, data);
    updateRect(borderWidth_, borderWidth_, getWidth() - 2 * borderWidth_,
               getHeight() - 2 * borderWidth_);
    return 1;
}

int32_t FXTabItem::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    // Once the grab is gone the release may not arrive here, so the pressed state is undone as
    // onLeftRelease would do it.
    flags_ = (flags_ | WINFLAG_UPDATE) & ~WINFLAG_PRESSED;
    return 1;
}

int32_t FXTabItem::onLeftPress(FXObject* sender, FXSelector sel, void* data) {
    // The window's own press first: focus, grab, the target's chance.
    if (FXWindow::onButtonPress(sender, sel, data)) return 0;
    if (!isEnabled()) return 0;
    // The tab changes on the press; the release just restores the flags. WINFLAG_UPDATE stays off
    // in between.
    tellParent(data);
    flags_ = (flags_ | WINFLAG_PRESSED) & ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXTabItem::onLeftRelease(FXObject* sender, FXSelector sel, void* data) {
    if (FXWindow::onButtonRelease(sender, sel, data)) return 0;
    if (!isEnabled()) return 0;
    flags_ = (flags_ | WINFLAG_UPDATE) & ~WINFLAG_PRESSED;
    return 1;
}

int32_t FXTabItem::onKeyPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    if (!isEnabled()) return 0;
    // The target is asked before the item acts, and a nonzero answer ends the matter. Keys other
    // than space return 0, meaning not handled, so they stay free for others.
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    if (!Selecting(CodeOf(data))) return 0;
    tellParent(data);
    return 1;
}

int32_t FXTabItem::onKeyRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    // The release of a space key is claimed like its press, but nothing is reported a second time.
    return Selecting(CodeOf(data)) ? 1 : 0;
}

int32_t FXTabItem::onHotKeyPress(FXObject*, FXSelector, void* data) {
    // The focus is asked for before the parent hears of the press. A disabled tab reports nothing,
    // yet the key still counts as handled.
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    flags_ &= ~WINFLAG_HOVER;
    if (isEnabled()) tellParent(data);
    return 1;
}

int32_t FXTabItem::onHotKeyRelease(FXObject*, FXSelector, void*) {
    return 1;
}
