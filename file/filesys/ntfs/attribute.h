// Attributes: the interface through which all NTFS code reads, writes and
// resizes attribute data, and the resident attribute. Attribute objects are
// made only by their record object, one per header, and handed out with a
// use count (AttributeHandle gives the use back).
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "processor/string.h"

namespace ntfs {

class NTFSDriver;
class BaseFileRecord;
class NonresAttribute;

using DataRanges = std::map<uint64_t, uint64_t>;

class Attribute {
public:
    Attribute(NTFSDriver& driver, BaseFileRecord& record) : driver_(driver), record_(record) {}
    Attribute(const Attribute&) = delete;
    Attribute& operator=(const Attribute&) = delete;
    virtual ~Attribute() = default;

    // The volume sector that holds the byte.
    virtual uint64_t MapToSector(uint64_t offset) = 0;
    // Bytes read; fewer when the data ends first.
    virtual uint32_t Read(uint64_t offset, uint32_t count, uint8_t* buffer) = 0;
    // Offset and count in whole sectors (0x40001 otherwise), straight from
    // the volume.
    virtual uint32_t ReadDirect(uint64_t offset, uint32_t count, uint8_t* buffer) = 0;
    // Whole sectors, also the one that holds the data's last byte.
    virtual uint32_t ReadSectors(uint64_t offset, uint32_t count, uint8_t* buffer, bool direct);
    // Grows the attribute first when the write passes its size; null bytes
    // write zeros. Answers the bytes written.
    virtual uint32_t Write(uint64_t offset, uint32_t count, const uint8_t* bytes) = 0;
    // Answers the size reached.
    virtual uint64_t SetSize(uint64_t size, bool may_move) = 0;
    virtual uint64_t GetSize() = 0;
    virtual uint64_t GetAllocatedSize() = 0;
    virtual uint64_t GetDataRanges(uint64_t offset, uint64_t count, DataRanges& ranges);
    virtual uint8_t* GetHeader() = 0;
    virtual void SetIndexed() = 0;
    // Data that keeps holes from now on (nonres_attribute.h); resident data
    // becomes non-resident for it.
    virtual void MakeSparse();
    // Told by the record whenever the header moves.
    virtual void SetHeader(uint8_t* header) = 0;

    uint32_t GetClusterSize() const;
    uint32_t GetSectorSize() const;
    NTFSDriver& Driver() const { return driver_; }
    BaseFileRecord& Record() const { return record_; }

protected:
    NTFSDriver& driver_;
    BaseFileRecord& record_;
};

class ResAttribute final : public Attribute {
public:
    ResAttribute(NTFSDriver& driver, BaseFileRecord& record, uint8_t* header);
    ~ResAttribute() override;

    uint64_t MapToSector(uint64_t offset) override;
    uint32_t Read(uint64_t offset, uint32_t count, uint8_t* buffer) override;
    uint32_t ReadDirect(uint64_t offset, uint32_t count, uint8_t* buffer) override;
    uint32_t ReadSectors(uint64_t offset, uint32_t count, uint8_t* buffer, bool direct) override;
    uint32_t Write(uint64_t offset, uint32_t count, const uint8_t* bytes) override;
    uint64_t SetSize(uint64_t size, bool may_move) override;
    uint64_t GetSize() override;
    uint64_t GetAllocatedSize() override;
    uint64_t GetDataRanges(uint64_t offset, uint64_t count, DataRanges& ranges) override;
    uint8_t* GetHeader() override;
    void SetIndexed() override;
    void SetHeader(uint8_t* header) override;
    void MakeSparse() override;

    // The non-resident object that took over after a conversion, or none.
    NonresAttribute* Delegate() const { return delegate_.get(); }

private:
    uint64_t Grow(uint64_t size, bool may_move);
    // The value moved into clusters; the delegate takes over.
    void ConvertToNonResident(bool may_move);

    uint8_t* header_;
    std::unique_ptr<NonresAttribute> delegate_;
};

// Builds the non-resident form of a resident header in new clusters (its
// value written there): the header bytes to put in its place. Fewer free
// clusters than needed is 0x40004, and gives back those found.
std::unique_ptr<uint8_t[]> MakeNonResident(NTFSDriver& driver, const uint8_t* resident,
                                           uint32_t& length);

// Chooses the class for a header: resident, or non-resident.
std::unique_ptr<Attribute> MakeAttribute(NTFSDriver& driver, BaseFileRecord& record,
                                         uint8_t* header);

}  // namespace ntfs
