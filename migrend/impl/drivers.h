// Drivers found in a folder, and ordered lists of them.
//
// A driver is made for every model line of an INF file (manufacturer and
// device description, with the files of its install section and of the
// section's decorated forms), for every driver key of a txtsetup.oem file
// (identifier "SCSI"), or by the installation run for an install section it
// has chosen. Its files are seen as one folder tree (DriverSourceDir), the
// driver's only source folder.
//
// EnumDrivers reads one folder: its txtsetup.oem when there is one, else
// every file whose name ends in ".inf" (sub-folders are not searched).
// Files that cannot be read, lines without a hardware identifier and install
// sections without files are traced and skipped.
#pragma once

#include <memory>
#include <string>

#include "file/dir.h"
#include "migrend/impl/driver_interfaces.h"
#include "migrend/impl/driver_sources.h"
#include "migrend/impl/inf.h"

namespace Migrend {

Processor::AutoRef<PrivateDriverList> CreateDriverList();

// The drivers of the folder; with a file name, only that INF file is read.
// Throws Common::Error 0x1D0002 without a folder and 0x1D0196 when the
// folder cannot be walked.
Processor::AutoRef<DriverList> EnumDrivers(ri_dir* folder,
                                           const std::u16string* inf_name = nullptr);

// A driver for a chosen install section of an INF in the folder; empty (with
// a trace) when the section names no files.
Processor::AutoRef<Driver> CreateDriverFromSection(const std::u16string& identifier,
                                                   const std::u16string& description,
                                                   const Section& install,
                                                   std::shared_ptr<ri_dir> folder,
                                                   const std::u16string& inf_name);

// A new handle on the folder, shared; null when it cannot be made.
std::shared_ptr<ri_dir> ShareFolder(i_dir* folder);

}  // namespace Migrend
