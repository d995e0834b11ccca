#include "toolkit/fx_shell.h"

#include <algorithm>
#include <vector>

#include "graphics/window.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_desktop.h"

namespace {

const FXMapEntry kShellMap[] = {
    FXMAPFUNC(MsgConfigure, 0, FXShell, onConfigure),
    FXMAPFUNC(MsgKeyPress, 0, FXShell, onKeyPress),
    FXMAPFUNC(MsgKeyRelease, 0, FXShell, onKeyRelease),
    FXMAPFUNC(MsgFocusNext, 0, FXShell, onFocusNext),
    FXMAPFUNC(MsgFocusPrev, 0, FXShell, onFocusPrev),
    FXMAPFUNC(MsgCommand, FXShell::GroupCommand, FXShell, onCmdGroup),
    FXMAPFUNC(MsgModalLoop, 0, FXShell, onModalLoop),
    FXMAPFUNC(MsgCommand, FXShell::HelpRequest, FXShell, onCmdHelpRequest),
    FXMAPFUNC(MsgCommand, FXShell::ShowContextHelp, FXShell, onCmdContextHelp),
    FXMAPFUNC(MsgCommand, FXShell::QueryOwnerShell, FXShell, onCmdQueryOwnerShell),
};

int32_t CodeOf(void* data) {
    return data ? static_cast<const FXEventRecord*>(data)->code : 0;
}

FXWindow* RootOf(FXApp* app) {
    return app ? app->getRootWindow() : nullptr;
}

FXWindow* RootOfOwner(FXWindow* owner) {
    if (!owner) fxfatalerror("FXShell::FXShell: NULL owner specified.\n");
    return RootOf(owner->getApp());
}

}  // namespace

FXIMPLEMENT(FXShell, FXComposite, kShellMap, sizeof(kShellMap) / sizeof(kShellMap[0]))

FXShell::FXShell(FXApp* app, uint32_t options, int32_t x, int32_t y, int32_t width, int32_t height)
    : FXComposite(RootOf(app), options, x, y, width, height) {
    setOwnerWindow(nullptr);
    flags_ |= WINFLAG_SHELL;
}

FXShell::FXShell(FXWindow* owner, uint32_t options, int32_t x, int32_t y, int32_t width,
                 int32_t height)
    : FXComposite(RootOfOwner(owner), options, x, y, width, height) {
    setOwnerWindow(owner);
    flags_ |= WINFLAG_SHELL;
}

FXShell::~FXShell() {
    delete table_;
    table_ = nullptr;
}

void FXShell::create() {
    FXComposite::create();
    applyDecorations();
    if (GrWindow* r = record()) r->setShadow(true);
    const int32_t w = getWidth() > 1 ? getWidth() : getDefaultWidth();
    const int32_t h = getHeight() > 1 ? getHeight() : getDefaultHeight(w);
    resize(w, h);
    if (!FXWindow::getFocus()) {
        FXWindow* initial = findInitial(this);
        for (FXWindow* c = getFirst(); !initial && c; c = c->getNext())
            if (c->canFocus()) initial = c;
        if (initial) initial->handleMessage(this, FXSEL(MsgFocusSelf, 0), nullptr);
    }
}

void FXShell::raise() {
    // A shell stays above the shell it belongs to.
    if (FXWindow* o = getOwner())
        if (FXWindow* s = o->findShell()) s->raise();
    FXComposite::raise();
}

void FXShell::recalc() {
    // Shells do not pass the recalc on to the root window.
    if (FXApp* app = getApp()) app->refresh();
    flags_ |= WINFLAG_DIRTY;
}

void FXShell::clampToRoot(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
    FXWindow* root = getParent();
    if (!root) return;
    const int32_t rx = root->getX(), ry = root->getY();
    const int32_t rw = root->getWidth(), rh = root->getHeight();
    width = std::min(width, rw);
    height = std::min(height, rh);
    x = std::max(x, rx);
    y = std::max(y, ry);
    x = std::min(x, rx + rw - width);
    y = std::min(y, ry + rh - height);
}

void FXShell::setWindowEntry(FXWindow* window, uint32_t first, uint32_t second) {
    if (!table_) table_ = new std::map<const FXWindow*, std::pair<uint32_t, uint32_t>>;
    (*table_)[window] = {first, second};
}

void FXShell::setWindowValue(FXWindow* window, uint32_t second) {
    if (!table_) return;
    auto it = table_->find(window);
    if (it != table_->end()) it->second.second = second;
}

bool FXShell::getWindowEntry(const FXWindow* window, uint32_t& first, uint32_t& second) const {
    if (!table_) return false;
    auto it = table_->find(window);
    if (it == table_->end()) return false;
    first = it->second.first;
    second = it->second.second;
    return true;
}

uint32_t FXShell::getHelpObject(FXWindow* asking) {
    uint32_t first = 0, second = 0;
    if (asking && getWindowEntry(asking, first, second)) return second;
    if (asking) asking->handleMessage(this, FXSEL(MsgCommand, FXWindow::QueryTip), nullptr);
    return 0;
}

FXWindow* FXShell::getFocusWindow() const {
    const FXWindow* w = this;
    while (w->getFocus()) w = w->getFocus();
    return (w != this && w->hasFocus()) ? const_cast<FXWindow*>(w) : nullptr;
}

