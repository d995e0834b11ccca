// Mover lists: the objects of the source volume that a split or merge moves
// are collected into a move plan (walk order, excluded folders, what is
// recorded of each object), then moved one mover object at a time, each
// step reported back into the plan, hard links either made again on the
// target (both volumes keep them) or copied.
//
// The include, exclude and destination paths come from the journal and from
// batch texts: a path that is absolute, has a ".." component or passes
// through a symbolic link (or reparse point) of its volume is refused, and
// the plan is not built (state 2), so that a split never moves or deletes
// anything outside the volume. Work and byte counts are 64-bit throughout.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/deferred_flush.h"
#include "file/dir.h"
#include "storage/filemove/file_move_plan.h"
#include "storage/filemove/mover.h"

namespace quarta_operation {

class Mounter;
class MoverObjectBase;
struct ListedEntry;

// The three flag bytes the executor fills and the lists read.
struct MoverListFlags {
    bool counts_allocation = false;
    bool hard_links = false;
    bool same_file_system = false;
};

// One object that did not move, as the list reports it.
struct MoveFailure {
    std::u16string path;  // on the source
    int32_t object_state = 0;
    std::string text;
};

class SimpleMoverList {
public:
    SimpleMoverList(Mounter* a, Mounter* b, const MoverListFlags* flags);
    virtual ~SimpleMoverList();
    SimpleMoverList(const SimpleMoverList&) = delete;
    SimpleMoverList& operator=(const SimpleMoverList&) = delete;

    uint32_t GetSparseCount() const { return plan_.SparseCount(); }
    uint32_t GetSymlinkCount() const { return plan_.SymlinkCount(); }
    uint32_t GetEncryptedCount() const { return plan_.EncryptedCount(); }
    uint32_t GetCompressedCount() const { return plan_.CompressedCount(); }
    uint32_t GetUnreadableCount() const { return plan_.UnreadableCount(); }
    ObjectsList* GetObjectsList() { return plan_.GetObjectsList(); }
    uint32_t GetFailedCount() const { return plan_.GetFailedCount(); }
    uint32_t GetFinishedCount() const { return plan_.GetFinishedCount(); }
    uint32_t GetEntryCount() const { return plan_.GetEntryCount(); }
    uint64_t GetExaminedBytes() const { return examined_; }
    virtual uint64_t GetMovedBytes() = 0;
    virtual uint64_t GetNeededBytes() = 0;
    uint64_t GetDoneBytes() const { return done_ + current_; }
    virtual uint64_t GetUnfreedBytes() = 0;
    virtual uint64_t GetUnfreedNeeded() = 0;
    bool IsSameFileSystem() const { return flags_->same_file_system; }
    bool CountsAllocation() const { return flags_->counts_allocation; }
    virtual MoverObjectBase* CreateMover(const MoveJob& job) = 0;

    FileMovePlan& Plan() { return plan_; }
    const std::vector<MoveFailure>& Failures() const { return failures_; }

    // Records one object of the source (Algorithms of the list).
    // listed_folder: the source folder, open already (else it is opened).
    void AddObject(const std::u16string& source_folder, const std::u16string& name,
                   const std::u16string& target_folder, const std::u16string& target_name,
                   rio_dir* listed_folder = nullptr);
    // One step of the run; the list's state after it (0, 3, 4, 6, 7) and
    // whether more remains.
    bool Step(int32_t& state);

protected:
    Mounter* a_;
    Mounter* b_;

private:
    // A file copied whole, waiting for the sync of its target before its
    // source goes.
    struct Waiting {
        std::unique_ptr<MoverObjectBase> mover;
        MoveJob job;
        uint32_t index = 0;  // of its plan entry
    };
    // Copies wait until this many, or this many bytes, or until an object
    // other than a plain file is next (a folder's source goes only once
    // its files have gone), or the plan's end.
    static constexpr size_t kWaitingFiles = 4096;
    static constexpr uint64_t kWaitingBytes = uint64_t(1) << 30;

    MoverObjectBase* NextMover();
    void FinishMover(MoverObjectBase* mover);
    // The job's status and the failure from the object's final state;
    // false (nothing changed) when the state is not final.
    bool Conclude(MoverObjectBase* mover, MoveJob& job);
    bool SettleDue();
    // One sync of the target, then every waiting file settles and finishes.
    void SettleWaiting();

