#include "toolkit/fx_top_window.h"

#include <algorithm>

#include "graphics/window.h"
#include "toolkit/fx_accel_table.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_plain_frame.h"
#include "toolkit/fx_stream.h"
#include "toolkit/fx_window_settings.h"

namespace {

const FXMapEntry kTopWindowMap[] = {
    FXMAPFUNC(MsgClose, 0, FXTopWindow, onClose),
    FXMAPFUNC(MsgFocusUp, 0, FXTopWindow, onFocusUp),
    FXMAPFUNC(MsgFocusDown, 0, FXTopWindow, onFocusDown),
    FXMAPFUNC(MsgFocusLeft, 0, FXTopWindow, onFocusLeft),
    FXMAPFUNC(MsgFocusRight, 0, FXTopWindow, onFocusRight),
    FXMAPFUNC(MsgCommand, FXWindow::SetStringValue, FXTopWindow, onCmdSetStringValue),
    FXMAPFUNC(MsgCommand, FXTopWindow::CmdMinimize, FXTopWindow, onCmdMinimize),
    FXMAPFUNC(MsgCommand, FXTopWindow::CmdRestore, FXTopWindow, onCmdRestore),
    FXMAPFUNC(MsgCommand, FXTopWindow::CmdMaximize, FXTopWindow, onCmdMaximize),
    FXMAPFUNC(MsgCommand, FXWindow::PassToFocus, FXTopWindow, onCmdPassToFocus),
    FXMAPFUNC(MsgKeyPress, FXWindow::HotKey, FXTopWindow, onHotKeyPress),
    FXMAPFUNC(MsgKeyRelease, FXWindow::HotKey, FXTopWindow, onHotKeyRelease),
};

const FXMapEntry kContentMap[] = {
    FXMAPFUNC(MsgFocusIn, 0, FXDummyContentWindow, onFocusIn),
    FXMAPFUNC(MsgFocusOut, 0, FXDummyContentWindow, onFocusOut),
};

FXTopFrameMaker gFrameMaker = nullptr;

int16_t Narrow(int32_t v) {
    return int16_t(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FXTopWindow, FXShell, kTopWindowMap,
                     sizeof(kTopWindowMap) / sizeof(kTopWindowMap[0]))
FXIMPLEMENT(FXDummyContentWindow, FXWindow, kContentMap,
            sizeof(kContentMap) / sizeof(kContentMap[0]))

// --- construction ---

FXTopWindow::FXTopWindow(FXApp* app, const FXString& title, FXIcon* icon, FXIcon* miniIcon,
                         uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                         int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXShell(app, options, x, y, width, height) {
    init(title, icon, miniIcon, paddingLeft, paddingRight, paddingTop, paddingBottom, spacingX,
         spacingY, false);
}

FXTopWindow::FXTopWindow(FXWindow* owner, const FXString& title, FXIcon* icon, FXIcon* miniIcon,
                         uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height,
                         int32_t paddingLeft, int32_t paddingRight, int32_t paddingTop,
                         int32_t paddingBottom, int32_t spacingX, int32_t spacingY)
    : FXShell(owner, options, x, y, width, height) {
    init(title, icon, miniIcon, paddingLeft, paddingRight, paddingTop, paddingBottom, spacingX,
         spacingY, true);
}

void FXTopWindow::init(const FXString& title, FXIcon* icon, FXIcon* miniIcon, int32_t paddingLeft,
                       int32_t paddingRight, int32_t paddingTop, int32_t paddingBottom,
                       int32_t spacingX, int32_t spacingY, bool owned) {
    title_ = title;
    icon_ = icon;
    miniIcon_ = miniIcon;
    paddingLeft_ = paddingLeft;
    paddingRight_ = paddingRight;
    paddingTop_ = paddingTop;
    paddingBottom_ = paddingBottom;
    spacingX_ = spacingX;
    spacingY_ = spacingY;
    if (FXApp* app = getApp()) setBackColor(app->getColor(0));
    setAccelTable(new FXAccelTable);
    addHotKey(AltSpace);
    addHotKey(F1);
    if (owned) addHotKey(MenuKey);
    state_.state = FXTopState::None;
    state_.x = Narrow(getX());
    state_.y = Narrow(getY());
    state_.w = Narrow(getWidth());
    state_.h = Narrow(getHeight());
}

FXTopWindow::~FXTopWindow() {
    // Owned shells and the children go while the table lives: their hot
    // keys and accelerators leave it. The frame goes after them.
    deleteOwnedShells();
    while (FXWindow* c = getFirst()) delete c;
    destroy();
    if (frame_) {
        FXTopFrame* frame = frame_;
        frameGone();
        frame->forgetTopWindow();
        delete frame->frameWindow();
    }
    delete getAccelTable();
    setAccelTable(nullptr);
}

void FXTopWindow::setFrameMaker(FXTopFrameMaker maker) {
    gFrameMaker = maker;
}

FXTopFrameMaker FXTopWindow::getFrameMaker() {
    return gFrameMaker ? gFrameMaker : &FXPlainFrame::make;
}

void FXTopWindow::frameGone() {
    if (!frame_) return;
    if (FXWindow* content = frame_->contentWindow())
        static_cast<FXDummyContentWindow*>(content)->forget();
    frame_ = nullptr;
    // The record went with the frame's record or is left cut off; either way
    // the window draws nowhere now.
    if (record()) FXShell::destroy();
}

// --- back end ---

void FXTopWindow::create() {
    if (!record()) {
        if (!(getFlags() & WINFLAG_SETTINGS_READ)) loadSettings();
        if (!frame_) frame_ = getFrameMaker()(this);
        FXWindow* frameWindow = frame_->frameWindow();
        FXWindow* content = frame_->contentWindow();
        frameWindow->create();
        flags_ |= WINFLAG_CREATED;
        FXDrawable::create();
        GrWindow* r = content->record();
        if (!r) fxfatalerror("%s::create: unable to create window.\n", getClassName());
        r->owner = this;
        setBackEnd(r);
        if (hasFocus()) frameWindow->handleMessage(this, FXSEL(MsgFocusIn, 0), nullptr);
        if (state_.state != FXTopState::None) setState(state_, false);
    }
    FXShell::create();
    // The frame casts the shadow.
    if (GrWindow* r = record()) r->setShadow(false);
    if (icon_) icon_->create();
    if (miniIcon_) {
        miniIcon_->create();
        if (frame_) frame_->setFrameIcon(miniIcon_);
    }
}

void FXTopWindow::detach() {
    FXShell::detach();
    if (icon_) icon_->detach();
    if (miniIcon_) miniIcon_->detach();
}

void FXTopWindow::destroy() {
    if (!record() && !frame_) return;
    const bool wasCreated = record() != nullptr;
    // The placeholder lets go of the record before it is destroyed.
    if (frame_)
        if (FXWindow* content = frame_->contentWindow())
            static_cast<FXDummyContentWindow*>(content)->forget();
    if (wasCreated) saveSettings();
    FXShell::destroy();
    if (frame_) {
        FXTopFrame* frame = frame_;
        frame_ = nullptr;
        frame->forgetTopWindow();
        frame->frameWindow()->handleMessage(this, FXSEL(MsgDelete, 0), nullptr);
    }
}

// --- geometry ---

void FXTopWindow::sizeLimits(int32_t& width, int32_t& height) {
    if (frame_) {
        width = std::max(width, getMinimumWidth());
        height = std::max(height, getMinimumHeight());
    } else {
        width = std::max(width, 1);
        height = std::max(height, 1);
    }
}

void FXTopWindow::resize(int32_t width, int32_t height) {
    sizeLimits(width, height);
    if (!(flags_ & WINFLAG_DIRTY) && width == getWidth() && height == getHeight()) return;
    if (frame_) frame_->resizeContent(width, height);
    FXWindow::resize(width, height);
}

void FXTopWindow::move(int32_t x, int32_t y) {
    if (x == getX() && y == getY()) return;
    if (frame_) frame_->moveContent(x, y);
    FXWindow::move(x, y);
}

void FXTopWindow::position(int32_t x, int32_t y, int32_t width, int32_t height) {
    sizeLimits(width, height);
    const bool sized = width != getWidth() || height != getHeight();
    if (frame_) frame_->positionContent(x, y, width, height);
    FXWindow::move(x, y);
    if (sized || (flags_ & WINFLAG_DIRTY)) FXWindow::resize(width, height);
}

FXPackRules FXTopWindow::packRules() const {
    FXPackRules r;
    r.left = paddingLeft_;
    r.right = paddingRight_;
    r.top = paddingTop_;
    r.bottom = paddingBottom_;
    r.spacingX = spacingX_;
    r.spacingY = spacingY_;
    r.packing = options_ & (PACKER_SAME_WIDTH | PACKER_SAME_HEIGHT);
    r.sideHeightFirst = true;
    return r;
}

void FXTopWindow::layout() {
    // Not sized yet (a drawable is never below 1 x 1): nothing to lay out,
    // and the layout waits for a size.
    if (getWidth() <= 1 || getHeight() <= 1) return;
    FXPackChildren(this, packRules(), getWidth(), getHeight());
    flags_ &= ~WINFLAG_DIRTY;
}

int32_t FXTopWindow::getDefaultWidth() {
    return FXPackedWidth(this, packRules(), false);
}

int32_t FXTopWindow::getDefaultHeight(int32_t width) {
    return FXPackedHeight(this, packRules(), width, false);
}

void FXTopWindow::changeField(int32_t& field, int32_t v) {
    if (field == v) return;
    field = v;
    recalc();
    update();
}

void FXTopWindow::setPaddingTop(int32_t v) {
    changeField(paddingTop_, v);
}
void FXTopWindow::setPaddingBottom(int32_t v) {
    changeField(paddingBottom_, v);
}
void FXTopWindow::setPaddingLeft(int32_t v) {
    changeField(paddingLeft_, v);
}
void FXTopWindow::setPaddingRight(int32_t v) {
    changeField(paddingRight_, v);
}
void FXTopWindow::setSpacingX(int32_t v) {
    changeField(spacingX_, v);
}
void FXTopWindow::setSpacingY(int32_t v) {
    changeField(spacingY_, v);
}

void FXTopWindow::setPackingHints(uint32_t hints) {
    const uint32_t mask = PACKER_SAME_WIDTH | PACKER_SAME_HEIGHT;
    const uint32_t opts = (options_ & ~mask) | (hints & mask);
    if (opts == options_) return;
    options_ = opts;
    recalc();
    update();
}

uint32_t FXTopWindow::getPackingHints() const {
    return options_ & (PACKER_SAME_WIDTH | PACKER_SAME_HEIGHT);
}

void FXTopWindow::setDecorations(uint32_t decorations) {
    const uint32_t opts = (options_ & ~DECOR_ALL) | (decorations & DECOR_ALL);
    if (opts != options_) {
        options_ = opts;
        if (frame_) applyDecorations();
    }
    recalc();
}

void FXTopWindow::applyDecorations() {
    if (frame_) frame_->setFrameDecorations(options_ & DECOR_ALL);
}

void FXTopWindow::frameInsets(int32_t& width, int32_t& height) {
    if (!frame_) return;
    int32_t l = 0, t = 0, r = 0, b = 0;
    frame_->frameInsets(l, t, r, b);
    width += l + r;
    height += t + b;
}

void FXTopWindow::clampWithFrame(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    int32_t l = 0, t = 0, r = 0, b = 0;
    if (frame_) frame_->frameInsets(l, t, r, b);
    int32_t fx = x - l, fy = y - t, fw = width + l + r, fh = height + t + b;
    clampToRoot(fx, fy, fw, fh);
    x = fx + l;
    y = fy + t;
    width = std::max(fw - l - r, 1);
    height = std::max(fh - t - b, 1);
}

// --- shown state and placement ---

void FXTopWindow::show(uint32_t placement) {
    if (placement != PLACEMENT_DEFAULT && state_.state == FXTopState::None) {
        FXWindow* root = getParent();
        int32_t l = 0, t = 0, r = 0, b = 0;
        if (frame_) frame_->frameInsets(l, t, r, b);
        int32_t x = getX(), y = getY(), w = getWidth(), h = getHeight();
        const int32_t rw = root ? root->getWidth() : w, rh = root ? root->getHeight() : h;
        // Centring places the whole frame, decorations included.
        const auto centreIn = [&](int32_t ox, int32_t oy, int32_t ow, int32_t oh) {
            x = ox + (ow - (w + l + r)) / 2 + l;
            y = oy + (oh - (h + t + b)) / 2 + t;
        };
        // On the owner's shell, or on the root when there is none.
        const auto centreOnOwner = [&] {
            FXWindow* o = getOwner() ? getOwner()->findShell() : nullptr;
            if (o && o->getParent()) {
                int32_t ox = 0, oy = 0;
                o->screenOrigin(ox, oy);
                centreIn(ox, oy, o->getWidth(), o->getHeight());
            } else {
                centreIn(0, 0, rw, rh);
            }
        };
        switch (placement) {
            case PLACEMENT_CURSOR: {
                int32_t px = 0, py = 0;
                uint32_t buttons = 0;
                if (root) root->getCursorPosition(px, py, buttons);
                const bool inside = px >= x && py >= y && px < x + w && py < y + h;
                if ((x == 0 && y == 0) || !inside) {
                    centreOnOwner();
                    if (px < x) x = px - 20;
                    if (px >= x + w) x = px - w + 20;
                    if (py < y) y = py - 20;
                    if (py >= y + h) y = py - h + 20;
                }
                break;
            }
            case PLACEMENT_OWNER:
                centreOnOwner();
                break;
            case PLACEMENT_SCREEN:
                centreIn(0, 0, rw, rh);
                break;
            case PLACEMENT_MAXIMIZED:
                // The whole root is the frame's: the content is what is left.
                x = l;
                y = t;
                w = rw - l - r;
                h = rh - t - b;
                break;
            default:
                break;
        }
        clampWithFrame(x, y, w, h);
        position(x, y, w, h);
    }
    if (!shown()) {
        if (frame_) frame_->frameWindow()->show();
        setFocus();
        if (!shown() && placement != PLACEMENT_DEFAULT && state_.state != FXTopState::None) {
            setState(state_, true);
            state_.state = FXTopState::None;
        }
    }
    FXComposite::show();
    if (placement != PLACEMENT_DEFAULT) raise();
}

void FXTopWindow::hide() {
    if (!shown()) return;
    killFocus();
    FXComposite::hide();
    if (frame_) frame_->frameWindow()->hide();
}

void FXTopWindow::raise() {
    if (frame_)
        frame_->frameWindow()->raise();
    else
        FXShell::raise();
}

void FXTopWindow::lower() {
    if (frame_)
        frame_->frameWindow()->lower();
    else
        FXShell::lower();
}

void FXTopWindow::setFocus() {
    FXWindow* root = getParent();
    if (root && root->getFocus() == this && hasFocus()) return;
    FXShell::setFocus();
    if (frame_) frame_->frameWindow()->handleMessage(this, FXSEL(MsgFocusIn, 0), nullptr);
}

void FXTopWindow::killFocus() {
    FXWindow* root = getParent();
    const bool active = root && root->getFocus() == this;
    FXShell::killFocus();
    if (active && frame_)
        frame_->frameWindow()->handleMessage(this, FXSEL(MsgFocusOut, 0), nullptr);
}

void FXTopWindow::setStateFlag(bool popupOpen) {
    if (popupOpen)
        flags_ |= WINFLAG_POPUP_OPEN;
    else
        flags_ &= ~WINFLAG_POPUP_OPEN;
}

// --- states ---

bool FXTopWindow::isMinimized() const {
    return frame_ && (frame_->frameWindow()->getOptions() & FXTopFrame::MinimizedBit);
}

bool FXTopWindow::isMaximized() const {
    return frame_ && (frame_->frameWindow()->getOptions() & FXTopFrame::MaximizedBit);
}

void FXTopWindow::maximize() {
    if (frame_)
        frame_->frameWindow()->handleMessage(this, FXSEL(MsgCommand, FXTopFrame::Maximize),
                                             nullptr);
}

void FXTopWindow::minimize() {
    if (frame_)
        frame_->frameWindow()->handleMessage(this, FXSEL(MsgCommand, FXTopFrame::Minimize),
                                             nullptr);
}

void FXTopWindow::restore() {
    if (frame_)
        frame_->frameWindow()->handleMessage(this, FXSEL(MsgCommand, FXTopFrame::Restore), nullptr);
}

void FXTopWindow::getState(FXTopState& out) {
    int32_t x = getX(), y = getY(), w = getWidth(), h = getHeight();
    if (frame_) frame_->getNormalGeometry(x, y, w, h);
    out.x = Narrow(x);
    out.y = Narrow(y);
    out.w = Narrow(w);
    out.h = Narrow(h);
    out.state = isMaximized()   ? FXTopState::Maximized
                : isMinimized() ? FXTopState::Minimized
                                : FXTopState::Normal;
}

void FXTopWindow::setState(const FXTopState& state, bool force) {
    if (!(shown() || force) || !frame_) {
        state_ = state;
        if (state_.state != FXTopState::None) {
            // The rectangle may come from a larger screen: cut it first.
            int32_t x = state_.x, y = state_.y, w = state_.w, h = state_.h;
            clampWithFrame(x, y, w, h);
            state_.x = Narrow(x);
            state_.y = Narrow(y);
            state_.w = Narrow(w);
            state_.h = Narrow(h);
            FXWindow::move(x, y);
            setWidth(w);
            setHeight(h);
        }
        return;
    }
    int32_t x = state.x, y = state.y, w = state.w, h = state.h;
    clampWithFrame(x, y, w, h);
    if (state.state == FXTopState::Maximized) {
        frame_->setNormalGeometry(x, y, w, h);
        frame_->maximize(false);
    } else if (state.state == FXTopState::Minimized) {
        frame_->setNormalGeometry(x, y, w, h);
        frame_->minimize(false);
    } else {
        if (isMaximized() || isMinimized()) frame_->restore(false);
        position(x, y, w, h);
        frame_->setNormalGeometry(x, y, w, h);
    }
    if (force) FXComposite::show();
}

// --- settings ---

bool FXTopWindow::saveSettings() {
    FXWindowSettings settings(this);
    if (!settings.isValid()) return false;
    FXTopState s;
    getState(s);
    settings.writeIntEntry(u"Xnormal", s.x);
    settings.writeIntEntry(u"Ynormal", s.y);
    settings.writeIntEntry(u"Widthnormal", s.w);
    settings.writeIntEntry(u"Heightnormal", s.h);
    // A minimised window comes back normal: its place may be gone.
    settings.writeIntEntry(u"TopState", s.state == FXTopState::Minimized ? 0 : s.state);
    return true;
}

bool FXTopWindow::loadSettings() {
    FXWindowSettings settings(this);
    if (!settings.isValid()) return false;
    state_.state = settings.readIntEntry(u"TopState", FXTopState::None);
    if (state_.state != FXTopState::None && state_.state != FXTopState::Normal &&
        state_.state != FXTopState::Maximized && state_.state != FXTopState::Minimized)
        state_.state = FXTopState::Normal;
    int32_t x = settings.readIntEntry(u"Xnormal", getX());
    int32_t y = settings.readIntEntry(u"Ynormal", getY());
    int32_t w = settings.readIntEntry(u"Widthnormal", getWidth());
    int32_t h = settings.readIntEntry(u"Heightnormal", getHeight());
    // Written on a larger screen, the rectangle would put the window out of
    // reach; it is cut to the root before anything uses it.
    w = std::max(w, 1);
    h = std::max(h, 1);
    clampToRoot(x, y, w, h);
    state_.x = Narrow(x);
    state_.y = Narrow(y);
    state_.w = Narrow(w);
    state_.h = Narrow(h);
    flags_ |= WINFLAG_SETTINGS_READ;
    return true;
}

// --- stored form ---

void FXTopWindow::save(FXStream& stream) const {
    FXShell::save(stream);
    FXString::save(stream, title_);
    stream.saveObject(icon_);
    stream.saveObject(miniIcon_);
    stream.saveInt32(paddingTop_);
    stream.saveInt32(paddingBottom_);
    stream.saveInt32(paddingLeft_);
    stream.saveInt32(paddingRight_);
    stream.saveInt32(spacingX_);
    stream.saveInt32(spacingY_);
}

void FXTopWindow::load(FXStream& stream) {
    FXShell::load(stream);
    FXString title;
    FXString::load(stream, title);
    title_ = title;
    FXObject* icon = nullptr;
    FXObject* miniIcon = nullptr;
    stream.loadObject(icon);
    stream.loadObject(miniIcon);
    icon_ = dynamic_cast<FXIcon*>(icon);
    miniIcon_ = dynamic_cast<FXIcon*>(miniIcon);
    stream.dropLoaded(icon, icon_);
    stream.dropLoaded(miniIcon, miniIcon_);
    stream.loadInt32(paddingTop_);
    stream.loadInt32(paddingBottom_);
    stream.loadInt32(paddingLeft_);
    stream.loadInt32(paddingRight_);
    stream.loadInt32(spacingX_);
    stream.loadInt32(spacingY_);
}

// --- title and icons ---

void FXTopWindow::setTitle(const FXString& title) {
    if (title == title_) return;
    title_ = title;
    if (frame_) frame_->setFrameTitle(title_);
}

void FXTopWindow::setIcon(FXIcon* icon) {
    if (icon == icon_) return;
    icon_ = icon;
    if (icon_ && frame_) icon_->create();
}

void FXTopWindow::setMiniIcon(FXIcon* icon) {
    if (icon == miniIcon_) return;
    miniIcon_ = icon;
    if (frame_) {
        if (miniIcon_) miniIcon_->create();
        frame_->setFrameIcon(miniIcon_);
    }
}

// --- messages ---

int32_t FXTopWindow::onClose(FXObject*, FXSelector sel, void* data) {
    if (getTarget() && getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data))
        return 1;
    hide();
    return 1;
}

int32_t FXTopWindow::onFocusUp(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, false, false);
}
int32_t FXTopWindow::onFocusDown(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, false, true);
}
int32_t FXTopWindow::onFocusLeft(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, true, false);
}
int32_t FXTopWindow::onFocusRight(FXObject*, FXSelector sel, void* data) {
    return focusGeometric(sel, data, true, true);
}

