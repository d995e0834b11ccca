// A snapshot volume for the tests: it serves a frozen copy of a volume
// (made before the test writes to the original), reports a scripted list
// of open files, records the layout it was handed and the reads it served,
// and answers scripted "about to be overwritten" units. It stands in for a
// copy-on-write snapshot driver, which this machine does not have.
#pragma once

#include <deque>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/snapshot_source.h"

namespace NtfsTest {

class ScriptedSnapshot final : public resizer::snapshot_volume {
public:
    explicit ScriptedSnapshot(Fdisk::SimpleDisk* frozen) : frozen_(frozen) {
        SetUp(frozen->SectorSize(), frozen->LastSector(), frozen->GetGeometry());
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op != kRead) return Common::Error(COMMON_HERE, resizer::Err::Internal, "read only");
        return frozen_->IoOp(op, first, buffer, count);
    }
    bool Ready(uint32_t) override { return true; }
    snapshot_volume* Self() override { return this; }
    Fdisk::SimpleDisk* Owner() override { return nullptr; }
    bool StartCopy() override { return true; }
    bool StillValid() override { return true; }
    bool AnyPending() override { return !pending.empty(); }
    bool Prepare(uint64_t, uint32_t, uint64_t, const Bitmap*) override { return true; }
    bool NextPosition(bool& has_one, uint64_t& sector) override {
        has_one = false;
        sector = 0;
        return true;
    }
    bool Generation(uint64_t& g) override {
        g = 0;
        return true;
    }
    bool HasGeneration() override { return true; }
    uint32_t Granularity() override { return 1; }
    uint32_t LargestTransfer() override { return UINT32_MAX; }
    uint8_t* TransferBuffer(size_t) override { return nullptr; }
    bool Activate() override { return true; }
    bool TakesLayout() override { return true; }
    bool SetLayout(const resizer::SnapshotLayout& layout) override {
        kind = layout.kind;
        unitSectors = layout.sectorsPerBlock;
        if (layout.watched) watched.CopyFrom(*layout.watched);
        return true;
    }
    bool NextWatchedUnit(resizer::WatchedUnit& answer) override {
        answer =
            resizer::WatchedUnit{this, !pending.empty(), pending.empty() ? 0 : pending.front()};
        if (!pending.empty()) pending.pop_front();
        return true;
    }
    bool ChangeList(std::vector<uint64_t>& entries) override {
        entries = open;
        return true;
    }

    std::vector<uint64_t> open;
    std::deque<uint64_t> pending;
    uint32_t kind = 0;
    uint32_t unitSectors = 0;
    Bitmap watched;

private:
    Fdisk::SimpleDisk* frozen_;
};

}  // namespace NtfsTest
