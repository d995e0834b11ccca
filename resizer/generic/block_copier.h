// The write side of every block copy from a source processor to a target
// processor. The caller fills the current slot (block numbers of the target
// and their contents) on the operation's thread and submits it; the copier
// writes it with the target's WriteBlockList, at once when source and
// target share a disk (so reads and writes of one disk never run at the
// same time), else on one worker thread behind a queue of depth 2, so that
// reading the source and writing the target overlap.
//
// Four slots rotate and at most two wait in the queue, so the slot being
// filled is never one that waits or is being written. A worker's write
// error (or cancellation) reaches the operation's thread at the next Submit
// or at Finish.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "resizer/backup/job_queue.h"
#include "resizer/fs_processor.h"

namespace resizer {

// Capacities of the four slots a total is cut into: for k = 4, 3, 2, 1 the
// next slot takes what remains divided by k (10 gives 2, 2, 3, 3).
std::array<uint64_t, 4> QuarterCapacities(uint64_t total);

class BlockCopier {
public:
    struct Slot {
        uint8_t* buffer = nullptr;
        uint32_t* list = nullptr;  // target block numbers
        uint64_t capacity = 0;     // in blocks
        uint64_t count = 0;        // blocks to write
    };

    BlockCopier() = default;
    ~BlockCopier() { Release(); }
    BlockCopier(const BlockCopier&) = delete;
    BlockCopier& operator=(const BlockCopier&) = delete;

    // 4 when the source disk differs from the target's, else 1.
    static uint32_t SlotCount(const FSProcessor& target, const Fdisk::SimpleDisk* source_disk);

    // The list holds capacity x stride entries and the buffer capacity
    // blocks of the target's block size; both stay the caller's and must
    // outlive the copier. Raises NotEnoughMemory when the worker cannot be
    // started.
    void Init(uint32_t* list, uint64_t capacity, uint8_t* buffer, FSProcessor& target,
              const Fdisk::SimpleDisk* source_disk, uint32_t stride = 1);

    Slot& Current() { return slots_[current_]; }
    uint32_t Slots() const { return slot_count_; }
    bool Threaded() const { return queue_ != nullptr; }

    // Writes the first count blocks of the current slot (count above its
    // capacity is an internal error); with a worker the next slot becomes
    // current.
    void Submit(uint64_t count);
    // Every submitted slot written; the worker's first error is raised.
    void Finish();
    // Stops the worker; slots still queued are not written.
    void Release() noexcept;

private:
    FSProcessor* target_ = nullptr;
    std::unique_ptr<JobQueue> queue_;
    std::array<Slot, 4> slots_{};
    uint32_t slot_count_ = 0;
    uint32_t current_ = 0;
};

}  // namespace resizer
