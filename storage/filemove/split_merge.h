// Split and merge of volumes. A split shrinks the current volume A,
// creates a new volume B in the space it gives up (or in the free space
// around it), moves the chosen folders and files from A to B, and finally
// shares the space by a ratio. A merge moves every file of A into a folder
// of the current volume B, deletes A, and lets B take A's place when the
// two are neighbours on one disk.
//
// Positions and sizes that pass through the administration state are
// sector counts ("block" too: a block size in sectors); byte counts of the
// mover list are converted with the volume's sector size. Everything is
// 64-bit in memory; the setup and result blobs keep 32-bit fields, and a
// value that does not fit one is refused (GetSetup / GetResult answer
// false with ErrorText), never cut.
//
// Plan mode (journal) never journals a format of a volume: the volume that
// keeps the files would be formatted when the journal is committed. The
// planned sizes come from the estimate instead.
#pragma once

#include <cstdint>

#include "storage/filemove/main_operation.h"

namespace quarta_operation {

struct SplitPlacement {
    uint64_t used_a = 0;
    uint64_t used_b = 0;
    uint64_t free = 0;
};

struct SplitRecord : ResultRecord {
    uint64_t used_a_after = 0;
    uint64_t used_b_after = 0;
    uint64_t total = 0;
    uint64_t sectors_moved = 0;
    uint32_t placement = 2;
};

class Split : public MainOperation {
public:
    Split(AdminState& state, ProgressCallback progress);

    bool Prepare() override;
    bool Step() override;
    uint32_t PlanInJournal() override;
    // The layout the run leaves, made in the state as planned changes: A
    // at its share, B after it, each placed as the state places a change
    // and a create. Holder id B, or 0. Nothing else of the plan is done
    // (no holder is locked).
    uint32_t PlanLayout();
    bool CheckFreeSpace(uint64_t free_bytes) override;
    uint32_t GetCommandId() override { return 81; }
    uint32_t GetJournalValue() override { return uint32_t(record_.sectors_moved); }
    bool GetSetup(std::vector<uint8_t>& blob) override;
    bool SetSetup(const std::vector<uint8_t>& blob) override;
    bool GetResult(std::vector<uint8_t>& blob) override;
    bool SetResult(const std::vector<uint8_t>& blob) override;
    const ResultRecord* GetResultRecord() override { return &record_; }

    // "split_percent": hundredths of a percent, at most 10000.
    bool SetSharePercent(uint64_t value);
    double ShareRatio() const { return share_; }
    const SplitPlacement& Placement(int n) const { return placements_[n]; }
    const SplitRecord& Record() const { return record_; }

private:
    bool PlaceSplitVolume();
    void MeasureVolumes(int placement);
    void MeasurePlacement(int n, uint64_t new_a, uint64_t start, uint64_t extent);
    bool AdjustSplitVolumes(bool final);

    uint32_t sector_size_ = 1;
    // A's file system kind when the run began: both volumes hold one after.
    uint64_t fs_kind_ = 0;
    double share_ = 0.5;
    SplitPlacement placements_[3];
    SplitRecord record_;
};

struct MergeRecord : ResultRecord {
    uint64_t used_b_after = 0;
    uint64_t journal_value = 0;
};

class Merge : public MainOperation {
public:
    // A is the volume that goes (given by the caller), B the current one.
    Merge(AdminState& state, ProgressCallback progress, uint32_t holder_a);

    bool Prepare() override;
    bool Step() override;
    uint32_t PlanInJournal() override;
    bool CheckFreeSpace(uint64_t free_bytes) override;
    bool MovesWholeVolume() override { return true; }
    uint32_t GetCommandId() override { return 68; }
    uint32_t GetJournalValue() override { return uint32_t(record_.journal_value); }
    bool GetSetup(std::vector<uint8_t>& blob) override;
    bool SetSetup(const std::vector<uint8_t>& blob) override;
    bool GetResult(std::vector<uint8_t>& blob) override;
    bool SetResult(const std::vector<uint8_t>& blob) override;
    const ResultRecord* GetResultRecord() override { return &record_; }

    bool Adjacent() const { return adjacent_; }
    bool BBeforeA() const { return b_before_a_; }
    uint64_t FreeSectors() const { return free_sectors_; }
    const MergeRecord& Record() const { return record_; }

private:
    bool ReadMergeGeometry();
    bool AdjustMergeVolumes();
    bool FinishMerge();

    uint32_t sector_size_ = 512;
    bool adjacent_ = false;
    bool b_before_a_ = false;
    uint64_t free_sectors_ = 0;
    MergeRecord record_;
};

}  // namespace quarta_operation
