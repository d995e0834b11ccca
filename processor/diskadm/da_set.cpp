// da_set_param: the single entry for every change of the administration
// state. It selects computers, disks and holders, stores planned values,
// runs the parameter stack and the options, and journals the command.
#include <cstring>

#include "processor/diskadm/da_archive_check.h"
#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_archive_open.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_file_ops.h"
#include "processor/diskadm/da_file_replacement.h"
#include "processor/diskadm/da_filemove.h"
#include "processor/diskadm/da_find_dir.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_lock_cmds.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_state.h"
#include "storage/archive_disk.h"
#include "storage/da_computer.h"
#include "storage/emulated.h"
#include "storage/local_computer.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"

emulated_computer* DaOpenEmulated();

using namespace DaProcessor;
namespace P = DaParam;

namespace {

// A command after it was carried out: the id and value it is journaled
// under (selections by number, text or object are journaled by id).
struct Command {
    uint32_t id;
    da_value value;
    bool journal = true;
    da_value result = 0;
};

struct DepthGuard {
    explicit DepthGuard(uint32_t& d) : d_(d) { ++d_; }
    ~DepthGuard() { --d_; }
    uint32_t& d_;
};

bool InRange(uint32_t id, uint32_t lo, uint32_t hi) {
    return id >= lo && id <= hi;
}

// The ids that move the selection (and the stack that saves it): a browsing
// scope does not journal them.
bool IsSelection(uint32_t id) {
    switch (id) {
        case P::kArchivePitNext:
        case P::kComputerArchive:
        case P::kComputerLocal:
        case P::kEasyVolDisk:
        case P::kNextDisk:
        case P::kNextFull:
        case P::kNextIter:
        case P::kNextSort:
        case P::kArchivePitCur:
        case P::kArchivePitUuid:
        case P::kComputer:
        case P::kComputerRemote:
        case P::kComputerEmulated:
        case P::kCurrent:
        case P::kCurDisk:
        case P::kDiskBiosNum:
        case P::kDiskNum:
        case P::kDiskVexiroNum:
        case P::kHolder:
        case P::kId:
        case P::kStridComputer:
        case P::kStridDisk:
        case P::kStridPartition:
        case P::kStrid:
        case P::kDiskNext:
        case P::kPush:
        case P::kPop:
        case P::kFindInterior:
        case P::kFindDir:
            return true;
        default:
            return false;
    }
}

// Data the caller handed over is the layer's once the call is made; during a
// replay or a commit the value belongs to its journal node.
bool CallerOwnsData() {
    const da_state& s = State();
    return s.replay_kind == 0 && !s.commit;
}

void SelectComputer(da_computer* c) {
    da_state& s = State();
    s.computer_id = c ? c->computer_number : 0;
    s.disk_id = 0;
    SetCurrentHolder(nullptr);
    if (!c) SetError(DaErr::kNoComputer);
}

void SelectDisk(stddisk* d, uint32_t id_if_missing) {
    da_state& s = State();
    SetCurrentHolder(nullptr);
    if (!d) {
        s.disk_id = id_if_missing;
        SetError(DaErr::kNoDisk);
        return;
    }
    s.disk_id = DiskId(d);
    if (da_computer* c = d->computer()) s.computer_id = c->computer_number;
}

void SelectHolder(holder* h) {
    da_state& s = State();
    if (!h) {
        SetCurrentHolder(nullptr);
        return;
    }
    stddisk* d = h->disk();
    if (d) {
        s.disk_id = DiskId(d);
        if (da_computer* c = d->computer()) s.computer_id = c->computer_number;
    }
    SetCurrentHolder(h);
}

// An archive computer holds the disks of all its points side by side; only
// those recorded in the selected point are its disks now, or a walk (and a
// restore planned from it) would take a disk of another point. With no
// point selected (-1) every point's disks are walked, as before.
bool InSelectedPoint(stddisk* d) {
    archive_disk* a = d->as_archive();
    const da_state& s = State();
    if (!a || s.archive_pit < 0) return true;
    // The point selected is one of the current computer's own.
    da_computer* c = d->computer();
    if (!c || c->computer_number != s.computer_id) return true;
    return a->point_item() == uint32_t(s.archive_pit);
}

stddisk* DiskByNumber(da_computer* c, uint32_t id, uint32_t value) {
    if (!c) return nullptr;
    for (stddisk* d = c->disks.first; d; d = d->next) {
        // Disk numbers repeat from point to point of an archive.
        if (d == c->easy_volumes || !InSelectedPoint(d)) continue;
        switch (id) {
            case P::kDiskBiosNum:
                if (d->has_effective_bios_number() && d->effective_bios_number() == value) return d;
                break;
            case P::kDiskNum:
                if (d->position() == value) return d;
                break;
            default:
                if (d->platform_number() == value) return d;
        }
    }
    return nullptr;
}

// The disk filter of the holder walks and of 146: the archive point matches
// and the easy-volume disk only while 54 is set and it has volumes.
bool PassesFilter(stddisk* d) {
    if (!InSelectedPoint(d)) return false;
    if (!d->is_easy_volumes()) return true;
    return State().easy_vol_show && !d->holders.empty();
}

// The value of an id as a stack entry saves it.
StackEntry SaveFor(uint32_t id) {
    StackEntry e;
    e.id = id;
    if (id == P::kStackMark) return e;
    e.saved = da_get_param(id);
    // A directory cannot be read back: the holder it selected is saved.
    if (id == P::kHolder || id == P::kFindDir) e.holder_id = State().holder_id;
    return e;
}

da_value SetParam(uint32_t id, da_value value);

// Writes a saved entry back; a journaled id is written with "tmp" set, so
// the restoring write itself is not journaled.
void Restore(uint32_t target, const StackEntry& e) {
    da_state& s = State();
    const uint8_t tmp = s.tmp;
    s.tmp = 1;
    // Entries come back newest first, so the deeper selection (holder,
    // disk) is restored before the one above it: restoring the computer or
    // the disk sets only its own value, else it would clear what was just
    // restored below it.
    if (target == P::kComputer && e.id == P::kComputer) {
        s.computer_id = int32_t(uint32_t(e.saved));
    } else if (target == P::kCurDisk && e.id == P::kCurDisk) {
        s.disk_id = uint32_t(e.saved);
    } else if (target == P::kFindDir && e.id == P::kFindDir) {
        SelectHolder(e.holder_id ? FindHolderAnywhere(e.holder_id) : nullptr);
    } else if (target == P::kHolder && e.id == P::kHolder) {
        // By id: the holder object may have been rebuilt since it was saved.
        if (e.holder_id) {
            SelectHolder(FindHolderAnywhere(e.holder_id));
        } else if (e.saved) {
            SetParam(P::kHolder, e.saved);  // checked against the model there
        } else {
            SetCurrentHolder(nullptr);
        }
    } else {
        SetParam(target, e.saved);
    }
    // A popped "tmp" is the value restored, not the one it had before.
    if (target != P::kTmp) s.tmp = tmp;
}

// Whether the restoring id is one the journal would record.
bool JournaledId(uint32_t id) {
    return !InRange(id, 23, 34) && !InRange(id, P::kFirstOption, P::kLastOption) &&
           id < P::kFirstReadOnly;
}

void Pop(Command& cmd) {
    da_state& s = State();
    if (cmd.value == P::kStackMark) {
        cmd.journal = false;
        bool found = false;
        while (!s.stack.empty()) {
            StackEntry e = s.stack.back();
            s.stack.pop_back();
            if (e.id == P::kStackMark) {
                found = true;
                break;
            }
            Restore(e.id, e);
        }
        if (!found) SetError(DaErr::kStackEmpty);
        return;
    }
    if (s.stack.empty()) {
        SetError(DaErr::kStackEmpty);
        return;
    }
    StackEntry e = s.stack.back();
    s.stack.pop_back();
    const uint32_t target = cmd.value ? uint32_t(cmd.value) : e.id;
    cmd.journal = JournaledId(target);
    if (e.id == P::kStackMark) return;
    Restore(target, e);
}

void Push(Command& cmd) {
    State().stack.push_back(SaveFor(uint32_t(cmd.value)));
    cmd.journal = JournaledId(uint32_t(cmd.value)) && cmd.value != P::kStackMark;
}

void Resort(uint32_t id) {
    const sort_settings& sp = SortSettings();
    if (id == P::kSortLetters && !(sp.use_numbers == false && sp.method == 1)) return;
    if (id == P::kSortNumbers && !(sp.use_numbers && sp.method == 1)) return;
    rebuild_sorted_list();
}

void SetOption(uint32_t bit, da_value v) {
    da_state& s = State();
    if (v == 0) {
        s.option_mask &= ~bit;
    } else if (v == 2) {
        s.option_mask |= bit;
        s.option_values |= bit;
    } else {
        s.option_mask |= bit;
        s.option_values &= ~bit;
    }
}

holder* NeedHolder() {
    holder* h = CurrentHolder();
    if (!h) SetError(DaErr::kNoHolder);
    return h;
}

stddisk* NeedDisk() {
    stddisk* d = CurrentDisk();
    if (!d) SetError(DaErr::kNoDisk);
    return d;
}

da_computer* NeedComputer() {
    da_computer* c = CurrentComputer();
    if (!c) SetError(DaErr::kNoComputer);
    return c;
}

void OpenedComputer(Command& cmd, da_computer* c) {
    if (!c) {
        SetError(DaErr::kNoComputer);
        return;
    }
    // Every partition of the opened computer gets its planned state.
    da_rescan_holders(false, 0);
    SelectComputer(c);
    cmd.id = P::kComputer;
    cmd.value = da_value(uint32_t(c->computer_number));
}

void NextHolder(Command& cmd) {
    stddisk* d = NeedDisk();
    if (!d) return;
    std::vector<holder*> all = HoldersOf(d);
    holder* cur = CurrentHolder();
    size_t at = 0;
    if (cur)
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == cur) at = i + 1;
    if (cmd.id == P::kNextSort) {
        // The sort order spans every disk: those of another archive point
        // are stepped over, so a lookup by letter or number finds the
        // point's own partition.
        const std::vector<holder*>& sorted = SortedHolders();
        size_t i = 0;
        if (cur)
            for (size_t k = 0; k < sorted.size(); ++k)
                if (sorted[k] == cur) i = k + 1;
        while (i < sorted.size() && sorted[i]->disk() && !InSelectedPoint(sorted[i]->disk())) ++i;
        holder* n = i < sorted.size() ? sorted[i] : nullptr;
        if (n)
            SelectHolder(n);
        else
            SetCurrentHolder(nullptr);
        return;
    }
    // 18 and 19 walk only a disk of the selected archive point.
    if (cmd.id != P::kNextDisk && !InSelectedPoint(d)) at = all.size();
    holder* n = at < all.size() ? all[at] : nullptr;
    SetCurrentHolder(n);
}

