// The command journal: append with merging, cursor moves, replay, rebuild
// and commit.
#include "processor/diskadm/da_journal.h"

#include <algorithm>
#include <exception>
#include <string>
#include <unordered_map>

#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_last_error.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_state.h"
#include "processor/diskadm/errors_diskadm.h"

#include "storage/da_computer.h"
#include "storage/stddisk.h"

namespace DaProcessor::Journal {

namespace {

JournalNode* g_head = nullptr;
JournalNode* g_tail = nullptr;
JournalNode* g_cursor = nullptr;  // first undone node; null: everything done
JournalNode* g_replay = nullptr;  // the node being replayed
uint32_t g_replay_sequence = 0;
uint32_t g_next_sequence = 0;
uint32_t g_length = 0;
StartSelection g_start;
// Whether every command of the last replay met the disk and gave the code
// it was planned with.
bool g_replay_faithful = true;
// Set while the plan is replayed over a model read again.
bool g_replanning = false;
// Every identifier a holder made by a journaled command had, to the one it
// has now (in memory only: the journal keeps the values it was given).
std::unordered_map<uint32_t, uint32_t> g_made_as;

// The holders the node made on this run stand for the ones it made before.
void NoteMade(JournalNode* n, const std::vector<uint32_t>& now) {
    const size_t k = std::min(n->made.size(), now.size());
    for (size_t i = 0; i < k; ++i) {
        const uint32_t was = n->made[i];
        if (was == now[i]) continue;
        for (auto& [from, to] : g_made_as)
            if (to == was) to = now[i];
        g_made_as[was] = now[i];
    }
    n->made = now;
}

void ApplyStartSelection() {
    da_state& s = State();
    s.computer_id = g_start.computer_id;
    s.disk_id = g_start.disk_id;
    SetCurrentHolder(nullptr);
    s.holder_id = g_start.holder_id;
}

void Unlink(JournalNode* n) {
    (n->prev ? n->prev->next : g_head) = n->next;
    (n->next ? n->next->prev : g_tail) = n->prev;
    n->next = n->prev = nullptr;
    --g_length;
}

void Destroy(JournalNode* n) {
    if (g_cursor == n) g_cursor = n->next;
    Unlink(n);
    da_free_data(n->id, n->value);
    if (n->id == DaParam::kUserProperty) DaHooks::CallPropertyRelease(n->sequence);
    delete n;
}

void LinkBefore(JournalNode* n, JournalNode* before) {
    n->next = before;
    n->prev = before ? before->prev : g_tail;
    (n->prev ? n->prev->next : g_head) = n;
    (before ? before->prev : g_tail) = n;
    ++g_length;
}

JournalNode* NewNode(uint32_t id, da_value value, uint32_t planned_error) {
    auto* n = new JournalNode;
    n->id = id;
    n->value = value;
    n->planned_error = planned_error;
    n->sequence = g_next_sequence++;
    return n;
}

// The selection a field command applies to (0: it merges with nothing).
uint32_t SelectionIdOf(uint32_t id) {
    switch (id) {
        case DaParam::kActive:
        case DaParam::kHidden:
        case DaParam::kLabel:
        case DaParam::kType:
        case DaParam::kIndex:
            return DaParam::kId;
        case DaParam::kLbaFlag:
            return DaParam::kCurDisk;
        default:
            return 0;
    }
}

// Drops everything from n on (n becomes the end).
void DropFrom(JournalNode* n) {
    while (n) {
        JournalNode* next = n->next;
        Destroy(n);
        n = next;
    }
}

void ResetPlannedView() {
    da_state& s = State();
    // A context left open is rebuilt by the commands that opened it.
    DiscardContext();
    s.operations.clear();
    s.op_current = 0;
    // The pending file operations are the journal's: each replay lists them
    // afresh.
    s.file_operations.clear();
    // The journal sets the user property again from its start value.
    s.user_property = 0;
    discard_planned_changes();
    GptPlan::Reset();
    // The rebuilt holders get their planned states again.
    da_rescan_holders(false, 0);
}

void ExecuteNode(JournalNode* n) {
    g_replay = n;
    g_replay_sequence = n->sequence;
    if (n->id == DaParam::kId) {
        da_set_param(n->id, CurrentIdentifier(n->value));
        return;
    }
    if (n->made.empty()) {
        da_set_param(n->id, n->value);
        return;
    }
    const std::vector<uint32_t> before = HolderIdentifiers();
    da_set_param(n->id, n->value);
    NoteMade(n, NewIdentifiers(before, HolderIdentifiers()));
}

// A commit that stopped (a failed command, a cancel) left part of its plan
// on the disks: neither the planned layout nor the structure saved before
// the commit tells what they hold, and a table built on either would bring
// back what the commit deleted or drop what it made. Every disk the plan
// worked on is read again before anything else is planned, and what the
// layer found on its regions before goes with the old structure.
void ReadTouchedDisksAgain(const std::vector<uint32_t>& ids) {
    // The disks the plan did not touch go back to their saved structure.
    discard_planned_changes();
    std::vector<stddisk*> touched;
    for (uint32_t id : ids)
        if (stddisk* d = FindDisk(id); d && d->present) touched.push_back(d);
    for (stddisk* d : touched) DestroyFsRecordsOfDisk(DiskId(d));
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d : c->read_disks_afresh(touched)) {
            const std::string text = "The partition tables of the hard disk " +
                                     std::to_string(d->number()) +
                                     " could not be read again after the operation stopped; "
                                     "nothing is planned on the disk until it is read.";
            Common::Error e(COMMON_HERE, Err::DiskNotReadAgain, text.c_str());
            e.AddIntArgument(int32_t(d->number()));
            DaHooks::CallError(nullptr, nullptr, DaParam::kCommit, e, 0);
        }
    // The holders read get planned states at once, without analyses: an
    // analysis here would ask about each failing sector once more, right
    // after the commit's own question. The rescan of the next replay, which
    // every plan starts with, analyses their regions.
    da_state& s = State();
    const uint32_t flags = s.flags;
    s.flags |= kLimitAnalyses | kLimitMeasurements;
    da_rescan_holders(false, 0);
    s.flags = flags;
}

}  // namespace

