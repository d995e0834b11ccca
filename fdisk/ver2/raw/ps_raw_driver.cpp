#include "fdisk/ver2/raw/ps_raw_driver.h"

#include <cinttypes>

#include "fdisk/ver2/log.h"
#include "fdisk/ver2/profile.h"
#include "fdisk/ver2/raw_location.h"

namespace Fdisk {

Common::Error PSRawDriver::ProcessDisks(const DiskMap& disks, const PortionMap& start) {
    FDISK_PROFILE("ProcessDisks");
    portions_ = start;
    Common::Error first_failure;
    for (const auto& [disk_id, disk] : disks) {
        try {
            PSPortion portion(
                GetId(), std::make_unique<RawLocation>(disk_id, disk->GetSimpleDisk()), false, 0);
            InsertPortion(portions_, portion);
        } catch (const Common::Error& e) {
            // One unreadable disk must not hide the disks after it: leave it
            // out of the layer (no scheme driver will touch it) and go on.
            Log(LogModule::Bridge, "Fdisk2: Disk %" PRIu32 " skipped, sector 0 unreadable (0x%08X)",
                disk_id, e.Code());
            if (!first_failure.Failed()) first_failure = e;
        }
    }
    return first_failure;
}

PSDriver::CreateResult PSRawDriver::CreatePortion(const NamedVars::VarContainer&) {
    FDISK_PROFILE("CreatePortion");
    return {NotSupported(), 0};
}

Common::Error PSRawDriver::DeletePortion(const NamedVars::VarContainer&) {
    FDISK_PROFILE("DeletePortion");
    return NotSupported();
}

Common::Error PSRawDriver::ChangePortion(const NamedVars::VarContainer&) {
    FDISK_PROFILE("ChangePortion");
    return NotSupported();
}

}  // namespace Fdisk
