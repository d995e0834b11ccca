#include "fdisk/ver2/gpt/ps_gpt_driver.h"

#include <set>
#include <string>
#include <utility>

#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/log.h"
#include "fdisk/ver2/mbr/disk_store.h"
#include "fdisk/ver2/mbr/ps_mbr_driver.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/profile.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/scheme_registry.h"

namespace Fdisk {

namespace {

[[noreturn]] void Fail(uint64_t place, uint32_t number) {
    throw Gpt::Error(Common::Error(place, number));
}

// Kind 1: an MBR entry of type 0xEE; kind 2: a GPT free region; else 0.
class IsEfiTypeVisitor final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override {
        if (l.GetType() != Mbr::kProtectiveType) return;
        kind = 1;
        disk_id = l.GetDiskId();
        start = l.GetStart();
        recorded_size = l.GetRecordedSize();
    }
    void Visit(GptLocation& l) override {
        if (!l.GetPartitionGuid().IsZero()) return;
        kind = 2;
        disk_id = l.GetDiskId();
    }
    int kind = 0;
    uint32_t disk_id = 0;
    uint64_t start = 0;
    uint64_t recorded_size = 0;
};

class MbrLocationOf final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override { found = &l; }
    MbrLocation* found = nullptr;
};

class GptLocationOf final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(GptLocation& l) override { found = &l; }
    GptLocation* found = nullptr;
};

// The disk a portion lies on, whatever its scheme.
class DiskOfVisitor final : public LocationVisitor {
public:
    using LocationVisitor::Visit;
    void Visit(MbrLocation& l) override { set(l.GetDiskId()); }
    void Visit(GptLocation& l) override { set(l.GetDiskId()); }
    void Visit(RawLocation& l) override { set(l.GetDiskId()); }
    void set(uint32_t d) {
        found = true;
        disk_id = d;
    }
    bool found = false;
    uint32_t disk_id = 0;
};

template <class V>
V Visited(const PSPortion& p) {
    V v;
    try {
        p.GetLocation().Accept(v);
    } catch (const Fdisk::Error&) {
    }
    return v;
}

}  // namespace

PSGptDriver::PSGptDriver()
    // Each header with its whole array, both copies.
    : store_(std::make_unique<DiskStoreLocation>(raw_layer_, [this](uint32_t disk_id) {
          auto it = tables_.find(disk_id);
          return it == tables_.end() ? std::nullopt : std::optional(it->second->StoreSectors());
      })) {}

PSGptDriver::~PSGptDriver() = default;

PSDriver::Location* PSGptDriver::GetStoreLocation() {
    return store_.get();
}

const Gpt::GptPartitions* PSGptDriver::GetTable(uint32_t disk_id) const {
    auto it = tables_.find(disk_id);
    return it == tables_.end() ? nullptr : it->second.get();
}

Common::Error PSGptDriver::ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) {
    FDISK_PROFILE("ProcessDisks");
    tables_.clear();
    pending_mbrs_.clear();
    portions_.clear();
    disks_.clear();
    Log(LogModule::Gpt, "Enter to process disks in Gpt Driver (id = %d)", int(GetId()));
    raw_layer_ = raw_layer;
    head_layer_ = head_layer;
    portions_ = head_layer;
    for (const auto& [id, p] : raw_layer) {
        const auto raw = RawLocationOf(p);
        if (raw.found) disks_.emplace(raw.disk_id, p.GetLocation().GetDisk());
    }
    const Common::Error e = Rebuild();
    Log(LogModule::Gpt, "Exit from process disks in Gpt Driver (id = %d)", int(GetId()));
    return e;
}

