#include <cmath>

#include "processor/arithmetic.h"
#include "processor/byte_order.h"
#include "storage/filemove/split_merge.h"
#include "storage/filemove/undo_scope.h"

namespace quarta_operation {

namespace {

uint64_t Sub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}
uint64_t Round(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709549568.0) return UINT64_MAX;
    return uint64_t(std::llround(v));
}

}  // namespace

Split::Split(AdminState& state, ProgressCallback progress)
    : MainOperation(state, std::move(progress)) {}

bool Split::SetSharePercent(uint64_t value) {
    // Above 10000 the ratio passes 1 and the final sizes would underflow.
    if (value > 10000) {
        error_text_ = "the share of a split is given in hundredths of a percent, at most 10000";
        return false;
    }
    share_ = double(value) / 10000.0;
    return true;
}

bool Split::CheckFreeSpace(uint64_t free_bytes) {
    uint64_t unfreed = list_ ? list_->GetUnfreedBytes() : 0;
    if (unfreed < free_bytes) return MainOperation::CheckFreeSpace(free_bytes - unfreed);
    state_ = 13;
    return false;
}

void Split::MeasureVolumes(int n) {
    SplitPlacement p;
    for (int i = 0; i < 2; ++i) {
        da_.Set("id", i == 0 ? holder_a_ : holder_b_);
        uint64_t block = da_.Get("block");
        uint64_t blocks = da_.Get("blocks");
        uint64_t blocks_free = da_.Get("blocks_free");
        const uint64_t used_blocks = Sub(blocks, blocks_free);
        // A planned size change keeps the counts read of the file system
        // before it: a shrunk A would still offer the room it gave up to
        // B, and that room would be counted twice. A volume keeps only the
        // free blocks its placed size holds.
        if (block != 0) {
            const uint64_t placed_blocks = da_.Get("size") / block;
            if (placed_blocks < blocks) {
                const uint64_t kept_free = Sub(placed_blocks, used_blocks);
                if (kept_free < blocks_free) blocks_free = kept_free;
            }
        }
        (i == 0 ? p.used_a : p.used_b) = used_blocks * block;
        p.free += blocks_free * block;
    }
    placements_[n] = p;
}

void Split::MeasurePlacement(int n, uint64_t new_a, uint64_t start, uint64_t extent) {
    if (!SelectContext(holder_a_)) return;
    da_.Set("begin", start);
    da_.Set("size", new_a);
    bool filled = da_.Get("is_context_filled") != 0;
    // B follows A as placed: its end is aligned past the minimum asked.
    const uint64_t placed_a = filled ? da_.Get("size") : new_a;
    const uint64_t a_size = placed_a > new_a ? placed_a : new_a;
    da_.Set("flush", 0);
    if (!filled) return;
    if (!SelectContext(holder_b_)) return;
    da_.Set("begin", start + a_size);
    da_.Set("size", Sub(extent, a_size));
    filled = da_.Get("is_context_filled") != 0;
    da_.Set("flush", 0);
    if (filled) MeasureVolumes(n);
}

