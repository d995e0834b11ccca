/*
 * Shows the paths of the caller's storages in a list and edits that vector in place, with no copy
 * to write back later. The button handlers change the vector first and then call refresh, which
 * rebuilds the rows from it. Row and storage are tied together by the path text, through find, and
 * not by index, because null entries get no row. Adding and editing run the share link dialog on
 * local texts, which reach a storage only when the dialog is accepted.
 */
#include "products/imager/wizards/shares_list_packer/fxq_ts_shares_list_packer.h"

#include <string>

#include "migrend/impl/driver_storage.h"
#include "products/imager/migrend/hardshift_text.h"
#include "products/imager/wizards/shares_list_packer/fxq_ts_share_link_dialog.h"
#include "toolkit/fx_button.h"
#include "toolkit/fx_list.h"

namespace {

using P = FXQTSSharesListPacker;
using Hardshift::Picture;
using Hardshift::Text;

// Add has no update entry, so onUpdButton governs just the three buttons that need something in
// the list.
const FXMapEntry kSharesListMap[] = {
    FXMAPFUNC(MsgCommand, P::Add, P, onCmdAdd),
    FXMAPFUNC(MsgCommand, P::Edit, P, onCmdEdit),
    FXMAPFUNC(MsgUpdate, P::Edit, P, onUpdButton),
    FXMAPFUNC(MsgCommand, P::Remove, P, onCmdRemove),
    FXMAPFUNC(MsgUpdate, P::Remove, P, onUpdButton),
    FXMAPFUNC(MsgCommand, P::RemoveAll, P, onCmdRemoveAll),
    FXMAPFUNC(MsgUpdate, P::RemoveAll, P, onUpdButton),
};

constexpr uint32_t kButtonOptions = 0x10E400;

// The length is passed along, so the conversion does not depend on a terminator; ToU16 does the
// same the other way.
FXString ToFX(const std::u16string& text) {
    return FXString::fromUtf16(text.data(), int32_t(text.size()));
}

std::u16string ToU16(const FXString& text) {
    return std::u16string(text.text(), size_t(text.length()));
}

}  // namespace

FXIMPLEMENT(FXQTSSharesListPacker, FXVerticalFrame, kSharesListMap,
            sizeof(kSharesListMap) / sizeof(kSharesListMap[0]))

