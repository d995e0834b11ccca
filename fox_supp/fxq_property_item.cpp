/*
 * Gives the default behaviour of a node in the options tree, which subclasses refine. Leaving and
 * applying run down through the children and stop at the first refusal, while the state drives
 * whether the page container is enabled.
 */
#include "fox_supp/fxq_property_item.h"

#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_window.h"

FXIMPLEMENT_ABSTRACT(FXQPropertyItem, FXObject, nullptr, 0)

FXQPropertyItem::FXQPropertyItem(FXObject* owner, const FXString& name, FXIcon* icon)
    : name_(name), icon_(icon), owner_(owner) {}

FXQPropertyItem::~FXQPropertyItem() {
    for (FXQPropertyItem* child : children_) delete child;
    children_.clear();
}

void FXQPropertyItem::setPageContainer(FXWindow* window) {
    pageContainer_ = window;
    valueList_ = nullptr;
}

FXWindow* FXQPropertyItem::createPage(FXWindow* parent) {
    return new FXLabel(parent, getName(), getIcon(), 0x108000, 0, 0, 0, 0, 2, 2, 2, 2);
}

bool FXQPropertyItem::leavePage() {
    // Children that agree are marked closed at once, so those before a refusing one stay closed
    // and are not asked again.
    for (FXQPropertyItem* child : children_) {
        if (!child->isOpened()) continue;
        if (!child->leavePage()) return false;
        child->setOpened(false);
    }
    return true;
}

bool FXQPropertyItem::apply() {
    if (stateVariable_) *stateVariable_ = state_;
    for (FXQPropertyItem* child : children_) {
        if (child->isOpened() && !child->leavePage()) return false;
        if (child->isApplicable() && !child->apply()) return false;
    }
    return true;
}

bool FXQPropertyItem::refreshPage() {
    if (!pageContainer_) return false;
    // The last call of each pair decides: state 1 ends disabled, 0 and 2 end enabled.
    if (state_ == 1) {
        pageContainer_->enable();
        pageContainer_->disable();
    } else {
        pageContainer_->disable();
        pageContainer_->enable();
    }
    return true;
}

bool FXQPropertyItem::setState(uint8_t state) {
    if (state == state_) return false;
    state_ = state;
    // False does not mean the state was rejected: it is stored even when no page exists to
    // refresh.
    return pageContainer_ ? refreshPage() : false;
}
