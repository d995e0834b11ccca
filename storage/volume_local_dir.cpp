#include "storage/volume_local_dir.h"

#include <cstdlib>
#include <map>
#include <memory>

#include "processor/errors_runtime.h"
#include "processor/mutex.h"
#include "processor/string.h"
#include "processor/trace.h"
#include "storage/holder.h"
#include "storage/holder_finders.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace {

struct opened_volume {
    volume_fs_driver* driver = nullptr;
    // The holder's own device, kept as long as the driver that reads it.
    std::unique_ptr<Fdisk::SimpleDisk> device;
};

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