FXQTSSharesListPacker::FXQTSSharesListPacker(FXComposite* parent, uint32_t options,
                                             Storages* storages)
    : FXVerticalFrame(parent, options, 0, 0, 0, 0, 2, 0, 2, 0, 4, 4), storages_(storages) {
    auto* row = new FXHorizontalFrame(this, 0xC00, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    auto* frame = new FXHorizontalFrame(row, 0x3C00, 0, 0, 0, 0, 0, 0, 0, 0);
    list_ = new FXList(frame, this, List, 0x100C00);
    list_->setHelpText(Text(3061, u"List of shared folder where to search for drivers."));
    auto* column =
        new FXVerticalFrame(row, 0x800 | PACKER_SAME_WIDTH, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4);
    // Creates a button in the column that sends its commands to this packer. The options parameter
    // hides the constructor's own options, which belong to the frame.
    const auto button = [&](uint32_t n, const char16_t* text, const char16_t* icon, uint32_t id,
                            uint32_t options, uint32_t help, const char16_t* helpText) {
        auto* b = new FXButton(column, Text(n, text), Picture(icon), this, id, options, 0, 0, 0, 0,
                               8, 8, 2, 2);
        b->setStatusHelp(Text(help, helpText));
        return b;
    };
    add_ = button(528, u"&Add...", u"icon_add_mask_16.png", Add, kButtonOptions, 3062,
                  u"Click to add a folder where drivers reside.");
    edit_ = button(553, u"&Edit", u"icon_edit_mask_16.png", Edit, kButtonOptions, 3063,
                   u"Click to edit the selected shared folder options.");
    remove_ = button(587, u"&Remove", u"icon_remove_mask_16.png", Remove, kButtonOptions, 3065,
                     u"Click to remove the selected shared folder.");
    removeAll_ = button(588, u"Remove A&ll", u"icon_remove_all_masks_16.png", RemoveAll,
                        kButtonOptions | 0x10, 3064, u"Click to clear the list.");
    // Shows the storages that were there before the page opened; list_ must exist by now.
    refresh();
}

FXQTSSharesListPacker::~FXQTSSharesListPacker() = default;

// The current row is read before clearing, which would lose it. Null storages are skipped, so a
// row number can be lower than the index in the vector.
void FXQTSSharesListPacker::refresh() {
    const int32_t remembered = list_->getCurrentItem();
    list_->clearItems(true);
    if (storages_)
        for (auto& storage : *storages_)
            if (storage) list_->appendItem(ToFX(storage->GetPath()), nullptr, nullptr, true);
    const int32_t rows = list_->getNumItems();
    if (rows > 0) {
        // Keeps the selection near where it was: with three rows and the last one (2) removed, two
        // remain and row 1 is chosen; removing the middle one leaves 1, now the following storage.
        // With no current row (-1) the first is taken.
        const int32_t current = remembered < 0 ? 0 : (remembered >= rows ? rows - 1 : remembered);
        list_->setCurrentItem(current);
        list_->selectItem(current);
    }
    list_->update();
}

// Returns the first storage with exactly this path, or end(). It dereferences storages_ unchecked,
// so callers test that pointer first.
FXQTSSharesListPacker::Storages::iterator FXQTSSharesListPacker::find(const FXString& path) {
    const std::u16string wanted = ToU16(path);
    auto it = storages_->begin();
    for (; it != storages_->end(); ++it)
        if (*it && (*it)->GetPath() == wanted) break;
    return it;
}

int32_t FXQTSSharesListPacker::onCmdAdd(FXObject*, FXSelector, void*) {
    if (!storages_) return 1;
    // Left empty so that the dialog opens in its adding form.
    FXString path, user, password;
    FXQTSShareLinkDialog dialog(this, &path, &user, &password, Picture(u"icon_add_path_df_48.png"));
    if (!dialog.execute(PLACEMENT_SCREEN)) return 0;
    Processor::AutoRef<Migrend::DriverStorage> storage =
        Migrend::CreateDriverStorage(ToU16(path), ToU16(user), ToU16(password));
    // A path already listed is not added again, even with another logon: the storage in the vector
    // keeps the user name and password it had.
    if (storage && find(path) == storages_->end()) {
        storages_->push_back(storage);
        refresh();
    }
    return 1;
}

int32_t FXQTSSharesListPacker::onCmdEdit(FXObject*, FXSelector, void*) {
    if (!storages_ || list_->getCurrentItem() < 0) return 1;
    auto it = find(list_->getItemText(list_->getCurrentItem()));
    if (it == storages_->end()) return 1;
    // The accepted values are set through this reference on the existing storage, which therefore
    // keeps its place in the list.
    Processor::AutoRef<Migrend::DriverStorage> storage = *it;
    FXString path = ToFX(storage->GetPath());
    FXString user = ToFX(storage->GetUserName());
    FXString password = ToFX(storage->GetPassword());
    FXQTSShareLinkDialog dialog(this, &path, &user, &password,
                                Picture(u"icon_edit_path_df_48.png"));
    if (dialog.execute(PLACEMENT_SCREEN)) {
        storage->SetPath(ToU16(path));
        storage->SetUserName(ToU16(user));
        storage->SetPassword(ToU16(password));
    }
    // Rebuilt after a cancel too; the rows then come out the same and the selection stays.
    refresh();
    return 1;
}

int32_t FXQTSSharesListPacker::onCmdRemove(FXObject*, FXSelector, void*) {
    const int32_t row = list_->getCurrentItem();
    if (!storages_ || row < 0) return 1;
    auto it = find(list_->getItemText(row));
    // Only the vector is changed here; refresh then moves the selection to a row that still
    // exists.
    if (it != storages_->end()) storages_->erase(it);
    refresh();
    return 1;
}

int32_t FXQTSSharesListPacker::onCmdRemoveAll(FXObject*, FXSelector, void*) {
    if (storages_) storages_->clear();
    refresh();
    return 1;
}

// Remove All needs at least one row, Edit and Remove a current one. With the whole packer disabled
// all three go off, whatever the list holds.
int32_t FXQTSSharesListPacker::onUpdButton(FXObject* sender, FXSelector sel, void*) {
    auto* button = dynamic_cast<FXWindow*>(sender);
    if (!button) return 0;
    const bool on = isEnabled() && (FXSELID(sel) == RemoveAll ? list_->getNumItems() > 0
                                                              : list_->getCurrentItem() >= 0);
    if (on)
        button->enable();
    else
        button->disable();
    return 1;
}
