/*
 * Turns pointer and key events on one menu bar entry into opening, closing and activating its
 * popup. The Post and Unpost commands carry a flag in their data pointer. A null Post opens the
 * popup and takes the keyboard, while a non-null one only asks. A null Unpost closes an open popup
 * but keeps the title active, while a non-null one ends the active state too. The title opens
 * itself but asks its parent to close, since the bar records which title is current and sends the
 * command back. Active state and keyboard grab end together, yet a title merely entered by the
 * pointer can be active without the grab.
 */
#include "toolkit/fx_menu_title.h"

#include <algorithm>

#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_composite.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_theme.h"

namespace {

const FXMapEntry kMenuTitleMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXMenuTitle, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXMenuTitle, onLeave),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXMenuTitle, onLeftPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXMenuTitle, onLeftRelease),
    FXMAPFUNC(MsgMiddleButtonPress, 0, FXMenuTitle, onOtherButton),
    FXMAPFUNC(MsgMiddleButtonRelease, 0, FXMenuTitle, onOtherButton),
    FXMAPFUNC(MsgRightButtonPress, 0, FXMenuTitle, onOtherButton),
    FXMAPFUNC(MsgRightButtonRelease, 0, FXMenuTitle, onOtherButton),
    FXMAPFUNC(MsgKeyPress, 0, FXMenuTitle, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXMenuTitle, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXMenuTitle, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXMenuTitle, onHotKeyRelease),
    FXMAPFUNC(MsgActivate, 0, FXMenuTitle, onActivate),
    FXMAPFUNC(MsgDeactivate, 0, FXMenuTitle, onDeactivate),
    FXMAPFUNC(MsgFocusNext, 0, FXMenuTitle, onFocusNext),
    FXMAPFUNC(MsgCommand, FXPopup::Post, FXMenuTitle, onCmdPost),
    FXMAPFUNC(MsgCommand, FXPopup::Unpost, FXMenuTitle, onCmdUnpost),
};

constexpr int32_t kEscape = 0xFF1B, kF10 = 0xFFC7;

// Packs a small flag into the data pointer of a message: Word(0) is null and Word(1) is not. The
// result is no address, so a handler of Post or Unpost may test it but must not read through it.
void* Word(intptr_t v) {
    return reinterpret_cast<void*>(v);
}

bool Opening(int32_t code) {
    return code == FXKeys::Return || code == FXKeys::KpEnter || code == FXKeys::Up ||
           code == FXKeys::Down || code == FXKeys::KpUp || code == FXKeys::KpDown;
}

bool Moving(int32_t code) {
    return code == FXKeys::Left || code == FXKeys::KpLeft || code == FXKeys::Right ||
           code == FXKeys::KpRight;
}

// The pane's active entry: its first child marked active.
FXWindow* ActiveEntry(FXPopup* pane) {
    if (!pane) return nullptr;
    for (FXWindow* c = pane->getFirst(); c; c = c->getNext())
        if (c->getFlags() & WINFLAG_ACTIVE) return c;
    return nullptr;
}

}  // namespace

FXIMPLEMENT(FXMenuTitle, FXMenuCaption, kMenuTitleMap,
            sizeof(kMenuTitleMap) / sizeof(kMenuTitleMap[0]))

FXMenuTitle::FXMenuTitle() {
    flags_ |= WINFLAG_ENABLED;
}

FXMenuTitle::FXMenuTitle(FXWindow* parent, const FXString& text, FXImage* icon, FXPopup* popup,
                         uint32_t options)
    : FXMenuCaption(parent, text, icon, options), popup_(popup) {
    flags_ |= WINFLAG_ENABLED;
    if (FXApp* app = getApp()) textColour_.assign(app->getColor(6));
}

// Climbs from the entry to the root and looks for the popup among the root's direct children. The
// popup is compared but never read, so a pointer to a deleted one may be passed in; a null entry
// or popup gives false.
bool FXMenuTitle::popupLives(const FXWindow* entry, const FXPopup* popup) {
    if (!entry || !popup) return false;
    const FXWindow* root = entry;
    while (root->getParent()) root = root->getParent();
    for (const FXWindow* c = root->getFirst(); c; c = c->getNext())
        if (c == popup) return true;
    return false;
}

