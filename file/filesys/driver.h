// The base of the built-in file-system drivers. A driver reads and writes its
// volume in whole blocks through one process-wide block cache
// (file/filesys/block_cache.h), finds directories through two bounded caches
// (file/filesys/dir_cache.h) and hands out three kinds of objects:
// directories, open files and directory iterators. The rest of the system
// reaches them only through the file layer's interfaces, by the adapters of
// file/filesys/adapters.h, which hold the driver lock around every call: the
// driver code can assume one thread at a time.
//
// Every failure is a thrown Common::Error with a number of
// processor/errors_runtime.h; the adapters turn it into the stream's error.
//
// The framework lives above the disk model (it reads through
// Fdisk::SimpleDisk and registers itself in the disk model's volume table),
// so it is a library of its own rather than part of the file layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/filesys/messages.h"
#include "processor/error.h"
#include "processor/mutex.h"
#include "storage/simple_disk.h"
#include "storage/volume_local_dir.h"

// The count shared by drivers (their references) and directory objects
// (their pins); changed atomically.
class ReferenceCount {
public:
    ReferenceCount() = default;
    ReferenceCount(const ReferenceCount&) = delete;
    ReferenceCount& operator=(const ReferenceCount&) = delete;
    virtual ~ReferenceCount() = default;

