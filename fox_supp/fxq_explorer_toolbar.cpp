#include "fox_supp/fxq_explorer_toolbar.h"

#include <algorithm>

#include "processor/catalogue.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_arrow_button.h"
#include "toolkit/fx_font.h"
#include "toolkit/fx_image.h"
#include "toolkit/fx_menu_item.h"
#include "toolkit/fx_paint_device.h"
#include "toolkit/fx_popup.h"
#include "toolkit/fx_separator.h"
#include "toolkit/fx_window_settings.h"

namespace {

using Panel = FXQExplorerToolbarPanel;
using Bar = FXQExplorerToolbar;
using Button = FXQExplorerButton;
using Combo = FXQExplorerComboButton;

const FXMapEntry kPanelMap[] = {
    FXMAPFUNCS(MsgUpdate, Panel::SmallIcons, Panel::LargeIcons, Panel, onUpdIconSize),
    FXMAPFUNCS(MsgCommand, Panel::SmallIcons, Panel::LargeIcons, Panel, onCmdIconSize),
    FXMAPFUNC(MsgUpdate, Panel::TextLabels, Panel, onUpdLabels),
    FXMAPFUNC(MsgCommand, Panel::TextLabels, Panel, onCmdLabels),
    FXMAPFUNC(MsgCommand, Panel::ScrollRight, Panel, onCmdScrollRight),
    FXMAPFUNC(MsgCommand, Panel::ScrollLeft, Panel, onCmdScrollLeft),
    FXMAPFUNC(MsgRightButtonPress, 0, Panel, onRightPress),
};

const FXMapEntry kBarMap[] = {
    FXMAPFUNC(MsgRightButtonPress, 0, Bar, onRightPress),
    FXMAPFUNC(MsgCommand, Bar::QueryTitle, Bar, onCmdQueryTitle),
    FXMAPFUNC(MsgUpdate, FXWindow::ToggleShown, Bar, onUpdToggleShown),
};

const FXMapEntry kButtonMap[] = {
    FXMAPFUNC(MsgRightButtonPress, 0, Button, onRightPress),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, Button, onCmdSetText),
};

const FXMapEntry kComboMap[] = {
    FXMAPFUNC(MsgRightButtonPress, 0, Combo, onRightPress),
};

constexpr uint32_t kRightArrowOptions = 0x04C01804;
constexpr uint32_t kLeftArrowOptions = 0x04A01800;
constexpr uint32_t kMenuOptions = 0x04000000;
constexpr uint32_t kRadioOff = 11, kRadioOn = 12;
constexpr uint32_t kLabelsWithIcon = 0x8000 | 0x100000;  // left aligned, icon left

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// Field n of a tab-separated text.
FXString Field(const FXString& text, int32_t n) {
    const std::u16string s(text.text(), size_t(text.length()));
    size_t from = 0;
    for (int32_t i = 0; i < n; ++i) {
        const size_t tab = s.find(u'\t', from);
        if (tab == std::u16string::npos) return FXString();
        from = tab + 1;
    }
    const size_t end = s.find(u'\t', from);
    return FXString(s.substr(from, end == std::u16string::npos ? end : end - from).c_str());
}

bool RightAligned(FXWindow* w) {
    return (w->getLayoutHints() & HINT_FIXED_X) == HINT_RIGHT;
}

// The view mode of the panel two levels up (button, tool bar, panel).
uint32_t ModeAbove(FXWindow* button) {
    FXWindow* bar = button->getParent();
    auto* panel = bar ? dynamic_cast<Panel*>(bar->getParent()) : nullptr;
    return panel ? panel->getPanelMode() : 3;
}

FXImage* IconOf(uint32_t mode, FXImage* small, FXImage* medium, FXImage* large) {
    switch (mode & Panel::kSizeMask) {
        case 1:
            return small;
        case 2:
            return medium;
        default:
            return large;
    }
}

int32_t PassToParent(FXWindow* w, FXSelector sel, void* data) {
    FXWindow* p = w->getParent();
    return p ? p->handleMessage(w, sel, data) : 0;
}

