// The blocks of the archive writer: a pool that lends and recycles them and
// bounds the memory they use, the stream type of record writers, and the
// adapter that writes pool blocks to the archive's output file.
//
// Two limits keep a pipeline moving: a requester that is not the front
// owner (the record being written out) waits once the soft limit (10 MiB
// unless the pool's maker chooses more) is in use, the front owner may go on
// to the hard limit (1 MiB more). A request larger than the hard limit can
// never be met and is refused at once with 0x40006.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>

#include "file/file_backup.h"
#include "processor/mutex.h"
#include "processor/plain_thread.h"

namespace Archive {

using Block = std::unique_ptr<file_backup_stream::raw_data>;

class BufferUsurer {
public:
    // size -1: 66560 bytes. Null (with error set) when the request can never
    // be met.
    virtual Block Acquire(const void* owner, int64_t size, Common::Error* error) = 0;
    virtual void Release(Block block) = 0;
    virtual void SetFrontOwner(const void* owner) = 0;
    virtual void Forget(uint32_t capacity) = 0;
    virtual ~BufferUsurer() = default;
};

class BufferUsurerImpl final : public BufferUsurer {
public:
    static constexpr uint32_t kDefaultBlock = 0x10400;
    static constexpr uint32_t kSmallBlock = 100;
    static constexpr uint64_t kSoftLimit = 0xA00000;
    static constexpr uint64_t kHardLimit = 0xB00000;

    BufferUsurerImpl() : BufferUsurerImpl(kSoftLimit, kHardLimit) {}
    // Limits below the defaults are raised to them.
    BufferUsurerImpl(uint64_t soft_limit, uint64_t hard_limit);
    ~BufferUsurerImpl() override;
    BufferUsurerImpl(const BufferUsurerImpl&) = delete;
    BufferUsurerImpl& operator=(const BufferUsurerImpl&) = delete;

    Block Acquire(const void* owner, int64_t size, Common::Error* error) override;
    void Release(Block block) override;
    void SetFrontOwner(const void* owner) override;
    void Forget(uint32_t capacity) override;

    uint64_t BytesInUse();
    uint64_t HardLimit() const { return hard_limit_; }
    // A lent block destroyed (lent) or a free one discarded (not lent,
    // under the pool's lock).
    void Dropped(uint32_t capacity, bool lent);

private:
    Block TakeFree(const void* owner, uint32_t size);
    uint64_t Limit(const void* owner) const;
    void DiscardFree(uint32_t allocation);
    bool Room(const void* owner, uint32_t allocation) const;

    std::list<Block> large_;
    std::list<Block> small_;
    Processor::Mutex mutex_;
    std::condition_variable_any room_;
    uint32_t waiters_ = 0;  // only they are woken
    uint64_t in_use_ = 0;   // allocated, lent or free
    uint64_t lent_ = 0;     // lent out now
    const void* front_owner_ = nullptr;
    uint64_t soft_limit_;
    uint64_t hard_limit_;
};

// Whether the block was lent by this pool (and so is not a caller's own).
bool IsPoolBlock(const file_backup_stream::raw_data* block, const BufferUsurer* pool);

// The stream of a record writer's clients.
class FileWriter : public file_backup_stream {
public:
    virtual Common::Error Finish() = 0;
    // Bytes written so far, or 0 where a stream does not count.
    virtual uint64_t Tell() = 0;
};

// Writes pool blocks to the archive's output file.
class UsurerFileWriter final : public FileWriter {
public:
    UsurerFileWriter(o_file* output, BufferUsurer* pool) : output_(output), pool_(pool) {}
    std::unique_ptr<raw_data> GetBuffer(int64_t size) override;
    void PutBuffer(std::unique_ptr<raw_data> block) override;
    Common::Error Finish() override;
    uint64_t Tell() override { return total_; }

private:
    o_file* output_;
    uint64_t total_ = 0;
    BufferUsurer* pool_;
};

}  // namespace Archive
