#include "storage/holder_of_device.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// One mount of /proc/self/mountinfo.
struct KernelMount {
    std::string numbers;  // "8:2"
    std::string root;     // the folder of the file system it shows
    std::string point;    // where
    std::string source;   // what it was mounted from ("/dev/sda2", a file)
};

// Each mount of /proc/self/mountinfo until f answers true.
template <typename F>
void ForEachKernelMount(F&& f) {
    std::ifstream in(Platform::Path("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(in, line)) {
        // id, parent, major:minor, root inside the file system, mount point,
        // options, optional fields up to "-", type, source.
        std::istringstream fields(line);
        std::string id, parent, options, word, type;
        KernelMount m;
        if (!(fields >> id >> parent >> m.numbers >> m.root >> m.point >> options)) continue;
        while (fields >> word && word != "-") {
        }
        if (word == "-" && fields >> type >> m.source)
            m.source = Platform::UnescapeMountField(m.source);
        m.point = Platform::UnescapeMountField(m.point);
        if (f(m)) return;
    }
}

uint64_t AddClamped(uint64_t x, uint64_t y) {
    return x > UINT64_MAX - y ? UINT64_MAX : x + y;
}

// Bytes [first, end) of a block device (by its numbers) or of a file (by
// its device and inode: a name can be reused, or the same file reached by
// another).
struct Extent {
    bool file = false;
    uint64_t a = 0, b = 0;  // major and minor, or st_dev and st_ino
    uint64_t first = 0, end = 0;
};

bool SameBytes(const Extent& x, const Extent& y) {
    return x.file == y.file && x.a == y.a && x.b == y.b && x.first < y.end && y.first < x.end;
}

// What a path names, when it is a block device or a plain file.
bool ExtentOfPath(const std::string& path, uint64_t first, uint64_t end, Extent* out) {
    struct stat st;
    if (path.empty() || path[0] != '/' || ::stat(Platform::Path(path).c_str(), &st) != 0)
        return false;
    if (S_ISBLK(st.st_mode)) {
        *out = Extent{false, major(st.st_rdev), minor(st.st_rdev), first, end};
    } else if (S_ISREG(st.st_mode)) {
        *out = Extent{true, uint64_t(st.st_dev), uint64_t(st.st_ino), first, end};
    } else {
        return false;
    }
    return true;
}

std::string ReadLine(const std::string& path) {
    std::ifstream in(Platform::Path(path));
    std::string line;
    std::getline(in, line);
    return line;
}

// The extent and each below it that holds the same bytes: a partition's
// on its disk, a loop device's on its backing file or device, and so on
// down (a loop device over a partition of another loop device).
std::vector<Extent> Below(Extent e) {
    std::vector<Extent> chain{e};
    // Deep enough for any stack of loop devices and partitions a person
    // builds; a loop of links in a redirected sysfs ends here too.
    for (int depth = 0; depth < 16 && !e.file; ++depth) {
        const std::string at = "/sys/dev/block/" + std::to_string(e.a) + ":" + std::to_string(e.b);
        // Bytes past the device's end (a partition's size, a loop device's
        // sizelimit or the rest of its backing) lie on nothing of it.
        uint64_t size = 0;
        if (ReadNumber(at + "/size", &size) && size <= (UINT64_MAX >> 9))
            e.end = std::min(e.end, size << 9);
        if (e.first >= e.end) break;
        uint64_t number = 0;
        const std::string backing = ReadLine(at + "/loop/backing_file");
        if (ReadNumber(at + "/partition", &number)) {
            uint64_t start = 0;
            uint32_t disk_major = 0, disk_minor = 0;
            // sysfs gives the start in 512-byte units whatever the sector size.
            if (!ReadNumber(at + "/start", &start) || start > (UINT64_MAX >> 9) ||
                !ReadDeviceNumbers(at + "/../dev", &disk_major, &disk_minor))
                break;
            e = Extent{false, disk_major, disk_minor, AddClamped(e.first, start << 9),
                       AddClamped(e.end, start << 9)};
        } else if (!backing.empty()) {
            // The loop device's byte 0 is its backing's byte `offset`.
            uint64_t offset = 0;
            if (!ReadNumber(at + "/loop/offset", &offset)) offset = 0;
            Extent under;
            if (!ExtentOfPath(backing, AddClamped(e.first, offset), AddClamped(e.end, offset),
                              &under))
                break;
            e = under;
        } else {
            break;
        }
        chain.push_back(e);
    }
    return chain;
}

// The bytes a mount's file system lies on; false for mounts of no device
// (proc, tmpfs, a network share).
bool ExtentOfMount(const KernelMount& m, Extent* out) {
    uint32_t major = 0, minor = 0;
    if (!ParseNumbers(m.numbers, &major, &minor)) return false;
    if (major != 0) {
        const std::string at =
            "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
        uint64_t size = 0;
        // A device sysfs does not size is taken as reaching to the end.
        const uint64_t end =
            ReadNumber(at + "/size", &size) && size <= (UINT64_MAX >> 9) ? size << 9 : UINT64_MAX;
        *out = Extent{false, major, minor, 0, end};
        return true;
    }
    // Numbers of no device: a file system in user space over a plain file,
    // or one spanning devices, names what it reads in its source.
    return ExtentOfPath(m.source, 0, UINT64_MAX, out);
}

// Every extent a mounted device's bytes lie on: Below, and for a device
// built over others (device mapper, a RAID array) each of its members
// whole, since where on them its bytes lie is not in sysfs.
void Spread(const Extent& top, int depth, std::vector<Extent>* out) {
    for (const Extent& e : Below(top)) {
        out->push_back(e);
        if (e.file || depth >= 8) continue;
        const std::string slaves =
            "/sys/dev/block/" + std::to_string(e.a) + ":" + std::to_string(e.b) + "/slaves";
        DIR* dir = ::opendir(Platform::Path(slaves).c_str());
        if (!dir) continue;
        std::vector<Extent> members;
        while (dirent* d = ::readdir(dir)) {
            const std::string name = d->d_name;
            uint32_t major = 0, minor = 0;
            if (name.empty() || name[0] == '.' ||
                !ReadDeviceNumbers(slaves + "/" + name + "/dev", &major, &minor))
                continue;
            members.push_back(Extent{false, major, minor, 0, UINT64_MAX});
        }
        ::closedir(dir);
        for (const Extent& member : members) Spread(member, depth + 1, out);
    }
}

std::string KernelMountOver(const Extent& asked) {
    if (asked.first >= asked.end) return std::string();
    const std::vector<Extent> ours = Below(asked);
    std::string found;
    ForEachKernelMount([&](const KernelMount& m) {
        Extent top;
        if (!ExtentOfMount(m, &top)) return false;
        std::vector<Extent> under;
        Spread(top, 0, &under);
        for (const Extent& theirs : under)
            for (const Extent& x : ours)
                if (SameBytes(x, theirs)) {
                    found = m.point;
                    return true;
                }
        return false;
    });
    return found;
}

}  // namespace