void Execute(Command& cmd) {
    da_state& s = State();
    const uint32_t id = cmd.id;
    const da_value v = cmd.value;
    // The wanted values of a planned new partition go to its context.
    if (ContextSet(id, v)) return;
    switch (id) {
        case P::kContext:
        case P::kCreate:
        case P::kCopy:
        case P::kCopyCreate:
            // Journaled as the kind that was opened.
            cmd.id = OpenContext(id);
            return;
        case P::kFlush:
            FlushContext();
            return;
        // Selection of the computer.
        case P::kComputer:
        case P::kComputerEmulated: {
            da_computer* c = FindComputer(int32_t(uint32_t(v)));
            if (c && id == P::kComputerEmulated && !is_emulated_computer(c)) c = nullptr;
            SelectComputer(c);
            return;
        }
        case P::kComputerRemote: {
            da_computer* c = FindComputer(int32_t(uint32_t(v)));
            SelectComputer(c && c->is_remote() ? c : nullptr);
            return;
        }
        case P::kComputerLocal:
            SelectComputer(local_computer_instance());
            return;
        case P::kComputerArchive: {
            // Archive computers come with the archive computer's own part.
            SelectComputer(nullptr);
            return;
        }
        case P::kOpenLocal: {
            Notification::EnterBusy();
            da_computer* c = local_computer_instance();
            if (!c) c = StartLocalComputer(s.flags | 16);
            if (c) {
                Processor::ScopedLock lock(DeviceLock());
                c->pending |= kDisksChanged;
            }
            if (c) c->update(s.flags);
            Notification::LeaveBusy();
            OpenedComputer(cmd, c);
            return;
        }
        case P::kOpenEmulated: {
            Notification::EnterBusy();
            da_computer* c = DaOpenEmulated();
            Notification::LeaveBusy();
            OpenedComputer(cmd, c);
            return;
        }
        case P::kOpenRemote: {
            DaHooks::RemoteOpen open = DaHooks::GetRemoteOpen();
            Notification::EnterBusy();
            da_computer* c = open ? open(uint32_t(v)) : nullptr;
            Notification::LeaveBusy();
            OpenedComputer(cmd, c);
            return;
        }
        case P::kOpenArchive: {
            Notification::EnterBusy();
            da_computer* c = da_open_archive_computer(v);
            Notification::LeaveBusy();
            if (c) s.archive_pit = da_archive_point_of(c);
            OpenedComputer(cmd, c);
            return;
        }
        case P::kArchivePitNext:
            // No archive points outside an archive.
            if (da_computer* c = NeedComputer())
                s.archive_pit = da_next_archive_point(c, s.archive_pit);
            return;
        case P::kArchivePitCur: {
            da_computer* c = NeedComputer();
            if (!c) return;
            const int32_t point = int32_t(uint32_t(v));
            if (da_is_archive_computer(c) && (point == -1 || da_is_archive_point(c, point)))
                s.archive_pit = point;
            else
                SetError(DaErr::kNoComputer);
            return;
        }
        case P::kArchivePitUuid:
            if (NeedComputer()) SetError(DaErr::kNoComputer);
            return;
        case P::kEasyVolDisk: {
            da_computer* c = NeedComputer();
            if (!c) return;
            SelectDisk(c->easy_volumes, 0);
            return;
        }
        case P::kCloseComputer: {
            da_computer* c = NeedComputer();
            if (!c) return;
            if (is_local_computer(c)) return;  // the running machine stays
            const int32_t number = c->computer_number;
            Unlink(Computers(), c);
            c->release();
            SelectComputer(local_computer_instance());
            if (!local_computer_instance()) s.last_error = 0;
            Journal::DropSelectionsOfComputer(number, &IsSelection);
            return;
        }
        case P::kDiskBiosNum:
        case P::kDiskNum:
        case P::kDiskVexiroNum: {
            da_computer* c = NeedComputer();
            if (!c) return;
            stddisk* d = DiskByNumber(c, id, uint32_t(v));
            SelectDisk(d, 0);
            cmd.id = P::kCurDisk;
            cmd.value = DiskId(d);
            return;
        }
        case P::kSystemRestore:
            NeedComputer();
            return;
        case P::kArchiveSpeed:
            if (da_computer* c = NeedComputer(); c && v)
                for (stddisk* d = c->disks.first; d; d = d->next) d->speed = uint32_t(v);
            return;
        case P::kComputerUserWord:
            if (da_computer* c = NeedComputer()) s.computer_user_words[c->computer_number] = v;
            return;

        // Disk selection and disk commands.
        case P::kCurDisk:
            SelectDisk(FindDisk(uint32_t(v)), uint32_t(v));
            return;
        case P::kDiskNext: {
            da_computer* c = NeedComputer();
            if (!c) return;
            stddisk* cur = CurrentDisk();
            stddisk* d = cur ? cur->next : c->disks.first;
            while (d && !PassesFilter(d)) d = d->next;
            SetCurrentHolder(nullptr);
            s.disk_id = DiskId(d);
            if (!d) SetError(DaErr::kNoDisk);
            return;
        }
        case P::kDiskData:
            if (stddisk* d = NeedDisk()) d->user_data = reinterpret_cast<void*>(uintptr_t(v));
            return;
        case P::kFindInterior: {
            stddisk* d = NeedDisk();
            if (!d) return;
            holder* found = nullptr;
            for (holder* h : HoldersOf(d))
                if (v >= h->start && v < h->end() && (!found || h->is_partition())) found = h;
            SetCurrentHolder(found);
            if (!found) SetError(DaErr::kNoHolder);
            return;
        }
        case P::kBackupDisk:
            if (stddisk* d = NeedDisk()) d->backup_value = uint32_t(v);
            return;
        case P::kDiskBiosNumEmu:
            if (stddisk* d = NeedDisk()) d->emulated_bios_number = uint8_t(v);
            return;
        case P::kDiskBiosNumEmuActive:
            if (stddisk* d = NeedDisk()) d->bios_emulation = v != 0;
            return;
        case P::kDiskHasBiosNumEmu:
            if (stddisk* d = NeedDisk()) d->has_emulated_bios_number = v != 0;
            return;
        case P::kDiskMigrated:
            if (stddisk* d = NeedDisk()) {
                d->set_migrated(v != 0);
                da_rescan_holders(false, 0);
            }
            return;
        case P::kDiskRestored:
            if (stddisk* d = NeedDisk()) d->set_restored(uint32_t(v));
            return;

        // Holder walk and holder selection.
        case P::kNextDisk:
        case P::kNextFull:
        case P::kNextIter:
        case P::kNextSort:
            NextHolder(cmd);
            return;
        case P::kCurrent: {
            stddisk* d = NeedDisk();
            if (!d) return;
            holder* found = nullptr;
            if (v)
                for (holder* h : HoldersOf(d))
                    if (h->is_partition() && h->number(SortSettings().number_scheme) == v)
                        found = h;
            SetCurrentHolder(found);
            if (v && !found) SetError(DaErr::kNoHolder);
            cmd.id = P::kId;
            cmd.value = s.holder_id;
            return;
        }
        case P::kHolder: {
            if (v == 0 || v == 1) {
                // Re-selection within an operation context; without one, none.
                SetCurrentHolder(nullptr);
                cmd.id = P::kId;
                cmd.value = 0;
                return;
            }
            // The value comes from a caller: only a holder of the model is taken.
            auto* want = reinterpret_cast<const holder*>(uintptr_t(v));
            stddisk* d = nullptr;
            if (!HolderInModel(want, &d)) {
                SetCurrentHolder(nullptr);
                SetError(DaErr::kNoHolder);
                cmd.id = P::kId;
                cmd.value = 0;
                return;
            }
            SelectHolder(const_cast<holder*>(want));
            cmd.id = P::kId;
            cmd.value = s.holder_id;
            return;
        }
        case P::kFindDir: {
            // The directory is the caller's; only its holder is kept, and
            // the command is journaled by that holder's id, as a replay has
            // no directory.
            holder* h = HolderOfDirectory(reinterpret_cast<i_dir*>(uintptr_t(v)));
            if (h && !HolderInModel(h, nullptr)) h = nullptr;
            SelectHolder(h);
            if (!h) SetError(DaErr::kNoHolder);
            cmd.id = P::kId;
            cmd.value = s.holder_id;
            return;
        }
        case P::kId: {
            if (v == 0 || v == 1) {
                SetCurrentHolder(nullptr);
                return;
            }
            holder* h = FindHolderAnywhere(uint32_t(v));
            SelectHolder(h);
            if (!h) SetError(DaErr::kNoHolder);
            return;
        }
        case P::kStridComputer:
        case P::kStridDisk:
        case P::kStridPartition:
        case P::kStrid: {
            const std::u16string text = da_text(v);
            if (CallerOwnsData()) da_free_text(v);
            const uint32_t depth = id == P::kStridComputer    ? 1
                                   : id == P::kStridDisk      ? 2
                                   : id == P::kStridPartition ? 3
                                                              : 0;
            uint32_t jid = 0;
            da_value jv = 0;
            if (!SelectByText(text, depth, &jid, &jv)) {
                cmd.journal = false;
                cmd.id = P::kStrid;
                cmd.value = 0;
                return;
            }
            cmd.id = jid;
            cmd.value = jv;
            return;
        }

        // Holder commands.
        case P::kFlag: {
            holder* h = NeedHolder();
            if (!h) return;
            virt_fs* fs = FsStateOf(h);
            if (!fs) {
                SetError(DaErr::kNoHolder);
                return;
            }
            h->user_flag = v != 0;
            fs->flag = v != 0;
            return;
        }
        case P::kFlushCache:
            if (holder* h = NeedHolder()) {
                if (virt_fs* fs = FsStateOf(h)) fs->check_stored = false;
            }
            return;
        case P::kSupIndex: {
            holder* h = NeedHolder();
            if (!h) return;
            if (v > 3 || !h->is_table()) {
                SetError(DaErr::kNoHolder);
                return;
            }
            holder* e = static_cast<table_holder*>(h)->entries[v].cell;
            SetCurrentHolder(e);
            if (!e) SetError(DaErr::kNoHolder);
            return;
        }
        case P::kUserData: {
            holder* h = NeedHolder();
            if (!h) return;
            virt_fs* fs = FsStateOf(h);
            if (!fs) {
                SetError(DaErr::kNoHolder);
                return;
            }
            fs->user_data = v;
            return;
        }
        case P::kBackupPart:
            if (holder* h = NeedHolder()) h->backup_value = uint32_t(v);
            return;
        case P::kMountLetter:
            if (holder* h = NeedHolder()) h->set_current_letter(uint8_t(v));
            return;
        case P::kRestored:
            if (holder* h = NeedHolder()) h->set_restored(uint32_t(v));
            return;
        // Commands on the current partition.
        case P::kActive:
            da_set_active();
            return;
        case P::kHidden:
            da_set_hidden(v != 0);
            return;
        case P::kIndex:
            da_set_index(uint8_t(std::min<da_value>(v, 0xFF)));
            return;
        case P::kType:
            if (v > 0xFF) {
                SetError(DaErr::kBadType);
                return;
            }
            da_set_type(uint8_t(v));
            return;
        case P::kLetter:
            da_set_letter(v <= 0xFF ? uint8_t(v) : 0);
            return;
        case P::kLabel: {
            const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(v));
            if (!p) {
                SetError(DaErr::kLabel);
                return;
            }
            uint8_t label[64];
            std::memcpy(label, p, sizeof label);
            da_set_label(label);
            return;
        }
        case P::kDelete:
            if (ContextOpen() && !CurrentHolder()) {
                // Deleting the planned partition cancels it.
                DiscardContext();
                return;
            }
            da_delete_holder(false, false);
            return;
        case P::kWipe:
            da_wipe_holder(uint32_t(std::min<da_value>(v, 0xFFFFFFFF)));
            return;
        case P::kLbaFlag:
            if (NeedHolder()) da_set_lba_flag(v != 0);
            return;
        case P::kUserProperty:
            da_set_user_property(v);
            return;

        // Commands on the current disk.
        case P::kClearDisk:
            da_clear_disk(uint32_t(std::min<da_value>(v, 0xFFFFFFFF)), false);
            return;
        case P::kCopyMbr:
        case P::kCopyMbrLite:
            da_copy_boot_code(uint32_t(v), id == P::kCopyMbrLite);
            return;
        case P::kCopyGeometry:
            da_copy_geometry(uint32_t(v));
            return;
        case P::kCopyDisk:
            da_copy_disk(uint32_t(v));
            return;
        case P::kArchiveCheck:
        case P::kArchiveCheckNow:
            da_check_archive(id == P::kArchiveCheckNow);
            return;
        case P::kCheck:
            if (v == 0) return;
            if (holder* h = NeedHolder()) cmd.result = da_check_partition(h);
            return;
        case P::kDiskCheck:
            if (!da_check_disk(NeedDisk(), v != 0)) CancelFlag().store(1);
            return;

        // Planned holder parameters (the operation context takes them over).
        case P::kBigend:
            s.bigend = v != 0;
            return;
        case P::kNofit:
            s.nofit = v != 0;
            return;
        case P::kBlock:
            s.desired_block = uint8_t(v);
            return;
        case P::kBlock128:
            s.block128 = v != 0;
            return;
        case P::kBoot:
            s.desired_boot = uint16_t(v);
            return;
        case P::kFats:
            s.desired_fats = uint8_t(v);
            return;
        case P::kInodeBytes:
            s.inode_bytes = uint32_t(v);
            return;
        case P::kRootEntries:
            s.desired_root16 = uint16_t((std::min<da_value>(v, 0xFFFF0) + 15) / 16);
            return;
        case P::kFs:
            s.desired_fs = uint32_t(v);
            return;
        case P::kBegin:
            s.desired_begin = v;
            return;
        case P::kSize:
            s.desired_size = v;
            return;
        case P::kPrimary:
            s.primary = v != 0;
            return;
        case P::kUndelete:
            s.undelete = uint32_t(v);
            return;
        case P::kOptFat12:
        case P::kOptExt2SparseSuper:
        case P::kOptExt2Filetype:
        case P::kOptExt2DirPrealloc:
        case P::kOptExt2DirIndex:
        case P::kOptReiserfs35:
        case P::kOptXfs4:
            SetOption(P::OptionBit(id), v);
            return;

        // File commands.
        case P::kFileDelete:
        case P::kFileRename:
            // A path that could reach outside the volume is refused before
            // it enters the journal or the list.
            if (!FileOperationAcceptable(id, da_text(v))) {
                SetError(DaErr::kNotHandled);
                cmd.journal = false;
                return;
            }
            if (s.tmp && CallerOwnsData()) {
                cmd.journal = false;  // dropped; the data is freed below
                return;
            }
            if (!CallerOwnsData()) s.file_operations.push_back({id, s.holder_id, da_text(v)});
            return;

        case P::kFileStart: {
            // Only the commit touches the files: a replay that rebuilds the
            // planned view meets the command too, and must leave them be.
            if (!s.commit) return;
            // Each operation is refused or done on its own; the list is
            // emptied either way, so a failed one is not retried.
            std::vector<da_state::FileOperation> ops;
            ops.swap(s.file_operations);
            bool all = true;
            VolumeFilesOpener* opener = FilesOpener();
            if (!opener) opener = &DirectoryFilesOpener();
            for (const da_state::FileOperation& op : ops) {
                std::unique_ptr<VolumeFiles> files = opener ? opener->Open(op.holder_id) : nullptr;
                if (!files || !CarryOutFileOperation(*files, op.kind, op.path)) all = false;
            }
            if (!all) SetError(DaErr::kNotHandled);
            return;
        }

        // Stack.
        case P::kPush:
            Push(cmd);
            return;
        case P::kPop:
            Pop(cmd);
            return;
        case P::kPushSort: {
            for (uint32_t p :
                 {uint32_t(P::kStackMark), uint32_t(P::kSortAdvanced), uint32_t(P::kSortDescending),
                  uint32_t(P::kSortDisk), uint32_t(P::kSortLetters), uint32_t(P::kSortMethod),
                  uint32_t(P::kSortNumber), uint32_t(P::kSortNumbers), uint32_t(P::kSortSkipfree)})
                s.stack.push_back(SaveFor(p));
            return;
        }

        // Options and modes.
        case P::kEasyVolShow:
            s.easy_vol_show = v != 0;
            return;
        case P::kNoRelock:
            s.no_relock = v != 0;
            return;
        case P::kOpMerge:
            s.op_merge = v != 0;
            return;
        case P::kOpPart:
            s.op_part = v != 0;
            return;
        case P::kOriginal:
            s.original = v != 0;
            return;
        case P::kTmp:
            s.tmp = v != 0;
            return;
        case P::kConsistency:
            s.consistency = v == 1;
            return;
        case P::kError:
            s.last_error = uint32_t(v);
            return;
        case P::kTraceDisk:
            s.trace_disk = uint32_t(v);
            return;
        case P::kTraceSector:
            s.trace_sector = uint32_t(v);
            return;
        case P::kDeactPart: {
            auto* want = reinterpret_cast<const holder*>(uintptr_t(v));
            s.deact_part = v && HolderInModel(want) ? want->identifier() : 0;
            return;
        }
        case P::kSortAdvanced:
            SortSettings().all_holders = v != 0;
            Resort(id);
            return;
        case P::kSortSkipfree:
            SortSettings().skip_free = v != 0;
            Resort(id);
            return;
        case P::kSortDescending:
            SortSettings().descending = v != 0;
            Resort(id);
            return;
        case P::kSortNumber:
            SortSettings().use_numbers = v != 0;
            Resort(id);
            return;
        case P::kSortComputer:
            SortSettings().computer = int32_t(uint32_t(v));
            Resort(id);
            return;
        case P::kSortDisk:
            SortSettings().disk = uint32_t(v);
            Resort(id);
            return;
        case P::kSortLetters:
            SortSettings().letter_slot = uint32_t(v);
            Resort(id);
            return;
        case P::kSortNumbers:
            SortSettings().number_scheme = uint32_t(v);
            Resort(id);
            return;
        case P::kSortMethod:
            SortSettings().method = uint32_t(v);
            Resort(id);
            return;
        case P::kOpMode:
            if (v && !s.op_mode) {
                // The rebuild is the listing replay that fills the list.
                s.replayed = 0;
                // 2 also asks for a duration estimate per entry.
                s.listing = v == 2 ? 2 : 1;
                Journal::Rebuild(1);
                s.listing = 0;
            }
            s.op_mode = v != 0;
            return;
        case P::kBackupOpMode:
            da_backup_set_op_mode(v != 0);
            return;
        case P::kBackupParams:
            da_backup_set_params(reinterpret_cast<BackupParameters*>(uintptr_t(v)));
            return;
        case P::kBackupPrelock:
            cmd.result = da_backup_prelock(reinterpret_cast<Backup*>(uintptr_t(v)));
            return;
        case P::kBackupCommit:
            cmd.result = da_backup_run(reinterpret_cast<Backup*>(uintptr_t(v)));
            return;
        case P::kBackupDiscard:
            da_backup_discard();
            return;
        case P::kBackupClose:
            Backups().close_value = uint32_t(v);
            return;
        case P::kBackupSpeed:
            Backups().speed = int32_t(uint32_t(v));
            return;
        case P::kBackupVss:
            Backups().vss = v != 0;
            return;
        case P::kOpNext:
            if (v == 0)
                s.op_current = s.operations.empty() ? 0 : 1;
            else if (s.op_current && s.op_current < s.operations.size())
                ++s.op_current;
            else
                s.op_current = 0;
            return;
        case P::kProgressCheck:
            DaHooks::SetProgressOwner(reinterpret_cast<void*>(uintptr_t(v)));
            return;
        case P::kRefreshAllow:
            Notification::LeaveBusy();
            return;
        case P::kRefreshPrevent:
            Notification::EnterBusy();
            return;
        case P::kStoreResizes:
            std::fill(std::begin(s.recorded_flag), std::end(s.recorded_flag), 0);
            s.store_resizes = v != 0;
            return;
        case P::kFlushResizes:
            s.store_resizes = 0;
            for (uint32_t i = 93; i <= 122; ++i)
                if (s.recorded_flag[i - 93]) SetParam(i, s.recorded_value[i - 93]);
            return;
        case P::kDiscardRedo:
            if (!Journal::CursorAtEnd() || v) {
                Journal::DropRedoTail();
                Journal::Rebuild(1);
            }
            return;
        case P::kClearFlags:
            for (da_computer* c = Computers().first; c; c = c->next_computer)
                for (stddisk* d = c->disks.first; d; d = d->next)
                    for (holder* h = d->holders.first; h; h = h->next) h->user_flag = 0;
            return;
        case P::kSyncDisks:
            if (s.commit) sync_disks();
            return;
        case P::kOpMark:
            return;

        // Locks: taken and given back at once, never journaled.
        case P::kDiskLock:
        case P::kDiskLockSkip:
            cmd.result = da_lock_disk(v, id == P::kDiskLockSkip);
            cmd.journal = false;
            return;
        case P::kLockPartStruc:
            cmd.result = da_lock_part_struc(v);
            cmd.journal = false;
            return;
        case P::kLock:
            cmd.result = da_lock_holder(v);
            cmd.journal = false;
            return;
        case P::kLockForceReboot:
            cmd.result = da_lock_local_disks(v);
            cmd.journal = false;
            return;
        case P::kMergeInit:
        case P::kMergeParams:
        case P::kMergeSetPath:
        case P::kMergeStart:
        case P::kSplitInit:
        case P::kSplitAddPath:
        case P::kSplitDelPath:
        case P::kSplitParams:
        case P::kSplitPercent:
        case P::kSplitStart:
            cmd.result = FileMoveCommand(id, v, &cmd.journal);
            return;
    }
    // Commands of the operation context, the backup run, merge and split,
    // archives and locks are not carried out by this layer yet.
    SetError(DaErr::kNotHandled);
    cmd.journal = false;
}

