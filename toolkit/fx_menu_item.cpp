#include "toolkit/fx_menu_item.h"

#include <algorithm>
#include <vector>

#include "graphics/region.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_utils.h"

namespace {

const FXMapEntry kCaptionMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXMenuCaption, onUpdate),
};

const FXMapEntry kCommandMap[] = {
    FXMAPFUNC(MsgEnter, 0, FXMenuCommand, onEnter),
    FXMAPFUNC(MsgLeave, 0, FXMenuCommand, onLeave),
    FXMAPFUNC(MsgActivate, 0, FXMenuCommand, onActivate),
    FXMAPFUNC(MsgDeactivate, 0, FXMenuCommand, onDeactivate),
    FXMAPFUNC(MsgLeftButtonPress, 0, FXMenuCommand, onButtonPress),
    FXMAPFUNC(MsgLeftButtonRelease, 0, FXMenuCommand, onButtonRelease),
    FXMAPFUNC(MsgKeyPress, 0, FXMenuCommand, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXMenuCommand, onKeyRelease),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXMenuCommand, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXMenuCommand, onHotKeyRelease),
    FXMAPFUNC(MsgCommand, FXWindow::Check, FXMenuCommand, onCmdCheck),
    FXMAPFUNC(MsgCommand, FXWindow::Uncheck, FXMenuCommand, onCmdUncheck),
    FXMAPFUNC(MsgCommand, FXMenuCommand::RadioOn, FXMenuCommand, onCmdRadioOn),
    FXMAPFUNC(MsgCommand, FXMenuCommand::RadioOff, FXMenuCommand, onCmdRadioOff),
    FXMAPFUNC(MsgCommand, FXWindow::SetValue, FXMenuCommand, onCmdSetValue),
    FXMAPFUNC(MsgCommand, FXWindow::SetIntValue, FXMenuCommand, onCmdSetIntValue),
    FXMAPFUNC(MsgCommand, FXWindow::GetIntValue, FXMenuCommand, onCmdGetIntValue),
    FXMAPFUNC(MsgCommand, FXMenuCommand::Accelerator, FXMenuCommand, onCmdAccel),
};

const FXMapEntry kSeparatorMap[] = {
    FXMAPFUNC(MsgUpdate, 0, FXMenuSeparator, onUpdate),
};

int32_t CodeOf(void* data) {
    return data ? static_cast<const FXEventRecord*>(data)->code : 0;
}

bool IsReturn(void* data) {
    const int32_t c = CodeOf(data);
    return c == 0xff0d || c == 0x7f8d;
}

// The shared check mark and radio dot: 16 x 48 RGBA, three 16 x 16 states
// from the top (normal, active, disabled at a third of the opacity).
int32_t gCreatedCommands = 0;
FXImage* gCheckMark = nullptr;
FXImage* gRadioDot = nullptr;

FXImage* MakeMark(FXApp* app, bool radio) {
    std::vector<uint8_t> px(size_t(16) * 48 * 4, 0);
    for (int32_t state = 0; state < 3; ++state) {
        const uint8_t alpha = state == 2 ? 0x55 : 0xFF;
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                bool on;
                if (radio) {
                    const int32_t dx = 2 * x - 15, dy = 2 * y - 15;
                    on = dx * dx + dy * dy <= 49;
                } else {
                    // Two strokes: down to (6, 11), then up to (12, 4).
                    on = (x >= 3 && x <= 6 && (y == x + 5 || y == x + 4)) ||
                         (x >= 6 && x <= 12 && (y == 17 - x || y == 16 - x));
                }
                if (!on) continue;
                uint8_t* p = &px[(size_t(state) * 16 + size_t(y)) * 64 + size_t(x) * 4];
                p[3] = alpha;
            }
    }
    auto* image = new FXImage(app, px.data(), IMAGE_KEEP | IMAGE_ALPHA, 16, 48);
    image->create();
    return image;
}

}  // namespace

// --- caption ---

FXIMPLEMENT(FXMenuCaption, FXLabel, kCaptionMap, sizeof(kCaptionMap) / sizeof(kCaptionMap[0]))

FXMenuCaption::FXMenuCaption(FXWindow* parent, const FXString& text, FXImage* icon,
                             uint32_t options)
    : FXLabel(parent, text, icon, options, 0, 0, 0, 0, 2, 2, 2, 2) {
    flags_ |= WINFLAG_SHOWN;
    if (FXApp* app = getApp()) {
        selBack_.assign(app->getColor(7));
        selText_.assign(app->getColor(8));
        hilite_.assign(app->getColor(2));
        shadow_.assign(app->getColor(3));
        setFont(app->getFont(3));
    }
    setBackColor(FXColorRef::makeColor(parent->getBackColor()));
    if (options & MENU_ITEM_CLIP_TEXT) setTextStyle(getTextStyle() | LABEL_TEXT_CLIP);
}

