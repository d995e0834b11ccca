// A ZIP archive in any random-access file, seen as a read-only directory.
// The archive may stand alone or lie inside a larger file (the program's
// resource archive lies at the end of the program file): its offsets count
// from the archive's first byte, which the reader finds from the end record.
// Members are read through file_in_zip streams, deflated ones inflated on
// the fly, and checked against their CRC-32 at the end.
//
// Stored and deflated members only; no ZIP64, split archives or encryption.
// Names are single-byte characters (each byte becomes the character of the
// same value) and compare case-insensitively, with '\\' matching '/'.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/zip_format.h"

class zip_iterator;
class zip_identifier;

// The whole central directory, shared by the copies of one archive and by
// the iterators and identifiers taken from them, so that none of them
// depends on another's lifetime.
using zip_directory = std::shared_ptr<const std::vector<uint8_t>>;

class zip_file : public si_dir {
public:
    // Reads the end record and the central directory; failures are recorded
    // in the new directory, whose Iterate then answers 0x4000d. The stream is
    // not owned and must outlive the directory and all opened from it.
    explicit zip_file(ri_file* stream);
    ~zip_file() override;

    si_file* OpenFile(const char16_t* name, bool flag) override;
    si_file* OpenFileAt(iterator* at, bool flag) override;
    si_file* OpenFileById(const file_identifier* id, bool flag) override;
    // Only "." (an independent copy of this directory).
    i_dir* OpenDirectory(const char16_t* name) override;
    i_dir* OpenDirectoryAt(iterator* at) override;
    i_dir* OpenDirectoryById(const file_identifier* id) override;
    // A copy; member names keep their full path, so the path is unchanged.
    i_dir* OpenPathDirectory(const char16_t** path) override;
    iterator* Iterate() override;
    iterator* FindEntry(const char16_t* name) override;
    iterator* FindEntryById(const file_identifier* id) override;
    iterator* GetOwnEntry() override;
    int32_t CompareDirectory(i_dir* other) override;
    int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
    const void* ClassTag() const noexcept override;

    // Position of the archive's first byte in the stream.
    uint64_t GetArchiveOffset() const noexcept { return base_; }
    uint32_t EntryCount() const noexcept { return entry_count_; }

    // Finds the end record: the highest position p with
    // max(1, size - 65535) <= p <= size - 22 that holds its signature. 0 and
    // an error in the stream's place on failure.
    static uint64_t FindEndRecord(ri_file* stream, Common::Error& error);

protected:
    zip_file(const zip_file& other);
    // Copies of the directory state for the writer.
    const zip_directory& Directory() const noexcept { return directory_; }
    ri_file* Stream() const noexcept { return stream_; }

private:
    void Load();
    zip_iterator* MakeIterator(uint32_t offset, uint32_t remaining);
    si_file* OpenEntry(const zip_format::CentralEntry& entry);
    // The entry an identifier names in this directory, or false.
    bool EntryOf(const zip_identifier* id, zip_format::CentralEntry& out);

    ri_file* stream_;
    uint64_t base_ = 0;
    uint32_t entry_count_ = 0;
    uint32_t directory_size_ = 0;
    zip_directory directory_;
};

class zip_iterator : public i_dir::iterator {
public:
    zip_iterator(zip_directory directory, uint32_t offset, uint32_t remaining);
    void Next() override;
    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    int64_t GetSize() override;
    int64_t GetStoredSize() override;
    // Every member is listed as a file, also one whose name ends in '/'.
    uint32_t GetType() override { return FileType::Regular; }
    const void* ClassTag() const noexcept override;
    static const void* Tag() noexcept;

    const zip_format::CentralEntry& Entry() const noexcept { return entry_; }
    const zip_directory& Directory() const noexcept { return directory_; }
    uint32_t Remaining() const noexcept { return remaining_; }

private:
    void Decode();

    zip_directory directory_;
    zip_format::CentralEntry entry_;
    uint32_t remaining_;
    std::u16string name_;
};

// Names one member: the entry's place in the central directory, which the
// identifier shares, so it stays valid after its directory is gone.
class zip_identifier : public file_identifier {
public:
    zip_identifier(zip_directory directory, uint32_t offset, uint32_t remaining)
        : directory_(std::move(directory)), offset_(offset), remaining_(remaining) {}
    file_identifier* Clone() const override;
    const void* ClassTag() const noexcept override;
    static const void* Tag() noexcept;

    const zip_directory& Directory() const noexcept { return directory_; }
    uint32_t Offset() const noexcept { return offset_; }
    uint32_t Remaining() const noexcept { return remaining_; }

private:
    zip_directory directory_;
    uint32_t offset_;
    uint32_t remaining_;
};

// Reads base + offset bytes exactly; a failure is taken out of the stream
// (so that the shared archive stream stays usable) and answered as 0x4000d
// when the data ends early and 0x40001 otherwise.
bool ReadArchiveBytes(ri_file* stream, uint64_t position, void* buffer, uint32_t size,
                      Common::Error& error);
