#include "fox_supp/fxq_file_browser.h"

#include <unicode/unistr.h>

#include "fox_supp/fxq_any_value.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_file_icons.h"
#include "fox_supp/fxq_preview.h"
#include "processor/errors_runtime.h"
#include "toolkit/fx_icon.h"

FXIMPLEMENT_ABSTRACT(FXQFileBrowser, FXQBrowser, nullptr, 0)

namespace {

namespace K = FXQFileKind;

struct KindRow {
    int32_t kind;
    int32_t maskBit;  // -1: always shown
    uint32_t icon;
    const char16_t* type;
    const char16_t* display;  // null: the entry's display name
};

// The kinds the browser knows, with the mask bit that shows them, their
// icon, type text and fixed display text.
const KindRow kKinds[] = {
    {K::Regular, 6, 4, nullptr, nullptr},
    {K::CharDevice, -1, 9, u"Character Device", nullptr},
    {K::BlockDevice, -1, 10, u"Block Device", nullptr},
    {K::Fifo, -1, 11, u"FIFO", nullptr},
    {K::Socket, -1, 12, u"Socket", nullptr},
    {K::SymLink, -1, 13, u"Symbolic Link", nullptr},
    {K::Shortcut, -1, 0, u"Shortcut", nullptr},
    {K::Folder, 7, 6, u"File Folder", nullptr},
    {K::Floppy, 8, 14, u"3.5-Inch Floppy Disk", u"3.5 Floppy"},
    {K::Removable, 2, 14, u"Removable Disk Drive", u"Removable Drive"},
    {K::LocalVolume, 0, 16, u"Fixed Disk Drive", u"Local Disk"},
    {K::NetworkDrive, 1, 18, u"Network Drive", nullptr},
    {K::CdRom, 4, 20, u"CD-ROM Drive", u"CD Drive"},
    {K::Recorder, 3, 20, u"CD-RW Drive", u"CD Drive"},
    {K::OtherDrive, -1, 0, u"Unknown Drive", nullptr},
    {K::RamDisk, 5, 22, u"RAM Disk Drive", nullptr},
    {K::UnknownDrive, 5, 22, u"Unknown Drive", nullptr},
    {K::Computer, -1, 0, nullptr, u"My Computer"},
    {K::Network, 1, 1, nullptr, nullptr},
    {K::Workgroup, -1, 2, u"Domain/Workgroup", nullptr},
    {K::NetComputer, -1, 3, u"Network Computer", nullptr},
    {K::Share, -1, 8, u"Shared Network Folder", nullptr},
    {K::SubclassKind, -1, 26, u"Unknown Drive", nullptr},
};

const KindRow* RowOf(int32_t kind) {
    for (const KindRow& r : kKinds)
        if (r.kind == kind) return &r;
    return nullptr;
}

bool HasNamedDisplay(int32_t kind) {
    return kind == K::Floppy || kind == K::Removable || kind == K::LocalVolume ||
           kind == K::CdRom || kind == K::Recorder;
}

struct EntryHolder {
    i_dir::iterator* it;
    explicit EntryHolder(i_dir::iterator* e) : it(e) {}
    EntryHolder(const EntryHolder&) = delete;
    EntryHolder& operator=(const EntryHolder&) = delete;
    ~EntryHolder() { delete it; }
};

// A subfolder that exists (a directory object may be opened for a name
// that has no entry), or null.
i_dir* OpenExisting(i_dir* in, const char16_t* name) {
    std::unique_ptr<i_dir> sub(in->OpenDirectory(name));
    if (!sub) {
        in->ResetError();
        return nullptr;
    }
    EntryHolder self(sub->GetOwnEntry());
    if (!self.it || !FXQFileKind::IsContainer(int32_t(self.it->GetType()))) return nullptr;
    return sub.release();
}

}  // namespace

// --- iterator ---

FXQFileBrowserIterator::FXQFileBrowserIterator(const FXQFileBrowserItem* parent,
                                               const FXQBrowser::DelegateTable* table,
                                               uint32_t flags)
    : FXQBrowserIterator(parent, table), flags_(flags) {}

FXQFileBrowserIterator::~FXQFileBrowserIterator() {
    delete dir_;
}

