#include "products/imager/bsource_browser/source_list_root.h"

#include "file/mount/mount_root_slot.h"

i_dir* SourceListRootDirectory(bool none) {
    if (none) return nullptr;
    return ProgramMountRoot();
}

i_dir* GetWellKnownFolder(i_dir* directory, uint32_t index) {
    // An index past the table names no kind: never read beyond it.
    if (!directory || index >= 4) return nullptr;
    return directory->OpenKnownFolder(kSourceWellKnownKinds[index]);
}
