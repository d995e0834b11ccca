// The records of a scheme that lives in a disk's own sectors (MBR, GPT):
// the whole-disk portions of the disks that hold its tables and the sectors
// of those tables, as the driver framework asks a driver's store location.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "fdisk/ver2/location.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

// The raw location of a portion; found is false for any other location and
// for a portion without one.
GetRawLocationVisitor RawLocationOf(const PSPortion& portion);

class DiskStoreLocation final : public PSDriver::Location {
public:
    // The table sectors of a disk, or none when the driver holds no table
    // there.
    using SectorsOf = std::function<std::optional<std::vector<uint64_t>>(uint32_t disk_id)>;

    // The layer is the driver's copy of the whole-disk portions it was
    // given; both outlive this location.
    DiskStoreLocation(const PortionMap& layer, SectorsOf sectors)
        : layer_(layer), sectors_(std::move(sectors)) {}

    PortionMap GetStorePortions() const override;
    StoreSectorMap GetStoreSectors() const override;

private:
    const PortionMap& layer_;
    SectorsOf sectors_;
};

}  // namespace Fdisk
