/*
 * Presents the MBR disks of the layer below as partitions and free regions, and edits their tables
 * on request. ProcessDisks reads the tables into disks_; Reprocess keeps them and only takes over
 * a new lower layer. BuildPortions then derives portions_ from disks_, with index_ mapping each
 * partition's start to its id so that ids survive a rebuild. Edits change the tables in memory,
 * and Commit sends them to the devices. Refusals travel as exceptions inside the driver and leave
 * the request methods as returned errors.
 */
#include "fdisk/ver2/mbr/ps_mbr_driver.h"

#include <algorithm>

#include "fdisk/ver2/geometry.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/log.h"
#include "fdisk/ver2/mbr/disk_store.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/profile.h"
#include "fdisk/ver2/raw_location.h"
#include "processor/string.h"
#include "processor/trace.h"

namespace Fdisk {

namespace {

// The MBR location of a portion, or none.
class MbrLocationOf final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override { found = &l; }
    // Points into the visited portion, so it must not be used once BuildPortions has replaced
    // portions_.
    MbrLocation* found = nullptr;
};

// The request methods catch this as Common::Error and return it. The caller passes the place, so
// that the error names the check that failed and not this helper.
[[noreturn]] void Fail(uint64_t place, uint32_t number) {
    throw Mbr::Error(Common::Error(place, number));
}

}  // namespace

// The callback looks the disk up each time it is called, so it follows later changes of disks_; a
// disk without a table here gives no value. It captures this, so the driver must stay at its
// address while the callback is in use.
PSMbrDriver::PSMbrDriver()
    : store_(std::make_unique<DiskStoreLocation>(input_, [this](uint32_t disk_id) {
          auto it = disks_.find(disk_id);
          return it == disks_.end() ? std::nullopt : std::optional(it->second.StoredTableSectors());
      })) {}

PSMbrDriver::~PSMbrDriver() = default;

PSDriver::Location* PSMbrDriver::GetStoreLocation() {
    return store_.get();
}

// The pointer stays good across edits and Reprocess, which keep the map node of a disk that is
// still below; ProcessDisks clears the map and ends it.
const Mbr::MbrDisk* PSMbrDriver::GetDisk(uint32_t disk_id) const {
    auto it = disks_.find(disk_id);
    return it == disks_.end() ? nullptr : &it->second;
}

// Starts from nothing: uncommitted edits are dropped, and with index_ cleared no partition gets
// its earlier id back. A disk that cannot be parsed does not fail the call.
Common::Error PSMbrDriver::ProcessDisks(const PortionMap&, const PortionMap& head_layer) {
    FDISK_PROFILE("ProcessDisks");
    disks_.clear();
    index_.clear();
    portions_.clear();
    Log(LogModule::Mbr, "Enter to process disks in Mbr Driver (id = %d)", int(GetId()));
    input_ = head_layer;
    for (const auto& [id, p] : head_layer) {
        const GetRawLocationVisitor raw = RawLocationOf(p);
        if (raw.found) {
            Mbr::MbrDisk disk(p.GetLocation().GetDisk());
            const Common::Error e = disk.Parse();
            if (!e) {
                disks_.emplace(raw.disk_id, std::move(disk));
                // The raw portion is used up here: the partitions and free regions of its table
                // take its place in portions_.
                continue;
            }
            // A missing signature only means that the disk has no MBR, so it is not traced. In
            // either case the portion is passed on unchanged below.
            if (e.Code() != Err::MbrNoSignature)
                Processor::Trace::dispatch(
                    Processor::Trace::Level::Error, Processor::Trace::Module::General, e.Code(),
                    Processor::String::FromUtf8("Error while working mbr driver"));
        }
        portions_.emplace(id, p);
    }
    BuildPortions();
    Log(LogModule::Mbr, "Exit from process disks in Mbr Driver (id = %d)", int(GetId()));
    return Common::Error();
}

