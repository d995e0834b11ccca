// Bitmaps and allocators: a bit array kept in an attribute, a set bit meaning
// in use, read and written in windows of at most 2048 bytes. The search
// position only ever leaves free bits behind it that an allocator excludes:
// allocation moves it forward, a free below it moves it back.
//
// The free count, once counted, follows allocations and frees; a free
// counts only the bits that were set.
#pragma once

#include <cstdint>
#include <vector>

#include "file/filesys/ntfs/file_record.h"
#include "file/filesys/ntfs/record_format.h"
#include "file/filesys/ntfs/run_list.h"
#include "processor/string.h"

namespace ntfs {

class NTFSDriver;

class Bitmap {
public:
    // Over an attribute of a record the caller keeps open.
    Bitmap(BaseFileRecord& record, uint32_t type, const Processor::String& name);
    // Over an attribute given directly (not owned; one use is not taken).
    explicit Bitmap(Attribute* attribute);
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    virtual ~Bitmap();

    // Finds and sets up to count clear bits; with grow the attribute is
    // lengthened by 8 bytes at a time while bits are wanted.
    std::vector<BitRun> Allocate(uint64_t count, uint64_t* allocated, bool grow);
    virtual void Free(uint64_t first, uint64_t count);
    virtual void FreeRuns(const std::vector<BitRun>& runs);
    uint64_t CountFree();
    virtual void OnFreeRun(uint64_t /*first*/, uint64_t /*length*/) {}
    // A clear bit for which this is true is never handed out.
    virtual bool IsExcluded(uint64_t /*bit*/) { return false; }

    // The search position in bits (tests).
    uint64_t SearchPosition() const { return (window_ + byte_) * 8 + bit_; }

protected:
    Attribute& Open();

private:
    void Scan(uint64_t& wanted, uint64_t limit, std::vector<BitRun>& out);

    BaseFileRecord* record_ = nullptr;
    AttributeHandle handle_;
    Attribute* attribute_ = nullptr;
    uint32_t type_ = 0;
    Processor::String name_;
    uint64_t window_ = 0;
    uint64_t byte_ = 0;
    uint32_t bit_ = 0;
    uint64_t free_ = 0;
};

// One bit per cluster, in the unnamed $DATA of $Bitmap (record 6). Bits of
// the padding beyond the volume's last cluster are never handed out.
class ClusterAllocator final : public Bitmap {
public:
    ClusterAllocator(NTFSDriver& driver, BaseFileRecord& bitmap_record);
    bool IsExcluded(uint64_t bit) override;
    // Up to count clusters; never grows the bitmap.
    std::vector<BitRun> AllocateClusters(uint64_t count, uint64_t& allocated) {
        return Allocate(count, &allocated, false);
    }

private:
    NTFSDriver& driver_;
};

// One bit per MFT record, in the $BITMAP of $MFT. Records 0 to 23 are never
// handed out, records 0 to 15 never freed.
class FileRecordAllocator final : public Bitmap {
public:
    explicit FileRecordAllocator(BaseFileRecord& mft_record)
        : Bitmap(mft_record, kTypeBitmap, Processor::String()) {}
    // 0x40004 when no record can be had.
    uint64_t AllocateRecord();
    void Free(uint64_t first, uint64_t count) override;
    bool IsExcluded(uint64_t bit) override { return bit <= 23; }
};

// One bit per index buffer of a directory index.
class IndexBufferAllocator final : public Bitmap {
public:
    IndexBufferAllocator(Attribute* bitmap, uint32_t multiplier)
        : Bitmap(bitmap), multiplier_(multiplier) {}
    uint64_t AllocateBuffer();
    void FreeBuffer(uint64_t buffer) { Free(buffer / multiplier_, 1); }

private:
    uint32_t multiplier_;
};

}  // namespace ntfs
