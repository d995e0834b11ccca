/*
 * Implements the lock state, disk binding and lifetime of a volume handler. Lock requests pass
 * from the device-lock rules through a retry loop that may ask the user, and end in lock_modes;
 * unlocking undoes them and may release the device. Counters shared by all handlers remember an
 * "ignore all" answer, so one answer covers later refusals. Binding asks accept_binding first and
 * then copies sector size, geometry and extent from the disk.
 */
#include "storage/vol_handler.h"

#include "storage/da_computer.h"
#include "storage/disk_hooks.h"
#include "storage/errors_disk.h"
#include "storage/stddisk.h"

namespace {

// While this is nonzero, a refused lock that is neither forced nor for the device is accepted
// without a question.
uint32_t g_ignored = 0;
uint32_t g_ignored_exclusive = 0;

// Stops at zero: wrapping below it would leave a huge count that reads as a standing "ignore all".
void DecrementIgnored() {
    if (g_ignored) --g_ignored;
    if (g_ignored_exclusive) --g_ignored_exclusive;
}

}  // namespace

uint32_t IgnoredLockCount() {
    return g_ignored;
}
uint32_t IgnoredExclusiveCount() {
    return g_ignored_exclusive;
}
void ResetIgnoredLockCounts() {
    g_ignored = 0;
    g_ignored_exclusive = 0;
}

bool locked_for_io(uint32_t modes) {
    // The ignored bit overrides the others: a handler with kLockShared and kLockIgnored holds no
    // real lock.
    return (modes & (kLockShared | kLockExclusiveWrite)) && !(modes & kLockIgnored);
}

vol_handler::vol_handler(uint32_t modes) : lock_modes(modes) {
    exclusive_write = (modes & kLockExclusiveWrite) ? 1 : 0;
    sector_size_ = 512;
}

vol_handler::~vol_handler() {
    if (lock_modes & kLockIgnored) DecrementIgnored();
}

void vol_handler::release() {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // Nothing may touch the object after this line.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Common::Error vol_handler::IoOp(int kind, uint64_t first, void* buffer, uint64_t count) {
    return retrying_io(kind, first, buffer, count);
}

// The sector range is not used: the whole volume is reported, through the local computer if the
// handler has none of its own.
void vol_handler::notify_changed(uint64_t, uint64_t) {
    da_computer* c = computer();
    if (!c) c = local_computer_instance();
    if (c) c->notify_volume(platform_number());
}

bool vol_handler::open_dynamic_io(dynamic_volume_source& source) {
    uint64_t size = 0;
    Fdisk::SimpleDisk* disk = source.open_plex_disk(&size);
    set_volume_name(source.volume_name());
    // The whole 64-bit size: a volume beyond 2 TiB must not be bound short.
    return checked_bind(disk, 0, 0, size, 0);
}

// True means the caller may go on, not that a lock is held: only locked adds the request to
// lock_modes. Both differ after the answer to go on unlocked.
bool vol_handler::lock_volume(uint32_t req, uintptr_t context, bool quiet) {
    if (req & kLockDevice) {
        // The device lock must be requested alone, and it is refused while a real I/O lock is
        // held.
        if (req != kLockDevice) return false;
        if (lock_modes & kLockDevice) return true;
        if (locked_for_io(lock_modes)) return false;
    }
    if (lock_modes == kLockIgnored && (req & (kLockShared | kLockExclusiveWrite))) ++g_ignored;
    if ((lock_modes & kLockIgnored) && (req & kLockExclusiveWrite)) ++g_ignored_exclusive;

    // No lock is needed if nobody uses the volume, or if this handler already has some mode and
    // asks for an I/O lock.
    const bool usable = in_use_count() == 0 || (!(req & kLockDevice) && lock_modes != 0);
    const bool silent = quiet || usable;
    lock_modes &= ~kLockShared;
    bool forced = ignored != 0;
    if (req & kLockExclusiveWrite) {
        exclusive_write = 1;
        forced = true;
        // When both I/O modes are requested, only shared is recorded; exclusive_write still
        // remembers the other.
        if (req & kLockShared) req &= ~kLockExclusiveWrite;
    }

    DiskHooks::LockProgressRecord& progress = DiskHooks::Progress();
    if (!silent) {
        // A total of 0 means no batch is running, so this lock becomes a batch of one. If a caller
        // set the total to 3, the closing report comes after the third lock.
        if (progress.total == 0) {
            progress.current = 0;
            progress.total = 1;
        }
        DiskHooks::CallLockProgress(context, progress.current, progress.total, 1);
    }

    bool locked = usable;
    bool ok = usable;
    if (!usable) {
        uint32_t code_extra = 0;
        for (;;) {
            bool got = (req & kLockDevice) ? try_device_lock() : try_lock();
            if (got) {
                locked = ok = true;
                break;
            }
            // Forced and device requests fail at the first refusal and never reach the question.
            if (forced || (req & kLockDevice)) {
                ok = false;
                break;
            }
            if (g_ignored != 0) {
                ++g_ignored;
                lock_modes |= kLockIgnored;
                locked = ok = true;
                break;
            }
            Processor::String text = lock_question_text();
            int32_t answer =
                DiskHooks::CallVolumeLockQuestion(context, lock_question_code() + code_extra, text);
            if (answer == DiskHooks::kVolumeLockCancel) {
                ok = false;
                break;
            }
            if (answer == DiskHooks::kVolumeLockGoOnUnlocked) {
                // Remembered in the handler, so its next lock request counts as forced and is not
                // asked about again.
                ignored = 1;
                ok = true;
                break;
            }
            if (answer == DiskHooks::kVolumeLockIgnoreAll) {
                ++g_ignored;
                lock_modes |= kLockIgnored;
                locked = ok = true;
                break;
            }
            if (answer == DiskHooks::kVolumeLockRetry) continue;
            if (answer == DiskHooks::kVolumeLockCloseUsers) {
                close_users();
                // Stays set for the rest of the loop, so every later question shows that closing
                // the users was already tried.
                code_extra = 0x4000;
                continue;
            }
            ok = true;
            break;
        }
    }

    if (!silent) {
        // Failed locks count too, otherwise a batch with one failure would never reach its total.
        ++progress.current;
        if (progress.current >= progress.total) {
            DiskHooks::CallLockProgress(0, progress.total, progress.total, 0);
            progress.current = 0;
            progress.total = 0;
        }
    }
    if (locked) lock_modes |= req;
    return ok;
}

