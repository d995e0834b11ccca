/*
 * Turns ids into references step by step. The overloads that take a stage id find the computer
 * through Master and its stage, then pass it to the overload that searches that computer's own
 * maps. Nothing is cached, so each call sees the maps as they are now.
 */
#include "fdisk/ver2/lookups.h"

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/master.h"

namespace Fdisk {

Stage& GetStage(uint32_t stage_id) {
    return Master::GetStage(stage_id);
}

Computer& GetComputer(Stage& stage, uint32_t computer_id) {
    return stage.GetComputer(computer_id);
}

Computer& FindComputer(uint32_t stage_id, uint32_t computer_id) {
    return GetComputer(GetStage(stage_id), computer_id);
}

Disk& FindDisk(Computer& computer, uint32_t disk_id) {
    const DiskMap& disks = computer.GetDisks();
    auto it = disks.find(disk_id);
    if (it == disks.end()) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    return *it->second;
}

Disk& FindDisk(uint32_t stage_id, uint32_t computer_id, uint32_t disk_id) {
    return FindDisk(FindComputer(stage_id, computer_id), disk_id);
}

Volume& FindVolume(Computer& computer, uint32_t volume_id) {
    const Computer::Volumes& volumes = computer.GetVolumes();
    auto it = volumes.find(volume_id);
    if (it == volumes.end()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchVolume);
    return *it->second;
}

Volume& FindVolume(uint32_t stage_id, uint32_t computer_id, uint32_t volume_id) {
    return FindVolume(FindComputer(stage_id, computer_id), volume_id);
}

const PSPortion& FindHeadPortion(Computer& computer, uint32_t portion_id) {
    const PortionMap& head = computer.GetManager().GetHeadLayer();
    auto it = head.find(portion_id);
    if (it == head.end()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchPortion);
    // This refers to the element inside the head layer's map and is no copy, so it must not be
    // used after that element is erased.
    return it->second;
}

const PSPortion& FindHeadPortion(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id) {
    return FindHeadPortion(FindComputer(stage_id, computer_id), portion_id);
}

}  // namespace Fdisk