void FXMenuCaption::enable() {
    if (flags_ & WINFLAG_ENABLED) return;
    FXLabel::enable();
    update();
}

void FXMenuCaption::disable() {
    if (!(flags_ & WINFLAG_ENABLED)) return;
    FXLabel::disable();
    update();
}

void FXMenuCaption::layoutContent(int32_t width) {
    FXLabel::layoutContent(width);
    // Icons of menu items hang from the top.
    iy_ = int16_t(paddingTop_);
}

void FXMenuCaption::setActive(bool active) {
    if (active) {
        flags_ |= WINFLAG_ACTIVE;
        flags_ &= ~WINFLAG_UPDATE;
    } else {
        flags_ &= ~WINFLAG_ACTIVE;
        flags_ |= WINFLAG_UPDATE;
    }
    update();
}

namespace {
// Stores a colour that differs and repaints the window.
void SetColour(FXWindow* w, FXColorRef& colour, FXColor c) {
    if (colour.color() == c) return;
    colour.setColor(c);
    w->update();
}
}  // namespace

void FXMenuCaption::setSelBackColour(FXColor c) {
    SetColour(this, selBack_, c);
}

void FXMenuCaption::setSelTextColour(FXColor c) {
    SetColour(this, selText_, c);
}

void FXMenuCaption::setHiliteColour(FXColor c) {
    SetColour(this, hilite_, c);
}

void FXMenuCaption::setShadowColour(FXColor c) {
    SetColour(this, shadow_, c);
}

void FXMenuCaption::drawItemIcon(FXPaintDevice* d) {
    if (!icon_) return;
    const auto* icon = dynamic_cast<const FXIcon*>(icon_);
    const bool masked = icon && icon->backEnd() && icon->shapeMask() && icon->darkMask();
    if (masked && !isEnabled())
        d->drawIconSunken(icon, ix_, iy_);
    else if (masked && isActive())
        d->drawIconShaded(icon, ix_, iy_);
    else
        d->drawImage(icon_, ix_, iy_);
}

void FXMenuCaption::paintItem(FXPaintDevice* d, const FXRectangle& area, bool selected) {
    if (flags_ & WINFLAG_MEASURE) layoutContent(getWidth());
    const FXColor bg = selected ? selBack_.color() : getBackColor();
    d->setForeground(bg);
    d->fillRectangle(area.x, area.y, area.w, area.h);
    drawItemIcon(d);
    if (!labelText_.empty() && font_) {
        d->setTextFont(font_);
        if (!isEnabled())
            d->setForeground(shadow_.color());
        else if (isActive())
            d->setForeground(selText_.color());
        else
            d->setForeground(textColour_.color());
        d->setBackground(bg);
        drawText(d, area, true);
    }
}

void FXMenuCaption::paint(FXPaintDevice* d, const FXRectangle& area) {
    paintItem(d, area, isActive());
}

int32_t FXMenuCaption::onUpdate(FXObject* sender, FXSelector sel, void* data) {
    if (!FXWindow::onUpdate(sender, sel, data)) {
        if ((options_ & MENU_ITEM_AUTO_HIDE) && shown()) {
            hide();
            if (getParent()) getParent()->recalc();
        }
        if (options_ & MENU_ITEM_AUTO_DISABLE) disable();
    }
    return 1;
}

// --- command ---

FXIMPLEMENT(FXMenuCommand, FXMenuCaption, kCommandMap, sizeof(kCommandMap) / sizeof(kCommandMap[0]))

FXMenuCommand::FXMenuCommand(FXWindow* parent, const FXString& text, FXImage* icon,
                             FXObject* target, uint32_t selector, uint32_t options)
    : FXMenuCaption(parent, text, icon, options | 0x128000) {
    flags_ |= WINFLAG_ENABLED;
    setTarget(target);
    setSelector(selector);
    accelText_ = FXString::section(text, 1, u'\t');
    accelKey_ = fxparseaccelerator(accelText_);
    tipText_ = FXString();
    helpText_ = FXString::section(text, 2, u'\t');
    if (FXApp* app = getApp()) {
        if (options & MENU_ITEM_DEFAULT) {
            setFont(app->getFont(4));
            flags_ |= WINFLAG_DEFAULT;
        } else {
            setFont(app->getFont(3));
        }
    }
}

