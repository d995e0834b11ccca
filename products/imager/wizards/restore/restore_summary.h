// The restore wizard's summary in a person's words: where the data comes
// from (the archive, and whether a password protects it), then for each
// chosen item what of the archive is written, onto which disk and where,
// and, plainly, what on this computer is overwritten by it.
//
// The texts of disks and partitions are taken from the layer's objects when
// the person chooses them (DescribeObject) and kept with the item: at the
// summary the archive's computer is no longer the layer's current one, and
// a target partition may already be planned away.
//
// The summary is plain text (the summary page shows it as it is): names
// and labels from the disks are never read as mark-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace DaProcessor {
class BrowserItem;
}

struct RestoreSummaryItem {
    enum class Kind { Disk, Partition, BootRecord };
    enum class Place { WholeDisk, FreeSpace, Partition };
    Kind kind = Kind::Partition;
    // The archive's object: "Disk 1 (512 MB)", "Partition 1-2 "data"
    // (Ext3, 8 MB)"; and the archive's disk it lies on ("Disk 1").
    std::u16string source;
    std::u16string sourceDisk;
    bool targetChosen = false;
    Place place = Place::WholeDisk;
    // The machine's disk it is written onto ("Disk 2 (1 GB)", or "Disk 2"
    // for a partition's place), and the partition or free space it takes
    // ("Partition 2-1 (C:) "old" (NTFS, 4 GB)", "unallocated space of
    // 22.98 MB").
    std::u16string targetDisk;
    std::u16string targetPlace;
    // The target disk holds partitions (whole-disk restore): all of it is lost.
    bool targetHoldsData = false;
    // The target disk's sector size, and the restored partition's size as
    // planned ("8.213 MB"; empty for a disk or a boot record).
    uint32_t sectorSize = 0;
    std::u16string newSize;
};

struct RestoreSummaryFacts {
    // The archive's location as it is shown (a path for a file).
    std::u16string archive;
    bool fromFile = true;
    bool passwordProtected = false;
    std::vector<RestoreSummaryItem> items;
    // Operations of the same run listed after the items (the install step
    // of a Hardshift restore): the numbering counts them.
    uint32_t laterOperations = 0;
};

namespace RestoreSummary {

// The whole summary, a line each, ending without a line break.
std::u16string Text(const RestoreSummaryFacts& facts);

// The layer object of a browser item as the summary names it: a disk as
// "Disk N (size)", a partition as "Partition D-N (X:) "label" (file system,
// size)", free space as "unallocated space of size". The object must be
// selected in its computer (the caller's planning scope). Its disk's
// number comes back in `disk` (0 when unknown).
std::u16string DescribeObject(DaProcessor::BrowserItem* object, uint32_t& disk);

// "Disk N" of a disk number.
std::u16string DiskName(uint32_t disk);

}  // namespace RestoreSummary
