/*
 * Finds or creates a kernel partition that covers a given byte range of a disk, and removes it
 * again if it was created here. Acquire looks for an exact match in sysfs through List, and
 * otherwise adds a partition with the BLKPG ioctl and notes its number in a process-wide registry.
 * Return takes the resulting Lease back, deleting the partition and its registry entry only when
 * the lease is marked as added. Both hold the registry lock from the lookup to the end of the
 * change.
 */
#include "storage/kernel_partitions.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "processor/mutex.h"
#include "processor/platform.h"

namespace KernelPartitions {

namespace {

struct Registry {
    Processor::Mutex lock;
    // Keyed by the device path exactly as the caller passed it, so a number added through one path
    // is not found through a symbolic link to the same device.
    std::map<std::string, std::set<uint32_t>> added;
    Registry() { lock.Init(); }
};

Registry& TheRegistry() {
    // Allocated once and never deleted, so the lock and the map stay usable while other static
    // objects are destroyed at exit.
    static Registry* r = new Registry;
    return *r;
}

// The node of a block device through symbolic links ("/dev/loop0").
std::string RealNode(const std::string& device_path) {
    const std::string host = Platform::Path(device_path);
    char resolved[PATH_MAX];
    // If the path cannot be resolved, the unresolved host path is used, so callers get a name even
    // for a node that does not exist.
    return realpath(host.c_str(), resolved) ? std::string(resolved) : host;
}

// The kernel name of a block device node ("/dev/loop0" -> "loop0").
std::string KernelName(const std::string& device_path) {
    const std::string p = RealNode(device_path);
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A partition's node beside the disk's own.
std::string NodeBeside(const std::string& device_path, const std::string& name) {
    const std::string p = RealNode(device_path);
    const size_t slash = p.rfind('/');
    return (slash == std::string::npos ? std::string("/dev") : p.substr(0, slash)) + "/" + name;
}

// Leaves *out alone when the file is missing or does not start with a number.
bool ReadNumber(const std::string& path, uint64_t* out) {
    std::ifstream in(path);
    unsigned long long v = 0;
    if (!(in >> v)) return false;
    *out = v;
    return true;
}

bool Blkpg(int fd, int op, uint32_t number, uint64_t start, uint64_t length) {
    // The kernel structure has signed fields, so larger values are refused here before the casts
    // could turn them negative.
    if (number > uint32_t(INT_MAX) || start > uint64_t(LLONG_MAX) || length > uint64_t(LLONG_MAX))
        return false;
    blkpg_partition part{};
    part.start = static_cast<long long>(start);
    part.length = static_cast<long long>(length);
    part.pno = int(number);
    blkpg_ioctl_arg arg{};
    arg.op = op;
    arg.flags = 0;
    arg.datalen = sizeof part;
    arg.data = &part;
    return ioctl(fd, BLKPG, &arg) == 0;
}

int OpenDevice(const std::string& device_path) {
    // Close-on-exec keeps a program started meanwhile from inheriting the open disk.
    return open(Platform::Path(device_path).c_str(), O_RDWR | O_CLOEXEC);
}

}  // namespace

std::string PartitionNode(const std::string& device_path, const std::string& name) {
    return NodeBeside(device_path, name);
}

std::string DeviceNode(const std::string& device_path) {
    return RealNode(device_path);
}

std::string PartitionName(const std::string& disk_name, uint32_t number) {
    // The "p" keeps the two numbers apart: partition 1 of loop0 becomes loop0p1, where loop01
    // would be ambiguous, while sda simply gives sda1.
    const bool digit = !disk_name.empty() && disk_name.back() >= '0' && disk_name.back() <= '9';
    return disk_name + (digit ? "p" : "") + std::to_string(number);
}

std::vector<Partition> List(const std::string& device_path) {
    std::vector<Partition> out;
    const std::string disk = KernelName(device_path);
    if (disk.empty()) return out;
    const std::string base = Platform::Path("/sys/class/block/" + disk);
    DIR* d = opendir(base.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string dir = base + "/" + e->d_name;
        uint64_t number = 0;
        Partition p;
        // The disk's sysfs directory also holds entries that are no partitions, such as queue;
        // they lack these files and are skipped here. So is a partition that disappears while it
        // is being read.
        if (!ReadNumber(dir + "/partition", &number) || !ReadNumber(dir + "/start", &p.start) ||
            !ReadNumber(dir + "/size", &p.size) || number == 0 || number > UINT32_MAX)
            continue;
        p.number = uint32_t(number);
        p.name = e->d_name;
        out.push_back(p);
    }
    closedir(d);
    // readdir gives no particular order, so the promised order by number is made here.
    std::sort(out.begin(), out.end(),
              [](const Partition& a, const Partition& b) { return a.number < b.number; });
    return out;
}

uint32_t LogicalSectorSize(int fd) {
    int size = 0;
    if (ioctl(fd, BLKSSZGET, &size) != 0 || size < 512) return 0;
    return uint32_t(size);
}

// The lease is written only once success is certain, so a failed call leaves the caller's lease as
// it was.
bool Acquire(const std::string& device_path, uint64_t start_byte, uint64_t length_byte,
             Lease* lease, std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    if (device_path.empty() || length_byte == 0) return fail("no device or an empty volume");
    Registry& r = TheRegistry();
    Processor::ScopedLock lock(r.lock);

    const std::string disk = KernelName(device_path);
    const std::vector<Partition> present = List(device_path);
    // sysfs counts 512-byte units on every device.
    for (const Partition& p : present) {
        // Without this test the divisions below would round: byte 1048577 would match a partition
        // at unit 2048, which really starts at byte 1048576.
        if (start_byte % 512 || length_byte % 512) break;
        if (p.start == start_byte / 512 && p.size == length_byte / 512) {
            lease->node = NodeBeside(device_path, p.name);
            lease->number = p.number;
            // Marks the partition as found, which keeps Return from deleting it.
            lease->added = false;
            lease->device = device_path;
            return true;
        }
    }

    const int fd = OpenDevice(device_path);
    if (fd < 0) return fail("cannot open " + device_path + ": " + std::strerror(errno));
    const uint32_t sector = LogicalSectorSize(fd);
    // On a device with 4096-byte sectors a start at byte 1048576 passes as sector 256, while 32256
    // is refused because it falls inside a sector.
    if (sector == 0 || start_byte % sector || length_byte % sector) {
        close(fd);
        return fail("the volume is not a whole number of the device's sectors");
    }
    std::set<uint32_t> used;
    for (const Partition& p : present) used.insert(p.number);
    // Takes the lowest free number: with 1, 2 and 5 present the new partition becomes 3.
    uint32_t number = 1;
    while (used.count(number)) ++number;
    const bool ok = Blkpg(fd, BLKPG_ADD_PARTITION, number, start_byte, length_byte);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    close(fd);
    if (!ok) return fail(std::string("the kernel refused the partition: ") + std::strerror(error));
    r.added[device_path].insert(number);
    // The name is built by rule first, because sysfs may not list the new partition yet.
    lease->node = NodeBeside(device_path, PartitionName(disk, number));
    // The kernel's own name, when sysfs already shows it.
    for (const Partition& p : List(device_path))
        if (p.number == number) lease->node = NodeBeside(device_path, p.name);
    lease->number = number;
    lease->added = true;
    lease->device = device_path;
    return true;
}

// An empty lease, with number 0, counts as returned already, so a second call after a success does
// no harm. On failure the lease and the registry entry both stay.
bool Return(Lease* lease) {
    if (!lease || lease->number == 0) return true;
    if (!lease->added) {
        *lease = Lease();
        return true;
    }
    Registry& r = TheRegistry();
    Processor::ScopedLock lock(r.lock);
    const int fd = OpenDevice(lease->device);
    if (fd < 0) return false;
    // Deletion goes by number alone, so start and length are passed as 0.
    const bool ok = Blkpg(fd, BLKPG_DEL_PARTITION, lease->number, 0, 0);
    const int error = errno;
    close(fd);
    // Gone already (the device was re-read): nothing is left to remove.
    if (!ok && error != ENXIO) return false;
    auto it = r.added.find(lease->device);
    if (it != r.added.end()) {
        it->second.erase(lease->number);
        // Drops the device's entry with its last number, so the map keeps no empty sets.
        if (it->second.empty()) r.added.erase(it);
    }
    *lease = Lease();
    return true;
}

// Returns a copy made under the lock, in ascending order, which stays valid when other threads add
// or remove partitions afterwards.
std::vector<uint32_t> AddedNumbers(const std::string& device_path) {
    Registry& r = TheRegistry();
    Processor::ScopedLock lock(r.lock);
    auto it = r.added.find(device_path);
    if (it == r.added.end()) return {};
    return std::vector<uint32_t>(it->second.begin(), it->second.end());
}

}  // namespace KernelPartitions
