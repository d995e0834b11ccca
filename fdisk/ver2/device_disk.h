// A partition-manager disk over a sector device that it owns (an image
// file, a device of a test): its "SectorSize" and "AdvancedLocus" come from
// the device, whose geometry the maker sets first.
#pragma once

#include <cstdint>
#include <memory>

#include "fdisk/ver2/disk.h"

namespace Fdisk {

class DeviceDisk final : public Disk {
public:
    DeviceDisk(uint32_t id, std::unique_ptr<SimpleDisk> device);

    void Accept(DiskVisitor&) override {}
    SimpleDisk* GetSimpleDisk() override { return device_.get(); }
    Common::Error Lock() override { return Common::Error(); }
    Common::Error Unlock() override { return Common::Error(); }

private:
    std::unique_ptr<SimpleDisk> device_;
};

}  // namespace Fdisk
