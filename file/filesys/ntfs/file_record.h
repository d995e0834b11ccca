// MFT file records: the record object through which all NTFS code reaches a
// file's attributes. It hands out one attribute object per header with a
// use count, inserts headers in the on-disk order (type, then name), keeps
// the link count, and writes every change at once through the record store.
//
// A record with an attribute list is read whole: its entries lead to the
// headers in the extension records (each checked to belong to this file).
//
// A record out of room makes room: a large resident attribute becomes
// non-resident in place, a large non-resident one moves into an extension
// record of its own, or else the tail of the record moves into a new
// extension record. The first extension record creates the attribute list;
// every later move keeps it current, and it is written sorted (type, name,
// lowest VCN).
//
// The $MFT record makes room only by moving its $DATA on into a new piece:
// the base record keeps the clusters of records 0 to 15, so that record 15,
// which takes the first piece, can be read before any list is followed;
// later pieces go into the store's reserve record, which the pieces before
// it already map. Its records are never split.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "file/filesys/ntfs/attribute.h"
#include "processor/string.h"

namespace ntfs {

class NTFSDriver;

class BaseFileRecord {
public:
    virtual ~BaseFileRecord() = default;

    // Every attribute returned carries one use for the caller
    // (ReleaseAttribute, normally through an AttributeHandle).
    virtual Attribute* FindAttribute(uint32_t type, uint64_t lowest_vcn,
                                     const Processor::String& name) = 0;
    virtual Attribute* NextAttribute(Attribute* after) = 0;
    virtual Attribute* NextLogicalAttribute(Attribute* after) = 0;
    virtual Attribute* CreateAttribute(uint32_t type, const Processor::String& name,
                                       bool resident) = 0;
    virtual Attribute* AddAttribute(uint32_t type, const Processor::String& name,
                                    bool resident) = 0;
    virtual Attribute* RemoveAttribute(Attribute* attribute, bool only_if_unused) = 0;
    virtual Attribute* DeleteAttribute(Attribute* attribute, bool only_if_unused) = 0;
    virtual void ReleaseAttribute(Attribute* attribute) = 0;
    virtual void Flush() = 0;
    virtual void AddName(const uint8_t* value, uint16_t length) = 0;
    // {long name, short name}.
    virtual std::pair<Processor::String, Processor::String> RemoveName(const uint8_t* key,
                                                                       size_t size) = 0;
    virtual void MarkIndexed(const Processor::String& index_name, uint32_t indexed_type) = 0;
    virtual uint64_t GetReference() = 0;
    virtual uint8_t* GetHeader() = 0;
    virtual uint32_t MaxAttributeSpace() = 0;
    virtual BaseFileRecord* GetHandle() = 0;
    virtual void ReadNonDataAttributes() = 0;
    virtual bool CanMoveOut(uint8_t* header) = 0;
    // Gives the header a new length (a multiple of 8); false when the record
    // has no room for it.
    virtual bool ResizeAttributeHeader(uint8_t* header, uint32_t new_length, bool may_move) = 0;
    virtual void PlaceInNewExtension(uint8_t* header, uint32_t count) = 0;
};

// One use of an attribute, given back at reset.
class AttributeHandle {
public:
    AttributeHandle() = default;
    AttributeHandle(BaseFileRecord* record, Attribute* attribute)
        : record_(record), attribute_(attribute) {}
    AttributeHandle(AttributeHandle&& o) noexcept : record_(o.record_), attribute_(o.attribute_) {
        o.attribute_ = nullptr;
    }
    AttributeHandle& operator=(AttributeHandle&& o) noexcept {
        if (this != &o) {
            Reset();
            record_ = o.record_;
            attribute_ = o.attribute_;
            o.attribute_ = nullptr;
        }
        return *this;
    }
    ~AttributeHandle() { Reset(); }
    void Reset() noexcept;
    Attribute* Release() {
        Attribute* a = attribute_;
        attribute_ = nullptr;
        return a;
    }
    Attribute* Get() const { return attribute_; }
    Attribute* operator->() const { return attribute_; }
    explicit operator bool() const { return attribute_ != nullptr; }

private:
    BaseFileRecord* record_ = nullptr;
    Attribute* attribute_ = nullptr;
};

class BaseFileRecordImpl : public BaseFileRecord {
public:
    // With a buffer (a record just formatted by the store) nothing is
    // checked; without, the record is fetched and must have a link count
    // and an unnamed $FILE_NAME (0x4000d).
    BaseFileRecordImpl(NTFSDriver& driver, uint64_t number, uint8_t* buffer);
    ~BaseFileRecordImpl() override;

