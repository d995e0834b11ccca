// The serialiser and the writer of one file of a driver. A file-level
// backup does not read a file as a byte stream: the driver that owns it
// hands out its metadata and data as a sequence of pieces, each tagged with
// a kind, and the archive keeps every uninterrupted run of one kind as one
// stream. On restore the stored streams come back, in their order, to a
// restore object of the driver.
//
// Both objects are called only under the driver lock, by the runs of
// file/filesys/backup_runs.h, and take no lock of their own.
#pragma once

#include <cstdint>

#include "file/file_backup.h"
#include "file/filesys/driver.h"

namespace FileSys {

// Piece kinds, the same numbers as the archive's element kinds.
constexpr int32_t BackupKindEnd = 0;
constexpr int32_t BackupKindAttributes = BackupElement::Attributes;  // u32 Windows bits, LE
constexpr int32_t BackupKindStreams = BackupElement::BackupStream;   // Windows stream records
constexpr int32_t BackupKindEncrypted = BackupElement::Other;        // EFS raw export records
constexpr int32_t BackupKindData = BackupElement::Data;              // plain file bytes
constexpr int32_t BackupKindTimes = BackupElement::Times;  // u64 modified, u64 created (ms)
constexpr int32_t BackupKindPosix = BackupElement::Posix;  // owner, group, mode, link or device

// Backup flags (other bits are ignored).
constexpr uint32_t BackupFlagNoSecurity = 1;      // no security descriptor record
constexpr uint32_t BackupFlagPlainEncrypted = 2;  // an encrypted file stored as plain data

}  // namespace FileSys

class FileSystemDriver::BackupObject {
public:
    BackupObject() = default;
    BackupObject(const BackupObject&) = delete;
    BackupObject& operator=(const BackupObject&) = delete;
    virtual ~BackupObject() = default;

    // Writes the next piece of kind `kind` to the start of a buffer of at
    // least `size` bytes aligned to `alignment`, answers its length and sets
    // the three fields for the following piece. 0 writes nothing: either the
    // buffer was too small (size raised, kind unchanged) or there was nothing
    // to write at this step; the caller calls again while kind is not 0.
    virtual uint32_t Read(void* buffer) = 0;

    // The next piece; BackupKindEnd when there is nothing more. Every
    // implementation sets them in its constructor.
    int32_t kind = FileSys::BackupKindEnd;
    uint32_t size = 0x10000;
    uint32_t alignment = 1;
};

class FileSystemDriver::RestoreObject {
public:
    RestoreObject() = default;
    RestoreObject(const RestoreObject&) = delete;
    RestoreObject& operator=(const RestoreObject&) = delete;
    // May finish the work (times, attributes) when the restore completed.
    virtual ~RestoreObject() = default;

    // The next count bytes (at most 0x40000) of the stream of this kind.
    // Streams arrive in their stored order, each in consecutive calls; an
    // empty stream arrives once with a count of 0.
    virtual void Write(int32_t kind, const void* data, uint32_t count) = 0;
    // Called once after the last block of a restore that is to be kept:
    // what the destructor would otherwise finish silently, with failures
    // reported. Default: nothing to finish.
    virtual void Complete() {}
};
