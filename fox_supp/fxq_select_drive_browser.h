// The browser with which the user chooses a drive: the computer folder (the
// drive letters) and, after its own entries, one item per CD/DVD recorder
// and then per tape drive that the backup media find, so that either can be
// chosen as a backup destination. The devices are looked for once per
// browser, on its first listing or path lookup, and only while the
// shown-kinds mask shows recorders.
#pragma once

#include <vector>

#include "backup/location_path.h"
#include "fox_supp/fxq_file_browser.h"

// A recorder as a file item: the device's record, its folder (the drive
// letter of the same device) when it has a medium there.
class FXQSelectDriveItem : public FXQFileBrowserItem {
    FXDECLARE(FXQSelectDriveItem)
public:
    FXQSelectDriveItem(i_dir* container, const backupmedia::DeviceRecord& record);
    FXQSelectDriveItem(const FXQSelectDriveItem& other);
    FXQBrowserItem* clone() const override { return new FXQSelectDriveItem(*this); }

    const backupmedia::DeviceRecord& record() const { return record_; }
    // The drive root of the device ("E:\"), empty when it has none.
    std::u16string driveRoot() const;
    bool ownPath() const { return ownPath_; }

private:
    backupmedia::DeviceRecord record_;
    bool ownPath_ = true;
};

class FXQSelectDriveBrowser : public FXQFileBrowser {
    FXDECLARE(FXQSelectDriveBrowser)
public:
    // Without a root, the program's drive-letter root.
    FXQSelectDriveBrowser(i_dir* root, FXQorvaneApp* app, FXObject* target = nullptr,
                          uint32_t message = 0);

    FXIcon* getItemIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXIcon* getItemOpenIcon(const FXQBrowserItem* item, uint32_t flags) override;
    FXString getDisplayText(const FXQBrowserItem* item) override;
    FXString getTypeText(const FXQBrowserItem* item) override;
    iterator* newIterator(const FXQBrowserItem* item, const DelegateTable* table,
                          uint32_t flags) override;
    FXQBrowserItem* findItemByPath(const FXQBrowserItem* parent, const char16_t* path) override;
    FXQBrowserItem* findItemByPathString(const FXQBrowserItem* parent,
                                         const FXString& path) override;

    void loadRecorders();
    bool recordersLoaded() const { return loaded_; }
    const std::vector<backupmedia::DeviceRecord>& recorders() const { return recorders_; }
    // The first registered recorder item of the record's device, or null.
    const FXQSelectDriveItem* findRecorderItem(const backupmedia::DeviceRecord& record);

private:
    const FXQSelectDriveItem* recorderOf(const FXQBrowserItem* item) const;

    std::vector<backupmedia::DeviceRecord> recorders_;
    bool loaded_ = false;
};
