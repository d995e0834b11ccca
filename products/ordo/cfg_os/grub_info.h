// GRUB legacy boot facts recorded for every disk before a restore and
// written back after it: the stage 1 in the MBR names a BIOS disk (0x40) and
// the first sector of the stage 2 file (0x44); that sector names two more
// sectors of the file (0x1F0, 0x1F8); an embedded stage 1.5 lies in the
// sectors after the MBR on track 0.
//
// Rules:
// - The sectors after the MBR are boot code only on a plain MBR disk (no
//   GPT, no dynamic-disk partition) and only below its first used sector;
//   elsewhere they hold a partition table or data, which is never recorded
//   nor written, on the disk recorded and on the disk repaired.
// - A stage 2 file under 512 bytes or over 200000 bytes is no stage 2.
// - A sector number that does not fit the 32-bit field stops the repair
//   before anything is written.
// - When nothing differs, nothing is written.
#pragma once

#include <memory>

#include "products/ordo/computers_workspace.h"

namespace ordo {

class grub_info {
public:
    virtual ~grub_info() = default;
    virtual void AddGrubInfo(const computer_info& computer, const disk_info& disk) = 0;
    virtual void RestoreGrubInfo(const computer_info& computer, const disk_info& disk) = 0;
};

std::unique_ptr<grub_info> create_grub_info();

}  // namespace ordo
