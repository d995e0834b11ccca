// The directory, iterator and file objects of the ext2 driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/filesys/ext2/directory.h"
#include "file/filesys/ext2/ext2_driver.h"

namespace ext2 {

// One entry of a listing: its UTF-16 name and inode number.
struct ListedEntry {
    std::u16string name;
    uint32_t inode = 0;
};

class ext2Driver::Directory final : public FileSystemDriver::DirectoryObject {
public:
    // 0x4000d when the inode is no directory.
    Directory(ext2Driver* driver, uint32_t id);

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
    void SetAttributes(const char16_t* name, uint32_t attributes) override;
    void SetMode(const char16_t* name, uint32_t mode) override;
    void SetOwner(const char16_t* name, uint32_t uid, uint32_t gid) override;
    // The inode's modification and access times (whole seconds); the
    // change time becomes now, as for any change of the inode.
    void SetTimes(const char16_t* name, int64_t modified, int64_t accessed) override;
    void MakeNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                  uint32_t minor) override;
    // "SRSQ": the named entry's extended-attribute block.
    void SetSecurity(const char16_t* name, const void* data, uint32_t length) override;

    // The native form of a name to create or remove: "." and ".." are
    // 0x40008, one that does not convert or passes 255 bytes 0x40007.
    static std::string Checked(const char16_t* name);
    // The entry's inode, or with no entry this folder's own; a regular
    // file is backed up through its file object (0x4000e here).
    BackupObject* CreateBackupObject(IteratorObject* at, uint32_t flags) override;

    uint32_t InodeNumber() const noexcept { return inode_; }
    // The entries besides "." and ".." in name order, read anew.
    std::vector<ListedEntry> Entries();
    // The inode of a name; "." and ".." are 0x40008, a missing one 0x40011.
    uint32_t Lookup(const char16_t* name);

private:
    ext2Driver* ext2_;
    uint32_t inode_;
};

class ext2Driver::Iterator final : public FileSystemDriver::IteratorObject {
public:
    // Standing on entry index of entries (which must not be empty).
    Iterator(ext2Driver* driver, std::vector<ListedEntry> entries, size_t index);

    void Next() override;
    file_identifier* MakeId() override;
    const char16_t* Name() override;
    uint64_t Size() override;
    uint64_t AllocatedSize() override;
    uint32_t Kind() override;
    int64_t ModifyTime() override;
    int64_t CreateTime() override;
    int64_t AccessTime() override;
    bool Hidden() override;
    uint64_t RecordPosition() override;
    uint32_t Mode() override;
    uint64_t LinkCount() override;
    uint32_t Uid() override;
    uint32_t Gid() override;
    uint32_t DeviceMajor() override;
    uint32_t DeviceMinor() override;
    const char16_t* LinkTarget() override;
    // "GRSQ": the current entry's extended attributes as one attribute
    // block (those of its inode record merged in).
    void Request(FileSys::SecurityRequestMessage* request) override;

private:
    const Inode& Current();

    ext2Driver* ext2_;
    std::vector<ListedEntry> entries_;
    size_t index_;
    Inode inode_;
    bool loaded_ = false;
    std::u16string target_;
};

class ext2Driver::File final : public FileSystemDriver::FileObject {
public:
    // 0x4000d when the inode is no regular file.
    File(ext2Driver* driver, uint32_t inode);
    // Stores the record when it changed.
    ~File() override;

    uint64_t GetSize() override;
    uint64_t SectorOf(uint64_t offset) override;
    void ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override;
    void WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override;
    void SetSize(uint64_t length) override;
    void SetTimes(int64_t modified, int64_t created, int64_t accessed) override;
    void Flush() override;
    std::vector<FileSys::AllocatedRange> Allocate(uint64_t start, uint64_t length) override;
    BackupObject* CreateBackupObject(uint32_t flags) override;

    // The record the open file works on (changes by name go here too).
    Inode& Record() noexcept { return inode_; }

private:
    // After a change of the data or the size: the modification time is now.
    void Touched();

    ext2Driver* ext2_;
    Inode inode_;
    bool modified_ = false;
};

// Kind code of an inode's mode: 0 regular, 1 and 2 devices, 3 FIFO, 4
// socket, 5 link, 128 directory, 137 unknown.
uint32_t KindOf(uint16_t mode);

}  // namespace ext2
