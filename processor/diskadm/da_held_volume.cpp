#include "processor/diskadm/da_held_volume.h"

#include "storage/vol_handler.h"

namespace DaProcessor {

namespace {

// The held volume: every question answered as the emulation of an untaken
// snapshot answers it, the reads going to the handler.
class HeldVolume final : public resizer::snapshot_volume {
public:
    explicit HeldVolume(vol_handler* handler)
        : handler_(handler), reads_(handler, 0, handler->SectorCount()) {
        handler_->add_ref();
        SetUp(reads_.SectorSize(), reads_.LastSector(), reads_.GetGeometry());
    }
    ~HeldVolume() override {
        handler_->release_device_lock();
        handler_->release();
    }
    HeldVolume(const HeldVolume&) = delete;
    HeldVolume& operator=(const HeldVolume&) = delete;

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        return reads_.IoOp(op, first, buffer, count);
    }
    bool Ready(uint32_t flags) override { return reads_.Ready(flags); }
    snapshot_volume* Self() override { return this; }
    Fdisk::SimpleDisk* Owner() override { return nullptr; }
    bool StartCopy() override { return reads_.StartCopy(); }
    bool StillValid() override { return reads_.StillValid(); }
    bool AnyPending() override { return reads_.AnyPending(); }
    bool Prepare(uint64_t first, uint32_t sectors, uint64_t blocks, const Bitmap* used) override {
        return reads_.Prepare(first, sectors, blocks, used);
    }
    bool NextPosition(bool& has_one, uint64_t& sector) override {
        return reads_.NextPosition(has_one, sector);
    }
    bool Generation(uint64_t& generation) override { return reads_.Generation(generation); }
    bool HasGeneration() override { return reads_.HasGeneration(); }
    uint32_t Granularity() override { return reads_.Granularity(); }
    uint32_t LargestTransfer() override { return reads_.LargestTransfer(); }
    uint8_t* TransferBuffer(size_t bytes) override { return reads_.TransferBuffer(bytes); }
    bool Activate() override { return reads_.Activate(); }
    bool TakesLayout() override { return reads_.TakesLayout(); }
    bool SetLayout(const resizer::SnapshotLayout& layout) override {
        return reads_.SetLayout(layout);
    }
    bool NextWatchedUnit(resizer::WatchedUnit& answer) override {
        answer = resizer::WatchedUnit{this, false, 0};
        return true;
    }
    bool ChangeList(std::vector<uint64_t>& entries) override { return reads_.ChangeList(entries); }

private:
    vol_handler* handler_;
    resizer::SnapshotEmulation reads_;
};

}  // namespace

std::unique_ptr<resizer::snapshot_volume> OpenHeldVolume(vol_handler* handler) {
    if (!handler || handler->SectorCount() == 0) return nullptr;
    if (!handler->try_lock()) return nullptr;
    return std::make_unique<HeldVolume>(handler);
}

}  // namespace DaProcessor
