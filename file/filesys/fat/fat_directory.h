// FAT directories, their listings and files, through the block cache. A
// directory is read whole when its object is made and held while it lives;
// names are matched without regard to case, through the 8.3 form or
// through the long name of the VFAT layout. New names get an 8.3 form
// (with a ~N tail when it does not render the name) and long-name entries
// whenever the 8.3 form loses anything, lower case included.
//
// Rules that keep the user's data:
// - an entry with an open file is neither removed nor renamed (0x40008,
//   0x40009), so a file object never passes to another entry and its
//   clusters are never freed under it;
// - a name holding a character that no FAT name may hold is refused
//   (0x4000a), wherever in the name it stands;
// - "MKFF" refuses an entry whose long name would be lost;
// - a file's chain that is shorter than its size is 0x4000d for reading
//   and for writing, and nothing is written;
// - "DFRG" copies the data into the new clusters first and switches the
//   chain and the entry last: a failure leaves the file as it was;
// - a file's size, first cluster and times reach its entry at Flush, which
//   also cuts the chain to what the size needs and runs the driver's
//   write-back: a file closed for writing is on the disk;
// - CreateFile over an existing file writes the new contents into new
//   clusters: the entry names the old chain until Flush names the new one,
//   and the old chain is freed after that (in the write-back's order too).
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
    // The entry's modification time and access date (local time, as FAT
    // keeps them; 2-second steps); a time before 1980 or after 2107 is
    // refused (0x4000e).
    void SetTimes(const char16_t* name, int64_t modified, int64_t accessed) override;
    void SetShortName(const char16_t* name, const char16_t* short_name) override;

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

    // The 8.3 candidate for a new long name, before any tail.
    struct Candidate {
        uint8_t name[11];
        bool exact = true;        // renders the name without loss
        bool needs_long = false;  // long-name entries must be written
        uint32_t short_base = 0;  // base bytes, while at most 2
        uint32_t base = 0;        // base bytes, while at most 6
    };
    // 0x4000a for a character that no FAT name may hold.
    static Candidate ShortNameBasis(const std::u16string& name);
    // A unique short name for a new entry (ignore: an index not to count,
    // or -1).
    void MakeShortName(const std::u16string& name, int64_t ignore, Candidate& out);
    // The lowest free digit 1-9 at pos for the candidate; false when all
    // nine are taken.
    bool NumericTail(uint8_t* name11, uint32_t pos, int64_t ignore) const;
    // New short and long entries for the name; the index of the short one.
    uint32_t CreateEntry(const std::u16string& name, int64_t ignore);
    // Marks the short entry and its long-name entries deleted.
    void DeleteEntry(uint32_t index);
    void ReplaceShortName(uint32_t first_part, uint32_t index, const uint8_t* name11);
    void MarkEntryDirty(uint32_t n) { blocks_[n / per_block_].MarkDirty(); }
    // The first-change test of the volume, before an entry changes.
    void CheckWritable() const { FileSys::CheckWritable(blocks_[0]); }
    // The open file of an entry, or null.
    FATFile* OpenAt(uint32_t index) const;
    // Moves an open file along with its entry.
    void MoveOpen(uint32_t from, uint32_t to);
    // The "MKFF" reordering of the root directory.
    void MakeFilesFirst(uint32_t first, uint32_t second);

    void Forget(uint32_t index) { open_.erase(index); }

private:
    FileObject* Open(uint32_t index);

    FATDriver* fat_;
    std::map<uint32_t, FATFile*> open_;
    std::vector<FileSys::BlockHandle> blocks_;
    uint32_t capacity_ = 0;
    uint32_t per_block_ = 0;
    uint32_t last_cluster_ = 0;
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
    // Size, first cluster and modification time into the entry; clusters
    // past what the size needs, and a replaced chain, are freed; then the
    // driver's write-back.
    void Flush() override;
    // The truncation of CreateFile: the file starts empty on a chain of
    // its own, and the entry keeps the old one until Flush.
    void Rewrite();
    // "DFRG": MakeContiguous; the rest to the base.
    void Control(control_message* request) override;
    // The first count bytes onto consecutive clusters (0x40004 when the
    // volume has no such stretch); nothing when they already are. The
    // switch is written back before it returns.
    void MakeContiguous(uint64_t count);

    uint32_t Index() const noexcept { return index_; }
    void SetIndex(uint32_t index) noexcept { index_ = index; }

    // The largest size a file may reach.
    uint64_t SizeLimit() const;

private:
    struct Run {
        uint64_t index;  // chain index of first
        uint32_t first, end;
    };
    void LoadChain();
    // The cluster at chain index x, or 0 past the chain's end.
    uint32_t ClusterAt(uint64_t x);
    uint64_t ChainLength();
    // A new cluster at the chain's end.
    uint32_t Append();
    // 0x4000d when the chain holds fewer clusters than the size needs, or
    // (CheckOwn) is shared with another chain.
    void CheckChain();
    void CheckOwn();
    uint8_t* Entry() const { return dir_->EntryAt(index_); }

    FATDirectory* dir_;
    uint32_t index_;
    uint64_t size_;
    // The chain as this object has it; it reaches the entry at Flush.
    uint32_t first_ = 0;
    // The entry's chain that a rewrite replaces, freed at Flush.
    uint32_t replaced_ = 0;
    std::vector<Run> runs_;
    bool runs_read_ = false;
    size_t last_run_ = 0;  // where the previous lookup ended
    bool changed_ = false;
    bool times_set_ = false;
    bool own_checked_ = false;
    uint64_t loaded_length_ = 0;  // clusters of the chain as it was read
};

using FATDirectory = FATDriver::FATDirectory;
using FATIterator = FATDriver::FATIterator;
using FATFile = FATDriver::FATFile;

// Milliseconds since 1970 from a FAT date and time, local time; 0 for both
// fields 0.
int64_t FatTimeToMilliseconds(uint16_t date, uint16_t time, uint8_t hundredths);
// The FAT fields of a time, local time; false (fields untouched) before
// 1980 or after 2107.
bool MillisecondsToFatTime(int64_t ms, uint16_t& date, uint16_t& time, uint8_t& hundredths);
