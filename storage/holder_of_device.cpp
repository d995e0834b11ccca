#include "storage/holder_of_device.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

#include "processor/platform.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/stddisk.h"

namespace {

// One number from a sysfs attribute; false when missing or not a number.
bool ReadNumber(const std::string& path, uint64_t* out) {
    std::ifstream in(Platform::Path(path));
    uint64_t v = 0;
    if (!(in >> v)) return false;
    *out = v;
    return true;
}

// "major:minor", as sysfs and mountinfo give a device's numbers.
bool ParseNumbers(const std::string& text, uint32_t* major, uint32_t* minor) {
    std::istringstream in(text);
    uint64_t a = 0, b = 0;
    char colon = 0;
    if (!(in >> a >> colon >> b) || colon != ':' || a > 0xFFFFFFFFu || b > 0xFFFFFFFFu)
        return false;
    *major = uint32_t(a);
    *minor = uint32_t(b);
    return true;
}

bool ReadDeviceNumbers(const std::string& path, uint32_t* major, uint32_t* minor) {
    std::ifstream in(Platform::Path(path));
    std::string text;
    return bool(in >> text) && ParseNumbers(text, major, minor);
}

// The whole disk of a device and the device's bytes on it.
struct DevicePlace {
    uint32_t disk_major = 0;
    uint32_t disk_minor = 0;
    uint64_t first_byte = 0;
    uint64_t bytes = 0;
};

bool PlaceOf(uint32_t major, uint32_t minor, DevicePlace* out) {
    const std::string at = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    uint64_t size = 0;
    // sysfs gives start and size in 512-byte units whatever the sector size.
    if (!ReadNumber(at + "/size", &size) || size == 0 || size > (UINT64_MAX >> 9)) return false;
    uint64_t number = 0;
    if (ReadNumber(at + "/partition", &number)) {
        uint64_t start = 0;
        if (!ReadNumber(at + "/start", &start) || start > (UINT64_MAX >> 9)) return false;
        // The partition's folder lies inside its disk's.
        if (!ReadDeviceNumbers(at + "/../dev", &out->disk_major, &out->disk_minor)) return false;
        out->first_byte = start << 9;
    } else {
        out->disk_major = major;
        out->disk_minor = minor;
        out->first_byte = 0;
    }
    out->bytes = size << 9;
    return true;
}

bool Reads(stddisk* d, const DevicePlace& place) {
    uint32_t major = 0, minor = 0;
    return d->block_device(&major, &minor) && major == place.disk_major &&
           minor == place.disk_minor;
}

bool Covers(const holder* h, uint64_t sector_size, const DevicePlace& place) {
    if (!h || sector_size == 0) return false;
    if (h->start > UINT64_MAX / sector_size || h->size > UINT64_MAX / sector_size) return false;
    return h->start * sector_size == place.first_byte && h->size * sector_size == place.bytes;
}

}  // namespace

holder* find_holder_of_block_device(uint32_t major, uint32_t minor) {
    DevicePlace place;
    if ((major == 0 && minor == 0) || !PlaceOf(major, minor, &place)) return nullptr;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) {
            if (!Reads(d, place)) continue;
            const uint64_t sector_size = d->SectorSize();
            holder* found = nullptr;
            // A partition is preferred to a table that covers the same bytes.
            auto consider = [&](holder* h) {
                if (Covers(h, sector_size, place) && (!found || h->is_partition())) found = h;
            };
            if (plain_disk* p = as_plain(d))
                for_each_in_tree(p->root, consider);
            else
                for (holder* h = d->holders.first; h; h = h->next) consider(h);
            if (found) return found;
        }
    return nullptr;
}

bool block_device_of_holder(const holder* h, uint32_t* major, uint32_t* minor) {
    stddisk* d = h ? h->disk() : nullptr;
    uint32_t disk_major = 0, disk_minor = 0;
    if (!d || !d->block_device(&disk_major, &disk_minor)) return false;
    const std::string at =
        "/sys/dev/block/" + std::to_string(disk_major) + ":" + std::to_string(disk_minor);
    DevicePlace whole;
    if (PlaceOf(disk_major, disk_minor, &whole) && Covers(h, d->SectorSize(), whole)) {
        *major = disk_major;
        *minor = disk_minor;
        return true;
    }
    // The partitions are the folders below the disk's that have a number.
    DIR* dir = ::opendir(Platform::Path(at).c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        uint32_t a = 0, b = 0;
        uint64_t number = 0;
        if (!ReadNumber(at + "/" + name + "/partition", &number) ||
            !ReadDeviceNumbers(at + "/" + name + "/dev", &a, &b))
            continue;
        DevicePlace place;
        if (PlaceOf(a, b, &place) && place.disk_major == disk_major &&
            place.disk_minor == disk_minor && Covers(h, d->SectorSize(), place)) {
            *major = a;
            *minor = b;
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

namespace {

// Each mount of /proc/self/mountinfo: the device's numbers ("8:2"), the
// folder of the file system it shows and where, until f answers true.
template <typename F>
void ForEachKernelMount(F&& f) {
    std::ifstream in(Platform::Path("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(in, line)) {
        // id, parent, major:minor, root inside the file system, mount point.
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
        if (f(numbers, root, Platform::UnescapeMountField(point))) return;
    }
}

}  // namespace

std::string kernel_mount_point_of_holder(const holder* h) {
    uint32_t major = 0, minor = 0;
    if (!block_device_of_holder(h, &major, &minor)) return std::string();
    const std::string want = std::to_string(major) + ":" + std::to_string(minor);
    std::string found;
    ForEachKernelMount(
        [&](const std::string& numbers, const std::string& root, const std::string& point) {
            if (numbers != want || root != "/") return false;
            found = point;
            return true;
        });
    return found;
}

std::string kernel_mount_over_disk_bytes(uint32_t disk_major, uint32_t disk_minor,
                                         uint64_t first_byte, uint64_t bytes) {
    if (bytes == 0) return std::string();
    const uint64_t end = first_byte + bytes < first_byte ? UINT64_MAX : first_byte + bytes;
    std::string found;
    ForEachKernelMount(
        [&](const std::string& numbers, const std::string&, const std::string& point) {
            uint32_t major = 0, minor = 0;
            DevicePlace place;
            // Mounts of no block device (proc, tmpfs) have numbers sysfs does
            // not know.
            if (!ParseNumbers(numbers, &major, &minor) || (major == 0 && minor == 0) ||
                !PlaceOf(major, minor, &place))
                return false;
            if (place.disk_major != disk_major || place.disk_minor != disk_minor) return false;
            const uint64_t place_end = place.first_byte + place.bytes < place.first_byte
                                           ? UINT64_MAX
                                           : place.first_byte + place.bytes;
            if (place.first_byte >= end || first_byte >= place_end) return false;
            found = point;
            return true;
        });
    return found;
}

std::string kernel_mount_over(const Fdisk::SimpleDisk* device, uint64_t first_sector,
                              uint64_t sectors) {
    const auto* d = dynamic_cast<const stddisk*>(device);
    uint32_t major = 0, minor = 0;
    if (!d || !d->block_device(&major, &minor)) return std::string();
    const uint64_t size = d->SectorSize();
    if (size == 0) return std::string();
    const uint64_t first = first_sector > UINT64_MAX / size ? UINT64_MAX : first_sector * size;
    const uint64_t bytes = sectors > UINT64_MAX / size ? UINT64_MAX : sectors * size;
    return kernel_mount_over_disk_bytes(major, minor, first, bytes);
}
