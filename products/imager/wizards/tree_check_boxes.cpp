/*
 * Turns a press in a folder tree into a check change in the browser, then copies the browser's
 * state back to the rows. The press is matched to a row and its box by pixel position; the browser
 * alone decides what is checkable and checked, and the refresh walks the tree from its first row.
 */
#include "products/imager/wizards/tree_check_boxes.h"

#include <memory>

#include "fox_supp/fxq_dir_tree.h"
#include "fox_supp/fxq_tree_list.h"

namespace {

// The check box of a row lies just before its icon or label.
bool OnCheckBox(FXTreeList* tree, FXTreeItem* item, int32_t x, int32_t y) {
    const int32_t strip = tree->checkStripWidth();
    if (!tree->hasCheckBoxes() || strip <= 0) return false;
    int32_t start = 0;
    while (start < tree->getWidth() && tree->hitItem(item, start, y) != 1 &&
           tree->hitItem(item, start, y) != 2)
        ++start;
    if (start >= tree->getWidth()) return false;
    // With a label starting at 40 and a strip of 16, x from 22 to 37 hits the box; the two pixels
    // just before the label do not.
    return x >= start - strip - 2 && x < start - 2;
}

}  // namespace

FXQDirTreeList* FindDirTree(FXWindow* w) {
    for (FXWindow* c = w ? w->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* t = dynamic_cast<FXQDirTreeList*>(c)) return t;
        if (FXQDirTreeList* t = FindDirTree(c)) return t;
    }
    return nullptr;
}

int32_t PressTreeCheckBox(FXQBrowser* browser, FXTreeList* tree, const FXEventRecord* e) {
    if (!e || !tree || !browser || !(browser->getOptions() & FXQBrowser::OptClickChecks)) return 0;
    auto* item = dynamic_cast<FXQTreeItem*>(tree->getItemAt(e->winX, e->winY));
    if (!item || !OnCheckBox(tree, item, e->winX, e->winY)) return 0;
    std::unique_ptr<FXQBrowserItem> b(item->copyBrowserItem());
    // A box that cannot be checked still takes the press but changes nothing.
    if (!b || !browser->isCheckable(b.get())) return 1;
    browser->setItemCheck(b.get(), 0, true, 2);
    ShowTreeChecks(browser, tree, tree->getFirstItem());
    return 1;
}

void ShowTreeChecks(FXQBrowser* browser, FXTreeList* tree, FXTreeItem* first) {
    for (FXTreeItem* item = first; item; item = item->getNext()) {
        if (auto* q = dynamic_cast<FXQTreeItem*>(item)) {
            std::unique_ptr<FXQBrowserItem> b(q->copyBrowserItem());
            if (b) {
                const bool checkable = browser->isCheckable(b.get());
                const int32_t state = checkable ? browser->getCheckState(b.get()) : 0;
                // Only rows that differ are written and redrawn; an uncheckable row shows state 0.
                if (item->getCheck() != state || item->isCheckActive() != checkable) {
                    item->setCheck(state);
                    item->setCheckInactive(!checkable);
                    tree->updateItem(item, true);
                }
            }
        }
        ShowTreeChecks(browser, tree, item->getFirst());
    }
}