std::string kernel_mount_point_of_holder(const holder* h) {
    uint32_t major = 0, minor = 0;
    if (!block_device_of_holder(h, &major, &minor)) return std::string();
    const std::string want = std::to_string(major) + ":" + std::to_string(minor);
    std::string found;
    ForEachKernelMount([&](const KernelMount& m) {
        if (m.numbers != want || m.root != "/") return false;
        found = m.point;
        return true;
    });
    return found;
}

std::string kernel_mount_over_disk_bytes(uint32_t disk_major, uint32_t disk_minor,
                                         uint64_t first_byte, uint64_t bytes) {
    return KernelMountOver(
        Extent{false, disk_major, disk_minor, first_byte, AddClamped(first_byte, bytes)});
}

std::string kernel_mount_over_bytes(const Fdisk::KernelBacking& backing, uint64_t first_byte,
                                    uint64_t bytes) {
    const uint64_t first = AddClamped(backing.first_byte, first_byte);
    const uint64_t end = AddClamped(first, bytes);
    switch (backing.kind) {
        case Fdisk::KernelBacking::Kind::BlockDevice:
            return KernelMountOver(Extent{false, backing.major, backing.minor, first, end});
        case Fdisk::KernelBacking::Kind::File:
            return KernelMountOver(Extent{true, backing.device, backing.inode, first, end});
        case Fdisk::KernelBacking::Kind::None:
            break;
    }
    return std::string();
}

std::string kernel_mount_over(const Fdisk::SimpleDisk* device, uint64_t first_sector,
                              uint64_t sectors) {
    if (!device) return std::string();
    const uint64_t size = device->SectorSize();
    if (size == 0) return std::string();
    const uint64_t first = first_sector > UINT64_MAX / size ? UINT64_MAX : first_sector * size;
    const uint64_t bytes = sectors > UINT64_MAX / size ? UINT64_MAX : sectors * size;
    return kernel_mount_over_bytes(device->Backing(), first, bytes);
}
