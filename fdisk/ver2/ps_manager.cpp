#include "fdisk/ver2/ps_manager.h"

#include "fdisk/ver2/computer.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/log.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/profile.h"
#include "fdisk/ver2/ps_driver_factory.h"

namespace Fdisk {

namespace {
constexpr uint32_t kMaxPasses = 32;
}  // namespace

bool LayerUnchanged(const PortionMap& before, const PortionMap& now) {
    if (now.size() < before.size()) return false;
    auto at = now.begin();
    for (const auto& [key, portion] : before) {
        if (at->first != key || at->second.GetId() != portion.GetId()) return false;
        ++at;
    }
    return true;
}

void PSManager::Refresh(int32_t kind) {
    FDISK_PROFILE("Refresh");
    switch (kind) {
        case kFullRefresh:
            FullRefresh();
            return;
        case kNoRefresh:
            return;
        case kReprocess:
            Reprocess();
            return;
        default:
            throw Fdisk::Error(COMMON_HERE, Err::BadRefreshKind);
    }
}

void PSManager::Clear() {
    layers_.clear();
    driver_order_.clear();
    raw_layer_ = nullptr;
    head_layer_ = nullptr;
}

PortionMap& PSManager::AddLayer(uint32_t driver_id, const PortionMap& portions) {
    auto [it, added] = layers_.try_emplace(driver_id, portions);
    if (!added) throw Fdisk::Error(COMMON_HERE, Err::NoSuchLayer);
    return it->second;
}

void PSManager::CullDrivers(Computer& computer, PSDriverFactory& factory) {
    factory.Cull();
    // A culled driver took its disks with it: the computer must not keep
    // them. Hand over again the disks of the drivers that stay.
    computer.DropDriverDisks();
    computer.AddDriverDisks(factory.GetRawDriver().GetDriverDisks());
    for (const auto& [id, driver] : factory.GetDrivers())
        computer.AddDriverDisks(driver->GetDriverDisks());
    std::vector<uint32_t> kept;
    for (uint32_t id : driver_order_)
        if (factory.GetDrivers().count(id)) kept.push_back(id);
    driver_order_ = std::move(kept);
}

void PSManager::FullRefresh() {
    Clear();
    Computer& computer = FindComputer(stage_id_, computer_id_);
    PSDriverFactory& factory = computer.GetDriverFactory();
    // The disks the drivers of the last refresh handed over die with them.
    computer.DropDriverDisks();
    factory.Reset();

    PSRawDriver& raw = factory.GetRawDriver();
    raw.ProcessDisks(computer.GetDisks(), PortionMap());
    const PortionMap* chain = &AddLayer(raw.GetId(), raw.GetPortions());
    raw_layer_ = chain;
    computer.AddDriverDisks(raw.GetDriverDisks());

    for (uint32_t pass = 1;; ++pass) {
        if (pass > kMaxPasses) {
            // Schemes nest a few levels at most; a disk whose tables keep
            // yielding new portions (a table that contains itself) would
            // never let the refresh end. Keep what was found.
            Log(LogModule::Bridge,
                "Fdisk2: refresh stopped after %u passes, the layers do not come to rest",
                unsigned(kMaxPasses));
            break;
        }
        const PortionMap* start = chain;
        for (PSDriver* driver : factory.CreateDrivers()) {
            driver->ProcessLayer(*raw_layer_, *chain);
            chain = &AddLayer(driver->GetId(), driver->GetPortions());
            head_layer_ = chain;
            computer.AddDriverDisks(driver->GetDriverDisks());
            driver_order_.push_back(driver->GetId());
        }
        if (LayerUnchanged(*start, *chain)) break;
    }
    CullDrivers(computer, factory);
}

// The drivers of the last full refresh rebuild their layers without reading
// the disks again; no driver is made. Each driver is given the layer the
// driver before it left, as in a full refresh (the raw layer for the
// first), so that a scheme found inside another one's portions is found
// again. A driver whose layer would only repeat the one below it adds no
// layer. The new layers are built aside: a driver that throws leaves the
// layers of before.
void PSManager::Reprocess() {
    const std::vector<uint32_t> order = driver_order_;
    if (order.empty()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchDriver);
    Computer& computer = FindComputer(stage_id_, computer_id_);
    PSDriverFactory& factory = computer.GetDriverFactory();

    PSRawDriver& raw = factory.GetRawDriver();
    LayerMap layers;
    std::vector<uint32_t> kept;
    auto add = [&layers](uint32_t id, const PortionMap& portions) -> const PortionMap& {
        auto [it, added] = layers.try_emplace(id, portions);
        if (!added) throw Fdisk::Error(COMMON_HERE, Err::NoSuchLayer);
        return it->second;
    };
    const PortionMap* chain = &add(raw.GetId(), raw.GetPortions());
    // What each driver took away from the layer it was given last time.
    const PortionMap* old_below = raw_layer_;
    for (uint32_t id : order) {
        PSDriver& driver = factory.GetDriver(id);
        auto old = layers_.find(id);
        const PortionMap* old_layer = old == layers_.end() ? nullptr : &old->second;
        PortionMap portions;
        if (!driver.Reprocess(*chain).Failed()) {
            portions = driver.GetPortions();
        } else {
            // A driver that cannot rebuild keeps what it found itself; the
            // rest of its layer is the new layer below, less the portions
            // it had taken from the old one. Its old layer as it stands
            // would show the lower schemes as they were before.
            for (const auto& [pid, p] : driver.GetPortions())
                if (p.GetDriverId() == id) portions.emplace(pid, p);
            for (const auto& [pid, p] : *chain) {
                const bool taken =
                    old_below && old_layer && old_below->count(pid) && !old_layer->count(pid);
                if (!taken) portions.emplace(pid, p);
            }
        }
        if (old_layer) old_below = old_layer;
        if (portions.size() == chain->size() && LayerUnchanged(*chain, portions)) continue;
        chain = &add(id, portions);
        kept.push_back(id);
    }
    layers_ = std::move(layers);
    driver_order_ = std::move(kept);
    raw_layer_ = &layers_.at(raw.GetId());
    head_layer_ = driver_order_.empty() ? raw_layer_ : &layers_.at(driver_order_.back());
    // Hands over again the disks of the drivers that stay.
    CullDrivers(computer, factory);
}

const PortionMap& PSManager::GetRawLayer() const {
    if (!raw_layer_) throw Fdisk::Error(COMMON_HERE, Err::NoSuchLayer);
    return *raw_layer_;
}

const PortionMap& PSManager::GetHeadLayer() const {
    if (!head_layer_) throw Fdisk::Error(COMMON_HERE, Err::NoSuchLayer);
    return *head_layer_;
}

const PortionMap& PSManager::GetLayer(uint32_t driver_id) const {
    auto it = layers_.find(driver_id);
    if (it == layers_.end()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchLayer);
    return it->second;
}

const PSPortion& PSManager::FindPortion(uint32_t portion_id) const {
    for (const auto& [driver, layer] : layers_) {
        auto it = layer.find(portion_id);
        if (it != layer.end()) return it->second;
    }
    throw Fdisk::Error(COMMON_HERE, Err::NoSuchPortion);
}

PSDriver& PSManager::RequestedDriver(const NamedVars::VarContainer& request,
                                     bool refuse_empty) const {
    const uint32_t portion_id = request.Require(Keys::PortionID);
    const PSPortion& portion = FindHeadPortion(stage_id_, computer_id_, portion_id);
    if (refuse_empty && portion.IsEmpty()) throw Fdisk::Error(COMMON_HERE, Err::NoSuchPortion);
    return FindComputer(stage_id_, computer_id_)
        .GetDriverFactory()
        .GetDriver(portion.GetDriverId());
}

namespace {

// Runs the driver's operation and, when it succeeded, its commit. A failure
// of either, returned or thrown, becomes the manager's error with the
// failure as cause; thrown errors of another class than Caught leave the
// call.
template <class Caught, class Operation>
Common::Error Committed(PSDriver& driver, Operation operation, uint64_t place, uint32_t number,
                        const char* text) {
    Common::Error failure;
    try {
        failure = operation();
        if (!failure.Failed()) failure = driver.Commit();
    } catch (const Caught& thrown) {
        failure = thrown;
    }
    if (!failure.Failed()) return Common::Error();
    Common::Error e(place, number, text);
    e.Chain(failure);
    return e;
}

}  // namespace

void PSManager::Follow() {
    try {
        Reprocess();
    } catch (const Common::Error& e) {
        // The request is on the disks already; the layers stay as they were
        // until the next refresh.
        Log(LogModule::Bridge, "Fdisk2: layers not rebuilt after a request (error %x)",
            unsigned(e.Code()));
    }
}

PSDriver::CreateResult PSManager::CreatePortion(const NamedVars::VarContainer& request) {
    PSDriver& driver = RequestedDriver(request, false);
    uint32_t made = 0;
    Common::Error e = Committed<Common::Error>(
        driver,
        [&] {
            PSDriver::CreateResult r = driver.CreatePortion(request);
            made = r.portion_id;
            return r.error;
        },
        COMMON_HERE, Err::CreateFailed, "manager can not create portion");
    if (e.Failed()) return {e, 0};
    Follow();
    return {e, made};
}

Common::Error PSManager::DeletePortion(const NamedVars::VarContainer& request) {
    PSDriver& driver = RequestedDriver(request, true);
    Common::Error e = Committed<Common::Error>(
        driver, [&] { return driver.DeletePortion(request); }, COMMON_HERE, Err::DeleteFailed,
        "manager can not delete portion");
    if (!e.Failed()) Follow();
    return e;
}

Common::Error PSManager::ChangePortion(const NamedVars::VarContainer& request) {
    PSDriver& driver = RequestedDriver(request, false);
    // Only the partition manager's own errors become a result here.
    Common::Error e = Committed<Fdisk::Error>(
        driver, [&] { return driver.ChangePortion(request); }, COMMON_HERE, Err::ChangeFailed,
        "manager can not change portion");
    if (!e.Failed()) Follow();
    return e;
}

}  // namespace Fdisk
