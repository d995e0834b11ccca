/*
 * Builds the sheet's windows and moves control between tree entries and property items. Each entry
 * carries its item as data, so current_, which is an entry, leads to the item on show. Items are
 * added with appendItem, and fillTree then makes the entries and selects the first, whose change
 * message brings up its page through onTreeChanged and showPage. Because entries and pages refer
 * to items, they are dropped before the items when the view is emptied.
 */
#include "fox_supp/fxq_property_view.h"

#include <functional>

#include "fox_supp/fxq_property_item.h"
#include "processor/catalogue.h"
#include "toolkit/fx_check_button.h"
#include "toolkit/fx_icon.h"
#include "toolkit/fx_label.h"
#include "toolkit/fx_packer.h"
#include "toolkit/fx_progress_bar.h"
#include "toolkit/fx_splitter.h"
#include "toolkit/fx_tree_item.h"

namespace {

using V = FXQPropertyView;

const FXMapEntry kPropertyViewMap[] = {
    FXMAPFUNC(MsgChanged, V::TreeId, V, onTreeChanged),
    FXMAPFUNC(MsgCommand, V::DefaultBox, V, onCmdDefault),
    FXMAPFUNC(MsgUpdate, V::DefaultBox, V, onUpdDefault),
    FXMAPFUNC(MsgExpanded, V::TreeId, V, onTreeExpanded),
};

FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

// The window's layout-needed flag.
constexpr uint32_t kNeedsLayout = 0x20;

}  // namespace

FXIMPLEMENT(FXQPropertyView, FXComposite, kPropertyViewMap,
            sizeof(kPropertyViewMap) / sizeof(kPropertyViewMap[0]))

int32_t FXQPropertyTreeList::getDefaultWidth() {
    const int32_t w = FXTreeList::getDefaultWidth();
    // Clamps the width: 180 becomes 200, 220 stays, and 300 becomes 250.
    return w < 200 ? 200 : (w > 250 ? 250 : w);
}

