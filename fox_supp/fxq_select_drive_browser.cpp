#include "fox_supp/fxq_select_drive_browser.h"

#include <cstring>
#include <memory>

#include "backup/media_devices.h"
#include "file/mount/volume/linux_mount_manager.h"

FXIMPLEMENT_ABSTRACT(FXQSelectDriveItem, FXQFileBrowserItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(FXQSelectDriveBrowser, FXQFileBrowser, nullptr, 0)

namespace {

namespace K = FXQFileKind;

FXString FromNarrow(const char* text, size_t capacity) {
    const std::string s(text, strnlen(text, capacity));
    return FXString::fromNarrow(s.c_str(), nullptr);
}

// "Tape Drive (vendor model)", or the drive's node without them. The
// texts come from the device: shown as plain text.
FXString TapeText(const backupmedia::DeviceRecord& d) {
    FXString own = FromNarrow(d.vendor, sizeof d.vendor);
    const FXString product = FromNarrow(d.product, sizeof d.product);
    if (!own.empty() && !product.empty()) own += u" ";
    own += product;
    if (own.empty()) own = FromNarrow(d.identifier, sizeof d.identifier);
    FXString text(u"Tape Drive");
    if (own.empty()) return text;
    text += u" (";
    text += FXQFileBrowser::plainInMarkup(own);
    text += u")";
    return text;
}

}  // namespace

FXQSelectDriveItem::FXQSelectDriveItem(i_dir* container, const backupmedia::DeviceRecord& record)
    : FXQFileBrowserItem(container, FromNarrow(record.identifier, sizeof record.identifier), false),
      record_(record) {
    setKind(int32_t(record.kind));
    setFlags(getFlags() | Read | RecorderItem);
    // The recorder's medium is reached through the drive letter of the
    // same device.
    const std::u16string root = driveRoot();
    i_dir::iterator* self = nullptr;
    if (container && root.size() >= 2) {
        const std::u16string letter = root.substr(0, 2);
        i_dir* own = container->OpenDirectory(letter.c_str());
        if (own) {
            setOwnDirectory(own);
            self = own->GetOwnEntry();
            if (!self) own->ResetError();
        } else {
            container->ResetError();
        }
    }
    std::unique_ptr<i_dir::iterator> hold(self);
    if (self) setIdentifier(self->GetIdentifier());
    if (!ownDirectory()) setKind(K::Regular);
}

FXQSelectDriveItem::FXQSelectDriveItem(const FXQSelectDriveItem& other)
    : FXQFileBrowserItem(other), record_(other.record_), ownPath_(other.ownPath_) {}

std::u16string FXQSelectDriveItem::driveRoot() const {
    if (record_.nodeNameFlag) return std::u16string();
    size_t n = 0;
    while (n < sizeof record_.nodeName / sizeof record_.nodeName[0] && record_.nodeName[n]) ++n;
    return std::u16string(record_.nodeName, n);
}

FXQSelectDriveBrowser::FXQSelectDriveBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target,
                                             uint32_t message)
    : FXQFileBrowser(root ? root : GetMountRootDirectory(), app, target, message) {
    const FXQFileBrowserItem* top = AsFileItem(getRoot());
    i_dir* d = top ? top->ownDirectory() : nullptr;
    if (!d) return;
    std::unique_ptr<i_dir> computer(d->OpenKnownFolder(K::Computer));
    if (computer)
        openDirectory(computer.get(), false);
    else
        d->ResetError();
}

void FXQSelectDriveBrowser::loadRecorders() {
    if (loaded_) return;
    loaded_ = true;
    if (!isKindShown(K::Recorder)) return;
    const FXQFileBrowserItem* top = AsFileItem(getRoot());
    i_dir* d = top ? top->ownDirectory() : nullptr;
    if (!d) return;
    backupmedia::GetMediaDevices(nullptr, backupmedia::kDeviceCdRecorder, recorders_);
    // Tape drives are backup destinations too; they come after the
    // recorders.
    backupmedia::GetMediaDevices(nullptr, backupmedia::kDeviceTape, recorders_);
    if (recorders_.empty()) return;
    // The drive letters: the root's computer folder, or the root itself when
    // it is that folder.
    std::unique_ptr<i_dir> computer(d->OpenKnownFolder(K::Computer));
    if (!computer) {
        d->ResetError();
        computer.reset(ReopenDirectory(d));
    }
    if (!computer) return;
    FXQFileBrowserItem computerItem(computer.get());
    for (const backupmedia::DeviceRecord& record : recorders_) {
        FXQSelectDriveItem recorder(computerItem.ownDirectory(), record);
        addDelegate(&computerItem, &recorder, this, 0);
    }
}

