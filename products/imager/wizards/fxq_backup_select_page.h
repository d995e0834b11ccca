// The create-image wizard's source page: the disk-administration select
// page with a check-box list of its own. The marks of a disk and of its
// partitions stay in step, the running system's partition is pre-marked
// the first time the page is shown with nothing marked, a disk without
// partitions cannot be chosen, marking a hidden backup place asks first,
// and leaving with a marked partition that has file-system errors asks.
#pragma once

#include <cstdint>

#include "products/imager/dagui/fxq_da_list_view.h"
#include "products/imager/dagui/fxq_wizard_da_select_page.h"

struct FXQWizardPageDesc;

namespace FXQBackupSelectFlag {
constexpr uint32_t kGroupByDisk = 0x10;
constexpr uint32_t kNoHiddenPlaces = 0x40;
}  // namespace FXQBackupSelectFlag

class FXQBackupSourceList : public FXQDaPartitionList {
    FXDECLARE(FXQBackupSourceList)
public:
    FXQBackupSourceList(FXWindow* parent, FXQDaBrowser* browser, uint32_t options);
    // The check box of the message's row follows the browser's mark before
    // the icon list handles the command.
    int32_t onCmdCheck(FXObject* sender, FXSelector sel, void* data);

protected:
    FXQBackupSourceList() = default;
};

class FXQBackupSelectPage : public FXQWizardDaSelectPage {
    FXDECLARE(FXQBackupSelectPage)
public:
    static constexpr const char16_t* kLockzoneQuestion =
        u"You are about to create the backup archive of Qorvane Lockzone. It is not recommended "
        u"to create it because the resulting file will not contain any useful information except "
        u"the other archive files. Are you sure you want to create the archive of Qorvane "
        u"Lockzone?";
    static constexpr const char16_t* kErrorsQuestion =
        u"Some partitions contain errors and can be imaged only sector-by-sector. It is "
        u"recommended that you exit Qorvane Tessarin and check the partitions with your system's "
        u"disk-checking tools. Are you sure you want to continue with imaging?";
    // A healthy file system of a version the processors do not read (an
    // ext3 with 256-byte inodes) is not damage: the person is told which
    // partitions are copied whole and what that means.
    static constexpr const char16_t* kWholeCopyQuestion =
        u"The file system of %s is of a version this program does not read, so it will be "
        u"imaged sector by sector: the archive holds every sector of it, used or not, and its "
        u"size cannot be changed when it is restored. Do you want to continue with imaging?";

    // Fills a page description for this page class.
    static void describe(FXQWizardPageDesc& desc, FXQDaBrowser* browser, uint32_t flags,
                         const FXString& text);

    uint32_t markSet() const override { return FXQBrowser::SetChecked; }
    int32_t canLeave() override;
    void onEnter() override;
    FXQDaPartitionList* makePartitionList(FXComposite* parent) override;
    virtual bool confirmLockzoneBackup(const FXQBrowserItem* item);
    virtual bool autoMarkItem(const FXQBrowserItem* item, bool value);

protected:
    void markChanged(void* data) override;

private:
    // Depth first below the item; false when autoMarkItem stopped the walk.
    bool autoMarkBelow(const FXQBrowserItem* item);
    void keepDiskInStep(const FXQBrowserItem* partition);
};