bool FXQFileBrowserIterator::positioned() const {
    return dir_ && dir_->Succeeded();
}

void FXQFileBrowserIterator::advance() {
    FXQNoLogonPrompt quiet((flags_ & kNoLogonPrompt) != 0);
    if (!started_) {
        started_ = true;
        dir_ = static_cast<const FXQFileBrowserItem*>(parent())->openIterator();
    } else if (dir_ && dir_->Succeeded()) {
        dir_->Next();
    }
}

void FXQFileBrowserIterator::next() {
    if (walkingOwn()) advance();
    FXQBrowserIterator::next();
}

bool FXQFileBrowserIterator::firstOwn() {
    if (!started_) advance();
    return positioned();
}

bool FXQFileBrowserIterator::first() {
    return FXQBrowserIterator::first();
}

bool FXQFileBrowserIterator::hasOwnChild() {
    return positioned();
}

void FXQFileBrowserIterator::computeCurrent() {
    if (walkingOwn() && positioned())
        cacheCurrent(static_cast<const FXQFileBrowserItem*>(parent())->makeChild(dir_));
    else
        FXQBrowserIterator::computeCurrent();
}

// --- browser ---

FXQFileBrowser::FXQFileBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target, uint32_t message)
    : FXQBrowser(app), app_(app) {
    if (app_) FXQFileIcons::acquire(app_);
    setTarget(target, message);
    if (root) {
        std::unique_ptr<i_dir> computer(root->OpenKnownFolder(K::Computer));
        if (computer) {
            openDirectory(computer.get(), false);
            if (currentDir_ && root->CompareDirectory(currentDir_.get()) == 2)
                openDirectory(root, false);
        } else {
            root->ResetError();
        }
    }
    FXQFileBrowserItem top(root);
    setRoot(&top);
    registerDefaultTypes();
}

FXQFileBrowser::~FXQFileBrowser() {
    detachWatch();
    if (app_) FXQFileIcons::release();
}

FXQBrowserRef FXQFileBrowser::create(i_dir* root, FXQorvaneApp* app, FXObject* target,
                                     uint32_t message) {
    return FXQBrowserRef(new FXQFileBrowser(root, app, target, message));
}

void FXQFileBrowser::registerDefaultTypes() {
    FXQFileType any;
    any.pattern = FXString(u"*");
    any.icon = any.openIcon = getSharedIcon(4);
    addFileType(any);
    FXQFileType exe;
    exe.pattern = FXString(u"*.exe");
    exe.icon = exe.openIcon = getSharedIcon(5);
    addFileType(exe);
    FXQFileType folders;
    folders.pattern = FXString(u"*");
    folders.preview = &FXQSimplePreview::create;
    folders.kinds = FXQFileType::Folders | FXQFileType::Containers;
    addFileType(folders);
}

FXIcon* FXQFileBrowser::getSharedIcon(uint32_t index) const {
    return ready(FXQFileIcons::get(index));
}

FXIcon* FXQFileBrowser::getSingleIcon(uint32_t index) const {
    return ready(FXQFileIcons::getSingle(index));
}

FXIcon* FXQFileBrowser::ready(FXIcon* icon) const {
    if (icon && app_ && app_->isDisplayOpen() && !icon->isCreated()) icon->create();
    return icon;
}

bool FXQFileBrowser::isKindShown(int32_t kind) const {
    const KindRow* r = RowOf(kind);
    if (!r || r->maskBit < 0) return true;
    return (mask_ >> r->maskBit) & 1;
}

int32_t FXQFileBrowser::sortClass(int32_t kind) {
    if (kind >= K::Floppy && kind <= K::UnknownDrive) return 2;
    return kind >= K::Folder ? 1 : 0;
}

uint32_t FXQFileBrowser::iconIndex(int32_t kind, bool open) {
    const KindRow* r = RowOf(kind);
    if (!r) return 0;
    uint32_t i = r->icon;
    if (open && kind >= K::Folder && kind <= K::UnknownDrive && kind != K::OtherDrive) ++i;
    return i;
}