int32_t FXTopWindow::onCmdSetStringValue(FXObject*, FXSelector, void* data) {
    setTitle(data ? *static_cast<const FXString*>(data) : FXString());
    return 1;
}

int32_t FXTopWindow::onCmdMinimize(FXObject*, FXSelector, void*) {
    minimize();
    return 1;
}
int32_t FXTopWindow::onCmdRestore(FXObject*, FXSelector, void*) {
    restore();
    return 1;
}
int32_t FXTopWindow::onCmdMaximize(FXObject*, FXSelector, void*) {
    maximize();
    return 1;
}

int32_t FXTopWindow::onCmdPassToFocus(FXObject* sender, FXSelector sel, void* data) {
    if (sender != this && FXComposite::onCmdPassToFocus(sender, sel, data)) return 1;
    // Ends at the frame, which opens its window menu.
    if (frame_)
        return frame_->frameWindow()->handleMessage(this, FXSEL(MsgCommand, PassToFocus), data);
    return 0;
}

int32_t FXTopWindow::onHotKeyPress(FXObject*, FXSelector, void* data) {
    const auto* e = static_cast<const FXEventRecord*>(data);
    if (e && e->code == int32_t(F1)) {
        FXWindow* deepest = this;
        while (deepest->getFocus()) deepest = deepest->getFocus();
        if (deepest->handleMessage(this, FXSEL(MsgCommand, ShowHelp), nullptr)) return 1;
        handleMessage(this, FXSEL(MsgCommand, FXShell::HelpRequest), nullptr);
        return 1;
    }
    handleMessage(this, FXSEL(MsgCommand, PassToFocus), nullptr);
    return 1;
}

