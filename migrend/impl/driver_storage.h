// Places searched for drivers besides the target itself.
#pragma once

#include "file/dir.h"
#include "migrend/impl/driver_interfaces.h"

namespace Migrend {

// The root of the folder tree a storage's path is opened in.
using StorageRootProvider = rio_dir* (*)();

// A folder given by path, perhaps on a share that needs a user name and a
// password: before the folder is opened the logon goes to the root of the
// mount tree ("SPWD"), which mounts the share with it (the password reaches
// the mount helper through a pipe, never its command line). A trace shows a
// set password as "*". The folder stays open until a setter is called; a
// failed opening is tried again at the next GetDriverDir. The root is the
// program's mount tree (through its slot) unless another is given.
Processor::AutoRef<DriverStorage> CreateDriverStorage(const std::u16string& path,
                                                      const std::u16string& user,
                                                      const std::u16string& password,
                                                      StorageRootProvider root = nullptr);

// A storage over a folder the caller holds open (a removable drive): it
// keeps a handle of its own on the folder, refuses every setter and gives
// empty texts. Empty without a folder.
Processor::AutoRef<DriverStorage> CreateLocalDriverStorage(i_dir* folder);

}  // namespace Migrend
