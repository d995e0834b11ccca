// FAT directories, their listings and files, read through the block cache.
// A directory is read whole when its object is made and held while it
// lives; names are matched without regard to case, through the 8.3 form
// or through the long name of the VFAT layout.
//
// This form serves reading only: every change of an entry or of a file's
// data is refused with 0x4000c, so the volume is never written through it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "file/filesys/block_cache.h"
#include "file/filesys/fat/fat_driver.h"

class FATDriver::FATDirectory final : public FileSystemDriver::DirectoryObject {
public:
    // Reads every block; a subdirectory must start with its two dot
    // entries (0x4000d otherwise).
    FATDirectory(FATDriver* driver, uint32_t id);
    ~FATDirectory() override;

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

    FATDriver* Fat() const noexcept { return fat_; }
    uint32_t Capacity() const noexcept { return capacity_; }
    // The 32 bytes of entry n (n below the capacity).
    uint8_t* EntryAt(uint32_t n) const;
    uint64_t EntrySector(uint32_t n) const;
    uint32_t EntriesPerBlock() const noexcept { return per_block_; }

    // The entry with these 11 bytes; 0x40011 when none has them.
    uint32_t FindShortName(const uint8_t* name11) const;
    // Through the short form, then through the long names; 0x40011.
    uint32_t FindName(const char16_t* name) const;
    // The long name of the short entry at index (k parts), or 0 parts.
    uint32_t ReadLongName(uint32_t index, std::u16string& name) const;
    // The 8.3 form for a lookup; false when the name has none.
    static bool ToShortName(const char16_t* name, uint8_t* out11);
    static std::u16string ShortNameText(const uint8_t* entry);
    static uint8_t LongNameChecksum(const uint8_t* name11);

    void Forget(uint32_t index) { open_.erase(index); }

private:
    FileObject* Open(uint32_t index);

    FATDriver* fat_;
    std::map<uint32_t, FATFile*> open_;
    std::vector<FileSys::BlockHandle> blocks_;
    uint32_t capacity_ = 0;
    uint32_t per_block_ = 0;
};

class FATDriver::FATIterator final : public FileSystemDriver::IteratorObject {
public:
    // Standing on index (-1: before the first entry).
    FATIterator(FATDirectory* dir, int64_t index);
    ~FATIterator() override;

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
    const char16_t* ShortName() override;
    uint32_t Attributes() override;

    FATDirectory* Directory() const noexcept { return dir_; }
    // -1 before the first, -2 past the last entry.
    int64_t Index() const noexcept { return index_; }

private:
    const uint8_t* Entry() const;
    FATDirectory* dir_;
    int64_t index_;
    std::u16string name_, short_;
};

class FATDriver::FATFile final : public FileSystemDriver::FileObject {
public:
    // 0x40007 for a directory, a label or a deleted entry.
    FATFile(FATDirectory* dir, uint32_t index);
    ~FATFile() override;

    uint64_t GetSize() override { return size_; }
    uint64_t SectorOf(uint64_t offset) override;
    void ReadAt(void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override;
    void WriteAt(const void* buffer, uint64_t offset, uint32_t length, uint32_t& done) override;
    void SetSize(uint64_t length) override;
    void SetTimes(int64_t modified, int64_t created, int64_t accessed) override;
    void Flush() override {}

private:
    // The cluster at chain index x; 0x4000d when the chain ends first.
    uint32_t ClusterAt(uint64_t x);

    FATDirectory* dir_;
    uint32_t index_;
    uint64_t size_;
    std::vector<ClusterRun> runs_;
    bool runs_read_ = false;
};

// Milliseconds since 1970 from a FAT date and time, local time; 0 for both
// fields 0.
using FATDirectory = FATDriver::FATDirectory;
using FATIterator = FATDriver::FATIterator;
using FATFile = FATDriver::FATFile;

int64_t FatTimeToMilliseconds(uint16_t date, uint16_t time, uint8_t hundredths);
