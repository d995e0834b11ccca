// The source files of one storage driver of a txtsetup.oem file (parsed in
// the txtsetup dialect): the files of [Files.scsi.<key>] with their disks
// from [Disks], then the txtsetup.oem file itself. File names must be plain
// entry names (else the file is invalid, 0x1D019A) and a disk's folder a
// relative path of plain components (else that file gives no record).
#pragma once

#include <memory>
#include <string_view>

#include "migrend/impl/driver_sources.h"
#include "migrend/impl/inf.h"

namespace Migrend {

// None when no file is found for the driver or the file name is empty. The
// records keep the [Disks] texts as written; Merge is refused (0x1D0002):
// txtsetup.oem files name no platform.
std::unique_ptr<DriverSources> CreateOemDriverSources(const Inf& oem,
                                                      std::u16string_view driver_key,
                                                      std::u16string_view oem_name);

}  // namespace Migrend
