/*
 * Builds a dialog with a folder tree above an OK and a Cancel button, and reports what the user
 * chose. The tree is fed by the browser passed in, and the choice is read back from that browser,
 * not from the tree.
 */
#include "fox_supp/fxq_computer_browse.h"

#include <algorithm>

#include "fox_supp/fxq_dir_tree.h"
#include "processor/catalogue.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_packer.h"

FXIMPLEMENT(FXQComputerBrowseDialog, FXDialogBox, nullptr, 0)

namespace {

// The fallback is used when the catalogue gives null or an empty text, so a label is never left
// blank by a missing message.
FXString Text(uint32_t n, const char16_t* fallback) {
    const char16_t* t = Processor::MessageText(n);
    return FXString(t && *t ? t : fallback);
}

}  // namespace

FXQComputerBrowseDialog::FXQComputerBrowseDialog(FXWindow* owner, FXQFileBrowser* browser)
    : FXDialogBox(owner, Text(493, u"Browse for Computer"), 0x720000, 0, 0, 0, 0, 10, 10, 10, 10, 4,
                  4),
      browser_(browser) {
    auto* column = new FXVerticalFrame(this, 0xC00);
    auto* row = new FXHorizontalFrame(column, 0x3C00);
    tree_ = new FXQDirTreeList(row, browser, 0x22300C00);
    tree_->setInitial(true);
    auto* buttons = new FXHorizontalFrame(column, 0x18004, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXButton(buttons, Text(576, u"O&K"), nullptr, this, FXDialogBox::Accept, 0x4106000, 0, 0, 0,
                 0, 20, 20, 2, 2);
    new FXButton(buttons, Text(534, u"&Cancel"), nullptr, this, FXDialogBox::Cancel, 0x106000, 0, 0,
                 0, 0, 20, 20, 2, 2);
}

int32_t FXQComputerBrowseDialog::getDefaultWidth() {
    // Raises the measured width to the minimum: 220 becomes 300, while 420 stays.
    return std::max(FXDialogBox::getDefaultWidth(), kMinWidth);
}

int32_t FXQComputerBrowseDialog::getDefaultHeight(int32_t width) {
    return std::max(FXDialogBox::getDefaultHeight(width), kMinHeight);
}

const FXQFileBrowserItem* FXQComputerBrowseDialog::getSelection() const {
    // The dialog doesn't delete the browser, which must still exist when this is called.
    return browser_ ? browser_->getSelectedItem() : nullptr;
}
