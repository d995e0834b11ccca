#include "storage/device_geometry.h"

#include <linux/hdreg.h>
#include <sys/ioctl.h>

#include <cstring>

namespace Storage {

Fdisk::Geometry DeviceGeometry(int fd) {
    struct hd_geometry geo;
    std::memset(&geo, 0, sizeof geo);
    // Only the driver's own answer counts; the highest cylinder follows
    // from the size, which the caller knows.
    if (fd >= 0 && ::ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.sectors != 0 && geo.heads != 0)
        return Fdisk::Geometry{geo.sectors, uint8_t(geo.heads - 1), 0};
    return Fdisk::Geometry{};
}

}  // namespace Storage
