#include "processor/backup/size_operation.h"

#include <algorithm>

#include "processor/catalogue.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/trace.h"

namespace DaProcessor {

namespace P = DaParam;
using Processor::String;

namespace {

// A walk never runs longer than this many holders (a model that keeps
// answering would otherwise loop for ever).
constexpr uint32_t kMaxWalk = 1u << 16;

// The module of the archive operations' trace events.
constexpr uint32_t kTraceModule = 11;
constexpr uint32_t kCodeRefused = 510;

// Registers the size callback for one plan and removes it on every path.
class CallbackFrame {
public:
    CallbackFrame() : callback_(new SizeOperationCallback) { callback_->Activate(); }
    ~CallbackFrame() { callback_->Deactivate(); }
    CallbackFrame(const CallbackFrame&) = delete;
    CallbackFrame& operator=(const CallbackFrame&) = delete;

private:
    AutoRef<SizeOperationCallback> callback_;
};

bool IsLinuxFs(uint64_t fs) {
    return fs >= DaFs::kReiser4 && fs <= DaFs::kXfs;
}

uint64_t Trunc(long double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0L) return UINT64_MAX;
    return uint64_t(v);
}

}  // namespace

int32_t SizeOperationCallback::PartitionBusy(uintptr_t, uint32_t, const String&) {
    return kLockAtRestart;
}

SizeOperationImpl::SizeOperationImpl() = default;

SizeOperationImpl::~SizeOperationImpl() {
    if (da_is_initialized()) {
        da_set_param(P::kDiscardRedo, 0);
        if (HasTarget()) {
            da_set_param(P::kCurDisk, TargetDiskId());
            da_set_param(P::kDiskLock, 0);
        }
    }
    donors_.clear();
    target_partition_.Reset();
    target_disk_.Reset();
}

da_value SizeOperationImpl::Get(uint32_t id) {
    return da_get_param(id);
}

void SizeOperationImpl::Set(uint32_t id, da_value v) {
    da_set_param(id, v);
}

void SizeOperationImpl::Mark(uint32_t label) {
    da_set_param(P::kOpMark, label);
}

void SizeOperationImpl::StartPlan() {
    Set(P::kFlush, 0);
    Set(P::kTmp, 0);
    Mark(SizeMark::kPrepare);
}

bool SizeOperationImpl::AbandonPlan() {
    ReturnToMark();
    Set(P::kTmp, 1);
    return false;
}

void SizeOperationImpl::ReturnToMark() {
    da_move_journal_cursor(false, false, 0);
}

bool SizeOperationImpl::LockDisk() {
    return da_set_param(P::kDiskLock, 1) != 0;
}

bool SizeOperationImpl::LockPartition() {
    return da_set_param(P::kLock, 1) != 0;
}

uint32_t SizeOperationImpl::TargetDiskId() {
    if (target_partition_) return target_partition_->DiskId();
    if (target_disk_) return target_disk_->DiskId();
    return 0;
}

uint32_t SizeOperationImpl::TargetPartitionId() {
    return target_partition_ ? target_partition_->PartitionId() : 0;
}

bool SizeOperationImpl::RequestedSectors(uint64_t& n) {
    const uint32_t ss = GetSectorSize();
    if (ss == 0) return false;
    n = requested_ / ss;
    return true;
}

bool SizeOperationImpl::IsDonor() {
    const da_value id = da_get_param(P::kId);
    if (id == 0) return false;
    for (const AutoRef<Partition>& d : donors_)
        if (d && d->PartitionId() == id) return true;
    return false;
}

bool SizeOperationImpl::SetTarget(const AutoRef<Holder>& holder) {
    if (!holder) return false;
    target_partition_ = holder.Query<Partition>();
    if (!target_partition_) target_disk_ = holder.Query<Disk>();
    return true;
}

bool SizeOperationImpl::SetTargetFromList(const std::vector<AutoRef<Holder>>& list) {
    if (list.empty()) return false;
    SetTarget(list.front());
    return true;
}

AutoRef<Processor::Interface> SizeOperationImpl::GetTarget() {
    if (!target_partition_) return {};
    return AutoRef<Processor::Interface>(target_partition_);
}

void SizeOperationImpl::ClearTarget() {
    target_partition_.Reset();
    target_disk_.Reset();
}

