// Reading and writing the database areas of a dynamic disk: its sectors,
// the PRIVHEAD copies, the TOCBLOCKs, the first KLOG sectors and the VBLK
// slots of a group's primary disk. Every position read from disk is
// checked against the region it must lie in before it is used; a sector is
// rewritten only when it was read and holds the structure expected there.
#pragma once

#include <cstdint>

#include "fdisk/ver2/ldm/ldm_model.h"
#include "processor/error.h"

namespace Fdisk::Ldm {

// Through the disk's sector device (512-byte sectors only). A single
// sector goes through the disk's aligned buffer; a failure of a longer
// request is logged and returned as 0x100FA9 with the device's error as
// cause, that of a single sector as the device's own error.
Common::Error ReadLdmSectors(LdmDisk& disk, uint64_t first, void* buffer, uint64_t count);
Common::Error WriteLdmSectors(LdmDisk& disk, uint64_t first, const void* buffer, uint64_t count);

// Reads and checks the first PRIVHEAD copy and the one at the end of the
// private region it names; keeps the latter in the disk and records where
// the copies lie. 0x100FA9 when unreadable, 6 on a bad magic, 0x100FA0
// when the regions it names do not fit the disk.
Common::Error ReadPrivHead(LdmDisk& disk);

// Sectors of the PRIVHEAD copies in update order: 0, 1 and sector 6 on an
// MBR disk; the two at the end of the private region on a GPT disk.
int PrivHeadCopies(const LdmDisk& disk, uint64_t sectors[3]);

// The update operations try every copy and go on after a failure; they
// report 0x100FA9 when any copy could not be rewritten. A copy that could
// not be read, or that does not hold the expected structure, is left as
// it is.
Common::Error UpdatePrivHeadTimestamp(LdmDisk& disk, uint64_t timestamp, uint64_t sequence);
Common::Error FinalImportForeignDisk(const LdmDiskGroup& target, LdmDisk& disk);
Common::Error UpdateTocBlocks(LdmDisk& disk, uint64_t sequence);
Common::Error UpdateKlog(LdmDisk& disk, uint64_t commit_id);

// One slot of the group's primary disk, for 4 <= slot <= the group's last
// slot (0x100FAA otherwise).
Common::Error ReadVBLK(LdmDiskGroup& group, uint32_t slot, uint8_t out[128]);
// Read-modify-write of the slot's sector; refused (0x100FA0) for a group
// whose database was not read completely.
Common::Error WriteVBLK(LdmDiskGroup& group, uint32_t slot, const uint8_t in[128]);
// The slot of a fragment, searched from slot 4 through the last slot; -1
// when there is none.
int64_t FindVBLK(LdmDiskGroup& group, uint32_t group_number, uint16_t fragment_index);

}  // namespace Fdisk::Ldm
