// Places searched for drivers besides the target itself.
#pragma once

#include "file/dir.h"
#include "migrend/impl/driver_interfaces.h"

namespace Migrend {

// A storage over a folder the caller holds open (a removable drive): it
// keeps a handle of its own on the folder, refuses every setter and gives
// empty texts. Empty without a folder.
Processor::AutoRef<DriverStorage> CreateLocalDriverStorage(i_dir* folder);

}  // namespace Migrend
