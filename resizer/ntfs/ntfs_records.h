// The NTFS processor's own model of the Master File Table: file records
// with their update-sequence fixups, attributes and attribute lists, run
// lists (decoded, counted, stored and encoded) and the checks that make
// every later read of a record safe.
//
// Rules:
// - A record is only used after Load validated it: every attribute lies
//   inside the bytes in use, its header and name fit, and its value or
//   mapping pairs lie inside the attribute. Code walking a loaded record
//   may therefore read attribute headers without further bounds checks;
//   anything it reads from a value is checked against the value length.
// - Cluster numbers, VCNs, run lengths and record numbers are 32-bit; an
//   on-disk value that does not fit is corruption, never truncated.
// - Every run decoded lies inside the bounding volume's clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "resizer/sector_buffer.h"

class Bitmap;

namespace resizer {

class NTFSProcessor;

namespace Ntfs {

constexpr uint32_t kNoLcn = 0xFFFFFFFF;
constexpr uint32_t kEndType = 0xFFFFFFFF;

enum AttrType : uint32_t {
    kStandardInformation = 0x10,
    kAttributeList = 0x20,
    kFileName = 0x30,
    kSecurityDescriptor = 0x50,
    kVolumeName = 0x60,
    kVolumeInformation = 0x70,
    kData = 0x80,
    kIndexRoot = 0x90,
    kIndexAllocation = 0xa0,
    kBitmapAttr = 0xb0,
};

// Attribute header fields of a validated record.
uint32_t AttrTypeOf(const uint8_t* a);
uint32_t AttrLength(const uint8_t* a);
bool NonResident(const uint8_t* a);
uint8_t NameLength(const uint8_t* a);
const uint8_t* NameOf(const uint8_t* a);
uint16_t AttrFlags(const uint8_t* a);
uint32_t ValueLength(const uint8_t* a);
const uint8_t* ValueOf(const uint8_t* a);
uint64_t LowestVcn(const uint8_t* a);
uint64_t HighestVcn(const uint8_t* a);
uint64_t AllocatedSize(const uint8_t* a);
uint64_t DataSize(const uint8_t* a);
uint64_t InitializedSize(const uint8_t* a);

// Names compared by length and unit; ASCII letters match either case.
// The on-disk name is read unit by unit (it need not be aligned).
bool SameName(const uint8_t* disk_name, uint32_t disk_length, const char16_t* name,
              uint32_t length);

// Applies the fixups of a block of `sectors` 512-byte sectors in place;
// false when they do not hold (count, offset, a zero number, a torn
// sector).
bool ApplyFixups(uint8_t* block, uint32_t sectors, uint32_t minimum_offset);
// Increments the update sequence number (skipping 0) and stores the
// sector tails into the array.
void PrepareFixups(uint8_t* block, uint32_t sectors);

// The boot sector's size byte (clusters per record or index block) for
// a size of `sectors` with clusters of c sectors: the cluster count, or
// -log2 of the bytes when the size is below a cluster.
uint8_t BootSizeByte(uint32_t sectors, uint32_t c);

// Checks an attribute header inside its attribute (length already known
// to fit); false when invalid.
bool ValidAttributeHeader(const uint8_t* a, uint32_t length);

// The file reference fields.
inline uint32_t RefRecord(uint64_t ref) {
    return uint32_t(ref);
}
inline uint16_t RefHigh(uint64_t ref) {
    return uint16_t(ref >> 32);
}
inline uint16_t RefSequence(uint64_t ref) {
    return uint16_t(ref >> 48);
}

}  // namespace Ntfs

// One loaded MFT record, owned by its user.
class FileRecord {
public:
    explicit FileRecord(NTFSProcessor& owner);

    // Returns at once when the record is already loaded; else copies it
    // from source (record-size bytes) or reads it, and validates it.
    void Load(uint32_t number, const uint8_t* source = nullptr);
    bool Loaded() const { return loaded_; }
    void Unload() { loaded_ = false; }

    uint8_t* Header();
    const uint8_t* Header() const;
    uint32_t Number() const;
    bool InUse() const;
    bool IsDirectory() const;
    bool IsBase() const;
    uint64_t BaseReference() const;
    uint32_t BaseRecord() const;
    uint32_t BytesInUse() const;
    uint16_t Sequence() const;

    // The first attribute; Next the one after (null at the end marker).
    uint8_t* Atributes();
    uint8_t* Next(uint8_t* attribute);
    // The first attribute of the type, lowest VCN and name; null when absent.
    uint8_t* FindAttr(uint32_t type, uint64_t lowest_vcn, const char16_t* name,
                      uint32_t name_length);
    void CheckReference(uint64_t reference) const;

