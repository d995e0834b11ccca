#include "storage/disk_u.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "processor/platform.h"
#include "storage/bios_numbering.h"
#include "storage/da_computer.h"
#include "storage/device_geometry.h"
#include "storage/errors_disk.h"
#include "storage/linux_kernel.h"
#include "storage/partition_claims.h"
#include "storage/raw_device.h"
#include "storage/scsi_inquiry.h"
#include "storage/snapshot_pipe.h"

namespace {

Common::Error DeviceFailed() {
    return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
}

// The kernel's last-sector ioctls (2.4 kernels with the patch that has
// them): {block 0, length, buffer}.
constexpr unsigned long kGetLastSect = 0x126c;
constexpr unsigned long kSetLastSect = 0x126d;
struct last_sector_request {
    uint64_t block;
    uint32_t length;
    void* buffer;
};

// Whether one page can be read from the start of the device.
bool ReadsAPage(int fd) {
    const uint32_t page = LinuxKernel::PageSize();
    void* p = nullptr;
    if (posix_memalign(&p, page, page) != 0) return false;
    ssize_t r = pread(fd, p, page, 0);
    std::free(p);
    return r == ssize_t(page);
}

}  // namespace

local_disk::~local_disk() = default;

class disk_u::fd_port : public BlockTransfer::port {
public:
    explicit fd_port(disk_u* d) : d_(d) {}
    ssize_t read_at(void* b, size_t n, uint64_t off) override {
        return pread(d_->fd_, b, n, off_t(off));
    }
    ssize_t write_at(const void* b, size_t n, uint64_t off) override {
        return pwrite(d_->fd_, b, n, off_t(off));
    }
    size_t last_sector(bool write, void* b) override { return d_->last_sector_access(write, b); }

private:
    disk_u* d_;
};

disk_u::disk_u(da_computer* owner, const std::string& path, bool* ok)
    : local_disk(owner), path_(path), port_(std::make_unique<fd_port>(this)) {
    *ok = false;
    const std::string node = Platform::Path(path);
    int fd = open(node.c_str(), O_RDONLY | O_SYNC | O_CLOEXEC);
    if (fd < 0) return;
    // In 512-byte units; the 64-bit size first, since BLKGETSIZE stops at
    // 2 TiB on 32-bit systems.
    uint64_t units = 0;
    uint64_t bytes = 0;
    unsigned long small = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        units = bytes / 512;
    else if (ioctl(fd, BLKGETSIZE, &small) == 0)
        units = small;
    close(fd);
    if (units == 0) return;
    if (!open_for_io(path)) return;
    int ss = 0;
    const uint32_t sector = UsableSectorSize(ioctl(fd_, BLKSSZGET, &ss) == 0 ? ss : 0);
    const uint64_t count = units / (sector / 512);
    if (count == 0 || !set_sector_size(sector)) return;
    SetLastSector(count - 1);
    // The driver's answer or the default until the device's record is
    // taken, when the BIOS data and the table are asked.
    const Storage::OwnGeometry geometry = Storage::DiskGeometry(nullptr, 0, fd_);
    set_geometry(geometry.geometry.sectors_per_track, geometry.geometry.max_head);
    geometry_from = uint8_t(geometry.from);
    std::vector<uint8_t> id(512, 0);
    if (ioctl(fd_, HDIO_GET_IDENTITY, id.data()) == 0) {
        identify_ = id;
        set_model(reinterpret_cast<const char*>(id.data() + 54), 40);
    }
    RecomputeMaxCylinder();
    present = 1;
    *ok = true;
}

void disk_u::apply_own_geometry() {
    // The disk model's rule (its table, else its driver, else the
    // default), over the first sector as the disk's own I/O reads it.
    std::vector<uint8_t> first(512);
    const bool read = SectorSize() == 512 && !IoOp(Fdisk::SimpleDisk::kRead, 0, first.data(), 1);
    const Storage::OwnGeometry g =
        Storage::DiskGeometry(read ? first.data() : nullptr, read ? first.size() : 0, fd_);
    set_geometry(g.geometry.sectors_per_track, g.geometry.max_head);
    geometry_from = uint8_t(g.from);
}