da_value CurrentIdentifier(da_value id) {
    const auto at = g_made_as.find(uint32_t(id));
    return at == g_made_as.end() || id > UINT32_MAX ? id : at->second;
}

void SetStartSelection(const StartSelection& s) {
    g_start = s;
}

std::vector<uint32_t> HolderIdentifiers() {
    std::vector<uint32_t> out;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) {
            for (holder* h = d->holders.first; h; h = h->next) out.push_back(h->identifier());
            if (plain_disk* p = as_plain(d))
                if (p->root)
                    for_each_in_tree(p->root, [&](holder* h) { out.push_back(h->identifier()); });
        }
    return out;
}

std::vector<uint32_t> NewIdentifiers(const std::vector<uint32_t>& before,
                                     const std::vector<uint32_t>& after) {
    std::vector<uint32_t> sorted = before;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint32_t> out;
    for (uint32_t id : after)
        if (!std::binary_search(sorted.begin(), sorted.end(), id) &&
            std::find(out.begin(), out.end(), id) == out.end())
            out.push_back(id);
    return out;
}

uint32_t Append(uint32_t id, da_value value, uint32_t planned_error, std::vector<uint32_t> made) {
    DropRedoTail();
    if (const uint32_t sel = SelectionIdOf(id); sel && g_tail && g_tail->id == sel) {
        // select p, set X, (mark), select p, set Y: the earlier change of
        // the same field of the same holder goes, with the mark between.
        JournalNode* cmd = g_tail->prev;
        if (cmd && cmd->id == DaParam::kOpMark) cmd = cmd->prev;
        JournalNode* before = cmd ? cmd->prev : nullptr;
        if (cmd && cmd->id == id && before && before->id == sel && before->value == g_tail->value) {
            g_cursor = cmd;
            DropRedoTail();
        }
    }
    JournalNode* n = NewNode(id, value, planned_error);
    n->made = std::move(made);
    n->disk = State().disk_id;
    n->disk_known = true;
    LinkBefore(n, nullptr);
    return n->sequence;
}

void DropRedoTail() {
    if (g_cursor) {
        JournalNode* from = g_cursor;
        g_cursor = nullptr;
        DropFrom(from);
    }
    State().operations.clear();
    State().op_current = 0;
    State().replayed = 0;
}

