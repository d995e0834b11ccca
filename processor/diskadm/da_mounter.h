// The partition mounter: every partition below an administration object
// gets a drive letter, and the drives form one directory tree, so that files
// inside the partitions (of an archive, say) are browsed and read by path.
//
// Rules:
// - Letters are fixed at construction. A partition keeps its own letter
//   (upper-cased) when that slot is free; the rest take the free letters
//   from C: on, in list order; 'A' and 'B' are never handed out, and the
//   partitions past Z: get no drive.
// - A volume is opened on the first open of its drive and kept; a volume
//   that cannot be opened gives null and is asked again next time.
// - A path with a ".." component is refused: on a volume that the kernel
//   mounted it would lead out of the partition into the host's files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "file/mount/mount_manager.h"

class i_dir;

namespace DaProcessor {

// What the mounter needs of one partition: its letter (0 for none) and the
// holder id that finds its volume.
struct MountPartition {
    uint8_t letter = 0;
    uint32_t holder_id = 0;
};

// Opens the root directory of a volume by holder id (new, owned by the
// caller), or null. The default asks the file access layer.
using VolumeRootOpener = std::function<i_dir*(uint32_t holder_id)>;

class Mounter {
public:
    virtual ~Mounter() = default;
    // The directory that lists the drive letters; owned by the mounter.
    virtual rio_dir* RootDirectory() = 0;
};

// The mounter over the partitions, null for an empty list.
std::unique_ptr<Mounter> MakePartitionMounter(const std::vector<MountPartition>& partitions,
                                              VolumeRootOpener opener = nullptr);

// The drive handler of a letter of a mounter made above, or null.
MountManager::DriveHandler* MounterDrive(Mounter* m, char letter);

// Splits a drive-relative path into its components; false for a path that
// does not start with "/" or has an empty or ".." component.
bool SplitDrivePath(const char16_t* path, std::vector<std::u16string>* components);

}  // namespace DaProcessor
