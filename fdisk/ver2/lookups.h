// Lookups by id. Partition-manager objects keep the ids of their stage and
// computer and find them, their disks, volumes and head-layer portions here
// each time, instead of keeping pointers. Every failure is thrown.
#pragma once

#include <cstdint>

#include "fdisk/ver2/computer.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/stage.h"

namespace Fdisk {

// Master::Error NoSuchStage; Stage::Error NoSuchComputer.
Stage& GetStage(uint32_t stage_id);
Computer& GetComputer(Stage& stage, uint32_t computer_id);
Computer& FindComputer(uint32_t stage_id, uint32_t computer_id);

// Fdisk::Error ObjectNotFound.
Disk& FindDisk(Computer& computer, uint32_t disk_id);
Disk& FindDisk(uint32_t stage_id, uint32_t computer_id, uint32_t disk_id);
// Fdisk::Error NoSuchVolume.
Volume& FindVolume(Computer& computer, uint32_t volume_id);
Volume& FindVolume(uint32_t stage_id, uint32_t computer_id, uint32_t volume_id);
// Fdisk::Error NoSuchLayer without a head layer, NoSuchPortion when the
// head layer does not hold the portion.
const PSPortion& FindHeadPortion(Computer& computer, uint32_t portion_id);
const PSPortion& FindHeadPortion(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id);

}  // namespace Fdisk
