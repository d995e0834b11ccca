// The backup and restore runs behind the requests "BKUP" and "RSTR" that
// the file-level archive sends to a driver's directory view: a backup run
// pulls pieces from the entry's backup object into the archive's element
// streams, one stream per uninterrupted run of one kind; a restore run
// pulls the stored streams from the archive and pushes them into a restore
// object.
//
// Both are called by the views with the driver lock held once. They release
// it for the rest of the run and take it only around each piece and around
// creating and deleting driver objects, so other users of the volume are
// served between two pieces; it is held again when they return, on every
// path. The archive's streams are called without the driver lock.
//
// A restore never destroys what it replaces unless it completes: a file is
// written under a temporary name and put in place of its name only after
// the last block was taken and the file was flushed; a failure removes the
// temporary file and leaves an existing file of that name as it was.
#pragma once

#include <cstdint>

#include "file/file_backup.h"
#include "file/filesys/backup_objects.h"
#include "file/filesys/driver.h"

namespace FileSys {

// The one buffer of a restore run, and the largest block handed to Write.
constexpr uint32_t kRestoreBlock = 0x40000;

// The backup of the entry the iterator stands on, or of the directory
// itself when there is none. 0x4000e when the driver has no backup.
void BackupEntry(FileSystemDriver* driver, FileSystemDriver::DirectoryObject* directory,
                 FileSystemDriver::IteratorObject* entry, const backup_context& context);

// Recreates name inside the directory. CreateRestoreObject receives the
// restore flags of the context, not backup flags: RestoreFlag bit 0 (1)
// leaves owner and mode as the target makes them, bit 1 (2) leaves the
// times; other bits are ignored. 0x4000e when the driver has no restore.
void RestoreEntry(FileSystemDriver* driver, FileSystemDriver::DirectoryObject* directory,
                  const char16_t* name, const restore_context& context);

}  // namespace FileSys
