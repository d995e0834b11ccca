// The holder a directory lies on (57 "find_dir"), and the top of that
// holder's file system above a directory.
//
// A directory opened by a built-in file-system driver over a holder (the
// volume table of GetVolumeLocalDir) names the holder it reads; a local
// folder, which the kernel mounted, names only the device its file system
// lives on, and the holder is the one covering that device on a disk of the
// model. Anything else (a network share, a folder on a device the model
// does not know) lies on no holder.
#pragma once

#include <cstdint>

class holder;
class i_dir;

namespace DaProcessor {

// Null when no holder of the model holds the directory (or it is null).
holder* HolderOfDirectory(i_dir* directory);
// The identifier of that holder; 0 when none. The same answer as 57
// "find_dir" then 61 "id", without moving the selection.
uint32_t HolderIdOfDirectory(i_dir* directory);

// The highest directory above the start (or the start itself) that still
// lies on the holder: the parent ("..") is taken while it lies on the same
// holder. A new directory, owned by the caller; null only for a null start.
i_dir* FindVolumeTop(i_dir* directory, uint32_t holder_id);

}  // namespace DaProcessor
