/*
 * Runs the steps shared by operations that move files between volumes A and B. Evaluate and
 * Execute set the mode, call the derived Prepare and read the outcome from state_; Execute then
 * repeats Step until it answers false. Values come from da_ for the holder selected last, so a
 * caller must select again after a helper that walks the partitions. A partition change follows a
 * fixed order: LockBothVolumes, SelectContext, the new values, Commit, then RefreshAndFindVolumes,
 * because the refresh renumbers the holders.
 */
#include "storage/filemove/main_operation.h"

#include <algorithm>
#include <string>

#include "processor/byte_order.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "storage/disk_hooks.h"
#include "storage/filemove/mover_objects.h"
#include "storage/volume_local_dir.h"

namespace quarta_operation {

namespace {

// The selection mark of ReadVolumeKinds.
constexpr uint64_t kKindsMark = 172;

bool KeepsHardLinks(uint64_t type) {
    return type == 4 || type == 5 || type == 7;  // ext3, ext2, NTFS
}

// Saves and clears the hooks that must not fire while a run commits its
// own changes; restores them in the same order on every path.
class HookSuspension {
public:
    // The initializers read the old hooks before the body clears them; the other way round, the
    // destructor would restore nulls.
    explicit HookSuspension(AdminState& s)
        : s_(s),
          begin_(s.GetOperationBeginHook()),
          progress_(s.GetProgressHook()),
          lock_progress_(DiskHooks::GetLockProgress()) {
        s_.SetOperationBeginHook(nullptr);
        s_.SetProgressHook(nullptr);
        DiskHooks::SetLockProgress(nullptr);
    }
    ~HookSuspension() {
        s_.SetOperationBeginHook(begin_);
        s_.SetProgressHook(progress_);
        DiskHooks::SetLockProgress(lock_progress_);
    }

private:
    AdminState& s_;
    AdminState::EventHook begin_;
    AdminState::ProgressHook progress_;
    DiskHooks::LockProgress lock_progress_;
};

// The lock answer slot of LockAnswerGuard.
bool g_holding = false;
// Null while no guard is alive, or when no question hook was installed before the guard.
DiskHooks::VolumeLockQuestion g_saved = nullptr;

// Uninstalls itself before it answers, so a second refusal of the same lock does not get "close
// users" again and cannot loop on it.
int32_t AnswerCloseUsers(uintptr_t, uint32_t, const Processor::String&) {
    DiskHooks::SetVolumeLockQuestion(nullptr);
    return DiskHooks::kVolumeLockCloseUsers;
}

}  // namespace

// The length word counts itself and the closing zero byte: a 4-byte payload gives a blob of 9
// bytes that begins 09 00 00 00, a 36-byte payload one of 41.
std::vector<uint8_t> PackBlob(const std::vector<uint8_t>& payload) {
    // Sized once and filled in place: growing a four-byte vector by the
    // payload trips GCC's bounds warning in release builds.
    std::vector<uint8_t> blob(payload.size() + 5, 0);
    const uint32_t length = uint32_t(blob.size());
    for (int i = 0; i < 4; ++i) blob[size_t(i)] = uint8_t(length >> (8 * i));
    std::copy(payload.begin(), payload.end(), blob.begin() + 4);
    return blob;
}

bool UnpackBlob(const std::vector<uint8_t>& blob, uint32_t length_word,
                std::vector<uint8_t>& payload) {
    // The size must match the caller's word before the bytes are read; 5 is the size of a blob
    // with an empty payload. On a false return the payload is left untouched.
    if (blob.size() < 5 || blob.size() != length_word) return false;
    uint32_t length = uint32_t(blob[0]) | uint32_t(blob[1]) << 8 | uint32_t(blob[2]) << 16 |
                      uint32_t(blob[3]) << 24;
    if (length != length_word) return false;
    // Drops the four length bytes and the closing byte, whose value is not checked.
    payload.assign(blob.begin() + 4, blob.end() - 1);
    return true;
}

LockAnswerGuard::LockAnswerGuard() {
    // A guard made inside another one does nothing: the outer one keeps the saved hook, which a
    // second save would overwrite with AnswerCloseUsers.
    if (g_holding) return;
    owner_ = true;
    g_holding = true;
    g_saved = DiskHooks::GetVolumeLockQuestion();
    DiskHooks::SetVolumeLockQuestion(&AnswerCloseUsers);
}

LockAnswerGuard::~LockAnswerGuard() {
    if (!owner_) return;
    if (g_saved) DiskHooks::SetVolumeLockQuestion(g_saved);
    g_saved = nullptr;
    g_holding = false;
}

// The base is constructed before the two mounters, so at that point their addresses may be stored
// but not used.
MainOperation::MainOperation(AdminState& state, ProgressCallback progress)
    : MoverListImpl(&mount_a_, &mount_b_), da_(state), progress_(std::move(progress)) {
    // A starts as the holder selected when the operation is made, so the caller selects it first.
    // Merge then takes this one as B and gets A as an argument.
    holder_a_ = uint32_t(da_.Get("id"));
}

MainOperation::~MainOperation() {
    // The mounters are members of this class and are destroyed before the base; the inherited list
    // goes first, while they still exist.
    list_.reset();
    ReleaseMoveBuffers();
}

uint32_t MainOperation::Evaluate(bool check) {
    mode_ = check ? OperationMode::Check : OperationMode::Estimate;
    da_.Progress(holder_a_, 0, 0, 1);
    bool ok = Prepare();
    uint32_t result;
    const ResultRecord* record = GetResultRecord();
    // Tested before the state, so in an estimate encrypted files decide the answer even when
    // Prepare succeeded or space was short too.
    if (mode_ == OperationMode::Estimate && record && record->encrypted != 0) {
        state_ = 2;
        result = EvaluateError::Encrypted;
    } else if (state_ == 13) {
        // States 10 to 13 are set by CheckFreeSpace; another reason for a false Prepare, such as
        // Merge's 15 or 17, ends as Failed.
        result = EvaluateError::BelowMinimum;
    } else if (state_ >= 10 && state_ <= 12) {
        result = EvaluateError::ShortOfReserve;
    } else {
        result = ok ? EvaluateError::None : EvaluateError::Failed;
    }
    da_.Progress(holder_a_, 0, 1, 1);
    return result;
}

uint32_t MainOperation::PlanInJournal() {
    mode_ = OperationMode::Plan;
    const ResultRecord* record = GetResultRecord();
    // The count may come from a result loaded earlier, as no plan is built here. Merge calls this
    // first and then journals its own commands.
    if (record && record->unreadable != 0) da_.LockFlaggedHolder(holder_a_);
    return 0;
}

uint32_t MainOperation::Execute() {
    // Declared first so that the hooks stay cleared through Prepare and the steps, and come back
    // on either return.
    HookSuspension suspended(da_);
    mode_ = OperationMode::Execute;
    da_.Progress(holder_a_, 0, 0, 1);
    bool ok = Prepare();
    da_.Progress(holder_a_, 0, 1, 1);
    if (ok) {
        ReadVolumeKinds();
        while (Step()) {
        }
    }
    // States 6 and 7 both count as a finished run here; a derived Step that cannot accept 7 must
    // replace it, as Merge does with 17.
    if (state_ == 6 || state_ == 7) return holder_b_;
    da_.ReportRunFailure(holder_a_, GetCommandId(), state_);
    return 0;
}

void MainOperation::ReadVolumeKinds() {
    mount_a_.SetHolder(holder_a_);
    mount_b_.SetHolder(holder_b_);
    flags_.hard_links = true;
    flags_.counts_allocation = false;
    uint64_t type[2] = {0, 0}, block[2] = {0, 0};
    uint32_t ids[2] = {holder_a_, holder_b_};
    for (int i = 0; i < 2; ++i) {
        // A holder of 0 keeps type 0 and has no say in hard_links.
        if (ids[i] == 0) continue;
        SelectionGuard keep(da_, kKindsMark);
        da_.Set("id", ids[i]);
        type[i] = da_.Get("fs");
        block[i] = da_.Get("block");
        if (!KeepsHardLinks(type[i])) flags_.hard_links = false;
    }
    // Merge uses this for its size limit and for the kind ReadsBackWhole expects; 0, when there is
    // no B, turns that kind check off.
    b_type_ = int32_t(type[1]);
    if (ids[0] != 0 && ids[1] != 0) {
        bool ext = type[0] == 4 || type[0] == 5;
        // Types 9 and 10 never count as the same file system, even when equal. For ext volumes A's
        // block may not exceed B's: 1024 to 4096 passes, 4096 to 1024 does not.
        flags_.same_file_system = type[0] == type[1] && type[0] != 9 && type[0] != 10 &&
                                  mount_a_.IsDirectAccess() == mount_b_.IsDirectAccess() &&
                                  (!ext || block[0] <= block[1]);
    } else {
        flags_.same_file_system = false;
    }
}

// The need is the reserve percentage of the moved bytes plus one, on top of the fixed 24117248.
// With 10 percent of 1000000 moved, need is 100001: state 0 takes 24217249 free bytes, state 10
// (half the need) 24167248, state 11 (a quarter) 24142248. Less gives 12, and less than the fixed
// part 13.
bool MainOperation::CheckFreeSpace(uint64_t free_bytes) {
    uint64_t moved = list_ ? list_->GetMovedBytes() : 0;
    long double need_f =
        static_cast<long double>(GetReservePercent()) * static_cast<long double>(moved) / 100.0L +
        1.0L;
    // Converting a floating value beyond the 64-bit range is undefined, so it is capped first.
    uint64_t need = need_f >= 18446744073709551615.0L ? UINT64_MAX : uint64_t(need_f);
    const uint64_t r = kMoveReserveBytes;
    auto at_least = [free_bytes, r](uint64_t n) {
        // free >= n + r without overflow.
        return free_bytes >= r && free_bytes - r >= n;
    };
    if (free_bytes < r) {
        state_ = 13;
        return false;
    }
    if (at_least(need)) {
        state_ = 0;
        return true;
    }
    if (at_least(need >> 1))
        state_ = 10;
    else if (at_least(need >> 2))
        state_ = 11;
    else
        state_ = 12;
    return false;
}

void MainOperation::RefreshRecord(ResultRecord& record) {
    // Without a list the record keeps its values, so a result loaded by SetResult is not wiped
    // when GetResult refreshes it.
    if (!list_) return;
    record.objects = list_->GetObjectsList();
    record.sparse = list_->GetSparseCount();
    record.symlinks = list_->GetSymlinkCount();
    record.encrypted = list_->GetEncryptedCount();
    record.compressed = list_->GetCompressedCount();
    record.unreadable = list_->GetUnreadableCount();
}

bool MainOperation::Commit(double weight) {
    // Outside a run the flush changes no lock and no cache, and reports no progress.
    if (mode_ != OperationMode::Execute) return da_.Set("flush", 0) != 0;
    bool flushed;
    {
        CommitProgressScope scope(da_, aggregator_, progress_, weight);
        flushed = da_.Set("flush", 0) != 0;
    }
    // Done whether or not the flush succeeded. Both calls act on the selected holder, so the
    // changed volume must still be selected.
    da_.ReleaseHolderLock();
    da_.Set("flush_cache", 1);
    return flushed;
}

bool MainOperation::UnmountBoth() {
    // Two separate statements: joined by && directly, a failure of A would leave B mounted.
    const bool a = mount_a_.Unmount();
    const bool b = mount_b_.Unmount();
    return a && b;
}

bool MainOperation::LockBothVolumes() {
    // A volume whose moved files are not all written must not be resized.
    if (!UnmountBoth()) {
        state_ = 5;
        return false;
    }
    for (uint32_t id : {holder_a_, holder_b_}) {
        da_.Set("id", id);
        da_.Set("flush_cache", 1);
        uint64_t locked;
        {
            // One guard per volume: its answer is spent at the first refusal, so a guard around
            // the loop would leave none for B after A used it.
            LockAnswerGuard answer;
            locked = da_.Set("lock", 1);
        }
        if (locked == 0) {
            state_ = 5;
            return false;
        }
    }
    return CloseTableDrivers();
}

bool MainOperation::CloseTableDrivers() {
    // A and B are changed next and may keep their identifiers: a driver the
    // volume table opened before must not be handed out after the change,
    // nor write its cache over the changed volume.
    for (uint32_t id : {holder_a_, holder_b_}) {
        // Zero stands for a volume that does not exist, so it has no driver to close.
        if (id == 0) continue;
        if (Common::Error e = ReleaseVolumeLocalDriver(id)) {
            // Another user (a drive of a mounter, an open folder) still
            // reads the volume through that driver: nothing is changed.
            Processor::Trace::dispatch(
                4, 0, e.Code(),
                Processor::String::FromUtf8("Split/merge: a volume is in use through its driver "
                                            "and is not changed"));
            Processor::Trace::dispatchError(4, e);
            state_ = 5;
            return false;
        }
    }
    return true;
}

// Takes the lowest start, not the first one met: from sector 1000, partitions starting at 500,
// 3000 and 1500 give the one at 1500. The selection ends wherever the walk stopped.
uint32_t MainOperation::FindPartitionFrom(uint64_t sector) {
    da_.Set("id", holder_a_);
    // Read while A is still selected; clearing the id next puts the walk at the start of that
    // disk.
    uint64_t disk = da_.Get("cur_disk");
    da_.Set("id", 0);
    da_.Set("cur_disk", disk);
    uint32_t found = 0;
    uint64_t best = UINT64_MAX;
    // The walk normally ends at holder 0; the bound stops a state that never gets there.
    for (int guard = 0; guard < 4096; ++guard) {
        da_.Set("next_disk", 0);
        if (da_.Get("holder") == 0) break;
        uint32_t id = uint32_t(da_.Get("id"));
        uint64_t begin = da_.Get("begin");
        if (da_.Get("is_partition") != 0 && id != holder_a_ && begin >= sector && begin < best) {
            best = begin;
            found = id;
        }
    }
    return found;
}

uint32_t MainOperation::FindPartitionHolding(uint64_t disk, uint64_t sector) {
    da_.Set("id", 0);
    da_.Set("cur_disk", disk);
    for (int guard = 0; guard < 4096; ++guard) {
        da_.Set("next_disk", 0);
        if (da_.Get("holder") == 0) break;
        uint64_t begin = da_.Get("begin");
        uint64_t size = da_.Get("size");
        // Subtracting instead of adding begin and size cannot overflow, as begin <= sector is
        // tested first. Begin 100 and size 50 hold sectors 100 to 149.
        if (da_.Get("is_partition") != 0 && begin <= sector && sector - begin < size)
            return uint32_t(da_.Get("id"));
    }
    return 0;
}

bool MainOperation::RefreshAndFindVolumes() {
    struct Where {
        uint32_t* id;
        bool known = false;
        uint32_t before = 0;
        uint64_t disk = 0, sector = 0;
    };
    // Points at the members themselves, so the searches below update holder_a_ and holder_b_
    // directly.
    Where where[2] = {{&holder_a_}, {&holder_b_}};
    bool found = true;
    for (Where& w : where) {
        if (*w.id == 0) continue;
        da_.Set("id", *w.id);
        if (da_.Get("holder") == 0) {
            *w.id = 0;
            found = false;
            continue;
        }
        w.known = true;
        w.before = *w.id;
        w.disk = da_.Get("cur_disk");
        // The middle still hits the volume if an edge shifts a little: begin 1000 and size 400
        // give sector 1200.
        w.sector = da_.Get("begin") + da_.Get("size") / 2;
    }
    // Both places must be noted before this call, since the old identifiers may name other holders
    // after it.
    da_.RefreshDiskModel();
    for (Where& w : where) {
        if (!w.known) continue;
        *w.id = FindPartitionHolding(w.disk, w.sector);
        if (*w.id == 0) {
            found = false;
            continue;
        }
        // A and B keep the identifiers the journal knows them by.
        da_.KeepIdentifier(*w.id, w.before);
        *w.id = FindPartitionHolding(w.disk, w.sector);
        // The identifier was just changed, so the second search confirms which one the volume now
        // has; 0 stays in the member as "lost".
        if (*w.id == 0) found = false;
    }
    // The mounters follow the new identifiers even when a volume was lost and its identifier is 0.
    mount_a_.SetHolder(holder_a_);
    mount_b_.SetHolder(holder_b_);
    return found;
}

bool MainOperation::ReadsBackWhole(uint32_t id, uint64_t kind) {
    // Traces the reason with the offending value and returns false, so each check can leave in one
    // statement.
    auto refuse = [&](const char* what, uint64_t value) {
        Processor::Trace::dispatch(
            4, 0, 0,
            Processor::String::FromUtf8(std::string("Split/merge: after the change the volume ") +
                                        std::to_string(id) + " " + what + " (" +
                                        std::to_string(value) + ")"));
        return false;
    };
    if (id == 0) return refuse("is not found", 0);
    da_.Set("id", id);
    if (da_.Get("holder") == 0) return refuse("is not found", 0);
    // What was read of its file system before is read again from the disk.
    da_.Set("flush_cache", 1);
    // Selected anew after the cache flush, so that the values below belong to this volume and a
    // holder that vanished is noticed.
    da_.Set("id", id);
    if (da_.Get("holder") == 0) return refuse("is not found", 0);
    const uint64_t fs = da_.Get("fs");
    const uint64_t size = da_.Get("size");
    const uint64_t fs_size = da_.Get("fs_size");
    const uint64_t fs_error = da_.Get("fs_error");
    // A kind of 0 means the caller knows none, and the comparison is skipped.
    if (kind != 0 && fs != kind) return refuse("holds no file system of its kind", fs);
    if (fs_error != 0) return refuse("holds a file system that does not read", fs_error);
    // A file system may be smaller than its partition: 900 in 1000 passes, while 0 or 1001 is
    // refused.
    if (fs_size == 0 || fs_size > size)
        return refuse("holds a file system that does not fit its partition", fs_size);
    if (!da_.EntryOnDisk(id)) return refuse("has no entry of its place in the disk's table", 0);
    return true;
}

// On true the context is open, and the caller must either flush it or discard it, as Merge does
// after only reading the geometry. On false it is already discarded.
bool MainOperation::SelectContext(uint32_t id) {
    da_.Set("id", id);
    // The holder's own extent, read before the context opens: an unplaced
    // context answers "not computed", and that error would keep it from
    // ever being placed.
    const uint64_t begin = da_.Get("begin");
    const uint64_t size = da_.Get("size");
    da_.Set("context", 0);
    if (da_.Get("is_context_filled") != 0) return true;
    // A state that places a context only once something is asked of it:
    // the same start and size again change nothing and place it.
    da_.Set("begin", begin);
    // Start and size are both given back, since the placement needs the whole extent.
    da_.Set("size", size);
    if (da_.Get("is_context_filled") != 0) return true;
    // A context that cannot be placed is never carried out by a later flush.
    da_.DiscardContext();
    return false;
}

}  // namespace quarta_operation
