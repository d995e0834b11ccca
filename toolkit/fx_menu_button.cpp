/*
 * Shows a button that opens and closes an attached popup, with an arrow or icon that tells the
 * side it opens on. Presses, the Return key and the hot key end in the Post and Unpost commands
 * the button sends to itself, and onCmdPost and onCmdUnpost do the work for them. Those two keep
 * posted_, the popup's visibility and the mouse and keyboard grabs in step, while placement works
 * out where the popup goes. Painting and hit testing then read posted_ and the popup's state. The
 * popup pointer may be null, so code that uses it checks first or relies on its caller's check.
 */
#include "toolkit/fx_menu_button.h"

#include <algorithm>

#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

// Post and Unpost are plain command entries, so another object can open or close the popup by
// sending them to the button. Both focus messages share one handler, which tells them apart by the
// selector's type.
const FXMapEntry kMenuButtonMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXMenuButton, onUpdate),
    FXMAPFUNC(MsgEnter, 0, FXMenuButton, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXMenuButton, onLeave),
    FXMAPFUNC(MsgMotion, 0, FXMenuButton, onMotion),
    FXMAPFUNC(MsgFocusIn, 0, FXMenuButton, onFocusChange),
    FXMAPFUNC(MsgFocusOut, 0, FXMenuButton, onFocusChange),
    FXMAPFUNC(MsgUngrabbed, 0, FXMenuButton, onUngrabbed),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXMenuButton, onButtonPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXMenuButton, onButtonRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXMenuButton, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXMenuButton, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXMenuButton, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXMenuButton, onHotKeyRelease),
    FXMAPFUNC(MsgCommand, FXPopup::Post, FXMenuButton, onCmdPost),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, FXMenuButton, onCmdUnpost),
};

FXEventRecord* EventOf(void* data) {
    return static_cast<FXEventRecord*>(data);
}

// True for popups opening to either side. Callers use it to swap the roles of width and height, as
// the arrow and any size shared with the popup then run vertically.
bool Sideways(uint32_t options) {
    return (options & MENU_BUTTON_POPUP_LEFT) != 0;  // left and right share the bit
}

// An icon of several states is measured and drawn by one of them.
int32_t StateHeight(const FXImage* image) {
    const auto* icon = dynamic_cast<const FXIcon*>(image);
    return icon ? icon->getStateHeight() : image->getHeight();
}

}  // namespace

FXIMPLEMENT(FXMenuButton, FXLabel, kMenuButtonMap,
            sizeof(kMenuButtonMap) / sizeof(kMenuButtonMap[0]))

FXMenuButton::FXMenuButton(FXWindow* parent, const FXString& text, FXImage* icon, FXPopup* popup,
                           uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                           int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                           int32_t paddingBottom)
    : FXLabel(parent, text, icon, options, x, y, width, height, paddingLeft, paddingRight,
              paddingTop, paddingBottom),
      popup_(popup) {
    flags_ |= WINFLAG_BUFFERED;
}

// The popup is created along with the button, so it is ready before the first Post command.
void FXMenuButton::create() {
    FXLabel::create();
    if (popup_) popup_->create();
}

void FXMenuButton::detach() {
    FXLabel::detach();
    if (popup_) popup_->detach();
}

// load must read in this same order: the label part, the popup, then the two offsets.
void FXMenuButton::save(FXStream& stream) const {
    FXLabel::save(stream);
    stream.saveObject(popup_);
    stream.saveInt32(offsetX_).saveInt32(offsetY_);
}

void FXMenuButton::load(FXStream& stream) {
    FXLabel::load(stream);
    FXObject* popup = nullptr;
    stream.loadObject(popup);
    // A loaded object that is not a popup leaves popup_ null, and the button then works as one
    // without a popup.
    popup_ = dynamic_cast<FXPopup*>(popup);
    stream.dropLoaded(popup, popup_);
    stream.loadInt32(offsetX_).loadInt32(offsetY_);
}

// Gives the size of what paint places: the icon if there is one, even with the no-arrow option,
// else the arrow. The arrow takes 11 by 5 for popups above or below and 5 by 11 for those at the
// sides.
void FXMenuButton::contentSize(int32_t& width, int32_t& height) const {
    if (icon_) {
        width = icon_->getWidth();
        height = StateHeight(icon_);
        return;
    }
    const bool none = (options_ & MENU_BUTTON_NO_ARROW) != 0, side = Sideways(options_);
    width = none ? 0 : side ? 5 : 11;
    height = none ? 0 : side ? 11 : 5;
}

