#include "processor/byte_order.h"
#include "storage/filemove/split_merge.h"
#include "storage/filemove/undo_scope.h"

namespace quarta_operation {

namespace {

uint64_t Sub(uint64_t a, uint64_t b) {
    return a > b ? a - b : 0;
}

// Largest volume a FAT16 file system holds, in bytes.
constexpr uint64_t kFat16Limit = 2096103424;

}  // namespace

Merge::Merge(AdminState& state, ProgressCallback progress, uint32_t holder_a)
    : MainOperation(state, std::move(progress)) {
    holder_b_ = holder_a_;
    holder_a_ = holder_a;
}

bool Merge::CheckFreeSpace(uint64_t free_bytes) {
    uint64_t needed = list_ ? list_->GetNeededBytes() : 0;
    if (needed < free_bytes) return MainOperation::CheckFreeSpace(free_bytes - needed);
    state_ = 13;
    return false;
}

bool Merge::ReadMergeGeometry() {
    if (!SelectContext(holder_a_)) return false;
    uint64_t a_disk = da_.Get("disk");
    uint64_t a_begin = da_.Get("begin");
    uint64_t a_free_begin = da_.Get("free_begin");
    uint64_t a_free_size = da_.Get("free_size");
    uint64_t a_blocks_free = da_.Get("blocks_free");
    uint64_t a_block = da_.Get("block");
    // The layout is only read: a flush would journal (or, in a commit, carry
    // out) whatever the placement made of the context, an aligned start
    // that moves the partition.
    da_.DiscardContext();
    if (!SelectContext(holder_b_)) return false;
    uint64_t b_disk = da_.Get("disk");
    uint64_t b_full_begin = da_.Get("full_begin");
    uint64_t b_free_begin = da_.Get("free_begin");
    uint64_t b_free_size = da_.Get("free_size");
    uint64_t b_blocks_free = da_.Get("blocks_free");
    uint64_t b_block = da_.Get("block");
    uint64_t b_blocks = da_.Get("blocks");
    da_.DiscardContext();
    adjacent_ = a_disk == b_disk &&
                ((b_free_begin < a_free_begin && a_free_begin <= b_free_begin + b_free_size) ||
                 (a_free_begin < b_free_begin && b_free_begin <= a_free_begin + a_free_size));
    b_before_a_ = b_free_begin < a_free_begin;
    free_sectors_ = b_blocks_free * b_block;
    record_.used_b_after = Sub(b_blocks, b_blocks_free) * b_block;
    if (adjacent_) {
        uint64_t gap = b_before_a_ ? Sub(a_begin, a_free_begin) : Sub(b_full_begin, b_free_begin);
        free_sectors_ += gap + a_blocks_free * a_block;
    }
    return true;
}

bool Merge::Prepare() {
    da_.Set("id", holder_b_);
    sector_size_ = uint32_t(da_.Get("sector_size"));
    if (sector_size_ == 0) sector_size_ = 512;
    const uint64_t ss = sector_size_;
    if (mode_ == OperationMode::Execute || mode_ == OperationMode::Check) {
        ReadVolumeKinds();
        // The geometry is read through contexts of A and B, which are
        // flushed; a check must leave none of them in the journal (the
        // placement may align a partition anew, which the commit would then
        // carry out as a move).
        bool read;
        {
            UndoDaApi undo(da_, mode_ == OperationMode::Check);
            read = ReadMergeGeometry();
        }
        if (!read) {
            state_ = 15;
            return false;
        }
    }
    if (mode_ == OperationMode::Execute || mode_ == OperationMode::Estimate) {
        // Release both locks: the walk reads A, the run locks again.
        da_.Set("id", holder_a_);
        da_.ReleaseHolderLock();
        da_.Set("flush_cache", 1);
        da_.Set("id", holder_b_);
        da_.ReleaseHolderLock();
        da_.Set("flush_cache", 1);
        mount_a_.SetHolder(holder_a_);
        mount_b_.SetHolder(holder_b_);
        bool built = BuildPlan();
        UnmountBoth();
        RefreshRecord(record_);
        if (!built || list_->GetFailedCount() != 0) {
            state_ = 17;
            return false;
        }
        uint64_t need = ss * free_sectors_;
        // The space that leaves A joins B.
        if (adjacent_) need += Sub(list_->GetMovedBytes(), list_->GetUnfreedBytes());
        record_.used_b_after += list_->GetNeededBytes() / ss;
        if (b_type_ == 9 && record_.used_b_after > kFat16Limit / ss) need = 0;
        if (!CheckFreeSpace(need)) return false;
    }
    if (mode_ != OperationMode::Check) state_ = 0;
    return true;
}

bool Merge::Step() {
    bool normal = true;
    {
        ProgressScope scope(aggregator_, progress_, 0.9);
        for (;;) {
            int32_t s = GetState();
            if (!(s == 0 || s == 3 || s == 4 || s == 5 || s == 10 || s == 11 || s == 16)) {
                normal = false;
                break;
            }
            if (s == 3 || s == 4 || s == 5 || s == 16) {
                if (!AdjustMergeVolumes()) {
                    state_ = 16;
                    normal = false;
                    break;
                }
                state_ = 0;
            }
            scope.Report64(GetDoneWork(), GetTotalWork());
            if (!MoverListImpl::Step()) break;
        }
    }
    if (normal && state_ == 7) {
        // Entries failed or are unfinished: A still holds files, and
        // deleting it would lose them.
        state_ = 17;
    } else if (normal && state_ == 6) {
        ProgressScope scope(aggregator_, progress_, 1.0);
        if (!FinishMerge())
            state_ = 16;
        else if (mode_ == OperationMode::Execute && !ReadsBackWhole(holder_b_, uint64_t(b_type_)))
            // B grown over A's room, as the disk now has it: a step that
            // did not hold must not end in a success.
            state_ = 18;
    }
    return false;
}

bool Merge::AdjustMergeVolumes() {
    if (!adjacent_) {
        state_ = 16;
        return false;
    }
    if (!LockBothVolumes()) return false;
    if (!SelectContext(holder_a_)) {
        state_ = 16;
        return false;
    }
    uint64_t begin = da_.Get("begin");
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
    // B before A: A keeps its end and gives up its front.
    if (b_before_a_) da_.Set("begin", begin + size - minimum);
    if (da_.Get("is_context_filled") == 0 || !Commit(1.0)) {
        state_ = 16;
        return false;
    }
    if (!SelectContext(holder_b_)) {
        state_ = 16;
        return false;
    }
    uint64_t b_begin = da_.Get("begin");
    uint64_t b_size = da_.Get("size");
    uint64_t b_free_begin = da_.Get("free_begin");
    uint64_t b_free_size = da_.Get("free_size");
    if (!b_before_a_) {
        da_.Set("begin", b_free_begin);
        da_.Set("size", b_size + Sub(b_begin, b_free_begin));
    } else {
        da_.Set("size", Sub(b_free_size, Sub(b_begin, b_free_begin)));
    }
    if (da_.Get("is_context_filled") == 0 || !Commit(1.0)) {
        state_ = 16;
        return false;
    }
    // Both changed: the refresh renumbers them, and the move goes on
    // between them under the identifiers they had.
    if (!RefreshAndFindVolumes()) {
        state_ = 16;
        return false;
    }
    state_ = 0;
    return true;
}

bool Merge::FinishMerge() {
    // A is deleted and B grown below: both must hold what was written.
    if (!UnmountBoth()) return false;
    if (mode_ == OperationMode::Execute && !LockBothVolumes()) return false;
    da_.Set("id", holder_a_);
    uint64_t a_disk = da_.Get("disk");
    uint64_t a_begin = da_.Get("begin");
    uint64_t a_size = da_.Get("size");
    uint64_t a_blocks = da_.Get("blocks");
    uint64_t a_blocks_free = da_.Get("blocks_free");
    uint64_t a_block = da_.Get("block");
    // Every entry of A's plan finished (state 6), or this is a plan.
    da_.Set("delete", 0);
    if (!SelectContext(holder_b_)) return false;
    uint64_t b_disk = da_.Get("disk");
    const uint64_t b_cur_disk = da_.Get("cur_disk");
    uint64_t b_begin = da_.Get("begin");
    uint64_t b_size = da_.Get("size");
    uint64_t b_free_begin = da_.Get("free_begin");
    uint64_t b_free_size = da_.Get("free_size");
    bool adjacent =
        a_disk == b_disk && b_free_begin <= a_begin && a_begin < b_free_begin + b_free_size;
    bool b_before_a = b_begin < a_begin;
    // Plan mode journals no format of B: B keeps its files and takes A's.
    if (adjacent) {
        if (!b_before_a) {
            da_.Set("begin", a_begin);
            da_.Set("size", Sub(b_begin + b_size, a_begin));
        } else {
            da_.Set("begin", b_begin);
            da_.Set("size", Sub(a_begin + a_size, b_begin));
        }
    }
    if (da_.Get("is_context_filled") == 0) return false;
    if (mode_ == OperationMode::Execute) {
        if (!Commit(1.0)) return false;
        da_.RefreshDiskModel();
        // The refresh renumbers the holders it cannot place where they
        // lay, and the grown B no longer lies there: B is the partition that
        // now holds the middle of where B was, and it takes back the
        // identifier the journal's later commands select it by.
        const uint64_t b_middle = b_begin + b_size / 2;
        uint32_t b = FindPartitionHolding(b_cur_disk, b_middle);
        if (b == 0) return false;
        da_.KeepIdentifier(b, holder_b_);
        b = FindPartitionHolding(b_cur_disk, b_middle);
        if (b == 0) return false;
        holder_b_ = b;
    } else {
        da_.Set("flush", 0);
    }
    da_.Set("id", holder_b_);
    // The measures are the plan's; after a run the refreshed model has not
    // read B's grown file system yet (asking it would fail the command).
    if (mode_ == OperationMode::Execute) return true;
    uint64_t used_a = Sub(a_blocks, a_blocks_free);
    record_.used_b_after = used_a * a_block;
    free_sectors_ = Sub(da_.Get("blocks_free"), used_a) * a_block;
    return true;
}

uint32_t Merge::PlanInJournal() {
    MainOperation::PlanInJournal();
    return FinishMerge() ? holder_b_ : 0;
}

bool Merge::GetSetup(std::vector<uint8_t>& blob) {
    blob.clear();
    if (free_sectors_ > UINT32_MAX) {
        error_text_ = "the free space of the merge has more sectors than its setup can hold";
        return false;
    }
    std::vector<uint8_t> payload;
    Processor::Bytes::AppendLe32(payload, uint32_t(free_sectors_));
    blob = PackBlob(payload);
    return true;
}

bool Merge::SetSetup(const std::vector<uint8_t>& blob) {
    std::vector<uint8_t> payload;
    if (!UnpackBlob(blob, 9, payload)) {
        error_text_ = "the setup of the merge is not 4 bytes long";
        return false;
    }
    Processor::Bytes::ByteReader r(payload.data(), payload.size());
    free_sectors_ = r.Le32();
    return true;
}

bool Merge::GetResult(std::vector<uint8_t>& blob) {
    blob.clear();
    RefreshRecord(record_);
    std::vector<uint8_t> payload;
    for (uint32_t v : {record_.sparse, record_.symlinks, record_.encrypted, record_.compressed,
                       record_.unreadable})
        Processor::Bytes::AppendLe32(payload, v);
    Processor::Bytes::AppendLe64(payload, record_.used_b_after);
    Processor::Bytes::AppendLe64(payload, record_.journal_value);
    blob = PackBlob(payload);
    return true;
}

bool Merge::SetResult(const std::vector<uint8_t>& blob) {
    std::vector<uint8_t> payload;
    if (!UnpackBlob(blob, 41, payload)) {
        error_text_ = "the result of the merge is not 36 bytes long";
        return false;
    }
    Processor::Bytes::ByteReader r(payload.data(), payload.size());
    MergeRecord rec;
    rec.sparse = r.Le32();
    rec.symlinks = r.Le32();
    rec.encrypted = r.Le32();
    rec.compressed = r.Le32();
    rec.unreadable = r.Le32();
    rec.used_b_after = r.Le64();
    rec.journal_value = r.Le64();
    rec.objects = nullptr;
    record_ = rec;
    return true;
}

}  // namespace quarta_operation
