// The stand-in for a member of a dynamic disk group that is not attached:
// it takes the member's place in the disk maps, so that the group's volumes
// can still be described, answers every lock request with success and
// refuses every read and write, so that volumes over it see its extents as
// failed.
#pragma once

#include <memory>

#include "fdisk/ver2/disk.h"

namespace Fdisk {

class DiskMissing : public Disk {
public:
    // A new id (the driver then gives it the member's id with SetId).
    DiskMissing();
    ~DiskMissing() override;

    void Accept(DiskVisitor& visitor) override { visitor.Visit(*this); }
    // Refuses every request with 0x1003F1; still owned by the disk.
    SimpleDisk* GetSimpleDisk() override { return device_.get(); }
    Common::Error Lock() override { return Common::Error(); }
    Common::Error Unlock() override { return Common::Error(); }

private:
    std::unique_ptr<SimpleDisk> device_;
};

}  // namespace Fdisk