bool Split::PlaceSplitVolume() {
    if (!SelectContext(holder_a_)) return false;
    sector_size_ = uint32_t(da_.Get("sector_size"));
    if (sector_size_ == 0) sector_size_ = 512;
    uint64_t disk = da_.Get("disk");
    uint64_t begin = da_.Get("begin");
    uint64_t size = da_.Get("size");
    uint64_t free_begin = da_.Get("free_begin");
    uint64_t free_size = da_.Get("free_size");
    uint64_t fs = da_.Get("fs");
    uint64_t block = da_.Get("block");
    uint64_t minimum = da_.Get("minimum");
    if (mode_ == OperationMode::Execute) fs_kind_ = fs;
    uint64_t free_after = Sub(free_size, Sub(begin, free_begin));
    uint64_t new_a = minimum;
    if (mode_ == OperationMode::Execute && minimum + 512 < size)
        new_a = minimum + ((size - minimum) >> 3);
    if (mode_ == OperationMode::Check) {
        record_.placement = 0;
        record_.total = size;
    }
    uint64_t start = begin, extent = size;
    // A shrinks below under the identifier it keeps: a driver the volume
    // table opened over it before (the planning's mounts, a browse) is
    // written back and closed first.
    if (mode_ == OperationMode::Execute && (!UnmountBoth() || !CloseTableDrivers())) {
        state_ = 5;
        return false;
    }
    if (mode_ == OperationMode::Execute) {
        if (record_.placement == 1) extent = free_after;
        if (record_.placement == 2) {
            start = free_begin;
            extent = free_size;
        }
    } else if (mode_ == OperationMode::Plan) {
        extent = record_.total;
        // The sizes the estimate found: no format of A is journaled to
        // learn an empty volume's minimum (it would run on commit).
        uint64_t a = record_.used_a_after, b = record_.used_b_after;
        if (record_.total < a + b) record_.total = a + b;
        uint64_t total = record_.total;
        new_a = Round(double(a) + double(total - a - b) * share_);
        uint64_t e = 8388608 / sector_size_;
        if (e < new_a && new_a + e >= total) new_a -= e;
        if (new_a == 0 || new_a >= total) new_a = total / 2;
        extent = total;
        if (!SelectContext(holder_a_)) return false;
    }
    da_.Set("begin", start);
    da_.Set("size", new_a);
    // B is logical, as a split makes it; where no logical partition can
    // lie there (another extended partition elsewhere), a primary one.
    const bool a_primary = da_.Get("primary") != 0;
    if (da_.Get("is_context_filled") != 0) {
        if (mode_ == OperationMode::Execute) {
            LockAnswerGuard answer;
            if (!Commit(0.1)) return false;
        } else {
            da_.Set("flush", 0);
        }
    }
    da_.Set("id", holder_a_);
    uint64_t a_size = da_.Get("size");
    // A logical A moved to the start of its free room is placed on the
    // cylinders with its record in front: B follows where A really ends.
    const uint64_t a_begin = da_.Get("begin");
    const uint64_t a_end = (a_begin > start ? a_begin : start) + a_size;
    uint64_t hidden = da_.Get("hidden");
    da_.Set("create", 0);
    da_.Set("disk", disk);
    da_.Set("begin", a_end);
    da_.Set("size", new_a < extent ? extent - new_a : 64);
    da_.Set("primary", 0);
    da_.Set("hidden", hidden);
    da_.Set("fs", fs);
    if (fs == 4 || fs == 5) da_.Set("block", block);
    bool filled = da_.Get("is_context_filled") != 0;
    if (!filled && a_primary) {
        da_.Set("primary", 1);
        filled = da_.Get("is_context_filled") != 0;
    }
    if (mode_ == OperationMode::Execute) {
        LockAnswerGuard answer;
        // B that was not made has no id to find it by; A is as shrunk.
        if (!Commit(0.1)) filled = false;
    } else {
        da_.Set("flush", 0);
    }
    holder_b_ = uint32_t(da_.Get("id"));
    if (holder_b_ == 0 || holder_b_ == holder_a_) holder_b_ = FindPartitionFrom(a_end);
    // The refresh renumbers the holders: both are found again where they
    // lie, and measured as their file systems now are.
    if (mode_ == OperationMode::Execute && holder_b_ != 0 && !RefreshAndFindVolumes()) return false;
    if (!filled) return false;
    if (mode_ != OperationMode::Plan) {
        MeasureVolumes(mode_ == OperationMode::Check ? 0 : int(record_.placement));
        if (mode_ == OperationMode::Check) {
            MeasurePlacement(1, new_a, begin, free_after);
            // Where A lands when asked for the start of its free room: a
            // logical A starts a record and an alignment later, and B
            // follows it there.
            uint64_t a2 = free_begin;
            if (SelectContext(holder_a_)) {
                da_.Set("begin", free_begin);
                da_.Set("size", new_a);
                if (da_.Get("is_context_filled") != 0) a2 = da_.Get("begin");
                da_.Set("flush", 0);
            }
            if (a2 < free_begin || a2 - free_begin >= free_size) a2 = free_begin;
            MeasurePlacement(2, new_a, a2, free_size - (a2 - free_begin));
        }
    }
    return true;
}