// popupLives has to stand first in the condition, because shown() reads the popup, which may
// already be deleted by now.
FXMenuTitle::~FXMenuTitle() {
    // A title deleted while its menu is open takes the menu down first; the
    // bar forgets the title when it leaves it.
    if (popupLives(this, popup_) && popup_->shown()) popup_->popdown();
    if (grabbedKeyboard()) ungrabKeyboard();
    if (options_ & MENU_OWNS_POPUP) delete popup_;
    popup_ = nullptr;
}

void FXMenuTitle::create() {
    FXMenuCaption::create();
    if (popup_) popup_->create();
}

void FXMenuTitle::detach() {
    FXMenuCaption::detach();
    if (popup_) popup_->detach();
}

// Only an owned popup is destroyed along with the title, and before the title's own part. One that
// is not owned is left as it is, although create and detach do reach it.
void FXMenuTitle::destroy() {
    if ((options_ & MENU_OWNS_POPUP) && popup_) popup_->destroy();
    FXMenuCaption::destroy();
}

FXIcon* FXMenuTitle::titleIcon() const {
    return dynamic_cast<FXIcon*>(icon_);
}

// The gap of 5 counts only when there is both an icon and a text. A text of 40 with an icon of 16
// gives 40 + 16 + 5 + 12 = 73; the text alone gives 52.
int32_t FXMenuTitle::getDefaultWidth() {
    const int32_t tw = (font_ && !labelText_.empty())
                           ? font_->getTextWidth(labelText_.text(), labelText_.length())
                           : 0;
    const int32_t iw = icon_ ? icon_->getWidth() : 0;
    return tw + iw + (iw && tw ? 5 : 0) + 12;
}

// The taller of text and icon decides: a font height of 14 and an icon of 16 give 16 + 4 = 20.
// Without a font or a label the text counts as 0.
int32_t FXMenuTitle::getDefaultHeight(int32_t) {
    const int32_t th = (font_ && !labelText_.empty()) ? font_->getFontHeight() : 0;
    int32_t ih = 0;
    if (auto* icon = dynamic_cast<FXIcon*>(icon_))
        ih = icon->getStateHeight();
    else if (icon_)
        ih = icon_->getHeight();
    return std::max(th, ih) + 4;
}

void FXMenuTitle::paint(FXPaintDevice* device, const FXRectangle& area) {
    paintItem(device, area, isActive());
}

void FXMenuTitle::paintSkinned(FXPaintDevice* device, const FXRectangle& area) {
    FXApp* app = getApp();
    FXTheme* theme = app ? app->getTheme() : nullptr;
    // A theme that returns false has not drawn the title, so the plain look is painted instead, as
    // it is without an app or a theme.
    if (theme && theme->paintMenuTitle(device, this)) return;
    paint(device, area);
}

// The point is in the parent's coordinates. An open popup counts as part of the title, which lets
// the bar treat a pointer over the menu as still inside.
bool FXMenuTitle::contains(int32_t x, int32_t y) const {
    if (FXWindow::contains(x, y)) return true;
    if (!popup_ || !popup_->shown() || !getParent()) return false;
    int32_t px = 0, py = 0;
    getParent()->screenOrigin(px, py);
    // The popup hangs on the root, so it needs screen coordinates: with the parent at (100, 50),
    // the point (10, 30) is tested as (110, 80).
    return popup_->contains(x + px, y + py);
}

void FXMenuTitle::save(FXStream& stream) const {
    FXMenuCaption::save(stream);
    stream.saveObject(popup_);
}

void FXMenuTitle::load(FXStream& stream) {
    FXMenuCaption::load(stream);
    FXObject* popup = nullptr;
    stream.loadObject(popup);
    // A loaded object of another class leaves popup_ null, and the title then works as one without
    // a menu.
    popup_ = dynamic_cast<FXPopup*>(popup);
    stream.dropLoaded(popup, popup_);
}

