// The partition-scheme drivers by name. Each refresh pass makes one driver
// of every scheme, in the fixed order below; a scheme's library registers
// how its driver is made when the program starts. A scheme that nothing has
// registered is served by a pass-through driver, which hands its layer on
// unchanged, so that every pass still has five layers.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

// The order of the drivers of a pass: each sees the layer left by the one
// before it.
inline constexpr const char* kSchemeOrder[] = {"MBR", "GPT", "Apple", "MD", "LDM"};
inline constexpr size_t kSchemeCount = std::size(kSchemeOrder);

using DriverMaker = std::function<std::unique_ptr<PSDriver>()>;

// Replaces the maker of a scheme and gives the one held before (empty when
// none). An empty maker goes back to the pass-through driver. A name not in
// kSchemeOrder is refused with Fdisk::Error NotSupported.
DriverMaker RegisterSchemeDriver(const std::string& scheme, DriverMaker maker);

// A new driver of the scheme: the registered one, else a pass-through
// driver. A name not in kSchemeOrder is refused with NotSupported.
std::unique_ptr<PSDriver> MakeSchemeDriver(const std::string& scheme);

// Holds a registration for a scope and puts the earlier one back (tests).
class ScopedSchemeDriver {
public:
    ScopedSchemeDriver(std::string scheme, DriverMaker maker)
        : scheme_(std::move(scheme)), previous_(RegisterSchemeDriver(scheme_, std::move(maker))) {}
    ~ScopedSchemeDriver() { RegisterSchemeDriver(scheme_, std::move(previous_)); }
    ScopedSchemeDriver(const ScopedSchemeDriver&) = delete;
    ScopedSchemeDriver& operator=(const ScopedSchemeDriver&) = delete;

private:
    std::string scheme_;
    DriverMaker previous_;
};

}  // namespace Fdisk
