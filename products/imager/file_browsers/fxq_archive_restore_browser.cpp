/*
 * Shows an archive's contents for a restore, with the root item dressed as the archive file picked
 * in another browser. The icon and text overrides first ask chosenFor(); when it yields an item,
 * the question goes to the location browser, otherwise to the base browser, which also gives
 * categories their face. The display text has a step in between, the label that makeLabel() builds
 * once when the root item is constructed. Whether an item can be ticked does not depend on the
 * location browser.
 */
#include "products/imager/file_browsers/fxq_archive_restore_browser.h"

#include <ctime>

#include "products/imager/pits/pit_texts.h"

FXIMPLEMENT_ABSTRACT(FXQArchiveRootFileBrowserItem, FXQFileBrowserItem, nullptr, 0)

FXQArchiveRootFileBrowserItem::FXQArchiveRootFileBrowserItem(i_dir* contents,
                                                             const FXQArchiveFacts& archive)
    : FXQFileBrowserItem(contents), label_(makeLabel(archive)) {}

FXString FXQArchiveRootFileBrowserItem::makeLabel(const FXQArchiveFacts& archive) {
    FXString label = archive.fileName;
    if (archive.created == 0 || !archive.severalPits) return label;
    // A time the C library cannot place gives no date.
    const std::time_t t = std::time_t(archive.created);
    // Only the success of the conversion matters here; the broken-down time is not used, as the
    // text is made from the raw seconds.
    std::tm local{};
    if (!localtime_r(&t, &local)) return label;
    const FXString when = FXQPitDateText(archive.created);
    // Without this check an empty date would leave a bare pair of brackets behind the file name.
    if (when.empty()) return label;
    label.append(u" (");
    label.appendString(when);
    label.append(u")");
    return label;
}

// ---------------------------------------------------------------------------

FXIMPLEMENT_ABSTRACT(FXQArchiveRestoreFileBrowser, FXQTSFileBrowser, nullptr, 0)

FXQArchiveRestoreFileBrowser::FXQArchiveRestoreFileBrowser(i_dir* root, FXQorvaneApp* app,
                                                           FXObject* target, uint32_t message,
                                                           FXQBrowser* locations)
    : FXQTSFileBrowser(root, app, target, message), locations_(locations) {}

FXQArchiveRestoreFileBrowser::~FXQArchiveRestoreFileBrowser() {
    locations_ = FXQBrowserRef();
}

// Relation 1 stands for the same item, so the test does not rely on the address. A null item or a
// browser without a root gives false.
bool FXQArchiveRestoreFileBrowser::isRootItem(const FXQBrowserItem* item) const {
    return item && getRoot() && item->getRelation(getRoot()) == 1;
}

bool FXQArchiveRestoreFileBrowser::isCheckable(const FXQBrowserItem* item) {
    // A null item also ends here, because the cast yields null, and is reported as checkable.
    if (!dynamic_cast<const FXQFileBrowserItem*>(item)) return true;
    if (isCategory(item)) return false;
    return !isRootItem(item);
}

// Asked anew on each call, so the root follows the current item of the location browser. Null also
// comes back when nothing is current there, and callers then fall back to their own answer.
const FXQBrowserItem* FXQArchiveRestoreFileBrowser::chosenFor(const FXQBrowserItem* item) const {
    if (!locations_ || !isRootItem(item)) return nullptr;
    return locations_->getCurrentItem();
}

FXIcon* FXQArchiveRestoreFileBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t flags) {
    if (const FXQBrowserItem* chosen = chosenFor(item))
        return locations_->getItemIcon(chosen, flags);
    return FXQTSFileBrowser::getItemIcon(item, flags);
}

FXIcon* FXQArchiveRestoreFileBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) {
    if (const FXQBrowserItem* chosen = chosenFor(item))
        return locations_->getItemOpenIcon(chosen, flags);
    return FXQTSFileBrowser::getItemOpenIcon(item, flags);
}

// The order decides: the chosen file wins over the root's stored label, and the label over the
// base browser's text.
FXString FXQArchiveRestoreFileBrowser::getDisplayText(const FXQBrowserItem* item) {
    if (const FXQBrowserItem* chosen = chosenFor(item)) return locations_->getDisplayText(chosen);
    if (const auto* root = dynamic_cast<const FXQArchiveRootFileBrowserItem*>(item))
        return root->getLabel();
    return FXQTSFileBrowser::getDisplayText(item);
}

FXString FXQArchiveRestoreFileBrowser::getTypeText(const FXQBrowserItem* item) {
    if (const FXQBrowserItem* chosen = chosenFor(item)) return locations_->getTypeText(chosen);
    return FXQTSFileBrowser::getTypeText(item);
}
