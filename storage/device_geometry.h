// The geometry of a disk device by itself, before any firmware view of it:
// what the kernel's driver reports, or else the model's default of 16
// heads of 63 sectors (an image file and a loop device report none). The
// disk layer starts every disk it opens from it and the image tool gives
// it to every disk it images, so that an archive records the geometry the
// layer sees for a blank disk of the same kind, and a restore that asks
// for the same geometry accepts the system's own archives.
#pragma once

#include "storage/simple_disk.h"

namespace Storage {

// fd is an open file or block device; a negative one gets the default.
Fdisk::Geometry DeviceGeometry(int fd);

}  // namespace Storage
