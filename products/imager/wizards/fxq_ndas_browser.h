// The node "NDAS Connections" of the archive location tree: below it the
// drives of the computer, of which the drives browser keeps only the
// volumes on NDAS disks (fxq_network_browser.h). Its preview explains NDAS
// and opens the dialog in which a device is added by its ID and, for
// read/write access, its Write Key.
//
// Rules of adding a device:
// - Connect is enabled exactly when the ID field holds its 20 characters.
// - The Write Key is a secret: it reaches the administration program on
//   its standard input (network/ndas.h), never on a command line, never in
//   a trace or in the settings. An empty key registers the device
//   read-only, a key read-write.
// - After a device was added the application rescans its devices and has
//   every watcher update, so that the layer's journal (the wizard's planned
//   operations) and the objects the browsers hold survive; the layer is
//   never shut down and started again under them.
#pragma once

#include <cstdint>
#include <string>

#include "fox_supp/fxq_operation_dialog.h"
#include "fox_supp/fxq_preview.h"
#include "products/imager/wizards/fxq_network_browser.h"

class FXButton;
class FXQSerialField;
class LocationIcons;

class NDASRootItem : public FXQBrowserItem {
    FXDECLARE(NDASRootItem)
public:
    NDASRootItem() = default;
    FXString getName() const override { return FXString(u"NDAS Connections"); }
    // 1 with a root of its kind, 2 with an item below the node.
    int32_t getRelation(const FXQBrowserItem* other) const override;
    FXQBrowserItem* clone() const override { return new NDASRootItem(*this); }
    bool isContainer() const override { return true; }
};

class NDASBrowserItem : public FXQMarkedFileItem {
    FXDECLARE(NDASBrowserItem)
public:
    NDASBrowserItem(i_dir* directory) : FXQMarkedFileItem(directory, LocationOrigin::Ndas) {}
    NDASBrowserItem(const FXQFileBrowserItem& made)
        : FXQMarkedFileItem(made, LocationOrigin::Ndas) {}
    FXQBrowserItem* clone() const override { return new NDASBrowserItem(*this); }

protected:
    FXQMarkedFileItem* remake(const FXQFileBrowserItem& made) const override {
        return new NDASBrowserItem(made);
    }
};

class NDASBrowser : public FXQFileBrowser {
    FXDECLARE(NDASBrowser)
public:
    // computer: the computer folder (null: LocationRootDirectory()).
    explicit NDASBrowser(FXQorvaneApp* app, i_dir* computer = nullptr);
    ~NDASBrowser() override;

    // Only the node itself: the items below it are the drives browser's
    // to show.
    bool isVisible(const FXQBrowserItem* item) override;
    // The node has children only while a device is registered.
    bool hasChildren(const FXQBrowserItem* item) override;
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;
    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t size) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t size) override;
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getTypeText(const FXQBrowserItem* item) override;
    int32_t compareItems(const FXQBrowserItem* a, const FXString& textA, const FXQBrowserItem* b,
                         const FXString& textB) override;
    FXQPreviewFactory getPreviewFactory(const FXQBrowserItem* item) override;

    const NDASBrowserItem* deviceItem() const { return device_; }
    FXIcon* ndasIcon(uint32_t size);
    // The first frame of the picture alone.
    FXIcon* ndasFrame(uint32_t size);

private:
    NDASBrowserItem* device_ = nullptr;
    LocationIcons* icons_ = nullptr;
};

class NDASPreview : public FXQSimplePreview {
    FXDECLARE(NDASPreview)
public:
    static constexpr uint32_t kNewConnectionId = 10062;

    NDASPreview(FXWindow* parent, FXQBrowser* browser, uint32_t options);
    static FXQPreview* create(FXWindow* parent, FXQBrowser* browser);
    void createChildren() override;
    void showItem(const FXQBrowserItem* item) override;

    FXButton* newConnectionButton() const { return button_; }
    // Runs the add dialog; on success every item of the browser is
    // refreshed.
    int32_t onCmdNewConnection(FXObject*, FXSelector, void*);

protected:
    NDASPreview() = default;

private:
    FXButton* button_ = nullptr;
};

class NDASAddPage : public FXQOperationDialog {
    FXDECLARE(NDASAddPage)
public:
    static constexpr uint32_t kIdField = 10071;
    static constexpr int32_t kIdLength = 23;  // four groups of five, with separators

    NDASAddPage(FXWindow* owner, const FXString& title, const FXString& description, FXImage* icon);
    int32_t getMinimumWidth() override { return 500; }
    int32_t getDefaultHeight(int32_t width) override;

    // Registers the device; whether the dialog may close.
    bool apply() override;
    bool canAccept() override { return apply(); }

    FXQSerialField* idField() const { return id_; }
    FXQSerialField* keyField() const { return key_; }

    int32_t onIdChanged(FXObject*, FXSelector, void*);

protected:
    NDASAddPage() = default;

private:
    FXQSerialField* id_ = nullptr;
    FXQSerialField* key_ = nullptr;
};
