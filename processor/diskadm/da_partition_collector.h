// The partitions below an object of the administration layer, and the
// partition mounter over them: every partition of a computer (or of an
// archive point, or of one disk) gets a drive letter in one tree.
//
// Rules:
// - Only children are visited, in the disk browser's order: the disks of a
//   computer and the regions of a disk; a region has no partitions below
//   it, so a partition object collects nothing.
// - The caller's selection is restored, also when a step throws.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/dir.h"
#include "processor/diskadm/da_mounter.h"
#include "processor/diskadm/da_objects.h"

namespace DaProcessor {

// Appends every partition below the object to the list; answers how many.
uint32_t CollectPartitions(Holder* object, std::vector<AutoRef<Partition>>* list);

// The mounter over the partitions below the object (each keeps its own
// letter when it has one and the slot is free), or null when there are
// none.
std::unique_ptr<Mounter> MakePartitionMounter(Holder* object, VolumeRootOpener opener = nullptr);

// The partitions of a computer (an open archive's, for restoring files out
// of its images) as one tree of drive letters, each read through its
// disk's sectors and the file-system drivers; the tree owns its mounter,
// which releases every volume with the tree. Null when the computer has no
// partition.
std::unique_ptr<rio_dir> MountArchiveComputer(uint32_t computer_id);

}  // namespace DaProcessor
