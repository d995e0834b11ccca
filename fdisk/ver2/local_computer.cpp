/*
 * Rebuilds a computer's disks and volumes from a list of disk-model disks. The list is kept as a
 * property, so disks are added first and take effect at the next Build. Build wraps them,
 * refreshes the drivers over them, then makes volumes from the head layer that results.
 */
#include "fdisk/ver2/local_computer.h"

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/log.h"
#include "fdisk/ver2/old_disk.h"
#include "fdisk/ver2/old_volume.h"
#include "fdisk/ver2/std_disk_view.h"

namespace Fdisk {

namespace {

// The partition manager's disk over a disk-model disk; it keeps the view
// the base reads through.
struct ViewHolder {
    explicit ViewHolder(stddisk& d) : view(d) {}
    Old::StdDiskView view;
};

// Bases are constructed in the order listed, so the view exists before Old::Disk receives it; as a
// member it would be constructed too late.
class StdOldDisk final : private ViewHolder, public Old::Disk {
public:
    explicit StdOldDisk(stddisk& d) : ViewHolder(d), Old::Disk(view) {}
};

}  // namespace

LocalComputer::LocalComputer(uint32_t stage_id) : Computer(stage_id) {
    ClearOldDisks();
}

void LocalComputer::ClearOldDisks() {
    Properties().Set(Keys::OldDiskListKey, OldDiskList());
}

void LocalComputer::AddOldDisk(stddisk* disk) {
    OldDiskList list = GetOldDisks();
    list.push_back(disk);
    Properties().Set(Keys::OldDiskListKey, list);
}

OldDiskList LocalComputer::GetOldDisks() const {
    return Properties().GetOr(Keys::OldDiskListKey, OldDiskList());
}

void LocalComputer::Build() {
    Log(LogModule::Bridge, "Retreiving Fdisk ver1 disk set to Fdisk ver2 disk set...");
    const uint32_t stage_id = Properties().Get(Keys::StageID);
    ClearDisks();
    ClearVolumes();
    // Null entries are accepted by AddOldDisk and skipped here.
    for (stddisk* d : Properties().Get(Keys::OldDiskListKey))
        if (d) AddDisk(std::make_unique<StdOldDisk>(*d));

    Log(LogModule::Bridge, "Refreshing Drivers...");
    GetManager().Clear();
    GetManager().Refresh(PSManager::kFullRefresh);

    const PortionMap& head = GetManager().GetHeadLayer();
    Log(LogModule::Bridge, "Generating Volumes...");
    for (const auto& [portion_id, portion] : head) {
        if (portion.IsEmpty()) continue;
        // Caught per portion, so one volume that cannot be made is logged and the rest are still
        // added.
        try {
            AddVolume(std::make_unique<Old::Volume>(stage_id, GetId(), portion_id));
        } catch (const Common::Error& e) {
            Log(LogModule::Bridge, "Error 0x%08X on Create volume", e.Code());
        }
    }
}

}  // namespace Fdisk
