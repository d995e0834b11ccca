// Growing and shrinking volumes, and taking a disk out of every volume.
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

namespace Fdisk::Ldm {
namespace {

namespace L = LdmLayout;
namespace DT = LdmDiskType;

constexpr uint32_t kInvalidKind = 10;  // plain numbers of the volume operations
constexpr uint32_t kInconsistent = 6;

Common::Error Fail(const char* trace, uint32_t number, const char* text) {
    Log("%s", trace);
    return Common::Error(COMMON_HERE, number, text);
}

void RefreshInfo(LdmDiskGroup& g, const LdmRecord& volume) {
    if (g.computer)
        if (LdmVolumeInfo* info = g.computer->FindVolumeInfo(&g, &volume)) info->Refresh();
}

bool Striped(uint32_t kind) {
    return kind == L::kStriped || kind == L::kRaid5 || kind == L::kStripeSetWithParity ||
           kind == L::kRaid01;
}

// Data columns of a striped plex of the kind.
uint64_t DataColumns(uint32_t kind, const LdmRecord& plex) {
    uint64_t n = plex.plex.num_col;
    return kind == L::kRaid5 || kind == L::kStripeSetWithParity ? (n ? n - 1 : 0) : n;
}

// Grows the sub-disk at the end of a column in place by up to want sectors
// from the free region right after it; gives what was taken.
uint64_t ExtendInPlace(LdmDiskGroup& g, LdmDisk& disk, LdmRecord& last, uint64_t want,
                       bool new_rid) {
    const LdmRegion* r =
        disk.FreeRegionAt(disk.public_start + last.subdisk.start + last.subdisk.size);
    if (!r || !want) return 0;
    uint64_t take = std::min(r->size, want);
    last.subdisk.size += take;
    last.subdisk.log_com_id = g.NextLogCommitId();
    last.changed = true;
    if (new_rid) last.SetRid(g.TakeRid());
    disk.GetLdmFreeSpaces();
    return take;
}

Common::Error GrowConcatenated(LdmDiskGroup& g, LdmRecord& v, uint32_t kind, uint64_t size,
                               const SpaceRequests& req, bool may_change, uint32_t options) {
    LdmRecord& plex = *v.children.front();
    LdmDisk* disk = g.FindMember(req.front().disk_rid);
    if (!disk)
        return Fail("GrowVolume: invalid parameter - Can't find Disk Access object",
                    LdmErr::kNoSuchDisk, "No such disk in LDM database");
    uint64_t delta = size - v.volume.vol_size;
    disk->GetLdmFreeSpaces();
    if (disk->TotalFreeSpace() < delta)
        return Fail("GrowVolume: space allocation - not enough free disk space", LdmErr::kNoSpace,
                    "Not enough disk space");
    LdmRecord* last = LastSubdisk(plex);
    if (!last)
        return Fail("GrowVolume: can't find subdisk for plex", kInconsistent,
                    "LDM DB corrupted: can't find subdisk for plex");
    // New space continues the volume where its last sector is.
    if (PlexEnd(plex) != v.volume.vol_size)
        return Fail("GrowVolume: plex does not end at the volume's end", kInconsistent,
                    "LDM DB corrupted: plex and volume sizes differ");
    auto kind_change = [&] {
        return Fail("GrowVolume: no free space to perform operation w/o volume type changed",
                    LdmErr::kNoSpace,
                    "Volume type will changed if perform the operation, no space for do it w/o "
                    "change volume type");
    };
    uint64_t offset = v.volume.vol_size;
    if (last->subdisk.disk_rid == disk->rid) {
        if (options & kNoExtendInPlace) {
            if ((kind == L::kSimpleRestricted || kind == L::kSimple) && !may_change)
                return kind_change();
        } else {
            uint64_t took = ExtendInPlace(g, *disk, *last, delta, true);
            if (took < delta && kind == L::kSimpleRestricted && !may_change) return kind_change();
            delta -= took;
            offset += took;
        }
    }
    if (delta) {
        if (Common::Error e = AllocateSubdisks(g, plex, *disk, delta, offset, 0); e.Failed()) {
            Log("GrowVolume: no free space found");
            return e;
        }
    }
    plex.plex.log_com_id = g.NextLogCommitId();
    return Common::Error();
}

// The disk that holds each column of a striped plex, in column order;
// every one must be named by the request.
Common::Error ColumnDisks(LdmDiskGroup& g, const LdmRecord& plex, uint32_t kind,
                          const SpaceRequests& req, std::vector<uint64_t>& disks) {
    const bool r01 = kind == L::kRaid01;
    disks.clear();
    for (uint32_t c = 0; c < plex.plex.num_col; ++c) {
        const LdmRecord* first = nullptr;
        for (const LdmRecord* sd : plex.children)
            if (sd->subdisk.plex_idx == c) {
                first = sd;
                break;
            }
        if (!first || !g.FindRecord(first->subdisk.disk_rid)) {
            Log("GrowVolume: Error get disk RID for plex index=%x", unsigned(c));
            return Common::Error(COMMON_HERE, kInconsistent,
                                 r01 ? "LDM DB corrupted: Can't find disk for inplex index"
                                     : "LDM DB corrupted: can't get disk for inplex index");
        }
        const uint64_t rid = first->subdisk.disk_rid;
        if (std::none_of(req.begin(), req.end(),
                         [&](const SpaceRequest& r) { return r.disk_rid == rid; })) {
            Log("GrowVolume: Required disk with RID=%x not found in params", unsigned(rid));
            return Common::Error(
                COMMON_HERE, LdmErr::kParameter,
                r01 ? "No such disk in LDM database" : "Not all stripe disks present in request");
        }
        disks.push_back(rid);
    }
    return Common::Error();
}

// Each column of the plex grows by growth sectors on the disk that holds
// it; the checks of every column come before the first change.
Common::Error GrowStripedPlex(LdmDiskGroup& g, LdmRecord& plex, uint32_t kind, uint64_t growth,
                              const std::vector<uint64_t>& column_disks, uint32_t options) {
    const bool r01 = kind == L::kRaid01;
    const bool no_stalled = kind != L::kStriped;
    std::vector<std::pair<uint32_t, LdmDisk*>> columns;
    for (uint32_t c = 0; c < column_disks.size(); ++c) {
        LdmDisk* d = g.FindMember(column_disks[c]);
        if (!d) {
            Log("GrowVolume: Can't find Disk Access object for Rid = %x",
                unsigned(column_disks[c]));
            return Common::Error(COMMON_HERE, LdmErr::kNoSuchDisk, "No such disk in LDM database");
        }
        if (no_stalled && d->type == DT::kStalled)
            return Fail(r01 ? "GrowVolume: Can't grow RAID0+1 volume to stalled disk"
                            : "GrowVolume: can't grow volume on stalled disk",
                        LdmErr::kStalledDisk,
                        r01 ? "Can't grow RAID0+1 volume on stalled disk"
                            : "can't grow RAID-5 volume on stalled disk");
        columns.emplace_back(c, d);
    }
    // Free space of every disk, for all the columns it holds.
    std::map<LdmDisk*, uint64_t> need;
    for (auto& [c, d] : columns) need[d] += growth;
    for (auto& [d, n] : need) {
        d->GetLdmFreeSpaces();
        if (d->TotalFreeSpace() < n) {
            Log("GrowVolume: No space on disk with RID = %x", unsigned(d->rid));
            return Common::Error(COMMON_HERE, LdmErr::kNoSpace,
                                 r01 ? "No enough free space" : "Not enough free space on disk");
        }
    }
    for (auto& [c, d] : columns) {
        LdmRecord* last = LastSubdiskOfColumn(plex, c);
        uint64_t left = growth;
        // Only a column's last piece on this very disk can grow in place.
        if (!(options & kNoExtendInPlace) && last->subdisk.disk_rid == d->rid)
            left -= ExtendInPlace(g, *d, *last, left, false);
        uint64_t offset = last->subdisk.vol_off + last->subdisk.size;
        if (left) {
            if (Common::Error e = AllocateSubdisks(g, plex, *d, left, offset, c); e.Failed()) {
                if (e.Code() != LdmErr::kFreeNotFound) return e;
                return Fail(r01 ? "GrowVolume: internal - free space not found"
                                : "GrowVolume: No Free space found",
                            LdmErr::kFreeNotFound,
                            r01 ? "Free space not found" : "No free space found");
            }
        }
    }
    plex.plex.log_com_id = g.NextLogCommitId();
    return Common::Error();
}

Common::Error GrowMirror(LdmDiskGroup& g, LdmRecord& v, uint64_t size, const SpaceRequests& req) {
    const uint64_t delta = size - v.volume.vol_size;
    for (LdmRecord* plex : v.children) {
        const uint32_t index = PlexIndex(*plex);
        if (index == 0)
            return Fail("GrowVolume: Error retrive plex index for plex", LdmErr::kParameter,
                        "No such plex in database");
        if (PlexEnd(*plex) != v.volume.vol_size)
            return Fail("GrowVolume: plex does not end at the volume's end", kInconsistent,
                        "LDM DB corrupted: plex and volume sizes differ");
        uint64_t total = 0;
        for (const SpaceRequest& r : req) {
            if (r.plex_index != index) continue;
            for (const LdmRecord* other : v.children)
                if (other != plex)
                    for (const LdmRecord* sd : other->children)
                        if (sd->subdisk.disk_rid == r.disk_rid)
                            return Fail("GrowVolume: Try to grow plex on other mirror plex disk",
                                        LdmErr::kParameter, "Try to grow plex on other plex disks");
            LdmDisk* d = g.FindMember(r.disk_rid);
            if (!d)
                return Fail("GrowVolume: Can't find disk access object", LdmErr::kNoSuchDisk,
                            "No such disk in LDM database");
            if (d->type == DT::kStalled)
                return Fail("GrowVolume: Can't grow mirror on stalled disk", LdmErr::kStalledDisk,
                            "Can't grow Mirrored volume on stalled disk");
            d->GetLdmFreeSpaces();
            if (d->TotalFreeSpace() < r.space)
                return Fail("GrowVolume: No space on disk", LdmErr::kNoSpace,
                            "Not enough free space on disk");
            total = r.space > UINT64_MAX - total ? UINT64_MAX : total + r.space;
        }
        if (total < delta)
            return Fail("GrowVolume: No space for grow mirror (on all selected disks)",
                        LdmErr::kNoSpace, "Not enough total space on disks for grow mirror");
    }
    for (LdmRecord* plex : v.children) {
        const uint32_t index = PlexIndex(*plex);
        uint64_t offset = v.volume.vol_size, left = delta;
        for (const SpaceRequest& r : req) {
            if (r.plex_index != index || !left) continue;
            LdmDisk* d = g.FindMember(r.disk_rid);
            uint64_t take = std::min(r.space, left);
            if (Common::Error e = AllocateSubdisks(g, *plex, *d, take, offset, 0); e.Failed()) {
                Log("GrowVolume: internal error - Free space not found");
                return e;
            }
            offset += take;
            left -= take;
        }
        plex->plex.log_com_id = g.NextLogCommitId();
    }
    return Common::Error();
}

// Cuts the plex's sub-disks at limit (a volume or column offset).
void CutPlex(LdmDiskGroup& g, LdmRecord& plex, uint64_t limit) {
    std::vector<LdmRecord*> sds(plex.children.begin(), plex.children.end());
    for (LdmRecord* sd : sds) {
        LdmDisk* d = g.FindMember(sd->subdisk.disk_rid);
        if (sd->subdisk.vol_off >= limit) {
            g.RemoveRecord(sd);
        } else if (limit - sd->subdisk.vol_off < sd->subdisk.size) {
            sd->subdisk.size = limit - sd->subdisk.vol_off;
            sd->subdisk.log_com_id = g.NextLogCommitId();
        } else {
            continue;
        }
        if (d && d->Present()) d->GetLdmFreeSpaces();
    }
}

}  // namespace

Common::Error GrowVolume(LdmDiskGroup& g, LdmRecord& v, uint64_t size, const SpaceRequests& req,
                         bool may_change, uint32_t options) {
    const uint32_t kind = LayoutCode(v);
    if (kind == L::kInvalid || kind > 8)
        return Fail("GrowVolume: Invalid volume type", kInvalidKind, "Invalid volume type");
    if (size <= v.volume.vol_size)
        return Fail("GrowVolume: new size not above the volume's size", LdmErr::kParameter,
                    "Parameter error: volume size must be greater than current volume size");
    if (req.empty())
        return Fail("GrowVolume: empty space request", LdmErr::kParameter,
                    "Space allocation list must contain at least one entry");
    const LdmRecord* rec = g.FindRecord(req.front().disk_rid);
    if (!rec || !rec->IsDisk()) {
        Log("GrowVolume: Can't find Disk record for Rid = %x", unsigned(req.front().disk_rid));
        return Common::Error(COMMON_HERE, LdmErr::kNoSuchDisk, "No such disk in LDM database");
    }
    if (options & kReactivateStalled) {
        if (Common::Error e = ReactivateVolumeDisks(g, v); e.Failed()) {
            Log("GrowVolume: Failed to reactivate stalled disks by volume");
            return e;
        }
        if (Common::Error e = ReactivateRequestDisks(g, req); e.Failed()) {
            Log("GrowVolume: Failed to reactivate stalled disks by space request");
            return e;
        }
    }
    if (Common::Error e = ValidateSpaceRequests(g, req); e.Failed()) {
        Log("GrowVolume: space request array contain any of basic, missing, unsupported DB "
            "version or corrupted disks");
        return e;
    }
    Transaction t(g);
    Common::Error e;
    switch (kind) {
        case L::kSimpleRestricted:
        case L::kSimple:
        case L::kSpanned:
            e = GrowConcatenated(g, v, kind, size, req, may_change, options);
            break;
        case L::kMirrored:
            e = GrowMirror(g, v, size, req);
            break;
        default: {
            if (kind == L::kRaid01) Log("GrowVolume: RAID0+1");
            // The columns first: each disk that holds one must be requested.
            std::vector<std::vector<uint64_t>> column_disks;
            for (const LdmRecord* plex : v.children) {
                if (kind == L::kRaid01) Log("GrowVolume: Scan Plex rid=%d", int(plex->rid));
                if (DataColumns(kind, *plex) == 0)
                    return Fail("GrowVolume: plex without columns", kInconsistent,
                                "LDM DB corrupted: plex has no columns");
                column_disks.emplace_back();
                if (Common::Error c = ColumnDisks(g, *plex, kind, req, column_disks.back());
                    c.Failed())
                    return c;
            }
            // Then every requested disk must already hold a column of the
            // volume.
            std::set<uint64_t> members;
            for (const LdmRecord* p : v.children)
                for (const LdmRecord* sd : p->children) members.insert(sd->subdisk.disk_rid);
            for (const SpaceRequest& r : req)
                if (!members.count(r.disk_rid)) {
                    Log("GrowVolume: Additional disk with RID = %x found in params",
                        unsigned(r.disk_rid));
                    return Common::Error(COMMON_HERE, LdmErr::kParameter,
                                         "Not stripe member disk present in request");
                }
            uint64_t per_column = 0;
            size_t at = 0;
            for (LdmRecord* plex : v.children) {
                const uint64_t k = DataColumns(kind, *plex);
                per_column = size / k + (size % k ? 1 : 0);
                const uint64_t old = v.volume.vol_size / k;
                e = GrowStripedPlex(g, *plex, kind, per_column - old, column_disks[at++], options);
                if (e.Failed()) break;
            }
            // A RAID 0+1 volume keeps its size there from its creation.
            if (!e.Failed() && kind != L::kRaid01) v.volume.checkpnt = per_column;
            // The parity of the new rows was never computed: the last
            // column's new space waits for its rebuild, as after creation.
            if (!e.Failed() && (kind == L::kRaid5 || kind == L::kStripeSetWithParity))
                for (LdmRecord* sd : v.children.front()->children)
                    if (sd->changed && sd->subdisk.plex_idx + 1 == v.children.front()->plex.num_col)
                        sd->subdisk.flags |= 0x08;
        }
    }
    if (e.Failed()) return e;
    v.volume.vol_size = size;
    v.volume.log_com_id = g.NextLogCommitId();
    t.Commit();
    RefreshInfo(g, v);
    return Common::Error();
}

Common::Error ShrinkVolume(LdmDiskGroup& g, LdmRecord& v, uint64_t size, uint32_t options) {
    Log("ShrinkVolume LDM");
    const uint32_t kind = LayoutCode(v);
    if (kind == L::kInvalid || kind > 8)
        return Fail("ShrinkVolume: Invalid volume type", kInvalidKind, "Invalid volume type");
    // A volume of no sectors would lose every sub-disk and have no last
    // sector.
    if (size >= v.volume.vol_size || size == 0)
        return Fail("ShrinkVolume: New Volume size greater or equal to current volume size",
                    LdmErr::kParameter,
                    "Parameter error: volume size must be less that current volume size");
    if (Striped(kind))
        for (const LdmRecord* plex : v.children)
            if (DataColumns(kind, *plex) == 0 || plex->plex.stripe_siz == 0)
                return Fail("ShrinkVolume: plex without columns", kInconsistent,
                            "LDM DB corrupted: plex has no columns");
    if (options & kReactivateStalled)
        if (Common::Error e = ReactivateVolumeDisks(g, v); e.Failed()) {
            Log("ShrinkVolume: auto reactivation of stalled disks failed");
            return e;
        }
    for (LdmRecord* plex : v.children) {
        uint64_t limit = size;
        if (Striped(kind)) {
            const uint64_t unit = DataColumns(kind, *plex) * plex->plex.stripe_siz;
            limit = (size / unit + (size % unit ? 1 : 0)) * plex->plex.stripe_siz;
        }
        CutPlex(g, *plex, limit);
        if (Striped(kind)) plex->plex.log_com_id = g.NextLogCommitId();
    }
    v.volume.vol_size = size;
    v.volume.log_com_id = g.NextLogCommitId();
    RefreshInfo(g, v);
    return Common::Error();
}

Common::Error RemoveDiskFromVolumes(LdmDiskGroup& g, LdmDisk& disk) {
    auto on_disk = [&](const LdmRecord& v) {
        for (const LdmRecord* p : v.children)
            for (const LdmRecord* sd : p->children)
                if (sd->subdisk.disk_rid == disk.rid) return true;
        return false;
    };
    for (;;) {
        LdmRecord* v = nullptr;
        for (const auto& r : g.records)
            if (r->IsVolume() && on_disk(*r)) {
                v = r.get();
                break;
            }
        if (!v) return Common::Error();
        const uint32_t kind = LayoutCode(*v);
        if (kind == L::kRaid5 || kind == L::kStripeSetWithParity) {
            LdmRecord& plex = *v->children.front();
            uint32_t column = 0;
            for (const LdmRecord* sd : plex.children)
                if (sd->subdisk.disk_rid == disk.rid) {
                    column = sd->subdisk.plex_idx;
                    break;
                }
            std::vector<LdmRecord*> drop;
            for (LdmRecord* sd : plex.children)
                if (sd->subdisk.plex_idx == column) drop.push_back(sd);
            for (LdmRecord* sd : drop) RemoveSubdisk(g, *sd);
            std::set<uint32_t> left;
            for (const LdmRecord* sd : plex.children) left.insert(sd->subdisk.plex_idx);
            if (left.size() + 1 < plex.plex.num_col) DeleteVolume(g, *v, 0);
        } else if (kind == L::kMirrored || kind == L::kRaid01) {
            std::vector<LdmRecord*> plexes;
            for (LdmRecord* p : v->children)
                for (const LdmRecord* sd : p->children)
                    if (sd->subdisk.disk_rid == disk.rid) {
                        plexes.push_back(p);
                        break;
                    }
            for (LdmRecord* p : plexes) RemovePlex(g, *p);
            if (v->children.empty()) DeleteVolume(g, *v, 0);
        } else {
            DeleteVolume(g, *v, 0);
        }
    }
}

}  // namespace Fdisk::Ldm