void RefreshTree(FXWindow* w) {
    for (FXWindow* c = w->getFirst(); c; c = c->getNext()) {
        if (auto* b = dynamic_cast<Button*>(c))
            b->refreshWith(Panel::kLookChanged);
        else if (auto* k = dynamic_cast<Combo*>(c))
            k->refreshWith(Panel::kLookChanged);
        RefreshTree(c);
    }
}

}  // namespace

// --- panel ---

FXIMPLEMENT(FXQExplorerToolbarPanel, FXHorizontalFrame, kPanelMap,
            sizeof(kPanelMap) / sizeof(kPanelMap[0]))

FXQExplorerToolbarPanel::FXQExplorerToolbarPanel(FXWindow* parent, uint32_t options)
    : FXHorizontalFrame(parent, options, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) {
    left_ = new FXArrowButton(this, this, ScrollLeft, kLeftArrowOptions, 0, 0, 0, 0, 2, 2, 2, 2);
    right_ = new FXArrowButton(this, this, ScrollRight, kRightArrowOptions, 0, 0, 0, 0, 2, 2, 2, 2);
    left_->hide();
    right_->hide();
}

FXQExplorerToolbarPanel::~FXQExplorerToolbarPanel() {
    delete pane_;
    pane_ = nullptr;
}

void FXQExplorerToolbarPanel::destroy() {
    delete pane_;
    pane_ = nullptr;
    FXHorizontalFrame::destroy();
}

void FXQExplorerToolbarPanel::setPanelMode(uint32_t mode) {
    if (mode == mode_) return;
    mode_ = mode;
    refreshLook();
    recalc();
}

int32_t FXQExplorerToolbarPanel::available() const {
    return getWidth() - paddingLeft_ - paddingRight_ - 2 * borderWidth_;
}

void FXQExplorerToolbarPanel::refreshLook() {
    RefreshTree(this);
}

