// The backup of one NTFS file or folder as the archive stores it, in this
// order: kind 1 its attribute bits (a folder's directory bit as 0x10, the
// encrypted bit dropped when encrypted data is stored plain), kind 5 its
// times, kind 2 Windows backup-stream records (security, reparse data,
// object id, then every data stream: plain, or as sparse blocks with an end
// mark), and for an encrypted file stored raw, kind 3 the EFS export
// blocks (a header with the "$EFS" value, then per stream a stream header
// and its data blocks).
//
// Pieces of data are at most 0x10000 bytes, EFS blocks at most 128
// sectors; a block's size list never runs past its one-sector header (the
// block is cut so that it fits).
#pragma once

#include <cstdint>
#include <memory>

#include "file/filesys/ntfs/backup_objects_ntfs.h"
#include "file/filesys/ntfs/file_ops.h"

namespace ntfs {

constexpr uint32_t kEfsMaxBlockSectors = 128;

// The whole chain for a file (with its unnamed and named data) or a folder
// (named data only); `volume_id` completes object ids stored short.
std::unique_ptr<BackupObject> MakeBackupObject(std::shared_ptr<FileOperations> file, uint32_t flags,
                                               bool is_file, const uint8_t volume_id[16]);

// Kind 1 with the corrections above.
class BackupAttributeWord final : public BackupSubObject {
public:
    BackupAttributeWord(std::shared_ptr<FileOperations> file, uint32_t flags);
    uint32_t Read(void* buffer) override;

private:
    uint32_t word_ = 0;
};

// Kind 2, stream 8: the reparse point's value, when the file has one.
class BackupReparse final : public BackupSubObject {
public:
    explicit BackupReparse(std::shared_ptr<FileOperations> file);
    uint32_t Read(void* buffer) override;

private:
    std::vector<uint8_t> record_;
};

// Kind 2, stream 7: the 64-byte object id record (NTFS 3.x), completed
// with the volume's id as birth volume when only the id is stored.
class BackupObjectIds final : public BackupSubObject {
public:
    BackupObjectIds(std::shared_ptr<FileOperations> file, const uint8_t volume_id[16]);
    uint32_t Read(void* buffer) override;

private:
    std::shared_ptr<FileOperations> file_;
    uint8_t volume_id_[16];
};

// Kind 3: the EFS header block of an encrypted file or folder.
class BackupEFSStream final : public BackupSubObject {
public:
    BackupEFSStream(std::shared_ptr<FileOperations> file, uint32_t flags);
    uint32_t Read(void* buffer) override;

private:
    std::vector<uint8_t> block_;
};

// The data streams (kind 2) of a file, or the named ones of a folder; the
// raw encrypted streams (kind 3).
class BackupFileData final : public BackupSubObject, public BackupObject {
public:
    BackupFileData(std::shared_ptr<FileOperations> file, uint32_t flags, bool named_only);
    uint32_t Read(void* buffer) override { return BackupObject::Read(buffer); }

private:
    std::shared_ptr<FileOperations> file_;
    std::vector<AttributeHandle> attributes_;
};

class BackupEFSData final : public BackupSubObject, public BackupObject {
public:
    BackupEFSData(std::shared_ptr<FileOperations> file, uint32_t flags, bool named_only);
    uint32_t Read(void* buffer) override { return BackupObject::Read(buffer); }

private:
    std::shared_ptr<FileOperations> file_;
    std::vector<AttributeHandle> attributes_;
};

// Whether the file has its "$EFS" attribute.
bool IsEncryptedFile(BaseFileRecord& record);

}  // namespace ntfs