const FXQSelectDriveItem* FXQSelectDriveBrowser::findRecorderItem(
    const backupmedia::DeviceRecord& record) {
    loadRecorders();
    for (const auto& [key, entry] : delegates()) {
        const auto* r = dynamic_cast<const FXQSelectDriveItem*>(entry.root);
        if (r && strncmp(r->record().identifier, record.identifier, sizeof record.identifier) == 0)
            return r;
    }
    return nullptr;
}

const FXQSelectDriveItem* FXQSelectDriveBrowser::recorderOf(const FXQBrowserItem* item) const {
    const DelegateEntry* entry = findDelegate(item);
    const auto* r = entry ? dynamic_cast<const FXQSelectDriveItem*>(entry->root) : nullptr;
    return r && r->isSameItem(item) ? r : nullptr;
}

FXIcon* FXQSelectDriveBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t flags) {
    const FXQSelectDriveItem* r = recorderOf(item);
    return FXQFileBrowser::getItemIcon(r && !r->ownPath() ? r : item, flags);
}

FXIcon* FXQSelectDriveBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) {
    const FXQSelectDriveItem* r = recorderOf(item);
    return FXQFileBrowser::getItemOpenIcon(r && !r->ownPath() ? r : item, flags);
}

FXString FXQSelectDriveBrowser::getDisplayText(const FXQBrowserItem* item) {
    const FXQSelectDriveItem* r = recorderOf(item);
    if (!r) return FXQFileBrowser::getDisplayText(item);
    if (r->record().kind == backupmedia::kDeviceTape) return TapeText(r->record());
    FXString text =
        r->record().kind == uint32_t(K::Recorder) ? FXString(u"CD-RW Drive") : FXString();
    const std::u16string root = r->driveRoot();
    if (root.size() == 3) {
        text += u" (";
        text += FXString(root.substr(0, 2).c_str());
        text += u")";
    }
    return text;
}

FXString FXQSelectDriveBrowser::getTypeText(const FXQBrowserItem* item) {
    const DelegateEntry* entry = findDelegate(item);
    const auto* r = entry ? dynamic_cast<const FXQSelectDriveItem*>(entry->root) : nullptr;
    const FXQFileBrowserItem* f = AsFileItem(item);
    const bool optical =
        r && (r->record().kind == uint32_t(K::Recorder) || r->record().kind == uint32_t(K::CdRom) ||
              r->record().kind == backupmedia::kDeviceTape || (f && f->isOptical()));
    if (!r || !optical || !r->isSameItem(item)) return FXQFileBrowser::getTypeText(item);
    const backupmedia::DeviceRecord& d = r->record();
    FXString text = FromNarrow(d.vendor, sizeof d.vendor);
    text += u" ";
    text += FromNarrow(d.product, sizeof d.product);
    text += u" ";
    text += FromNarrow(d.revision, sizeof d.revision);
    return plainInMarkup(text);
}

FXQBrowser::iterator* FXQSelectDriveBrowser::newIterator(const FXQBrowserItem* item,
                                                         const DelegateTable* table,
                                                         uint32_t flags) {
    loadRecorders();
    // A recorder's medium is listed without logon prompts.
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (f && (f->getFlags() & FXQFileBrowserItem::RecorderItem))
        flags |= FXQFileBrowserIterator::kNoLogonPrompt;
    return FXQFileBrowser::newIterator(item, table, flags);
}

FXQBrowserItem* FXQSelectDriveBrowser::findItemByPath(const FXQBrowserItem* parent,
                                                      const char16_t* path) {
    loadRecorders();
    return FXQFileBrowser::findItemByPath(parent, path);
}

FXQBrowserItem* FXQSelectDriveBrowser::findItemByPathString(const FXQBrowserItem* parent,
                                                            const FXString& path) {
    loadRecorders();
    return FXQFileBrowser::findItemByPathString(parent, path);
}
