// The disk-administration state as the split and merge executor sees it.
// The state lives above the storage layer; it installs an implementation of
// this interface (SetAdminState) and the executor reaches parameters,
// the journal, its hooks and the disk model only through it.
//
// Parameters are named as the state names them ("id", "size", "flush" ...);
// values are 64-bit (sector counts and pointers).
#pragma once

#include <cstdint>

namespace quarta_operation {

class AdminState {
public:
    // The hook types of the state that the executor replaces for a while.
    using CommitProgressHook = uint64_t (*)(uint32_t current, uint32_t total);
    using EventHook = uint64_t (*)(uint32_t event);
    using ProgressHook = void (*)(void* object, uint8_t flag, uint32_t current, uint32_t total);

    virtual ~AdminState() = default;
    virtual uint64_t Get(const char* name) = 0;
    virtual uint64_t Set(const char* name, uint64_t value) = 0;
    // Moves the journal cursor back to the last operation mark and rebuilds
    // the planned layout up to it.
    virtual void MoveCursorToMark() = 0;
    // Closes the open context without carrying it out or journaling it:
    // what was only read through it (a layout, a minimum) changes nothing.
    virtual void DiscardContext() = 0;

    virtual CommitProgressHook GetCommitProgressHook() = 0;
    virtual void SetCommitProgressHook(CommitProgressHook hook) = 0;
    virtual EventHook GetOperationBeginHook() = 0;
    virtual void SetOperationBeginHook(EventHook hook) = 0;
    virtual ProgressHook GetProgressHook() = 0;
    virtual void SetProgressHook(ProgressHook hook) = 0;
    // Calls the installed progress hook (none: nothing).
    virtual void Progress(uint32_t holder_id, uint8_t flag, uint32_t current, uint32_t total) = 0;
    // Reports a failed run through the state's error hook, with the
    // state's error of a move that could not be carried out; run_state is
    // the run's own (5: a volume could not be locked, or another user still
    // reads it through its driver; 18: a volume did not read back whole
    // from the disk after the run changed it).
    virtual void ReportRunFailure(uint32_t holder_id, uint32_t command_id, int32_t run_state) = 0;

    // The 64-byte label of the selected holder, and setting it.
    virtual void GetLabel(uint8_t (&label)[64]) = 0;
    virtual void SetLabel(const uint8_t (&label)[64]) = 0;

    // The storage side of the state.
    // Unlocks the current holder ("holder") with the mode mask 3.
    virtual void ReleaseHolderLock() = 0;
    // Accepts the planned changes on all computers and asks the kernel to
    // re-read the tables of the disks whose first sector was written.
    virtual void RefreshDiskModel() = 0;
    // Gives the holder holder_id the identifier it had before a refresh
    // (nothing when another holder has it already).
    virtual void KeepIdentifier(uint32_t holder_id, uint32_t identifier) = 0;
    // On the computer of the holder: locks (mode 2) the first holder whose
    // lock question asks for its users to be closed.
    virtual void LockFlaggedHolder(uint32_t holder_id) = 0;
    // Whether the partition table read from the holder's disk itself (not
    // the model's copy of it) has an entry with the holder's start and
    // size. A disk of another scheme than MBR answers true: its table is
    // not read here. False when the holder or its disk is gone, or the
    // table cannot be read.
    virtual bool EntryOnDisk(uint32_t holder_id) = 0;
};

// The installed state (null when none).
AdminState* GetAdminState();
AdminState* SetAdminState(AdminState* state);

// Saves the selection (push with a mark) and restores it (pop with the same
// mark, then flush) on every path.
class SelectionGuard {
public:
    SelectionGuard(AdminState& s, uint64_t mark) : s_(s), mark_(mark) { s_.Set("push", mark_); }
    ~SelectionGuard() {
        s_.Set("pop", mark_);
        s_.Set("flush", 0);
    }
    SelectionGuard(const SelectionGuard&) = delete;
    SelectionGuard& operator=(const SelectionGuard&) = delete;

private:
    AdminState& s_;
    uint64_t mark_;
};

}  // namespace quarta_operation