    Attribute* FindAttribute(uint32_t type, uint64_t lowest_vcn,
                             const Processor::String& name) override;
    Attribute* NextAttribute(Attribute* after) override;
    Attribute* NextLogicalAttribute(Attribute* after) override;
    Attribute* CreateAttribute(uint32_t type, const Processor::String& name,
                               bool resident) override;
    Attribute* AddAttribute(uint32_t type, const Processor::String& name, bool resident) override;
    Attribute* RemoveAttribute(Attribute* attribute, bool only_if_unused) override;
    Attribute* DeleteAttribute(Attribute* attribute, bool only_if_unused) override;
    void ReleaseAttribute(Attribute* attribute) override;
    void Flush() override;
    void AddName(const uint8_t* value, uint16_t length) override;
    std::pair<Processor::String, Processor::String> RemoveName(const uint8_t* key,
                                                               size_t size) override;
    void MarkIndexed(const Processor::String& index_name, uint32_t indexed_type) override;
    uint64_t GetReference() override;
    uint8_t* GetHeader() override { return base_; }
    uint32_t MaxAttributeSpace() override;
    BaseFileRecord* GetHandle() override;
    void ReadNonDataAttributes() override;
    bool CanMoveOut(uint8_t* header) override;
    bool ResizeAttributeHeader(uint8_t* header, uint32_t new_length, bool may_move) override;
    void PlaceInNewExtension(uint8_t* header, uint32_t count) override;

    uint64_t Number() const { return number_; }
    uint16_t LinkCount() const;
    // Uses of the attribute objects alive (tests).
    size_t CachedAttributes() const { return cache_.size(); }

    // Moves one header of a record into a new extension record of its own.
    virtual void MoveAttributeOut(uint64_t number, uint8_t* buffer, uint8_t* header);
    // Moves the tail of a record into a new extension record, cut so that
    // about half of the would-be content stays (0x40006 when no cut fits).
    virtual void SplitRecord(uint64_t number, uint8_t* buffer, uint8_t* pending,
                             uint32_t pending_size);
    virtual bool IsMovable(const uint8_t* buffer, const uint8_t* header);
    // Extension records in use (tests).
    size_t ExtensionCount() const { return extensions_.size(); }

protected:
    // Whether deleting the file may free this record's number.
    virtual bool MayFreeRecords() const { return true; }
    // Whether room may be made by splitting a record when nothing moves.
    virtual bool MaySplit() const { return true; }
    // A fresh record from the store and its file reference.
    virtual uint8_t* AllocateExtensionRecord(uint64_t& reference);
    virtual void FreeRecord(uint64_t number);
    // Whether the file has no list, or every entry names one record.
    bool ListNamesOneRecord();
    // Moves the clusters of a non-resident header from `vcn` on into a new
    // piece of their own in a new extension record; nothing changes when
    // the header maps nothing from there or the list would not fit the
    // base record afterwards.
    void SplitPieceOut(uint64_t number, uint8_t* buffer, uint8_t* header, uint64_t vcn);

    NTFSDriver& driver_;

private:
    struct Entry {
        uint32_t uses = 0;
        bool remove_when_released = false;
        std::unique_ptr<Attribute> object;
    };

