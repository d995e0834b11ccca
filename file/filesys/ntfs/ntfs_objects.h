// The NTFS driver's directory and file objects.
//
// A directory is its "$I30" index (shared through the driver, one per
// directory); a file is its unnamed data stream. Both keep the copies of
// times, sizes and attribute bits in every $FILE_NAME and in the parent
// directories' entries current.
//
// Rules that keep the user's data:
// - a new name goes into the index before its $FILE_NAME, and when the
//   second step fails the index entry is taken out again (create, rename,
//   link, short names): no entry ever names a file without that name;
// - rename adds the new name before it removes the old one;
// - a directory goes only when it holds nothing visible;
// - security descriptors are checked as self-relative descriptors before
//   anything is stored (0x4000d).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "file/filesys/driver.h"
#include "file/filesys/ntfs/dir_iterator.h"
#include "file/filesys/ntfs/file_ops.h"
#include "file/filesys/ntfs/ntfs_volume.h"

namespace ntfs {

// What directories and files share: the record and its metadata, with the
// parent entries kept in step.
class NTFSFileObject : public FileOperations {
public:
    NTFSFileObject(NTFSVolumeDriver* driver, uint64_t record);
    ~NTFSFileObject() override;

    NTFSDriver& Driver() override { return *driver_; }
    NTFSVolumeDriver& Volume() const { return *driver_; }
    BaseFileRecord& Record() override { return ops_->Record(); }
    uint64_t RecordNumber() const { return record_; }
    uint32_t GetAttributes() override { return ops_->GetAttributes(); }
    void SetAttributes(uint32_t bits) override;
    // The record, then every parent entry of its names (an entry that
    // cannot be updated is passed over: the record holds the truth).
    void SetTimesAndSizes(const TimesAndSizes& values) override;
    void SetSecurity(const uint8_t* bytes, uint32_t count) override;
    std::vector<uint8_t> GetSecurity() override;
    // Whether the file has a "$EFS" attribute (it is encrypted).
    bool HasEFS();

    // A FileOperations view that shares this object's lifetime concerns;
    // used by the backup and restore objects.
    std::shared_ptr<FileOperations> Operations();

protected:
    NTFSVolumeDriver* driver_;
    uint64_t record_;
    std::shared_ptr<RecordFileOperations> ops_;
};

class NTFSDirectory final : public FileSystemDriver::DirectoryObject {
public:
    using IteratorObject = FileSystemDriver::IteratorObject;
    using FileObject = FileSystemDriver::FileObject;
    using BackupObject = FileSystemDriver::BackupObject;
    using RestoreObject = FileSystemDriver::RestoreObject;
    using DirectoryObject = FileSystemDriver::DirectoryObject;

    // Directory id i is record i + 5; a non-zero id of a system record is
    // 0x40011.
    NTFSDirectory(NTFSVolumeDriver* driver, uint32_t id);
    ~NTFSDirectory() override;
    // The driver goes: the records are let go while the core stands, and
    // the object no longer reaches the driver (the framework deletes it
    // after the driver's own parts are gone).
    void Detach() {
        dir_.reset();
        attached_ = false;
    }

    IteratorObject* List() override;
    IteratorObject* Find(const char16_t* name) override;
    IteratorObject* FindId(const file_identifier* id) override;
    uint32_t SubdirectoryId(const char16_t* name) override;
    FileObject* OpenFile(const char16_t* name) override;
    FileObject* OpenFileAt(IteratorObject* at) override;
    FileObject* OpenFileId(const file_identifier* id) override;
    FileObject* CreateFile(const char16_t* name) override;
    void RemoveFile(const char16_t* name) override;
    void RemoveDirectory(const char16_t* name) override;
    void MakeDirectory(const char16_t* name) override;
    void Rename(const char16_t* name, DirectoryObject* target, const char16_t* new_name) override;
    void Link(const char16_t* name, DirectoryObject* source, const char16_t* source_name) override;
    void Symlink(const char16_t* name, const char16_t* target) override;
    void SetSecurity(const char16_t* name, const void* data, uint32_t length) override;
    void SetAttributes(const char16_t* name, uint32_t attributes) override;
    // The entry's modification (and MFT-change) and access times, in its
    // record and the index entries of its names.
    void SetTimes(const char16_t* name, int64_t modified, int64_t accessed) override;
    void SetShortName(const char16_t* name, const char16_t* short_name) override;
    BackupObject* CreateBackupObject(IteratorObject* at, uint32_t flags) override;
    RestoreObject* CreateRestoreObject(uint32_t flags) override;

    uint64_t RecordNumber() const { return record_; }
    uint64_t Reference();
    DirectoryRecord& Dir();
    // Inserts an entry for a $FILE_NAME key (0x40013 when the name is
    // present).
    void AddEntry(uint64_t reference, const std::vector<uint8_t>& key);
    // Removes the entry of the key's name when it names `reference`.
    void RemoveEntryByKey(const std::vector<uint8_t>& key, uint64_t reference);
    // Overwrites the entry of the key's name, when it names `reference`,
    // with the key.
    void UpdateEntry(const std::vector<uint8_t>& key, uint64_t reference);

private:
    NTFSVolumeDriver& Volume() const { return *driver_; }
    std::unique_ptr<IndexCursor> Lookup(const char16_t* name);
    FileObject* OpenEntry(const uint8_t* entry);
    // The entry's name taken from its file, the entry from the index, and
    // the DOS or Win32 partner name removed with it.
    void RemoveEntryAt(std::unique_ptr<IndexCursor> at);
    // Makes a file or directory record named `name` here.
    uint64_t NewFileRecord(const char16_t* name, bool directory);
    // A name added to a file whose entry is in place: the entry goes again
    // when the name cannot be added.
    void AddNameOrUndo(uint64_t reference, const std::vector<uint8_t>& key);

    NTFSVolumeDriver* driver_;
    uint64_t record_;
    std::shared_ptr<DirectoryRecord> dir_;
    bool attached_ = true;
};

class NTFSFile final : public FileSystemDriver::FileObject, public NTFSFileObject {
public:
    using BackupObject = FileSystemDriver::BackupObject;
    using RestoreObject = FileSystemDriver::RestoreObject;

    NTFSFile(NTFSVolumeDriver* driver, uint64_t record);
    ~NTFSFile() override;

    uint64_t GetSize() override;
    uint64_t SectorOf(uint64_t offset) override;
    void ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override;
    void WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override;
    void SetSize(uint64_t length) override;
    void SetTimes(int64_t modified, int64_t created, int64_t accessed) override;
    void Flush() override {}
    void Control(control_message* request) override;
    std::vector<FileSys::AllocatedRange> Allocate(uint64_t start, uint64_t length) override;
    BackupObject* CreateBackupObject(uint32_t flags) override;
    RestoreObject* CreateRestoreObject(uint32_t flags) override;

private:
    Attribute& Data();
    void AfterChange();

    AttributeHandle data_;
};

}  // namespace ntfs
