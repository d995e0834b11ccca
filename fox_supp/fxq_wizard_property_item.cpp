/*
 * Shows a wizard page as the editor of a property, by running a nested wizard that holds just that
 * page. While the editor is open the sub-wizard has the page's items; closeSubwizard brings them
 * back into desc_, so each way of ending the editor goes through it. Item and editor frame point
 * at each other, and whichever goes first cuts the link.
 */
#include "fox_supp/fxq_wizard_property_item.h"

#include "fox_supp/fxq_wizard_items.h"
#include "toolkit/fx_app.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"

FXIMPLEMENT_ABSTRACT(FXQPropertySubwizard, FXQWizardDialog, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXQPropertyEditorFrame, FXVerticalFrame, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXQWizardPropertyItem, FXQPropertyItem, nullptr, 0)

namespace {

// The page of an editor is always the sub-wizard's page 1.
constexpr int32_t kEditorPage = 1;

}  // namespace

FXQPropertySubwizard::FXQPropertySubwizard(FXWindow* parent)
    : FXQWizardDialog(parent, FXString(), nullptr, nullptr, nullptr, FXString(), FXString(), 0,
                      WIZARD_NESTED, 0, 0, 0, 0, 4, 4) {}

FXQPropertyEditorFrame::FXQPropertyEditorFrame(FXWindow* parent, FXQWizardPropertyItem* item,
                                               int32_t paddingLeft)
    : FXVerticalFrame(parent, 0xC00, 0, 0, 0, 0, paddingLeft, 0, 0, 0, 4, 4), item_(item) {}

FXQPropertyEditorFrame::~FXQPropertyEditorFrame() {
    // The view deletes its editor area: the page goes back to the item
    // while its windows are still there.
    if (FXQWizardPropertyItem* item = item_) {
        // Cleared before the call, which still reaches this frame through the item's editor_
        // pointer.
        item_ = nullptr;
        item->closeSubwizard();
    }
}

FXQWizardPropertyItem::FXQWizardPropertyItem(FXObject* owner, const FXQWizardPropertyDesc& desc)
    : FXQPropertyItem(owner, desc.treeCaption, desc.treeIcon), desc_(desc) {}

FXQWizardPropertyItem::~FXQWizardPropertyItem() {
    // Has to come first: an open sub-wizard holds the page, and only after it is closed does desc_
    // have the chain to delete.
    closeSubwizard();
    // The page's items came with the description and are the item's now.
    if (desc_.page.kind != WIZKIND_NESTED && !(desc_.page.flags & WIZPAGE_ITEMS_LENT)) {
        FXQWizardBaseItem* item = desc_.page.items;
        while (item) {
            FXQWizardBaseItem* following = item->getNext();
            delete item;
            item = following;
        }
    }
    desc_.page.items = nullptr;
}

FXWindow* FXQWizardPropertyItem::createPage(FXWindow* parent) {
    closeSubwizard();
    FXWindow* host;
    if (!desc_.headerCaption.empty() || desc_.headerIcon) {
        editor_ = new FXQPropertyEditorFrame(parent, this, 4);
        auto* header = new FXHorizontalFrame(editor_, 0x400, 0, 0, 0, 0, 0, 4, 4, 0, 4, 4);
        auto* label = new FXLabel(header, desc_.headerCaption, desc_.headerIcon, 0x108000, 0, 0, 0,
                                  0, 2, 2, 2, 2);
        if (FXApp* app = parent->getApp()) label->setFont(app->getFont(1));
        host = new FXHorizontalFrame(editor_, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    } else {
        editor_ = new FXQPropertyEditorFrame(parent, this, 0);
        host = editor_;
    }
    subwizard_ = new FXQPropertySubwizard(host);
    subwizard_->setTarget(nullptr);
    // Works on a copy, so the description keeps its own page id while the sub-wizard knows the
    // page as 1.
    FXQWizardPageDesc page = desc_.page;
    page.id = kEditorPage;
    subwizard_->addPage(page);
    // A parent that already exists on screen will not create windows added later by itself.
    if (parent->isCreated()) parent->create();
    openAnswer_ = subwizard_->handleMessage(this, FXSEL(MsgCommand, WizCmdNext), nullptr);
    return editor_;
}

// Asks the sub-wizard to go on from its only page: reaching the end means the page agreed, any
// other answer counts as a refusal. With no editor open there is nothing to object.
bool FXQWizardPropertyItem::pageMayBeLeft() {
    return !subwizard_ ||
           subwizard_->handleMessage(this, FXSEL(MsgCommand, WizCmdNext), nullptr) == kWizardEnd;
}

// Does nothing when no editor is open, so callers need not check. The frame is only detached, not
// deleted; the sub-wizard is deleted here.
void FXQWizardPropertyItem::closeSubwizard() {
    if (editor_) {
        editor_->forgetItem();
        editor_ = nullptr;
    }
    if (!subwizard_) return;
    FXQPropertySubwizard* sub = subwizard_;
    // Cleared before the page is left, so a call arriving meanwhile finds nothing to close and
    // cannot delete it twice.
    subwizard_ = nullptr;
    // Leaving applies the page; taking it back keeps what was entered.
    sub->setCurrentPage(kWizardEnd);
    FXQWizardPageDesc page;
    if (sub->takePageDesc(kEditorPage, page)) {
        // The page comes back with id 1, so the original id is put back before the description is
        // replaced: a page with id 7 is 7 again.
        page.id = desc_.page.id;
        desc_.page = page;
    }
    delete sub;
}

// The editor is closed only after both the base class and the page have agreed; a refusal leaves
// it open with its contents.
bool FXQWizardPropertyItem::leavePage() {
    if (!FXQPropertyItem::leavePage()) return false;
    if (!pageMayBeLeft()) return false;
    closeSubwizard();
    return true;
}

// Goes through the child items first, depth first, and stops at the first refusal. Children of
// other classes are passed over.
bool FXQWizardPropertyItem::validate() {
    for (FXQPropertyItem* child : children()) {
        auto* w = dynamic_cast<FXQWizardPropertyItem*>(child);
        if (w && !w->validate()) return false;
    }
    return pageMayBeLeft();
}

bool FXQWizardPropertyItem::apply() {
    // Closing first makes sure the open page has been left, and its values taken over, before the
    // base class applies.
    closeSubwizard();
    return FXQPropertyItem::apply();
}
