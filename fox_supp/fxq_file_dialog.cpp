/*
 * Runs one file selector as a modal dialog and offers a single call that asks for a path. The
 * selector reports to the dialog, whose handler turns the report into the accept or cancel command
 * that ends the modal loop. FXQFileDialogAskName sets the filters, then the preset name, then runs
 * the dialog and reads the path back while the dialog still exists.
 */
#include "fox_supp/fxq_file_dialog.h"

#include "fox_supp/fxq_file_name_field.h"

#include <algorithm>

#include <iterator>

#include "fox_supp/fxq_message_box.h"
#include "processor/catalogue.h"

namespace {
const FXMapEntry FXQFileDialogMap[] = {
    FXMAPFUNC(MsgCommand, FXQFileDialog::SelectorReport, FXQFileDialog, onSelectorReport),
};
}  // namespace
FXIMPLEMENT(FXQFileDialog, FXDialogBox, FXQFileDialogMap, std::size(FXQFileDialogMap))

namespace {

FXString TitleOr(const FXString& title) {
    if (!title.empty()) return title;
    // An empty catalogue text counts as a missing one, so the title bar does not stay blank.
    const char16_t* t = Processor::MessageText(516);
    return FXString(t && *t ? t : u"Select File");
}

}  // namespace

FXQFileDialog::FXQFileDialog(FXWindow* owner, uint32_t selectorFlags, FXQFileBrowser* browser,
                             const FXString& title, uint32_t options)
    : FXDialogBox(owner, TitleOr(title), options, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    selector_ = new FXQFileSelector(this, browser, this, SelectorReport, selectorFlags, 0x10000C00);
    selector_->setWindowText(FXString(u"FileSelector"));
    setWindowText(FXString(u"FileDialog"));
}

int32_t FXQFileDialog::getDefaultWidth() {
    return std::max(FXDialogBox::getDefaultWidth(), kMinWidth);
}

int32_t FXQFileDialog::getDefaultHeight(int32_t width) {
    return std::max(FXDialogBox::getDefaultHeight(width), kMinHeight);
}

void FXQFileDialog::setPatterns(const FXString& patterns) {
    // Appends to the filters the browser has; FXQFileDialogAskName clears them first because its
    // patterns must stand alone.
    selector_->getBrowser()->setFilters(patterns);
}

int32_t FXQFileDialog::onSelectorReport(FXObject*, FXSelector, void* data) {
    // The data pointer serves as a yes or no: anything but null accepts, null cancels.
    handleMessage(this, FXSEL(MsgCommand, data ? FXDialogBox::Accept : FXDialogBox::Cancel),
                  nullptr);
    return 1;
}

bool FXQFileDialogAskName(uint32_t options, FXWindow* owner, FXString& name,
                          const FXString& patterns, bool preset) {
    FXQFileDialog dialog(owner, options, nullptr, FXString(), 0x720000);
    if (!patterns.empty()) {
        // The caller's patterns take the place of the selector's "All files".
        FXQFileBrowser* b = dialog.getSelector()->getBrowser();
        b->clearFilters();
        b->setFilters(patterns);
    }
    if (preset && !name.empty()) {
        dialog.getSelector()->setNameText(name, true);
        dialog.selectPath(name);
        // A path the browser does not take at once (a file yet to be made,
        // named with its folder's full path) is resolved as a typed one:
        // OK commits it.
        if (dialog.getPath().empty())
            if (FXQFileNameField* field = dialog.getSelector()->getNameField())
                field->onChanged(nullptr, 0, nullptr);
    }
    if (!dialog.execute(PLACEMENT_SCREEN)) return false;
    const FXString chosen = dialog.getPath();
    if (chosen.empty()) return false;
    // Reached after an accepted dialog with a path, so a cancel or an empty path leaves the
    // caller's text as it was.
    name = chosen;
    return true;
}
