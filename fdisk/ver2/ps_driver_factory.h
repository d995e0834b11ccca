// The maker and owner of a computer's partition-scheme drivers: one raw
// driver, replaced at every full refresh, and the drivers of each refresh
// pass, made by scheme in the fixed order of the registry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fdisk/ver2/ps_driver.h"
#include "fdisk/ver2/raw/ps_raw_driver.h"

namespace Fdisk {

class PSDriverFactory {
public:
    using Drivers = std::map<uint32_t, std::unique_ptr<PSDriver>>;

    PSDriverFactory(uint32_t stage_id, uint32_t computer_id);
    PSDriverFactory(const PSDriverFactory&) = delete;
    PSDriverFactory& operator=(const PSDriverFactory&) = delete;
    ~PSDriverFactory();

    // Deletes every scheme driver and makes a new raw driver (which gets no
    // ids: it only works on the disks it is handed).
    void Reset();
    PSRawDriver& GetRawDriver() const { return *raw_; }
    // One new driver per scheme, in pass order, each told the stage and
    // computer ids and held under its own id.
    std::vector<PSDriver*> CreateDrivers();
    // The raw driver or a held one; none throws Fdisk::Error NoSuchDriver.
    PSDriver& GetDriver(uint32_t id) const;
    // Deletes every driver whose store location reports no store portions;
    // drivers without a location stay.
    void Cull();
    const Drivers& GetDrivers() const { return drivers_; }

private:
    uint32_t stage_id_;
    uint32_t computer_id_;
    Drivers drivers_;
    std::unique_ptr<PSRawDriver> raw_;
};

}  // namespace Fdisk