    int32_t AddRef() noexcept { return count_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // Only counts down: what happens at zero is the owner's business.
    int32_t Release() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    int32_t Count() const noexcept { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> count_{0};
};

namespace FileSys {
struct Block;
}

class FileSystemDriver : public ReferenceCount, public volume_fs_driver {
public:
    class DirectoryObject;
    class FileObject;
    class IteratorObject;
    class BackupObject;
    class RestoreObject;
    class FileReference;
    class IteratorReference;

    // Volume-relative first sector and length; the disk is not owned. The
    // sector size must be a power of two of at least 512 bytes (else
    // 0x4000d), and the volume must lie on the disk.
    FileSystemDriver(Fdisk::SimpleDisk* disk, uint64_t first_sector, uint64_t sectors);
    // Frees the directory objects and every cached block. Concrete drivers
    // run Flush first; a block still dirty here is written once more, and
    // what cannot be written is traced with its range (a destructor cannot
    // report).
    ~FileSystemDriver() override;

    // The directory views of the concrete flavours.
    virtual rio_dir* RootDirectory() = 0;
    virtual rio_dir* OpenDirectory(const char16_t* path) = 0;
    virtual void SpaceInfo(uint64_t* total, uint64_t* free, uint64_t* available) = 0;
    // UTF-16 label into capacity units, terminated.
    virtual void VolumeLabel(char16_t* buffer, uint32_t capacity) = 0;
    virtual int32_t CompareNames(const file_identifier* a, const file_identifier* b) = 0;
    // Rewrites a path (without its leading "/") into the form used for
    // comparing and caching; the base keeps it.
    virtual void NormalizePath(std::u16string& path);
    // "GSYP" answers the volume key, "DMNT" flushes; others 0x4000e.
    virtual void Control(control_message* request);
    virtual bool SupportsBackup() { return false; }
    virtual bool SupportsRestore() { return false; }
    // A new directory object for an id (0: the root).
    virtual DirectoryObject* CreateDirectoryObject(uint32_t id) = 0;
    // Writes every dirty cached block of this driver in ascending sector
    // order. A block that fails stays dirty; the others are still written,
    // and the first failure is thrown as 0x40003 with the disk's error as
    // cause.
    virtual void WriteBack();

    // The cache lock, WriteBack, unlock.
    void Flush();

    // The built-in driver that serves a volume (FAT, then NTFS, then
    // ext2), or null; first_sector holds the volume's first sector or is
    // null. Defined by the probe library (file/filesys/probe).
    static FileSystemDriver* Open(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t length,
                                  const uint8_t* first_sector);

    // The disk model's volume table.
    i_dir* root_directory() override;
    Common::Error write_back() override;
    // Every directory, file and handler holds a reference.
    bool in_use() const override { return busy != 0 || Count() > 0; }

    Fdisk::SimpleDisk* Disk() const noexcept { return disk_; }
    uint64_t FirstSector() const noexcept { return first_sector_; }
    uint64_t SectorCount() const noexcept { return sectors_; }
    uint32_t SectorSize() const noexcept { return sector_size_; }
    bool Written() const noexcept { return written_.load(std::memory_order_acquire); }
    Processor::Mutex& DriverLock() noexcept { return driver_lock_; }
    Processor::Mutex& CacheLock() noexcept { return cache_lock_; }

    // Directory cache state (file/filesys/dir_cache.h).
    uint32_t DirectoryCount() const noexcept { return directory_count_; }
    size_t PathCacheSize() const noexcept { return path_cache_.size(); }
    // Cached blocks of this driver (tests and the cache itself).
    size_t CachedBlockCount();
    bool IsCached(uint64_t sector);

    // A driver whose disk is given to it: deleted with the driver.
    void AdoptDisk() noexcept { owns_disk_ = true; }

private:
    friend struct FileSys::Block;
    friend class BlockCacheAccess;
    friend class DirectoryCacheAccess;
    friend class DirectoryObject;

    struct LruAnchor {
        DirectoryObject* least = nullptr;  // null: empty
        DirectoryObject* most = nullptr;
    };

    uint64_t sectors_;
    uint32_t sector_size_;
    std::map<uint64_t, FileSys::Block*> blocks_;
    Fdisk::SimpleDisk* disk_;
    uint64_t first_sector_;
    std::atomic<bool> written_{false};
    std::map<uint32_t, DirectoryObject*> directories_;
    std::map<std::u16string, uint32_t> path_cache_;
    Processor::Mutex driver_lock_;
    Processor::Mutex cache_lock_;
    uint32_t directory_count_ = 0;
    LruAnchor lru_;
    bool owns_disk_ = false;
};

// Takes a reference; ReleaseDriver gives it back and deletes the driver at
// zero unless the disk model's volume table keeps it.
void AddRefDriver(FileSystemDriver* driver) noexcept;
void ReleaseDriver(FileSystemDriver* driver) noexcept;

// One directory of a driver, created by CreateDirectoryObject on behalf of
// the directory cache, which owns it; its count is its pin count.
class FileSystemDriver::DirectoryObject : public ReferenceCount {
public:
    // Appends itself at the most recently used end and counts itself.
    DirectoryObject(FileSystemDriver* driver, uint32_t id);
    ~DirectoryObject() override;

    FileSystemDriver* Driver() const noexcept { return driver_; }
    uint32_t Id() const noexcept { return id_; }

    // A new iterator on the first entry; 0x40002 when there is none.
    virtual IteratorObject* List() = 0;
    virtual IteratorObject* Find(const char16_t* name) = 0;
    virtual IteratorObject* FindId(const file_identifier* id) = 0;
    // 0x40007 when the entry is not a directory.
    virtual uint32_t SubdirectoryId(const char16_t* name) = 0;
    virtual FileObject* OpenFile(const char16_t* name) = 0;
    virtual FileObject* OpenFileAt(IteratorObject* at) = 0;
    virtual FileObject* OpenFileId(const file_identifier* id) = 0;
    // Opens and truncates an existing file, creates a missing one.
    virtual FileObject* CreateFile(const char16_t* name) = 0;
    // 0x40008 for a directory.
    virtual void RemoveFile(const char16_t* name) = 0;
    virtual void RemoveDirectory(const char16_t* name) = 0;
    // 0x40013 when the name exists.
    virtual void MakeDirectory(const char16_t* name) = 0;
    virtual void Rename(const char16_t* name, DirectoryObject* target,
                        const char16_t* new_name) = 0;
    virtual void Link(const char16_t* name, DirectoryObject* source,
                      const char16_t* source_name) = 0;
    virtual void Symlink(const char16_t* name, const char16_t* target) = 0;
    virtual void SetSecurity(const char16_t* name, const void* data, uint32_t length);
    virtual void SetAttributes(const char16_t* name, uint32_t attributes) = 0;
    virtual void SetMode(const char16_t* name, uint32_t mode);
    // The times of the entry itself (a folder or a link, never what a link
    // names), milliseconds since 1970 UTC; 0 leaves a time as it is. A time
    // the volume cannot hold is refused before anything changes.
    virtual void SetTimes(const char16_t* name, int64_t modified, int64_t accessed);
    virtual void SetOwner(const char16_t* name, uint32_t uid, uint32_t gid);
    virtual void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                          uint32_t minor);
    virtual void SetShortName(const char16_t* name, const char16_t* short_name);
    virtual BackupObject* CreateBackupObject(IteratorObject* at, uint32_t flags);
    virtual RestoreObject* CreateRestoreObject(uint32_t flags);

private:
    friend class FileSystemDriver;
    friend class DirectoryCacheAccess;
    DirectoryObject* more_ = nullptr;  // toward the most recently used
    DirectoryObject* less_ = nullptr;  // toward the least recently used
    FileSystemDriver* driver_;
    uint32_t id_;
};

// An open file, shared by the file adapters open on it (the counters are
// theirs) and deleted when the last of them closes.
class FileSystemDriver::FileObject {
public:
    FileObject() = default;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;
    virtual ~FileObject() = default;

