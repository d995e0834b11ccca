/*
 * Keeps one maker per scheme in a table shared by the whole process, indexed by the scheme's place
 * in kSchemeOrder. A name is turned into its slot before the lock is taken, so an unknown one
 * throws with the table untouched.
 */
#include "fdisk/ver2/scheme_registry.h"

#include <array>
#include <mutex>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/ps_passthrough_driver.h"

namespace Fdisk {

namespace {

struct Registry {
    std::mutex mutex;
    std::array<DriverMaker, kSchemeCount> makers;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

size_t SlotOf(const std::string& scheme) {
    for (size_t i = 0; i < kSchemeCount; ++i)
        if (scheme == kSchemeOrder[i]) return i;
    throw Fdisk::Error(COMMON_HERE, Err::NotSupported);
}

}  // namespace

DriverMaker RegisterSchemeDriver(const std::string& scheme, DriverMaker maker) {
    const size_t slot = SlotOf(scheme);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    DriverMaker previous = std::move(r.makers[slot]);
    r.makers[slot] = std::move(maker);
    return previous;
}

std::unique_ptr<PSDriver> MakeSchemeDriver(const std::string& scheme) {
    const size_t slot = SlotOf(scheme);
    // The maker is copied under the lock and called after its release, so a maker that uses the
    // registry itself does not block on the mutex.
    DriverMaker maker;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        maker = r.makers[slot];
    }
    if (maker) return maker();
    return std::make_unique<PSPassThroughDriver>(kSchemeOrder[slot]);
}

}  // namespace Fdisk
