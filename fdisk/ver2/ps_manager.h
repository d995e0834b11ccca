// The partition-scheme manager of one computer. A full refresh runs the raw
// driver over the computer's disks and then passes of scheme drivers, each
// over the layer the driver before it left, until a pass changes nothing;
// every layer is a copy of one driver's portions and the last is the head
// layer. Create, delete and change requests go to the driver that owns the
// named head-layer portion and are committed at once; after one that
// succeeded the layers are rebuilt from the drivers' memory, so that the
// head layer shows what was written.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

class Computer;
class PSDriverFactory;

// Driver id to the copy of that driver's portions taken right after it ran.
using LayerMap = std::map<uint32_t, PortionMap>;

// True when `now` still holds, at the same positions, the portions of
// `before` (same keys, same portion ids); portions beyond them are not
// looked at, and a shorter `now` is a change.
bool LayerUnchanged(const PortionMap& before, const PortionMap& now);

class PSManager {
public:
    enum RefreshKind : int32_t {
        kFullRefresh = 0,
        kNoRefresh = 1,
        // After a request or after schemes were removed from a disk: the
        // drivers of the last full refresh rebuild their layers without new
        // drivers being made.
        kReprocess = 2,
    };

    PSManager(uint32_t stage_id, uint32_t computer_id)
        : stage_id_(stage_id), computer_id_(computer_id) {}
    PSManager(const PSManager&) = delete;
    PSManager& operator=(const PSManager&) = delete;

    // Throws Fdisk::Error BadRefreshKind for another kind; errors of the
    // drivers and lookups are thrown too. A full refresh whose passes keep
    // changing the layers stops after a bound number of passes with what it
    // found.
    void Refresh(int32_t kind);

    // The request names its portion by "PortionID"; a missing key and a
    // portion not in the head layer are thrown. The driver's failure or its
    // commit's is returned as CreateFailed, DeleteFailed or ChangeFailed
    // with the failure as cause.
    PSDriver::CreateResult CreatePortion(const NamedVars::VarContainer& request);
    Common::Error DeletePortion(const NamedVars::VarContainer& request);
    Common::Error ChangePortion(const NamedVars::VarContainer& request);

    void Clear();
    // Throw Fdisk::Error NoSuchLayer when there is none.
    const PortionMap& GetRawLayer() const;
    const PortionMap& GetHeadLayer() const;
    const PortionMap& GetLayer(uint32_t driver_id) const;
    // From the first layer (ascending driver id) that holds it; none throws
    // Fdisk::Error NoSuchPortion.
    const PSPortion& FindPortion(uint32_t portion_id) const;
    std::vector<uint32_t> GetDriverOrder() const { return driver_order_; }
    const LayerMap& GetLayers() const { return layers_; }

private:
    void FullRefresh();
    void Reprocess();
    // Reprocess after a request that succeeded; a failure is logged and
    // leaves the layers of before.
    void Follow();
    PortionMap& AddLayer(uint32_t driver_id, const PortionMap& portions);
    void CullDrivers(Computer& computer, PSDriverFactory& factory);
    // The owner of the head-layer portion the request names; an empty
    // portion is refused when asked.
    PSDriver& RequestedDriver(const NamedVars::VarContainer& request, bool refuse_empty) const;

    uint32_t stage_id_;
    uint32_t computer_id_;
    LayerMap layers_;
    std::vector<uint32_t> driver_order_;
    const PortionMap* raw_layer_ = nullptr;
    const PortionMap* head_layer_ = nullptr;
};

}  // namespace Fdisk