// Does not read the disks again, so uncommitted edits survive. index_ is left alone too, which
// lets BuildPortions give the partitions their old ids.
Common::Error PSMbrDriver::Reprocess(const PortionMap& head_layer) {
    FDISK_PROFILE("Reprocess");
    input_ = head_layer;
    PortionMap passed;
    std::map<uint32_t, Mbr::MbrDisk> shown;
    for (const auto& [id, p] : head_layer) {
        const GetRawLocationVisitor raw = RawLocationOf(p);
        if (raw.found) {
            if (auto it = disks_.find(raw.disk_id); it != disks_.end()) {
                // Moves the map node itself, so the table is neither copied nor parsed again. What
                // is left in disks_ after the loop belongs to disks that are gone.
                shown.insert(disks_.extract(it));
                continue;
            }
        }
        passed.emplace(id, p);
    }
    // A disk that is no longer below the driver is no longer its own.
    disks_ = std::move(shown);
    // The tables give the driver's own portions; the rest is the new layer
    // below.
    portions_ = std::move(passed);
    BuildPortions();
    return Common::Error();
}

void PSMbrDriver::BuildPortions() {
    PortionMap fresh;
    std::map<uint32_t, std::map<uint64_t, uint32_t>> index;
    for (auto& [disk_id, disk] : disks_) {
        SimpleDisk* device = disk.Disk();
        for (const Mbr::Region& r : disk.Layout()) {
            const bool free = r.kind == Mbr::Region::Free;
            uint64_t recorded_start = r.start;
            // For a primary the start field is taken from its MBR entry as it stands there; for
            // logicals and free regions the absolute start serves.
            if (r.kind == Mbr::Region::Primary)
                recorded_start = disk.RootTail().GetEntry(r.slot).start;
            const uint64_t size = std::min(r.size, device->LastSector());
            PSPortion portion(GetId(),
                              std::make_unique<MbrLocation>(disk_id, r.start, size, r.size,
                                                            recorded_start, r.real_type, device),
                              free, 0);
            // A partition keeps its id as long as it keeps its start.
            auto& old = index_[disk_id];
            // Free regions are not indexed, so they do not inherit an id from an earlier build. A
            // caller must not hold on to the id of a free region across an edit.
            if (!free) {
                if (auto it = old.find(r.start); it != old.end()) portion.SetId(it->second);
                index[disk_id][r.start] = portion.GetId();
            }
            fresh.emplace(portion.GetId(), std::move(portion));
        }
    }
    // Portions of other drivers are carried over, while the driver's own old ones are left behind
    // because fresh already holds their successors.
    for (const auto& [id, p] : portions_)
        if (p.GetDriverId() != GetId()) fresh.emplace(id, p);
    // Replaced only now, because the loops above still read the old portions and the old index.
    portions_ = std::move(fresh);
    index_ = std::move(index);
}

// Throws for an unknown disk, so call it only where Common::Error is caught.
Mbr::MbrDisk& PSMbrDriver::DiskOf(uint32_t disk_id) {
    auto it = disks_.find(disk_id);
    if (it == disks_.end()) Fail(COMMON_HERE, Err::ObjectNotFound);
    return it->second;
}

// Accepts only partitions of this driver: free regions and portions passed through from below are
// refused. The result holds the start sector because MbrDisk finds a partition by its start, not
// by an id.
PSMbrDriver::Target PSMbrDriver::FindTarget(const NamedVars::VarContainer& request) const {
    const uint32_t id = request.Require(Keys::PortionID);
    auto it = portions_.find(id);
    if (it == portions_.end() || it->second.GetDriverId() != GetId() || it->second.IsEmpty())
        Fail(COMMON_HERE, Err::NoSuchPortion);
    MbrLocationOf v;
    it->second.GetLocation().Accept(v);
    if (!v.found) Fail(COMMON_HERE, Err::NoSuchPortion);
    return {v.found->GetDiskId(), v.found->GetStart()};
}

