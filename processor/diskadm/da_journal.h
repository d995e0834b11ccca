// The command journal: every command da_set_param journals, as (id, value),
// with the last-error code it gave when it was planned. Undo and redo move
// a cursor and rebuild the planned layout by replaying the commands before
// it; commit carries the journal out on the real disks.
#pragma once

#include <cstdint>
#include <vector>

#include "processor/diskadm/da_api.h"

namespace DaProcessor {

struct JournalNode {
    JournalNode* next = nullptr;
    JournalNode* prev = nullptr;
    uint32_t id = 0;
    da_value value = 0;  // owns the data of the ids that carry data
    uint32_t sequence = 0;
    uint32_t planned_error = 0;
    // The identifiers of the holders the command made, in the order the
    // model lists them, as of its last run: a replay or the commit makes
    // them again under new identifiers, and a later selection by one of
    // these reaches the holder made again.
    std::vector<uint32_t> made;
    // The disk that was current after the command when it was planned: a
    // replay that meets another disk there carries out another plan (a disk
    // walk over a disk that arrived meanwhile).
    uint32_t disk = 0;
    bool disk_known = false;
};

// Told before and after a commit carries the journal out.
class CommitObserver {
public:
    virtual ~CommitObserver() = default;
    virtual void BeforeCommit() {}
    virtual void AfterCommit() {}
};

// The outcome of a commit.
struct CommitResult {
    bool ok = true;
    bool cancelled = false;
    uint32_t failed_id = 0;     // the parameter id of the node that stopped it
    uint32_t failed_error = 0;  // the last-error code that command gave
    uint32_t executed = 0;      // nodes carried out
};

namespace Journal {

// The selection when the first command of the journal was planned: every
// replay and the commit start from it, so that they meet the commands in
// the state they were planned in.
struct StartSelection {
    int32_t computer_id = 0;
    uint32_t disk_id = 0;
    uint32_t holder_id = 0;
};
void SetStartSelection(const StartSelection& s);

// Appends (with the merging of repeated field changes) and answers the
// node's sequence number.
uint32_t Append(uint32_t id, da_value value, uint32_t planned_error,
                std::vector<uint32_t> made = {});
// The identifier a holder a journaled command made, selected by the
// identifier it had when planned, has now (any other identifier as it is).
da_value CurrentIdentifier(da_value id);
// The identifiers of every holder of the model, in the order it lists them.
std::vector<uint32_t> HolderIdentifiers();
// The holders in `after` that are not in `before`, in order.
std::vector<uint32_t> NewIdentifiers(const std::vector<uint32_t>& before,
                                     const std::vector<uint32_t>& after);
void DropRedoTail();
uint32_t Length();
JournalNode* Head();
JournalNode* Cursor();
JournalNode* Tail();
// Moves the cursor without a rebuild (the cursor moves of da_move_journal_cursor).
void SetCursor(JournalNode* n);
bool CursorAtEnd();
// Destroys every node and empties the operation list and the stack.
void Clear();
// Removes the check sections (137 nodes and what a nonzero one opens).
void DropCheckSections();
// A computer that was closed is never selected again. Each run of the
// journal that selects it and holds nothing but selections (up to the next
// choice of a computer) is dropped: a commit would stop at its selection.
// A run that holds a command on it stays, and its commit fails as it must.
// Nothing is dropped while a replay or the commit runs.
void DropSelectionsOfComputer(int32_t number, bool (*is_selection)(uint32_t id));
// During a replay: inserts before the node being replayed.
uint32_t InsertBeforeReplay(uint32_t id, da_value value);
uint32_t ReplaySequence();
// The sequence number the next appended node gets (a command that keeps
// something for its own replays keys it by this while it runs).
uint32_t NextSequence();

// Replays the journal (up to the cursor, or whole) with a replay kind.
void Replay(uint32_t kind, bool whole);
// Rebuilds the planned layout unless it is rebuilt already.
void Rebuild(uint32_t kind);
// The disks the commands other than selections were planned on (each
// once, in journal order).
std::vector<uint32_t> PlannedDisks();
// Whether the journal holds a command other than a selection.
bool PlansAnything();
// Rebuilds the planned layout over a model that was read again (devices
// came or went) and answers whether the plan still holds: every command up
// to the cursor met the disk it was planned on and gave the code it gave
// then (a selection that meets another layout is planned anew with it).
// The selection and the stack of the caller are kept.
bool Replan();

CommitResult Commit(CommitObserver* observer);

}  // namespace Journal

}  // namespace DaProcessor

// Cursor moves: absolute forward redoes all, absolute backward undoes all;
// relative moves go by operation marks (69 "op_mark").
void da_move_journal_cursor(bool forward, bool absolute, uint32_t count);
// Forward: the cursor is at the end; backward: no mark before the cursor.
bool da_journal_nothing_to_do(bool forward);
// The value of the (n + 1)-th mark after (at or after) the cursor, or before
// it; 0 when there is none.
da_value da_journal_operation_label(bool forward, uint32_t n);
DaProcessor::CommitResult da_commit_journal(DaProcessor::CommitObserver* observer);
