#include "storage/device_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <linux/fs.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "processor/platform.h"
#include "storage/bios_numbering.h"
#include "storage/da_computer.h"
#include "storage/linux_kernel.h"
#include "storage/scsi_inquiry.h"
#include "storage/snapshot_pipe.h"

namespace DeviceTable {

namespace {

using record_map = std::map<uint32_t, device_record>;
using address_key = std::array<uint32_t, 4>;

enum numbering : size_t { kNumScsi, kNumRaid, kNumFireWire, kNumUsb, kNumOther, kNumMaps };

struct table_state {
    bool set_up = false;
    record_map partitions;
    record_map disks;
    std::string prefix = "/dev/";
    bool devfs = true;
    bool devices_read = false;
    int32_t mdp_major = 60;
    int32_t dm_major = -1;
    std::map<address_key, uint32_t> numbers[kNumMaps];
    // The next key of each map. Keys are never given twice: a disk object
    // still held for a device that went away must not find another device
    // under its key.
    uint32_t next_disk_key = 1;
    uint32_t next_partition_key = 1;
};

table_state& State() {
    static table_state* s = new table_state;
    return *s;
}

bool Exists(const std::string& host_path) {
    struct stat st;
    return stat(Platform::Path(host_path).c_str(), &st) == 0;
}

void ReadProcDevices() {
    table_state& s = State();
    if (s.devices_read) return;
    s.devices_read = true;
    std::ifstream in(Platform::Path("/proc/devices"));
    std::string line;
    // The character devices come first, up to an empty line.
    while (std::getline(in, line) && !line.empty()) {
    }
    while (std::getline(in, line)) {
        if (line.size() < 5) continue;
        const std::string name = line.substr(4);
        int major = 0;
        if (std::sscanf(line.c_str(), "%i", &major) != 1) continue;
        if (name == "mdp") s.mdp_major = major;
        if (name == "device-mapper") s.dm_major = major;
    }
}

bool IsIdeMajor(int32_t m) {
    switch (m) {
        case 3:
        case 22:
        case 33:
        case 34:
        case 56:
        case 57:
        case 88:
        case 89:
        case 90:
        case 91:
            return true;
        default:
            return false;
    }
}

int32_t IdeBase(int32_t m) {
    switch (m) {
        case 3:
            return 0;
        case 22:
            return 2;
        case 33:
            return 4;
        case 34:
            return 6;
        case 56:
            return 8;
        case 57:
            return 10;
        case 88:
            return 12;
        case 89:
            return 14;
        case 90:
            return 16;
        case 91:
            return 18;
        default:
            return 0;
    }
}

bool IsScsiDiskMajor(int32_t m) {
    return m == 8 || (m >= 65 && m <= 71) || (m >= 128 && m <= 135);
}

bool IsRaidControllerMajor(int32_t m) {
    return (m >= 48 && m <= 55) || (m >= 72 && m <= 79) || (m >= 104 && m <= 111);
}

bool LastIsDigit(const std::string& name) {
    return !name.empty() && name.back() >= '0' && name.back() <= '9';
}

std::string AfterLastSlash(const std::string& name) {
    size_t at = name.rfind('/');
    return at == std::string::npos ? name : name.substr(at + 1);
}

// The drive's media file under /proc/ide. The interface is the drive's own
// (drive index / 2), so drives beyond the first two channels find theirs.
std::string IdeMedia(int32_t major, int32_t minor) {
    const int32_t drive = IdeBase(major) + minor / 64;
    const std::string path = "/proc/ide/ide" + std::to_string(drive / 2) + "/hd" +
                             std::string(1, char('a' + drive)) + "/media";
    std::ifstream in(Platform::Path(path));
    char buf[128] = {};
    in.read(buf, 127);
    return std::string(buf, size_t(in.gcount()));
}

// Up to four numbers from a devfs-style path, filling host, channel,
// target and lun from the right.
void AddressFromPath(const std::string& rest, device_record* r) {
    int v[4] = {0, 0, 0, 0};
    int n = std::sscanf(rest.c_str(), "%*[a-zA-Z /]%i%*[a-zA-Z /]%i%*[a-zA-Z /]%i%*[a-zA-Z /]%i",
                        &v[0], &v[1], &v[2], &v[3]);
    if (n <= 0) return;
    uint32_t* fields[4] = {&r->host, &r->channel, &r->target, &r->lun};
    for (int i = 0; i < n; ++i) *fields[4 - n + i] = uint32_t(v[i]);
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, std::min<size_t>(text.size(), 256));
    size_t lf = line.find('\n');
    if (lf != std::string::npos) line.resize(lf);
    return line;
}

std::string Dmraid(const char* option, const std::string& name) {
    Platform::RunResult r = Platform::Run({"/bin/dmraid", "-s", option, name});
    if (!r.started) return "";
    return FirstLine(r.out);
}

// The device-mapper name of a device: the block node in /dev/mapper with
// its numbers, or the kernel's name when there is none (no node is made).
std::string MapperName(int32_t major, int32_t minor, const std::string& kernel_name) {
    DIR* dir = opendir(Platform::Path("/dev/mapper").c_str());
    if (!dir) return kernel_name;
    std::string found;
    while (dirent* e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        struct stat st;
        const std::string p = Platform::Path("/dev/mapper/" + std::string(e->d_name));
        if (stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            int32_t(::major(st.st_rdev)) == major && int32_t(::minor(st.st_rdev)) == minor) {
            found = e->d_name;
            break;
        }
    }
    closedir(dir);
    return found.empty() ? kernel_name : found;
}

uint64_t DiskSequence(const std::string& kernel_name) {
    std::ifstream in(Platform::Path("/sys/class/block/" + kernel_name + "/diskseq"));
    uint64_t v = 0;
    if (!(in >> v)) return 0;
    return v;
}

void ClassifyBus(device_record* r) {
    table_state& s = State();
    if (IsIdeMajor(r->major)) {
        r->bus_type = 3;
        if (s.devfs) {
            AddressFromPath(r->path.substr(std::min(r->path.size(), s.prefix.size())), r);
        } else if (r->name.size() >= 3) {
            const int idx = r->name[2] - 'a';
            r->host = uint32_t(idx / 4);
            r->channel = uint32_t((idx / 2) % 2);
            r->target = uint32_t(idx % 2);
        }
        const std::string media = IdeMedia(r->major, r->minor);
        if (media != "disk\n" && media == "cdrom\n") r->flags |= kDevRemovable | kDevHidden;
        return;
    }
    if (r->major == 9) return;
    if (IsScsiDiskMajor(r->major)) {
        r->bus_type = 1;
        int fd = open(Platform::Path(r->path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            int idlun[2] = {0, 0};
            if (ioctl(fd, 0x5382 /* SCSI_IOCTL_GET_IDLUN */, idlun) == 0) {
                const uint32_t v = uint32_t(idlun[0]);
                r->host = v >> 24;
                r->channel = (v >> 16) & 0xff;
                r->lun = (v >> 8) & 0xff;
                r->target = v & 0xff;
            }
            close(fd);
        }
        return;
    }
    if (r->flags & kDevNetwork) {
        r->bus_type = 12;
        return;
    }
    if (IsRaidControllerMajor(r->major) || r->major == 114 || IsPartitionableMd(r->major)) {
        r->bus_type = 8;
        AddressFromPath(r->path.substr(std::min(r->path.size(), s.prefix.size())), r);
    }
}

void BiosRaidSet(device_record* r) {
    const std::string answer = Dmraid("-c", r->name);
    if (answer.empty() || answer != r->name) return;
    r->flags &= ~(kDevSet | kDevMapper);
    r->bus_type = 8;
    const std::string format = Dmraid("-cfmtdescription", r->name);
    const std::string description = Dmraid("-cdescription", r->name);
    r->description = format.empty() ? description : format + " " + description;
}

void RefineScsi(std::vector<device_record>& list) {
    struct kind {
        const char* entry;
        int32_t bus;  // -1: fixed disks (clears the removable candidate)
    };
    const kind kinds[] = {{"usb-storage", 7}, {"sbp2", 4}, {"aacraid", -1}};
    for (const kind& k : kinds) {
        for (device_record& r : list) {
            if (r.bus_type != 1) continue;
            const std::string f =
                "/proc/scsi/" + std::string(k.entry) + "/" + std::to_string(r.host);
            if (access(Platform::Path(f).c_str(), R_OK) != 0) continue;
            if (k.bus < 0)
                r.flags &= ~kDevRemovableCandidate;
            else
                r.bus_type = uint32_t(k.bus);
        }
    }
    if (!LinuxKernel::isKernel26()) return;
    std::ifstream in(Platform::Path("/proc/scsi/scsi"));
    std::string line;
    while (std::getline(in, line)) {
        int host, channel, id, lun;
        if (std::sscanf(line.c_str(), "Host: scsi%d Channel: %02d Id: %02d Lun: %02d", &host,
                        &channel, &id, &lun) != 4)
            continue;
        std::string vendor, type;
        if (!std::getline(in, vendor) || !std::getline(in, type)) break;
        if (type.find("Direct-Access") == std::string::npos &&
            type.find("RAID") == std::string::npos)
            continue;
        for (device_record& r : list)
            if (r.bus_type == 1 && r.host == uint32_t(host) && r.target == uint32_t(id) &&
                r.lun == uint32_t(lun))
                r.flags &= ~kDevRemovableCandidate;
    }
}

void Name(record_map& map) {
    table_state& s = State();
    if (!s.devfs) {
        for (auto& [key, r] : map)
            if (!IsDeviceMapper(r.major) || r.name.empty())
                r.name = r.path.substr(std::min(r.path.size(), s.prefix.size()));
        return;
    }
    for (auto& [key, r] : map) {
        if (r.flags & kDevMapper) continue;
        // r by name: clang before 16 cannot capture a structured binding.
        auto number = [&, &r = r](numbering which) {
            auto& m = s.numbers[which];
            address_key a{r.host, r.channel, r.target, r.lun};
            auto it = m.find(a);
            if (it == m.end()) it = m.emplace(a, uint32_t(m.size() + 1)).first;
            return std::to_string(it->second);
        };
        std::string base;
        bool ide = false;
        switch (r.bus_type) {
            case 1:
                base = "scsi" + number(kNumScsi);
                break;
            case 8:
                base = "raid" + number(kNumRaid);
                break;
            case 4:
                base = "firewire" + number(kNumFireWire);
                break;
            case 7:
                base = "usb" + number(kNumUsb);
                break;
            case 3: {
                const int32_t drive = IdeBase(r.major) + r.minor / 64;
                base = "hd" + std::string(1, char('a' + drive));
                ide = true;
                break;
            }
            default:
                if (r.major == 9)
                    base = "md" + std::to_string(r.minor);
                else
                    base = "unknown" + number(kNumOther);
        }
        const size_t part = r.path.find("/part");
        if (part != std::string::npos) {
            size_t i = part + 5;
            std::string digits;
            while (i < r.path.size() && r.path[i] >= '0' && r.path[i] <= '9') digits += r.path[i++];
            base += (ide ? "" : "p") + digits;
        }
        r.name = base;
    }
}

void DeviceSizes(record_map& map) {
    for (auto& [key, r] : map) {
        int fd = open(Platform::Path(r.path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        int sector = 0;
        uint64_t bytes = 0;
        unsigned long units = 0;
        if (ioctl(fd, BLKSSZGET, &sector) == 0 && sector > 0 &&
            ioctl(fd, BLKGETSIZE64, &bytes) == 0)
            r.size = bytes / uint64_t(sector);
        else if (ioctl(fd, BLKGETSIZE, &units) == 0)
            r.size = units;
        close(fd);
        uint8_t q[Scsi::kInquiryBuffer];
        if ((r.flags & kDevRemovableCandidate) && Scsi::ScsiInquiry(r.path, q) &&
            (q[Scsi::kInquiryData + 1] & 0x80))
            r.flags |= kDevRemovable;
    }
}

void ApplyDeviceMaps(record_map& map) {
    auto apply = [&](const std::vector<std::pair<std::string, uint8_t>>& lines) {
        for (const auto& [path, number] : lines)
            for (auto& [key, r] : map)
                if (r.path == path) r.bios_number = number;
    };
    if (Exists("/etc/Qorvane/device.map")) {
        apply(Bios::ReadOwnDeviceMap("/etc/Qorvane/device.map"));
        return;
    }
    device_record* only = nullptr;
    int fixed = 0;
    for (auto& [key, r] : map)
        if (!(r.flags & kDevRemovable)) {
            ++fixed;
            only = &r;
        }
    if (fixed == 1) only->bios_number = 0x80;
    apply(Bios::ReadGrubDeviceMap("/boot/grub/device.map"));
    apply(Bios::ReadLiloConf("/etc/lilo.conf"));
}

void MarkMember(record_map& map, int32_t major, int32_t minor) {
    for (auto& [key, r] : map)
        if (r.major == major && r.minor == minor) r.flags |= kDevRaidMember;
}

void MarkDmMembers(record_map& disks, const device_record& r) {
    struct stat st;
    const std::string control = Platform::Path("/dev/mapper/control");
    // The control node is the system's: used when it is there, never made.
    if (stat(control.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    int fd = open(control.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<uint8_t> buffer(16384, 0);
    auto* io = reinterpret_cast<dm_ioctl*>(buffer.data());
    io->version[0] = 4;
    io->version[1] = 5;
    io->version[2] = 0;
    io->data_size = uint32_t(buffer.size());
    io->data_start = sizeof(dm_ioctl);
    io->flags = 0x18;
    io->dev = makedev(unsigned(r.major), unsigned(r.minor));
    if (ioctl(fd, DM_TABLE_STATUS, io) == 0 && io->target_count > 0 &&
        io->data_start + sizeof(dm_target_spec) < buffer.size()) {
        buffer.back() = 0;
        const char* params =
            reinterpret_cast<const char*>(buffer.data() + io->data_start + sizeof(dm_target_spec));
        const char* p = params + std::min<size_t>(4, std::strlen(params));
        p = std::strchr(p, ' ');
        while (p) {
            ++p;
            // Each field looked at is shown, so that a set whose members
            // were not found can be told from one that has none.
            std::printf("p=%.*s\n", int(std::strcspn(p, " ")), p);
            int maj = 0, min = 0;
            if (std::sscanf(p, "%i:%i", &maj, &min) != 2) break;
            MarkMember(disks, maj, min);
            p = std::strchr(p, ' ');
        }
        std::fflush(stdout);
    }
    close(fd);
}

void MarkRaidMembers(record_map& disks, record_map& others) {
    for (auto& [key, r] : disks) {
        const bool md = r.major == 9 || IsPartitionableMd(r.major);
        if (r.major != 114 && !md && !IsDeviceMapper(r.major)) continue;
        if (IsDeviceMapper(r.major)) {
            MarkDmMembers(disks, r);
            continue;
        }
        int fd = open(Platform::Path(r.path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (r.major == 114) {
            uint16_t members[8] = {};
            int n = ioctl(fd, 0x80108800, members);
            for (int i = 0; i < n && i < 8; ++i)
                MarkMember(disks, members[i] >> 8, members[i] & 0xff);
        } else {
            mdu_array_info_t array;
            std::memset(&array, 0, sizeof array);
            if (ioctl(fd, GET_ARRAY_INFO, &array) == 0) {
                for (int i = 0; i < array.nr_disks && i < 4096; ++i) {
                    mdu_disk_info_t disk;
                    std::memset(&disk, 0, sizeof disk);
                    disk.number = i;
                    if (ioctl(fd, GET_DISK_INFO, &disk) != 0) continue;
                    if (disk.state & 4) {
                        MarkMember(disks, disk.major, disk.minor);
                        MarkMember(others, disk.major, disk.minor);
                    }
                }
            }
        }
        close(fd);
    }
}

// The disk record a partition lies on: the first whose path occurs in the
// partition's path.
const device_record* DiskOf(const device_record& part) {
    table_state& s = State();
    std::string path = part.path;
    if (s.devfs) {
        size_t at = path.find("/part");
        if (at != std::string::npos) path = path.substr(0, at) + "/disc";
    }
    for (const auto& [key, d] : s.disks)
        if (!d.path.empty() && path.find(d.path) != std::string::npos) return &d;
    return nullptr;
}

// Gives records that kept their device their old key (and disk object) and
// new ones keys never used before; answers whether anything came or went.
bool Merge(record_map& target, record_map& fresh, bool disks, uint32_t& next_key) {
    if (!target.empty()) next_key = std::max(next_key, target.rbegin()->first + 1);
    record_map old = std::move(target);
    target.clear();
    std::vector<device_record> left;
    bool unmatched = false;
    for (auto& [k, r] : fresh) {
        auto match = old.end();
        for (auto it = old.begin(); it != old.end(); ++it) {
            const device_record& o = it->second;
            bool same;
            if (disks) {
                // Another medium under the same numbers and size is
                // another disk where the kernel tells them apart.
                same = o.major == r.major && o.minor == r.minor && o.size == r.size &&
                       (o.sequence == r.sequence || !o.sequence || !r.sequence);
            } else {
                const bool numbers = o.major == r.major && o.minor == r.minor;
                const device_record* dn = DiskOf(r);
                const device_record* doo = DiskOf(o);
                same = o.first_sector == r.first_sector && o.size == r.size &&
                       (numbers || (dn && dn == doo));
            }
            if (same) {
                match = it;
                break;
            }
        }
        if (match == old.end()) {
            left.push_back(r);
            unmatched = true;
            continue;
        }
        r.disk = match->second.disk;
        target[match->first] = r;
        old.erase(match);
    }
    for (device_record& r : left) target[next_key++] = r;
    if (!old.empty()) unmatched = true;
    return unmatched;
}

}  // namespace

bool SetUp() {
    Processor::ScopedLock lock(DeviceLock());
    table_state& s = State();
    if (s.set_up) return true;
    s.set_up = true;
    SnapshotPipe::Open();
    const LinuxKernel::devfs_layout layout = LinuxKernel::DecideDevfs();
    s.prefix = layout.prefix;
    s.devfs = layout.devfs;
    // The lock folders: made when missing. Whatever else stands there (on
    // current systems /var/lock is a link to /run/lock) is the system's.
    for (const char* dir : {"/var", "/var/lock", "/var/lock/subsys"})
        if (!Exists(dir)) mkdir(Platform::Path(dir).c_str(), 0775);
    return true;
}

bool IsSetUp() {
    Processor::ScopedLock lock(DeviceLock());
    return State().set_up;
}

void Reset() {
    Processor::ScopedLock lock(DeviceLock());
    table_state& s = State();
    s = table_state();
}

bool IsPartitionableMd(int32_t major) {
    ReadProcDevices();
    return major == 60 || major == State().mdp_major;
}

bool IsDeviceMapper(int32_t major) {
    ReadProcDevices();
    return State().dm_major >= 0 && major == State().dm_major;
}

bool IsMdOrDeviceMapper(int32_t major) {
    return major == 9 || IsDeviceMapper(major);
}

int32_t PartitionableMdMajor() {
    ReadProcDevices();
    return State().mdp_major;
}

int32_t DeviceMapperMajor() {
    ReadProcDevices();
    return State().dm_major;
}

const std::string& DevicePrefix() {
    return State().prefix;
}

bool DevfsNaming() {
    return State().devfs;
}

bool IsWholeDisk(int32_t major, const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (AfterLastSlash(name) == "disc") return true;
        if (name.find("/part") != std::string::npos) return false;
    }
    if (IsMdOrDeviceMapper(major)) return false;
    // Current kernels say it themselves; the name rules below are for
    // kernels without that answer (and for loop, NVMe and MMC names, which
    // end in a digit also when they are whole disks).
    if (name.find('/') == std::string::npos) {
        struct stat st;
        const std::string sys = Platform::Path("/sys/class/block/" + name);
        if (stat(sys.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return stat((sys + "/partition").c_str(), &st) != 0;
    }
    if (name.size() <= 2) return false;
    if (IsIdeMajor(major) || IsScsiDiskMajor(major)) return !LastIsDigit(name);
    const std::string last = AfterLastSlash(name);
    int a, b, c;
    if (IsRaidControllerMajor(major))
        return std::sscanf(last.c_str(), "c%dd%dp%d", &a, &b, &c) != 3;
    if (major == 114) return std::sscanf(last.c_str(), "d%dp%d", &a, &b) != 2;
    return !LastIsDigit(name);
}

bool Rescan(int mode) {
    Processor::ScopedLock lock(DeviceLock());
    table_state& s = State();
    FILE* f = std::fopen(Platform::Path("/proc/partitions").c_str(), "re");
    if (!f) return false;
    const bool disk_pass = mode == 1;
    std::vector<device_record> list;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        device_record r;
        if (std::strstr(line, "nd")) r.flags |= kDevNetwork;
        long long major = 0, minor = 0, blocks = 0;
        int at = 0;
        if (std::sscanf(line, "%lli %lli %lli %n", &major, &minor, &blocks, &at) < 3) continue;
        char name[512] = {};
        if (std::sscanf(line + at, "%511s", name) != 1) continue;
        r.major = int32_t(major);
        r.minor = int32_t(minor);
        r.name = name;
        if (r.name.find("kivdev") != std::string::npos ||
            r.name.find("vexdev") != std::string::npos)
            continue;
        const bool whole = IsWholeDisk(r.major, r.name);
        if (disk_pass) r.sequence = DiskSequence(r.name);
        if (IsMdOrDeviceMapper(r.major)) r.flags |= kDevSet;
        if (IsDeviceMapper(r.major)) r.flags |= kDevMapper;
        const bool set = IsMdOrDeviceMapper(r.major);
        if (disk_pass ? !(whole || set) : whole) continue;
        r.first_sector = 0;
        r.size = uint64_t(blocks) * 2;
        if (!disk_pass) {
            uint64_t first = 0, size = 0;
            if (SnapshotPipe::QueryPartition(uint32_t(r.major), uint32_t(r.minor), &first, &size)) {
                r.first_sector = first;
                r.size = size;
            }
        }
        if (s.devfs && r.name.size() == 3 && r.name.compare(0, 2, "hd") == 0) {
            const int idx = r.name[2] - 'a';
            char p[64];
            std::snprintf(p, sizeof p, "ide/host%d/bus%d/target%d/lun0/", idx / 4, (idx / 2) % 2,
                          idx % 2);
            r.path = s.prefix + p;
            const std::string media = IdeMedia(r.major, r.minor);
            if (media == "cdrom\n") r.path += "cd";
            if (media == "disk\n") r.path += "disc";
        } else if (!s.devfs && IsDeviceMapper(r.major)) {
            r.name = MapperName(r.major, r.minor, r.name);
            r.path = "/dev/mapper/" + r.name;
        } else {
            r.path = s.prefix + r.name;
        }
        ClassifyBus(&r);
        if (IsDeviceMapper(r.major)) BiosRaidSet(&r);
        if (r.flags & kDevHidden) continue;
        if (IsScsiDiskMajor(r.major) && !Scsi::ScsiDeviceConnected(r.path)) continue;
        list.push_back(r);
    }
    std::fclose(f);

    record_map& target = disk_pass ? s.disks : s.partitions;
    if (!list.empty()) {
        RefineScsi(list);
        if (target.empty())
            std::stable_sort(
                list.begin(), list.end(),
                [](const device_record& a, const device_record& b) { return a.path < b.path; });
    }
    // Numbered in list order; the merge gives them their lasting keys.
    record_map fresh;
    uint32_t key = 1;
    for (device_record& r : list) fresh[key++] = r;
    Name(fresh);
    if (disk_pass) {
        DeviceSizes(fresh);
        ApplyDeviceMaps(fresh);
        MarkRaidMembers(fresh, s.partitions);
    } else {
        MarkRaidMembers(s.disks, fresh);
    }
    if (Merge(target, fresh, disk_pass, disk_pass ? s.next_disk_key : s.next_partition_key))
        SnapshotPipe::SendCommand(disk_pass ? SnapshotPipe::kDisksChanged
                                            : SnapshotPipe::kStructureChanged);
    return true;
}

bool Read(bool disks, uint32_t key, device_record* out) {
    Processor::ScopedLock lock(DeviceLock());
    record_map& m = disks ? State().disks : State().partitions;
    auto it = m.find(key);
    if (it == m.end()) return false;
    if (out) *out = it->second;
    return true;
}

bool Write(bool disks, uint32_t key, const device_record& record) {
    Processor::ScopedLock lock(DeviceLock());
    record_map& m = disks ? State().disks : State().partitions;
    auto it = m.find(key);
    if (it == m.end()) return false;
    it->second = record;
    return true;
}

bool Remove(bool disks, uint32_t key) {
    Processor::ScopedLock lock(DeviceLock());
    record_map& m = disks ? State().disks : State().partitions;
    return m.erase(key) != 0;
}

uint32_t Find(bool disks, int32_t major, int32_t minor) {
    Processor::ScopedLock lock(DeviceLock());
    for (const auto& [key, r] : disks ? State().disks : State().partitions)
        if (r.major == major && r.minor == minor) return key;
    return 0;
}

stddisk* FindDisk(int32_t major, int32_t minor) {
    Processor::ScopedLock lock(DeviceLock());
    for (const record_map* m : {&State().disks, &State().partitions})
        for (const auto& [key, r] : *m)
            if (r.major == major && r.minor == minor) return r.disk;
    return nullptr;
}

uint32_t LargestDiskKey() {
    Processor::ScopedLock lock(DeviceLock());
    return State().disks.empty() ? 0 : State().disks.rbegin()->first;
}

std::vector<uint32_t> Keys(bool disks) {
    Processor::ScopedLock lock(DeviceLock());
    std::vector<uint32_t> out;
    for (const auto& [key, r] : disks ? State().disks : State().partitions) out.push_back(key);
    return out;
}

void RemovableDevices(std::vector<std::string>* out) {
    Processor::ScopedLock lock(DeviceLock());
    for (const auto& [key, r] : State().disks)
        if (r.flags & kDevRemovable) out->push_back(r.path);
}

}  // namespace DeviceTable
