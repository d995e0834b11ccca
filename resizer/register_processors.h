// The registration of the file-system processors that the interactive
// imaging program and the preparation program handle. A program handles
// only the types it registered; elsewhere such volumes are handled sector
// by sector.
#pragma once

namespace resizer {

// Enters, in this order, FAT16 (9), FAT32 (10), HPFS (8), NTFS (7), ext2
// (5), ext3 (4), ReiserFS (2) and Linux swap (11), each as far as its
// processor is built. May run any number of times.
void RegisterProcessors();

}  // namespace resizer