Common::Error PSGptDriver::Reprocess(const PortionMap& head_layer) {
    FDISK_PROFILE("Reprocess");
    head_layer_ = head_layer;
    // The partitions shown so far, by disk and unique GUID, keep their ids.
    std::map<std::pair<uint32_t, std::string>, uint32_t> ids;
    auto key = [](uint32_t disk_id, const Guid& g) {
        return std::pair(disk_id,
                         std::string(reinterpret_cast<const char*>(g.bytes), sizeof g.bytes));
    };
    for (const auto& [id, p] : portions_) {
        if (p.GetDriverId() != GetId()) continue;
        const auto v = Visited<GptLocationOf>(p);
        if (v.found && !v.found->GetPartitionGuid().IsZero())
            ids[key(v.found->GetDiskId(), v.found->GetPartitionGuid())] = id;
    }
    // As when the disks are read, a GPT is there while the layer below
    // shows its protective entry: a disk whose tables were cleared no
    // longer does. A table with changes still to write stays.
    std::set<uint32_t> protective;
    for (const auto& [id, p] : head_layer) {
        const auto v = Visited<IsEfiTypeVisitor>(p);
        if (v.kind == 1) protective.insert(v.disk_id);
    }
    for (auto it = tables_.begin(); it != tables_.end();)
        it = protective.count(it->first) || it->second->Changed() ? std::next(it)
                                                                  : tables_.erase(it);
    PortionMap result;
    for (const auto& [id, p] : head_layer) {
        // A disk whose table the driver holds shows that table and nothing
        // the layer below saw on it.
        const auto on = Visited<DiskOfVisitor>(p);
        if (on.found && tables_.count(on.disk_id)) continue;
        result.emplace(id, p);
    }
    for (const auto& [disk_id, table] : tables_) {
        for (const Gpt::GptEntry& e : table->GetLayout()) {
            PSPortion p = MakePortion(disk_id, e);
            if (!e.IsFree())
                if (auto it = ids.find(key(disk_id, e.unique)); it != ids.end())
                    p.SetId(it->second);
            result.emplace(p.GetId(), std::move(p));
        }
    }
    portions_ = std::move(result);
    return Common::Error();
}

PSPortion PSGptDriver::MakePortion(uint32_t disk_id, const Gpt::GptEntry& e) const {
    SimpleDisk* device = disks_.at(disk_id);
    return PSPortion(
        GetId(),
        std::make_unique<GptLocation>(disk_id, e.first_lba, e.last_lba - e.first_lba + 1, e.unique,
                                      e.type, device),
        e.IsFree(), 0);
}

Common::Error PSGptDriver::OpenDisk(PortionMap& result, uint32_t disk_id, uint64_t start,
                                    uint64_t count) {
    if (!tables_.count(disk_id)) {
        auto dev = disks_.find(disk_id);
        if (dev == disks_.end()) return Common::Error(COMMON_HERE, Err::ObjectNotFound);
        auto table = std::make_unique<Gpt::GptPartitions>(dev->second, start, count);
        if (Common::Error e = table->Load()) return e;
        tables_.emplace(disk_id, std::move(table));
    }
    for (const Gpt::GptEntry& e : tables_.at(disk_id)->GetLayout()) {
        PSPortion p = MakePortion(disk_id, e);
        result.emplace(p.GetId(), std::move(p));
    }
    return Common::Error();
}

Common::Error PSGptDriver::Rebuild() {
    PortionMap result;
    std::set<uint32_t> handled;
    std::set<uint32_t> renew;
    for (const auto& [id, p] : portions_) {
        const auto v = Visited<IsEfiTypeVisitor>(p);
        if (v.kind == 1) {
            if (handled.count(v.disk_id)) continue;
            handled.insert(v.disk_id);
            if (OpenDisk(result, v.disk_id, v.start, v.recorded_size)) {
                result.emplace(id, p);
                handled.erase(v.disk_id);
            }
            continue;
        }
        if (v.kind == 2 && p.GetDriverId() == GetId()) {
            renew.insert(v.disk_id);
            continue;
        }
        result.emplace(id, p);
    }
    // On a disk that shows its GPT, what the MBR driver saw around the
    // protective entry (free room after an entry capped at 32 bits, entries
    // of a hybrid MBR) is no place for partitions.
    for (auto it = result.begin(); it != result.end();) {
        const auto mbr = Visited<MbrLocationOf>(it->second);
        it = mbr.found && handled.count(mbr.found->GetDiskId()) ? result.erase(it) : std::next(it);
    }
    for (uint32_t d : renew) {
        auto it = tables_.find(d);
        if (it == tables_.end()) continue;
        for (const Gpt::GptEntry& e : it->second->GetLayout()) {
            if (!e.IsFree()) continue;
            PSPortion p = MakePortion(d, e);
            result.emplace(p.GetId(), std::move(p));
        }
    }
    portions_ = std::move(result);
    return Common::Error();
}

Gpt::GptPartitions& PSGptDriver::TableOf(uint32_t disk_id) {
    auto it = tables_.find(disk_id);
    if (it == tables_.end()) Fail(COMMON_HERE, Err::ObjectNotFound);
    return *it->second;
}

