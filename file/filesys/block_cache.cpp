#include "file/filesys/block_cache.h"

#include <cstring>
#include <new>

#include "file/filesys/errors.h"
#include "file/filesys/kernel_mount_guard.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "storage/holder_of_device.h"

// The driver's private state, for the cache alone.
class BlockCacheAccess {
public:
    static std::map<uint64_t, FileSys::Block*>& Map(FileSystemDriver* d) { return d->blocks_; }
    static void SetWritten(FileSystemDriver* d) { d->written_.store(true); }
};

namespace FileSys {
namespace {

struct CacheState {
    Processor::Mutex lock;
    uint64_t total = 0;
    Block* head = nullptr;  // least recently used
    Block* tail = nullptr;
    CacheState() { lock.Init(); }
};

// Made on first use and never destroyed: drivers may be flushed at exit.
CacheState& State() {
    static CacheState* s = new CacheState;
    return *s;
}

void Unlink(CacheState& s, Block* b) {
    (b->prev ? b->prev->next : s.head) = b->next;
    (b->next ? b->next->prev : s.tail) = b->prev;
    b->next = b->prev = nullptr;
}

void Append(CacheState& s, Block* b) {
    b->prev = s.tail;
    b->next = nullptr;
    (s.tail ? s.tail->next : s.head) = b;
    s.tail = b;
}

void Deallocate(Block* b) {
    void* allocation = b->allocation;
    b->~Block();
    ::operator delete(allocation);
}

// Under the global lock and the driver's cache lock.
void FreeBlock(CacheState& s, Block* b) {
    BlockCacheAccess::Map(b->driver).erase(b->first);
    s.total -= b->size;
    Unlink(s, b);
    Deallocate(b);
}

void TraceError(const char* text, const Common::Error& e) {
    Processor::Trace::dispatch(4, 0, e.Code(), Processor::String::FromUtf8(text));
    Processor::Trace::dispatchError(4, e);
}

// Runs on the insertion that takes the total over the budget, under the
// global lock. Another driver's dirty blocks are written only when its
// driver lock is free (or ours): otherwise a change in progress could reach
// the disk half made.
void Evict(CacheState& s, Block* newcomer) {
    FileSystemDriver* held = nullptr;
    bool driver_locked = false;
    bool tried = false;
    auto let_go = [&] {
        if (!held) return;
        if (driver_locked) held->DriverLock().Unlock();
        held->CacheLock().Unlock();
        held = nullptr;
        driver_locked = tried = false;
    };
    for (Block* b = s.head; b && s.total > kCacheBudget;) {
        Block* next = b->next;
        if (b == newcomer || b->refs.load() != 0) {
            b = next;
            continue;
        }
        if (b->driver != held) {
            let_go();
            held = b->driver;
            held->CacheLock().Lock();
        }
        if (b->refs.load() != 0) {  // taken meanwhile by a hit
            b = next;
            continue;
        }
        if (b->dirty.load()) {
            if (!tried) {
                driver_locked = held->DriverLock().TryLock();
                tried = true;
            }
            if (!driver_locked) {
                b = next;
                continue;
            }
            try {
                held->WriteBack();
            } catch (const Common::Error& e) {
                TraceError("Block cache: write-back on eviction failed; blocks kept", e);
            }
            if (b->dirty.load()) {
                b = next;
                continue;
            }
            next = b->next;
        }
        FreeBlock(s, b);
        b = next;
    }
    let_go();
}

// The handle's last reference went. The step from 1 to 0 is taken under
// both locks: a hit (which counts under the driver's cache lock) may have
// taken the block meanwhile, and its reference must not be overwritten,
// or an eviction would free the block under its user.
void ReleaseBlock(Block* b) {
    CacheState& s = State();
    FileSystemDriver* d = b->driver;
    for (int round = 0;; ++round) {
        {
            Processor::ScopedLock global(s.lock);
            Processor::ScopedLock cache(d->CacheLock());
            for (int32_t n = b->refs.load(); n > 1;)
                if (b->refs.compare_exchange_weak(n, n - 1)) return;
            bool keep = s.total <= kCacheBudget || (round > 0 && b->dirty.load());
            if (keep) {
                // Within the budget, or a dirty block that its write-back
                // could not store: it stays so that no change is lost.
                if (s.tail != b) {
                    Unlink(s, b);
                    Append(s, b);
                }
                b->refs.store(0);
                return;
            }
            if (!b->dirty.load()) {
                b->refs.store(0);
                FreeBlock(s, b);
                return;
            }
        }
        try {
            d->Flush();
        } catch (const Common::Error& e) {
            TraceError("Block cache: write-back over budget failed; block kept", e);
        }
    }
}

}  // namespace

uint8_t* Block::Data() noexcept {
    return reinterpret_cast<uint8_t*>(this) + kHeaderRoom;
}

BlockHandle::BlockHandle(const BlockHandle& other) noexcept : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1);
}