uint32_t Length() {
    return g_length;
}
JournalNode* Head() {
    return g_head;
}
JournalNode* Cursor() {
    return g_cursor;
}
JournalNode* Tail() {
    return g_tail;
}
void SetCursor(JournalNode* n) {
    g_cursor = n;
}
bool CursorAtEnd() {
    return g_cursor == nullptr;
}

void Clear() {
    g_made_as.clear();
    g_cursor = nullptr;
    DropFrom(g_head);
    g_replay = nullptr;
    State().operations.clear();
    State().op_current = 0;
    State().replayed = 0;
    State().stack.clear();
    // The planned tables were the journal's.
    GptPlan::Reset();
}

void DropCheckSections() {
    JournalNode* n = g_head;
    bool inside = false;
    while (n) {
        JournalNode* next = n->next;
        if (n->id == DaParam::kConsistency) {
            inside = n->value != 0;
            Destroy(n);
        } else if (inside) {
            Destroy(n);
        }
        n = next;
    }
}

void DropSelectionsOfComputer(int32_t number, bool (*is_selection)(uint32_t id)) {
    const da_state& s = State();
    if (g_replay || s.commit || s.replay_kind) return;
    auto chooses_computer = [](uint32_t id) {
        return id == DaParam::kComputer || id == DaParam::kComputerRemote ||
               id == DaParam::kComputerEmulated || id == DaParam::kComputerLocal ||
               id == DaParam::kComputerArchive || id == DaParam::kStridComputer;
    };
    auto selects_it = [number](const JournalNode* n) {
        return (n->id == DaParam::kComputer || n->id == DaParam::kComputerRemote ||
                n->id == DaParam::kComputerEmulated) &&
               int32_t(uint32_t(n->value)) == number;
    };
    JournalNode* n = g_head;
    while (n) {
        if (!selects_it(n)) {
            n = n->next;
            continue;
        }
        // The run: the selection and what follows up to the next choice of
        // a computer. The stack moves stay: a pop may restore another one.
        JournalNode* end = n->next;
        bool only_selections = true;
        for (; end && !chooses_computer(end->id); end = end->next)
            if (!is_selection(end->id) || end->id == DaParam::kPush || end->id == DaParam::kPop) {
                only_selections = false;
                break;
            }
        if (!only_selections) {
            n = n->next;
            continue;
        }
        while (n != end) {
            JournalNode* next = n->next;
            Destroy(n);
            n = next;
        }
    }
}

uint32_t InsertBeforeReplay(uint32_t id, da_value value) {
    JournalNode* n = NewNode(id, value, 0);
    LinkBefore(n, g_replay);
    return n->sequence;
}

uint32_t ReplaySequence() {
    return g_replay_sequence;
}

uint32_t NextSequence() {
    return g_next_sequence;
}

void Replay(uint32_t kind, bool whole) {
    da_state& s = State();
    const uint8_t tmp = s.tmp;
    ResetPlannedView();
    s.replay_kind = kind ? kind : 1;
    s.tmp = 0;
    s.consistency = 0;
    ApplyStartSelection();
    s.stack.clear();
    g_replay_faithful = true;
    for (JournalNode* n = g_head; n && (whole || n != g_cursor); n = n->next) {
        ExecuteNode(n);
        if (s.last_error != n->planned_error || (n->disk_known && s.disk_id != n->disk)) {
            // Over a model read again a selection may meet another layout (a
            // disk that went, its holders with it): it is planned anew with
            // what it meets, so that the commit expects that. A command
            // that differs makes another plan.
            if (g_replanning && IsSelectionId(n->id) && s.last_error != DaErr::kInconsistent) {
                n->planned_error = s.last_error;
                n->disk = s.disk_id;
            } else {
                g_replay_faithful = false;
            }
        }
        if (s.last_error == DaErr::kInconsistent) break;
    }
    // The operation list shows a context the journal leaves open too.
    if (s.listing && ContextOpen()) FlushContext();
    g_replay = nullptr;
    const uint32_t err = s.last_error;
    s.consistency = 0;
    s.replay_kind = 0;
    s.tmp = tmp;
    s.last_error = err;
}

