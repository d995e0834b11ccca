#include "products/imager/pits/fxq_pit_disks_browser.h"

#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"

namespace {

namespace P = DaParam;
using Processor::QueryFrom;

// The disk an item shows or lies on.
Processor::AutoRef<DaProcessor::Disk> DiskOf(const FXQBrowserItem* item) {
    for (const FXQBrowserItem* at = item; at;) {
        if (DaProcessor::BrowserItem* o = FXQDaBrowser::objectOf(at))
            if (Processor::AutoRef<DaProcessor::Disk> d = QueryFrom<DaProcessor::Disk>(o)) return d;
        const auto* da = dynamic_cast<const FXQDaBrowserItem*>(at);
        at = da ? da->getParent() : nullptr;
    }
    return nullptr;
}

}  // namespace

bool FXQPitDisksBrowser::isItemHidden(const FXQBrowserItem* item) {
    if (FXQDaBrowser::isItemHidden(item)) return true;
    DaProcessor::BrowserItem* root = objectOf(getRoot());
    Processor::AutoRef<DaProcessor::Archive> archive =
        root ? QueryFrom<DaProcessor::Archive>(root) : nullptr;
    if (!archive || archive->ArchivePoint() < 0) return false;
    Processor::AutoRef<DaProcessor::Disk> disk = DiskOf(item);
    if (!disk || !disk->IsInArchive()) return false;
    // A look, not a choice: nothing of it is journaled, all of it undone.
    DaProcessor::BrowseScope browsing;
    DaProcessor::SelectionSaver saved;
    da_set_param(P::kComputer, archive->ComputerId());
    da_set_param(P::kCurDisk, disk->DiskId());
    if (uint32_t(da_get_param(P::kCurDisk)) != disk->DiskId()) return true;
    return int32_t(uint32_t(da_get_param(P::kDiskArchivePit))) != archive->ArchivePoint();
}