// False without a popup. The key and focus handlers use popup_ right after this test without a
// null check of their own.
bool FXMenuTitle::isPosted() const {
    return popup_ && popup_->shown();
}

void FXMenuTitle::deactivatePaneEntry() {
    if (FXWindow* entry = ActiveEntry(popup_))
        entry->handleMessage(this, FXSEL(MsgDeactivate, 0), nullptr);
}

int32_t FXMenuTitle::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    // The bar decides what entering means: it only highlights this title when no menu is open, and
    // opens this title's menu when another one's was.
    if (isEnabled() && getParent())
        getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(1));
    update();
    return 1;
}

int32_t FXMenuTitle::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    // An open menu stays when the pointer leaves the title, since the way to its entries leads out
    // of it.
    if (isEnabled() && isActive() && !isPosted() && getParent())
        getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(1));
    update();
    return 1;
}

int32_t FXMenuTitle::onLeftPress(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonPress, getSelector()), data))
        return 1;
    if (!isPosted())
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0));
    else if (getParent())
        getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(1));
    return 1;
}

int32_t FXMenuTitle::onLeftRelease(FXObject*, FXSelector, void* data) {
    if (!isEnabled()) return 0;
    if (getTarget() &&
        getTarget()->handleMessage(this, FXSEL(MsgLeftButtonRelease, getSelector()), data))
        return 1;
    const auto* e = static_cast<const FXEventRecord*>(data);
    // The event pointer serves as the non-null flag here, so the title is also deactivated. A
    // release without moved set leaves the menu open after a plain click.
    if (e && e->moved && getParent())
        getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), data);
    return 1;
}

int32_t FXMenuTitle::onOtherButton(FXObject*, FXSelector, void*) {
    return 0;
}

// Offers a key to the shell's accelerator table, but only while this title holds the keyboard with
// its menu closed. Returns 1 when the table took it. Presses pass testText, so that only keys with
// a first character above 0x20 are changed; releases skip that test.
int32_t FXMenuTitle::accelPass(FXObject* sender, FXSelector sel, FXEventRecord* e, bool testText) {
    FXWindow* shell = findShell();
    FXAccelTable* table = shell ? shell->getAccelTable() : nullptr;
    if (!e || isPosted() || !grabbedKeyboard() || !table) return 0;
    // The changes go into a copy, as the caller's event must keep its own code and state.
    FXEventRecord copy = *e;
    const bool plain =
        !(copy.state & 0x4u) && (!testText || (!copy.text.empty() && copy.text.charAt(0) > 0x20));
    if (plain) {
        // A plain letter reaches the menu hot keys as Alt plus the letter.
        copy.code &= 0x7FFFFFFF;
        copy.state |= 0x8u;
    }
    return table->handleMessage(sender, sel, &copy) ? 1 : 0;
}

int32_t FXMenuTitle::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    auto* e = static_cast<FXEventRecord*>(data);
    if (isEnabled()) {
        if (getTarget() &&
            getTarget()->handleMessage(this, FXSEL(MsgKeyPress, getSelector()), data))
            return 1;
        // The open menu sees the key before the bar does, so Left and Right change titles only
        // when the popup has not used them.
        if (isPosted() && popup_->handleMessage(sender, sel, data)) return 1;
    }
    const int32_t code = e ? e->code : 0;
    FXWindow* bar = getParent();
    if (Moving(code) && bar) {
        const bool left = code == FXKeys::Left || code == FXKeys::KpLeft;
        // The bar switches titles during this call, so the loop below already finds the new one
        // active.
        bar->handleMessage(this, FXSEL(left ? MsgFocusPrev : MsgFocusNext, 0), data);
        // The bar's title now active opens into its menu when one was open.
        for (FXWindow* c = bar->getFirst(); c; c = c->getNext())
            if (c->getFlags() & WINFLAG_ACTIVE) {
                c->handleMessage(this, FXSEL(MsgFocusNext, 0), nullptr);
                break;
            }
        return 1;
    }
    return accelPass(sender, sel, e, true);
}

