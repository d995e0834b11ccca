// The engine of the two partition operations that move files between
// volumes (splitting one volume into two, merging one into another): it
// mounts both volumes, builds and runs a move plan through its mover list,
// resizes, creates and deletes partitions through the administration
// state, and reports weighted progress to the callback it was given.
//
// Four modes: execute (1), check (2: tried on the planned layout and
// undone), estimate (3: plan built and sized) and plan in journal (4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/filemove/admin_state.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/move_progress.h"
#include "storage/filemove/mover_list.h"

namespace quarta_operation {

namespace OperationMode {
constexpr int32_t None = 0;
constexpr int32_t Execute = 1;
constexpr int32_t Check = 2;
constexpr int32_t Estimate = 3;
constexpr int32_t Plan = 4;
}  // namespace OperationMode

// Answers of Evaluate (error codes of the administration state).
namespace EvaluateError {
constexpr uint32_t None = 0;
constexpr uint32_t BelowMinimum = 32;  // free space below 23 MiB
constexpr uint32_t ShortOfReserve = 33;
constexpr uint32_t Encrypted = 36;
constexpr uint32_t Failed = 37;
}  // namespace EvaluateError

// Free space a run must keep in any case.
constexpr uint64_t kMoveReserveBytes = 24117248;

// The six words every result record begins with.
struct ResultRecord {
    ObjectsList* objects = nullptr;
    uint32_t sparse = 0;
    uint32_t symlinks = 0;
    uint32_t encrypted = 0;
    uint32_t compressed = 0;
    uint32_t unreadable = 0;
};

// The binary-value form of the administration state: a u32 length that
// counts itself, the payload, one further byte.
std::vector<uint8_t> PackBlob(const std::vector<uint8_t>& payload);
// The payload, or false when the blob's length word is not the one given.
bool UnpackBlob(const std::vector<uint8_t>& blob, uint32_t length_word,
                std::vector<uint8_t>& payload);

class MainOperation : public MoverListImpl {
public:
    MainOperation(AdminState& state, ProgressCallback progress);
    ~MainOperation() override;

    uint32_t Evaluate(bool check) override;
    uint32_t PlanInJournal() override;
    uint32_t Execute() override;
    virtual uint32_t GetJournalValue() { return 0; }
    // Blobs in the binary-value form; false (with ErrorText) when a value
    // does not fit its field, or a given blob is malformed.
    virtual bool GetSetup(std::vector<uint8_t>& blob) {
        blob.clear();
        return false;
    }
    virtual bool SetSetup(const std::vector<uint8_t>&) { return false; }
    virtual bool GetResult(std::vector<uint8_t>& blob) {
        blob.clear();
        return false;
    }
    virtual bool SetResult(const std::vector<uint8_t>&) { return false; }
    virtual const ResultRecord* GetResultRecord() { return nullptr; }
    virtual bool CheckFreeSpace(uint64_t free_bytes);
    virtual uint32_t GetCommandId() = 0;

    int32_t Mode() const { return mode_; }
    uint32_t HolderA() const { return holder_a_; }
    uint32_t HolderB() const { return holder_b_; }
    const std::string& ErrorText() const { return error_text_; }

protected:
    void ReadVolumeKinds();
    void RefreshRecord(ResultRecord& record);
    // "flush" of the state; in execute mode under a commit progress scope,
    // then the current holder's lock is released and its cache flushed.
    // False when the state refused or failed the change: nothing that
    // depends on it may follow (a grown A would overlap an unmoved B).
    bool Commit(double weight);
    bool LockBothVolumes();
    // Writes back and closes the volume table's drivers of A and B, so that
    // none opened before a change of their partitions is handed out after
    // it; a driver another user still holds stops the run (state 5).
    bool CloseTableDrivers();
    // False if either volume could not write what its driver held.
    bool UnmountBoth();
    // Selects a holder by id and opens a context; whether it is filled.
    bool SelectContext(uint32_t id);
    // A state that leaves no selection after a create: the id of the first
    // partition of A's disk that begins at or after the sector, other than
    // A; 0 when there is none.
    uint32_t FindPartitionFrom(uint64_t sector);
    // The partition of the disk (a "cur_disk" value) that holds the sector,
    // 0 if none: a holder renumbered by a refresh of the disk model.
    uint32_t FindPartitionHolding(uint64_t disk, uint64_t sector);
    // Refreshes the disk model, which renumbers the holders, and finds A
    // and B again by the middle of where each lay before; false when
    // either is no longer found (its id is then 0).
    bool RefreshAndFindVolumes();
    // After a change: the volume read again from the disk holds a file
    // system of the kind given (its file system read anew, its entry read
    // from the disk's own table), and the file system lies whole inside
    // the entry. False, with a trace naming what is wrong, otherwise: a run
    // that leaves less must not report success.
    bool ReadsBackWhole(uint32_t id, uint64_t kind);

    AdminState& da_;
    ProgressCallback progress_;
    Mounter mount_a_{0}, mount_b_{0};
    uint32_t holder_a_ = 0;
    uint32_t holder_b_ = 0;
    int32_t b_type_ = 0;
    ProgressAggregator aggregator_;
    int32_t mode_ = OperationMode::None;
    std::string error_text_;
};

// While it lives, the first volume lock refusal is answered "close the
// volume's users and retry"; later ones as if no hook were installed.
class LockAnswerGuard {
public:
    LockAnswerGuard();
    ~LockAnswerGuard();
    LockAnswerGuard(const LockAnswerGuard&) = delete;
    LockAnswerGuard& operator=(const LockAnswerGuard&) = delete;

private:
    bool owner_ = false;
};

}  // namespace quarta_operation
