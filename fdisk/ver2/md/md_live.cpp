/*
 * Builds a list of the assembled md arrays by asking the kernel. ListRunningArrays reads the
 * partition list once and passes each line with the md major to ReadArray, which takes the
 * geometry with one ioctl and walks the member slots with another. A member's place on its disk
 * comes from sysfs through MemberFromSysfs; when that yields nothing, an ioctl on /dev/snapctl
 * supplies it and WholeDisk reduces the answer to a whole disk. Missing facts travel as empty
 * optionals and failed queries as error values, so an array that cannot be read is left out
 * without stopping the rest.
 */
#include "fdisk/ver2/md/md_live.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fdisk/ver2/md/errors.h"
#include "fdisk/ver2/md/md_array_size.h"
#include "processor/platform.h"

namespace Fdisk::MD {

namespace {

constexpr int32_t kLinear = -1;
// The most member slots a 1.x array numbers.
constexpr int32_t kMaxMemberNumber = 1920;

// Takes the positive errno value; callers negate the negative results of KernelPort before passing
// them.
Common::Error QueryFailed(uint64_t location, int error_number) {
    Common::Error e(location, Err::RunningArrayQuery);
    e.AddIntArgument(error_number);
    return e;
}

// One text file, its first line; nothing when it cannot be read.
std::optional<std::string> ReadLine(const std::string& host_path) {
    std::ifstream in(Platform::Path(host_path));
    std::string line;
    // An empty file counts as unreadable, while a blank first line comes back as an empty string,
    // which ReadNumber has to refuse itself.
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

std::optional<uint64_t> ReadNumber(const std::string& host_path) {
    const auto line = ReadLine(host_path);
    if (!line || line->empty()) return std::nullopt;
    char* end = nullptr;
    // strtoull reports overflow only through errno and leaves it alone on success, so a stale
    // value would reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(line->c_str(), &end, 10);
    // The whole line must be digits: "2048 kB" stops at the space and is refused. The minus sign
    // needs its own test because strtoull accepts "-1" and wraps it to a huge value.
    if (errno || *end || (*line)[0] == '-') return std::nullopt;
    return uint64_t(v);
}

std::optional<DeviceNumber> ReadDev(const std::string& host_path) {
    const auto line = ReadLine(host_path);
    unsigned major = 0, minor = 0;
    char tail = 0;
    // The trailing %c catches junk: "8:1" converts two fields and passes, "8:1x" converts three
    // and is refused.
    if (!line || std::sscanf(line->c_str(), "%u:%u%c", &major, &minor, &tail) != 2)
        return std::nullopt;
    return DeviceNumber{major, minor};
}

std::string SysfsDir(DeviceNumber d) {
    return "/sys/dev/block/" + std::to_string(d.major) + ":" + std::to_string(d.minor);
}

// The device's sysfs folder with its links resolved, as a host path;
// nothing when sysfs has none.
std::optional<std::string> ResolvedSysfsDir(DeviceNumber d) {
    char resolved[PATH_MAX];
    if (!::realpath(Platform::Path(SysfsDir(d)).c_str(), resolved)) return std::nullopt;
    std::string path(resolved);
    // The resolved path has the root in front, but ReadLine puts every path through Platform::Path
    // again, so the root is cut off here. With root /tmp/fx, /tmp/fx/sys/devices/x becomes
    // /sys/devices/x. The root is resolved too, since a link inside it would defeat the prefix
    // comparison, and the test for '/' keeps /tmp/fx2 from passing as /tmp/fx.
    const std::string root = Platform::Root();
    if (!root.empty()) {
        char root_resolved[PATH_MAX];
        if (!::realpath(root.c_str(), root_resolved)) return std::nullopt;
        const std::string r(root_resolved);
        // A link that leads out of the root is not the fixture's.
        if (path.compare(0, r.size(), r) != 0 || (path.size() > r.size() && path[r.size()] != '/'))
            return std::nullopt;
        path = path.substr(r.size());
    }
    return path;
}

// In resolved sysfs paths a partition's folder lies inside its disk's, so ".../sda/sda1" gives
// ".../sda".
std::string Parent(const std::string& path) {
    const size_t at = path.find_last_of('/');
    return at == std::string::npos || at == 0 ? std::string("/") : path.substr(0, at);
}

bool IsIdeMajor(uint32_t m) {
    return m == 3 || m == 22 || m == 33 || m == 34 || m == 56 || m == 57 || (m >= 88 && m <= 91);
}
bool IsScsiDiskMajor(uint32_t m) {
    return m == 8 || (m >= 65 && m <= 71) || (m >= 128 && m <= 135);
}

// Owns one open handle of the port and closes it on every way out of a scope, early error returns
// included. A negative handle is the error code of a failed open and is not closed. Copying is
// disabled because two owners would close the same handle twice; the port must outlive the object.
class Device {
public:
    Device(KernelPort& port, int handle) : port_(port), handle_(handle) {}
    ~Device() {
        if (handle_ >= 0) port_.Close(handle_);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    int Handle() const { return handle_; }

private:
    KernelPort& port_;
    int handle_;
};

}  // namespace

PartitionLine ParsePartitionLine(const std::string& line) {
    std::istringstream in(line);
    PartitionLine p;
    // Read as signed so that a negative count is seen and refused; extraction into an unsigned
    // type would wrap it instead.
    long long blocks = 0;
    if (!(in >> p.major)) throw IoException("partition list: no major number");
    if (!(in >> p.minor)) throw IoException("partition list: no minor number");
    if (!(in >> blocks) || blocks < 0) throw IoException("partition list: no block count");
    if (!(in >> p.name)) throw IoException("partition list: no device name");
    p.blocks = uint64_t(blocks);
    return p;
}

std::vector<PartitionLine> ReadPartitionList() {
    std::vector<PartitionLine> out;
    std::ifstream in(Platform::Path("/proc/partitions"));
    std::string line;
    while (std::getline(in, line)) {
        // The try block sits inside the loop so that a line that does not parse costs only itself.
        // If the file cannot be opened, the loop does not run and the list is empty.
        try {
            out.push_back(ParsePartitionLine(line));
        } catch (const IoException&) {
        }
    }
    return out;
}

// Strips the trailing digits, then decides by what stands before them. "nvme0n1p2" has a 'p' after
// a digit and gives "nvme0n1"; "sdp1" has its 'p' after a letter, so it falls to the prefix loop
// and gives "sdp". "nvme0n1" and "md0" match neither rule and "sda" has no digits, so all three
// yield nothing.
std::optional<std::string> DiskNameOf(const std::string& name) {
    size_t end = name.size();
    size_t digits = end;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    if (digits == end || digits == 0) return std::nullopt;
    // nvme0n1p2, mmcblk0p1, loop0p1, md0p1: the disk name ends in a digit
    // and "p" separates the partition number.
    if (name[digits - 1] == 'p' && digits >= 2 &&
        std::isdigit(static_cast<unsigned char>(name[digits - 2])))
        return name.substr(0, digits - 1);
    // sdb1, hdb1, vda2, xvda1: letters name the disk.
    for (const char* prefix : {"sd", "hd", "vd", "xvd"}) {
        const size_t len = std::strlen(prefix);
        // At least one letter must follow the prefix, so "sd1" is not taken for a partition of a
        // disk "sd".
        if (name.compare(0, len, prefix) != 0 || digits <= len) continue;
        bool letters = true;
        for (size_t i = len; i < digits; ++i)
            if (!std::islower(static_cast<unsigned char>(name[i]))) letters = false;
        if (letters) return name.substr(0, digits);
    }
    return std::nullopt;
}

DeviceNumber WholeDisk(DeviceNumber device, const std::vector<PartitionLine>& partitions) {
    if (const auto dir = ResolvedSysfsDir(device)) {
        // Sysfs puts a "partition" file only in the folders of partitions; a device without one is
        // already the whole disk.
        if (!ReadLine(*dir + "/partition")) return device;
        if (const auto disk = ReadDev(Parent(*dir) + "/dev")) return *disk;
    }
    for (const PartitionLine& p : partitions) {
        if (uint32_t(p.major) != device.major || uint32_t(p.minor) != device.minor) continue;
        const auto disk_name = DiskNameOf(p.name);
        // The device is listed under a name that is no partition's, so it is its own disk.
        if (!disk_name) return device;
        for (const PartitionLine& d : partitions)
            if (d.name == *disk_name) return DeviceNumber{uint32_t(d.major), uint32_t(d.minor)};
        // The partition is listed but its disk is not; only the fixed minor ranges below can still
        // help.
        break;
    }
    // IDE disks own 64 minors each and SCSI disks 16, so clearing the low bits gives the disk:
    // 3:65 becomes 3:64, and 8:18 becomes 8:16.
    if (IsIdeMajor(device.major)) return DeviceNumber{device.major, device.minor & ~63u};
    if (IsScsiDiskMajor(device.major)) return DeviceNumber{device.major, device.minor & ~15u};
    return device;
}

std::optional<MDLiveMember> MemberFromSysfs(DeviceNumber device) {
    const auto dir = ResolvedSysfsDir(device);
    if (!dir) return std::nullopt;
    const auto size = ReadNumber(*dir + "/size");
    if (!size) return std::nullopt;
    // The member number stays 0 here; ReadArray fills it in. For a whole disk first_sector also
    // stays 0 and the device is its own disk.
    MDLiveMember m;
    m.sector_count = *size;
    DeviceNumber disk = device;
    if (ReadLine(*dir + "/partition")) {
        const auto start = ReadNumber(*dir + "/start");
        const auto parent = ReadDev(Parent(*dir) + "/dev");
        // A partition with an unknown start or disk is dropped entirely rather than returned with
        // a false start of 0; ReadArray then asks the snapshot driver.
        if (!start || !parent) return std::nullopt;
        m.first_sector = *start;
        disk = *parent;
    }
    m.disk_major = disk.major;
    m.disk_minor = disk.minor;
    return m;
}

Common::Error ReadArray(std::vector<MDLiveArray>& list, const PartitionLine& line, KernelPort& port,
                        const std::string& device_dir,
                        const std::vector<PartitionLine>& partitions) {
    Device md(port, port.Open(device_dir + line.name));
    if (md.Handle() < 0) return QueryFailed(COMMON_HERE, -md.Handle());

    ArrayInfoRecord info{};
    if (int r = port.Ioctl(md.Handle(), kGetArrayInfo, &info)) return QueryFailed(COMMON_HERE, -r);

    const uint32_t n = info.raid_disks > 0 ? uint32_t(info.raid_disks) : 0;
    // The record gives the chunk in bytes: 65536 becomes 128 sectors. Zero or negative values
    // become 0.
    const uint32_t chunk = info.chunk_size > 0 ? uint32_t(info.chunk_size) / 512 : 0;
    uint64_t member_sectors;
    if (info.size == -1) {
        // A member too large for the record's 32 bits: sysfs has it in full.
        const auto kib = ReadNumber("/sys/block/" + line.name + "/md/component_size");
        if (!kib) return QueryFailed(COMMON_HERE, EOVERFLOW);
        member_sectors = *kib * 2;
    } else {
        // The size is in KiB in a signed 32-bit field. Going through uint32_t first keeps sizes of
        // 2 TiB and more positive; without it they would be sign-extended to huge values.
        member_sectors = uint64_t(uint32_t(info.size)) * 2;
    }

    MDLiveArray array;
    array.level = info.level;
    array.size = ArraySectors(info.level, member_sectors, n, chunk, uint32_t(info.layout));
    if (array.size == 0 && info.level == kLinear) {
        // A concatenation's size is its members' sum, which the record does
        // not carry; the kernel's own count of the array's sectors does.
        if (const auto sectors = ReadNumber("/sys/block/" + line.name + "/size"))
            array.size = *sectors;
    }
    array.chunk = chunk;
    array.disks = n;
    array.layout = uint32_t(info.layout);
    array.minor = uint32_t(info.md_minor);

    // Members are numbered by slot, which may leave gaps; the kernel answers
    // an empty slot with device 0:0.
    const int32_t present = info.nr_disks > 0 ? info.nr_disks : 0;
    int32_t found = 0;
    // Stops as soon as the reported number of members has been found, so gaps cost one ioctl each
    // and slots after the last member are not asked. With members in slots 0 and 2, the loop ends
    // after slot 2.
    for (int32_t number = 0; number < kMaxMemberNumber && found < present; ++number) {
        DiskInfoRecord disk{};
        disk.number = number;
        if (int r = port.Ioctl(md.Handle(), kGetDiskInfo, &disk))
            return QueryFailed(COMMON_HERE, -r);
        if (disk.major == 0 && disk.minor == 0) continue;
        // Spares and faulty members too: the kernel holds them all.
        ++found;
        const DeviceNumber dev{uint32_t(disk.major), uint32_t(disk.minor)};
        std::optional<MDLiveMember> member = MemberFromSysfs(dev);
        if (!member) {
            // Opened only for a member that sysfs could not place, and closed again at the end of
            // this block.
            Device snap(port, port.Open("/dev/snapctl"));
            if (snap.Handle() < 0) return QueryFailed(COMMON_HERE, -snap.Handle());
            uint8_t reply[kSnapReplyBytes] = {};
            // The driver gets the reply buffer's address as an integer, so the buffer must stay in
            // scope until the ioctl returns.
            SnapMemberQuery query{dev.major, dev.minor, reinterpret_cast<uintptr_t>(reply), 0,
                                  kSnapReplyBytes};
            if (int r = port.Ioctl(snap.Handle(), kSnapGetMember, &query))
                return QueryFailed(COMMON_HERE, -r);
            MDLiveMember m;
            uint32_t disk_major, disk_minor;
            // The reply is a plain byte array without alignment guarantees, so its fields are
            // copied out instead of being read through cast pointers.
            std::memcpy(&disk_major, reply + kSnapReplyDiskMajor, 4);
            std::memcpy(&disk_minor, reply + kSnapReplyDiskMinor, 4);
            std::memcpy(&m.sector_count, reply + kSnapReplyCount, 8);
            std::memcpy(&m.first_sector, reply + kSnapReplyStart, 8);
            const DeviceNumber whole = WholeDisk({disk_major, disk_minor}, partitions);
            m.disk_major = whole.major;
            m.disk_minor = whole.minor;
            member = m;
        }
        member->number = uint32_t(disk.number);
        array.members.push_back(*member);
    }
    // The array joins the list only after every query has succeeded; the early returns leave the
    // caller's list as it was.
    list.push_back(std::move(array));
    return Common::Error();
}

void ListRunningArrays(std::vector<MDLiveArray>& list, KernelPort& port,
                       const std::string& device_dir) {
    try {
        const std::vector<PartitionLine> partitions = ReadPartitionList();
        for (const PartitionLine& line : partitions) {
            if (line.major != kMdMajor) continue;
            try {
                // The returned error is dropped on purpose of the contract: a failed array has
                // added nothing to the list, and the loop goes on with the next one.
                ReadArray(list, line, port, device_dir, partitions);
            } catch (const std::exception&) {
            } catch (const Common::Error&) {
            }
        }
    } catch (const std::exception&) {
    }
}

}  // namespace Fdisk::MD