    FileMovePlan plan_;
    MoveJob job_;
    std::unique_ptr<MoverObjectBase> mover_;
    deferred_flush flush_;
    // How the kernel copies from the source volume to the target (a
    // CopyRoute value), learnt from the first file.
    int32_t copy_route_ = 0;
    std::vector<Waiting> waiting_;
    uint64_t waiting_bytes_ = 0;
    bool more_ = true;
    int32_t state_ = 0;
    uint64_t done_ = 0, current_ = 0, examined_ = 0;
    bool direct_access_ = false;
    const MoverListFlags* flags_;
    std::vector<MoveFailure> failures_;
    // Folder times as the walk found them (source path -> modification,
    // creation, access).
    std::map<std::u16string, std::array<int64_t, 3>> folder_times_;
};

class SimpleMoverListWithHardLink : public SimpleMoverList {
public:
    using SimpleMoverList::SimpleMoverList;
    uint64_t GetMovedBytes() override;
    uint64_t GetNeededBytes() override;
    uint64_t GetUnfreedBytes() override;
    uint64_t GetUnfreedNeeded() override;
    MoverObjectBase* CreateMover(const MoveJob& job) override;

private:
    std::map<uint64_t, std::u16string> first_names_;
};

class SimpleMoverListWithoutHardLink : public SimpleMoverList {
public:
    using SimpleMoverList::SimpleMoverList;
    uint64_t GetMovedBytes() override;
    uint64_t GetNeededBytes() override;
    uint64_t GetUnfreedBytes() override;
    uint64_t GetUnfreedNeeded() override;
    MoverObjectBase* CreateMover(const MoveJob& job) override;
};

class MoverList : public virtual Mover {
public:
    virtual void AddPath(const std::u16string& path) = 0;
    virtual void ExcludePath(const std::u16string& path) = 0;
    virtual int32_t GetState() = 0;
    virtual uint32_t Evaluate(bool check) = 0;
    virtual uint32_t PlanInJournal() = 0;
    virtual uint32_t Execute() = 0;
};

class MoverListImpl : public MoverList {
public:
    MoverListImpl(Mounter* a, Mounter* b);
    ~MoverListImpl() override;

    double GetReservePercent() override { return 3.0; }
    void SetReservePercent(double) override {}
    bool Prepare() override { return BuildPlan(); }
    bool Step() override;
    // 512-byte units.
    uint64_t GetTotalWork() override;
    uint64_t GetDoneWork() override;
    void AddPath(const std::u16string& path) override { include_.push_back(path); }
    void ExcludePath(const std::u16string& path) override { exclude_.push_back(path); }
    int32_t GetState() override { return state_; }
    uint32_t Evaluate(bool) override { return 0; }
    uint32_t PlanInJournal() override { return 0; }
    uint32_t Execute() override { return 0; }
    virtual bool MovesWholeVolume() { return false; }
    void SetDestinationFolder(const std::u16string& path) { destination_ = path; }
    void CreateList();

    bool BuildPlan();
    SimpleMoverList* List() { return list_.get(); }
    MoverListFlags& Flags() { return flags_; }
    // The path that made the last BuildPlan refuse, empty when none.
    const std::u16string& RefusedPath() const { return refused_; }
    void SetState(int32_t state) { state_ = state; }

protected:
    int32_t state_ = 1;
    std::unique_ptr<SimpleMoverList> list_;
    Mounter* a_;
    Mounter* b_;
    MoverListFlags flags_;
    std::vector<std::u16string> include_, exclude_;
    std::u16string destination_;
    std::u16string refused_;

private:
    void WalkRoot();
    void WalkPath(const std::u16string& path, const std::u16string& destination);
    void WalkFolder(const std::u16string& path, const std::u16string& destination);
    void WalkEntries(const std::u16string& path, const std::vector<ListedEntry>& entries,
                     const std::u16string& destination);
    rio_dir* OpenListedFolder(const std::u16string& path);
    bool Excluded(const std::u16string& path) const;
    // A path of the source in the target's separators.
    std::u16string TargetForm(std::u16string path);
};

}  // namespace quarta_operation
