/*
 * Holds one in-memory map per disk id and derives the driver's portions from them. ProcessDisks,
 * Deploy and Remove install maps, the portion calls edit them, and Commit writes them to disk.
 * BuildPortions regenerates portions_ and start_index_ from the maps; the index leads from disk id
 * and first block to portion id, and through it an allocated entry keeps its id over a rebuild. An
 * edit that creates an entry or changes its first block must therefore update the index before
 * BuildPortions runs.
 */
#include "fdisk/ver2/applept/ps_apple_driver.h"

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/applept/apple_partitions_remover.h"
#include "fdisk/ver2/applept/apple_partitions_safe.h"
#include "fdisk/ver2/applept/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"

namespace Fdisk {

using ApplePT::ApplePartitionsBase;
using ApplePT::ApplePartitionType;

namespace {

// Reads an Apple location's extent and disk.
class ApplePTLocationVisitor final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    // The values are copied out, so they stay usable after the portion they came from is replaced
    // or erased.
    void Visit(ApplePTLocation& l) override {
        first = l.GetStart();
        count = l.GetSize();
        disk_id = l.GetDiskId();
        found = true;
    }
    uint64_t first = 0;
    uint64_t count = 0;
    uint32_t disk_id = 0;
    // Stays false unless an Apple location was visited; the other fields mean nothing until it is
    // true.
    bool found = false;
};

bool IsFree(const ApplePT::ApplePartitionEntry& e) {
    return e.Type() == ApplePartitionType::Free;
}

}  // namespace

// Adding a portion with an id already present replaces its record. A map of 2 entries takes
// sectors 0, 1 and 2.
void PSAppleDriver::AppleStoreLocation::Add(const PSPortion& portion, uint32_t entry_count) {
    portions_.insert_or_assign(portion.GetId(), portion);
    std::vector<uint64_t> sectors;
    sectors.reserve(entry_count + 1);
    // Sector 0 holds the descriptor, entries 1..n the map.
    for (uint64_t s = 0; s <= entry_count; ++s) sectors.push_back(s);
    sectors_[portion.GetId()] = std::move(sectors);
}

PSAppleDriver::PSAppleDriver() : store_(std::make_unique<AppleStoreLocation>()) {}

PSAppleDriver::~PSAppleDriver() {
    Reset();
}

// The store object is replaced, not emptied, so a pointer obtained earlier from GetStoreLocation
// is no longer valid. Edits that were not committed go with the maps.
void PSAppleDriver::Reset() {
    maps_.clear();
    portions_.clear();
    start_index_.clear();
    store_ = std::make_unique<AppleStoreLocation>();
}

const ApplePartitionsBase* PSAppleDriver::GetMap(uint32_t disk_id) const {
    auto it = maps_.find(disk_id);
    return it == maps_.end() ? nullptr : it->second.get();
}

// Raises where GetMap answers null, so the request handlers need no check of their own. The
// reference holds until the disk's map is replaced or the maps are cleared.
ApplePartitionsBase& PSAppleDriver::MapOf(uint32_t disk_id) {
    auto it = maps_.find(disk_id);
    if (it == maps_.end())
        ApplePT::Raise(COMMON_HERE, ApplePT::Err::NoMapForDisk, "no Apple map on the disk");
    return *it->second;
}

// The given first block must be where the entry starts now, so after a move it is the new start.
void PSAppleDriver::Remake(uint32_t pid, uint32_t disk_id, uint64_t first) {
    // A portion's window onto the disk is made with its location: after a
    // move or a retype the portion is made anew over the entry as it now
    // is, under the id callers hold.
    ApplePartitionsBase& map = MapOf(disk_id);
    const auto& entry = map.Find(first);
    PSPortion portion = MakePortion(disk_id, entry.FirstBlock(), entry.BlockCount(), entry.Type(),
                                    map.GetDisk(), false);
    // MakePortion answers a portion with an id of its own; without this the next lookup by the
    // caller's id would find nothing up to date.
    portion.SetId(pid);
    portions_.insert_or_assign(pid, std::move(portion));
}

// The portion is tagged with this driver's id, by which BuildPortions later tells its own portions
// from those passed on.
PSPortion PSAppleDriver::MakePortion(uint32_t disk_id, uint64_t first, uint64_t count,
                                     const ApplePartitionType& type, SimpleDisk* disk,
                                     bool empty) const {
    auto text = type.Bytes();
    // Built by length, because the type's bytes need not end in a null while the location is given
    // a C string.
    std::string name(text.data(), text.size());
    return PSPortion(GetId(),
                     std::make_unique<ApplePTLocation>(disk_id, first, count, name.c_str(), disk),
                     empty, 0);
}