PSGptDriver::Target PSGptDriver::FindTarget(const NamedVars::VarContainer& request) const {
    const uint32_t id = request.Require(Keys::PortionID);
    auto it = portions_.find(id);
    if (it == portions_.end()) Fail(COMMON_HERE, Err::NoSuchPortion);
    const auto v = Visited<GptLocationOf>(it->second);
    if (!v.found || v.found->GetPartitionGuid().IsZero()) Fail(COMMON_HERE, Err::NoSuchPortion);
    if (!tables_.count(v.found->GetDiskId())) Fail(COMMON_HERE, Err::ObjectNotFound);
    return {id, v.found->GetDiskId(), v.found->GetPartitionGuid()};
}

PSDriver::CreateResult PSGptDriver::CreatePortion(const NamedVars::VarContainer& request) {
    FDISK_PROFILE("CreatePortion");
    try {
        const uint32_t d = request.Require(Keys::DiskID);
        if (!tables_.count(d)) return {Common::Error(COMMON_HERE, Err::ObjectNotFound), 0};
        const uint64_t start = request.Require(Keys::Start);
        const uint64_t size = request.Require(Keys::Size);
        const Guid type = request.Require(Keys::PartitionType);
        const std::u16string name = request.Has(Keys::FriendlyName)
                                        ? request.Get(Keys::FriendlyName).ToU16()
                                        : std::u16string(u"Basic data partition");
        Gpt::GptPartitions& table = TableOf(d);
        const Guid unique = table.AddEntry(start, size, type, name);
        for (const Gpt::GptEntry& e : table.Entries()) {
            if (e.unique != unique) continue;
            PSPortion p = MakePortion(d, e);
            const uint32_t id = p.GetId();
            portions_.emplace(id, std::move(p));
            Rebuild();
            return {Common::Error(), id};
        }
        return {Common::Error(COMMON_HERE, Err::NoSuchPortion), 0};
    } catch (const Common::Error& e) {
        // A missing key is the bag's own Common::Error; it answers the
        // request as a refusal of the table does.
        return {e, 0};
    }
}

