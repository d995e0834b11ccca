// The operations that change the hidden backup partition: increase,
// decrease and remove it (and, in create_service_partition.h, create it).
// They never touch a disk themselves: their plan goes into the
// disk-administration journal as ordinary parameter sets, each change first
// made as a trial, read back, and kept only when it took effect (the journal
// returned to the trial's mark in between). The commit of the layer carries
// the journal out later, with the boot configuration recorded before and
// repaired after it.
//
// Rules:
// - Sizes and positions are 64-bit sectors throughout; a sector size of 0
//   refuses the plan.
// - A request above the upper bound that ComputeLimits found is refused
//   (ComputeLimits runs first when it has not run), and a decrease below the
//   file system's smallest size is refused: a plan never leaves a partition
//   smaller than its file system needs.
// - Donors give or take room in proportion to their size; a share whose
//   divisor is 0 is no share, and no donor is ever planned below the size
//   that shrinking it reached in the trial.
// - A refused plan is returned to the "prepare" mark, so nothing of it stays
//   in the journal.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/browser_item.h"
#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_callback.h"
#include "processor/diskadm/da_objects.h"
#include "processor/diskadm/da_operation.h"

namespace DaProcessor {

// The values of the operation marks the plans set ("op_mark").
namespace SizeMark {
constexpr uint32_t kTrial = 0x4B52414D;    // "MARK"
constexpr uint32_t kPrepare = 0x50535A4F;  // "PrepareSizeOPeration"
}  // namespace SizeMark

// The messages of the titles.
namespace SizeMsg {
constexpr uint32_t kIncreaseTitle = 2259;
constexpr uint32_t kDecreaseTitle = 4265;
constexpr uint32_t kRemoveTitle = 4268;
}  // namespace SizeMsg

// A donor's share of `room` for its part `part` of `whole`, rounded down;
// 0 when whole is 0 (no donor can give or take anything).
uint64_t DonorShare(uint64_t part, uint64_t room, uint64_t whole);

class SizeOperation : public virtual Operation {
    PROCESSOR_INTERFACE(SizeOperation, Processor::IID::DaSizeOperation, Operation)
public:
    virtual bool ComputeLimits() = 0;
    virtual bool IsDonor() = 0;
    virtual bool SetTarget(const AutoRef<Holder>& holder) = 0;
    virtual bool SetTargetFromList(const std::vector<AutoRef<Holder>>& list) = 0;
    virtual AutoRef<Processor::Interface> GetEmptyReference() = 0;
    virtual AutoRef<Processor::Interface> GetTarget() = 0;
    virtual void ClearTarget() = 0;
    virtual bool AddDonor(const AutoRef<Holder>& holder) = 0;
    virtual bool AddDonors(const std::vector<AutoRef<Holder>>& list) = 0;
    virtual void ClearDonors() = 0;
    virtual bool GetDonors(std::vector<AutoRef<Partition>>& out) = 0;
    virtual bool LinuxFileSystemsChanged() = 0;
    virtual void SetSize(uint64_t bytes) = 0;
    virtual uint64_t GetSize() = 0;
    virtual uint64_t GetMinimumBytes() = 0;
    virtual uint64_t GetMaximumBytes() = 0;
    virtual uint64_t GetMinimumSectors() = 0;
    virtual uint64_t GetMaximumSectors() = 0;
    virtual uint32_t GetSectorSize() = 0;
    virtual void DiscardPlan() = 0;
    // Puts the plan into the journal behind the "prepare" mark.
    virtual bool PreparePlan() = 0;
    // Whether a plan of this operation is in the journal.
    virtual bool IsPrepared() = 0;
};

// Answers the "cannot lock now" question with "lock at the next restart",
// for this and every further holder of the plan, without asking anyone.
class SizeOperationCallback : public CallbackDelegator {
public:
    static constexpr int32_t kLockAtRestart = 4;
    int32_t PartitionBusy(uintptr_t context, uint32_t reason,
                          const Processor::String& description) override;
};

class SizeOperationImpl : public OperationImpl,
                          public virtual SizeOperation,
                          public virtual Processor::TextInterface {
    PROCESSOR_IMPLEMENTS(SizeOperation, Operation, DaNativeBatch, Processor::BatchDummyInterface,
                         Processor::TextInterface)
public:
    SizeOperationImpl();
    ~SizeOperationImpl() override;

    bool ComputeLimits() override { return true; }
    bool IsDonor() override;
    bool SetTarget(const AutoRef<Holder>& holder) override;
    bool SetTargetFromList(const std::vector<AutoRef<Holder>>& list) override;
    AutoRef<Processor::Interface> GetEmptyReference() override { return {}; }
    AutoRef<Processor::Interface> GetTarget() override;
    void ClearTarget() override;
    bool AddDonor(const AutoRef<Holder>& holder) override;
    bool AddDonors(const std::vector<AutoRef<Holder>>& list) override;
    void ClearDonors() override { donors_.clear(); }
    bool GetDonors(std::vector<AutoRef<Partition>>& out) override;
    bool LinuxFileSystemsChanged() override { return linux_changed_; }
    void SetSize(uint64_t bytes) override { requested_ = bytes; }
    uint64_t GetSize() override { return requested_; }
    uint64_t GetMinimumBytes() override;
    uint64_t GetMaximumBytes() override;
    uint64_t GetMinimumSectors() override { return lower_; }
    uint64_t GetMaximumSectors() override { return upper_; }
    uint32_t GetSectorSize() override;
    void DiscardPlan() override;
    bool PreparePlan() override;
    bool IsPrepared() override { return prepared_; }

    // The operation's steps as the commit object calls them.
    bool Record() override;
    bool CommitBatch(const AutoRef<Commit>& commit) override;
    void Cancel() override;
    uint32_t GetWeight() override { return 100; }
    bool GetText(uint32_t kind, Processor::String& out, uint32_t extra) override;
    virtual bool GetTitleText(uint32_t kind, Processor::String& out);

    // The file-system code MakeRoom found able to hold the largest size.
    uint32_t ChosenFileSystem() const { return chosen_fs_; }

protected:
    // The plan of the operation (inside the callback frame).
    virtual bool Plan() = 0;
    virtual uint32_t TitleMessage() const = 0;
    virtual const char16_t* TitleFallback() const = 0;

    // Sets the lock; false when the layer refuses it.
    static bool LockDisk();
    static bool LockPartition();
    // The identity of the target (partition or disk).
    uint32_t TargetDiskId();
    uint32_t TargetPartitionId();
    bool HasTarget() const { return bool(target_partition_) || bool(target_disk_); }
    // N: the requested size in sectors; false when the sector size is 0.
    bool RequestedSectors(uint64_t& n);

    // Planning steps.
    static void ReturnToMark();
    // A plan starts with the context flushed, tmp mode off and the prepare
    // mark set; abandoning it returns to the mark, switches tmp mode back
    // on and answers false.
    static void StartPlan();
    static bool AbandonPlan();
    static void Mark(uint32_t label);
    static da_value Get(uint32_t id);
    static void Set(uint32_t id, da_value v);
    void SortOnTargetDisk();
    void BeginWalk();
    uint32_t CountPartitions();
    void SelectPartition(uint32_t n);
    uint64_t FindLastFreeBegin();
    void OpenPlanContext();
    static void OpenChangeContext();
    bool TryMoveBegin(uint64_t b);
    // The trial of one partition's change: a move to `begin` (when set) and
    // a resize to `size` (when set); direct sets both directly.
    struct Change {
        bool move = false;
        uint64_t begin = 0;
        bool resize = false;
        uint64_t size = 0;
        bool direct = false;
    };
    template <class F>
    void TrialStep(uint32_t n, F make_change);
    // Whether the selected donor may shrink, and to what.
    bool ShrinkTarget(uint64_t& t);
    uint64_t MakeRoom(int64_t k, uint32_t count, bool shrink);
    bool PackAround(const std::vector<uint64_t>& c, uint32_t k, bool inserted);
    void ApplyLayout(uint32_t count, const std::vector<uint64_t>& d, const std::vector<uint64_t>& c,
                     uint32_t n);
    static uint64_t Share(uint64_t part, uint64_t room, uint64_t whole) {
        return DonorShare(part, room, whole);
    }
    // Traces why a plan was refused; false.
    static bool Refuse(const char16_t* why);

    AutoRef<Partition> target_partition_;
    AutoRef<Disk> target_disk_;
    std::vector<AutoRef<Partition>> donors_;
    uint64_t requested_ = 0;
    uint64_t upper_ = 0;
    uint64_t lower_ = 0;
    uint32_t sector_size_ = 0;
    uint32_t chosen_fs_ = 0;
    // The target's own file-system code and its largest size, as MakeRoom
    // found them before trying the compatible types.
    uint32_t own_fs_ = 0;
    uint64_t own_maximum_ = 0;
    bool prepared_ = false;
    bool linux_changed_ = false;
    bool limits_computed_ = false;
};

class IncreaseImpl : public SizeOperationImpl {
public:
    bool ComputeLimits() override;

protected:
    bool Plan() override;
    // Sets the target's file system to the chosen compatible type when its
    // own cannot reach nsec sectors (FAT16 to FAT32).
    void ConvertTarget(uint64_t nsec);
    uint32_t TitleMessage() const override { return SizeMsg::kIncreaseTitle; }
    const char16_t* TitleFallback() const override { return u"Increase Size"; }
};

class Decrease : public virtual SizeOperation {
    PROCESSOR_INTERFACE(Decrease, Processor::IID::DaDecrease, SizeOperation)
};

class DecreaseImpl : public SizeOperationImpl, public virtual Decrease {
    PROCESSOR_IMPLEMENTS(Decrease, SizeOperation, Operation, DaNativeBatch,
                         Processor::BatchDummyInterface, Processor::TextInterface)
public:
    bool ComputeLimits() override;
    bool IsDonor() override;

protected:
    bool Plan() override;
    uint32_t TitleMessage() const override { return SizeMsg::kDecreaseTitle; }
    const char16_t* TitleFallback() const override { return u"Decrease Qorvane Lockzone"; }
};

class DeleteServicePartitionImpl : public SizeOperationImpl {
protected:
    bool Plan() override;
    uint32_t TitleMessage() const override { return SizeMsg::kRemoveTitle; }
    const char16_t* TitleFallback() const override { return u"Remove Qorvane Lockzone"; }
};

AutoRef<SizeOperation> CreateIncreaseOperation();
AutoRef<SizeOperation> CreateDecreaseOperation();
AutoRef<SizeOperation> CreateRemoveOperation();

}  // namespace DaProcessor