int32_t FXMenuButton::getDefaultWidth() {
    if (options_ & MENU_BUTTON_SKINNED) return 15;
    int32_t a = (options_ & MENU_BUTTON_NO_ARROW) ? 0 : Sideways(options_) ? 5 : 11;
    if (icon_) a = icon_->getWidth();
    // An icon or arrow beside a text gets 4 pixels of space; without text there is nothing to keep
    // apart.
    if (options_ & (LABEL_ICON_LEFT | LABEL_ICON_RIGHT)) {
        if (!labelText_.empty()) a += 4;
    } else {
        a = std::max(a, 0);
    }
    int32_t w = paddingLeft_ + paddingRight_ + 2 * borderWidth_ + a;
    const uint32_t both = MENU_BUTTON_ALIGN_FAR | MENU_BUTTON_ALIGN_CENTRE;
    // With both alignment bits set, placement stretches a popup above or below to the button's
    // width. The button therefore asks for at least the popup's default width, or the popup's
    // entries could be cut short.
    if (!Sideways(options_) && (options_ & both) == both && popup_)
        w = std::max(w, popup_->getDefaultWidth());
    return w;
}

int32_t FXMenuButton::getDefaultHeight(int32_t) {
    if (options_ & MENU_BUTTON_SKINNED) return 15;
    int32_t a = (options_ & MENU_BUTTON_NO_ARROW) ? 0 : Sideways(options_) ? 11 : 5;
    if (icon_) a = StateHeight(icon_);
    a = std::max(a, 0);
    int32_t h = paddingTop_ + paddingBottom_ + 2 * borderWidth_ + a;
    const uint32_t both = MENU_BUTTON_ALIGN_FAR | MENU_BUTTON_ALIGN_CENTRE;
    // The counterpart of the rule in getDefaultWidth: a popup at the side with both bits set takes
    // the button's height, so that height has to suit the popup.
    if (Sideways(options_) && (options_ & both) == both && popup_)
        h = std::max(h, popup_->getDefaultHeight(0));
    return h;
}

// A button without focus must not keep its popup open or its grabs held. The command goes out even
// when nothing is posted, and onCmdUnpost then only tells the target.
void FXMenuButton::killFocus() {
    FXLabel::killFocus();
    handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
}

// While the popup is shown it counts as part of the button. The point is in the parent's
// coordinates, but the popup is tested in screen coordinates: with the parent at (100, 50), the
// point (30, 20) is tested against the popup as (130, 70).
bool FXMenuButton::contains(int32_t x, int32_t y) const {
    if (FXWindow::contains(x, y)) return true;
    if (!popup_ || !popup_->shown() || !getParent()) return false;
    int32_t px = 0, py = 0;
    getParent()->screenOrigin(px, py);
    return popup_->contains(x + px, y + py);
}

// Takes a screen position and turns it into the parent's coordinates, which contains expects.
bool FXMenuButton::outsideBoth(int32_t rootX, int32_t rootY) const {
    int32_t px = 0, py = 0;
    if (getParent()) getParent()->screenOrigin(px, py);
    return !contains(rootX - px, rootY - py);
}

// Changes only the state and the look. It neither shows the popup nor takes a grab; the Post and
// Unpost commands do that.
void FXMenuButton::setPosted(bool posted) {
    if (int32_t(posted) == posted_) return;
    posted_ = posted ? 1 : 0;
    update();
}

// Replaces just the bits in the mask. Bits of value outside it are dropped, so a setter cannot
// disturb options that belong to another one.
void FXMenuButton::setOptionBits(uint32_t mask, uint32_t value) {
    const uint32_t opts = (options_ & ~mask) | (value & mask);
    if (opts == options_) return;
    options_ = opts;
    update();
}

void FXMenuButton::setButtonStyle(uint32_t style) {
    setOptionBits(0x13800000u, style);
}
void FXMenuButton::setPopupStyle(uint32_t style) {
    setOptionBits(MENU_BUTTON_POPUP_MASK, style);
}
void FXMenuButton::setAttachment(uint32_t attachment) {
    setOptionBits(0x60000000u, attachment);
}

