#include "storage/volume_local_dir.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "processor/errors_runtime.h"
#include "processor/mutex.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/holder_finders.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace {

struct opened_volume {
    volume_fs_driver* driver = nullptr;
    // The holder's own device, kept as long as the driver that reads it.
    std::unique_ptr<Fdisk::SimpleDisk> device;
    // Where the volume lay when the driver was opened: a command that
    // overwrites those sectors finds the driver by them, whatever has
    // become of the holder since (deleted, renumbered, only planned).
    const da_computer* computer = nullptr;
    std::vector<vol_location> extents;
};

bool Overlaps(const opened_volume& v, const stddisk* disk, uint64_t first, uint64_t count) {
    if (!v.computer || v.computer != disk->computer() || count == 0) return false;
    const uint64_t end = first + count < first ? UINT64_MAX : first + count;
    for (const vol_location& l : v.extents) {
        if (l.disk_number != disk->number() || l.size == 0) continue;
        const uint64_t l_end = l.start + l.size < l.start ? UINT64_MAX : l.start + l.size;
        if (regions_overlap(l.start, l_end, first, end)) return true;
    }
    return false;
}

struct volume_table {
    Processor::Mutex lock;
    std::map<uint32_t, opened_volume> volumes;
    volume_table() { lock.Init(); }
};

void FlushAtExit() {
    FlushVolumeLocalDrivers();
}

// Drivers opened here stay open for the life of the process; what they
// still hold is written back when it ends.
volume_table& Table() {
    static volume_table* t = [] {
        auto* table = new volume_table;
        std::atexit(FlushAtExit);
        return table;
    }();
    return *t;
}

}  // namespace

i_dir* GetVolumeLocalDir(const volume_driver_opener& opener, uint32_t key, bool) {
    holder* h = find_holder_by_id(key);
    if (!h) return nullptr;
    if (vol_handler* vh = h->handler(); vh && vh->has_device() && !vh->state_flag())
        return vh->mount_path(u"/");

    volume_table& t = Table();
    Processor::ScopedLock lock(t.lock);
    auto it = t.volumes.find(key);
    if (it != t.volumes.end())
        return it->second.driver->busy ? nullptr : it->second.driver->root_directory();
    if (!opener.open) return nullptr;
    opened_volume v;
    if (h->disk()) {
        v.computer = h->disk()->computer();
        if (const std::vector<vol_location>* l = h->locations())
            v.extents = *l;
        else
            v.extents.assign(1, vol_location{h->disk()->number(), 0, h->start, h->size});
    }
    v.device = h->open_volume_device();
    if (v.device) {
        v.driver = opener.open(v.device.get(), 0, v.device->LastSector() + 1, 0);
        if (!v.driver) return nullptr;  // the device goes with v
        v.driver->flags |= volume_fs_driver::kOverVolumeDevice;
    } else {
        if (!h->disk()) return nullptr;
        v.driver = opener.open(h->disk(), h->start, h->size, 0);
        if (!v.driver) return nullptr;
        v.driver->flags |= volume_fs_driver::kOverDiskRegion;
    }
    v.driver->volume_key = key;
    volume_fs_driver* d = v.driver;
    t.volumes.emplace(key, std::move(v));
    return d->root_directory();
}

volume_fs_driver* FindVolumeLocalDriver(uint32_t key) {
    volume_table& t = Table();
    Processor::ScopedLock lock(t.lock);
    auto it = t.volumes.find(key);
    return it == t.volumes.end() ? nullptr : it->second.driver;
}

Common::Error ReleaseVolumeLocalDriver(uint32_t key) {
    volume_table& t = Table();
    Processor::ScopedLock lock(t.lock);
    auto it = t.volumes.find(key);
    if (it == t.volumes.end() || !it->second.driver) return Common::Error();
    volume_fs_driver* d = it->second.driver;
    if (d->in_use()) return Common::Error(COMMON_HERE, Processor::Err::Busy);
    if (Common::Error e = d->write_back()) return e;
    // The driver reads its device until it is gone: the driver first.
    delete d;
    t.volumes.erase(it);
    return Common::Error();
}

Common::Error ReleaseVolumeLocalDriversOn(const stddisk* disk, uint64_t first, uint64_t count) {
    if (!disk) return Common::Error();
    volume_table& t = Table();
    Processor::ScopedLock lock(t.lock);
    std::vector<std::map<uint32_t, opened_volume>::iterator> found;
    for (auto it = t.volumes.begin(); it != t.volumes.end(); ++it)
        if (it->second.driver && Overlaps(it->second, disk, first, count)) found.push_back(it);
    // All or none: nothing is written back or closed while one of them is
    // still in use, and none is closed before all have written back.
    for (auto it : found)
        if (it->second.driver->in_use()) return Common::Error(COMMON_HERE, Processor::Err::Busy);
    for (auto it : found)
        if (Common::Error e = it->second.driver->write_back()) return e;
    for (auto it : found) {
        delete it->second.driver;
        t.volumes.erase(it);
    }
    return Common::Error();
}

Common::Error FlushVolumeLocalDrivers() {
    volume_table& t = Table();
    Processor::ScopedLock lock(t.lock);
    Common::Error first;
    for (auto& [key, v] : t.volumes) {
        if (!v.driver) continue;
        Common::Error e = v.driver->write_back();
        if (!e) continue;
        Processor::Trace::dispatch(4, 0, e.Code(),
                                   Processor::String::FromUtf8("Volume table: write-back failed"));
        Processor::Trace::dispatchError(4, e);
        if (!first) first = e;
    }
    return first;
}