bool SizeOperationImpl::AddDonor(const AutoRef<Holder>& holder) {
    if (!holder) return false;
    if (AutoRef<Partition> p = holder.Query<Partition>()) donors_.push_back(p);
    return true;
}

bool SizeOperationImpl::AddDonors(const std::vector<AutoRef<Holder>>& list) {
    if (list.empty()) return false;
    for (const AutoRef<Holder>& h : list)
        if (AutoRef<Partition> p = h ? h.Query<Partition>() : AutoRef<Partition>())
            donors_.push_back(p);
    return true;
}

bool SizeOperationImpl::GetDonors(std::vector<AutoRef<Partition>>& out) {
    if (donors_.empty()) return false;
    out.insert(out.end(), donors_.begin(), donors_.end());
    return true;
}

uint64_t SizeOperationImpl::GetMinimumBytes() {
    // A 64-bit product of 64-bit sectors: refused (0) rather than wrapped.
    const uint64_t ss = sector_size_;
    if (ss && lower_ > UINT64_MAX / ss) return UINT64_MAX;
    return lower_ * ss;
}

uint64_t SizeOperationImpl::GetMaximumBytes() {
    const uint64_t ss = sector_size_;
    if (ss && upper_ > UINT64_MAX / ss) return UINT64_MAX;
    return upper_ * ss;
}

uint32_t SizeOperationImpl::GetSectorSize() {
    if (sector_size_ != 0) return sector_size_;
    return uint32_t(std::min<da_value>(da_get_param(P::kSectorSize), UINT32_MAX));
}

void SizeOperationImpl::DiscardPlan() {
    if (!prepared_) return;
    RollbackTo(SizeMark::kPrepare);
    prepared_ = false;
}

bool SizeOperationImpl::Record() {
    prepared_ = false;
    return OperationImpl::Record();
}

bool SizeOperationImpl::CommitBatch(const AutoRef<Commit>& commit) {
    prepared_ = false;
    return OperationImpl::CommitBatch(commit);
}

void SizeOperationImpl::Cancel() {
    // A plan still waiting in the journal is dropped; once it belongs to the
    // journal (recorded or committing) a cancel stops the run instead, and
    // touches nothing but the cancel flag, as any thread may.
    if (prepared_) {
        DiscardPlan();
        return;
    }
    OperationImpl::Cancel();
}

bool SizeOperationImpl::GetText(uint32_t kind, String& out, uint32_t) {
    return GetTitleText(kind, out);
}

bool SizeOperationImpl::GetTitleText(uint32_t kind, String& out) {
    if (kind != 1) return false;
    String title = Processor::MessageString(TitleMessage());
    if (title.isEmpty()) title = String(TitleFallback());
    out += title;
    return true;
}

bool SizeOperationImpl::PreparePlan() {
    CallbackFrame frame;
    prepared_ = false;
    if (!HasTarget()) return false;
    SortOnTargetDisk();
    return Plan();
}

void SizeOperationImpl::SortOnTargetDisk() {
    // The walks go through the layer's sorted list: it must be the list of
    // the target's disk, whatever another walk left behind.
    Set(P::kCurDisk, TargetDiskId());
    Set(P::kSortComputer, Get(P::kComputer));
    Set(P::kSortDisk, TargetDiskId());
}

// ---------------------------------------------------------------------------
// Walks and trials.

void SizeOperationImpl::BeginWalk() {
    // A change still open is carried into the planned layout first: the
    // walk reads the layout, and nothing is carried while "tmp" is set.
    if (Get(P::kContextOp) != 0) Set(P::kFlush, 0);
    Set(P::kPush, P::kStackMark);
    Set(P::kPush, P::kTmp);
    Set(P::kTmp, 1);
    Set(P::kCurrent, 0);
}

uint32_t SizeOperationImpl::CountPartitions() {
    BeginWalk();
    uint32_t count = 0;
    for (uint32_t guard = 0; guard < kMaxWalk; ++guard) {
        Set(P::kNextSort, 0);
        if (Get(P::kHolder) == 0) break;
        if (Get(P::kIsPartition) != 0) ++count;
    }
    Set(P::kPop, P::kStackMark);
    return count;
}

