/*
 * Supplies the Network node and the filter that shares out the entries of the location tree
 * between the plain drives, the network and NDAS. Marked items carry an origin and pass it on to
 * the children they make. Both nodes list the same location root by default through
 * NetworkBrowserIterator, so one volume can be enumerated in several places; NetworkFileBrowser
 * then compares origin and kind in passesOrigin to decide where it is shown and can be checked.
 */
#include "products/imager/wizards/fxq_network_browser.h"

#include <memory>

#include "file/mount/volume/linux_mount_manager.h"
#include "fox_supp/fxq_app.h"
#include "fox_supp/fxq_preview.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "products/imager/wizards/fxq_ndas_browser.h"
#include "products/imager/wizards/location_icons.h"

FXIMPLEMENT_ABSTRACT(FXQMarkedFileItem, FXQFileBrowserItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(NetworkRootItem, FXQBrowserItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(NetworkBrowserItem, FXQMarkedFileItem, nullptr, 0)
FXIMPLEMENT_ABSTRACT(NetworkBrowser, FXQFileBrowser, nullptr, 0)
// The drives browser answers with the meta-class of the select-drive
// browser it is.
FXIMPLEMENT_ABSTRACT(NetworkFileBrowser, FXQSelectDriveBrowser, nullptr, 0)

namespace K = FXQFileKind;
namespace P = DaParam;

namespace {

// Null stands for the mount root directory.
i_dir* gLocationRoot = nullptr;

// The interface type of the disks of the NDAS driver.
constexpr da_value kNdasInterface = 12;

}  // namespace

i_dir* LocationRootDirectory() {
    return gLocationRoot ? gLocationRoot : GetMountRootDirectory();
}

void SetLocationRootDirectory(i_dir* root) {
    // The pointer is stored without taking ownership, so the directory has to outlive its use
    // here. NetworkBrowser and NDASBrowser read it once, in their constructors: a later change
    // does not reach browsers that already exist, and null brings back the mount root.
    gLocationRoot = root;
}

int32_t OriginOf(const FXQBrowserItem* item) {
    const auto* marked = dynamic_cast<const FXQMarkedFileItem*>(item);
    // Unmarked items, and null as well, count as belonging to the plain drives.
    return marked ? marked->origin() : LocationOrigin::Drives;
}

// --- items ---

FXQFileBrowserItem* FXQMarkedFileItem::makeChild(i_dir::iterator* entry) const {
    // The base makes an unmarked item. It is replaced by a marked copy so that the origin spreads
    // down the tree; otherwise a folder below the network node would be judged as one of the plain
    // drives.
    FXQFileBrowserItem* made = FXQFileBrowserItem::makeChild(entry);
    if (!made || dynamic_cast<FXQMarkedFileItem*>(made)) return made;
    // Owns the unmarked item, which is freed once remake has built the marked one from it.
    std::unique_ptr<FXQFileBrowserItem> plain(made);
    return remake(*plain);
}

FXQFileBrowserItem* FXQMarkedFileItem::makeFolderItem(i_dir* directory) const {
    std::unique_ptr<FXQFileBrowserItem> plain(FXQFileBrowserItem::makeFolderItem(directory));
    return remake(*plain);
}

int32_t NetworkRootItem::getRelation(const FXQBrowserItem* other) const {
    if (dynamic_cast<const NetworkRootItem*>(other)) return 1;
    if (dynamic_cast<const NetworkBrowserItem*>(other)) return 2;
    return 0;
}

// --- the network node ---

namespace {

// The entries attached to the node, as the merged iterator takes them for
// the folder item that lists the node's own children.
FXQBrowser::DelegateTable AttachedTo(const FXQBrowserItem* node, const FXQBrowserItem* folder,
                                     const FXQBrowser::DelegateTable* table) {
    FXQBrowser::DelegateTable out;
    if (!table) return out;
    for (const auto& [key, entry] : *table) {
        // Entries attached to other nodes, or to none, are left out. The rest are attached to
        // folder instead of node, because the iterator works on the folder item and would not
        // recognise the node. An entry attached to the Network node thus comes out attached to
        // network_.
        if (!entry.attach || !entry.attach->isSameItem(node)) continue;
        FXQBrowser::DelegateEntry copy = entry;
        // The copy borrows the folder item, which therefore has to outlive the table.
        copy.attach = const_cast<FXQBrowserItem*>(folder);
        out[key] = copy;
    }
    return out;
}

// The table lives while the iterator's base takes its entries.
const FXQBrowser::DelegateTable& Keep(const FXQBrowser::DelegateTable& table) {
    return table;
}

}  // namespace

// AttachedTo returns a temporary, whose address cannot be taken directly, so Keep passes it
// through as a reference. The temporary is destroyed when the base constructor has finished: the
// base may read the table during construction but must not hold on to the pointer.
NetworkBrowserIterator::NetworkBrowserIterator(const FXQFileBrowserItem* folder,
                                               const FXQBrowserItem* node,
                                               const FXQBrowser::DelegateTable* table,
                                               uint32_t flags)
    : FXQFileBrowserIterator(folder, &Keep(AttachedTo(node, folder, table)), flags) {}

NetworkBrowser::NetworkBrowser(FXQorvaneApp* app, i_dir* computer)
    : FXQFileBrowser(nullptr, app, nullptr, 0),
      network_(new NetworkBrowserItem(computer ? computer : LocationRootDirectory())),
      icons_(new LocationIcons(app, LocationPicture::Network)) {
    NetworkRootItem root;
    setRoot(&root);
}

NetworkBrowser::~NetworkBrowser() {
    delete network_;
    delete icons_;
}

bool NetworkBrowser::hasChildren(const FXQBrowserItem* item) {
    // Answered without listing anything, so the node can be opened even if nothing turns out to be
    // below it.
    if (dynamic_cast<const NetworkRootItem*>(item)) return true;
    return FXQFileBrowser::hasChildren(item);
}

FXQBrowser::iterator* NetworkBrowser::createChildIterator(const FXQBrowserItem* item,
                                                          uint32_t flags) {
    if (!dynamic_cast<const NetworkRootItem*>(item))
        return FXQFileBrowser::createChildIterator(item, flags);
    iterator* it = newIterator(item, &delegates(), flags);
    // With the lowest flag bit set the iterator is returned already moved to its first entry.
    if (it && (flags & 1)) it->first();
    return it;
}

FXQBrowser::iterator* NetworkBrowser::newIterator(const FXQBrowserItem* item,
                                                  const DelegateTable* table, uint32_t flags) {
    if (dynamic_cast<const NetworkRootItem*>(item)) {
        return new NetworkBrowserIterator(network_, item, table, flags);
    }
    return FXQFileBrowser::newIterator(item, table, flags);
}

FXIcon* NetworkBrowser::getItemIcon(const FXQBrowserItem* item, uint32_t size) {
    if (dynamic_cast<const NetworkRootItem*>(item)) return icons_->get(size);
    return FXQFileBrowser::getItemIcon(item, size);
}

FXIcon* NetworkBrowser::getItemOpenIcon(const FXQBrowserItem* item, uint32_t size) {
    if (dynamic_cast<const NetworkRootItem*>(item)) return icons_->get(size);
    return FXQFileBrowser::getItemOpenIcon(item, size);
}

FXString NetworkBrowser::getDisplayText(const FXQBrowserItem* item) {
    if (dynamic_cast<const NetworkRootItem*>(item)) return FXString(u"Network");
    return FXQFileBrowser::getDisplayText(item);
}

FXString NetworkBrowser::getTypeText(const FXQBrowserItem* item) {
    if (dynamic_cast<const NetworkRootItem*>(item)) return FXString(u"Network");
    return FXQFileBrowser::getTypeText(item);
}

int32_t NetworkBrowser::compareItems(const FXQBrowserItem* a, const FXString& textA,
                                     const FXQBrowserItem* b, const FXString& textB) {
    const bool inA = dynamic_cast<const NetworkBrowserItem*>(a) != nullptr;
    const bool inB = dynamic_cast<const NetworkBrowserItem*>(b) != nullptr;
    // Entries listed from the location root come before those attached from elsewhere; names
    // decide within each of the two groups.
    if (inA != inB) return inA ? -1 : 1;
    return FXQFileBrowser::compareItems(a, textA, b, textB);
}

FXQPreviewFactory NetworkBrowser::getPreviewFactory(const FXQBrowserItem* item) {
    if (dynamic_cast<const NetworkRootItem*>(item)) return &FXQSimplePreview::create;
    return FXQFileBrowser::getPreviewFactory(item);
}

// --- the drives ---

NetworkFileBrowser::NetworkFileBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target,
                                       uint32_t message)
    : FXQSelectDriveBrowser(root, app, target, message) {}

bool NetworkFileBrowser::isNetworkEntry(int32_t kind) {
    return kind == K::NetworkDrive || kind == K::Network || kind == K::Workgroup ||
           kind == K::NetComputer || kind == K::Share || kind == K::SubclassKind;
}

// These kinds pass below both special nodes whatever disk they lie on. Without them a volume would
// be shown there but its folders and files would not.
bool NetworkFileBrowser::isPlainEntry(int32_t kind) {
    return kind == K::Regular || kind == K::SymLink || kind == K::Shortcut || kind == K::Folder ||
           kind == 147 || kind == 148 || kind == 149;
}

bool NetworkFileBrowser::isNdasVolume(const FXQFileBrowserItem* item) {
    // The cheap tests come first: anything but a local volume is turned away before the disk layer
    // is touched, and so is every item while that layer is not initialized.
    if (!item || item->getKind() != K::LocalVolume || !da_is_initialized()) return false;
    i_dir* directory = item->getDirectory();
    if (!directory) return false;
    // The whole selection comes back: pushing find_dir alone would leave
    // the holder moved under an operation a wizard has open.
    // A folder of no holder is no error of the caller's either.
    const da_value error = da_get_param(P::kError);
    bool ndas = false;
    {
        // Saves the selection for this inner scope; its end puts it back before the error value is
        // restored.
        DaProcessor::SelectionSaver saved;
        // Makes the disk layer look up the object that holds this directory. An id of 0 afterwards
        // means that there is none, and the interface type is then not read.
        da_set_param(P::kFindDir, reinterpret_cast<uintptr_t>(directory));
        const bool found = da_get_param(P::kId) != 0;
        ndas = found && da_get_param(P::kDiskIfaceType) == kNdasInterface;
    }
    // Written after the scope has closed, so that an error left by the lookup or by restoring the
    // selection is overwritten as well.
    da_set_param(P::kError, error);
    return ndas;
}

bool NetworkFileBrowser::passesOrigin(const FXQFileBrowserItem* item) {
    const int32_t kind = item->getKind();
    // Without option bit 0x2 no entry counts as a network one. A NetworkDrive then passes among
    // the plain drives and not below the Network node; with the bit set it is the other way round.
    const bool network = (getOptions() & 0x2) && isNetworkEntry(kind);
    const bool plain = isPlainEntry(kind);
    // An ordinary local volume passes only in the default case, and a volume on an NDAS disk only
    // with the Ndas origin, so neither appears under two nodes.
    switch (OriginOf(item)) {
        case LocationOrigin::Ndas:
            return plain || isNdasVolume(item);
        case LocationOrigin::Network:
            return network || plain;
        default:
            return !network && !isNdasVolume(item);
    }
}

bool NetworkFileBrowser::isCheckable(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    // What is filtered from view must not be checkable either. Items that are no file items skip
    // this test and are left to the base.
    if (f && !passesOrigin(f)) return false;
    return FXQSelectDriveBrowser::isCheckable(item);
}

bool NetworkFileBrowser::isVisible(const FXQBrowserItem* item) {
    // The two nodes are shown without asking the base class or the origin filter, which deals with
    // file items.
    if (dynamic_cast<const NetworkRootItem*>(item) || dynamic_cast<const NDASRootItem*>(item))
        return true;
    const FXQFileBrowserItem* f = AsFileItem(item);
    if (f && !passesOrigin(f)) return false;
    return FXQSelectDriveBrowser::isVisible(item);
}

FXString NetworkFileBrowser::getDisplayText(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    // The label follows the disk and not the origin of the item: a volume named sdb1 reads "NDAS
    // device (sdb1)".
    if (f && isNdasVolume(f))
        return FXString(u"NDAS device (") + plainInMarkup(f->getName()) + FXString(u")");
    return FXQSelectDriveBrowser::getDisplayText(item);
}

FXString NetworkFileBrowser::getTypeText(const FXQBrowserItem* item) {
    const FXQFileBrowserItem* f = AsFileItem(item);
    // The disk lookup is repeated here for each local volume, as its result is not kept between
    // calls.
    if (f && isNdasVolume(f)) return FXString(u"Local Disk");
    return FXQSelectDriveBrowser::getTypeText(item);
}