FXQPropertyView::FXQPropertyView(FXWindow* parent,
                                 const Processor::AutoRef<Processor::Interface>& data,
                                 uint32_t options, int32_t x, int32_t y, int32_t width,
                                 int32_t height)
    : FXComposite(parent, options & 0x0FFFFFFFu, x, y, width, height),
      data_(data),
      viewOptions_(options) {
    using namespace FXQPropertyViewOption;
    // The top four option bits, among them Tree, ExpandAll and CallerOwnsItems, are masked off for
    // the base class; viewOptions_ keeps the whole word for later tests.
    flags_ |= WINFLAG_SHOWN | WINFLAG_ENABLED;
    // The splitter has to stay the first child, since layout stretches only that one over the
    // view.
    auto* splitter = new FXSplitter(this, 0xC00);
    if (options & Tree) {
        auto* frame = new FXHorizontalFrame(splitter, 0x3C00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
        tree_ = new FXQPropertyTreeList(frame, 0, this, TreeId, 0x7300c00);
        // Names the settings of the tree's part of the sheet.
        frame->setWindowText(FXString(u"PropertyViewTree"));
    }
    auto* right = new FXVerticalFrame(splitter, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    // Without Tree both tree_ and defaultBox_ stay null, which is why other methods test them.
    if (options & Tree)
        defaultBox_ = new FXCheckButton(right, Text(4015, u"Use &default options for this step"),
                                        this, DefaultBox, 0x100000, 0, 0, 0, 0, 2, 2, 2, 2);
    pageFrame_ = new FXHorizontalFrame(right, 0x3C00, 0, 0, 0, 0, 1, 1, 1, 1, 4, 4);
    statusFrame_ = new FXHorizontalFrame(right, 0x410, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXLabel(statusFrame_, Text(3199, u"Calculating:"), nullptr, 0x100000, 0, 0, 0, 0, 2, 2, 2,
                2);
    progress_ = new FXProgressBar(statusFrame_, nullptr, 0, 0x5C00, 0, 0, 0, 0, 2, 2, 2, 2);
    // With a total of 100 the progress values are percentages; setProgress cuts 130 down to 100.
    progress_->setTotal(100);
    statusFrame_->hide();
    // The box stays hidden until updateDefaultBox meets an item that has a choice.
    if (defaultBox_) defaultBox_->hide();
}

FXQPropertyView::~FXQPropertyView() {
    // Only the roots are deleted here, as each item deletes its own children.
    if (!(viewOptions_ & FXQPropertyViewOption::CallerOwnsItems))
        for (FXQPropertyItem* item : roots_) delete item;
    roots_.clear();
    data_ = Processor::AutoRef<Processor::Interface>();
}

void FXQPropertyView::layout() {
    if (FXWindow* first = getFirst()) first->position(0, 0, getWidth(), getHeight());
    flags_ &= ~kNeedsLayout;
}

void FXQPropertyView::showStatus() {
    statusFrame_->show();
    recalc();
}

void FXQPropertyView::hideStatus() {
    statusFrame_->hide();
    recalc();
}

void FXQPropertyView::setProgress(uint32_t value) {
    const uint32_t total = progress_->getTotal();
    progress_->setProgress(value < total ? value : total);
}

uint32_t FXQPropertyView::getProgress() {
    return progress_->getProgress();
}

FXQPropertyItem* FXQPropertyView::currentItem() const {
    return current_ ? static_cast<FXQPropertyItem*>(current_->getData()) : nullptr;
}

void FXQPropertyView::refreshPage() {
    if (FXQPropertyItem* item = currentItem()) showPage(item);
}

bool FXQPropertyView::applyAll() {
    // Every opened page agrees to be left before anything is applied.
    std::function<bool(FXQPropertyItem*)> canLeave = [&](FXQPropertyItem* item) {
        // The walk also goes below unopened items, which the base leavePage does not. The second
        // pass asks opened roots again, so a leavePage override must tolerate being called more
        // than once for one apply.
        if (item->isOpened() && !item->leavePage()) return false;
        for (FXQPropertyItem* child : item->children())
            if (!canLeave(child)) return false;
        return true;
    };
    for (FXQPropertyItem* item : roots_)
        if (!canLeave(item)) return false;
    for (FXQPropertyItem* item : roots_) {
        if (item->isOpened() && !item->leavePage()) return false;
        if (item->isApplicable() && !item->apply()) return false;
    }
    return true;
}

uint32_t FXQPropertyView::getHelpTopic() {
    FXQPropertyItem* item = currentItem();
    // With no entry chosen the topic is 1, not 0.
    return item ? item->getHelpTopic() : 1;
}

FXQPropertyItem* FXQPropertyView::appendItem(FXQPropertyItem* item, FXQPropertyItem* parent) {
    // Only the lists change here; the tree shows the new item after the next fillTree. A child
    // belongs to its parent item, which deletes it even when the caller owns the roots.
    if (parent)
        parent->children().push_back(item);
    else
        roots_.push_back(item);
    return item;
}

void FXQPropertyView::removeAllItems() {
    // The page belongs to the shown item: it goes first, before its item.
    while (FXWindow* c = pageFrame_->getFirst()) {
        c->destroy();
        delete c;
    }
    // The entry current_ points to goes away with the tree's entries, so it is reset first. The
    // entries in turn hold item pointers and are cleared before the items are deleted.
    current_ = nullptr;
    if (tree_) tree_->clearItems(false);
    if (!(viewOptions_ & FXQPropertyViewOption::CallerOwnsItems))
        for (FXQPropertyItem* item : roots_) delete item;
    roots_.clear();
    if (defaultBox_ && defaultBox_->shown()) {
        defaultBox_->hide();
        defaultBox_->getParent()->recalc();
    }
}

void FXQPropertyView::addTreeItems(FXTreeItem* parent, FXQPropertyItem* item) {
    FXIcon* icon = item->getIcon();
    if (icon && isCreated()) icon->create();
    // The item pointer stored here is what currentItem and onTreeChanged read back.
    FXTreeItem* entry = tree_->addItemLast(parent, item->getName(), icon, icon, item, true);
    // A child that is not shown takes its whole subtree out of the tree, because the recursion
    // stops there.
    for (FXQPropertyItem* child : item->children())
        if (child->isShown()) addTreeItems(entry, child);
}

void FXQPropertyView::fillTree() {
    if (!tree_) return;
    // With current_ null, onTreeChanged asks no page for leave when the first entry is selected
    // below.
    current_ = nullptr;
    tree_->clearItems(false);
    if (roots_.empty()) return;
    for (FXQPropertyItem* item : roots_)
        if (item->isShown()) addTreeItems(nullptr, item);
    if (viewOptions_ & FXQPropertyViewOption::ExpandAll) tree_->expandAll(nullptr);
    if (FXTreeItem* first = tree_->getFirstItem()) tree_->setCurrentItem(first, true);
}

void FXQPropertyView::showPage(FXQPropertyItem* item) {
    // The old page's windows go first, so the frame holds one page at a time.
    while (FXWindow* c = pageFrame_->getFirst()) {
        c->destroy();
        delete c;
    }
    // This comes before createPage because it also forgets the item's old value list, and addValue
    // needs the container to make a new one.
    item->setPageContainer(pageFrame_);
    item->createPage(pageFrame_);
    item->setOpened(true);
    // Windows added to a frame that already exists must be created now; otherwise they wait for
    // the frame's own create.
    if (pageFrame_->isCreated()) pageFrame_->create();
    item->refreshPage();
    pageFrame_->recalc();
    updateDefaultBox();
}

int32_t FXQPropertyView::onTreeChanged(FXObject*, FXSelector, void* data) {
    auto* entry = static_cast<FXTreeItem*>(data);
    if (!entry || entry == current_) return 1;
    if (FXQPropertyItem* shown = currentItem()) {
        // On a refusal current_ still names the old entry, so the tree is put back on it, with
        // false so that no new change message follows.
        if (!shown->leavePage()) {
            tree_->setCurrentItem(current_, false);
            return 0;
        }
        shown->setOpened(false);
    }
    // Set before showPage, because updateDefaultBox finds its item through current_.
    current_ = entry;
    showPage(static_cast<FXQPropertyItem*>(entry->getData()));
    tree_->setFocus();
    return 1;
}

int32_t FXQPropertyView::onCmdDefault(FXObject*, FXSelector, void* data) {
    // The check state arrives in the data pointer, non-null for checked. The box therefore sets 1
    // or 0 and never state 2, and setState enables or disables the page accordingly.
    if (FXQPropertyItem* item = currentItem()) item->setState(data ? 1 : 0);
    return 1;
}

void FXQPropertyView::updateDefaultBox() {
    if (!defaultBox_) return;
    FXQPropertyItem* item = currentItem();
    if (!item) return;
    if (!item->hasChoice()) {
        // The parent is laid out again only when the box really appears or disappears, since
        // update messages bring control here repeatedly.
        if (defaultBox_->shown()) {
            defaultBox_->hide();
            defaultBox_->getParent()->recalc();
        }
        return;
    }
    if (!defaultBox_->shown()) {
        defaultBox_->show();
        defaultBox_->getParent()->recalc();
    }
    defaultBox_->setCheck(item->getState() == 1 ? FXCheckButton::Checked
                                                : FXCheckButton::Unchecked);
}

int32_t FXQPropertyView::onUpdDefault(FXObject*, FXSelector, void*) {
    if (!current_) return 0;
    updateDefaultBox();
    return 1;
}

int32_t FXQPropertyView::onTreeExpanded(FXObject*, FXSelector, void* data) {
    if (!(viewOptions_ & FXQPropertyViewOption::OneBranch) || !data) return 0;
    auto* expanded = static_cast<FXTreeItem*>(data);
    // Siblings are reached from the parent's first child, or from the tree's first entry when the
    // expanded one is a root.
    FXTreeItem* first =
        expanded->getParent() ? expanded->getParent()->getFirst() : tree_->getFirstItem();
    // If A, B and C are siblings, A is open and B expands, A is collapsed; branches deeper inside
    // B are left alone.
    for (FXTreeItem* e = first; e; e = e->getNext())
        if (e != expanded && tree_->isItemExpanded(e)) tree_->collapseTree(e, true);
    return 0;
}