Common::Error PSAppleDriver::ProcessDisks(const PortionMap&, const PortionMap& head_layer) {
    Reset();
    for (const auto& [id, portion] : head_layer) {
        GetRawLocationVisitor raw;
        portion.GetLocation().Accept(raw);
        // Only whole disks are probed for a map; other portions of the layer pass through under
        // their own ids.
        if (!raw.found) {
            portions_.insert_or_assign(id, portion);
            continue;
        }
        // The disk's own device: it outlives the layers, unlike a portion's view.
        SimpleDisk* device = portion.GetLocation().GetDisk();
        auto map = std::make_unique<ApplePT::ApplePartitionsSafe>(device);
        // The null test must precede Load, which is skipped when the portion has no device.
        if (!device || map->Load().Failed()) {
            // Not an Apple disk for this driver: passed on as it is.
            portions_.insert_or_assign(id, portion);
            continue;
        }
        // A recognised disk is recorded in the store and not in portions_: the portions of its map
        // entries take its place.
        store_->Add(portion, map->GetEntryCount());
        maps_[raw.disk_id] = std::move(map);
    }
    // Reset emptied the index, so this rebuild finds no earlier ids and makes each entry's portion
    // anew.
    BuildPortions();
    return Common::Error();
}

void PSAppleDriver::BuildPortions() {
    PortionMap fresh;
    StartIndex index;
    for (const auto& [disk_id, map] : maps_) {
        const auto old_it = start_index_.find(disk_id);
        auto& now = index[disk_id];
        for (const auto& entry : map->Entries()) {
            const uint64_t first = entry.FirstBlock();
            const bool free = IsFree(entry);
            // Only allocated entries are looked up under their old id. Free areas split and merge
            // with the edits around them and get a new portion at each rebuild.
            if (!free && old_it != start_index_.end()) {
                auto kept = old_it->second.find(first);
                if (kept != old_it->second.end()) {
                    auto p = portions_.find(kept->second);
                    if (p != portions_.end()) {
                        // The old portion is reused as it stands, without comparing its size or
                        // type to the entry. That is why ChangePortion calls Remake after a move
                        // or a retype.
                        fresh.insert_or_assign(p->first, p->second);
                        now[first] = p->first;
                        continue;
                    }
                }
            }
            PSPortion portion =
                MakePortion(disk_id, first, entry.BlockCount(), entry.Type(), map->GetDisk(), free);
            const uint32_t pid = portion.GetId();
            fresh.insert_or_assign(pid, std::move(portion));
            now[first] = pid;
        }
    }
    // Portions of other drivers are carried over. This driver's own portions that no entry claimed
    // above are left out and so disappear.
    for (const auto& [id, portion] : portions_)
        if (portion.GetDriverId() != GetId()) fresh.insert_or_assign(id, portion);
    // Both are replaced only now, since the loops above still read the old portions and the old
    // index.
    portions_ = std::move(fresh);
    start_index_ = std::move(index);
}

Common::Error PSAppleDriver::Deploy(PSDriverFactory&, const PortionMap&, const PortionMap& portions,
                                    const NamedVars::VarContainer&) {
    for (const auto& [key, portion] : portions) {
        // Keyed by the disk id when the portion is a whole disk, as
        // ProcessDisks and Remove key theirs, so that a create naming the
        // disk finds the new map before the next refresh.
        GetRawLocationVisitor raw;
        portion.GetLocation().Accept(raw);
        const uint32_t disk_id = raw.found ? raw.disk_id : key;
        auto map = std::make_unique<ApplePT::ApplePartitionsSafe>(portion.GetLocation().GetDisk());
        // The map is stored only on success, so a disk refused here keeps the map held for it
        // before, if there was one. A new map exists in memory alone until Commit.
        if (map->CreateEmpty().Failed()) continue;  // a disk the map cannot describe
        maps_[disk_id] = std::move(map);
    }
    BuildPortions();
    return Common::Error();
}

Common::Error PSAppleDriver::Remove(PSDriverFactory&, const PortionMap&, const PortionMap& portions,
                                    const NamedVars::VarContainer&) {
    for (const auto& [key, portion] : portions) {
        GetRawLocationVisitor raw;
        portion.GetLocation().Accept(raw);
        // Unlike Deploy there is no falling back to the key: a portion that is not a whole disk is
        // passed over.
        if (!raw.found) continue;
        // The remover takes the held map's place, and the wiping itself happens when Commit calls
        // its Write.
        maps_[raw.disk_id] =
            std::make_unique<ApplePT::ApplePartitionsRemover>(portion.GetLocation().GetDisk());
    }
    return Common::Error();
}