void SizeOperationImpl::SelectPartition(uint32_t n) {
    BeginWalk();
    uint32_t p = 0;
    bool found = false;
    for (uint32_t guard = 0; n != 0 && guard < kMaxWalk; ++guard) {
        Set(P::kNextSort, 0);
        if (Get(P::kHolder) == 0) break;
        if (Get(P::kIsPartition) != 0 && ++p == n) {
            found = true;
            break;
        }
    }
    Set(P::kPop, P::kStackMark);
    if (found) Set(P::kId, Get(P::kId));
}

uint64_t SizeOperationImpl::FindLastFreeBegin() {
    BeginWalk();
    uint64_t begin = 0;
    for (uint32_t guard = 0; guard < kMaxWalk; ++guard) {
        Set(P::kNextSort, 0);
        if (Get(P::kHolder) == 0) break;
        if (Get(P::kIsFree) != 0) begin = Get(P::kBegin);
    }
    Set(P::kPop, P::kStackMark);
    return begin;
}

void SizeOperationImpl::OpenPlanContext() {
    // The layer carries every partition in a change context that knows its
    // file system; a partition that is no donor is only ever moved in it.
    OpenChangeContext();
}

void SizeOperationImpl::OpenChangeContext() {
    Set(P::kContext, 0);
    // The layer places a change context once something was asked of it:
    // asking for the size it has places it without changing anything.
    if (Get(P::kIsContext) != 0 && Get(P::kIsContextFilled) == 0) Set(P::kSize, Get(P::kSize));
}

bool SizeOperationImpl::TryMoveBegin(uint64_t b) {
    Mark(SizeMark::kTrial);
    const bool had_context = Get(P::kIsContext) != 0;
    if (!had_context) OpenPlanContext();
    const uint64_t a = Get(P::kFullBegin);
    bool moved = false;
    if (b != a) {
        Set(P::kBegin, b);
        moved = Get(P::kFullBegin) != a;
    }
    ReturnToMark();
    if (had_context) OpenPlanContext();
    if (moved) Set(P::kBegin, b);
    return moved;
}

template <class F>
void SizeOperationImpl::TrialStep(uint32_t n, F make_change) {
    SelectPartition(n);
    Mark(SizeMark::kTrial);
    OpenPlanContext();
    const Change ch = make_change();
    ReturnToMark();
    if (ch.move || ch.resize) {
        OpenPlanContext();
        if (ch.direct && ch.resize) Set(P::kSize, ch.size);
        if (ch.move) Set(P::kBegin, ch.begin);
        if (!ch.direct && ch.resize) Set(P::kSize, ch.size);
    }
}

bool SizeOperationImpl::ShrinkTarget(uint64_t& t) {
    if (!IsDonor()) return false;
    const uint64_t m = Get(P::kMinimum);
    const uint64_t s = Get(P::kSize);
    t = Trunc((long double)m * 1.1L);
    return !(s <= t || Get(P::kFs) == DaFs::kLinuxSwap);
}

