#include "archive/buffer_pool.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "processor/errors_runtime.h"

namespace Archive {
namespace {

struct LockAdapter {
    Processor::Mutex& mutex;
    void lock() { mutex.Lock(); }
    void unlock() { mutex.Unlock(); }
};

// A block lent by a pool: header and data in one allocation; destroying it
// gives its capacity back to the pool.
struct BufferUsurerData final : file_backup_stream::raw_data {
    explicit BufferUsurerData(BufferUsurerImpl* pool, uint32_t capacity_bytes) : pool(pool) {
        data = reinterpret_cast<uint8_t*>(this + 1);
        capacity = capacity_bytes;
    }
    ~BufferUsurerData() override { pool->Dropped(capacity, lent); }

    static void* operator new(size_t header, uint32_t capacity_bytes) {
        return ::operator new(header + capacity_bytes, std::nothrow);
    }
    static void operator delete(void* p) { ::operator delete(p); }
    static void operator delete(void* p, uint32_t) { ::operator delete(p); }

    BufferUsurerImpl* pool;
    bool lent = true;  // false while the block waits in the pool's free lists
};

BufferUsurerData* PoolBlock(file_backup_stream::raw_data* block, const BufferUsurer* pool) {
    auto* b = dynamic_cast<BufferUsurerData*>(block);
    return b && b->pool == pool ? b : nullptr;
}

}  // namespace

bool IsPoolBlock(const file_backup_stream::raw_data* block, const BufferUsurer* pool) {
    return PoolBlock(const_cast<file_backup_stream::raw_data*>(block), pool) != nullptr;
}

BufferUsurerImpl::BufferUsurerImpl(uint64_t soft_limit, uint64_t hard_limit)
    : soft_limit_(std::max(soft_limit, kSoftLimit)),
      hard_limit_(std::max({hard_limit, kHardLimit, soft_limit_})) {
    mutex_.Init();
}

BufferUsurerImpl::~BufferUsurerImpl() {
    {
        Processor::ScopedLock lock(mutex_);
        large_.clear();
        small_.clear();
    }
    mutex_.Destroy();
}

uint64_t BufferUsurerImpl::BytesInUse() {
    Processor::ScopedLock lock(mutex_);
    return in_use_;
}

Block BufferUsurerImpl::TakeFree(const void* owner, uint32_t size) {
    auto& list = size <= kSmallBlock ? small_ : large_;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->capacity < size) continue;
        // A free block counts against the limits as soon as it is lent
        // again: otherwise the other requesters take every block that the
        // front owner's writing frees, and the front owner waits for ever.
        if (lent_ + (*it)->capacity > Limit(owner)) return nullptr;
        Block block = std::move(*it);
        list.erase(it);
        static_cast<BufferUsurerData*>(block.get())->lent = true;
        lent_ += block->capacity;
        block->count = size;
        block->offset = 0;
        return block;
    }
    return nullptr;
}

uint64_t BufferUsurerImpl::Limit(const void* owner) const {
    return owner == front_owner_ && owner ? hard_limit_ : soft_limit_;
}

void BufferUsurerImpl::DiscardFree(uint32_t allocation) {
    if (allocation == kSmallBlock) {
        if (!large_.empty()) large_.pop_front();
        return;
    }
    small_.clear();
    // Free large blocks too small for this request can never serve it, and
    // when nothing is lent no release will ever make room: they go until
    // the request fits.
    for (auto it = large_.begin(); it != large_.end() && in_use_ + allocation > soft_limit_;) {
        if ((*it)->capacity < allocation)
            it = large_.erase(it);
        else
            ++it;
    }
}

bool BufferUsurerImpl::Room(const void* owner, uint32_t allocation) const {
    return in_use_ + allocation <= Limit(owner) && lent_ + allocation <= Limit(owner);
}

Block BufferUsurerImpl::Acquire(const void* owner, int64_t size, Common::Error* error) {
    if (size == -1) size = kDefaultBlock;
    // Nothing above the hard limit can ever be lent: waiting would never end.
    if (size < 0 || uint64_t(size) > hard_limit_) {
        if (error) *error = Common::Error(COMMON_HERE, Processor::Err::OutOfMemory);
        return nullptr;
    }
    const uint32_t s = uint32_t(size);
    const uint32_t a = s <= kSmallBlock ? kSmallBlock : (s > kDefaultBlock ? s : kDefaultBlock);
    Processor::ScopedLock lock(mutex_);
    for (;;) {
        if (Block reused = TakeFree(owner, s)) return reused;
        if (Room(owner, a)) break;
        DiscardFree(a);
        if (Room(owner, a)) break;
        // A condition, not a manual-reset event: with an event, a second
        // waiter that resets it can swallow the wake-up meant for the front
        // owner, and the pipeline stops.
        LockAdapter adapter{mutex_};
        ++waiters_;
        room_.wait(adapter);
        --waiters_;
    }
    in_use_ += a;
    lent_ += a;
    auto* block = new (a) BufferUsurerData(this, a);
    if (!block) {
        in_use_ -= a;
        lent_ -= a;
        if (error) *error = Common::Error(COMMON_HERE, Processor::Err::OutOfMemory);
        return nullptr;
    }
    block->count = s;
    block->offset = 0;
    return Block(block);
}

void BufferUsurerImpl::Release(Block block) {
    if (!block) return;
    BufferUsurerData* mine = PoolBlock(block.get(), this);
    // A block of somebody else's (a wrapped caller buffer) is only dropped.
    if (!mine) return;
    Processor::ScopedLock lock(mutex_);
    mine->lent = false;
    lent_ -= block->capacity;
    (block->capacity <= kSmallBlock ? small_ : large_).push_back(std::move(block));
    if (waiters_) room_.notify_all();
}

void BufferUsurerImpl::SetFrontOwner(const void* owner) {
    Processor::ScopedLock lock(mutex_);
    front_owner_ = owner;
    if (waiters_) room_.notify_all();
}

void BufferUsurerImpl::Forget(uint32_t capacity) {
    Dropped(capacity, true);
}

void BufferUsurerImpl::Dropped(uint32_t capacity, bool lent) {
    // The free lists are emptied under the lock already.
    const bool locked = !lent;
    if (!locked) mutex_.Lock();
    in_use_ -= capacity;
    if (lent) lent_ -= capacity;
    if (waiters_) room_.notify_all();
    if (!locked) mutex_.Unlock();
}

std::unique_ptr<file_backup_stream::raw_data> UsurerFileWriter::GetBuffer(int64_t size) {
    Common::Error error;
    Block block = pool_->Acquire(nullptr, size, &error);
    if (!block) SetError(error);
    return block;
}

void UsurerFileWriter::PutBuffer(std::unique_ptr<raw_data> block) {
    if (!block) return;
    total_ += block->count;
    if (Succeeded()) {
        o_file::WriteExact(output_, block->data + block->offset, block->count);
        if (output_->Failed()) SetError(output_->TakeError());
    }
    pool_->Release(std::move(block));
}

Common::Error UsurerFileWriter::Finish() {
    if (output_->Failed() && Succeeded()) SetError(output_->TakeError());
    return Error();
}

}  // namespace Archive
