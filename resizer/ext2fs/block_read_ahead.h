// Reads of a scan made ahead of it on a few threads of their own, for a
// disk that takes reads from several threads at once (a cold disk then
// works on several requests together; one at a time it waits for each).
//
// The scan still asks for every block it checks: Take hands it the bytes
// of a read asked for earlier with exactly the same blocks, else answers
// false and the scan reads them itself, as without read-ahead. A read that
// failed ahead is answered false too, so every error comes from the scan's
// own read at the point where it always did. Nothing here writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "resizer/sector_buffer.h"
#include "storage/simple_disk.h"

namespace resizer {

class BlockReadAhead {
public:
    // Blocks of sectors_per_block sectors from sector first of the disk,
    // which is not owned; blocks at or past block_count are never read.
    // At most budget bytes are held by reads not taken yet: an ask beyond
    // is ignored (the scan then reads those blocks itself).
    BlockReadAhead(Fdisk::SimpleDisk& disk, uint64_t first, uint32_t sectors_per_block,
                   uint64_t block_count, uint32_t threads, uint64_t budget = 32u << 20);
    // Stops the threads; reads not taken are dropped.
    ~BlockReadAhead();
    BlockReadAhead(const BlockReadAhead&) = delete;
    BlockReadAhead& operator=(const BlockReadAhead&) = delete;

    // Kinds of read, each with its queue; the threads take a read of the
    // highest kind waiting first (what the scan needs next goes before
    // what it will need later), each kind in the order asked.
    static constexpr int kGroups = 2;

    // Asks for count blocks from block (once; a second ask of the same
    // blocks, or one past the end, is ignored). group (0 to kGroups - 1)
    // is the kind of read, by which Forget drops reads.
    void Want(uint32_t block, uint32_t count, int group = 0);
    // The blocks of an earlier Want with the same block and count into to
    // (count blocks), waiting for the read; false when none was asked or
    // it failed.
    bool Take(uint32_t block, uint32_t count, uint8_t* to);
    // The bytes of an earlier Want with the same block and count, waiting
    // for the read and leaving it for Take: what an indirect block points
    // to can be asked for before the scan reaches it. Null when none was
    // asked or it failed; valid until the next Take or Forget.
    const uint8_t* Peek(uint32_t block, uint32_t count);
    // Drops the group's reads not taken (waiting for those under way).
    void Forget(int group);
    // Reads asked for and not taken yet.
    size_t Pending();
    // Waits until every read asked for has ended (tests: a read not begun
    // when it is taken is left to the caller).
    void WaitAll();

private:
    struct Read {
        uint32_t block = 0;
        uint32_t count = 0;
        int group = 0;
        bool started = false;
        bool done = false;
        bool ok = false;
        SectorBuffer data;
    };
    using Key = std::pair<uint32_t, uint32_t>;
    void Loop();
    uint64_t Bytes(const Read& r) const;
    bool AnyQueued() const;
    // A buffer of at least bytes: one given back earlier, else a new one.
    SectorBuffer TakeBuffer(uint64_t bytes);
    // Keeps a read's buffer for the next asks (mutex_ held): a fresh
    // buffer's pages would have to be faulted in again for every read.
    void KeepBuffer(SectorBuffer&& buffer);

    Fdisk::SimpleDisk& disk_;
    const uint64_t first_;
    const uint32_t sectors_per_block_;
    const uint64_t block_count_;
    const uint64_t budget_;
    uint64_t held_ = 0;  // bytes of the reads in reads_
    std::mutex mutex_;
    std::condition_variable work_;  // a read is queued, or stop
    std::condition_variable done_;  // a read has ended
    std::map<Key, std::unique_ptr<Read>> reads_;
    // Reads still to begin, by their blocks: one taken or dropped before it
    // began is no longer in reads_ and is passed over.
    std::deque<Key> queues_[kGroups];
    bool stop_ = false;
    std::vector<std::thread> threads_;
    uint32_t idle_ = 0;                // threads waiting for a read
    std::vector<SectorBuffer> spare_;  // buffers of ended reads, for reuse
    uint64_t spareBytes_ = 0;
};

}  // namespace resizer