void FXQFileBrowser::setShowMode(uint32_t mask) {
    if (mask == mask_) return;
    mask_ = mask;
    notifyViews(NotifyUpdate, reinterpret_cast<void*>(intptr_t(-1)));
}

void FXQFileBrowser::openDirectory(i_dir* directory, bool notify) {
    const FXQFileBrowserItem* top = AsFileItem(getRoot());
    std::unique_ptr<FXQFileBrowserItem> item(top ? top->makeFolderItem(directory)
                                                 : new FXQFileBrowserItem(directory));
    setLocation(item.get(), notify);
}

void FXQFileBrowser::storeLocation(const FXQBrowserItem* item, bool notify) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    currentDir_.reset(f ? ReopenDirectory(f->getDirectory()) : nullptr);
    FXQBrowser::storeLocation(item, notify);
}

const FXQBrowserItem* FXQFileBrowser::setCurrentItem(const FXQBrowserItem* item, bool notify) {
    const FXQBrowserItem* current = getCurrentItem();
    if (current && item && current->isSameItem(item)) {
        const FXQFileBrowserItem* given = AsFileItem(item);
        if (given)
            const_cast<FXQFileBrowserItem*>(static_cast<const FXQFileBrowserItem*>(current))
                ->setFlags(given->getFlags());
        return current;
    }
    return FXQBrowser::setCurrentItem(item, notify);
}

const FXQBrowserItem* FXQFileBrowser::setCurrentByEntry(i_dir* directory, i_dir::iterator* entry,
                                                        bool notify) {
    std::unique_ptr<FXQFileBrowserItem> item(entry ? new FXQFileBrowserItem(directory, entry)
                                                   : new FXQFileBrowserItem(directory));
    return FXQBrowser::setCurrentItem(item.get(), notify);
}

const FXQBrowserItem* FXQFileBrowser::selectNewItem(const FXString& path, bool notify) {
    // The path form: its last component may name a file that does not exist
    // yet.
    std::unique_ptr<FXQBrowserItem> found(findItemByName(getLocation(), path.text()));
    const FXQFileBrowserItem* f = AsFileItem(found.get());
    if (f) {
        FXQFileBrowserItem fresh(f->getContainer(), f->storedName(), false);
        FXQBrowser::setCurrentItem(&fresh, notify);
        setMarkedItem(&fresh);
    }
    return getCurrentItem();
}

const FXQFileBrowserItem* FXQFileBrowser::getSelectedItem() const {
    return AsFileItem(getCurrentItem());
}

FXString FXQFileBrowser::getCurrentPath() const {
    const FXQFileBrowserItem* f = getSelectedItem();
    return f ? f->getFullName() : FXString();
}

FXQBrowserItem* FXQFileBrowser::currentPropertyItem(const FXQBrowser* browser) {
    const FXQBrowserItem* current = browser ? browser->getCurrentItem() : nullptr;
    return current ? current->clone() : nullptr;
}

void FXQFileBrowser::setMarkedItem(const FXQBrowserItem* item) {
    marked_.reset(item ? item->clone() : nullptr);
}

bool FXQFileBrowser::isMarkedItem(const FXQBrowserItem* item) const {
    return marked_ && marked_->isSameItem(item);
}

i_dir* FXQFileBrowser::getTargetDirectory(bool useCurrent) const {
    const FXQFileBrowserItem* f = getSelectedItem();
    if (!useCurrent || !f) return currentDir_.get();
    return f->getDirectory();
}

i_dir* FXQFileBrowser::openComputerFolder() {
    const FXQFileBrowserItem* top = AsFileItem(getRoot());
    i_dir* d = top ? top->getDirectory() : nullptr;
    return d ? d->OpenKnownFolder(K::Computer) : nullptr;
}

FXQBrowser::iterator* FXQFileBrowser::newIterator(const FXQBrowserItem* item,
                                                  const DelegateTable* table, uint32_t flags) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    return f ? new FXQFileBrowserIterator(f, table, flags) : nullptr;
}