void Rebuild(uint32_t kind) {
    da_state& s = State();
    if (s.replayed) return;
    Notification::EnterBusy();
    DaHooks::CallRebuild(0, 1);
    s.reboot_word = 0;
    Replay(kind, false);
    s.replayed = 1;
    DaHooks::CallRebuild(1, 1);
    Notification::LeaveBusy();
}

std::vector<uint32_t> PlannedDisks() {
    std::vector<uint32_t> out;
    for (JournalNode* n = g_head; n; n = n->next)
        if (n->disk_known && n->disk && !IsSelectionId(n->id) &&
            std::find(out.begin(), out.end(), n->disk) == out.end())
            out.push_back(n->disk);
    return out;
}

bool PlansAnything() {
    for (JournalNode* n = g_head; n; n = n->next)
        if (!IsSelectionId(n->id)) return true;
    return false;
}

bool Replan() {
    da_state& s = State();
    const int32_t computer = s.computer_id;
    const uint32_t disk = s.disk_id;
    const uint32_t held = s.holder_id;
    const bool holds = s.holder_ptr || s.holder_id;
    const uint64_t held_start = s.holder_start, held_size = s.holder_size;
    std::vector<StackEntry> stack = s.stack;
    s.replayed = 0;
    g_replanning = true;
    Rebuild(1);
    g_replanning = false;
    if (!g_replay_faithful) return false;
    // The holders the plan makes have new identifiers after the replay:
    // what the caller held of them is brought to the new ones.
    for (StackEntry& e : stack) {
        if (e.id == DaParam::kId) e.saved = CurrentIdentifier(e.saved);
        e.holder_id = uint32_t(CurrentIdentifier(e.holder_id));
    }
    s.stack = std::move(stack);
    s.computer_id = computer;
    s.disk_id = disk;
    holder* h = nullptr;
    if (held) {
        h = FindHolderOnDisk(CurrentDisk(), uint32_t(CurrentIdentifier(held)));
    } else if (holds) {
        // A free region has no identifier: it is found by its place.
        for (holder* x : HoldersOf(CurrentDisk()))
            if (x->start == held_start && x->size == held_size) h = x;
    }
    SetCurrentHolder(h);
    return true;
}