uint64_t SizeOperationImpl::MakeRoom(int64_t k, uint32_t count, bool shrink) {
    const uint64_t target_id = k < 0 ? uint64_t(-k) : 0;
    // Left pass: to the front of their regions.
    for (uint32_t i = 1; i <= count; ++i) {
        if (k >= 0 && i > uint64_t(k)) break;
        SelectPartition(i);
        if (k < 0 && Get(P::kId) == target_id) break;
        TrialStep(i, [&] {
            Change ch;
            const uint64_t b = Get(P::kFreeBegin);
            ch.move = TryMoveBegin(b);
            ch.begin = b;
            uint64_t t = 0;
            if (shrink && ShrinkTarget(t)) {
                const uint64_t s = Get(P::kSize);
                Set(P::kSize, t);
                ch.resize = Get(P::kSize) != s;
                ch.size = t;
            }
            return ch;
        });
    }
    // Right pass: to the back of their regions.
    for (uint32_t j = count; j >= 1; --j) {
        if (k >= 0 && j <= uint64_t(k)) break;
        SelectPartition(j);
        if (k < 0 && Get(P::kId) == target_id) break;
        TrialStep(j, [&] {
            Change ch;
            uint64_t t = 0;
            const long double end =
                (long double)Get(P::kFreeBegin) + (long double)Get(P::kFreeSize);
            if (shrink && ShrinkTarget(t)) {
                const uint64_t m = Get(P::kMinimum);
                const uint64_t s = Get(P::kSize);
                const uint64_t a = Get(P::kFullBegin);
                const uint64_t b = Trunc(end - (long double)m * 1.1L);
                Set(P::kSize, t);
                Set(P::kBegin, b);
                ch.direct = true;
                ch.resize = Get(P::kSize) != s;
                ch.size = t;
                ch.move = Get(P::kFullBegin) != a;
                ch.begin = b;
            } else {
                const uint64_t b = Trunc(end - (long double)Get(P::kSize));
                ch.move = TryMoveBegin(b);
                ch.begin = b;
            }
            return ch;
        });
    }
    // Find the room.
    BeginWalk();
    uint64_t result = 0;
    uint64_t p = 0;
    for (uint32_t guard = 0; guard < kMaxWalk; ++guard) {
        Set(P::kNextSort, 0);
        if (Get(P::kHolder) == 0) break;
        if (k >= 0) {
            if (Get(P::kIsFree) != 0 && p >= uint64_t(k)) {
                result = Get(P::kSize);
                break;
            }
            if (Get(P::kIsPartition) != 0) ++p;
            continue;
        }
        if (Get(P::kIsPartition) == 0 || Get(P::kId) != target_id) continue;
        OpenChangeContext();
        const uint32_t own = uint32_t(Get(P::kFs));
        chosen_fs_ = own_fs_ = own;
        uint64_t best = Get(P::kMaximum);
        own_maximum_ = best;
        const uint64_t free = Get(P::kFreeSize);
        if (free <= best) {
            result = free;
        } else {
            bool ended = false;
            for (uint32_t c = 0; c <= DaFs::kLinuxSwap && !ended; ++c) {
                if (!da_fs_types_compatible(own, c)) continue;
                Set(P::kFs, c);
                const uint64_t m = Get(P::kMaximum);
                if (m > best) {
                    best = m;
                    chosen_fs_ = c;
                    if (free <= best) {
                        result = free;
                        ended = true;
                    }
                }
            }
            if (!ended) result = best;
        }
        Set(P::kFlush, 0);
        break;
    }
    Set(P::kPop, P::kStackMark);
    return result;
}

bool SizeOperationImpl::PackAround(const std::vector<uint64_t>& c, uint32_t k, bool inserted) {
    const uint32_t count = CountPartitions();
    auto at = [&](uint64_t i) { return i < c.size() ? c[i] : 0; };
    for (uint32_t j = k; j >= 1; --j) {
        TrialStep(j, [&] {
            Change ch;
            if (IsDonor() && Get(P::kSize) != at(j)) {
                const uint64_t s = Get(P::kSize);
                Set(P::kSize, at(j));
                ch.resize = Get(P::kSize) != s;
                ch.size = at(j);
            }
            const uint64_t b = Trunc((long double)Get(P::kFreeBegin) +
                                     (long double)Get(P::kFreeSize) - (long double)at(j));
            ch.move = TryMoveBegin(b);
            ch.begin = b;
            return ch;
        });
    }
    for (uint32_t j = k + 2; j <= count; ++j) {
        TrialStep(j, [&] {
            Change ch;
            const uint64_t b = Get(P::kFreeBegin);
            ch.move = TryMoveBegin(b);
            ch.begin = b;
            const uint32_t x = inserted ? j - 1 : j;
            if (IsDonor() && Get(P::kSize) != at(x)) {
                const uint64_t s = Get(P::kSize);
                Set(P::kSize, at(x));
                ch.resize = Get(P::kSize) != s;
                ch.size = at(x);
            }
            return ch;
        });
    }
    return Get(P::kIsContextFilled) != 0;
}

void SizeOperationImpl::ApplyLayout(uint32_t count, const std::vector<uint64_t>& d,
                                    const std::vector<uint64_t>& c, uint32_t n) {
    linux_changed_ = false;
    auto at = [](const std::vector<uint64_t>& v, uint32_t i) { return i < v.size() ? v[i] : 0; };
    auto note = [&] {
        if (IsLinuxFs(Get(P::kFs))) linux_changed_ = true;
    };
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        if ((IsDonor() || i == n) && at(c, i) < Get(P::kSize)) {
            Set(P::kSize, at(c, i));
            note();
        }
    }
    for (uint32_t i = 1; i <= count; ++i) {
        const uint32_t a = count + 1 - i;
        SelectPartition(i);
        if (at(d, i) < Get(P::kBegin) && TryMoveBegin(at(d, i))) note();
        SelectPartition(a);
        if (Get(P::kBegin) < at(d, a) && TryMoveBegin(at(d, a))) note();
    }
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        if ((IsDonor() || i == n) && Get(P::kSize) < at(c, i)) {
            Set(P::kSize, at(c, i));
            note();
        }
    }
}