int32_t FXMenuTitle::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    auto* e = static_cast<FXEventRecord*>(data);
    if (!isEnabled()) return accelPass(sender, sel, e, false);
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(MsgKeyRelease, getSelector()), data))
        return 1;
    if (isPosted() && popup_->handleMessage(sender, sel, data)) return 1;
    const int32_t code = e ? e->code : 0;
    // Return, Enter, Up and Down open the menu on release, then FocusNext moves on into the pane.
    // If the menu is already open, Post leaves it so and only the move happens.
    if (Opening(code)) {
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0));
        handleMessage(this, FXSEL(MsgFocusNext, 0), nullptr);
        return 1;
    }
    // The move was made on the press, so the release is just swallowed.
    if (Moving(code)) return 1;
    // Escape works in two steps: with the menu open the null flag closes it and keeps the title
    // active, and the next Escape deactivates the title. F10 below does both at once.
    if (code == kEscape) {
        if (getParent())
            getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(0));
        return 1;
    }
    if (code == kF10) {
        if (getParent())
            getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), Word(1));
        return 1;
    }
    return accelPass(sender, sel, e, false);
}

// The key counts as used even when the title is disabled.
int32_t FXMenuTitle::onHotKeyPress(FXObject*, FXSelector, void*) {
    if (isEnabled()) {
        handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(0));
        handleMessage(this, FXSEL(MsgFocusNext, 0), nullptr);
    }
    return 1;
}

int32_t FXMenuTitle::onHotKeyRelease(FXObject*, FXSelector, void*) {
    return 0;
}

int32_t FXMenuTitle::onActivate(FXObject*, FXSelector, void* data) {
    if (isActive()) return 0;
    flags_ |= WINFLAG_ACTIVE;
    // The bar passes a non-null flag when the keyboard should come along, as after a hot key or
    // from a title that held it.
    if (data && !grabbedKeyboard()) grabKeyboard();
    update();
    return 1;
}

int32_t FXMenuTitle::onDeactivate(FXObject*, FXSelector, void*) {
    if (!isActive()) return 0;
    flags_ &= ~WINFLAG_ACTIVE;
    if (grabbedKeyboard()) ungrabKeyboard();
    update();
    return 1;
}

int32_t FXMenuTitle::onFocusNext(FXObject*, FXSelector sel, void* data) {
    if (!isPosted()) return 0;
    // The old active entry is cleared before the popup handles the move.
    deactivatePaneEntry();
    return popup_->handleMessage(this, sel, data);
}

int32_t FXMenuTitle::onCmdPost(FXObject*, FXSelector, void* data) {
    // The bar's query: a title always answers yes.
    if (data) return 1;
    if (popup_ && !popup_->shown()) {
        int32_t x = 0, y = 0;
        screenOrigin(x, y);
        // One row less than the full height makes the popup overlap the title's bottom row: a
        // title at screen y 100 with height 22 opens its menu at 121.
        popup_->popup(getParent(), x, y + getHeight() - 1, 0, 0);
        deactivatePaneEntry();
        // This makes the title current in the bar, which deactivates the previous title and so
        // frees its keyboard grab before this one takes the keyboard below.
        if (getParent())
            getParent()->handleMessage(this, FXSEL(MsgCommand, FXPopup::Post), Word(1));
    }
    flags_ |= WINFLAG_ACTIVE;
    if (!grabbedKeyboard()) grabKeyboard();
    update();
    return 1;
}

int32_t FXMenuTitle::onCmdUnpost(FXObject*, FXSelector, void* data) {
    if (isPosted()) {
        deactivatePaneEntry();
        popup_->popdown();
        update();
        // The answer 1 tells the bar that a menu was open, and the title stays active with its
        // grab. A second null Unpost finds the menu closed, falls through and deactivates.
        if (!data) return 1;
    }
    flags_ &= ~WINFLAG_ACTIVE;
    if (grabbedKeyboard()) ungrabKeyboard();
    update();
    return 0;
}
