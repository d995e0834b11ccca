/*
 * Ties the storage model to the machine it runs on. open raises open_level step by step, and that
 * level decides where change notices go: through the snapshot pipe above kDiscovered, otherwise to
 * the base class. Disks are made from device table records, which also remember the disk object
 * made for a key. The mount hook and the lock flag are file-wide state, not per object.
 */
#include "storage/local_computer.h"

#include "storage/bios_numbering.h"
#include "storage/device_table.h"
#include "storage/disk_u.h"
#include "storage/letter_order.h"
#include "storage/pm_bridge.h"
#include "storage/snapshot_pipe.h"

namespace {
// Not owned, and null while no hook is registered, so each call through it is preceded by a test.
volume_mounter_hook* g_hook = nullptr;
bool g_locked = false;
}  // namespace

void SetVolumeMounterHook(volume_mounter_hook* hook) {
    g_hook = hook;
}
volume_mounter_hook* VolumeMounterHook() {
    return g_hook;
}

bool local_computer::DisksLocked() {
    return g_locked;
}

local_computer::~local_computer() = default;

void local_computer::release() {
    release_local_computer_bridge();
    plain_computer::release();
}

vol_handler* local_computer::make_volume_handler() {
    return g_hook ? g_hook->make_volume_handler() : nullptr;
}

bool local_computer::scan_disks(uint32_t options) {
    return scan_disks_plain(options);
}

bool local_computer::open(uint32_t) {
    if (open_level == kNew && !DeviceTable::SetUp()) return false;
    if (!Bios::Held().held()) Bios::SetHeld(Bios::ReadBootData());
    open_level = kDiscovered;
    // Without an event thread open still succeeds: the level stays at kDiscovered and notices take
    // the base class path.
    if (open_level <= kDiscovered && !SnapshotPipe::EventThreadRunning() &&
        SnapshotPipe::StartEventThread())
        open_level = kEventsRunning;
    set_option_bits(kOptionSortedDisks, true);
    started = 1;
    return true;
}

bool local_computer::refresh() {
    if (!g_hook) return false;
    plain_computer::refresh();
    return false;
}

bool local_computer::disk_count(uint32_t* count) {
    if (open_level < kDiscovered) return false;
    DeviceTable::Rescan(1);
    // This is the highest key, not a number of disks: with keys 2 and 5 it is 5. A caller that
    // walks the keys must expect make_disk to return null for some of them.
    if (count) *count = DeviceTable::LargestDiskKey();
    return true;
}

stddisk* local_computer::make_disk(uint32_t key) {
    device_record r;
    if (!DeviceTable::Read(true, key, &r)) return nullptr;
    if (r.flags & (kDevRaidMember | kDevHidden)) return nullptr;
    // A second request for a key gets the same object. A fixed disk flagged kDevSet is kept in its
    // record but not returned; close_devices deletes it.
    if (r.disk) return (r.flags & kDevSet) ? nullptr : r.disk;
    bool ok = false;
    auto* d = new disk_u(this, r.path, &ok);
    if (!ok) {
        delete d;
        return nullptr;
    }
    d->init_from_record(r, key);
    r.disk = d;
    DeviceTable::Write(true, key, r);
    if (r.flags & kDevRemovable) {
        // The record must lose its pointer before the disk is deleted, or the next make_disk could
        // return a dead object.
        r.disk = nullptr;
        DeviceTable::Write(true, key, r);
        delete d;
        return nullptr;
    }
    return (r.flags & kDevSet) ? nullptr : d;
}

uint32_t local_computer::free_letter_mask() {
    // The shift drops A and B, so bit 0 means C: with C and E free, binary 10100 becomes 101.
    // Without a hook no letter counts as free.
    return g_hook ? g_hook->free_letter_mask() >> 2 : 0;
}

void local_computer::notify_disks_changed() {
    if (open_level > kDiscovered)
        SnapshotPipe::SendCommand(SnapshotPipe::kDisksChanged);
    else
        da_computer::notify_disks_changed();
}

void local_computer::notify_structure_changed() {
    if (open_level > kDiscovered)
        SnapshotPipe::SendCommand(SnapshotPipe::kStructureChanged);
    else
        da_computer::notify_structure_changed();
}

void local_computer::notify_disk(uint32_t key) {
    if (open_level <= kDiscovered) return da_computer::notify_disk(key);
    device_record r;
    if (DeviceTable::Read(true, key, &r))
        SnapshotPipe::SendCommand(SnapshotPipe::kDiskChanged,
                                  {uint32_t(r.major), uint32_t(r.minor)});
}

void local_computer::notify_disk_range(uint32_t key, uint64_t start, uint64_t count) {
    if (open_level <= kDiscovered) return da_computer::notify_disk_range(key, start, count);
    device_record r;
    if (!DeviceTable::Read(true, key, &r)) return;
    // Each value is followed by its high word, 0 on disks below 2 TiB.
    SnapshotPipe::SendCommand(SnapshotPipe::kDiskRangeChanged,
                              {uint32_t(r.major), uint32_t(r.minor), uint32_t(start),
                               uint32_t(start >> 32), uint32_t(count), uint32_t(count >> 32)});
}

void local_computer::notify_volume(uint32_t key) {
    if (open_level <= kDiscovered) return da_computer::notify_volume(key);
    device_record r;
    if (DeviceTable::Read(false, key, &r))
        SnapshotPipe::SendCommand(SnapshotPipe::kVolumeChanged,
                                  {uint32_t(r.major), uint32_t(r.minor)});
}

void* local_computer::flush() {
    // Null is the answer both when the disks are already locked and when there is no hook, so a
    // caller cannot read from it whether this call took the lock.
    if (g_locked) return nullptr;
    if (g_hook) g_hook->begin();
    g_locked = true;
    return g_hook;
}

void local_computer::close_devices() {
    SnapshotPipe::ClearEventThreadIdentity();
    for (bool again = true; again;) {
        again = false;
        // The key list is fetched again after each deletion instead of going on with one taken
        // before it. Each round clears one record's pointer, so that record is not matched again.
        for (uint32_t key : DeviceTable::Keys(true)) {
            device_record r;
            if (!DeviceTable::Read(true, key, &r) || !(r.flags & kDevSet) || !r.disk) continue;
            stddisk* d = r.disk;
            r.disk = nullptr;
            DeviceTable::Write(true, key, r);
            delete d;
            again = true;
            break;
        }
    }
    if (g_hook) g_hook->unmount_all();
    g_locked = false;
}

void local_computer::apply_platform_letters() {
    assign_letter_slots(this);
}

local_computer* StartLocalComputer(uint32_t options) {
    // The running machine has one model: a second one would open the same
    // devices and follow the same device events beside the first.
    if (auto* existing = dynamic_cast<local_computer*>(local_computer_instance())) return existing;
    auto* c = new local_computer;
    if (!c->open(options)) {
        delete c;
        return nullptr;
    }
    // Registration waits until open has succeeded, so a failed start leaves no deleted object for
    // a later call to find.
    register_local_computer(c, options);
    return c;
}