    struct ListEntry {
        uint32_t type = 0;
        uint64_t lowest_vcn = 0;
        uint64_t record = 0;
        uint16_t sequence = 0;
        uint16_t id = 0;
        Processor::String name;
        uint8_t* header = nullptr;  // resolved
    };

    uint8_t* FindInBuffer(uint8_t* buffer, uint32_t type, uint64_t lowest_vcn,
                          const Processor::String& name, int32_t id = -1);
    uint8_t* FindInBuffer(uint32_t type, uint64_t lowest_vcn, const Processor::String& name) {
        return FindInBuffer(base_, type, lowest_vcn, name);
    }
    // Loads the attribute list on first need; false when there is none.
    bool HasList();
    uint8_t* Resolve(ListEntry& entry);
    // The record holding the header: its number and buffer (0x4000d when
    // none of this file's records holds it).
    std::pair<uint64_t, uint8_t*> BufferOf(const uint8_t* header);
    void FlushNumber(uint64_t number);
    ListEntry EntryFor(uint64_t number, const uint8_t* buffer, const uint8_t* header) const;
    void ListRemove(uint32_t type, uint64_t number, uint16_t id);
    void CreateList();
    uint32_t ListBytes() const;
    std::vector<uint8_t> SerialiseList();
    void WriteList();
    void ForgetResolved();
    void MakeRoom(uint64_t number, uint8_t* buffer, uint8_t* pending, uint32_t size);
    bool ConvertInPlace(uint64_t number, uint8_t* buffer, uint8_t* header);
    // A new extension record holding up to `count` headers copied from
    // `first` (ids renumbered from 0): its number and buffer.
    std::pair<uint64_t, uint8_t*> NewExtension(const uint8_t* first, uint32_t count);
    bool TakeEntry(uint8_t* header, Entry& entry);
    void PutEntry(uint8_t* header, Entry&& entry);
    uint8_t* ExtensionBuffer(uint64_t number, uint16_t sequence);
    uint8_t* FirstOf();
    uint8_t* NextOf(uint8_t* header);
    Attribute* ObjectFor(uint8_t* header);
    uint8_t* HeaderOf(Attribute* attribute);
    // Into the base record, making room as needed; listed unless it is the
    // list's own header. Answers the object with one use.
    Attribute* InsertHeader(const uint8_t* header, uint32_t length, bool listed = true);
    void RemoveHeader(uint8_t* header);
    // After bytes of the buffer from `from` on moved by `delta`.
    void Rekey(uint8_t* buffer, uint8_t* from, int64_t delta);
    void SetLinkCount(uint16_t count);
    void DeleteFile() noexcept;

    uint64_t number_;
    uint8_t* base_ = nullptr;
    std::map<uint8_t*, Entry> cache_;
    bool handed_out_ = false;
    bool tearing_down_ = false;
    bool list_loaded_ = false;
    bool writing_list_ = false;
    std::vector<ListEntry> list_;
    std::map<uint64_t, uint8_t*> extensions_;
};

// The record of $MFT itself (record 0): its records are never freed.
class MftBaseFileRecordImpl final : public BaseFileRecordImpl {
public:
    using BaseFileRecordImpl::BaseFileRecordImpl;

    // $DATA of the base record: the run list goes on in a new piece from
    // the cluster after record 15; anything else moves the ordinary way.
    void MoveAttributeOut(uint64_t number, uint8_t* buffer, uint8_t* header) override;
    // 0x4000d: the $MFT record is never split.
    void SplitRecord(uint64_t number, uint8_t* buffer, uint8_t* pending,
                     uint32_t pending_size) override;
    // A $DATA piece in an extension record stays where it is.
    bool IsMovable(const uint8_t* buffer, const uint8_t* header) override;

protected:
    bool MayFreeRecords() const override { return false; }
    bool MaySplit() const override { return false; }
    // Record 15 while the list names one record (a placeholder there, or
    // 0x40004); then the store's reserve record (none: 0x40004).
    uint8_t* AllocateExtensionRecord(uint64_t& reference) override;
};

}  // namespace ntfs
