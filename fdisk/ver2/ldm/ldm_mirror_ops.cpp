// Mirrors and parity columns of a volume: adding, breaking off and removing
// plexes, moving a parity column, and reactivating a volume.
#include <set>
#include <vector>

#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"

namespace Fdisk::Ldm {
namespace {

namespace L = LdmLayout;
namespace DT = LdmDiskType;

// The trace line is lost while logging is off; the returned error carries its own text.
Common::Error Fail(const char* trace, uint32_t number, const char* text) {
    Log("%s", trace);
    return Common::Error(COMMON_HERE, number, text);
}

// True when bit 0x200 is set, except for the exact value 0x214: flags of 0x200 or 0x204 give true,
// 0x214 and 0 give false. A rid that names no disk record counts as flags 0, so it gives false.
bool HalfImported(const LdmDiskGroup& g, uint64_t disk_rid) {
    const LdmRecord* rec = g.FindRecord(disk_rid);
    uint32_t f = rec && rec->IsDisk() ? rec->disk.flags : 0;
    return (f & 0x200) && f != 0x214;
}

// Brings the volume's summary in line after a change. Without a computer or a summary there is
// nothing to do.
void RefreshInfo(LdmDiskGroup& g, const LdmRecord& volume) {
    if (g.computer)
        if (LdmVolumeInfo* info = g.computer->FindVolumeInfo(&g, &volume)) info->Refresh();
}

// Compares addresses, so the plex must be the very record held in the volume's list.
bool IsChild(const LdmRecord& volume, const LdmRecord& plex) {
    for (const LdmRecord* p : volume.children)
        if (p == &plex) return true;
    return false;
}

}  // namespace

// One subdisk on an absent, missing or corrupted disk is enough. A stalled disk does not count
// here; PlexNeedsReactivation deals with it.
bool PlexUnusable(const LdmDiskGroup& g, const LdmRecord& plex) {
    for (const LdmRecord* sd : plex.children) {
        const LdmDisk* d = g.FindMember(sd->subdisk.disk_rid);
        if (!d || d->type == DT::kMissing || d->type == DT::kCorrupted) return true;
    }
    return false;
}

// Separates a plex that can be brought back from one that is lost: an unusable plex gives false
// here, even if its 0x02 flag is set. Otherwise the flag or one stalled disk makes it true.
bool PlexNeedsReactivation(const LdmDiskGroup& g, const LdmRecord& plex) {
    if (PlexUnusable(g, plex)) return false;
    if (plex.plex.plx_flags & 0x02) return true;
    for (const LdmRecord* sd : plex.children) {
        const LdmDisk* d = g.FindMember(sd->subdisk.disk_rid);
        if (!d) return false;
        if (d->type == DT::kStalled) return true;
    }
    return false;
}

// Strictest of the three tests: no mark on the plex or its subdisks, no half-imported disk, and
// every disk dynamic or foreign. A plex fresh from AddMirror carries flag 0x02 and so is not
// healthy, which keeps it from counting as a good copy in BreakMirror, RemoveMirror and
// ReactivateVolume.
bool PlexHealthy(const LdmDiskGroup& g, const LdmRecord& plex) {
    if (PlexUnusable(g, plex) || PlexNeedsReactivation(g, plex)) return false;
    for (const LdmRecord* sd : plex.children) {
        if (sd->subdisk.flags & 0x08) return false;
        if (HalfImported(g, sd->subdisk.disk_rid)) return false;
        const LdmDisk* d = g.FindMember(sd->subdisk.disk_rid);
        if (!d || (d->type != DT::kDynamic && d->type != DT::kForeign)) return false;
    }
    return true;
}

// All checks of space and disks come before the transaction, so most refusals leave no half-built
// plex. The new plex copies the shape of the volume's first plex: a striped one takes one disk per
// column, any other is laid end to end over the requested disks.
Common::Error AddMirror(LdmDiskGroup& g, LdmRecord& v, const SpaceRequests& req, uint32_t options) {
    const uint32_t kind = LayoutCode(v);
    if (kind == L::kInvalid || kind == L::kRaid5 || kind == L::kStripeSetWithParity || kind > 8)
        return Fail("AddMirror: Invalid volume type for add mirror", LdmErr::kVolumeKind,
                    "Invalid volume type (can't add mirror)");
    // Comes before validation and the stalled-disk check below, so that disks brought back here
    // can pass them.
    if (options & kReactivateStalled) {
        if (Common::Error e = ReactivateVolumeDisks(g, v); e.Failed()) {
            Log("AddMirror: Failed to reactivate stalled disks by volume");
            return e;
        }
        if (Common::Error e = ReactivateRequestDisks(g, req); e.Failed()) {
            Log("AddMirror: Failed to reactivate stalled disks by space request");
            return e;
        }
    }
    if (Common::Error e = ValidateSpaceRequests(g, req); e.Failed()) return e;
    // A copy on a disk the volume already uses would be lost together with the original, so such a
    // request is refused.
    for (const SpaceRequest& r : req)
        for (const LdmRecord* p : v.children)
            for (const LdmRecord* sd : p->children)
                if (sd->subdisk.disk_rid == r.disk_rid) {
                    Log("AddMirror: Can't make mirror on disk (rid=%x), which is already in volume",
                        unsigned(r.disk_rid));
                    return Common::Error(COMMON_HERE, LdmErr::kNoSuchDisk,
                                         "No such disk in LDM database");
                }
    // The volume must have at least one plex; front() on an empty list is undefined.
    const LdmRecord& first = *v.children.front();
    const uint64_t need = PlexEnd(first);
    const bool striped = kind == L::kStriped || kind == L::kRaid01;
    // Striped volumes use exactly as many requests as there are columns and ignore the rest: three
    // columns and five requests use the first three. Other volumes may use all requests.
    const size_t used = striped ? first.plex.num_col : req.size();
    if (striped && req.size() < used)
        return Fail("AddMirror: Too few disks to create mirror", LdmErr::kParameter,
                    "Too few disks for create mirror");
    uint64_t total = 0;
    for (size_t i = 0; i < used; ++i) {
        LdmDisk* d = g.FindMember(req[i].disk_rid);
        if (d->type == DT::kStalled)
            return Fail(striped ? "AddMirror: Can't add mirror to stalled disk"
                                : "AddMirror: Can't add mirror on stalled disk",
                        LdmErr::kStalledDisk, "Can't add mirror on stalled disk");
        d->GetLdmFreeSpaces();
        // Each column needs the full column length, whatever the request says; elsewhere the
        // request's own amount counts.
        const uint64_t want = striped ? need : req[i].space;
        if (d->TotalFreeSpace() < want) {
            Log("AddMirror: No enough free space on disk with rid=%x", unsigned(d->rid));
            return Common::Error(COMMON_HERE, LdmErr::kNoSpace, "Not enough free space on disk");
        }
        // Held at the maximum on overflow; a wrapped sum would look too small and fail the
        // comparison with need.
        total = want > UINT64_MAX - total ? UINT64_MAX : total + want;
    }
    if (!striped && total < need)
        return Fail("AddMirror: No enough total space on disks", LdmErr::kNoSpace,
                    "Not enough total free space on all selected disks");

    Transaction t(g);
    Common::Error made;
    LdmRecord* pp = NewPlex(g, v, striped ? 1 : 2, first.plex.stripe_siz, first.plex.num_col, made);
    if (!pp) return made;
    LdmRecord& plex = *pp;
    // Nothing copies the volume's data into the new plex.
    plex.plex.plx_flags |= 0x02;
    v.volume.log_com_id = g.NextLogCommitId();
    // Without stripes the requests are used up in order. For a need of 1000 and requests of 600
    // and 700, the first disk takes 600 at offset 0 and the second takes min(700, 400) = 400 at
    // offset 600. With stripes every disk takes the whole need at offset 0 and i is its column.
    uint64_t left = need, offset = 0;
    for (size_t i = 0; i < used; ++i) {
        LdmDisk* d = g.FindMember(req[i].disk_rid);
        uint64_t take = striped ? need : std::min(req[i].space, left);
        if (!striped && left == 0) break;
        // This return and the one below leave before Commit is called on the transaction.
        if (const LdmRecord* rec = g.FindRecord(d->rid); !rec || !rec->IsDisk()) {
            Log("AddMirror: can't retrive disk record for disk with rid = %x", unsigned(d->rid));
            return Common::Error(COMMON_HERE, LdmErr::kParameter, "No such disk in LDM database");
        }
        if (Common::Error e = AllocateSubdisks(g, plex, *d, take, striped ? 0 : offset,
                                               striped ? uint32_t(i) : 0);
            e.Failed()) {
            Log("AddMirror: free space not found");
            return e;
        }
        offset += take;
        left -= striped ? 0 : take;
    }
    t.Commit();
    RefreshInfo(g, v);
    return Common::Error();
}

// Splits one copy off into a volume of its own by moving the plex record; no data is copied. The
// new volume takes the size and partition type of the old one. portion_id receives its object id
// and is 0 on every failure.
Common::Error BreakMirror(LdmDiskGroup& g, LdmRecord& v, LdmRecord& plex, uint32_t& portion_id,
                          uint32_t options) {
    portion_id = 0;
    const uint32_t kind = LayoutCode(v);
    if (kind != L::kMirrored && kind != L::kRaid01)
        return Fail("BreakMirror: Try to break mirror on non-mirror volume", LdmErr::kVolumeKind,
                    "Invalid volume type (non mirror or RAID0+1)");
    // Both directions of the link must agree, since the code below undoes the volume's list entry
    // and the plex's parent pointer separately.
    if (!IsChild(v, plex) || plex.parent != &v)
        return Fail("BreakMirror: Plex is not child of volume", LdmErr::kParameter,
                    "No such plex index in volume");
    if (!PlexHealthy(g, plex))
        return Fail("BreakMirror: plex to become new volume is not healthy", LdmErr::kStateForbids,
                    "plex to become new volume is not healthy");
    if (options & kReactivateStalled)
        if (Common::Error e = ReactivateVolumeDisks(g, v); e.Failed()) {
            Log("AddMirror: Failed to reactivate stalled disks by volume");
            return e;
        }

    Common::Error made;
    LdmRecord* nv = NewVolume(g, L::kSpanned, kind == L::kRaid01 ? L::kStriped : L::kSpanned,
                              v.volume.vol_size, v.volume.part_type, made);
    if (!nv) return made;
    LdmRecord& added = *nv;
    added.volume.checkpnt = kind == L::kRaid01 ? v.volume.vol_size : 0;
    // The plex leaves the old volume completely before LinkChild attaches it to the new one, so it
    // is never listed under two volumes. The stored parent rid is changed along with the pointers,
    // because Preprocess links by that rid on the next load.
    v.children.remove(&plex);
    // The guard keeps the count from going below zero when the stored number did not match the
    // list.
    if (v.volume.num_child) --v.volume.num_child;
    v.volume.log_com_id = g.NextLogCommitId();
    plex.parent = nullptr;
    plex.plex.parent = added.rid;
    plex.plex.log_com_id = g.NextLogCommitId();
    LinkChild(added, plex);
    if (g.computer) g.computer->NewVolumeInfo(&g, &added);
    RefreshInfo(g, v);
    portion_id = added.object_id;
    return Common::Error();
}

// An unhealthy plex may go even when no other is healthy; the check protects only the last healthy
// one. With an old healthy plex and a new one still marked 0x02, removing the new one is allowed
// and removing the old one is refused.
Common::Error RemoveMirror(LdmDiskGroup& g, LdmRecord& v, LdmRecord& plex, uint32_t options) {
    const uint32_t kind = LayoutCode(v);
    if (kind != L::kMirrored && kind != L::kRaid01)
        return Fail("RemoveMirror: Try to remove mirror on non-mirror volume", LdmErr::kVolumeKind,
                    "Invalid volume type (non mirror or RAID0+1)");
    if (!IsChild(v, plex) || plex.parent != &v)
        return Fail("RemoveMirror: Plex is not child of volume", LdmErr::kParameter,
                    "No such plex index in volume");
    // The volume's data would leave with its last good copy.
    if (PlexHealthy(g, plex)) {
        bool other = false;
        for (const LdmRecord* p : v.children)
            if (p != &plex && PlexHealthy(g, *p)) other = true;
        if (!other)
            return Fail("RemoveMirror: the plex is the only healthy one", LdmErr::kStateForbids,
                        "can't remove the only healthy plex of a volume");
    }
    if (options & kReactivateStalled)
        if (Common::Error e = ReactivateVolumeDisks(g, v); e.Failed()) {
            Log("AddMirror: Failed to reactivate stalled disks by volume");
            return e;
        }
    RemovePlex(g, plex);
    v.volume.log_com_id = g.NextLogCommitId();
    RefreshInfo(g, v);
    return Common::Error();
}

// Moves one column of a parity volume to another disk. Disk, state and space are checked first,
// then the old subdisks are removed and new ones allocated inside one transaction, and the new
// ones are marked as stale.
Common::Error ReplaceRaid5Column(LdmDiskGroup& g, LdmRecord& v, uint32_t column, uint64_t disk_rid,
                                 uint32_t options) {
    Log("ReplaceRAID5Column LDM");
    const uint32_t kind = LayoutCode(v);
    if (kind != L::kRaid5 && kind != L::kStripeSetWithParity)
        return Fail("ReplaceRAID5Column: volume has no parity", LdmErr::kVolumeKind,
                    "Invalid volume type (not RAID-5)");
    if (GetVolumeState(g, v) == LdmVolumeState::kFailed)
        return Fail("ReplaceRAID5Column - can't replace column on failed volume",
                    LdmErr::kStateForbids, "can't replace column on failed volume");
    LdmRecord& plex = *v.children.front();
    // Columns count from 0, so a plex of four accepts 0 to 3.
    if (column >= plex.plex.num_col)
        return Fail("ReplaceRAID5Column: no such column", LdmErr::kParameter,
                    "No such column in volume");
    const uint64_t need = PlexEnd(plex);
    LdmDisk* d = g.FindMember(disk_rid);
    if (!d) {
        Log("ReplaceRAID5Column: No Disk access object for disk with rid=%x", unsigned(disk_rid));
        return Common::Error(COMMON_HERE, LdmErr::kParameter, "No such disk in LDM database");
    }
    if (d->type == DT::kMissing)
        return Fail("ReplaceRAID5Column: Can't replace column to missing disk",
                    LdmErr::kMissingDisk, "can't replace column to missing disk");
    if (options & kReactivateStalled) {
        if (Common::Error e = ReactivateVolumeDisks(g, v); e.Failed()) {
            Log("AddMirror: Failed to reactivate stalled disks by volume");
            return e;
        }
        // The target need not be one of the volume's disks, so it is reactivated separately. The
        // result is not examined here, because the test below refuses a disk that is still
        // stalled.
        if (d->type == DT::kStalled) ReactivateStalledDisk(g, *d);
    }
    if (d->type == DT::kStalled)
        return Fail("ReplaceRAID5Column: Can't replace column to stalled disk",
                    LdmErr::kMissingDisk, "can't replace column to stalled disk");
    d->GetLdmFreeSpaces();
    // Measured while the old column still holds its space, so moving a column within the same disk
    // needs room for both.
    if (d->TotalFreeSpace() < need) {
        Log("ReplaceRAID5Column: No enough free space on disk with rid=%x", unsigned(disk_rid));
        return Common::Error(COMMON_HERE, LdmErr::kNoSpace, "Not enough free space on disk");
    }

    Transaction t(g);
    // Collected first because removing a subdisk while walking the plex's child list could
    // invalidate the walk.
    std::vector<LdmRecord*> old;
    for (LdmRecord* sd : plex.children)
        if (sd->subdisk.plex_idx == column) old.push_back(sd);
    for (LdmRecord* sd : old) RemoveSubdisk(g, *sd);
    if (Common::Error e = AllocateSubdisks(g, plex, *d, need, 0, column); e.Failed()) return e;
    // The new space holds no data of the column until it is rebuilt.
    for (LdmRecord* sd : plex.children)
        if (sd->subdisk.plex_idx == column) sd->subdisk.flags |= 0x08;
    plex.plex.log_com_id = g.NextLogCommitId();
    v.volume.log_com_id = g.NextLogCommitId();
    t.Commit();
    RefreshInfo(g, v);
    return Common::Error();
}

// Decides first whether there is anything to do, then whether every disk is present and enough
// good data remains, and only then changes disks and states. A refusal therefore leaves the volume
// as it was.
Common::Error ReactivateVolume(LdmDiskGroup& g, LdmRecord& v) {
    Log("ReactivateVolume: LDM");
    // Gathers every sign that work is needed: a state other than ACTIVE, plex flags 0x02 or 0x08,
    // a subdisk marked 0x08, or a stalled disk. With none of these the call succeeds without
    // touching the database.
    bool marks = v.volume.StateText() != "ACTIVE";
    for (const LdmRecord* p : v.children) {
        if (p->plex.state != "ACTIVE" || (p->plex.plx_flags & 0x0A)) marks = true;
        for (const LdmRecord* sd : p->children)
            if (sd->subdisk.flags & 0x08) marks = true;
        for (const LdmRecord* sd : p->children)
            if (const LdmDisk* d = g.FindMember(sd->subdisk.disk_rid); d && d->type == DT::kStalled)
                marks = true;
    }
    if (!marks) return Common::Error();
    for (const LdmRecord* p : v.children)
        for (const LdmRecord* sd : p->children) {
            const LdmDisk* d = g.FindMember(sd->subdisk.disk_rid);
            if (!d)
                return Fail("ReactivateVolume: Disk not found - can't reactivate",
                            LdmErr::kMissingDisk, "No LDM disk found for reactivate volume");
            if (d->type != DT::kDynamic && d->type != DT::kForeign && d->type != DT::kStalled)
                return Fail("ReactivateVolume: Disk not found - can't reactivate",
                            LdmErr::kMissingDisk,
                            "Can't reactivate volume, disks it used missing or corrupted");
        }
    const uint32_t kind = LayoutCode(v);
    if (kind == L::kMirrored || kind == L::kRaid01) {
        // At least one healthy copy must exist to restore the others from; if every plex is marked
        // or on a stalled disk, the call is refused.
        bool healthy = false;
        for (const LdmRecord* p : v.children) healthy |= PlexHealthy(g, *p);
        if (!healthy)
            return Fail("ReactivateVolume: no healthy plex", LdmErr::kStateForbids,
                        "None healthy plexes in volume");
    }
    if (kind == L::kRaid5 || kind == L::kStripeSetWithParity) {
        const LdmRecord& plex = *v.children.front();
        // A set, because a column can consist of several subdisks and must count as one failure
        // however many of them are bad.
        std::set<uint32_t> bad;
        for (const LdmRecord* sd : plex.children) {
            const LdmDisk* d = g.FindMember(sd->subdisk.disk_rid);
            if (!d || d->type == DT::kStalled || d->type == DT::kMissing ||
                (sd->subdisk.flags & 0x08) || HalfImported(g, sd->subdisk.disk_rid))
                bad.insert(sd->subdisk.plex_idx);
        }
        // True as soon as two columns are bad, because parity makes up for one. With four columns,
        // one bad gives 4 - 1 + 1 = 4, not below 4, and passes; two give 3 and are refused. The
        // min keeps the unsigned subtraction from wrapping.
        if (plex.plex.num_col - std::min<size_t>(bad.size(), plex.plex.num_col) + 1 <
            plex.plex.num_col)
            return Fail("ReactivateVolume: more than one column failed", LdmErr::kStateForbids,
                        "More that 1 column in RAID-5 failed");
    }
    // Stalled disks come back with their copies marked; states become
    // active. The marks stay until the data is resynchronised.
    ReactivateVolumeDisks(g, v);
    // Only records that really change get a new log commit id.
    for (LdmRecord* p : v.children)
        if (p->plex.state != "ACTIVE") {
            p->plex.state = "ACTIVE";
            p->plex.log_com_id = g.NextLogCommitId();
        }
    if (v.volume.StateText() != "ACTIVE") {
        v.volume.SetStateText("ACTIVE");
        v.volume.log_com_id = g.NextLogCommitId();
    }
    RefreshInfo(g, v);
    return Common::Error();
}

}  // namespace Fdisk::Ldm
