// The refusals and questions before an archive item is planned onto a
// partition or a disk of the machine: never onto the partition or the disk
// that holds the archive itself (the restore would overwrite what it
// reads), and a question before the hidden backup partition, or a disk
// that holds one, is overwritten. An archive in the hidden partition may
// go onto that partition's own disk only when neither the archived
// partitions nor the planned tables reach into the hidden partition.
//
// The checks select holders of the layer as they go; a trial plan they
// need is taken back out of the journal before they answer.
#pragma once

#include <cstdint>

#include "processor/diskadm/da_api.h"
#include "products/imager/wizards/restore/restore_archive_location.h"

class RestoreAsker;

class RestoreTargetChecks {
public:
    // The partition type of the hidden backup partition.
    static constexpr uint8_t kHiddenType = 0xBC;

    RestoreTargetChecks(RestoreAsker& asker, const RestoreArchiveLocation& where)
        : asker_(asker), where_(where) {}

    // The disk (cur_disk value) holding the archive; 0 when none of the
    // machine's disks does.
    da_value archiveDisk();
    // False (with the message) when the archive lies on the partition.
    bool isArchiveOnTargetPartition(uint32_t targetId);
    // False unless the person agrees to overwrite the hidden partition;
    // true at once for any other partition.
    bool confirmOverHiddenPartition(uint32_t targetId);
    // False (with the message) when the archive's disk is the disk and the
    // archive would be overwritten by the disk's restore from sourceDisk.
    bool checkArchiveDisk(da_value disk, da_value sourceDisk);
    // False unless the person agrees to overwrite a disk holding a hidden
    // partition (the archive's own disk is judged by checkArchiveDisk).
    bool confirmOverDiskWithHidden(da_value disk);
    // Whether a partition (or, without partitions, a partition table) of
    // the disk has a sector in [begin, begin + size).
    static bool regionOverlapsPartition(da_value disk, uint64_t begin, uint64_t size,
                                        bool partitions);

private:
    // Selects the holder the archive lies on; its identifier, 0 for none.
    uint32_t selectArchiveHolder();

    RestoreAsker& asker_;
    RestoreArchiveLocation where_;
};
