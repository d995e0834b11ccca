// The file operations the restore objects and the directory iterator need
// of one NTFS file: its attribute bits, times and sizes as its standard
// information and every file name carry them, and its security. The NTFS
// driver's file objects implement the interface; RecordFileOperations does
// it over the record alone (the copies of the names in the parent's index
// are left to the driver's directory objects).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "file/filesys/ntfs/mft.h"

namespace ntfs {

class NTFSDriver;

// Bits a restore may set; the others are the file system's.
constexpr uint32_t kSettableAttributes = 0x3127;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeSparse = 0x200;
constexpr uint32_t kAttributeReparse = 0x400;
constexpr uint32_t kAttributeNameDirectory = 0x10000000;

// NTFS times (100 ns since 1601) and the file layer's signed milliseconds
// since 1970, converted signed so that older dates stay in the past. A
// millisecond count outside the NTFS range is 0x4000d.
int64_t NtfsTimeToUnixMs(uint64_t ntfs_time);
uint64_t UnixMsToNtfsTime(int64_t ms);
uint64_t NtfsTimeNow();

struct TimesAndSizes {
    std::optional<uint64_t> creation;
    std::optional<uint64_t> modification;  // also the MFT-change time
    std::optional<uint64_t> access;
    std::optional<uint32_t> attributes;
    bool merge_attributes = true;  // under kSettableAttributes, else replaced
    std::optional<uint64_t> data_size;
    std::optional<uint64_t> allocated_size;
    std::optional<uint32_t> reparse_tag;
};

class FileOperations {
public:
    virtual ~FileOperations() = default;
    virtual NTFSDriver& Driver() = 0;
    virtual BaseFileRecord& Record() = 0;
    // The bits of the standard information (0x4000d without one).
    virtual uint32_t GetAttributes() = 0;
    // The settable bits from `bits`, the others kept; modification,
    // MFT-change and access time become now.
    virtual void SetAttributes(uint32_t bits) = 0;
    virtual void SetTimesAndSizes(const TimesAndSizes& values) = 0;
    // In the file's own security attribute where it has one (or on NTFS
    // 1.2), else shared through the volume's store and named by id in the
    // standard information. The bytes must be a self-relative descriptor.
    virtual void SetSecurity(const uint8_t* bytes, uint32_t count) = 0;
    // The file's descriptor: through the store by its security id, else
    // its own attribute, else none (empty).
    virtual std::vector<uint8_t> GetSecurity() = 0;
};

class Attribute;

// Values without attributes get the file's attribute word with the sparse
// bit (0x200) as its unnamed data has it, when the word differs; for sparse
// data an allocated size given becomes the bytes its clusters hold.
void NoteSparseData(FileOperations& file, Attribute& data, TimesAndSizes& values);

class RecordFileOperations final : public FileOperations {
public:
    RecordFileOperations(NTFSDriver& driver, uint64_t number);
    NTFSDriver& Driver() override { return driver_; }
    BaseFileRecord& Record() override { return *record_.Get(); }
    uint32_t GetAttributes() override;
    void SetAttributes(uint32_t bits) override;
    void SetTimesAndSizes(const TimesAndSizes& values) override;
    void SetSecurity(const uint8_t* bytes, uint32_t count) override;
    std::vector<uint8_t> GetSecurity() override;

private:
    NTFSDriver& driver_;
    FileRecordHandle record_;
};

}  // namespace ntfs
