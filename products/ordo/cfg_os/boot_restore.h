// The boot configuration kept across a restore: before the planned
// operations run, the GRUB legacy facts of every disk are recorded and the
// computers workspace is copied; afterwards every boot.ini and BCD entry on
// the FAT16, FAT32 and NTFS partitions of the local computers that named a
// partition of the copy is pointed at the partition that now holds its
// contents (disk signature, start, number), and GRUB is repaired on every
// disk.
//
// Rules:
// - A partition is matched with its record by the identifier it was
//   restored from, or its own when it was not restored.
// - BIOS disk numbers of entries are never changed.
// - Nothing is reported: stores that do not open, devices that do not
//   resolve and setters that fail are passed over one by one.
#pragma once

#include <memory>

#include "products/ordo/computers_workspace.h"

namespace ordo {

class boot_restore {
public:
    virtual ~boot_restore() = default;
    virtual void before_restore(computers_workspace& ws) = 0;
    virtual void after_restore(computers_workspace& ws) = 0;
};

std::unique_ptr<boot_restore> create_boot_restore();

// Fills the disk-administration commit's boot-restore hook: every commit
// with the hook runs a new boot_restore over a live workspace.
void install_boot_restore();

}  // namespace ordo
