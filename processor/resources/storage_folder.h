// The storage folder: where the programs keep files of their own, above all
// the folder "Logs" of the XML log files. It is the chain maker/storage
// name/last name under "/etc" (always created) joined with the same chain in
// the home folder when that already exists, with the folder "data" beside
// the program file as the last resort. The trace variable
// "ENV_TRACE_STORAGE_DIR" set to an absolute path moves the chain under that
// folder instead of "/etc" and the home folder.
//
// Every folder returned is new and belongs to the caller; none is null.
// Failures are traced, never thrown.
#pragma once

#include <cstdint>

#include "file/dir.h"
#include "processor/string.h"

namespace Processor {

// The setting "storage_dir_name", read once; empty when it is not set.
String StorageDirName();
// The folder named by "ENV_TRACE_STORAGE_DIR" when that is an absolute
// path; empty otherwise.
String StorageFolderOverride();

rio_dir* TempDir();
// The folder that holds the program file.
rio_dir* ExecutableDir();
// A new file of a fresh, unpredictable name in "/tmp", created exclusively
// (readable and writable by the owner only); path receives its path.
rio_file* CreateTempFile(String& path);

// base/name1/name2[/name3], each missing folder created (the last one with
// the attributes) unless no_create is set; name3 may be empty.
rio_dir* OpenFolderChain(i_dir* base, const String& name1, const String& name2, const String& name3,
                         bool no_create, const file_attributes* attributes);
// "data" beside the program file, with name inside it when name is given.
rio_dir* OpenDataFolder(const String& name);
// base is the folder whose well-known folders ("/etc", home) are used, or
// null for the local root folder.
rio_dir* OpenStorageFolder(i_dir* base, const String& name1, const String& name2,
                           const String& name3, const file_attributes* attributes);
// The chain under "/etc" alone, or under the home folder alone, without
// attributes; both fall back to the data folder.
rio_dir* OpenSystemStorageFolder(const String& name1, const String& name2, const String& name3);
rio_dir* OpenHomeStorageFolder(const String& name1, const String& name2, const String& name3);

// The log folder of the storage folder: the maker's name, StorageDirName()
// and "Logs", the last one created with mode 0750.
rio_dir* OpenLogsFolder();
// The folder of the stored tasks, which the agent runs: the maker's name,
// StorageDirName() and "Scripts".
rio_dir* OpenScriptsFolder();

namespace detail {
// Forgets the cached storage-folder name (tests only).
void ResetStorageDirNameForTests();
}  // namespace detail

}  // namespace Processor