FXQBrowserItem* FXQFileBrowser::findItemByPath(const FXQBrowserItem* parent, const char16_t* path) {
    const FXQFileBrowserItem* f = AsFileItem(parent);
    i_dir* d = f ? f->getDirectory() : nullptr;
    if (!d || !path) return nullptr;
    const char16_t* rest = path;
    std::unique_ptr<i_dir> holder(d->OpenPathDirectory(&rest));
    if (!holder) {
        d->ResetError();
        return nullptr;
    }
    if (!*rest) return f->makeFolderItem(holder.get());
    std::unique_ptr<i_dir> sub(OpenExisting(holder.get(), rest));
    if (sub) return f->makeFolderItem(sub.get());
    auto* item = new FXQFileBrowserItem(holder.get(), FXString(rest), false);
    item->setOwner(f->getOwner());
    return item;
}

FXQBrowserItem* FXQFileBrowser::findItemByPathString(const FXQBrowserItem* parent,
                                                     const FXString& path) {
    const FXQFileBrowserItem* f = AsFileItem(parent);
    i_dir* d = f ? f->getDirectory() : nullptr;
    if (!d) return nullptr;
    std::unique_ptr<i_dir> sub(OpenExisting(d, path.text()));
    return sub ? f->makeFolderItem(sub.get()) : nullptr;
}

FXQFileBrowserItem* FXQFileBrowser::makeFileItem(const FXQBrowserItem* folder, const FXString& name,
                                                 bool mustExist) {
    const FXQFileBrowserItem* f = AsFileItem(folder);
    if (!f) return nullptr;
    i_dir* d = f->getDirectory();
    if (d && hasChildren(folder)) {
        EntryHolder entry(d->FindEntry(name.text()));
        if (entry.it) {
            auto* item = new FXQFileBrowserItem(d, entry.it);
            item->setOwner(f->getOwner());
            return item;
        }
        d->ResetError();
        if (mustExist) return nullptr;
    } else if (mustExist) {
        return nullptr;
    }
    auto* item = new FXQFileBrowserItem(d, name, false);
    item->setOwner(f->getOwner());
    return item;
}

intptr_t FXQFileBrowser::makeItem(const FXQBrowserItem* folder, intptr_t name, intptr_t mustExist) {
    if (!name) return 0;
    return reinterpret_cast<intptr_t>(
        makeFileItem(folder, *reinterpret_cast<const FXString*>(name), mustExist != 0));
}

FXQBrowserItem* FXQFileBrowser::copyItem(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (f && !f->exists() && f->getContainer()) {
        auto* folder = new FXQFileBrowserItem(f->getContainer());
        folder->setOwner(f->getOwner());
        return folder;
    }
    return item ? item->clone() : nullptr;
}

// --- texts ---

void FXQFileBrowser::buildTexts(const FXQFileBrowserItem* item) {
    const int32_t kind = item->getKind();
    FXQFileBrowserItem::Texts* t = item->newTexts();
    if (!item->listedDisplayName().empty()) {
        t->display = item->listedDisplayName();
    } else {
        FXQNoLogonPrompt quiet;
        const FXQFileBrowserItem* at = item;
        i_dir* asked = at->ownDirectory() ? at->ownDirectory() : at->getContainer();
        i_dir::iterator* e = nullptr;
        if (at->ownDirectory())
            e = at->ownDirectory()->GetOwnEntry();
        else if (asked)
            e = at->getIdentifier() ? asked->FindEntryById(at->getIdentifier())
                                    : asked->FindEntry(at->storedName().text());
        EntryHolder entry(e);
        if (entry.it) {
            const char16_t* n = entry.it->GetSecondaryName();
            if (n) t->display = FXString(n);
        } else {
            if (asked) asked->ResetError();
            t->display = item->storedName();
        }
    }
    if (kind == K::Workgroup || kind == K::NetComputer) t->display.titleCase();
    const KindRow* row = RowOf(kind);
    switch (kind) {
        case K::Regular: {
            FXString ext = item->getExtension();
            if (ext.empty()) {
                t->type = FXString(u"Unknown File");
            } else {
                if (ext[0] == u'.') ext = ext.mid(1, ext.length() - 1);
                ext.upperCase();
                // One formatting per extension: a folder holds few.
                auto known = typeTexts_.find(ext);
                if (known == typeTexts_.end()) {
                    if (typeTexts_.size() > 256) typeTexts_.clear();
                    const AnyValue arg(ext);
                    known =
                        typeTexts_
                            .emplace(ext, AnyValue::formatMarkup(FXString(u"{0} File"), &arg, 1))
                            .first;
                }
                t->type = known->second;
            }
            break;
        }
        case K::Floppy:
        case K::Removable:
        case K::CdRom:
        case K::Recorder:
            t->display = FXString(row->display);
            t->type = FXString(row->type);
            break;
        case K::LocalVolume: {
            char16_t label[129] = {};
            if (i_dir* d = item->getDirectory()) {
                d->GetVolumeLabel(label, 128);
                d->ResetError();
            }
            t->display = label[0] ? FXString(label) : FXString(row->display);
            t->type = FXString(row->type);
            break;
        }
        case K::Computer:
            t->display = FXString(row->display);
            break;
        case K::Network:
            break;
        case K::NetComputer: {
            char16_t label[129] = {};
            if (i_dir* d = item->getDirectory()) {
                d->GetVolumeLabel(label, 128);
                d->ResetError();
            }
            if (label[0]) {
                FXString shown(label);
                shown += u" (";
                shown += t->display;
                shown += u")";
                t->display = shown;
            }
            t->type = FXString(row->type);
            break;
        }
        default:
            t->type = FXString(row && row->type ? row->type : u"Unknown Drive");
            break;
    }
    if (HasNamedDisplay(kind)) {
        t->display += u" (";
        t->display += item->getName();
        t->display += u")";
    }
}

