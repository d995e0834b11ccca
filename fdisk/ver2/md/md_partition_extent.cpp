/*
 * Copies position, size, disk id and RAID marking out of an MBR or GPT location; only these two
 * overloads set found.
 */
#include "fdisk/ver2/md/md_partition_extent.h"

#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/mbr_location.h"

namespace Fdisk::MD {

void PartitionExtentVisitor::Visit(MbrLocation& l) {
    found = mbr = true;
    raid_type = l.GetType() == kMbrRaidType;
    disk_id = l.GetDiskId();
    start = l.GetStart();
    size = l.GetSize();
}

void PartitionExtentVisitor::Visit(GptLocation& l) {
    found = true;
    // Cleared explicitly, so a visitor that saw an MBR location earlier does not keep its mark.
    mbr = false;
    raid_type = l.GetTypeGuid() == kGptRaidType;
    disk_id = l.GetDiskId();
    start = l.GetStart();
    size = l.GetSize();
}

}  // namespace Fdisk::MD
