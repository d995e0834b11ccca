#include "storage/device_geometry.h"

#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "storage/bios_numbering.h"

namespace Storage {

namespace {

bool DriverGeometry(int fd, Fdisk::Geometry& out) {
    struct hd_geometry geo;
    std::memset(&geo, 0, sizeof geo);
    // Only the driver's own answer counts; the highest cylinder follows
    // from the size, which the caller knows.
    if (fd < 0 || ::ioctl(fd, HDIO_GETGEO, &geo) != 0 || geo.sectors == 0 || geo.heads == 0)
        return false;
    out = Fdisk::Geometry{geo.sectors, uint8_t(geo.heads - 1), 0};
    return true;
}

// The first BIOS record whose MBR checksum is this sector's, as the disk
// layer's numbering matches it.
bool BiosGeometry(const uint8_t* sector0, size_t size, Fdisk::Geometry& out) {
    const Bios::boot_data& data = Bios::Held();
    if (!data.held()) return false;
    const uint32_t crc = uint32_t(crc32(crc32(0L, Z_NULL, 0), sector0, uInt(size)));
    for (size_t i = 0; i < data.count() && i < data.checksums.size(); ++i) {
        if (data.checksums[i] != crc) continue;
        const uint8_t* r = data.record(i);
        if ((r[2] & 0x3f) == 0) return false;
        out = Fdisk::Geometry{uint8_t(r[2] & 0x3f), r[1], 0};
        return true;
    }
    return false;
}

}  // namespace

OwnGeometry DiskGeometry(const uint8_t* sector0, size_t size, int fd) {
    OwnGeometry g;
    if (sector0 && size == 512) {
        if (BiosGeometry(sector0, size, g.geometry)) {
            g.from = GeometryFrom::Bios;
            return g;
        }
        uint8_t spt = 0;
        uint32_t heads = 0;
        // A sector without the boot signature holds no table to ask.
        if (sector0[510] == 0x55 && sector0[511] == 0xAA &&
            Bios::InferGeometry(sector0 + 446, &spt, &heads)) {
            g.geometry = Fdisk::Geometry{spt, uint8_t(heads - 1), 0};
            g.from = GeometryFrom::Table;
            return g;
        }
    }
    if (DriverGeometry(fd, g.geometry)) {
        g.from = GeometryFrom::Driver;
        return g;
    }
    g.geometry = Fdisk::Geometry{};
    return g;
}

OwnGeometry DiskGeometry(int fd, uint32_t sector_size) {
    if (fd < 0 || sector_size != 512) return DiskGeometry(nullptr, 0, fd);
    std::vector<uint8_t> sector(sector_size);
    size_t done = 0;
    while (done < sector.size()) {
        const ssize_t r = ::pread(fd, sector.data() + done, sector.size() - done, off_t(done));
        if (r <= 0) return DiskGeometry(nullptr, 0, fd);
        done += size_t(r);
    }
    return DiskGeometry(sector.data(), sector.size(), fd);
}

Fdisk::Geometry DeviceGeometry(int fd) {
    Fdisk::Geometry g;
    if (DriverGeometry(fd, g)) return g;
    return Fdisk::Geometry{};
}

}  // namespace Storage