PSDriver::CreateResult PSMbrDriver::CreatePortion(const NamedVars::VarContainer& request) {
    FDISK_PROFILE("CreatePortion");
    try {
        const bool primary = request.Require(Keys::PrimaryFlag);
        const uint32_t type = request.Require(Keys::Type);
        const uint64_t size = request.Require(Keys::Size);
        const uint64_t start = request.Require(Keys::Start);
        const uint32_t disk_id = request.Require(Keys::DiskID);
        const bool aligned = request.GetOr(Keys::BeginAligned, true);
        Mbr::MbrDisk& disk = DiskOf(disk_id);
        // Has to come before the cylinder check: with start and size both 0, start + size - 1
        // would wrap to the largest 64-bit value and pass it.
        if (size == 0) Fail(COMMON_HERE, Err::MbrEmptyRange);
        const Geometry& g = disk.Disk()->GetGeometry();
        const uint64_t cylinder = uint64_t(g.sectors_per_track) * (uint64_t(g.max_head) + 1);
        // With 16065 sectors per cylinder, start 63 and size 16001 end at sector 16063 and are
        // refused; one sector more reaches 16064, the cylinder's last, and passes. Without a
        // geometry the check is skipped.
        if (cylinder > 0 && start + size - 1 < cylinder - 1)
            Fail(COMMON_HERE, Err::MbrEndsInCylinder0);
        // A request that names the free portion it is meant for must stay
        // inside it.
        if (request.Has(Keys::PortionID)) {
            auto it = portions_.find(request.Get(Keys::PortionID));
            MbrLocationOf v;
            if (it != portions_.end()) it->second.GetLocation().Accept(v);
            // The test of v.found must stay first: for an unknown id it is null, and the tests
            // after it would use the end iterator.
            if (!v.found || !it->second.IsEmpty() || v.found->GetDiskId() != disk_id ||
                start < v.found->GetStart() ||
                start + size > v.found->GetStart() + v.found->GetRecordedSize())
                Fail(COMMON_HERE, Err::MbrOutsideFree);
        }
        // The edit runs on a copy, so a throw leaves the disk as it was.
        Mbr::MbrDisk next = disk;
        const uint64_t first = primary ? next.CreatePrimary(start, size, type, aligned)
                                       : next.CreateLogical(start, size, type, aligned);
        disk = std::move(next);
        // Has to run before the id is looked up: it creates the new portion and enters it in
        // index_ under first, which alignment may have moved away from the requested start.
        BuildPortions();
        return {Common::Error(), index_[disk_id][first]};
    } catch (const Common::Error& e) {
        // A missing key is the bag's own Common::Error; it answers the
        // request as a refusal of the driver does.
        return {e, 0};
    }
}