bool Split::Prepare() {
    bool ok = true;
    if (mode_ == OperationMode::Execute || mode_ == OperationMode::Check) {
        {
            UndoDaApi undo(da_, mode_ == OperationMode::Check);
            ok = PlaceSplitVolume();
            ReadVolumeKinds();
            // A volume that could not be closed keeps its own answer.
            if (!ok && state_ != 5) state_ = 15;
        }
        // A check is made with A current; the undone layout may have given
        // A a new id, which the restored selection carries.
        if (mode_ == OperationMode::Check && da_.Get("id") != 0)
            holder_a_ = uint32_t(da_.Get("id"));
    }
    if (!ok) return false;
    const uint64_t ss = sector_size_;
    if (mode_ == OperationMode::Estimate && ss * placements_[2].free < kMoveReserveBytes) {
        state_ = 13;
        return false;
    }
    if (mode_ == OperationMode::Execute || mode_ == OperationMode::Estimate) {
        // An estimate walks A only; B of the check was undone.
        if (mode_ == OperationMode::Estimate) mount_a_.SetHolder(holder_a_);
        bool built = BuildPlan();
        UnmountBoth();
        RefreshRecord(record_);
        if (!built || list_->GetFailedCount() != 0) {
            state_ = 2;
            return false;
        }
    }
    if (mode_ == OperationMode::Estimate) {
        uint64_t moved = ss ? Processor::DivRoundUp(list_->GetMovedBytes(), ss) : 0;
        uint64_t unfreed = ss ? Processor::DivRoundUp(list_->GetUnfreedBytes(), ss) : 0;
        record_.sectors_moved = moved;
        if (kMoveReserveBytes / ss + moved + unfreed < placements_[0].free) {
            record_.placement = 0;
        } else if (CheckFreeSpace(ss * placements_[1].free)) {
            record_.placement = 1;
        } else {
            record_.placement = 2;
            ok = CheckFreeSpace(ss * placements_[2].free);
        }
        record_.used_a_after = Sub(placements_[0].used_a, Sub(moved, unfreed));
        record_.used_b_after = moved + placements_[0].used_b;
    }
    if (mode_ == OperationMode::Execute)
        ok = CheckFreeSpace(ss * placements_[record_.placement].free);
    if (ok && mode_ != OperationMode::Check) state_ = 0;
    return ok;
}

uint32_t Split::PlanInJournal() {
    MainOperation::PlanInJournal();
    return PlaceSplitVolume() ? holder_b_ : 0;
}

uint32_t Split::PlanLayout() {
    mode_ = OperationMode::Plan;
    return PlaceSplitVolume() ? holder_b_ : 0;
}

bool Split::Step() {
    bool normal = true;
    {
        ProgressScope scope(aggregator_, progress_, 0.975);
        for (;;) {
            int32_t s = GetState();
            if (!(s == 0 || s == 3 || s == 4 || s == 5 || s == 10 || s == 11 || s == 16)) {
                normal = false;
                break;
            }
            if (s == 3 || s == 4 || s == 5 || s == 16) AdjustSplitVolumes(false);
            scope.Report64(GetDoneWork(), GetTotalWork());
            s = GetState();
            if (!(s == 0 || s == 3 || s == 10 || s == 11)) {
                normal = false;
                break;
            }
            if (!MoverListImpl::Step()) break;
        }
    }
    if (normal && (state_ == 6 || state_ == 7) && AdjustSplitVolumes(true)) {
        // Both volumes as the disk now has them: a step whose table write
        // or file-system change did not hold leaves a volume that does
        // not read, and the run must not report success over it.
        const bool whole =
            ReadsBackWhole(holder_a_, fs_kind_) && ReadsBackWhole(holder_b_, fs_kind_);
        if (!whole) state_ = 18;
    }
    return false;
}