BlockHandle& BlockHandle::operator=(const BlockHandle& other) noexcept {
    if (this != &other) {
        if (other.block_) other.block_->refs.fetch_add(1);
        Reset();
        block_ = other.block_;
    }
    return *this;
}

BlockHandle& BlockHandle::operator=(BlockHandle&& other) noexcept {
    if (this != &other) {
        Reset();
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

void BlockHandle::Reset() noexcept {
    Block* b = block_;
    block_ = nullptr;
    if (!b) return;
    // Another holder remains: only the count goes down. The last reference
    // is the cache's to drop (a load followed by a separate decrement let
    // two holders both miss that step, or the last one overwrite a hit).
    for (int32_t n = b->refs.load(); n > 1;)
        if (b->refs.compare_exchange_weak(n, n - 1)) return;
    ReleaseBlock(b);
}

BlockHandle BlockHandle::Adopt(Block* block) noexcept {
    BlockHandle h;
    h.block_ = block;
    return h;
}

BlockHandle GetBlock(FileSystemDriver* driver, uint64_t first, uint32_t length, bool skip_read) {
    if (length == 0 || first >= driver->SectorCount() || length > driver->SectorCount() - first)
        Raise(COMMON_HERE, Processor::Err::Corrupted);
    auto& map = BlockCacheAccess::Map(driver);
    auto hit = [&](Block* b) {
        if (b->length != length) Raise(COMMON_HERE, Processor::Err::Corrupted);
        b->refs.fetch_add(1);
        return BlockHandle::Adopt(b);
    };
    {
        Processor::ScopedLock cache(driver->CacheLock());
        auto it = map.find(first);
        if (it != map.end()) return hit(it->second);
    }

    const uint32_t ss = driver->SectorSize();
    const uint64_t size = BlockCost(length, ss);
    void* allocation;
    try {
        allocation = ::operator new(size);
    } catch (const std::bad_alloc&) {
        Raise(COMMON_HERE, Processor::Err::OutOfMemory);
    }
    uintptr_t at = reinterpret_cast<uintptr_t>(allocation) + kHeaderRoom;
    at = (at + ss - 1) & ~uintptr_t(ss - 1);
    Block* b = new (reinterpret_cast<void*>(at - kHeaderRoom)) Block;
    b->refs.store(1);
    b->driver = driver;
    b->first = first;
    b->length = length;
    b->allocation = allocation;
    b->size = size;
    if (skip_read) {
        // Never uninitialised heap bytes: the block may reach the disk.
        std::memset(b->Data(), 0, uint64_t(length) * ss);
    } else {
        Common::Error e = driver->Disk()->Read(driver->FirstSector() + first, b->Data(), length);
        if (e) {
            Deallocate(b);
            RaiseCaused(COMMON_HERE, Processor::Err::ReadError, e);
        }
    }
    {
        Processor::ScopedLock cache(driver->CacheLock());
        auto [it, inserted] = map.emplace(first, b);
        if (!inserted) {
            Deallocate(b);
            return hit(it->second);
        }
    }
    CacheState& s = State();
    Processor::ScopedLock global(s.lock);
    uint64_t before = s.total;
    s.total += size;
    if (before <= kCacheBudget && s.total > kCacheBudget) Evict(s, b);
    Append(s, b);
    return BlockHandle::Adopt(b);
}

void CheckWritable(const BlockHandle& handle) {
    Block* b = handle.Raw();
    FileSystemDriver* d = b->driver;
    if (d->Written()) return;
    const std::string mount = kernel_mount_over(d->Disk(), d->FirstSector(), d->SectorCount());
    if (!mount.empty()) RefuseKernelMounted(mount);
    const uint32_t ss = d->SectorSize();
    void* sector = ::operator new(ss, std::align_val_t(ss));
    struct Free {
        void* p;
        uint32_t a;
        ~Free() { ::operator delete(p, std::align_val_t(a)); }
    } free_sector{sector, ss};
    const uint64_t where = d->FirstSector() + b->first;
    // The test writes what the disk holds, so it changes nothing.
    Common::Error e = d->Disk()->Read(where, sector, 1);
    if (e) RaiseCaused(COMMON_HERE, Processor::Err::ReadOnly, e);
    e = d->Disk()->Write(where, sector, 1);
    if (e) RaiseCaused(COMMON_HERE, Processor::Err::ReadOnly, e);
    BlockCacheAccess::SetWritten(d);
}

void MoveBlock(const BlockHandle& handle, uint64_t new_first) {
    Block* b = handle.Raw();
    FileSystemDriver* d = b->driver;
    if (new_first >= d->SectorCount() || b->length > d->SectorCount() - new_first)
        Raise(COMMON_HERE, Processor::Err::Corrupted);
    // Both locks, in their order: a stale block at the new place (a freed
    // cluster read earlier) may have to be dropped.
    CacheState& s = State();
    Processor::ScopedLock global(s.lock);
    auto& map = BlockCacheAccess::Map(d);
    Processor::ScopedLock cache(d->CacheLock());
    if (new_first == b->first) {
        b->dirty.store(1);
        return;
    }
    if (auto there = map.find(new_first); there != map.end()) {
        // Someone still uses it: moving over it would give two blocks one
        // place.
        if (there->second->refs.load() != 0) Raise(COMMON_HERE, Processor::Err::Corrupted);
        FreeBlock(s, there->second);
    }
    map.erase(b->first);
    b->first = new_first;
    map.emplace(new_first, b);
    b->dirty.store(1);
}

void DiscardBlock(FileSystemDriver* driver, uint64_t first) {
    // Both locks at once, in their order: an eviction in between must not
    // see a block that is half gone.
    CacheState& s = State();
    Processor::ScopedLock global(s.lock);
    Processor::ScopedLock cache(driver->CacheLock());
    auto& map = BlockCacheAccess::Map(driver);
    auto it = map.find(first);
    if (it == map.end() || it->second->refs.load() != 0) return;
    FreeBlock(s, it->second);
}

Common::Error TryWriteBlock(FileSystemDriver* driver, Block* b) {
    Processor::ScopedLock cache(driver->CacheLock());
    // Clean from before the write: a change marked while the write is under
    // way (its user holds the block, not this lock) stays dirty for the next
    // write-back. Cleared after it, that change was taken for written while
    // the disk had only the bytes from before it.
    const uint8_t was = b->dirty.exchange(0);
    Common::Error e = driver->Disk()->Write(driver->FirstSector() + b->first, b->Data(), b->length);
    if (e) {
        if (was) b->dirty.store(1);
        Common::Error failure(COMMON_HERE, Processor::Err::WriteError);
        failure.Chain(e);
        return failure;
    }
    return {};
}

void WriteBlock(FileSystemDriver* driver, Block* b) {
    Common::Error e = TryWriteBlock(driver, b);
    if (e) throw e;
}

std::vector<Block*> CachedBlocksBelow(FileSystemDriver* driver, uint64_t end) {
    Processor::ScopedLock cache(driver->CacheLock());
    std::vector<Block*> out;
    for (auto& [first, b] : BlockCacheAccess::Map(driver)) {
        if (first >= end) break;
        out.push_back(b);
    }
    return out;
}

Common::Error TryWriteBlockCopy(FileSystemDriver* driver, Block* b, uint64_t at) {
    Processor::ScopedLock cache(driver->CacheLock());
    if (at > driver->SectorCount() || b->length > driver->SectorCount() - at)
        return Common::Error(COMMON_HERE, Processor::Err::SeekError);
    Common::Error e = driver->Disk()->Write(driver->FirstSector() + at, b->Data(), b->length);
    if (e) {
        Common::Error failure(COMMON_HERE, Processor::Err::WriteError);
        failure.Chain(e);
        return failure;
    }
    return {};
}

void WriteBlockCopy(FileSystemDriver* driver, Block* b, uint64_t at) {
    Common::Error e = TryWriteBlockCopy(driver, b, at);
    if (e) throw e;
}

namespace {

// Into a sector-aligned buffer.
void DirectRead(FileSystemDriver* d, uint8_t* buffer, uint64_t first, uint64_t count) {
    const uint32_t ss = d->SectorSize();
    const uint64_t end = first + count;
    auto& map = BlockCacheAccess::Map(d);
    uint64_t cur = first;
    while (cur < end) {
        uint64_t piece_end;
        {
            Processor::ScopedLock cache(d->CacheLock());
            auto it = map.upper_bound(cur);
            if (it != map.begin()) {
                Block* b = std::prev(it)->second;
                if (b->first + b->length > cur) {
                    uint64_t n = std::min(end, b->first + b->length) - cur;
                    std::memcpy(buffer + (cur - first) * ss, b->Data() + (cur - b->first) * ss,
                                n * ss);
                    cur += n;
                    continue;
                }
            }
            piece_end = it == map.end() ? end : std::min(end, it->first);
        }
        Common::Error e =
            d->Disk()->Read(d->FirstSector() + cur, buffer + (cur - first) * ss, piece_end - cur);
        if (e) RaiseCaused(COMMON_HERE, Processor::Err::ReadError, e);
        cur = piece_end;
    }
}

}  // namespace

void ReadSectors(FileSystemDriver* d, void* buffer, uint64_t first, uint64_t count) {
    if (count == 0) return;
    if (first >= d->SectorCount() || count > d->SectorCount() - first)
        Raise(COMMON_HERE, Processor::Err::Corrupted);
    const uint32_t ss = d->SectorSize();
    auto* out = static_cast<uint8_t*>(buffer);
    if (reinterpret_cast<uintptr_t>(buffer) % ss == 0) {
        DirectRead(d, out, first, count);
        return;
    }
    // An unaligned buffer goes through an aligned bounce buffer in pieces,
    // so that nothing is added to the cache.
    constexpr uint64_t kPiece = 128;
    const uint64_t piece = std::min(count, kPiece);
    void* bounce = ::operator new(piece* ss, std::align_val_t(ss));
    struct Free {
        void* p;
        uint32_t a;
        ~Free() { ::operator delete(p, std::align_val_t(a)); }
    } free_bounce{bounce, ss};
    for (uint64_t done = 0; done < count;) {
        uint64_t n = std::min(piece, count - done);
        DirectRead(d, static_cast<uint8_t*>(bounce), first + done, n);
        std::memcpy(out + done * ss, bounce, n * ss);
        done += n;
    }
}

uint64_t CacheTotal() {
    CacheState& s = State();
    Processor::ScopedLock global(s.lock);
    return s.total;
}

std::vector<std::pair<FileSystemDriver*, uint64_t>> CacheOrder() {
    CacheState& s = State();
    Processor::ScopedLock global(s.lock);
    std::vector<std::pair<FileSystemDriver*, uint64_t>> out;
    for (Block* b = s.head; b; b = b->next) out.emplace_back(b->driver, b->first);
    return out;
}

// The driver's destruction: under both locks, the last write of what is
// still dirty, then every block freed.
void DropDriverBlocks(FileSystemDriver* d, bool& lost) {
    CacheState& s = State();
    Processor::ScopedLock global(s.lock);
    Processor::ScopedLock cache(d->CacheLock());
    auto& map = BlockCacheAccess::Map(d);
    lost = false;
    for (auto& [first, b] : map) {
        if (!b->dirty.load()) continue;
        try {
            WriteBlock(d, b);
        } catch (const Common::Error& e) {
            lost = true;
            std::string text = "Block cache: change lost at volume sectors " +
                               std::to_string(first) + " to " +
                               std::to_string(first + b->length - 1) + " (volume at disk sector " +
                               std::to_string(d->FirstSector()) + ")";
            TraceError(text.c_str(), e);
        }
    }
    while (!map.empty()) FreeBlock(s, map.begin()->second);
}

}  // namespace FileSys

void FileSystemDriver::WriteBack() {
    Processor::ScopedLock cache(CacheLock());
    Common::Error first_failure;
    for (auto& [first, b] : blocks_) {
        if (!b->dirty.load()) continue;
        // The others still go out; the block stays dirty for the next
        // write-back. (Not thrown per block: after a disk has failed, every
        // write-back met every dirty block's failure.)
        Common::Error e = FileSys::TryWriteBlock(this, b);
        if (e && !first_failure) first_failure = e;
    }
    if (first_failure) throw first_failure;
}

void FileSystemDriver::Flush() {
    Processor::ScopedLock cache(CacheLock());
    WriteBack();
}

size_t FileSystemDriver::CachedBlockCount() {
    Processor::ScopedLock cache(CacheLock());
    return blocks_.size();
}

bool FileSystemDriver::IsCached(uint64_t sector) {
    Processor::ScopedLock cache(CacheLock());
    return blocks_.count(sector) != 0;
}
