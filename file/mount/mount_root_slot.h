// The slot through which the layers below the mount managers reach the
// program's mount root (the directory of kind 138 above every drive): the
// selection tree of a file backup starts there. The program that makes its
// mount manager fills the slot; an empty slot gives no directory, and the
// callers then work without a mount root.
#pragma once

#include "file/dir.h"

// The root directory of the program's manager, owned by the manager.
using MountRootProvider = rio_dir* (*)();

// Stores the provider; answers the one it replaced.
MountRootProvider SetProgramMountRoot(MountRootProvider provider);
// The provider's root, or null when the slot is empty.
rio_dir* ProgramMountRoot();