PSDriver::CreateResult PSAppleDriver::CreatePortion(const NamedVars::VarContainer& request) {
    // A missing key leaves as the bag's own error before anything changes.
    const ApplePartitionType type = request.Require(AppleKeys::PartitionType);
    const uint64_t size = request.Require(Keys::Size);
    const uint64_t start = request.Require(Keys::Start);
    const std::string name = request.Require(AppleKeys::FriendlyName);
    const uint32_t attributes = request.Require(AppleKeys::Attributes);
    const uint32_t disk_id = request.Require(Keys::DiskID);
    try {
        ApplePartitionsBase& map = MapOf(disk_id);
        // Raises if the range cannot be taken, before a portion or an index entry is made, so a
        // refusal leaves the driver's state alone.
        map.AddEntry(start, size, attributes, type, name);
        PSPortion portion = MakePortion(disk_id, start, size, type, map.GetDisk(), false);
        const uint32_t pid = portion.GetId();
        portions_.insert_or_assign(pid, std::move(portion));
        // Must precede BuildPortions. Without the index entry the rebuild would make another
        // portion for the new map entry, and the id returned to the caller would name nothing.
        start_index_[disk_id][start] = pid;
        BuildPortions();
        return {Common::Error(), pid};
    } catch (const Fdisk::Error& e) {
        return {e, 0};
    }
}

Common::Error PSAppleDriver::DeletePortion(const NamedVars::VarContainer& request) {
    const uint32_t pid = request.Require(Keys::PortionID);
    try {
        auto it = portions_.find(pid);
        if (it == portions_.end())
            ApplePT::Raise(COMMON_HERE, ApplePT::Err::NoSuchEntry, "no such portion");
        ApplePTLocationVisitor v;
        it->second.GetLocation().Accept(v);
        if (!v.found)
            ApplePT::Raise(COMMON_HERE, ApplePT::Err::NoSuchEntry, "not an Apple portion");
        // The map goes first because it is the step that can refuse; the index and the portion are
        // dropped only once the entry is gone.
        MapOf(v.disk_id).Delete(v.first);
        start_index_[v.disk_id].erase(v.first);
        portions_.erase(it);
        BuildPortions();
        return Common::Error();
    } catch (const Fdisk::Error& e) {
        return e;
    }
}

Common::Error PSAppleDriver::ChangePortion(const NamedVars::VarContainer& request) {
    try {
        const uint32_t pid = request.Require(Keys::PortionID);
        auto it = portions_.find(pid);
        if (it == portions_.end())
            ApplePT::Raise(COMMON_HERE, ApplePT::Err::NoSuchEntry, "no such portion");
        // Looks the portion up again by id at each call, so that a step sees the place where the
        // step before it left the entry. After a move from 64 to 100, the retype has to address
        // block 100.
        auto read = [&] {
            ApplePTLocationVisitor v;
            portions_.at(pid).GetLocation().Accept(v);
            if (!v.found)
                ApplePT::Raise(COMMON_HERE, ApplePT::Err::NoSuchEntry, "not an Apple portion");
            return v;
        };
        {
            auto v = read();
            ApplePartitionsBase& map = MapOf(v.disk_id);
            // A missing key falls back to the present value: a request with a size alone resizes
            // at the same start, and one with neither key skips the move.
            const uint64_t ns = request.GetOr(Keys::Start, v.first);
            const uint64_t nc = request.GetOr(Keys::Size, v.count);
            if (ns != v.first || nc != v.count) {
                // Edited on a copy, so a refused move leaves the map as it was.
                auto copy = map.Clone();
                copy->ChangeLocation(v.first, ns, nc);
                map.Swap(*copy);
                // Erase before insert: when only the size changes, ns equals the old start, and
                // the reverse order would remove the entry just made.
                start_index_[v.disk_id].erase(v.first);
                start_index_[v.disk_id][ns] = pid;
                Remake(pid, v.disk_id, ns);
            }
        }
        if (request.Has(AppleKeys::PartitionType)) {
            auto v = read();
            const ApplePartitionType type = request.Get(AppleKeys::PartitionType);
            MapOf(v.disk_id).SetType(v.first, type);
            // The portion's location carries the type's name, so a retype needs a new portion.
            // Status, position and name are not part of it, and the steps below leave the portion
            // alone.
            Remake(pid, v.disk_id, v.first);
        }
        if (request.Has(AppleKeys::Attributes)) {
            auto v = read();
            MapOf(v.disk_id).SetStatus(v.first, request.Get(AppleKeys::Attributes));
        }
        if (request.Has(AppleKeys::NumberInOrder)) {
            auto v = read();
            MapOf(v.disk_id).SetNumberInOrder(v.first, request.Get(AppleKeys::NumberInOrder));
        }
        if (request.Has(AppleKeys::FriendlyName)) {
            auto v = read();
            MapOf(v.disk_id).SetName(v.first, request.Get(AppleKeys::FriendlyName));
        }
        BuildPortions();
        return Common::Error();
    } catch (const Common::Error& e) {
        // Steps that succeeded before the failing one stay applied.
        BuildPortions();
        return e;
    }
}

Common::Error PSAppleDriver::Commit() {
    for (auto& [disk_id, map] : maps_) map->Write();
    return Common::Error();
}

bool PSAppleDriver::HasUncommittedChanges() const {
    for (const auto& [disk_id, map] : maps_)
        if (map->EntriesChanged() || map->DescriptorChanged()) return true;
    return false;
}

void RegisterAppleDriver() {
    RegisterSchemeDriver("Apple", [] { return std::make_unique<PSAppleDriver>(); });
}

}  // namespace Fdisk