bool FXQExplorerToolbarPanel::layoutPass() {
    const int32_t b = borderWidth_;
    const int32_t innerLeft = paddingLeft_ + b, innerRight = getWidth() - paddingRight_ - b;
    const int32_t y = paddingTop_ + b;
    const int32_t h = std::max(getHeight() - paddingTop_ - paddingBottom_ - 2 * b, 0);
    FXWindow* last = nullptr;
    for (FXWindow* c = right_->getNext(); c; c = c->getNext())
        if (c->shown()) last = c;
    int32_t fromLeft = innerLeft + offset_, fromRight = innerRight + offset_;
    contents_ = 0;
    for (FXWindow* c = right_->getNext(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        int32_t w = c->getDefaultWidth();
        contents_ += w;
        if (c == last) {
            // The last child takes the rest of the inner area.
            const int32_t rest = RightAligned(c) ? fromRight - fromLeft : innerRight - fromLeft;
            if (w < rest) w = rest;
        }
        if (RightAligned(c)) {
            fromRight -= w;
            c->position(fromRight, y, w, h);
        } else {
            c->position(fromLeft, y, w, h);
            fromLeft += w;
        }
    }
    const int32_t avail = available();
    bool again = false;
    if (contents_ > avail) {
        if (contents_ + offset_ > avail) {
            right_->show();
            right_->raise();
        } else {
            right_->hide();
            if (offset_ != avail - contents_) {
                offset_ = avail - contents_;
                again = true;
            }
        }
    } else {
        left_->hide();
        right_->hide();
        if (offset_ != 0) {
            offset_ = 0;
            again = true;
        }
    }
    if (again) return false;
    if (offset_ < 0) {
        left_->show();
        left_->raise();
    } else {
        left_->hide();
    }
    const int32_t aw = right_->getDefaultWidth();
    left_->position(innerLeft, y, aw, h);
    right_->position(getWidth() - b - paddingRight_ - aw, y, aw, h);
    return true;
}

void FXQExplorerToolbarPanel::layout() {
    // Each repeat moves the offset to its bound: two passes settle it.
    for (int i = 0; i < 4 && !layoutPass(); ++i) {
    }
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQExplorerToolbarPanel::getDefaultWidth() {
    int32_t sum = 0;
    for (FXWindow* c = right_->getNext(); c; c = c->getNext())
        if (c->shown()) sum += c->getDefaultWidth();
    if (sum == 0) return 0;
    return sum + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

void FXQExplorerToolbarPanel::setScrollOffset(int32_t x) {
    const int32_t d = x - offset_;
    for (FXWindow* c = right_->getNext(); c; c = c->getNext())
        c->position(c->getX() + d, c->getY(), c->getWidth(), c->getHeight());
    offset_ = x;
    if (offset_ < 0) {
        left_->show();
        left_->raise();
    } else {
        left_->hide();
    }
    if (contents_ + offset_ > available()) {
        right_->show();
        right_->raise();
    } else {
        right_->hide();
    }
    update();
}

int32_t FXQExplorerToolbarPanel::onCmdScrollRight(FXObject*, FXSelector, void*) {
    setScrollOffset(std::max(offset_ - kScrollStep, available() - contents_));
    flags_ &= ~WINFLAG_HOVER;
    return 0;
}

int32_t FXQExplorerToolbarPanel::onCmdScrollLeft(FXObject*, FXSelector, void*) {
    setScrollOffset(std::min(offset_ + kScrollStep, 0));
    flags_ &= ~WINFLAG_HOVER;
    return 0;
}

int32_t FXQExplorerToolbarPanel::onUpdIconSize(FXObject* sender, FXSelector sel, void*) {
    if (!sender) return 0;
    const uint32_t size = FXSELID(sel) - 62;
    sender->handleMessage(
        this, FXSEL(MsgCommand, (mode_ & kSizeMask) == size ? kRadioOn : kRadioOff), nullptr);
    return 1;
}

int32_t FXQExplorerToolbarPanel::onCmdIconSize(FXObject*, FXSelector sel, void*) {
    const uint32_t size = FXSELID(sel) - 62;
    if ((mode_ & kSizeMask) == size) return 1;
    mode_ = (mode_ & ~kSizeMask) | size;
    refreshLook();
    offset_ = 0;
    recalc();
    return 1;
}

int32_t FXQExplorerToolbarPanel::onUpdLabels(FXObject* sender, FXSelector, void*) {
    if (!sender) return 0;
    sender->handleMessage(
        this, FXSEL(MsgCommand, (mode_ & ViewLabels) ? FXWindow::Check : FXWindow::Uncheck),
        nullptr);
    return 1;
}

int32_t FXQExplorerToolbarPanel::onCmdLabels(FXObject*, FXSelector, void*) {
    mode_ ^= ViewLabels;
    refreshLook();
    recalc();
    return 1;
}

bool FXQExplorerToolbarPanel::fillPopup(FXMenuPane* pane) {
    if (options_ & EXPLORERPANEL_NO_MENU) return false;
    int32_t entries = 0;
    for (FXWindow* c = right_->getNext(); c; c = c->getNext()) {
        if (!(c->getFlags() & WINFLAG_ENABLED)) continue;
        FXString title;
        if (!c->handleMessage(this, FXSEL(MsgCommand, Bar::QueryTitle), &title)) continue;
        // A tool bar that offers no show/hide entry answers its update by
        // hiding the entry.
        new FXMenuCommand(pane, title, nullptr, c, FXWindow::ToggleShown, kMenuOptions);
        ++entries;
    }
    if (entries) new FXMenuSeparator(pane);
    new FXMenuCommand(pane, Text(3883, u"&Small Icons"), nullptr, this, SmallIcons, kMenuOptions);
    new FXMenuCommand(pane, Text(3882, u"&Medium Icons"), nullptr, this, MediumIcons, kMenuOptions);
    new FXMenuCommand(pane, Text(3881, u"&Large Icons"), nullptr, this, LargeIcons, kMenuOptions);
    new FXMenuSeparator(pane);
    new FXMenuCommand(pane, Text(3884, u"&Text Labels"), nullptr, this, TextLabels, kMenuOptions);
    return true;
}

int32_t FXQExplorerToolbarPanel::onRightPress(FXObject*, FXSelector, void* data) {
    delete pane_;
    pane_ = new FXMenuPane(this);
    if (!fillPopup(pane_)) return 1;
    pane_->create();
    const auto* e = static_cast<const FXEventRecord*>(data);
    pane_->popup(nullptr, e ? e->rootX : 0, e ? e->rootY : 0);
    return 1;
}

bool FXQExplorerToolbarPanel::saveSettings() {
    FXWindowSettings settings(this);
    if (!settings.isValid()) return false;
    settings.writeIntEntry(u"ViewMode", int32_t(mode_));
    return true;
}

bool FXQExplorerToolbarPanel::loadSettings() {
    if (!FXHorizontalFrame::loadSettings()) return false;
    FXWindowSettings settings(this);
    setPanelMode(uint32_t(settings.readIntEntry(u"ViewMode", int32_t(mode_))));
    return true;
}

// --- tool bar ---

FXIMPLEMENT(FXQExplorerToolbar, FXToolbar, kBarMap, sizeof(kBarMap) / sizeof(kBarMap[0]))

FXQExplorerToolbar::FXQExplorerToolbar(FXWindow* parent, FXObject* observer, uint32_t options,
                                       int32_t x, int32_t y, int32_t width, int32_t height,
                                       int32_t paddingLeft, int32_t paddingRight,
                                       int32_t paddingTop, int32_t paddingBottom, int32_t spacingX,
                                       int32_t spacingY)
    : FXToolbar(parent, options, x, y, width, height, paddingLeft, paddingRight, paddingTop,
                paddingBottom, spacingX, spacingY),
      observer_(observer) {
    flags_ |= WINFLAG_ENABLED | WINFLAG_OWN_UPDATE;
}

void FXQExplorerToolbar::create() {
    FXToolbar::create();
    if (observer_ && !attached_) {
        attached_ = true;
        observer_->handleMessage(this, FXSEL(MsgCreated, 0), nullptr);
    }
}

void FXQExplorerToolbar::destroy() {
    if (observer_ && attached_) {
        attached_ = false;
        observer_->handleMessage(this, FXSEL(MsgDestroyed, 0), nullptr);
    }
    FXToolbar::destroy();
}

int32_t FXQExplorerToolbar::widestChild() {
    int32_t widest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) widest = std::max(widest, c->getDefaultWidth());
    return widest;
}

int32_t FXQExplorerToolbar::childWidth(FXWindow* child, int32_t widest) {
    if ((options_ & EXPLORERBAR_OWN_WIDTHS) || dynamic_cast<FXVerticalSeparator*>(child))
        return child->getDefaultWidth();
    return widest;
}

void FXQExplorerToolbar::layout() {
    const int32_t b = borderWidth_;
    int32_t x = paddingLeft_ + b;
    const int32_t y = paddingTop_ + b;
    const int32_t h = std::max(getHeight() - paddingTop_ - paddingBottom_ - 2 * b, 0);
    const int32_t widest = widestChild();
    for (FXWindow* c = getFirst(); c; c = c->getNext()) {
        if (!c->shown()) continue;
        const int32_t w = childWidth(c, widest);
        c->position(x, y, w, h);
        x += w + spacingX_;
    }
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXQExplorerToolbar::getDefaultWidth() {
    const int32_t widest = widestChild();
    int32_t sum = 0, shown = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) {
            sum += childWidth(c, widest) + spacingX_;
            ++shown;
        }
    if (!shown) return 0;
    return sum + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

int32_t FXQExplorerToolbar::getDefaultHeight(int32_t) {
    int32_t tallest = 0;
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (c->shown()) tallest = std::max(tallest, c->getDefaultHeight(c->getDefaultWidth()));
    return tallest + paddingTop_ + paddingBottom_ + 2 * borderWidth_;
}

void FXQExplorerToolbar::paint(FXPaintDevice* d, const FXRectangle& area) {
    if (!(options_ & EXPLORERBAR_LINE_FRAME)) {
        FXToolbar::paint(d, area);
        return;
    }
    d->setForeground(getBackColor());
    d->fillRectangle(area.x, area.y, area.w, area.h);
    const FXBorderColours c = borderColours();
    const int32_t w = getWidth(), h = getHeight();
    d->setForeground(c.light);
    d->drawLine(0, 0, w - 1, 0);
    d->drawLine(0, 0, 0, h - 1);
    d->setForeground(c.dark);
    d->drawLine(w - 1, 1, w - 1, h - 1);
}

int32_t FXQExplorerToolbar::onRightPress(FXObject*, FXSelector sel, void* data) {
    return PassToParent(this, sel, data);
}

int32_t FXQExplorerToolbar::onCmdQueryTitle(FXObject*, FXSelector, void* data) {
    if (data) *static_cast<FXString*>(data) = title_;
    return 1;
}

int32_t FXQExplorerToolbar::onUpdToggleShown(FXObject* sender, FXSelector, void*) {
    if (!sender) return 0;
    if (options_ & EXPLORERBAR_NO_TOGGLE) {
        // Hidden once: the hide command lays the menu out again, and every
        // update pass would start another.
        auto* w = dynamic_cast<FXWindow*>(sender);
        if (!w || w->shown())
            sender->handleMessage(this, FXSEL(MsgCommand, FXWindow::Hide), nullptr);
        return 1;
    }
    sender->handleMessage(this, FXSEL(MsgCommand, shown() ? FXWindow::Check : FXWindow::Uncheck),
                          nullptr);
    return 1;
}

// --- buttons ---

FXIMPLEMENT(FXQExplorerButton, FXButton, kButtonMap, sizeof(kButtonMap) / sizeof(kButtonMap[0]))

FXQExplorerButton::FXQExplorerButton(FXWindow* parent, const FXString& text, FXImage* smallIcon,
                                     FXImage* mediumIcon, FXImage* largeIcon, FXObject* target,
                                     uint32_t id, uint32_t options, int32_t x, int32_t y,
                                     int32_t width, int32_t height, int32_t paddingLeft,
                                     int32_t paddingRight, int32_t paddingTop,
                                     int32_t paddingBottom)
    : FXButton(parent, text, mediumIcon, target, id, options, x, y, width, height, paddingLeft,
               paddingRight, paddingTop, paddingBottom),
      small_(smallIcon),
      medium_(mediumIcon),
      large_(largeIcon),
      fullText_(text) {
    if (getTipText().empty()) setTipText(getText());
    setTextStyle(getTextStyle() | EXPLORERBUTTON_LIMITED);
}

FXQExplorerButton::~FXQExplorerButton() = default;

void FXQExplorerButton::setTextStyle(uint32_t style) {
    if (style & EXPLORERBUTTON_NO_BROWSER)
        flags_ &= ~WINFLAG_OWN_UPDATE;
    else
        flags_ |= WINFLAG_OWN_UPDATE;
    if (style & EXPLORERBUTTON_TEXT_ALWAYS) {
        options_ |= kLabelsWithIcon;
        style &= ~EXPLORERBUTTON_LIMITED;
    }
    FXButton::setTextStyle(style);
}

int32_t FXQExplorerButton::maxWidth() {
    if (!(getTextStyle() & EXPLORERBUTTON_LIMITED)) return INT32_MAX;
    // The text at most kTextLimit wide, beside or under the icon.
    const int32_t iw = iconWidth();
    const bool beside = (options_ & (LABEL_ICON_LEFT | LABEL_ICON_RIGHT)) != 0;
    const int32_t inner = beside ? iw + (iw ? 4 : 0) + kTextLimit : std::max(iw, kTextLimit);
    return inner + paddingLeft_ + paddingRight_ + 2 * borderWidth_;
}

void FXQExplorerButton::refresh() {
    const uint32_t flags = lookPending_;
    lookPending_ = 0;
    refreshWith(flags);
}

void FXQExplorerButton::refreshWith(uint32_t flags) {
    if (FXObject* t = getTarget()) t->handleMessage(this, FXSEL(MsgUpdate, getSelector()), nullptr);
    if (flags & FXQExplorerToolbarPanel::kLookChanged) {
        const uint32_t mode = ModeAbove(this);
        FXImage* icon = IconOf(mode, small_, medium_, large_);
        if (icon && isCreated()) icon->create();
        setIcon(icon);
        const uint32_t style = getTextStyle();
        int32_t pad = -1;
        if ((mode & FXQExplorerToolbarPanel::ViewLabels) || (style & EXPLORERBUTTON_TEXT_ALWAYS)) {
            setText(Field(fullText_, 0));
            pad = 2;
        } else {
            setText(FXString());
            pad = font_ ? font_->getFontHeight() / 4 : 0;
        }
        if (!(style & EXPLORERBUTTON_OWN_PADDING)) {
            paddingLeft_ = paddingRight_ = paddingTop_ = paddingBottom_ = pad;
        }
        if (!fullText_.empty() && getTipText().empty()) {
            const FXString tip = Field(fullText_, 1);
            setTipText(tip.empty() ? Field(fullText_, 0) : tip);
        }
        recalc();
    }
    FXButton::refresh();
}

int32_t FXQExplorerButton::onRightPress(FXObject*, FXSelector sel, void* data) {
    return PassToParent(this, sel, data);
}

int32_t FXQExplorerButton::onCmdSetText(FXObject*, FXSelector, void* data) {
    if (data) fullText_ = *static_cast<const FXString*>(data);
    setTipText(FXString());
    lookPending_ = FXQExplorerToolbarPanel::kLookChanged;
    return 1;
}

FXIMPLEMENT(FXQExplorerComboButton, FXQComboButton, kComboMap,
            sizeof(kComboMap) / sizeof(kComboMap[0]))

FXQExplorerComboButton::FXQExplorerComboButton(FXWindow* parent, const FXString& text,
                                               FXImage* smallIcon, FXImage* mediumIcon,
                                               FXImage* largeIcon, FXPopup* popup, FXObject* target,
                                               uint32_t id)
    : FXQComboButton(parent, text, mediumIcon, popup, target, id),
      small_(smallIcon),
      medium_(mediumIcon),
      large_(largeIcon),
      fullText_(text) {
    setPaddings(6, 6, 6, 6);
    flags_ |= WINFLAG_OWN_UPDATE;
    setTipText(getText());
    setTextStyle(getTextStyle() | EXPLORERBUTTON_LIMITED);
}

void FXQExplorerComboButton::refresh() {
    const uint32_t flags = lookPending_;
    lookPending_ = 0;
    refreshWith(flags);
}

void FXQExplorerComboButton::refreshWith(uint32_t flags) {
    if (FXObject* t = getMainTarget())
        t->handleMessage(this, FXSEL(MsgUpdate, getMainSelector()), nullptr);
    if (flags & FXQExplorerToolbarPanel::kLookChanged) {
        const uint32_t mode = ModeAbove(this);
        FXImage* icon = IconOf(mode, small_, medium_, large_);
        if (icon && isCreated()) icon->create();
        setIcon(icon);
        int32_t pad = 2;
        if (mode & FXQExplorerToolbarPanel::ViewLabels) {
            setText(Field(fullText_, 0));
        } else {
            setText(FXString());
            pad = font_ ? font_->getFontHeight() / 4 : 0;
        }
        setPaddings(pad, pad, pad, pad);
        if (!fullText_.empty() && getTipText().empty()) {
            const FXString tip = Field(fullText_, 1);
            setTipText(tip.empty() ? Field(fullText_, 0) : tip);
        }
        recalc();
    }
    FXQComboButton::refresh();
}

int32_t FXQExplorerComboButton::onRightPress(FXObject*, FXSelector sel, void* data) {
    return PassToParent(this, sel, data);
}
