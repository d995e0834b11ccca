// MFT file records: the record object through which all NTFS code reaches a
// file's attributes. It hands out one attribute object per header with a
// use count, inserts headers in the on-disk order (type, then name), keeps
// the link count, and writes every change at once through the record store.
//
// A record with an attribute list is read whole: its entries lead to the
// headers in the extension records (each checked to belong to this file).
// Such a record is not changed here (0x4000e): its list would have to
// follow. Room is never made by moving attributes out (a header that does
// not fit is 0x40004).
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

protected:
    // Whether deleting the file may free this record's number.
    virtual bool MayFreeRecords() const { return true; }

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
    uint8_t* ExtensionBuffer(uint64_t number, uint16_t sequence);
    uint8_t* FirstOf();
    uint8_t* NextOf(uint8_t* header);
    void RefuseWithList();
    Attribute* ObjectFor(uint8_t* header);
    uint8_t* HeaderOf(Attribute* attribute);
    void InsertHeader(const uint8_t* header, uint32_t length, uint8_t*& placed);
    void RemoveHeader(uint8_t* header);
    // After bytes of the record from `from` on moved by `delta`.
    void Rekey(uint8_t* from, int64_t delta);
    void SetLinkCount(uint16_t count);
    void DeleteFile() noexcept;

    uint64_t number_;
    uint8_t* base_ = nullptr;
    std::map<uint8_t*, Entry> cache_;
    bool handed_out_ = false;
    bool tearing_down_ = false;
    bool list_loaded_ = false;
    std::vector<ListEntry> list_;
    std::map<uint64_t, uint8_t*> extensions_;
};

// The record of $MFT itself (record 0): its records are never freed.
class MftBaseFileRecordImpl final : public BaseFileRecordImpl {
public:
    using BaseFileRecordImpl::BaseFileRecordImpl;

protected:
    bool MayFreeRecords() const override { return false; }
};

}  // namespace ntfs
