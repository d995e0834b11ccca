// Where the backup source tree starts, and the well-known folders of a
// directory by the four indexes the source pages use.
#pragma once

#include <cstdint>

#include "file/dir.h"

// The directory the source tree is built from: none when the flag is set,
// else the program's mount root (owned by the mount manager).
i_dir* SourceListRootDirectory(bool none);

// The folder kinds of the indexes 0 to 3.
inline constexpr uint32_t kSourceWellKnownKinds[4] = {147, 148, 138, 139};

// The directory's folder of the kind of index 0 to 3, owned by the caller;
// none for another index (nothing is asked of the directory then) or when
// the directory has no such folder (its error says why).
i_dir* GetWellKnownFolder(i_dir* directory, uint32_t index);