// Delete is a single step that changes nothing when it refuses, so no copy is needed. The rebuilt
// index no longer holds the partition, and the others keep their ids.
Common::Error PSMbrDriver::DeletePortion(const NamedVars::VarContainer& request) {
    FDISK_PROFILE("DeletePortion");
    try {
        const Target t = FindTarget(request);
        DiskOf(t.disk_id).Delete(t.start);
        BuildPortions();
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error PSMbrDriver::ChangePortion(const NamedVars::VarContainer& request) {
    FDISK_PROFILE("ChangePortion");
    try {
        const Target t = FindTarget(request);
        Mbr::MbrDisk& disk = DiskOf(t.disk_id);
        const uint32_t id = request.Get(Keys::PortionID);
        const PSPortion& portion = portions_.at(id);
        // found cannot be null here, as FindTarget has already accepted the same portion.
        MbrLocationOf v;
        portion.GetLocation().Accept(v);
        Mbr::MbrDisk next = disk;
        uint64_t at = t.start;
        const uint64_t new_start = request.GetOr(Keys::Start, at);
        const uint64_t new_size = request.GetOr(Keys::Size, v.found->GetRecordedSize());
        // With neither key given both values equal the present ones and Move is skipped, so a
        // change of type alone does not touch the position.
        if (new_start != at || new_size != v.found->GetRecordedSize()) {
            next.Move(at, new_start, new_size);
            // The later steps find the partition by its start. After a move from 2048 to 4096,
            // SetType has to ask for 4096.
            at = new_start;
        }
        if (request.Has(Keys::Type)) next.SetType(at, request.Get(Keys::Type));
        if (request.Has(Keys::HiddenFlag)) next.SetHideMode(at, request.Get(Keys::HiddenFlag));
        if (request.Has(Keys::PrimaryFlag)) next.SetPrimary(at, request.Get(Keys::PrimaryFlag));
        // Every step was taken: only now do the tables change.
        disk = std::move(next);
        auto& keys = index_[t.disk_id];
        // Hands the id over to the new start before the rebuild; BuildPortions would otherwise
        // find nothing there and the partition would change its id. Erasing first keeps this right
        // when the start did not move.
        keys.erase(t.start);
        keys[at] = id;
        BuildPortions();
        return Common::Error();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error PSMbrDriver::RepairDisk(uint32_t disk_id) {
    try {
        auto it = disks_.find(disk_id);
        if (it == disks_.end()) Fail(COMMON_HERE, Err::ObjectNotFound);
        // Only lets the next Commit write the repairs; nothing reaches the disk here.
        it->second.Repair();
        return Common::Error();
    } catch (const Fdisk::Error& e) {
        return e;
    }
}

Common::Error PSMbrDriver::Commit() {
    FDISK_PROFILE("Commit");
    // Goes by ascending disk id and stops at the first failure: disks before it stay written, and
    // those after it keep their changes in memory.
    for (auto& [id, disk] : disks_)
        if (Common::Error e = disk.Commit()) return e;
    return Common::Error();
}

bool PSMbrDriver::HasUncommittedChanges() const {
    for (const auto& [id, disk] : disks_)
        if (disk.Dirty()) return true;
    return false;
}

void PSMbrDriver::AddDisk(uint32_t disk_id, SimpleDisk* device, bool read) {
    // A disk that already has a table here keeps it, with its partitions and pending edits.
    if (disks_.count(disk_id)) return;
    Mbr::MbrDisk disk(device);
    // With read false the sector on the device is not looked at; with read true an empty table is
    // the fallback when Parse fails.
    if (!read || disk.Parse()) disk.InitEmpty();
    disks_.emplace(disk_id, std::move(disk));
}

Common::Error PSMbrDriver::Deploy(PSDriverFactory&, const DiskMap& disks, const PortionMap&,
                                  const NamedVars::VarContainer&) {
    FDISK_PROFILE("Deploy");
    for (const auto& [id, d] : disks) AddDisk(id, d->GetSimpleDisk(), false);
    BuildPortions();
    return Common::Error();
}

Common::Error PSMbrDriver::Deploy(PSDriverFactory&, const PortionMap&, const PortionMap& portions,
                                  const NamedVars::VarContainer&) {
    FDISK_PROFILE("Deploy");
    for (const auto& [id, p] : portions) {
        const GetRawLocationVisitor raw = RawLocationOf(p);
        // Only a raw location names a disk to put a table on; other portions are skipped.
        if (raw.found) AddDisk(raw.disk_id, p.GetLocation().GetDisk(), false);
    }
    BuildPortions();
    return Common::Error();
}

void PSMbrDriver::ClearDisk(uint32_t disk_id, SimpleDisk* device) {
    auto it = disks_.find(disk_id);
    if (it == disks_.end()) {
        Mbr::MbrDisk disk(device);
        // The table is read first because ClearTable keeps the rest of sector 0, which an empty
        // new table would not have. If that fails, the disk is not taken into disks_.
        if (disk.Parse()) return;  // nothing to clear
        // The disk has to stay in disks_, since Commit walks only that map and would otherwise
        // never write the cleared table.
        it = disks_.emplace(disk_id, std::move(disk)).first;
    }
    it->second.ClearTable();
}

// Clears the tables in memory only; they leave the devices with the next Commit.
Common::Error PSMbrDriver::Remove(PSDriverFactory&, const DiskMap& disks, const PortionMap&,
                                  const NamedVars::VarContainer&) {
    FDISK_PROFILE("Remove");
    for (const auto& [id, d] : disks) ClearDisk(id, d->GetSimpleDisk());
    return Common::Error();
}

Common::Error PSMbrDriver::Remove(PSDriverFactory&, const PortionMap&, const PortionMap& portions,
                                  const NamedVars::VarContainer&) {
    FDISK_PROFILE("Remove");
    for (const auto& [id, p] : portions) {
        const GetRawLocationVisitor raw = RawLocationOf(p);
        if (raw.found) ClearDisk(raw.disk_id, p.GetLocation().GetDisk());
    }
    return Common::Error();
}

}  // namespace Fdisk