Common::Error PSGptDriver::DeletePortion(const NamedVars::VarContainer& request) {
    FDISK_PROFILE("DeletePortion");
    try {
        const Target t = FindTarget(request);
        TableOf(t.disk_id).RemoveEntry(t.unique);
        portions_.erase(t.portion_id);
        return Rebuild();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error PSGptDriver::ChangePortion(const NamedVars::VarContainer& request) {
    FDISK_PROFILE("ChangePortion");
    try {
        const Target t = FindTarget(request);
        std::unique_ptr<Gpt::GptPartitions> next = TableOf(t.disk_id).Clone();
        const auto v = Visited<GptLocationOf>(portions_.at(t.portion_id));
        const uint64_t start = request.GetOr(Keys::Start, v.found->GetStart());
        const uint64_t size = request.GetOr(Keys::Size, v.found->GetSize());
        if (start != v.found->GetStart() || size != v.found->GetSize())
            next->MoveEntry(t.unique, start, size);
        if (request.Has(Keys::PartitionType))
            next->SetType(t.unique, request.Get(Keys::PartitionType));
        if (request.Has(Keys::FriendlyName))
            next->SetName(t.unique, request.Get(Keys::FriendlyName).ToU16());
        if (request.Has(Keys::FlagPartitionAsHardwarePart))
            next->SetHardwarePart(t.unique, request.Get(Keys::FlagPartitionAsHardwarePart));
        // Every step was taken: the copy becomes the table, and the portion
        // is made anew so that its window covers the new extent.
        tables_[t.disk_id] = std::move(next);
        for (const Gpt::GptEntry& e : tables_[t.disk_id]->Entries()) {
            if (e.unique != t.unique) continue;
            PSPortion p = MakePortion(t.disk_id, e);
            p.SetId(t.portion_id);
            portions_.erase(t.portion_id);
            portions_.emplace(t.portion_id, std::move(p));
        }
        return Rebuild();
    } catch (const Common::Error& e) {
        return e;
    }
}

Common::Error PSGptDriver::Deploy(PSDriverFactory&, const DiskMap& disks, const PortionMap&,
                                  const NamedVars::VarContainer&) {
    FDISK_PROFILE("Deploy");
    // Everything is prepared aside and taken over only when every disk
    // could be prepared.
    std::map<uint32_t, std::unique_ptr<Gpt::GptPartitions>> tables;
    std::map<uint32_t, Mbr::MbrDisk> mbrs;
    for (const auto& [id, d] : disks) {
        SimpleDisk* device = d->GetSimpleDisk();
        if (!device ||
            device->SectorCount() < 3 * (16384 / std::max<uint32_t>(device->SectorSize(), 1)) + 8)
            return Common::Error(COMMON_HERE, Err::GptDiskTooSmall);
        auto table = std::make_unique<Gpt::GptPartitions>(device, 1, 0xFFFFFFFF);
        table->Initialize();
        tables.emplace(id, std::move(table));
        Mbr::MbrDisk mbr(device);
        mbr.InitProtective();
        mbrs.emplace(id, std::move(mbr));
    }
    for (auto& [id, table] : tables) {
        SimpleDisk* device = table->Disk();
        disks_.emplace(id, device);
        // What the disk showed before (its raw portion, MBR portions, an
        // earlier GPT) gives way to the new table.
        for (auto it = portions_.begin(); it != portions_.end();) {
            const auto on = Visited<DiskOfVisitor>(it->second);
            it = on.found && on.disk_id == id ? portions_.erase(it) : std::next(it);
        }
        tables_[id] = std::move(table);
        pending_mbrs_.erase(id);
        pending_mbrs_.emplace(id, std::move(mbrs.at(id)));
        PortionMap made;
        OpenDisk(made, id, 1, 0xFFFFFFFF);
        portions_.insert(made.begin(), made.end());
    }
    return Common::Error();
}

Common::Error PSGptDriver::Remove(PSDriverFactory&, const DiskMap& disks, const PortionMap&,
                                  const NamedVars::VarContainer&) {
    FDISK_PROFILE("Remove");
    for (const auto& [id, d] : disks) {
        auto it = tables_.find(id);
        if (it == tables_.end()) continue;  // no GPT here to remove
        it->second = std::make_unique<Gpt::GptPartitionsRemover>(*it->second);
        Mbr::MbrDisk mbr(d->GetSimpleDisk());
        if (!mbr.Parse()) {
            mbr.ClearTable();
            pending_mbrs_.erase(id);
            pending_mbrs_.emplace(id, std::move(mbr));
        }
    }
    return Common::Error();
}

Common::Error PSGptDriver::Commit() {
    FDISK_PROFILE("Commit");
    // Disk by disk, no MBR ever protects a GPT that is not whole on the
    // disk: a new table is written before its protective MBR (sector 0
    // last, so a failure before it leaves the disk's old MBR layout as it
    // was), and a removal clears the MBR before it erases the headers.
    std::set<uint32_t> ids;
    for (const auto& [id, mbr] : pending_mbrs_) ids.insert(id);
    for (const auto& [id, table] : tables_) ids.insert(id);
    auto commit_mbr = [&](uint32_t id) -> Common::Error {
        auto it = pending_mbrs_.find(id);
        if (it == pending_mbrs_.end()) return Common::Error();
        if (Common::Error e = it->second.Commit()) return e;
        pending_mbrs_.erase(it);
        return Common::Error();
    };
    for (uint32_t id : ids) {
        auto table = tables_.find(id);
        const bool removes = table != tables_.end() && table->second->Removes();
        if (removes)
            if (Common::Error e = commit_mbr(id)) return e;
        if (table != tables_.end()) {
            try {
                table->second->Flush();
            } catch (const Fdisk::Error& e) {
                return e;
            }
            // A removed table is gone from the disk and from the driver.
            if (removes) tables_.erase(table);
        }
        if (Common::Error e = commit_mbr(id)) return e;
    }
    return Common::Error();
}

bool PSGptDriver::HasUncommittedChanges() const {
    if (!pending_mbrs_.empty()) return true;
    for (const auto& [id, t] : tables_)
        if (t->Changed()) return true;
    return false;
}

void RegisterMbrGptDrivers() {
    RegisterSchemeDriver("MBR", [] { return std::make_unique<PSMbrDriver>(); });
    RegisterSchemeDriver("GPT", [] { return std::make_unique<PSGptDriver>(); });
}

}  // namespace Fdisk