// Computes the popup's screen position and size for the current options. popup_ must not be null,
// which onCmdPost checks before the call.
void FXMenuButton::placement(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    screenOrigin(x, y);
    const int32_t rootHeight = getParent() ? getTopAncestor()->getHeight() : 0;
    // A popup that fits its content gets its default size; otherwise it keeps the size it has now.
    const bool fit = popup_->getFitContent();
    width = fit ? popup_->getDefaultWidth() : popup_->getWidth();
    height = fit ? popup_->getDefaultHeight(0) : popup_->getHeight();
    const bool far = (options_ & MENU_BUTTON_ALIGN_FAR) != 0;
    const bool centre = (options_ & MENU_BUTTON_ALIGN_CENTRE) != 0;
    const int32_t bw = getWidth(), bh = getHeight();
    switch (options_ & MENU_BUTTON_POPUP_MASK) {
        case MENU_BUTTON_POPUP_RIGHT:
        case MENU_BUTTON_POPUP_LEFT:
            // Both bits stretch the popup to the button's height, and one bit alone only shifts
            // it. For a button at y 100, 20 high, and a popup 50 high, far gives 100 + 20 - 50 =
            // 70, so the lower edges meet at 120, and centre gives 100 - 15 = 85.
            if (far && centre)
                height = bh;
            else if (far)
                y = y + bh - height;
            else if (centre)
                y += (bh - height) / 2;
            if ((options_ & MENU_BUTTON_POPUP_MASK) == MENU_BUTTON_POPUP_RIGHT)
                x = x + offsetX_ + bw;
            else
                x = x - offsetX_ - popup_->getWidth();
            y += offsetY_;
            break;
        case MENU_BUTTON_POPUP_UP:
        default: {
            const bool down = (options_ & MENU_BUTTON_POPUP_MASK) == MENU_BUTTON_POPUP_DOWN;
            // A popup below uses its default height even when it does not fit its content, and the
            // test for room below relies on this value.
            if (down) height = popup_->getDefaultHeight(0);
            if (far && centre)
                width = bw;
            else if (far)
                x = x + bw - width;
            else if (centre)
                x += (bw - width) / 2;
            x += offsetX_;
            if (!down) {
                y = y - offsetY_ - popup_->getHeight();
            } else {
                // With the button at y 700, 20 high, an offset of 2, a popup 100 high and a limit
                // of 768, y becomes 722. As 822 exceeds 768, 124 is taken off, giving 598: the
                // popup ends at 698, again 2 away from the button.
                y = y + offsetY_ + bh;
                // No room below: above the button.
                if (y + height > rootHeight) y = y - (offsetY_ + bh + offsetY_ + height);
            }
            break;
        }
    }
}

// The theme draws the button only if the skinned option is set, a theme exists and it reports
// success. In all other cases the normal painting runs, so the button never stays blank for lack
// of a theme.
void FXMenuButton::paintSkinned(FXPaintDevice* d, const FXRectangle& area) {
    if (options_ & MENU_BUTTON_SKINNED) {
        FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
        if (theme && theme->paintMenuButton(d, this)) return;
    }
    paint(d, area);
}

