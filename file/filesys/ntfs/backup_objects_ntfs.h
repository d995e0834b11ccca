// The NTFS side of a file-level backup: a tree of backup objects on the
// drivers' virtual base. The composite hands out its parts' records in the
// order of the tree, each part drained before the next; parts with nothing
// to give (kind 0) are passed over. Producers of the records derive from
// BackupSubObject; those of the metadata every file has are here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/filesys/backup_objects.h"
#include "file/filesys/ntfs/file_ops.h"

namespace ntfs {

// Base of every producer of records of its own.
class BackupSubObject : public virtual FileSystemDriver::BackupObject {};

// The object of a whole file or folder, or a composite part of one.
class BackupObject : public virtual FileSystemDriver::BackupObject {
public:
    BackupObject() { kind = FileSys::BackupKindEnd; }
    void Add(std::unique_ptr<FileSystemDriver::BackupObject> part);
    // After the last Add: stands on the first part with something to give.
    void Start();
    uint32_t Read(void* buffer) override;

private:
    void Settle();

    std::vector<std::unique_ptr<FileSystemDriver::BackupObject>> parts_;
    size_t current_ = 0;
};

// Kind 1: the file's u32 attribute bits.
class BackupAttributes final : public BackupSubObject {
public:
    explicit BackupAttributes(std::shared_ptr<FileOperations> file);
    uint32_t Read(void* buffer) override;

private:
    std::shared_ptr<FileOperations> file_;
};

// Kind 5: modification then creation time, signed ms since 1970. The
// times are taken when the object is made: a file whose standard
// information is missing or shorter than 48 bytes fails there (0x4000d),
// before any piece of it is handed out.
class BackupFileTimes final : public BackupSubObject {
public:
    explicit BackupFileTimes(std::shared_ptr<FileOperations> file);
    uint32_t Read(void* buffer) override;

private:
    uint8_t record_[16] = {};
};

// Kind 2: one stream with id 3 holding the file's descriptor. It starts
// with size 0, so its first call only says how much room it needs.
class BackupSecurity final : public BackupSubObject {
public:
    explicit BackupSecurity(std::shared_ptr<FileOperations> file);
    uint32_t Read(void* buffer) override;

private:
    std::vector<uint8_t> record_;
};

}  // namespace ntfs