uint64_t DonorShare(uint64_t part, uint64_t room, uint64_t whole) {
    if (whole == 0) return 0;
    return Trunc((long double)part * (long double)room / (long double)whole);
}

bool SizeOperationImpl::Refuse(const char16_t* why) {
    Processor::Trace::dispatch(Processor::Trace::Level::Error, kTraceModule, kCodeRefused,
                               String(why));
    return false;
}

// ---------------------------------------------------------------------------
// Increase.

bool IncreaseImpl::ComputeLimits() {
    CallbackFrame frame;
    upper_ = lower_ = 0;
    sector_size_ = 0;
    limits_computed_ = false;
    if (!target_partition_) return false;
    const uint32_t disk = TargetDiskId();
    const uint32_t id = TargetPartitionId();
    // Nothing before the mark reaches the journal.
    Set(P::kTmp, 1);
    SortOnTargetDisk();
    Set(P::kCurDisk, disk);
    if (Get(P::kDiskIsReadWrite) == 0 || !LockDisk()) return false;
    Set(P::kId, id);
    sector_size_ = uint32_t(std::min<da_value>(Get(P::kSectorSize), UINT32_MAX));
    OpenChangeContext();
    lower_ = Get(P::kFullSize);
    Set(P::kFlush, 0);
    // A zone whose change context the layer cannot place reads as 0
    // sectors: an enlargement from there would plan any smaller size.
    if (lower_ == 0) return false;
    Set(P::kSortDisk, disk);
    Set(P::kTmp, 0);
    Mark(SizeMark::kTrial);
    Set(P::kCurDisk, disk);
    upper_ = MakeRoom(-int64_t(id), CountPartitions(), true);
    Set(P::kTmp, 1);
    ReturnToMark();
    limits_computed_ = true;
    return lower_ < upper_;
}

bool IncreaseImpl::Plan() {
    if (requested_ == 0) return false;
    uint64_t nsec = 0;
    if (!RequestedSectors(nsec)) return Refuse(u"The disk's sector size is not known.");
    // The request must fit the room that moving and shrinking can open.
    if (!limits_computed_ && !ComputeLimits())
        return Refuse(u"The hidden partition cannot be enlarged on this disk.");
    if (nsec > upper_ || nsec < lower_ || nsec == 0)
        return Refuse(u"The size asked for is beyond what the disk and the donors can give.");
    const uint32_t disk = TargetDiskId();
    const uint64_t id = TargetPartitionId();
    StartPlan();
    Set(P::kCurDisk, disk);
    if (!LockDisk()) {
        return AbandonPlan();
    }
    Mark(SizeMark::kTrial);
    const uint32_t count = CountPartitions();
    MakeRoom(-int64_t(id), count, false);
    std::vector<uint64_t> a(count + 1), b(count + 1), c(count + 1), d(count + 1);
    uint64_t sum = 0;
    uint32_t n = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        a[i] = Get(P::kSize);
        d[i] = Get(P::kBegin);
        if (Get(P::kId) == id) {
            c[i] = nsec;
            n = i;
        } else {
            c[i] = a[i];
            sum += a[i];
        }
    }
    if (n == 0) {
        RollbackTo(SizeMark::kPrepare);
        Set(P::kTmp, 1);
        return false;
    }
    Set(P::kTmp, 1);
    SelectPartition(n);
    OpenChangeContext();
    const uint64_t t = Get(P::kFreeSize);
    const uint64_t region_end = Get(P::kFreeBegin) + t;
    Set(P::kFlush, 0);
    Set(P::kTmp, 0);
    // The region holds the size, but not behind the zone's first sector:
    // the zone moves towards the front just as far as it must (the layer
    // grows a partition only at its end).
    if (t >= nsec && d[n] + nsec > region_end) d[n] = region_end - nsec;
    if (t < nsec) {
        MakeRoom(-int64_t(id), count, true);
        uint64_t total = 0;
        for (uint32_t i = 1; i <= count; ++i) {
            SelectPartition(i);
            b[i] = Get(P::kSize);
            if (i != n) total += b[i];
        }
        const uint64_t whole = sum > total ? sum - total : 0;
        for (uint32_t i = 1; i <= count; ++i) {
            SelectPartition(i);
            if (i == n || !IsDonor()) continue;
            const uint64_t can = a[i] > b[i] ? a[i] - b[i] : 0;
            // Never below what the shrink reached.
            c[i] = a[i] - std::min(can, Share(can, nsec - t, whole));
        }
        uint64_t begin = 0;
        for (uint32_t i = 1; i < n; ++i) begin += c[i];
        SelectPartition(n);
        OpenChangeContext();
        ConvertTarget(nsec);
        Set(P::kBegin, begin);
        Set(P::kSize, nsec);
        PackAround(c, n - 1, false);
        for (uint32_t i = 1; i <= count; ++i) {
            SelectPartition(i);
            c[i] = Get(P::kSize);
            d[i] = Get(P::kBegin);
        }
    }
    ReturnToMark();
    LockDisk();
    ApplyLayout(count, d, c, n);
    SelectPartition(n);
    ConvertTarget(nsec);
    prepared_ = true;
    // The plan holds when the target reached the size in the planned
    // layout.
    SelectPartition(n);
    const bool reached = Get(P::kSize) >= nsec;
    Set(P::kTmp, 1);
    return reached;
}