void FXMenuButton::paint(FXPaintDevice* d, const FXRectangle& area) {
    const int32_t b = borderWidth_, w = getWidth(), h = getHeight();
    // A disabled button does not get the pressed background or border, even while posted_ is set.
    const bool lit = isEnabled() && posted_;
    auto raisedLook = [&] {
        d->setForeground(getBackColor());
        d->fillRectangle(b, b, w - 2 * b, h - 2 * b);
        if (options_ & 0x4000u)
            paintThickRaisedBorder(d, 0, 0, w, h);
        else
            paintRaisedBorder(d, 0, 0, w, h);
    };
    auto sunkenLook = [&] {
        d->setForeground(lightColour_.color());
        d->fillRectangle(b, b, w - 2 * b, h - 2 * b);
        if (options_ & 0x4000u)
            paintThickSunkenBorder(d, 0, 0, w, h);
        else
            paintSunkenBorder(d, 0, 0, w, h);
    };
    if (!(options_ & 0x3000u)) {
        d->setForeground(lit ? lightColour_.color() : getBackColor());
        d->fillRectangle(0, 0, w, h);
    } else if (options_ & MENU_BUTTON_FLAT) {
        // A flat button is raised only while the pointer is over it and it is not posted. It is
        // sunken while posted and has no border otherwise, which is why entering and leaving must
        // repaint it.
        const bool over = getApp() && getApp()->getCursorWindow() == this;
        if (isEnabled() && over && !posted_)
            raisedLook();
        else if (lit)
            sunkenLook();
        else {
            d->setForeground(getBackColor());
            d->fillRectangle(0, 0, w, h);
        }
    } else if (lit) {
        sunkenLook();
    } else {
        raisedLook();
    }
    // The arrow (or icon) placed as the label places its content when it
    // has no text.
    int32_t aw = 0, ah = 0;
    contentSize(aw, ah);
    const int32_t left = b + paddingLeft_, top = b + paddingTop_;
    const int32_t right = w - b - paddingRight_, bottom = h - b - paddingBottom_;
    int32_t ix = left, iy = top;
    // Neither bit centres the content: with a left edge of 5, a right edge of 95 and an arrow 11
    // wide, ix is 5 + 79 / 2 = 44. Both bits keep it at the left, unless the icon is set to be on
    // the right of the text.
    switch (options_ & (LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT)) {
        case 0:
            ix = left + (right - left - aw) / 2;
            break;
        case LABEL_ALIGN_RIGHT:
            ix = right - aw;
            break;
        case LABEL_ALIGN_LEFT | LABEL_ALIGN_RIGHT:
            if ((options_ & (LABEL_ICON_LEFT | LABEL_ICON_RIGHT)) == LABEL_ICON_RIGHT)
                ix = right - aw;
            break;
        default:
            break;
    }
    switch (options_ & (LABEL_ALIGN_TOP | LABEL_ALIGN_BOTTOM)) {
        case 0:
            iy = top + (bottom - top - ah) / 2;
            break;
        case LABEL_ALIGN_BOTTOM:
            iy = bottom - ah;
            break;
        case LABEL_ALIGN_TOP | LABEL_ALIGN_BOTTOM:
            if ((options_ & (LABEL_ICON_ABOVE | LABEL_ICON_BELOW)) == LABEL_ICON_BELOW)
                iy = bottom - ah;
            break;
        default:
            break;
    }
    // Moving the arrow or icon one pixel right and down makes it look pushed in along with the
    // button.
    if (posted_) {
        ix += 1;
        iy += 1;
    }
    if (icon_) {
        // Drawn opaque unless the button is windowless; an icon with its
        // masks shows sunken while the button is disabled.
        const uint32_t saved = icon_->getOptions();
        // The opaque option is set on the icon object itself, so the options saved above have to
        // be put back after drawing. Otherwise the change would show wherever else the same icon
        // is drawn.
        if (!isWindowless()) icon_->setOptions(saved | IMAGE_OPAQUE);
        const auto* icon = dynamic_cast<const FXIcon*>(icon_);
        // Only an FXIcon that has its back end and both masks can go through the icon calls;
        // anything else is drawn as a plain image and looks the same when disabled.
        const bool masked = icon && icon->backEnd() && icon->shapeMask() && icon->darkMask();
        if (!masked)
            d->drawImage(icon_, ix, iy);
        else if (isEnabled())
            d->drawIcon(icon, ix, iy);
        else
            d->drawIconSunken(icon, ix, iy);
        icon_->setOptions(saved);
    } else if (!(options_ & MENU_BUTTON_NO_ARROW)) {
        d->setForeground(isEnabled() ? textColour_.color() : darkColour_.color());
        // The points are 16-bit, hence the casts. The default case points down: from (44, 10) it
        // joins (45, 10), (49, 15) and (54, 10), within the 11 by 5 area from contentSize.
        FXPoint p[3];
        switch (options_ & MENU_BUTTON_POPUP_MASK) {
            case MENU_BUTTON_POPUP_UP:
                p[0] = {int16_t(ix + 5), int16_t(iy - 1)};
                p[1] = {int16_t(ix), int16_t(iy + 5)};
                p[2] = {int16_t(ix + 11), int16_t(iy + 5)};
                break;
            case MENU_BUTTON_POPUP_LEFT:
                p[0] = {int16_t(ix + 5), int16_t(iy)};
                p[1] = {int16_t(ix + 5), int16_t(iy + 10)};
                p[2] = {int16_t(ix), int16_t(iy + 5)};
                break;
            case MENU_BUTTON_POPUP_RIGHT:
                p[0] = {int16_t(ix), int16_t(iy)};
                p[1] = {int16_t(ix), int16_t(iy + 10)};
                p[2] = {int16_t(ix + 5), int16_t(iy + 5)};
                break;
            default:
                p[0] = {int16_t(ix + 1), int16_t(iy)};
                p[1] = {int16_t(ix + 5), int16_t(iy + 5)};
                p[2] = {int16_t(ix + 10), int16_t(iy)};
                break;
        }
        d->fillPolygon(p, 3);
    }
    if (!labelText_.empty() && font_) {
        // If a measure is still pending, the text is laid out for the current width first, so that
        // drawText does not work from an outdated layout.
        if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
        d->setTextFont(font_);
        if (isEnabled()) {
            d->setForeground(textColour_.color());
            drawText(d, area, true);
            // The focus frame lies 2 pixels inside the border on each side: with a width of 100
            // and a border of 2 it starts at 4 and is 92 wide.
            if (hasFocus()) paintFocusBorder(d, b + 2, b + 2, w - 2 * b - 4, h - 2 * b - 4);
        } else {
            // Etched: light first, dark over it at the same place.
            d->setForeground(lightColour_.color());
            drawText(d, area, true);
            d->setForeground(darkColour_.color());
            drawText(d, area, true);
        }
    }
}

