/*
 * Changes a disk group's records in memory and keeps its disks and volume summaries in step with
 * them. NewVolume and NewPlex add records and AllocateSubdisks fills a plex from a disk's free
 * regions, while DeleteVolume takes a volume apart from the bottom up through RemovePlex and
 * RemoveSubdisk. The space checks and the reactivation of stalled disks are meant to run before
 * such changes. The building functions do not undo partial work, so they count on a Transaction
 * around them, constructed before the first change and committed after the last.
 */
#include "fdisk/ver2/ldm/ldm_operations.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

namespace Fdisk::Ldm {
namespace {

Common::Error Fail(uint32_t number, const char* text) {
    return Common::Error(COMMON_HERE, number, text);
}

// The volume a sub-disk belongs to, through its plex.
LdmRecord* VolumeOfSubdisk(const LdmRecord& sd) {
    // Gives null when the plex or volume link is unset or the grandparent is not a volume, so
    // callers must test the result.
    return sd.parent && sd.parent->parent && sd.parent->parent->IsVolume() ? sd.parent->parent
                                                                           : nullptr;
}

}  // namespace

Common::Error ValidateSpaceRequests(const LdmDiskGroup& g, const SpaceRequests& requests) {
    if (requests.empty())
        return Fail(LdmErr::kParameter, "Space allocation list must contain at least one entry");
    // Nothing is modified here, and only the existence and type of each disk are tested. A dynamic
    // disk followed by a missing one ends with kMissingDisk.
    for (const SpaceRequest& r : requests) {
        const LdmDisk* d = g.FindMember(r.disk_rid);
        if (!d) return Fail(LdmErr::kNoSuchDisk, "No such disk in LDM database");
        switch (d->type) {
            case LdmDiskType::kDynamic:
            case LdmDiskType::kForeign:
            case LdmDiskType::kStalled:
                break;
            case LdmDiskType::kMissing:
                return Fail(LdmErr::kMissingDisk, "Can't allocate disk space on Missing disk");
            case LdmDiskType::kIncompatible:
                return Fail(LdmErr::kIncompatible,
                            "Can't allocate disk space on disk with Windows LDM uncompatible "
                            "disk group");
            case LdmDiskType::kCorrupted:
                return Fail(LdmErr::kDatabaseCorrupted,
                            "Can't allocate disk space on disk with corrupted LDM database");
            default:
                return Fail(LdmErr::kNotDynamic, "Can't allocate disk space on non-dynamic disk");
        }
    }
    return Common::Error();
}

// Covers every volume with a sub-disk on the disk, not just one, because the type change at the
// end holds for the disk as a whole.
void ReactivateStalledDisk(LdmDiskGroup& g, LdmDisk& disk) {
    for (const auto& r : g.records) {
        if (!r->IsSubdisk() || r->subdisk.disk_rid != disk.rid) continue;
        LdmRecord* v = VolumeOfSubdisk(*r);
        if (!v) continue;
        uint32_t kind = LayoutCode(*v);
        // A mirrored layout is marked on its plex and a parity layout on the single sub-disk; any
        // other layout gets no mark. These are the plx_flags and subdisk.flags fields, not
        // LdmRecord::flags, where 0x08 says that a sub-disk's column is stored.
        if (kind == LdmLayout::kMirrored || kind == LdmLayout::kRaid01)
            r->parent->plex.plx_flags |= 0x02;
        else if (kind == LdmLayout::kRaid5 || kind == LdmLayout::kStripeSetWithParity)
            r->subdisk.flags |= 0x08;
    }
    disk.type = LdmDiskType::kDynamic;
}

Common::Error ReactivateVolumeDisks(LdmDiskGroup& g, const LdmRecord& volume) {
    std::vector<LdmDisk*> stalled;
    for (const LdmRecord* plex : volume.children)
        for (const LdmRecord* sd : plex->children)
            if (LdmDisk* d = g.FindMember(sd->subdisk.disk_rid);
                d && d->type == LdmDiskType::kStalled)
                stalled.push_back(d);
    // A disk that holds two of the volume's sub-disks is in the list twice. The first round makes
    // it dynamic, so the type test skips it the second time.
    for (LdmDisk* d : stalled)
        if (d->type == LdmDiskType::kStalled) ReactivateStalledDisk(g, *d);
    return Common::Error();
}

Common::Error ReactivateRequestDisks(LdmDiskGroup& g, const SpaceRequests& requests) {
    if (requests.empty())
        return Fail(LdmErr::kParameter, "Space allocation list must contain at least one entry");
    for (const SpaceRequest& r : requests)
        if (!g.FindMember(r.disk_rid))
            return Fail(LdmErr::kNoSuchDisk, "No such disk in LDM database");
    // The loop above has resolved every RID, so FindMember needs no null test here, and an unknown
    // disk is reported before any disk has changed.
    for (const SpaceRequest& r : requests) {
        LdmDisk* d = g.FindMember(r.disk_rid);
        if (d->type == LdmDiskType::kStalled) ReactivateStalledDisk(g, *d);
    }
    return Common::Error();
}

// Stores a copy of every record next to the address of the original; the address later tells a
// surviving record from a removed one. The mark is cleared before copying, so after a rollback no
// record counts as changed.
Transaction::Transaction(LdmDiskGroup& g) : group_(g) {
    for (const auto& r : g.records) {
        r->changed = false;
        saved_.push_back({r.get(), std::make_unique<LdmRecord>(*r)});
    }
}

void Transaction::Commit() {
    committed_ = true;
    for (const auto& r : group_.records) r->changed = false;
}

Transaction::~Transaction() {
    if (!committed_) Rollback();
}

void Transaction::Rollback() {
    if (committed_) return;
    // Set before the work starts, so that the destructor or a second call does not roll back
    // again.
    committed_ = true;
    std::map<const LdmRecord*, std::unique_ptr<LdmRecord>> present;
    // Ownership moves into a map keyed by address, which lets the list be rebuilt in its saved
    // order while the record objects stay where they are. The address is read first because the
    // move empties r.
    for (auto& r : group_.records) {
        const LdmRecord* at = r.get();
        present.emplace(at, std::move(r));
    }
    group_.records.clear();
    // Say A and B were saved, then B was removed and C added: A gets its fields back in place, B
    // returns as its copy, and C stays behind in present and is freed with the map.
    for (Saved& s : saved_) {
        auto it = present.find(s.original);
        if (it == present.end()) {
            group_.records.push_back(std::move(s.copy));
            continue;
        }
        // RestoreFrom leaves parent and children alone and the copies do not take them over, so
        // the links can be rebuilt only once the list is complete.
        it->second->RestoreFrom(*s.copy);
        group_.records.push_back(std::move(it->second));
        present.erase(it);
    }
    saved_.clear();
    // What is left in present was made inside the transaction and goes now.
    group_.LinkRecords();
    // Summaries point at records: at the restored ones now, or at nothing
    // when their volume did not exist before.
    std::vector<LdmVolumeInfo*> infos(group_.volume_infos.begin(), group_.volume_infos.end());
    // Walks a copy of the list, so that removing a summary cannot disturb the loop. Volumes are
    // looked up by RID because one that came back from its copy has a new address.
    for (LdmVolumeInfo* info : infos) {
        LdmRecord* v = group_.FindRecord(info->rid);
        if (v && v->IsVolume()) {
            info->volume = v;
            info->Refresh();
        } else if (group_.computer) {
            group_.computer->RemoveVolumeInfo(info);
        }
    }
    group_.RefreshFreeSpace();
}

// An amount of 0 succeeds without adding a record. For 1000 sectors at offset 0, if the regions
// offered hold 600 and then 400, the pieces get vol_off 0 and 600. When a later piece fails, the
// earlier ones are still in the group.
Common::Error AllocateSubdisks(LdmDiskGroup& g, LdmRecord& plex, LdmDisk& disk, uint64_t amount,
                               uint64_t offset, uint32_t column) {
    LdmRecord* disk_record = g.FindRecord(disk.rid);
    if (!disk_record || !disk_record->IsDisk()) {
        Log("CreateVolume - internal - Can't find disk record for Rid = %x", unsigned(disk.rid));
        return Fail(LdmErr::kInternal, "No such disk in LDM database");
    }
    while (amount) {
        const LdmRegion* region = disk.BestFreeRegion(amount);
        // A region of size 0 would never reduce amount and the loop would not end; a start below
        // public_start would wrap the unsigned subtraction further down.
        if (!region || region->size == 0 || region->start < disk.public_start) {
            Log("CreateVolume - internal - free space not found on disk");
            return Fail(LdmErr::kFreeNotFound, "Free space not found");
        }
        const uint64_t piece = std::min(region->size, amount);
        auto sd = std::make_unique<LdmRecord>();
        sd->type = LdmRecordType::kSubdisk;
        sd->revision = 3;
        sd->SetRid(g.TakeRid());
        sd->changed = true;
        sd->subdisk.log_com_id = g.NextLogCommitId();
        // Region starts count from the start of the disk, sub-disk starts from the public region:
        // a region at 2111 with public_start 63 gives 2048.
        sd->subdisk.start = region->start - disk.public_start;
        sd->subdisk.vol_off = offset;
        sd->subdisk.size = piece;
        sd->subdisk.plex_rid = plex.rid;
        sd->subdisk.disk_rid = disk.rid;
        sd->subdisk.plex_idx = column;
        if (Common::Error e = g.NameNewSubdisk(*sd, *disk_record); e.Failed()) return e;
        LdmRecord* added = g.AddRecord(std::move(sd));
        LinkChild(plex, *added);
        LinkToDiskRecord(*disk_record, *added);
        offset += piece;
        amount -= piece;
        // Recomputes the free regions so that the next round is not offered the space just taken.
        // Nothing may be read through region after this call, which is why its size was kept in
        // piece.
        disk.GetLdmFreeSpaces();
    }
    return Common::Error();
}

// Here kind chooses type and flags, and name_kind only the name. The name is made before the
// record is added, so a failure leaves the record list untouched, though the RID is spent.
LdmRecord* NewVolume(LdmDiskGroup& g, uint32_t kind, uint32_t name_kind, uint64_t size,
                     uint32_t partition_type, Common::Error& error) {
    auto v = std::make_unique<LdmRecord>();
    v->type = LdmRecordType::kVolume;
    v->revision = 5;
    v->SetRid(g.TakeRid());
    v->changed = true;
    error = g.NameNewVolume(*v, name_kind);
    if (error.Failed()) return nullptr;
    const bool parity = kind == LdmLayout::kRaid5 || kind == LdmLayout::kStripeSetWithParity;
    v->volume.type_text = parity ? "raid5" : "gen";
    v->volume.type_code = parity ? 4 : 3;
    // Gives 0x900013 for kStripeSetWithParity, 0x13 for kRaid5 and 0x11 for the rest, so both
    // parity kinds carry bit 0x02.
    v->volume.vol_flags = kind == LdmLayout::kStripeSetWithParity ? 0x900013 : parity ? 0x13 : 0x11;
    v->volume.SetStateText("ACTIVE");
    v->volume.vol_num = g.FreeVolumeNumber();
    v->volume.log_com_id = g.NextLogCommitId();
    v->volume.id = g.NextLogCommitId();
    v->volume.vol_size = size;
    v->volume.part_type = partition_type;
    Guid guid = NewRandomGuid();
    std::memcpy(v->volume.guid, guid.bytes, 16);
    return g.AddRecord(std::move(v));
}

LdmRecord* NewPlex(LdmDiskGroup& g, LdmRecord& volume, uint8_t layout, uint64_t stripe,
                   uint32_t columns, Common::Error& error) {
    auto p = std::make_unique<LdmRecord>();
    p->type = LdmRecordType::kPlex;
    p->revision = 3;
    p->SetRid(g.TakeRid());
    p->changed = true;
    p->plex.state = "ACTIVE";
    p->plex.layout = layout;
    p->plex.parent = volume.rid;
    p->plex.log_com_id = g.NextLogCommitId();
    // For layout 2 the stripe and columns arguments are ignored. Otherwise a non-zero value in
    // either field makes RaiseFlagsAndRevision set the record flag under which both are stored.
    if (layout != 2) {
        p->plex.stripe_siz = stripe;
        p->plex.num_col = columns;
    }
    error = g.NameNewPlex(*p, volume);
    if (error.Failed()) return nullptr;
    LdmRecord* added = g.AddRecord(std::move(p));
    LinkChild(volume, *added);
    return added;
}

void RemoveSubdisk(LdmDiskGroup& g, LdmRecord& sd) {
    // Looked up before the removal, because disk_rid must not be read from a record that is gone.
    LdmDisk* d = g.FindMember(sd.subdisk.disk_rid);
    g.RemoveRecord(&sd);
    if (d && d->Present()) d->GetLdmFreeSpaces();
}

void RemovePlex(LdmDiskGroup& g, LdmRecord& plex) {
    // Works on a copy of the child list, since each RemoveSubdisk takes a record out of the group
    // while the loop runs.
    std::vector<LdmRecord*> sds(plex.children.begin(), plex.children.end());
    for (LdmRecord* sd : sds) RemoveSubdisk(g, *sd);
    g.RemoveRecord(&plex);
}

Common::Error DeleteVolume(LdmDiskGroup& g, LdmRecord& volume, uint32_t options) {
    if (options & kReactivateStalled) {
        if (Common::Error e = ReactivateVolumeDisks(g, volume); e.Failed()) {
            Log("DeleteVolume: auto reactivation of stalled disks failed");
            return e;
        }
    }
    // The summary is found through the volume's address, so it has to go before the volume record
    // itself, and the plexes before both.
    std::vector<LdmRecord*> plexes(volume.children.begin(), volume.children.end());
    for (LdmRecord* plex : plexes) RemovePlex(g, *plex);
    if (g.computer)
        if (LdmVolumeInfo* info = g.computer->FindVolumeInfo(&g, &volume))
            g.computer->RemoveVolumeInfo(info);
    g.RemoveRecord(&volume);
    return Common::Error();
}

}  // namespace Fdisk::Ldm