void IncreaseImpl::ConvertTarget(uint64_t nsec) {
    // Only a size its own type cannot hold converts the file system: a
    // FAT16 that reaches the size stays FAT16.
    if (nsec <= own_maximum_ || chosen_fs_ == 0 || chosen_fs_ == own_fs_) return;
    // The conversion is carried with the resize in one change: the size
    // its own type clamped the target to is asked for again.
    OpenChangeContext();
    if (Get(P::kFs) != chosen_fs_) Set(P::kFs, chosen_fs_);
    if (Get(P::kSize) < nsec) Set(P::kSize, nsec);
}

// ---------------------------------------------------------------------------
// Decrease.

bool DecreaseImpl::IsDonor() {
    if (SizeOperationImpl::IsDonor()) return true;
    const da_value id = da_get_param(P::kId);
    return id != 0 && id == TargetPartitionId();
}

bool DecreaseImpl::ComputeLimits() {
    CallbackFrame frame;
    upper_ = lower_ = 0;
    sector_size_ = 0;
    limits_computed_ = false;
    if (!target_partition_) return false;
    Set(P::kTmp, 1);
    SortOnTargetDisk();
    Set(P::kCurDisk, TargetDiskId());
    if (Get(P::kDiskIsReadWrite) == 0 || !LockDisk()) return false;
    Set(P::kId, TargetPartitionId());
    sector_size_ = uint32_t(std::min<da_value>(Get(P::kSectorSize), UINT32_MAX));
    OpenChangeContext();
    upper_ = Get(P::kFullSize);
    lower_ = Get(P::kMinimum);
    Set(P::kFlush, 0);
    limits_computed_ = true;
    return lower_ < upper_;
}

