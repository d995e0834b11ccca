// The archive location tree of the wizards is three browsers over the same
// computer folder of the mount manager (kind 138): the drives
// (NetworkFileBrowser), the node "Network" with workgroups, hosts and
// shares (NetworkBrowser), and the node "NDAS Connections"
// (fxq_ndas_browser.h). Every item remembers below which node it was made
// (its origin mark), and the drives browser, which shows the whole tree,
// keeps under each node only what belongs there:
// - under the drives (mark 0): no network entry and no NDAS volume;
// - under "NDAS Connections" (mark 255): NDAS volumes and plain entries;
// - under "Network" (mark 256): network entries (while option bit 1 is
//   set) and plain entries.
// Plain entries are files, links, folders and the kinds 147 to 149; what
// passes the origin rule is then the file browser's to decide.
//
// Asking whether a volume lies on an NDAS disk selects it in the
// disk-administration layer; the whole selection is saved and put back,
// since a wizard may hold the layer's selection under an operation.
#pragma once

#include <cstdint>

#include "fox_supp/fxq_select_drive_browser.h"

class LocationIcons;

// Origin marks of the file items of the location tree.
namespace LocationOrigin {
constexpr int32_t Drives = 0;
constexpr int32_t Ndas = 255;
constexpr int32_t Network = 256;
}  // namespace LocationOrigin

// The computer folder the location tree lists: the one set for the tests,
// else the program's mount root. Not owned.
i_dir* LocationRootDirectory();
// Sets the folder (null: the program's mount root again).
void SetLocationRootDirectory(i_dir* root);

// A file item that carries its origin mark to every item made below it.
class FXQMarkedFileItem : public FXQFileBrowserItem {
    FXDECLARE(FXQMarkedFileItem)
public:
    FXQMarkedFileItem(i_dir* directory, int32_t origin)
        : FXQFileBrowserItem(directory), origin_(origin) {}
    FXQMarkedFileItem(const FXQFileBrowserItem& made, int32_t origin)
        : FXQFileBrowserItem(made), origin_(origin) {}
    FXQBrowserItem* clone() const override { return new FXQMarkedFileItem(*this); }
    FXQFileBrowserItem* makeChild(i_dir::iterator* entry) const override;
    FXQFileBrowserItem* makeFolderItem(i_dir* directory) const override;
    int32_t origin() const { return origin_; }

protected:
    // A new item of the same class as this one over a made item.
    virtual FXQMarkedFileItem* remake(const FXQFileBrowserItem& made) const {
        return new FXQMarkedFileItem(made, origin_);
    }

private:
    int32_t origin_ = LocationOrigin::Drives;
};

// The origin mark of an item: 0 for one that carries none.
int32_t OriginOf(const FXQBrowserItem* item);

class NetworkRootItem : public FXQBrowserItem {
    FXDECLARE(NetworkRootItem)
public:
    NetworkRootItem() = default;
    FXString getName() const override { return FXString(u"Network"); }
    // 1 with a root of its kind, 2 with an item below the node.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new NetworkRootItem(*this); }
    bool isContainer() const override { return true; }
};

class NetworkBrowserItem : public FXQMarkedFileItem {
    FXDECLARE(NetworkBrowserItem)
public:
    NetworkBrowserItem(i_dir* directory) : FXQMarkedFileItem(directory, LocationOrigin::Network) {}
    NetworkBrowserItem(const FXQFileBrowserItem& made)
        : FXQMarkedFileItem(made, LocationOrigin::Network) {}
    FXQBrowserItem* clone() const override { return new NetworkBrowserItem(*this); }

protected:
    FXQMarkedFileItem* remake(const FXQFileBrowserItem& made) const override {
        return new NetworkBrowserItem(made);
    }
};

// The children of a node: the entries of the node's folder item, then the
// subtrees attached to the node itself.
class NetworkBrowserIterator : public FXQFileBrowserIterator {
public:
    NetworkBrowserIterator(const FXQFileBrowserItem* folder, const FXQBrowserItem* node,
                           const FXQBrowser::DelegateTable* table, uint32_t flags);
};

class NetworkBrowser : public FXQFileBrowser {
    FXDECLARE(NetworkBrowser)
public:
    // computer: the computer folder (null: LocationRootDirectory()).
    explicit NetworkBrowser(FXQorvaneApp* app, i_dir* computer = nullptr);
    ~NetworkBrowser() override;

    // The node's children are listed here whatever owner key the node
    // carries: a key the grafting browser gave it may name another of this
    // browser's grafts.
    iterator* createChildIterator(const FXQBrowserItem* item, uint32_t flags) override;
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t size) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t size) override;
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getTypeText(const FXQBrowserItem* item) override;
    int32_t compareItems(const FXQBrowserItem* a, const FXString& textA, const FXQBrowserItem* b,
                         const FXString& textB) override;
    FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item) override;
    bool hasChildren(const FXQBrowserItem* item) override;

    const NetworkBrowserItem* networkItem() const { return network_; }

private:
    NetworkBrowserItem* network_ = nullptr;
    LocationIcons* icons_ = nullptr;
};

class NetworkFileBrowser : public FXQSelectDriveBrowser {
    FXDECLARE(NetworkFileBrowser)
public:
    NetworkFileBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target = nullptr,
                       uint32_t message = 0);

    // The origin rule (above) for file items; the roots of the nodes are
    // always shown.
    bool isCheckable(const FXQBrowserItem* item) override;
    bool isVisible(const FXQBrowserItem* item) override;
    // A volume on an NDAS disk: "NDAS device (name)", "Local Disk".
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getTypeText(const FXQBrowserItem* item) override;

    // Kind 131 on a disk whose interface type is 12.
    static bool isNdasVolume(const FXQFileBrowserItem* item);
    static bool isNetworkEntry(int32_t kind);
    static bool isPlainEntry(int32_t kind);
    // The origin rule alone: false when the item is hidden by it.
    bool passesOrigin(const FXQFileBrowserItem* item);
};