int32_t FXQFileBrowser::refreshItem(FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return FXQBrowser::refreshItem(item);
    buildTexts(f);
    return 1;
}

FXString FXQFileBrowser::getDisplayText(const FXQBrowserItem* item) {
    FXString base = FXQBrowser::getDisplayText(item);
    if (!base.empty()) return base;
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return FXString();
    if (!f->texts()) buildTexts(f);
    return f->texts()->display;
}

FXString FXQFileBrowser::getTypeText(const FXQBrowserItem* item) {
    FXString base = FXQBrowser::getTypeText(item);
    if (!base.empty()) return base;
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return FXString();
    if (!f->texts()) buildTexts(f);
    return f->texts()->type;
}

int32_t FXQFileBrowser::compareItems(const FXQBrowserItem* a, const FXString& textA,
                                     const FXQBrowserItem* b, const FXString& textB) {
    const FXQFileBrowserItem* fa = AsFileItem(a);
    const FXQFileBrowserItem* fb = AsFileItem(b);
    if (fa && fb) {
        const int32_t d = sortClass(fb->storedKind()) - sortClass(fa->storedKind());
        if (d != 0) return d;
        // Within a class the shown texts order: the directory's entry
        // comparison tells only whether two entries are one, no order.
    }
    return FXQBrowser::compareItems(a, textA, b, textB);
}

// --- icons ---

FXIcon* FXQFileBrowser::kindIcon(const FXQFileBrowserItem* item, bool open) {
    return getSharedIcon(iconIndex(item->getKind(), open));
}

FXIcon* FXQFileBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t flags) {
    if (FXIcon* base = FXQBrowser::getItemIcon(item, flags)) return base;
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return nullptr;
    const FXQFileType* type = findFileType(item);
    FXIcon* icon = type && type->icon ? type->icon : kindIcon(f, false);
    // Kind 1 is a label's picture (the previews): a label draws an icon
    // whole, so a shared strip of states gives its normal state alone.
    if (flags & 1) icon = FXQFileIcons::singleOf(icon);
    return ready(icon);
}

FXIcon* FXQFileBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) {
    if (FXIcon* base = FXQBrowser::getItemOpenIcon(item, flags)) return base;
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (!f) return nullptr;
    const FXQFileType* type = findFileType(item);
    if (type && type->openIcon) return ready(type->openIcon);
    return kindIcon(f, true);
}

FXQPreviewFactory FXQFileBrowser::getPreviewFactory(const FXQBrowserItem* item) {
    const FXQFileType* type = AsFileItem(item) ? findFileType(item) : nullptr;
    if (type && type->preview) return type->preview;
    return FXQBrowser::getPreviewFactory(item);
}