bool Split::AdjustSplitVolumes(bool final) {
    if (!LockBothVolumes()) return false;
    if (!final) {
        if (!SelectContext(holder_a_)) {
            state_ = 16;
            return false;
        }
        uint64_t size = da_.Get("size");
        uint64_t minimum = da_.Get("minimum");
        if (size <= minimum) {
            if (state_ == 3 || state_ == 4) {
                state_ = 4;
                return false;
            }
            state_ = 0;
            return true;
        }
        da_.Set("size", minimum);
        if (da_.Get("is_context_filled") == 0 || !Commit(1.0)) {
            state_ = 16;
            return false;
        }
        if (!SelectContext(holder_b_)) {
            state_ = 16;
            return false;
        }
        uint64_t begin = da_.Get("begin");
        uint64_t free_begin = da_.Get("free_begin");
        uint64_t b_size = da_.Get("size");
        // B grows down over the space that A gave up.
        da_.Set("begin", free_begin);
        da_.Set("size", Sub(begin, free_begin) + b_size);
        if (da_.Get("is_context_filled") == 0 || !Commit(1.0)) {
            state_ = 16;
            return false;
        }
        if (!RefreshAndFindVolumes()) {
            state_ = 16;
            return false;
        }
        state_ = 0;
        return true;
    }
    if (!SelectContext(holder_b_)) {
        state_ = 16;
        return false;
    }
    uint64_t min_b = da_.Get("minimum");
    uint64_t begin_b = da_.Get("begin");
    // Only read: a flush would carry out the placement's alignment.
    da_.DiscardContext();
    if (!SelectContext(holder_a_)) {
        state_ = 16;
        return false;
    }
    uint64_t begin_a = da_.Get("begin");
    uint64_t min_a = da_.Get("minimum");
    da_.DiscardContext();
    const uint64_t total = record_.total;
    if (min_a + min_b < total) {
        uint64_t extra = Round(double(total - min_a - min_b) * share_);
        if (extra > total - min_a - min_b) extra = total - min_a - min_b;
        min_a += extra;
        min_b = total - min_a;
    }
    uint64_t end_a = begin_a + min_a;
    auto set_b = [&](uint64_t begin) {
        if (!SelectContext(holder_b_)) return false;
        if (begin == UINT64_MAX) begin = da_.Get("free_begin");
        da_.Set("begin", begin);
        da_.Set("size", min_b);
        return da_.Get("is_context_filled") != 0 && Commit(1.0);
    };
    auto set_a = [&]() {
        if (!SelectContext(holder_a_)) return false;
        da_.Set("size", min_a);
        return da_.Get("is_context_filled") != 0 && Commit(1.0);
    };
    bool ok = begin_b < end_a ? set_b(end_a) && set_a() : set_a() && set_b(UINT64_MAX);
    if (!ok || !RefreshAndFindVolumes()) {
        state_ = 16;
        return false;
    }
    return true;
}

bool Split::GetSetup(std::vector<uint8_t>& blob) {
    blob.clear();
    std::vector<uint8_t> payload;
    for (const SplitPlacement& p : placements_) {
        for (uint64_t v : {p.used_a, p.used_b, p.free}) {
            if (v > UINT32_MAX) {
                error_text_ = "a placement of the split has more sectors than its setup can hold";
                return false;
            }
            Processor::Bytes::AppendLe32(payload, uint32_t(v));
        }
    }
    blob = PackBlob(payload);
    return true;
}

bool Split::SetSetup(const std::vector<uint8_t>& blob) {
    std::vector<uint8_t> payload;
    if (!UnpackBlob(blob, 41, payload)) {
        error_text_ = "the setup of the split is not 36 bytes long";
        return false;
    }
    Processor::Bytes::ByteReader r(payload.data(), payload.size());
    for (SplitPlacement& p : placements_) {
        p.used_a = r.Le32();
        p.used_b = r.Le32();
        p.free = r.Le32();
    }
    return true;
}

bool Split::GetResult(std::vector<uint8_t>& blob) {
    blob.clear();
    std::vector<uint8_t> payload;
    for (uint32_t v : {record_.sparse, record_.symlinks, record_.encrypted, record_.compressed,
                       record_.unreadable})
        Processor::Bytes::AppendLe32(payload, v);
    for (uint64_t v :
         {record_.used_a_after, record_.used_b_after, record_.total, record_.sectors_moved})
        Processor::Bytes::AppendLe64(payload, v);
    payload.push_back(uint8_t(record_.placement));
    blob = PackBlob(payload);
    return true;
}

bool Split::SetResult(const std::vector<uint8_t>& blob) {
    std::vector<uint8_t> payload;
    if (!UnpackBlob(blob, 58, payload)) {
        error_text_ = "the result of the split is not 53 bytes long";
        return false;
    }
    Processor::Bytes::ByteReader r(payload.data(), payload.size());
    SplitRecord rec;
    rec.sparse = r.Le32();
    rec.symlinks = r.Le32();
    rec.encrypted = r.Le32();
    rec.compressed = r.Le32();
    rec.unreadable = r.Le32();
    rec.used_a_after = r.Le64();
    rec.used_b_after = r.Le64();
    rec.total = r.Le64();
    rec.sectors_moved = r.Le64();
    rec.placement = payload.back();
    if (rec.placement > 2) {
        error_text_ = "the result of the split names no placement";
        return false;
    }
    if (rec.used_a_after > rec.total || rec.used_b_after > rec.total) {
        error_text_ = "the result of the split uses more sectors than it divides";
        return false;
    }
    rec.objects = nullptr;
    record_ = rec;
    return true;
}

}  // namespace quarta_operation
