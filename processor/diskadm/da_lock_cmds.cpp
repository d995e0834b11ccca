// The lock commands of the administration state: a disk's holders, its
// partition structure, one holder, and the local computer's disks. They act
// on the disk model at once, in every mode, and are never journaled (a
// replay must not take or drop a lock). Each answers 1 on success and 0
// when the lock was refused or cancelled.
#include "processor/diskadm/da_lock_cmds.h"

#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_state.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/holder_locks.h"
#include "storage/local_computer.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace {

// What a disk lock takes of each holder: the volume for this program's own
// I/O. A refusal is asked about (the user may close the volume's users or
// go on without it) and stops the pass, which gives back what it took.
constexpr uint32_t kDiskLockModes = kLockShared;
// What unlocking a disk or the partition structure gives back: the use for
// I/O and the exclusive write of the operation context, not a device-level
// lock taken on its own (that goes with the holder's own unlock) and not a
// refusal the user chose to ignore (that stays counted until everything is
// unlocked).
constexpr uint32_t kDiskUnlockModes = kLockShared | kLockExclusiveWrite;
// The partition structure is held as the operation context holds a table
// it changes.
constexpr uint32_t kPartStrucModes = kLockExclusiveWrite;
// A holder's unlock gives back every level its lock command can take.
constexpr uint32_t kHolderUnlockModes = kLockShared | kLockExclusiveWrite | kLockDevice;

// Another thread may raise the cancel flag while a pass of locks waits for
// the user.
struct CancelWatch : lock_cancel {
    bool stop() override { return CancelFlag().load() != 0; }
};

stddisk* NeedDisk() {
    stddisk* d = CurrentDisk();
    if (!d) SetError(DaErr::kNoDisk);
    return d;
}

void UnlockDisk(stddisk* d, uint32_t skipped_id) {
    plain_disk* p = as_plain(d);
    if (!p) return;
    auto unlock = [&](holder* h) {
        if (skipped_id && h->identifier() == skipped_id) return;
        unlock_holder(h, kDiskUnlockModes);
    };
    // The planned holders share their handlers with the saved structure;
    // a handler attached since is reached through the current one.
    for_each_in_tree(p->saved_root, unlock);
    for_each_in_tree(p->root, unlock);
}

}  // namespace

da_value da_lock_disk(da_value value, bool skip_current) {
    stddisk* d = NeedDisk();
    if (!d) return 0;
    // The skipping variant leaves the current holder alone: the partition
    // an archive is read from stays usable while its disk is locked.
    holder* skipped = skip_current ? CurrentHolder() : nullptr;
    const uint32_t skipped_id = skipped ? skipped->identifier() : 0;
    if (value == 0) {
        UnlockDisk(d, skipped_id);
        return 1;
    }
    CancelWatch cancel;
    return lock_disk_holders(d, kDiskLockModes, &cancel, false, skipped_id) ? 1 : 0;
}

da_value da_lock_part_struc(da_value value) {
    stddisk* d = NeedDisk();
    if (!d) return 0;
    holder* root = d->root_holder();
    if (value == 0) {
        if (root) unlock_holder(root, kDiskUnlockModes);
        return 1;
    }
    // A disk without a partition structure has nothing to hold.
    if (!root) return 1;
    return lock_holder(root, kPartStrucModes, false) ? 1 : 0;
}

da_value da_lock_holder(da_value value) {
    holder* h = CurrentHolder();
    if (!h) {
        SetError(DaErr::kNoHolder);
        return 0;
    }
    if (value == 0) {
        unlock_holder(h, kHolderUnlockModes);
        return 1;
    }
    // Level 1 holds the volume for this program's I/O; a higher value asks
    // for the device-level lock, which is taken alone.
    const uint32_t modes = value == 1 ? kLockShared : kLockDevice;
    return lock_holder(h, modes, false) ? 1 : 0;
}

da_value da_lock_local_disks(da_value value) {
    da_computer* c = local_computer_instance();
    if (!c) {
        SetError(DaErr::kNoComputer);
        return 0;
    }
    c->flush();
    // A forced restart: what the run leaves pending is applied by the next
    // start of the machine.
    if (value != 0) c->need_reboot = 1;
    return local_computer::DisksLocked() ? 1 : 0;
}

}  // namespace DaProcessor