bool vol_handler::unlock_volume(uint32_t req) {
    bool device_released = false;
    if (req & kLockDevice) {
        if (lock_modes & kLockDevice)
            device_released = true;
        else
            req &= ~kLockDevice;
    }
    const uint32_t before = lock_modes;
    lock_modes &= ~req;
    if (!(lock_modes & kLockExclusiveWrite)) exclusive_write = 0;
    if (device_released || !(before & kLockIgnored)) {
        uint64_t use = in_use_count();
        // The device is released when its own lock goes, or when the last mode of a volume in use
        // goes: from shared to 0, but not from 0 to 0.
        if (use != 0 && (device_released || (before != 0 && lock_modes == 0)))
            return release_device_lock();
        return use != 0;
    }
    // Counts down when the last mode besides kLockIgnored goes, matching the count added when such
    // a handler locks again.
    if ((before & ~kLockIgnored) != 0 && (lock_modes & ~kLockIgnored) == 0) DecrementIgnored();
    return device_released;
}

void vol_handler::bind_to_disk(Fdisk::SimpleDisk* disk, uint32_t disk_number, uint64_t first,
                               uint64_t count) {
    uint64_t n = count ? count : size_in_sectors();
    if (disk) {
        sector_size_ = disk->SectorSize();
        geometry_ = disk->GetGeometry();
    }
    // An empty volume gets last sector 0, as 0 - 1 would wrap to the largest 64-bit number.
    SetLastSector(n ? n - 1 : 0);
    // Receives the count as passed, possibly 0, and runs before first_sector and bound_number
    // change, so an override still sees the old values.
    on_bound(disk, 0, count);
    first_sector = first;
    bound_number = disk ? disk_number : 0;
}

bool vol_handler::checked_bind(Fdisk::SimpleDisk* disk, uint32_t disk_number, uint64_t first,
                               uint64_t count, uint32_t flag) {
    // Asked before any field changes, so a refused binding leaves the handler as it was.
    if (!accept_binding(disk, first, count, flag)) return false;
    bind_to_disk(disk, disk_number, first, count);
    return true;
}

bool vol_handler::bind_to_holder(const holder* h) {
    if (!h) return false;
    return checked_bind(h->disk(), h->start, h->size, h->current_letter());
}

bool vol_handler::set_write_mode(uint32_t mode) {
    if (write_mode < 2 || allows_mode_change(nullptr)) {
        write_mode = mode;
        return true;
    }
    return false;
}

bool volume_extents(const holder* h, std::vector<vol_location>* out, uint8_t* type) {
    if (!h || !out) return false;
    // Cleared before the lookup, so a false answer after this point leaves no old regions behind.
    out->clear();
    const std::vector<vol_location>* l = h->locations();
    if (!l || l->empty()) return false;
    *out = *l;
    // Only a type of 0 is filled in, from the disk of the first region; a caller's nonzero value
    // is kept.
    if (type && *type == 0) {
        stddisk* d = FindPlainDiskByDevice(out->front().disk_number);
        if (d) *type = d->scheme_code();
    }
    return true;
}