int32_t FXMenuButton::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    // A zero result means that the update went unanswered, so the auto options apply. The shown()
    // test keeps an already hidden button from asking for a new layout on each further update.
    if (!FXWindow::onUpdate(sender, sel, data)) {
        if ((options_ & MENU_BUTTON_AUTO_HIDE) && shown()) {
            hide();
            recalc();
        }
        if (options_ & MENU_BUTTON_AUTO_DISABLE) disable();
    }
    return 1;
}

// Only a flat button or a theme that asks for it changes its look under the pointer; the others
// are spared the repaint.
bool FXMenuButton::repaintsOnHover() {
    FXTheme* theme = getApp() ? getApp()->getTheme() : nullptr;
    return isEnabled() && ((options_ & MENU_BUTTON_FLAT) || (theme && theme->repaintOnHover(0)));
}

int32_t FXMenuButton::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    if (repaintsOnHover()) update();
    return 1;
}

int32_t FXMenuButton::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    FXEventRecord* e = EventOf(data);
    // Once the pointer is outside both button and popup, other windows would get the mouse events.
    // The grab brings them here, so that a press elsewhere reaches onButtonPress and closes the
    // popup.
    if (e && popup_ && popup_->shown() && !grabbed() && outsideBoth(e->rootX, e->rootY)) grab();
    if (repaintsOnHover()) update();
    return 1;
}

int32_t FXMenuButton::onMotion(FXObject*, FXSelector, void* data) {
    FXEventRecord* e = EventOf(data);
    if (!posted_ || !popup_ || !e) return 0;
    // The grab is given up over the popup so that its entries get the mouse events themselves, and
    // taken again when the pointer moves off it. Without an open popup the motion is left
    // unhandled.
    if (popup_->contains(e->rootX, e->rootY)) {
        if (grabbed()) ungrab();
    } else if (!grabbed()) {
        grab();
    }
    return 1;
}

int32_t FXMenuButton::onFocusChange(FXObject* sender, FXSelector sel, void* data) {
    if (FXSELTYPE(sel) == MsgFocusIn)
        FXWindow::onFocusIn(sender, sel, data);
    else
        FXWindow::onFocusOut(sender, sel, data);
    const int32_t b = borderWidth_;
    // The focus frame is drawn inside the border, so the border itself needs no repaint.
    updateRect(b, b, getWidth() - 2 * b, getHeight() - 2 * b);
    return 1;
}

int32_t FXMenuButton::onUngrabbed(FXObject* sender, FXSelector sel, void* data) {
    onForward(sender, sel, data);
    // When the mouse grab is lost, presses outside can no longer be seen here, so the popup is
    // closed rather than left open. The pressed state ends too, and updates are allowed again.
    handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    return 1;
}

int32_t FXMenuButton::onButtonPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    // The target sees the press first and, by answering nonzero, can keep the popup from opening
    // or closing. Focus has already been requested by then.
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    FXEventRecord* e = EventOf(data);
    // With a grab, presses from anywhere arrive here, so the position must be checked. For a
    // button 80 wide, winX 79 is inside and 80 is not.
    const bool inside =
        e && e->winX >= 0 && e->winX < getWidth() && e->winY >= 0 && e->winY < getHeight();
    // Only a press inside an unposted button opens the popup. A second press on the button, or one
    // outside while the popup is open, closes it.
    if (!posted_ && inside) {
        if (isEnabled()) {
            handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), nullptr);
            flags_ |= WINFLAG_PRESSED;
        }
    } else {
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
    }
    // Updates stay off while the mouse button is down; onButtonRelease or onUngrabbed sets the
    // flag again.
    flags_ &= ~WINFLAG_UPDATE;
    return 1;
}

