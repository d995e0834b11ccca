// The directory tree of a partition of the storage model, found by the
// partition's identity: through the handler a mount manager keeps for it,
// or through a built-in file-system driver opened here on demand and kept
// for the life of the process. A partition recorded in an image archive is
// browsed this way without being restored.
#pragma once

#include <cstdint>

#include "storage/simple_disk.h"

class i_dir;
class stddisk;

// What this needs of a built-in file-system driver (the drivers live above
// the disk model and implement it).
class volume_fs_driver {
public:
    enum : uint32_t { kOverVolumeDevice = 2, kOverDiskRegion = 4 };
    virtual ~volume_fs_driver() = default;
    // A new directory of the volume's root, owned by the caller.
    virtual i_dir* root_directory() = 0;
    // Writes every change the driver still holds to the volume; the
    // failure, if any.
    virtual Common::Error write_back() { return Common::Error(); }
    // Whether anything still uses the driver (its directories, files or a
    // mount's handler): such a driver must not be closed.
    virtual bool in_use() const { return busy != 0; }

    uint32_t flags = 0;
    uint32_t volume_key = 0;
    uint8_t busy = 0;
};

// A driver entry point (the general opener, or one file system's): sector
// device, first sector, sector count, flag; the driver or null.
struct volume_driver_opener {
    volume_fs_driver* (*open)(Fdisk::SimpleDisk* device, uint64_t first, uint64_t count,
                              uint32_t flag);
};

// Null for an unknown key, a holder without disk, a failed opener or a busy
// driver; nothing is thrown. The flag has no effect.
i_dir* GetVolumeLocalDir(const volume_driver_opener& opener, uint32_t volume_key, bool flag);

// The driver the table holds for a volume key, or null; it stays with the
// table for the life of the process. The mount layer's handlers take it
// rather than open a second driver (and cache) over the same volume.
volume_fs_driver* FindVolumeLocalDriver(uint32_t volume_key);

// Writes back the driver the table holds for a volume key, then closes it
// and its device, so that the next GetVolumeLocalDir opens the volume anew:
// run before the partition behind the key changes, since a driver opened
// before would describe the old file system and could write its cache over
// the new one. Nothing to do for a key without driver. A driver in use or a
// failed write-back is answered (0x40010 or the write's error) and the
// driver kept.
Common::Error ReleaseVolumeLocalDriver(uint32_t volume_key);

// The same for every driver of the table opened over a volume that then lay
// on any of sectors [first, first + count) of the disk, under whatever key:
// run before a command overwrites them (a clear or copy of the disk, a
// restore, a volume made or moved over freed space), since a key's holder
// may have gone or changed since its driver was opened. All or none: one
// driver in use (0x40010) or a failed write-back is answered before any is
// closed.
Common::Error ReleaseVolumeLocalDriversOn(const stddisk* disk, uint64_t first, uint64_t count);

// Writes back every driver of the table; failures are traced and the first
// is answered. Runs by itself at process exit once a driver was opened.
Common::Error FlushVolumeLocalDrivers();
