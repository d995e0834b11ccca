// The partition manager's disk over a disk of the older disk model. It takes
// the older disk's key as its id, copies its geometry and address into its
// properties, and reaches its sectors through a pass-through device.
#pragma once

#include <memory>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/older_disk.h"

namespace Fdisk::Old {

class Disk : public Fdisk::Disk {
public:
    // The older disk is not owned and must outlive this disk.
    explicit Disk(OlderDiskView& older);
    ~Disk() override;

    void Accept(DiskVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return device_.get(); }
    Common::Error Lock() override { return Common::Error(); }
    Common::Error Unlock() override { return Common::Error(); }

    OlderDiskView& Older() const { return older_; }

private:
    OlderDiskView& older_;
    std::unique_ptr<SimpleDisk> device_;
};

}  // namespace Fdisk::Old
