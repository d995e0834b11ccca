// Portions: the extents that the partition-scheme drivers find or make (a
// whole disk in the raw layer, a partition, an unallocated region). A portion
// keeps the id of the driver that owns it, whether it stands for free space,
// its scheme location and an I/O view of its sectors. Portion maps hold
// portions by value; a copy keeps the id, which is what the manager compares
// layers by.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "fdisk/ver2/id_object.h"
#include "storage/simple_disk.h"

namespace Fdisk {

class LocationVisitor;

class PSPortion : public IdObject {
public:
    // Where the portion lies and what it is inside the scheme of its driver.
    class Location {
    public:
        virtual ~Location() = default;
        // Calls the visitor's Visit for the location's own class.
        virtual void Accept(LocationVisitor& visitor) = 0;
        virtual std::unique_ptr<Location> Clone() const = 0;
        // The sector device of the portion, still owned or shared by the
        // location, or none.
        virtual SimpleDisk* GetDisk() = 0;
    };

    // A portion without a location: the dummy location gives no device, so
    // this always throws Fdisk::Error NotSupported. A portion map's
    // insert-on-miss access therefore fails instead of adding a portion.
    PSPortion();
    // A new portion id; the portion takes the location over and reaches its
    // device through a view with the access mode (0 and 1 pass I/O, 2 refuses
    // all of it).
    PSPortion(uint32_t driver_id, std::unique_ptr<Location> location, bool empty,
              uint32_t access_mode);
    // Keep the id; the location is cloned and the view made anew over the
    // clone's device. A failing Clone or GetDisk leaves the operation.
    PSPortion(const PSPortion& other);
    PSPortion& operator=(const PSPortion& other);
    // A moved-from portion may only be destroyed or assigned to.
    PSPortion(PSPortion&& other) noexcept;
    PSPortion& operator=(PSPortion&& other) noexcept;
    ~PSPortion() override;

    uint32_t GetDriverId() const { return driver_id_; }
    bool IsEmpty() const { return empty_; }
    // Still owned by the portion.
    Location& GetLocation() const { return *location_; }
    SimpleDisk* GetDisk() const { return view_.get(); }
    uint32_t GetAccessMode() const { return access_mode_; }

private:
    uint32_t driver_id_ = 0;
    bool empty_ = true;
    uint32_t access_mode_ = 2;
    std::unique_ptr<Location> location_;
    std::unique_ptr<SimpleDisk> view_;  // made over location_, destroyed first
};

// The location of a portion made without one.
class DummyLocation final : public PSPortion::Location {
public:
    // Both throw Fdisk::Error NotSupported.
    void Accept(LocationVisitor& visitor) override;
    SimpleDisk* GetDisk() override;
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<DummyLocation>();
    }
};

// Portion id to portion, ascending.
using PortionMap = std::map<uint32_t, PSPortion>;

// Enters a copy of the portion under its own id; an id already held keeps
// its portion. Gives the id.
uint32_t InsertPortion(PortionMap& map, const PSPortion& portion);

}  // namespace Fdisk
