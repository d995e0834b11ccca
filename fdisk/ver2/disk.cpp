/*
 * Fills the property bags of new disks and volumes with starting values, so that these keys are
 * present before a concrete kind sets real ones.
 */
#include "fdisk/ver2/disk.h"

#include "fdisk/ver2/keys.h"

namespace Fdisk {

Disk::Disk() {
    // The bag is new: these stores cannot fail.
    auto& vars = Properties();
    vars.Set(Keys::SectorSize, 0u);
    vars.Set(Keys::BiosNumber, 0);
    vars.Set(Keys::AdvancedLocusKey, AdvancedLocus());
    // Computer::AddDisk looks up simulated errors by these four, so a kind that sets them must do
    // so before the disk is added.
    vars.Set(Keys::HDInterfaceTypeKey, HDInterfaceNone);
    vars.Set(Keys::HDInterfaceHost, 0u);
    vars.Set(Keys::HDInterfaceBus, 0u);
    vars.Set(Keys::HDInterfaceTarget, 0u);
    vars.Set(Keys::Model, Text());
    vars.Set(Keys::PhysicalName, Text16());
    vars.Set(Keys::HWSerialNumber, Text16());
    vars.Set(Keys::NtSerial, 0u);
    vars.Set(Keys::Ordinal, 0u);
}

Volume::Volume(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id,
               uint32_t first_attribute)
    : first_attribute_(first_attribute) {
    auto& vars = Properties();
    vars.Set(Keys::StageID, stage_id);
    vars.Set(Keys::ComputerID, computer_id);
    vars.Set(Keys::PortionID, portion_id);
    vars.Set(Keys::Size, 0);
}

}  // namespace Fdisk
