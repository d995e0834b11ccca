/*
 * Holds the scheme drivers in a map by id and the raw driver apart from them. PSManager calls
 * Reset, then CreateDrivers once per pass, so drivers add up over the passes until Cull thins them
 * out.
 */
#include "fdisk/ver2/ps_driver_factory.h"

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ps_passthrough_driver.h"
#include "fdisk/ver2/scheme_registry.h"

namespace Fdisk {

PSDriverFactory::PSDriverFactory(uint32_t stage_id, uint32_t computer_id)
    : stage_id_(stage_id), computer_id_(computer_id) {
    Reset();
}

// Left to themselves, the members would go in reverse order, raw driver first; clearing here
// destroys the scheme drivers before it.
PSDriverFactory::~PSDriverFactory() {
    drivers_.clear();
    raw_.reset();
}

void PSDriverFactory::Reset() {
    drivers_.clear();
    raw_ = std::make_unique<PSRawDriver>();
}

std::vector<PSDriver*> PSDriverFactory::CreateDrivers() {
    std::vector<PSDriver*> made;
    for (const char* scheme : kSchemeOrder) {
        std::unique_ptr<PSDriver> driver = MakeSchemeDriver(scheme);
        if (!driver) driver = std::make_unique<PSPassThroughDriver>(scheme);
        driver->Properties().Set(Keys::StageID, stage_id_);
        driver->Properties().Set(Keys::ComputerID, computer_id_);
        // Moving the owner into the map leaves the object in place, so this pointer holds until
        // Reset or Cull deletes the driver.
        PSDriver* d = driver.get();
        drivers_[d->GetId()] = std::move(driver);
        made.push_back(d);
    }
    return made;
}

PSDriver& PSDriverFactory::GetDriver(uint32_t id) const {
    if (raw_ && raw_->GetId() == id) return *raw_;
    auto it = drivers_.find(id);
    if (it == drivers_.end()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchDriver);
    return *it->second;
}

void PSDriverFactory::Cull() {
    for (auto it = drivers_.begin(); it != drivers_.end();) {
        PSDriver::Location* store = it->second->GetStoreLocation();
        // Erasing invalidates the current iterator, so the loop continues from the one erase
        // returns.
        if (store && store->GetStorePortions().empty())
            it = drivers_.erase(it);
        else
            ++it;
    }
}

}  // namespace Fdisk
