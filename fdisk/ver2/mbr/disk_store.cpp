/*
 * Picks from a layer the portions whose disk the driver's callback reports table sectors for, and
 * gives out either those portions or their sectors, both keyed by portion id.
 */
#include "fdisk/ver2/mbr/disk_store.h"

namespace Fdisk {

GetRawLocationVisitor RawLocationOf(const PSPortion& portion) {
    GetRawLocationVisitor v;
    try {
        portion.GetLocation().Accept(v);
    } catch (const Fdisk::Error&) {
        v.found = false;  // a portion without a location is no disk
    }
    return v;
}

PortionMap DiskStoreLocation::GetStorePortions() const {
    PortionMap out;
    for (const auto& [id, p] : layer_) {
        const GetRawLocationVisitor raw = RawLocationOf(p);
        if (raw.found && sectors_(raw.disk_id)) out.emplace(id, p);
    }
    return out;
}

StoreSectorMap DiskStoreLocation::GetStoreSectors() const {
    StoreSectorMap out;
    for (const auto& [id, p] : layer_) {
        const GetRawLocationVisitor raw = RawLocationOf(p);
        // disk_id has a meaning only when found is set, so the callback is not asked before.
        if (!raw.found) continue;
        if (auto sectors = sectors_(raw.disk_id)) out[id] = std::move(*sectors);
    }
    return out;
}

}  // namespace Fdisk
