#include "fox_supp/fxq_shell_browser.h"

#include "fox_supp/fxq_shell_window.h"

namespace {

const FXQShellBrowserItem* ShellItem(const FXQBrowserItem* item) {
    return dynamic_cast<const FXQShellBrowserItem*>(item);
}

}  // namespace

FXIMPLEMENT_ABSTRACT(FXQShellBrowserItem, FXQBrowserItem, nullptr, 0)
FXIMPLEMENT(FXQShellBrowser, FXQBrowser, nullptr, 0)

FXString FXQShellBrowserItem::getName() const {
    return FXString::fromNarrow(name_.c_str(), nullptr);
}

int32_t FXQShellBrowserItem::getRelation(const FXQBrowserItem* other) const {
    const auto* o = ShellItem(other);
    return o && o->id_ == id_ && o->name_ == name_ ? 1 : 0;
}

FXQShellBrowser::FXQShellBrowser(FXQShellWindow* shell)
    : FXQBrowser(shell ? shell->getQApp() : nullptr), shell_(shell) {}

uint32_t FXQShellBrowser::sizeClassOf(uint32_t kind) {
    if (kind == 1) return 2;
    if (kind == 2) return 3;
    return 0;
}

FXIcon* FXQShellBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t kind) {
    const auto* s = ShellItem(item);
    return s && shell_ ? shell_->getItemIcon(shell_->findItem(s->getShellName(), s->getShellId()),
                                             sizeClassOf(kind))
                       : nullptr;
}

FXIcon* FXQShellBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t kind) {
    return getItemIcon(item, kind);
}

FXIcon* FXQShellBrowser::getOverlayIcon(const FXQBrowserItem* item, int32_t, uint32_t kind) {
    const auto* s = ShellItem(item);
    return s && shell_
               ? shell_->getItemOverlay(shell_->findItem(s->getShellName(), s->getShellId()),
                                        sizeClassOf(kind))
               : nullptr;
}

FXString FXQShellBrowser::getDisplayText(const FXQBrowserItem* item) {
    const auto* s = ShellItem(item);
    if (!s || !shell_) return FXString();
    return shell_->getItemTitle(shell_->findItem(s->getShellName(), s->getShellId()));
}

FXString FXQShellBrowser::getItemText(const FXQBrowserItem* item) {
    return getDisplayText(item);
}

FXString FXQShellBrowser::getTypeText(const FXQBrowserItem* item) {
    const auto* s = ShellItem(item);
    if (!s || !shell_) return FXString();
    return shell_->getItemDescription(shell_->findItem(s->getShellName(), s->getShellId()));
}

FXString FXQShellBrowser::getItemHelp(const FXQBrowserItem* item) {
    const auto* s = ShellItem(item);
    if (!s || !shell_) return FXString();
    return shell_->getItemHelp(shell_->findItem(s->getShellName(), s->getShellId()));
}