FXMenuCommand::~FXMenuCommand() {
    if (isCreated()) destroy();
}

int32_t FXMenuCommand::createdCount() {
    return gCreatedCommands;
}

void FXMenuCommand::create() {
    if (!isCreated() && !counted_) {
        counted_ = true;
        if (gCreatedCommands++ == 0) {
            if (!gCheckMark) gCheckMark = MakeMark(getApp(), false);
            if (!gRadioDot) gRadioDot = MakeMark(getApp(), true);
        }
        if (accelKey_) {
            // The table of the first window up from the owner of the pane.
            FXWindow* shell = findShell();
            for (FXWindow* w = shell ? shell->getOwner() : nullptr; w; w = w->getParent())
                if (w->getAccelTable()) {
                    accelTable_ = w->getAccelTable();
                    accelTable_->addAccel(accelKey_, this, FXSEL(MsgCommand, Accelerator), 0);
                    break;
                }
        }
    }
    FXMenuCaption::create();
}

void FXMenuCommand::destroy() {
    if (counted_) {
        counted_ = false;
        if (--gCreatedCommands == 0) {
            delete gCheckMark;
            delete gRadioDot;
            gCheckMark = gRadioDot = nullptr;
        }
    }
    FXMenuCaption::destroy();
    if (accelTable_) {
        accelTable_->removeAccel(accelKey_);
        accelTable_ = nullptr;
    }
}

int32_t FXMenuCommand::textAreaWidth(int32_t width) {
    int32_t w = FXLabel::textAreaWidth(width);
    if (!accelText_.empty() && font_)
        w -= font_->getTextWidth(accelText_.text(), accelText_.length()) + 8;
    return w;
}

int32_t FXMenuCommand::iconWidth() {
    return icon_ ? std::max(icon_->getWidth(), 22) : 22;
}

int32_t FXMenuCommand::getDefaultWidth() {
    int32_t w = FXLabel::getDefaultWidth();
    if (!accelText_.empty() && font_)
        w += 8 + font_->getTextWidth(accelText_.text(), accelText_.length());
    return w;
}

void FXMenuCommand::layout() {
    FXLabel::layout();
    if (!accelText_.empty() && font_) {
        accelX_ = int16_t(tx_ + tw_ + 8);
        accelY_ = ty_;
        accelW_ = int16_t(font_->getTextWidth(accelText_.text(), accelText_.length()));
        accelH_ = int16_t(font_->getFontHeight());
    }
}

void FXMenuCommand::setAccelText(const FXString& text) {
    if (FXString::compare(text, accelText_) == 0) return;
    accelText_ = text;
    recalc();
    update();
}

void FXMenuCommand::setFocus() {
    FXMenuCaption::setFocus();
    setActive(true);
}

void FXMenuCommand::killFocus() {
    FXMenuCaption::killFocus();
    setActive(false);
}

void FXMenuCommand::paint(FXPaintDevice* d, const FXRectangle& area) {
    const bool selected = isActive() && !(options_ & MENU_ITEM_UNDERLINE_ACTIVE);
    FXImage* mark = isChecked() ? gCheckMark : isRadioOn() ? gRadioDot : nullptr;
    FXImage* icon = icon_;
    // The mark takes the icon's place.
    if (mark) icon_ = nullptr;
    paintItem(d, area, selected);
    icon_ = icon;
    if (mark) {
        const int32_t state = !isEnabled() ? 2 : isActive() ? 1 : 0;
        const int32_t x = ix_ ? ix_ : 2;
        d->drawImage(FXRectangle{int16_t(x), iy_, 16, 16}, mark, 0, state * 16);
    }
    if (!accelText_.empty() && font_) {
        d->drawText(accelX_, accelY_ + font_->getFontAscent(), accelText_.text(),
                    uint32_t(accelText_.length()));
    }
}

void FXMenuCommand::enable() {
    if ((options_ & MENU_ITEM_HIDE_DISABLED) && !shown()) {
        show();
        if (getParent()) getParent()->recalc();
    }
    FXMenuCaption::enable();
}

void FXMenuCommand::disable() {
    if ((options_ & MENU_ITEM_HIDE_DISABLED) && shown()) {
        hide();
        if (getParent()) getParent()->recalc();
    }
    FXMenuCaption::disable();
}

void FXMenuCommand::setStateBit(uint32_t bit, bool on) {
    const uint32_t s = on ? (labelState_ | bit) : (labelState_ & ~bit);
    if (s == labelState_) return;
    labelState_ = s;
    update();
}