uint32_t disk_u::UsableSectorSize(int reported) {
    return reported >= 513 && reported < 32769 ? uint32_t(reported) : 512u;
}

disk_u::~disk_u() {
    close_device();
    RawDevice::ReleaseRawDevice(raw_);
    raw_ = -1;
    device_record r;
    if (key_ && DeviceTable::Read(true, key_, &r)) {
        if (r.disk == this) {
            r.disk = nullptr;
            DeviceTable::Write(true, key_, r);
        }
        // Made again under a new key by the next rescan.
        if (!(r.flags & kDevRemovable)) DeviceTable::Remove(true, key_);
    }
}

void disk_u::close_device() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool disk_u::open_for_io(const std::string& path) {
    std::string node = Platform::Path(path);
    int flags = O_RDWR | O_SYNC | O_CLOEXEC;
    if (LinuxKernel::isKernel26()) {
        flags |= O_DIRECT;
    } else {
        std::string raw_path;
        if (raw_ < 0) raw_ = RawDevice::BindRawDevice(path, &raw_path);
        if (raw_ >= 0 && !raw_path.empty()) node = Platform::Path(raw_path);
    }
    int fd = open(node.c_str(), flags);
    // The kernel may open a read-only device for writing and refuse only
    // the writes: it is taken read-only from the start.
    int read_only = 0;
    if (fd >= 0 && (!ReadsAPage(fd) || (ioctl(fd, BLKROGET, &read_only) == 0 && read_only))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        writable_ = 0;
        fd = open(node.c_str(), (flags & ~O_ACCMODE) | O_RDONLY);
        if (fd >= 0 && !ReadsAPage(fd)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return false;
    fd_ = fd;
    if (LinuxKernel::isKernel26()) SnapshotPipe::HandOverDescriptor(fd_);
    return true;
}

size_t disk_u::last_sector_access(bool write, void* buffer) {
    device_record r;
    if (!DeviceTable::Read(true, key_, &r)) return 0;
    int fd =
        open(Platform::Path(r.path).c_str(), (write ? O_WRONLY : O_RDONLY) | O_SYNC | O_CLOEXEC);
    if (fd < 0) return 0;
    last_sector_request q{0, SectorSize(), buffer};
    const bool ok = ioctl(fd, write ? kSetLastSect : kGetLastSect, &q) == 0;
    close(fd);
    return ok ? SectorSize() : 0;
}

BlockTransfer::bounce_buffer* disk_u::Bounce(void* self) {
    disk_u* d = static_cast<disk_u*>(self);
    if (!d->bounce_)
        d->bounce_ = std::make_unique<BlockTransfer::bounce_buffer>(LinuxKernel::PageSize());
    return d->bounce_->data() ? d->bounce_.get() : nullptr;
}

Common::Error disk_u::transfer(bool write, uint64_t first, void* buffer, uint64_t count) {
    BlockTransfer::geometry g;
    g.sector_size = SectorSize();
    g.last_sector = LastSector();
    g.page_size = LinuxKernel::PageSize();
    g.page_granular = raw_ >= 0;
    BlockTransfer::port& p = port_override_ ? *port_override_ : *port_;
    return BlockTransfer::Transfer(p, g, write, first, buffer, count, &disk_u::Bounce, this);
}

Common::Error disk_u::reread() {
    device_record r;
    const bool found = DeviceTable::Read(true, key_, &r);
    const uint32_t maj = uint32_t(r.major), min = uint32_t(r.minor);
    if (found) SnapshotPipe::SendCommand(SnapshotPipe::kRereadStarting, {maj, min});
    sync();
    // Our own exclusive holds of the disk's partitions would make the
    // kernel refuse the re-read; they are taken again over its new view.
    KernelPartitions::SuspendClaims(path_);
    const bool ok = ioctl(fd_, BLKRRPART) == 0;
    KernelPartitions::ResumeClaims(path_);
    sync();
    if (found) SnapshotPipe::SendCommand(SnapshotPipe::kRereadFinished, {maj, min});
    bool done = ok;
    if (!ok) {
        // The kernel keeps its old view until the machine starts again.
        if (da_computer* c = current_computer()) {
            c->need_reboot = 1;
            done = true;
        }
    }
    if (found) SnapshotPipe::SendCommand(SnapshotPipe::kDiskChanged, {maj, min});
    SnapshotPipe::SendCommand(SnapshotPipe::kStructureChanged);
    return done ? Common::Error() : DeviceFailed();
}

Common::Error disk_u::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    if (kind == kWrite && set_device_ && !write_announced_) {
        device_record r;
        if (!DeviceTable::Read(true, key_, &r)) return DeviceFailed();
        SnapshotPipe::AnnounceWrite(uint32_t(r.major), uint32_t(r.minor));
        write_announced_ = 1;
    } else if ((kind == kRead || kind == kReread) && write_announced_) {
        write_announced_ = 0;
    }
    if (fd_ < 0) {
        // Reopened only onto the device it was made for.
        device_record r;
        if (!DeviceTable::Read(true, key_, &r) || (major_ >= 0 && !same_device(r)) ||
            !open_for_io(r.path))
            return DeviceFailed();
    }
    switch (kind) {
        case kRead:
            return transfer(false, first, buffer, count);
        case kWrite:
            return transfer(true, first, buffer, count);
        case kReread:
            return reread();
        default:
            return DeviceFailed();
    }
}

bool disk_u::same_device(const device_record& r) const {
    return r.major == major_ && r.minor == minor_ &&
           (r.sequence == sequence_ || !r.sequence || !sequence_);
}

bool disk_u::block_device(uint32_t* major, uint32_t* minor) const {
    if (major_ < 0 || minor_ < 0) return false;
    *major = uint32_t(major_);
    *minor = uint32_t(minor_);
    return true;
}

bool disk_u::is_gone() {
    if (!key_) return false;
    device_record r;
    return !DeviceTable::Read(true, key_, &r) || !same_device(r);
}

void disk_u::init_from_record(device_record& r, uint32_t key) {
    key_ = key;
    major_ = r.major;
    minor_ = r.minor;
    sequence_ = r.sequence;
    set_device_text(r.path);
    set_system_name(Processor::String::FromUtf8(r.name));
    if (r.flags & kDevSet) {
        set_device_ = 1;
        return;
    }
    set_interface(r.bus_type > 12 ? 0 : r.bus_type, r.host, r.channel, r.target);
    // A disk whose sectors are not 512 bytes has no BIOS view of its MBR.
    if (SectorSize() == 512) {
        const Bios::boot_data& data = Bios::Held();
        if (data.held() && Bios::MatchDisk(this, data)) {
            geometry_from = uint8_t(Storage::GeometryFrom::Bios);
        } else {
            apply_own_geometry();
        }
    }
    if (!has_bios_number && r.bios_number) {
        bios_number = r.bios_number;
        has_bios_number = 1;
    }
    uint8_t q[Scsi::kInquiryBuffer];
    if (Scsi::ScsiInquiry(r.path, q)) {
        if ((r.flags & kDevRemovableCandidate) && (q[Scsi::kInquiryData + 1] & 0x80))
            r.flags |= kDevRemovable;
        char text[25];
        std::memcpy(text, q + Scsi::kInquiryData + 8, 8);
        text[8] = ' ';
        std::memcpy(text + 9, q + Scsi::kInquiryData + 16, 16);
        set_model(text, sizeof text);
        return;
    }
    if (DeviceTable::IsPartitionableMd(r.major)) {
        int fd = open(Platform::Path(r.path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            char text[65] = {};
            const bool ok = ioctl(fd, 0x80400985, text) >= 0;
            close(fd);
            if (ok && text[0]) {
                set_model(text, std::strlen(text));
                return;
            }
        }
    }
    if (!r.description.empty()) set_model(r.description.data(), r.description.size());
}
