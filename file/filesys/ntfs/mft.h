// The MFT record store and the record-object cache.
//
// The store holds the unprotected images of loaded records with a use
// count. A record is read (record 0 straight from the first cluster of
// $MFT, the others through the $MFT data), its update sequence removed and
// every length in it checked (record_format.h) before it is cached; a
// record that fails is 0x4000d and never cached, so nothing writes it.
// Writes apply the protection for the time of the write; records 0 to 3 also
// go to $MFTMirr. One spare record is kept allocated ahead for code that
// needs a record while $MFT itself grows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "file/filesys/ntfs/bitmap.h"
#include "file/filesys/ntfs/file_record.h"

namespace ntfs {

class NTFSDriver;

class Mft {
public:
    explicit Mft(NTFSDriver& driver);
    ~Mft();
    // Loads record 0 and the record allocator.
    void Open();
    // Releases the reserve, the mirror and record 0 (before the record-object
    // cache goes).
    void Close();

    uint8_t* OpenRecord(uint64_t number);
    void FlushRecord(uint64_t number);
    void WriteRecord(uint64_t number, uint8_t* bytes);
    void ReleaseRecord(uint64_t number);
    void DeleteRecord(uint64_t number);
    // A new empty record in use; with take_reserve the spare.
    uint8_t* NewRecord(uint64_t& reference, bool take_reserve);

    FileRecordAllocator& Allocator() { return *allocator_; }
    BaseFileRecordImpl& MftRecord() { return *record0_; }
    uint32_t UseCount(uint64_t number) const;
    bool HasReserve() const { return reserve_bytes_ != nullptr; }

private:
    struct Entry {
        uint32_t uses = 0;
        bool delete_when_released = false;
        std::vector<uint8_t> bytes;
    };

    void ReadRaw(uint64_t number, uint8_t* out);
    void FreeRecord(uint64_t number, uint8_t* bytes);
    uint8_t* CreateRecord(uint64_t& reference);
    Attribute* MftData();
    void WriteMirror(uint64_t number, const uint8_t* bytes);

    NTFSDriver& driver_;
    std::map<uint64_t, std::unique_ptr<Entry>> loaded_;
    std::unique_ptr<MftBaseFileRecordImpl> record0_;
    AttributeHandle data_;
    BaseFileRecordImpl* mirror_ = nullptr;
    bool mirror_tried_ = false;
    uint64_t reserve_ref_ = 0;
    uint8_t* reserve_bytes_ = nullptr;
    bool making_reserve_ = false;
    // Records being read, innermost last.
    std::vector<uint64_t> reading_;
    std::unique_ptr<FileRecordAllocator> allocator_;
};

class RecordCache {
public:
    explicit RecordCache(NTFSDriver& driver) : driver_(driver) {}
    ~RecordCache();
    BaseFileRecordImpl* OpenRecordObject(uint64_t number);
    BaseFileRecordImpl* CreateRecordObject();
    void ReleaseRecordObject(BaseFileRecord* record);
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        uint32_t uses = 0;
        std::unique_ptr<BaseFileRecordImpl> object;
    };
    NTFSDriver& driver_;
    std::map<uint64_t, Entry> entries_;
};

// One use of a shared record object.
class FileRecordHandle {
public:
    FileRecordHandle() = default;
    FileRecordHandle(RecordCache* cache, BaseFileRecordImpl* record)
        : cache_(cache), record_(record) {}
    FileRecordHandle(FileRecordHandle&& o) noexcept : cache_(o.cache_), record_(o.record_) {
        o.record_ = nullptr;
    }
    FileRecordHandle& operator=(FileRecordHandle&& o) noexcept {
        if (this != &o) {
            Reset();
            cache_ = o.cache_;
            record_ = o.record_;
            o.record_ = nullptr;
        }
        return *this;
    }
    ~FileRecordHandle() { Reset(); }
    void Reset() noexcept {
        if (record_) cache_->ReleaseRecordObject(record_);
        record_ = nullptr;
    }
    BaseFileRecordImpl* Get() const { return record_; }
    BaseFileRecordImpl* operator->() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

private:
    RecordCache* cache_ = nullptr;
    BaseFileRecordImpl* record_ = nullptr;
};

FileRecordHandle OpenRecord(NTFSDriver& driver, uint64_t number);

}  // namespace ntfs