void FXMenuCommand::check() {
    setStateBit(MENU_ITEM_CHECKED, true);
}
void FXMenuCommand::uncheck() {
    setStateBit(MENU_ITEM_CHECKED, false);
}
void FXMenuCommand::setRadioOn() {
    setStateBit(MENU_ITEM_RADIO_ON, true);
}
void FXMenuCommand::setRadioOff() {
    setStateBit(MENU_ITEM_RADIO_ON, false);
}

void FXMenuCommand::fire() {
    if (FXObject* t = getTarget())
        t->handleMessage(this, FXSEL(MsgCommand, getSelector()), getUserData());
}

void FXMenuCommand::choose() {
    if (FXWindow* p = getParent())
        p->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), reinterpret_cast<void*>(1));
    fire();
}

int32_t FXMenuCommand::onEnter(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onEnter(sender, sel, data);
    if (FXWindow* p = getParent())
        for (FXWindow* c = p->getFirst(); c; c = c->getNext())
            if (c != this && (c->getFlags() & WINFLAG_ACTIVE))
                c->handleMessage(this, FXSEL(MsgDeactivate, 0), nullptr);
    if (isEnabled()) handleMessage(this, FXSEL(MsgActivate, 0), nullptr);
    return 1;
}

int32_t FXMenuCommand::onLeave(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onLeave(sender, sel, data);
    handleMessage(this, FXSEL(MsgDeactivate, 0), nullptr);
    return 1;
}

int32_t FXMenuCommand::onActivate(FXObject*, FXSelector, void* data) {
    if (!data) {
        setActive(true);
        if ((options_ & MENU_ITEM_UNDERLINE_ACTIVE) && !(labelState_ & 0x2)) {
            labelState_ |= 0x2;
            update();
        }
    }
    // Disabled commands accept it too: keyboard navigation stops on them.
    return 1;
}

int32_t FXMenuCommand::onDeactivate(FXObject*, FXSelector, void*) {
    setActive(false);
    if ((options_ & MENU_ITEM_UNDERLINE_ACTIVE) && (labelState_ & 0x2)) {
        labelState_ &= ~0x2u;
        update();
    }
    return 1;
}

int32_t FXMenuCommand::onButtonPress(FXObject*, FXSelector, void*) {
    return isEnabled() ? 1 : 0;
}

int32_t FXMenuCommand::onButtonRelease(FXObject*, FXSelector, void*) {
    const bool wasActive = isActive();
    if (!isEnabled()) return 0;
    if (FXWindow* p = getParent())
        p->handleMessage(this, FXSEL(MsgCommand, FXPopup::Unpost), reinterpret_cast<void*>(1));
    if (wasActive) fire();
    return 1;
}

int32_t FXMenuCommand::onKeyPress(FXObject*, FXSelector, void* data) {
    if (!isEnabled() || !IsReturn(data)) return 0;
    choose();
    return 1;
}

int32_t FXMenuCommand::onKeyRelease(FXObject*, FXSelector, void* data) {
    return isEnabled() && IsReturn(data) ? 1 : 0;
}

int32_t FXMenuCommand::onHotKeyPress(FXObject*, FXSelector, void*) {
    if (!isEnabled()) return 1;
    handleMessage(this, FXSEL(MsgDeactivate, 0), nullptr);
    choose();
    return 1;
}

int32_t FXMenuCommand::onHotKeyRelease(FXObject*, FXSelector, void*) {
    return 1;
}

int32_t FXMenuCommand::onCmdCheck(FXObject*, FXSelector, void*) {
    check();
    return 1;
}
int32_t FXMenuCommand::onCmdUncheck(FXObject*, FXSelector, void*) {
    uncheck();
    return 1;
}
int32_t FXMenuCommand::onCmdRadioOn(FXObject*, FXSelector, void*) {
    setRadioOn();
    return 1;
}
int32_t FXMenuCommand::onCmdRadioOff(FXObject*, FXSelector, void*) {
    setRadioOff();
    return 1;
}
int32_t FXMenuCommand::onCmdSetValue(FXObject*, FXSelector, void* data) {
    setStateBit(MENU_ITEM_CHECKED, data != nullptr);
    return 1;
}
int32_t FXMenuCommand::onCmdSetIntValue(FXObject*, FXSelector, void* data) {
    if (data) setStateBit(MENU_ITEM_CHECKED, *static_cast<const int32_t*>(data) != 0);
    return 1;
}
int32_t FXMenuCommand::onCmdGetIntValue(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<int32_t*>(data) = isChecked() ? 1 : 0;
    return 1;
}

int32_t FXMenuCommand::onCmdAccel(FXObject*, FXSelector, void*) {
    // The enabled flag alone: the menu is closed, the item not shown.
    if (!(flags_ & WINFLAG_ENABLED)) return 0;
    fire();
    return 1;
}

