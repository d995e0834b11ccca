/*
 * Locks and unlocks volumes through their holders' handlers, and keeps the disks beneath them open
 * just as long as an I/O lock needs them. lock_holder takes the disks before the volume, and both
 * it and unlock_holder finish in release_disk_locks, which reads the handlers' lock_modes to
 * decide what can be closed. The disk-wide and model-wide passes are built on these two.
 */
#include "storage/holder_locks.h"

#include <algorithm>
#include <vector>

#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/holder_tree.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

uint32_t holder_lock_state(const holder* h) {
    // A holder without a handler reports 2, so disk_locked doesn't count it as unlocked.
    return h && h->handler() ? h->handler()->lock_modes : 2;
}

// One holder in state 0 makes the answer false; a disk with no holders counts as locked, a null
// disk doesn't.
bool disk_locked(const stddisk* d) {
    if (!d) return false;
    for (holder* h = d->holders.first; h; h = h->next)
        if (holder_lock_state(h) == 0) return false;
    return true;
}

void release_disk_locks(holder* h) {
    if (!h || !h->disk()) return;
    stddisk* d = h->disk();
    da_computer* c = d->computer();
    stddisk* b = first_bios_disk(d);
    auto io_locked = [](holder* x) {
        return x->handler() && locked_for_io(x->handler()->lock_modes);
    };
    // The first BIOS disk is shared: an I/O-locked partition on any plain disk with an effective
    // BIOS number keeps it open, as does a lock on its own root holder.
    if (b && c) {
        bool keep = false;
        for (stddisk* o = c->disks.first; o && !keep; o = o->next) {
            if (!o->has_effective_bios_number()) continue;
            plain_disk* po = as_plain(o);
            if (!po) continue;
            for_each_in_tree(po->root, [&](holder* x) {
                if (x->is_partition() && io_locked(x)) keep = true;
            });
        }
        if (plain_disk* pb = as_plain(b); pb && pb->root && io_locked(pb->root)) keep = true;
        if (!keep) b->close_by_model();
    }
    // When d is the first BIOS disk, the test above has already settled it. Otherwise the holders
    // of its saved structure decide.
    if (d != b) {
        bool keep = false;
        if (plain_disk* pd = as_plain(d))
            for_each_in_tree(pd->saved_root, [&](holder* x) {
                if (io_locked(x)) keep = true;
            });
        if (!keep) d->close_by_model();
    }
}

bool lock_holder(holder* h, uint32_t modes, bool quiet) {
    if (!h) return false;
    if (fs_record* r = h->get_fs_record()) r->release_hold();
    vol_handler* vh = h->handler();
    // With no handler there is no volume to lock, which counts as success.
    if (!vh) return true;
    bool ok = true;
    stddisk* d = h->disk();
    if (locked_for_io(modes) && d) {
        stddisk* b = first_bios_disk(d);
        if (b && b != d && !b->lock_for_writing(kWriteLockAsk)) ok = false;
        if (ok && !d->lock_for_writing(kWriteLockAsk)) ok = false;
    }
    if (ok) ok = vh->lock_volume(modes, h->identifier(), quiet);
    // Runs after a refusal too, so a disk taken above isn't kept without an I/O lock that needs
    // it.
    release_disk_locks(h);
    return ok;
}

void unlock_holder(holder* h, uint32_t modes) {
    if (!h || !h->handler()) return;
    h->handler()->unlock_volume(modes);
    release_disk_locks(h);
}

bool lock_disk_holders(stddisk* sd, uint32_t options, lock_cancel* cancel, bool continuing,
                       uint32_t excluded) {
    plain_disk* d = as_plain(sd);
    if (!d) return false;
    std::vector<holder*> order;
    for_each_in_tree(d->root, [&](holder* h) { order.push_back(h); });
    // Holders with equal walk_order stay in tree order.
    std::stable_sort(order.begin(), order.end(),
                     [](holder* a, holder* b) { return a->walk_order < b->walk_order; });
    DiskHooks::LockProgressRecord& progress = DiskHooks::Progress();
    uint32_t unlocked = 0;
    for (holder* h : order)
        if (h->handler() && !locked_for_io(h->handler()->lock_modes)) ++unlocked;
    // A continuing pass leaves the progress counts to its caller, so several disks can share one
    // total.
    if (!continuing) {
        progress.current = 0;
        progress.total = unlocked;
    }
    size_t stopped_at = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
        holder* h = order[i];
        // An excluded id of 0 leaves out nobody.
        if (excluded && h->identifier() == excluded) continue;
        bool ok = lock_holder(h, options & ~uint32_t(kLockIgnored), false);
        // A shared pass stops at the first refusal.
        if ((!ok && (options & kLockShared)) || (cancel && cancel->stop())) {
            stopped_at = i;
            break;
        }
    }
    if (!continuing) {
        DiskHooks::CallLockProgress(0, unlocked, unlocked, 0);
        progress.current = progress.total = 0;
    }
    // Without kLockShared, refusals don't end the pass, so true doesn't prove that every holder
    // was locked.
    if (stopped_at == order.size()) return true;
    uint32_t undo = (options & kLockShared) ? (options & ~uint32_t(kLockExclusiveWrite)) : options;
    for (size_t i = 0; i < stopped_at; ++i) {
        if (excluded && order[i]->identifier() == excluded) continue;
        unlock_holder(order[i], undo);
    }
    return false;
}

void unlock_all(da_computer* c, uint32_t options) {
    for (da_computer* k = Computers().first; k; k = k->next_computer) {
        // A null c means the disks of all computers.
        if (c && k != c) continue;
        for (stddisk* sd = k->disks.first; sd; sd = sd->next) {
            plain_disk* d = as_plain(sd);
            if (!d) continue;
            // The saved structure and, for handlers attached since, the current one.
            auto unlock = [&](holder* h) {
                unlock_holder(h, options);
                if ((options & kLockIgnored) && h->handler()) h->handler()->ignored = 0;
            };
            for_each_in_tree(d->saved_root, unlock);
            for_each_in_tree(d->root, unlock);
        }
    }
}