    virtual uint64_t GetSize() = 0;
    // Volume sector of the byte at a (sector-aligned) offset.
    virtual uint64_t SectorOf(uint64_t offset) = 0;
    virtual void ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) = 0;
    // A short write (volume full) sets done and throws 0x40004.
    virtual void WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) = 0;
    virtual void SetSize(uint64_t length) = 0;
    // Milliseconds since 1970-01-01 UTC.
    virtual void SetTimes(int64_t modified, int64_t created, int64_t accessed) = 0;
    // Makes the file's metadata consistent on the volume.
    virtual void Flush() = 0;
    // "ALCM" and "SFTM"; others 0x4000e.
    virtual void Control(control_message* request);
    // The allocation map of the file's data in a range.
    virtual std::vector<FileSys::AllocatedRange> Allocate(uint64_t start, uint64_t length);
    virtual BackupObject* CreateBackupObject(uint32_t flags);
    virtual RestoreObject* CreateRestoreObject(uint32_t flags);

    int32_t opens = 0;
    int32_t writers = 0;
    int32_t plain_opens = 0;
};

// A directory listing standing on one entry; owned by its one adapter.
class FileSystemDriver::IteratorObject {
public:
    IteratorObject() = default;
    IteratorObject(const IteratorObject&) = delete;
    IteratorObject& operator=(const IteratorObject&) = delete;
    virtual ~IteratorObject() = default;

    // 0x40002 past the last entry.
    virtual void Next() = 0;
    virtual file_identifier* MakeId() = 0;
    virtual const char16_t* Name() = 0;
    virtual uint64_t Size() = 0;
    virtual uint64_t AllocatedSize() = 0;
    virtual uint32_t Kind() = 0;
    virtual int64_t ModifyTime() = 0;
    virtual int64_t CreateTime() = 0;
    virtual int64_t AccessTime() = 0;
    virtual bool Hidden() = 0;
    virtual uint64_t RecordPosition() = 0;
    virtual const char16_t* ShortName() { return nullptr; }
    virtual uint32_t Attributes() { return 0xFFFFFFFF; }
    virtual uint32_t Mode() { return 0xFFFFFFFF; }
    // "GRSQ": a new copy of the entry's security data into the message.
    virtual void Request(FileSys::SecurityRequestMessage* request);
    virtual uint64_t LinkCount() { return 1; }
    virtual uint32_t Uid() { return 0xFFFFFFFF; }
    virtual uint32_t Gid() { return 0xFFFFFFFF; }
    virtual uint32_t DeviceMajor() { return 0; }
    virtual uint32_t DeviceMinor() { return 0; }
    virtual const char16_t* LinkTarget() { return nullptr; }
};