int32_t FXMenuButton::onButtonRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    flags_ &= ~WINFLAG_PRESSED;
    flags_ |= WINFLAG_UPDATE;
    const bool taken = getTarget() && getTarget()->handleMessage(
                                          this, FXSEL(MsgLeftButtonRelease, getSelector()), data);
    FXEventRecord* e = EventOf(data);
    // A release after a drag ends the press-drag-release way of choosing and closes the popup.
    // After a plain click without movement it stays open, so that an entry can be picked with a
    // second click. A target that handles the release prevents the closing.
    if (!taken && e && e->moved) handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
    return 1;
}

int32_t FXMenuButton::onKeyPress(FXObject*, FXSelector sel, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    // A shown popup gets the key before the target and before the button's own Return handling, so
    // Return can act on a popup entry instead of closing the popup.
    if (popup_ && popup_->shown() && popup_->handleMessage(popup_, sel, data)) return 1;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
        return 1;
    FXEventRecord* e = EventOf(data);
    if (e && e->code == FXKeys::Return) {
        if (!posted_) {
            if (isEnabled()) handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), nullptr);
        } else {
            handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
        }
        // Return counts as handled even when the button is disabled and nothing opens.
        return 1;
    }
    return 0;
}

int32_t FXMenuButton::onKeyRelease(FXObject*, FXSelector sel, void* data) {
    if (popup_ && popup_->shown() && popup_->handleMessage(popup_, sel, data)) return 1;
    if (!isEnabled()) return 0;
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    FXEventRecord* e = EventOf(data);
    // The release of a space key is taken without any action; other releases are left to the
    // caller.
    return e && (e->code == FXKeys::Space || e->code == FXKeys::KpSpace) ? 1 : 0;
}

// The hot key toggles the popup as Return does, but first asks for the focus and consults neither
// the popup nor the target.
int32_t FXMenuButton::onHotKeyPress(FXObject*, FXSelector, void* data) {
    flags_ &= ~WINFLAG_HOVER;
    handleMessage(this, FXSEL(MsgFocusSelf, 0), data);
    if (!posted_) {
        if (isEnabled()) handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), nullptr);
    } else {
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), nullptr);
    }
    return 1;
}

// The press has done all the work; the matching release is just marked as handled.
int32_t FXMenuButton::onHotKeyRelease(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXMenuButton::onCmdPost(FXObject*, FXSelector, void*) {
    if (popup_) {
        int32_t x = 0, y = 0, w = 0, h = 0;
        placement(x, y, w, h);
        // A Post while already posted moves and resizes the open popup without popping it up or
        // grabbing again.
        if (!posted_) {
            int32_t cx = 0, cy = 0;
            uint32_t buttons = 0;
            int32_t px = 0, py = 0;
            if (getParent()) getParent()->screenOrigin(px, py);
            int32_t sx = 0, sy = 0;
            screenOrigin(sx, sy);
            const bool known = getCursorPosition(cx, cy, buttons);
            // The cursor position is relative to the button, so its screen origin is added before
            // the test. The mouse is grabbed at once only if the pointer is already outside, as
            // when a key opened the popup; otherwise onLeave and onMotion take the grab when it is
            // needed.
            if (!grabbed() && known && outsideBoth(sx + cx, sy + cy)) grab();
            if (!grabbedKeyboard()) grabKeyboard();
            popup_->popup(this, x, y, w, h);
            posted_ = 1;
        } else {
            popup_->position(x, y, w, h);
        }
        update();
    }
    // The target is told of each Post command, even if there is no popup or it was already open.
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), nullptr);
    return 1;
}

int32_t FXMenuButton::onCmdUnpost(FXObject*, FXSelector, void* data) {
    // Undoes what onCmdPost set up: popup, keyboard grab, mouse grab, state. Repeated Unpost
    // commands, which several handlers send without checking, skip this part but still reach the
    // target.
    if (posted_) {
        if (popup_) popup_->popdown();
        if (grabbedKeyboard()) ungrabKeyboard();
        if (grabbed()) ungrab();
        posted_ = 0;
        update();
    }
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), data);
    return 1;
}