int32_t FXTopWindow::onHotKeyRelease(FXObject*, FXSelector, void*) {
    return 1;
}

// --- content placeholder ---

FXDummyContentWindow::FXDummyContentWindow(FXWindow* frame, FXTopWindow* top)
    : FXWindow(frame, 0, 0, 0, 0, 0), top_(top) {
    flags_ |= WINFLAG_ENABLED | WINFLAG_DEFAULT;
}

FXDummyContentWindow::~FXDummyContentWindow() {
    forget();
}

void FXDummyContentWindow::forget() {
    // The record is the top window's; only the handle is dropped here.
    setBackEnd(nullptr);
    flags_ &= ~(WINFLAG_CREATED | WINFLAG_FOCUSED);
}

int32_t FXDummyContentWindow::onFocusIn(FXObject* sender, FXSelector sel, void* data) {
    FXWindow::onFocusIn(sender, sel, data);
    if (top_) top_->handleMessage(this, FXSEL(MsgFocusIn, 0), nullptr);
    return 0;
}

int32_t FXDummyContentWindow::onFocusOut(FXObject* sender, FXSelector sel, void* data) {
    if (top_) top_->handleMessage(this, FXSEL(MsgFocusOut, 0), nullptr);
    FXWindow::onFocusOut(sender, sel, data);
    return 0;
}
