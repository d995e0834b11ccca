// The volume of a portion that a create request has just made: its sectors
// are the portion's, its "Size" is the portion's sector count, and it has a
// file-system record, made when it is first asked for, through which the
// new portion is formatted.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/file_system.h"
#include "fdisk/ver2/portion.h"

namespace Fdisk {

class NewVolume final : public Volume {
public:
    // The volume keeps a copy of the portion, so its sectors stay reachable
    // when the manager's layers are rebuilt. A portion without a device is
    // Fdisk::Error ObjectNotFound.
    NewVolume(uint32_t stage_id, uint32_t computer_id, const PSPortion& portion);
    ~NewVolume() override;

    void Accept(VolumeVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return portion_->GetDisk(); }
    FileSystem* GetFileSystem() override;

private:
    std::unique_ptr<PSPortion> portion_;
    std::unique_ptr<FileSystem> file_system_;
};

}  // namespace Fdisk