// --- separator ---

FXIMPLEMENT(FXMenuSeparator, FXWindow, kSeparatorMap,
            sizeof(kSeparatorMap) / sizeof(kSeparatorMap[0]))

FXMenuSeparator::FXMenuSeparator(FXWindow* parent, uint32_t options)
    : FXWindow(parent, options, 0, 0, 0, 0) {
    flags_ |= WINFLAG_SHOWN;
    if (FXApp* app = getApp()) {
        hilite_.assign(app->getColor(2));
        shadow_.assign(app->getColor(3));
    }
}

void FXMenuSeparator::setHiliteColour(FXColor c) {
    SetColour(this, hilite_, c);
}

void FXMenuSeparator::setShadowColour(FXColor c) {
    SetColour(this, shadow_, c);
}

void FXMenuSeparator::paint(FXPaintDevice* d, const FXRectangle& area) {
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    d->setForeground(shadow_.color());
    d->fillRectangle(1, 0, getWidth(), 1);
    d->setForeground(hilite_.color());
    d->fillRectangle(1, 1, getWidth(), 1);
}

int32_t FXMenuSeparator::onUpdate(FXObject*, FXSelector, void*) {
    FXWindow* pane = getParent();
    if (!pane || !pane->shown()) return 0;
    FXWindow* prev = getPrev();
    while (prev && !prev->shown()) prev = prev->getPrev();
    if (prev && !prev->isMemberOf(FXMenuSeparator::metaClassCell)) {
        if (!shown()) {
            show();
            pane->recalc();
        }
    } else if (shown()) {
        hide();
        pane->recalc();
    }
    return 1;
}

// --- stored form ---

namespace {

void SaveColour(FXStream& stream, const FXColorRef& colour) {
    stream.saveUInt64(colour.color());
}

void LoadColour(FXStream& stream, FXColorRef& colour) {
    uint64_t v = 0;
    stream.loadUInt64(v);
    colour.setColor(FXColor(v & 0xFFFFFFFFu));
}

}  // namespace

void FXMenuCaption::save(FXStream& stream) const {
    FXWindow::save(stream);
    FXString::save(stream, labelText_);
    FXString::save(stream, helpText_);
    stream.saveObject(icon_);
    stream.saveObject(font_);
    stream.saveUInt32(hotKeyCode_).saveInt32(hotKeyIndex_);
    SaveColour(stream, textColour_);
    SaveColour(stream, selBack_);
    SaveColour(stream, selText_);
    SaveColour(stream, hilite_);
    SaveColour(stream, shadow_);
}

void FXMenuCaption::load(FXStream& stream) {
    FXWindow::load(stream);
    FXString text, help;
    FXString::load(stream, text);
    FXString::load(stream, help);
    applyText(text);
    helpText_ = help;
    FXObject* icon = nullptr;
    FXObject* font = nullptr;
    stream.loadObject(icon);
    stream.loadObject(font);
    icon_ = dynamic_cast<FXImage*>(icon);
    if (auto* f = dynamic_cast<FXFont*>(font)) font_ = f;
    stream.loadUInt32(hotKeyCode_).loadInt32(hotKeyIndex_);
    // A stored offset outside the text underlines nothing.
    if (hotKeyIndex_ < -1 || hotKeyIndex_ >= labelText_.length()) hotKeyIndex_ = -1;
    LoadColour(stream, textColour_);
    LoadColour(stream, selBack_);
    LoadColour(stream, selText_);
    LoadColour(stream, hilite_);
    LoadColour(stream, shadow_);
    recalc();
}

void FXMenuCommand::save(FXStream& stream) const {
    FXMenuCaption::save(stream);
    FXString::save(stream, accelText_);
    stream.saveUInt32(accelKey_);
}

void FXMenuCommand::load(FXStream& stream) {
    // An entry made from the old key would be left behind in the table.
    if (accelTable_) {
        accelTable_->removeAccel(accelKey_);
        accelTable_ = nullptr;
    }
    FXMenuCaption::load(stream);
    FXString accel;
    FXString::load(stream, accel);
    accelText_ = accel;
    stream.loadUInt32(accelKey_);
}

void FXMenuSeparator::save(FXStream& stream) const {
    FXWindow::save(stream);
    SaveColour(stream, hilite_);
    SaveColour(stream, shadow_);
}

void FXMenuSeparator::load(FXStream& stream) {
    FXWindow::load(stream);
    LoadColour(stream, hilite_);
    LoadColour(stream, shadow_);
    update();
}