    // An empty in-use record, from a template header or fresh.
    void Init(uint32_t number, const uint8_t* template_header = nullptr);
    // Resizes (or, with append, inserts at `attribute`) an attribute to
    // new_length rounded up to 8. FullCopyingRequired when it does not fit.
    uint8_t* ResizeAttribute(uint8_t* attribute, uint32_t new_length, bool append);
    // Fixups prepared, then into target (record-size bytes) or to disk.
    void Save(uint8_t* target = nullptr);

    bool expandable = false;

private:
    void Validate();
    void RequireLoaded() const;

    NTFSProcessor& owner_;
    uint32_t number_ = 0;
    SectorBuffer buffer_;
    bool loaded_ = false;
};

// Iterates the mapping pairs of one non-resident attribute.
class RunDecoder {
public:
    // clusters bounds every run.
    RunDecoder(uint64_t clusters, const uint8_t* attribute);
    // The next run; lcn is kNoLcn for a sparse run. False at the end.
    bool Next(uint32_t& lcn, uint32_t& length);

protected:
    uint64_t clusters_;
    const uint8_t* at_;
    uint32_t left_;
    uint64_t previous_ = 1;  // LCN + 1
};

class CountingRunlist : public RunDecoder {
public:
    CountingRunlist(uint64_t clusters, const uint8_t* attribute, uint32_t first_vcn = 0)
        : RunDecoder(clusters, attribute), vcn_(first_vcn), lastEnd_(first_vcn) {}
    bool Next(uint32_t& lcn, uint32_t& length);
    uint32_t ReqBlocks(uint32_t i) const;
    uint64_t Vcn() const { return vcn_; }

private:
    uint64_t vcn_;
    uint64_t lastEnd_;
    uint32_t req_[8] = {};
};

class StoredRunlist {
public:
    StoredRunlist();
    void Clear();
    void Add(uint32_t vcn, uint32_t lcn, uint32_t length);
    // The LCN of the VCN (kNoLcn for sparse) and the clusters left in its
    // run; left is 0 past the end.
    void Lookup(uint32_t vcn, uint32_t& lcn, uint32_t& left) const;
    void SortByLcn();
    uint32_t VcnOf(uint32_t lcn) const;
    // Sets bits [k LCN, k (LCN + length)); a bit already set is "Runlist
    // corrupted".
    void MarkInBitmap(Bitmap& vector, uint32_t bits_per_cluster) const;
    uint32_t EndVcn() const { return runs_.back().vcn; }
    uint32_t RunCount() const { return uint32_t(runs_.size() - 1); }
    // Run i: start VCN, LCN, length.
    uint32_t RunVcn(uint32_t i) const { return runs_[i].vcn; }
    uint32_t RunLcn(uint32_t i) const { return runs_[i].lcn; }
    uint32_t RunLength(uint32_t i) const { return runs_[i + 1].vcn - runs_[i].vcn; }

private:
    struct Entry {
        uint32_t vcn;
        uint32_t lcn;
    };
    std::vector<Entry> runs_;
    std::vector<uint32_t> byLcn_;
    bool sorted_ = false;
};

class RunEncoder {
public:
    explicit RunEncoder(uint32_t capacity = 0xFFFFFFFF);
    void Add(uint32_t lcn, uint32_t length);
    // Encodes the pending run; the size with the terminator.
    uint32_t Flush();
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    void Encode(uint32_t lcn, uint32_t length);

    uint32_t capacity_;
    std::vector<uint8_t> bytes_{0};
    uint32_t pendingLcn_ = 0;
    uint32_t pendingLength_ = 0;
    uint32_t lastLcn_ = 0;
};

// A base record seen with its attribute list.
class AttributeEnumerator {
public:
    AttributeEnumerator(NTFSProcessor& owner, FileRecord& base);

    struct Found {
        uint8_t* attribute = nullptr;
        FileRecord* record = nullptr;
    };
    Found FindAttr(uint32_t type, uint64_t lowest_vcn, const char16_t* name, uint32_t name_length);
    // Every attribute of the type, in list order (record order without a
    // list).
    void EnumAttrs(uint32_t type, const std::function<void(uint8_t*, FileRecord&)>& callback);

    bool HasList() const { return listLength_ != 0 || listPresent_; }
    uint32_t ListLength() const { return listLength_; }
    // Sectors of the list when an attribute is split, else 0.
    uint32_t SplitListSectors() const { return splitSectors_; }
    const uint8_t* List() const { return list_.data(); }
    FileRecord& Base() { return base_; }

private:
    void ReadList(uint8_t* attribute);
    void ValidateList();
    FileRecord& Load(uint64_t reference);

    NTFSProcessor& owner_;
    FileRecord& base_;
    FileRecord other_;
    std::vector<uint8_t> list_;
    uint32_t listLength_ = 0;
    bool listPresent_ = false;
    uint32_t splitSectors_ = 0;
};

}  // namespace resizer