bool Journaled(const Command& cmd, uint32_t original_id) {
    const da_state& s = State();
    if (!cmd.journal) return false;
    if (InRange(original_id, 23, 34) || InRange(original_id, P::kFirstOption, P::kLastOption))
        return false;
    if (original_id == 0 || original_id >= P::kFirstReadOnly) return false;
    if (s.replay_kind != 0 || s.tmp || s.commit || s.op_mode || s.backup_op_mode) return false;
    if (s.browse_depth && IsSelection(original_id)) return false;
    return true;
}

da_value SetParam(uint32_t id, da_value value) {
    da_state& s = State();
    if (id == P::kCancelFlag) {
        // Any thread may cancel: this write touches nothing but the flag.
        CancelFlag().store(value ? 1 : 0);
        return 0;
    }
    s.last_error = 0;
    if (s.command_depth == 0 && !s.commit) CancelFlag().store(0);
    DepthGuard depth(s.command_depth);

    if (s.consistency && id != P::kConsistency) {
        const da_value now = da_get_param(id);
        s.last_error = now == value ? 0 : uint32_t(DaErr::kInconsistent);
        if (CallerOwnsData()) da_free_data(id, value);
        return 0;
    }
    if (id >= P::kFirstReadOnly || id == 0) {
        SetError(DaErr::kNotHandled);
        if (CallerOwnsData()) da_free_data(id, value);
        return 0;
    }
    if (s.store_resizes && InRange(id, 93, 122)) {
        s.recorded_flag[id - 93] = 1;
        s.recorded_value[id - 93] = value;
    }
    const Journal::StartSelection before{s.computer_id, s.disk_id, s.holder_id};
    Command cmd{id, value};
    // What a journaled command makes is noted, so that its replays can
    // stand the holders they make for these (a selection by identifier).
    const bool may_journal =
        cmd.journal && s.replay_kind == 0 && !s.tmp && !s.commit && !s.op_mode && !s.backup_op_mode;
    std::vector<uint32_t> ids_before;
    if (may_journal) ids_before = Journal::HolderIdentifiers();
    Execute(cmd);
    if (Journaled(cmd, id)) {
        if (Journal::Length() == 0) Journal::SetStartSelection(before);
        s.replayed = 0;
        return Journal::Append(
            cmd.id, cmd.value, s.last_error,
            may_journal ? Journal::NewIdentifiers(ids_before, Journal::HolderIdentifiers())
                        : std::vector<uint32_t>{});
    }
    // Not journaled: data the caller handed over is freed here (texts of
    // the id-text selections were freed when they were read).
    if (CallerOwnsData() && !(id >= P::kStridComputer && id <= P::kStridPartition) &&
        id != P::kStrid)
        da_free_data(id, value);
    return cmd.result;
}

}  // namespace

bool DaProcessor::IsSelectionId(uint32_t id) {
    return IsSelection(id);
}

da_value da_set_param(uint32_t id, da_value value) {
    return SetParam(id, value);
}