int32_t FXShell::onConfigure(FXObject*, FXSelector sel, void* data) {
    if (getTarget()) getTarget()->handleMessage(this, FXSEL(FXSELTYPE(sel), getSelector()), data);
    // The event's window position; the graphics layer reports no new size
    // with it (the toolkit itself sizes the shell's record).
    if (auto* e = static_cast<const FXEventRecord*>(data)) FXWindow::move(e->winX, e->winY);
    return 1;
}

int32_t FXShell::keyToDefault(FXObject* sender, FXSelector sel, void* data, int32_t handled) {
    if (handled) return 1;
    const int32_t code = CodeOf(data);
    if (code == FXKeys::Return || code == FXKeys::KpEnter) {
        if (FXWindow* def = findDefault(this)) def->handleMessage(sender, sel, data);
        return 0;
    }
    return 0;
}

int32_t FXShell::onKeyPress(FXObject* sender, FXSelector sel, void* data) {
    // Return went to the default window in the composite already.
    if (CodeOf(data) == FXKeys::KpEnter || CodeOf(data) != FXKeys::Return)
        return keyToDefault(sender, sel, data, FXComposite::onKeyPress(sender, sel, data));
    return FXComposite::onKeyPress(sender, sel, data);
}

int32_t FXShell::onKeyRelease(FXObject* sender, FXSelector sel, void* data) {
    return keyToDefault(sender, sel, data, FXComposite::onKeyRelease(sender, sel, data));
}

int32_t FXShell::onFocusNext(FXObject*, FXSelector sel, void* data) {
    FXWindow* focus = FXWindow::getFocus();
    for (FXWindow* c = focus ? focus->getNext() : getFirst(); c; c = c->getNext())
        if (tryFocus(c, sel, data)) return 1;
    // Round again from the first child.
    if (focus) focus->killFocus();
    for (FXWindow* c = getFirst(); c; c = c->getNext())
        if (tryFocus(c, sel, data)) return 1;
    return 0;
}

int32_t FXShell::onFocusPrev(FXObject*, FXSelector sel, void* data) {
    FXWindow* focus = FXWindow::getFocus();
    for (FXWindow* c = focus ? focus->getPrev() : getLast(); c; c = c->getPrev())
        if (tryFocus(c, sel, data)) return 1;
    if (focus) focus->killFocus();
    for (FXWindow* c = getLast(); c; c = c->getPrev())
        if (tryFocus(c, sel, data)) return 1;
    return 0;
}

int32_t FXShell::onCmdGroup(FXObject*, FXSelector, void* data) {
    const uintptr_t what = reinterpret_cast<uintptr_t>(data);
    FXWindow* root = getParent();
    if (!root) return 0;
    FXWindow* mine = findShell();
    // Collected first: destroying or showing may change the root's list.
    std::vector<FXShell*> owned;
    for (FXWindow* c = root->getFirst(); c; c = c->getNext()) {
        if (c == this || !c->isShell() || !c->getOwner()) continue;
        if (c->getOwner()->findShell() == mine && c->isMemberOf(FXShell::metaClassCell))
            owned.push_back(static_cast<FXShell*>(c));
    }
    for (FXShell* s : owned) {
        switch (what) {
            case GroupHide:
                if (s->shown()) {
                    s->hide();
                    s->flags_ |= WINFLAG_GROUP_HIDDEN;
                }
                break;
            case GroupShow:
                if (s->flags_ & WINFLAG_GROUP_HIDDEN) {
                    s->flags_ &= ~WINFLAG_GROUP_HIDDEN;
                    s->show();
                }
                break;
            case GroupDestroy:
                s->destroy();
                break;
            case GroupRaise:
                s->raise();
                break;
            case GroupSelect:
                s->handleMessage(this, FXSEL(MsgSelected, 0), nullptr);
                break;
            case GroupDeselect:
                s->handleMessage(this, FXSEL(MsgDeselected, 0), nullptr);
                break;
            default:
                break;
        }
    }
    return 0;
}

int32_t FXShell::onModalLoop(FXObject*, FXSelector, void* data) {
    // The modal loop ended: the owner's shell comes back on top.
    if (data) return 1;
    FXWindow* o = getOwner();
    FXWindow* s = o ? o->findShell() : nullptr;
    if (s && s->isCreated() && s->getParent()) {
        const FXWindowOps& ops = FXDesktop().windows;
        if (!ops.isModalExempt || !ops.isModalExempt(s)) s->raise();
    }
    return 1;
}

int32_t FXShell::onCmdHelpRequest(FXObject*, FXSelector, void*) {
    // A shell whose owner word says "none" (-1) asks for no help.
    if (handleMessage(this, FXSEL(MsgCommand, QueryOwnerShell), nullptr) == -1) return 0;
    FXHelpRequest request;
    request.kind = 0;
    request.shell = findShell();
    if (FXApp* app = getApp()) app->showHelp(&request);
    return 0;
}

int32_t FXShell::onCmdContextHelp(FXObject*, FXSelector, void*) {
    return 0;
}

int32_t FXShell::onCmdQueryOwnerShell(FXObject*, FXSelector, void*) {
    return int32_t(reinterpret_cast<intptr_t>(ownerShell_));
}
