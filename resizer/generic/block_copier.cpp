/*
 * Passes filled slots of blocks to the target's WriteBlockList, either directly or through a queue
 * with one worker. Init divides the caller's list and buffer into slots, Submit hands over the
 * current one and moves on, and Finish waits for the rest. The presence of the queue is what tells
 * the two modes apart.
 */
#include "resizer/generic/block_copier.h"

namespace resizer {

namespace {

struct SlotJob : JobQueue::Job {
    explicit SlotJob(const BlockCopier::Slot& s) : slot(s) {}
    BlockCopier::Slot slot;
};

// Writes one slot with the target's block-list write (which reports
// progress). One worker: it does not clone itself.
class WriteThread final : public JobQueue::Thread {
public:
    explicit WriteThread(FSProcessor& target) : target_(target) {}
    void Run(std::unique_ptr<JobQueue::Job> job) override {
        const auto& s = static_cast<SlotJob&>(*job).slot;
        target_.WriteBlockList(s.list, s.count, s.buffer);
    }

private:
    FSProcessor& target_;
};

}  // namespace

std::array<uint64_t, 4> QuarterCapacities(uint64_t total) {
    std::array<uint64_t, 4> out{};
    uint64_t remaining = total;
    // The last step divides by 1, so the shares add up to the total. Totals below 4 leave leading
    // slots empty: 3 gives 0, 1, 1, 1.
    for (uint64_t k = 4; k >= 1; --k) {
        out[4 - k] = remaining / k;
        remaining -= out[4 - k];
    }
    return out;
}

uint32_t BlockCopier::SlotCount(const FSProcessor& target, const Fdisk::SimpleDisk* source_disk) {
    return source_disk == target.Disk() ? 1 : 4;
}

void BlockCopier::Init(uint32_t* list, uint64_t capacity, uint8_t* buffer, FSProcessor& target,
                       const Fdisk::SimpleDisk* source_disk, uint32_t stride) {
    // Comes first, as a worker from an earlier Init still uses the old target and buffers.
    Release();
    target_ = &target;
    current_ = 0;
    slots_ = {};
    if (SlotCount(target, source_disk) == 1) {
        slots_[0] = Slot{buffer, list, capacity, 0};
        slot_count_ = 1;
        return;
    }
    const uint64_t block_bytes = uint64_t(target.SectorsPerBlock()) * target.SectorSize();
    const std::array<uint64_t, 4> caps = QuarterCapacities(capacity);
    uint8_t* at = buffer;
    uint32_t* entries = list;
    for (size_t i = 0; i < 4; ++i) {
        slots_[i] = Slot{at, entries, caps[i], 0};
        at += caps[i] * block_bytes;
        // Only the list is scaled by stride; the buffer advances by whole blocks.
        entries += caps[i] * stride;
    }
    slot_count_ = 4;
    queue_ = std::make_unique<JobQueue>(std::make_unique<WriteThread>(target), 2);
}

void BlockCopier::Submit(uint64_t count) {
    Slot& s = slots_[current_];
    if (count > s.capacity) RaiseInternal(COMMON_HERE, "Internal error: slot overfilled");
    s.count = count;
    if (!queue_) {
        target_->WriteBlockList(s.list, count, s.buffer);
        return;
    }
    // The job holds its own copy of the slot, so a later change of count does not reach it.
    queue_->Push(std::make_unique<SlotJob>(s));
    current_ = (current_ + 1) % 4;
}

void BlockCopier::Finish() {
    if (queue_) queue_->Finish(true);
}

void BlockCopier::Release() noexcept {
    // The queue's end discards what is still queued and joins the worker.
    queue_.reset();
}

}  // namespace resizer