CommitResult Commit(CommitObserver* observer) {
    da_state& s = State();
    CommitResult r;
    if (observer) observer->BeforeCommit();
    Notification::EnterBusy();
    ++s.command_depth;  // the commands of the commit are not outermost
    CancelFlag().store(0);
    // Taken before the nodes go: a commit that stops reads these again.
    const std::vector<uint32_t> touched = PlannedDisks();
    ResetPlannedView();
    s.commit = 1;
    s.tmp = 0;
    s.deact_part = 0;
    s.consistency = 0;
    ApplyStartSelection();
    s.stack.clear();
    const uint32_t user_flags = s.flags;
    uint32_t total = 0;
    for (JournalNode* n = g_head; n && n != g_cursor; n = n->next) ++total;
    while (g_head && g_head != g_cursor) {
        if (CancelFlag().load()) {
            r.ok = false;
            r.cancelled = true;
            DaHooks::CallError(nullptr, nullptr, g_head->id,
                               Common::Error(COMMON_HERE, Err::CommitCancelled), 0);
            break;
        }
        JournalNode* n = g_head;
        // A command that throws stops the commit as one that fails: the
        // disks are read again below either way.
        Common::Error thrown;
        try {
            ExecuteNode(n);
        } catch (const Common::Error& e) {
            thrown = e.Failed() ? e : Common::Error(COMMON_HERE, Err::CommitStepFailed);
        } catch (const std::exception& e) {
            thrown = Common::Error(COMMON_HERE, Err::CommitStepFailed, e.what());
        }
        if (thrown.Failed()) {
            s.last_error = DaErr::kCommandFailed;
            DaHooks::CallError(nullptr, nullptr, n->id, thrown, 0);
        }
        ++r.executed;
        // Taken before the progress report: a receiver of the report may
        // ask the layer for values, and every call starts with a cleared
        // last-error word (a refused lock read as success afterwards).
        const uint32_t err = s.last_error;
        // Progress of the commit, one step per command.
        DaHooks::CallProgress(observer, 1, r.executed, total);
        const uint32_t id = n->id;
        const bool stop_code = err == 8 || err == 23 || err == 28 || (err >= 31 && err <= 37);
        // A command that fails for real, with another code than when it was
        // planned, leaves the rest of the plan on a layout it did not expect.
        const bool differs = err != n->planned_error;
        Destroy(n);
        if (stop_code || differs) {
            r.ok = false;
            r.failed_id = id;
            r.failed_error = err;
            Common::Error e(COMMON_HERE, Err::CommitStepFailed);
            e.AddIntArgument(int32_t(err));
            DaHooks::CallError(nullptr, nullptr, id, e, 0);
            break;
        }
    }
    // A context the journal leaves open is carried out as well.
    if (r.ok && ContextOpen()) {
        s.last_error = 0;
        FlushContext();
        if (const uint32_t err = s.last_error) {
            r.ok = false;
            r.failed_id = DaParam::kFlush;
            r.failed_error = err;
            Common::Error e(COMMON_HERE, Err::CommitStepFailed);
            e.AddIntArgument(int32_t(err));
            DaHooks::CallError(nullptr, nullptr, DaParam::kFlush, e, 0);
        }
    } else {
        DiscardContext();
    }
    g_replay = nullptr;
    const uint32_t saved_error = s.last_error;
    Clear();
    // What the commit wrote is the disks' structure now: a later plan is
    // discarded back to it, not to the structure of before (a second
    // commit of the session dropped the partitions the first one made).
    if (r.ok) rebase_planned_changes();
    for (da_computer* c = Computers().first; c; c = c->next_computer) {
        {
            Processor::ScopedLock lock(DeviceLock());
            c->pending |= kDisksChanged | kStructureChanged;
        }
        c->update(user_flags);
    }
    if (!r.ok) ReadTouchedDisksAgain(touched);
    FreeFsRecordsWithoutHolder();
    s.commit = 0;
    --s.command_depth;
    if (observer) observer->AfterCommit();
    DaHooks::CallEvent(DaParam::kCommit);
    s.tmp = (user_flags & DaInit::kJournal) ? 0 : 1;
    s.last_error = saved_error;
    Notification::LeaveBusy();
    return r;
}

}  // namespace DaProcessor::Journal

using namespace DaProcessor;

void da_move_journal_cursor(bool forward, bool absolute, uint32_t count) {
    da_state& s = State();
    ++s.command_depth;
    JournalNode* c = Journal::Cursor();
    JournalNode* target = c;
    if (absolute) {
        target = forward ? nullptr : Journal::Head();
    } else if (forward) {
        if (c) {
            uint32_t marks = 0;
            target = nullptr;  // fewer marks: to the end
            for (JournalNode* n = c->next; n; n = n->next)
                if (n->id == DaParam::kOpMark && ++marks == count + 1) {
                    target = n;
                    break;
                }
        }
    } else {
        uint32_t marks = 0;
        for (JournalNode* n = c ? c->prev : Journal::Tail(); n; n = n->prev)
            if (n->id == DaParam::kOpMark && ++marks == count + 1) {
                target = n;
                break;
            }
    }
    Journal::SetCursor(target);
    s.replayed = 0;
    s.operations.clear();
    s.op_current = 0;
    Journal::Rebuild(1);
    --s.command_depth;
}

bool da_journal_nothing_to_do(bool forward) {
    JournalNode* c = Journal::Cursor();
    if (forward) return c == nullptr;
    for (JournalNode* n = c ? c->prev : Journal::Tail(); n; n = n->prev)
        if (n->id == DaParam::kOpMark) return false;
    return true;
}

da_value da_journal_operation_label(bool forward, uint32_t n) {
    JournalNode* c = Journal::Cursor();
    uint32_t marks = 0;
    if (forward) {
        for (JournalNode* x = c; x; x = x->next)
            if (x->id == DaParam::kOpMark && marks++ == n) return x->value;
        return 0;
    }
    for (JournalNode* x = c ? c->prev : Journal::Tail(); x; x = x->prev)
        if (x->id == DaParam::kOpMark && marks++ == n) return x->value;
    return 0;
}

CommitResult da_commit_journal(CommitObserver* observer) {
    return Journal::Commit(observer);
}