bool DecreaseImpl::Plan() {
    if (requested_ == 0) return false;
    uint64_t nsec = 0;
    if (!RequestedSectors(nsec)) return Refuse(u"The disk's sector size is not known.");
    // Never below the file system's smallest size, never a growth.
    if (!limits_computed_ && !ComputeLimits())
        return Refuse(u"The hidden partition cannot be reduced on this disk.");
    if (nsec < lower_ || nsec > upper_ || nsec == 0)
        return Refuse(
            u"The size asked for is outside what the hidden partition's file system allows.");
    const uint64_t id = TargetPartitionId();
    StartPlan();
    Set(P::kCurDisk, TargetDiskId());
    Set(P::kSortDisk, Get(P::kCurDisk));
    if (!LockDisk()) {
        return AbandonPlan();
    }
    if (donors_.empty()) {
        Set(P::kId, id);
        OpenChangeContext();
        Set(P::kSize, nsec);
        const uint64_t end = Get(P::kFreeBegin) + Get(P::kFreeSize);
        Set(P::kBegin, end > nsec ? end - nsec : 0);
        Set(P::kTmp, 1);
        prepared_ = true;
        return true;
    }
    Mark(SizeMark::kTrial);
    const uint32_t count = CountPartitions();
    MakeRoom(-int64_t(id), count, false);
    std::vector<uint64_t> a(count + 1), c(count + 1), d(count + 1);
    uint64_t sum = 0;
    uint64_t freed = 0;
    uint32_t n = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        a[i] = c[i] = Get(P::kSize);
        if (Get(P::kId) == id) {
            OpenChangeContext();
            Set(P::kSize, nsec);
            Set(P::kBegin, Get(P::kFreeBegin));
            c[i] = nsec;
            n = i;
            const long double left = (long double)Get(P::kFreeBegin) +
                                     ((long double)Get(P::kFreeSize) - (long double)Get(P::kSize) -
                                      (long double)Get(P::kFullBegin));
            freed = Trunc(left);
        } else if (IsDonor()) {
            sum += a[i];
        }
    }
    if (n == 0) {
        RollbackTo(SizeMark::kPrepare);
        Set(P::kTmp, 1);
        return false;
    }
    for (uint32_t i = 1; i <= count; ++i) {
        if (i == n) continue;
        SelectPartition(i);
        if (IsDonor()) c[i] = a[i] + Share(a[i], freed, sum);
    }
    SelectPartition(n);
    Set(P::kSize, nsec);
    c[n] = Get(P::kSize);
    MakeRoom(0, count, false);
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        if (IsDonor())
            Set(P::kSize, c[i]);
        else
            OpenPlanContext();
        Set(P::kBegin, Get(P::kFreeBegin));
        d[i] = Get(P::kBegin);
    }
    ReturnToMark();
    LockDisk();
    ApplyLayout(count, d, c, n);
    prepared_ = true;
    SelectPartition(n);
    const uint64_t now = Get(P::kSize);
    const bool reached = now >= nsec && now < a[n];
    Set(P::kTmp, 1);
    return reached;
}

// ---------------------------------------------------------------------------
// Remove.

bool DeleteServicePartitionImpl::Plan() {
    if (!target_partition_) return false;
    StartPlan();
    Set(P::kCurDisk, TargetDiskId());
    Set(P::kSortDisk, Get(P::kCurDisk));
    Set(P::kId, TargetPartitionId());
    if (!LockPartition()) {
        return AbandonPlan();
    }
    Set(P::kDelete, 0);
    if (Get(P::kError) != 0) {
        return AbandonPlan();
    }
    if (donors_.empty()) {
        Set(P::kTmp, 1);
        prepared_ = true;
        return true;
    }
    if (!LockDisk()) {
        return AbandonPlan();
    }
    Mark(SizeMark::kTrial);
    const uint32_t count = CountPartitions();
    const uint64_t free = MakeRoom(count, count, false);
    std::vector<uint64_t> a(count + 1), c(count + 1), d(count + 1);
    uint64_t sum = 0;
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        a[i] = c[i] = Get(P::kSize);
        if (IsDonor()) sum += a[i];
    }
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        if (IsDonor()) c[i] = a[i] + Share(a[i], free, sum);
    }
    MakeRoom(0, count, false);
    for (uint32_t i = 1; i <= count; ++i) {
        SelectPartition(i);
        OpenPlanContext();
        Set(P::kBegin, Get(P::kFreeBegin));
        if (IsDonor()) Set(P::kSize, c[i]);
        d[i] = Get(P::kBegin);
    }
    ReturnToMark();
    LockDisk();
    ApplyLayout(count, d, c, 0);
    if (Get(P::kContextOp) != 0) Set(P::kFlush, 0);
    Set(P::kTmp, 1);
    prepared_ = true;
    return true;
}

AutoRef<SizeOperation> CreateIncreaseOperation() {
    return AutoRef<SizeOperation>(static_cast<SizeOperation*>(new IncreaseImpl));
}

AutoRef<SizeOperation> CreateDecreaseOperation() {
    return AutoRef<SizeOperation>(static_cast<SizeOperation*>(new DecreaseImpl));
}

AutoRef<SizeOperation> CreateRemoveOperation() {
    return AutoRef<SizeOperation>(static_cast<SizeOperation*>(new DeleteServicePartitionImpl));
}

}  // namespace DaProcessor
