// Creation of a new volume: the request is checked against the kind, the
// disks and their free space before anything changes; then the volume,
// its plexes and sub-disks are made inside a transaction.
#include <cstring>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

namespace Fdisk::Ldm {
namespace {

namespace L = LdmLayout;

Common::Error Fail(const char* trace, uint32_t number, const char* text) {
    Log("%s", trace);
    return Common::Error(COMMON_HERE, number, text);
}

// The number of requests each kind takes.
Common::Error CheckCount(uint32_t kind, size_t n) {
    auto wrong = [](const char* trace, const char* text) {
        return Fail(trace, LdmErr::kVolumeKind, text);
    };
    switch (kind) {
        case L::kSimpleRestricted:
        case L::kSimple:
            if (n != 1)
                return wrong(
                    "CreateVolume: wrong parameter -  too many disks for SIMPLE volume",
                    "Too many disks for SIMPLE volume creation (strongly required 1 disk)");
            break;
        case L::kSpanned:
            if (n < 2)
                return wrong(
                    "CreateVolume: wrong parameter - spanned volume required at least 2 disks",
                    "Spanned volume require at least 2 disks");
            break;
        case L::kStriped:
            if (n < 2)
                return wrong(
                    "CreateVolume: wrong parameter - stripped volume require at least 2 disks",
                    "Stripe volume require at least 2 disks");
            break;
        case L::kMirrored:
            if (n < 2)
                return wrong(
                    "CreateVolume: wrong parameter - mirrored volume require at least 2 disks",
                    "Mirrored volume require at least 2 disks");
            break;
        case L::kRaid5:
        case L::kStripeSetWithParity:
            if (n < 3)
                return wrong(
                    "CreateVolume: wrong parameter - RAID-5 volume require at least 3 disks",
                    "RAID-5 volume require at least 3 disks");
            break;
        case L::kRaid01:
            if (n < 4)
                return wrong(
                    "CreateVolume: wrong parameter - RAID0+1 volume require at least 4 disks",
                    "RAID0+1 volume require at least 4 disks");
            if (n % 2)
                return wrong(
                    "CreateVolume: wrong parameter - RAID0+1 volume required even number of "
                    "disks",
                    "RAID0+1 volume require even number of disks");
            break;
        default:
            return wrong("CreateVolume: wrong parameter - Unknown volume type",
                         "Unknown volume type parameter");
    }
    return Common::Error();
}

bool Striped(uint32_t kind) {
    return kind == L::kStriped || kind == L::kRaid5 || kind == L::kStripeSetWithParity ||
           kind == L::kRaid01;
}

// Data columns of a striped kind over n disks.
uint64_t DataColumns(uint32_t kind, size_t n) {
    if (kind == L::kStriped) return n;
    if (kind == L::kRaid01) return n / 2;
    return n - 1;
}

// The space check of each kind, before anything is changed; for kind 1
// gives the region that will hold the volume.
Common::Error CheckSpace(LdmDiskGroup& g, uint32_t kind, uint64_t size, uint64_t per_disk,
                         const SpaceRequests& req) {
    auto disk_of = [&](const SpaceRequest& r, LdmDisk*& d) {
        d = g.FindMember(r.disk_rid);
        if (!d)
            return Fail(
                "CreateVolume: wrong parameter - can't find disk with specified RID in group",
                LdmErr::kNoSuchDisk, "No such disk in LDM database");
        d->GetLdmFreeSpaces();
        return Common::Error();
    };
    LdmDisk* d = nullptr;
    switch (kind) {
        case L::kSimpleRestricted: {
            if (Common::Error e = disk_of(req.front(), d); e.Failed()) return e;
            const LdmRegion* r = d->BestFreeRegion(size);
            if (!r)
                return Fail("CreateVolume: space allocation - disk have no free space totally",
                            LdmErr::kNoSpace, "Disk have no free spaces");
            if (r->size < size)
                return Fail(
                    "CreateVolume: space allocation - not enough contignous free space for create "
                    "simple restricted volume",
                    LdmErr::kNoSpace,
                    "Not enough contignous free disk space for create simple restricted volume");
            return Common::Error();
        }
        case L::kSimple:
            if (Common::Error e = disk_of(req.front(), d); e.Failed()) return e;
            if (d->TotalFreeSpace() < size)
                return Fail("CreateVolume: space allocation - not enough free space on disk",
                            LdmErr::kNoSpace, "Not enough free disk space for create volume");
            return Common::Error();
        case L::kSpanned: {
            uint64_t sum = 0;
            for (const SpaceRequest& r : req)
                sum = r.space > UINT64_MAX - sum ? UINT64_MAX : sum + r.space;
            if (sum < size)
                return Fail(
                    "CreateVolume: wrong parameters - total selected space on selected disks is "
                    "less that volume size",
                    LdmErr::kNoSpace,
                    "Total free space on selected disks is less that required for volume "
                    "creation");
            for (const SpaceRequest& r : req) {
                if (Common::Error e = disk_of(r, d); e.Failed()) return e;
                if (d->TotalFreeSpace() < r.space)
                    return Fail(
                        "CreateVolume: space allocation - free space on one of selected disks is "
                        "less that selected",
                        LdmErr::kNoSpace,
                        "Not enough free disk space on one of selected disks for create spanned "
                        "volume with required layout");
            }
            return Common::Error();
        }
        case L::kStriped:
            for (const SpaceRequest& r : req) {
                if (Common::Error e = disk_of(r, d); e.Failed()) return e;
                if (d->TotalFreeSpace() < per_disk)
                    return Fail(
                        "CreateVolume: space allocation - disk have less free space, that need for "
                        "striped volume with selected size",
                        LdmErr::kNoSpace, "Not enough free disk space on one of selected disks");
            }
            return Common::Error();
        default: {
            const char* what = kind == L::kMirrored ? "mirrored"
                               : kind == L::kRaid01 ? "RAID0+1"
                                                    : "RAID-5";
            const uint64_t need = kind == L::kMirrored ? size : per_disk;
            for (const SpaceRequest& r : req) {
                if (Common::Error e = disk_of(r, d); e.Failed()) return e;
                if (d->type == LdmDiskType::kStalled) {
                    std::string trace = std::string("CreateVolume: group state - can't create ") +
                                        what + " volume on stalled disk, reactivate disk first";
                    std::string text = std::string("Can't create ") +
                                       (kind == L::kMirrored ? "mirrored" : what) +
                                       " volume on stalled disk";
                    return Fail(trace.c_str(), LdmErr::kStalledDisk, text.c_str());
                }
                if (d->TotalFreeSpace() < need) {
                    std::string trace =
                        kind == L::kMirrored
                            ? std::string(
                                  "CreateVolume: space allocation - not enough free space "
                                  "on disk")
                            : std::string(
                                  "CreateVolume: space allocation - not enough free space "
                                  "on one of disks for ") +
                                  what + " stripe for selected volume size";
                    return Fail(trace.c_str(), LdmErr::kNoSpace,
                                "Not enough free disk space on one of selected disks");
                }
            }
            return Common::Error();
        }
    }
}

}  // namespace

Common::Error CreateVolume(LdmDiskGroup& g, uint32_t kind, uint64_t size, uint32_t /*mirrors*/,
                           uint64_t stripe, const SpaceRequests& req, uint32_t partition_type,
                           uint32_t& portion_id, uint32_t options) {
    Log("CreateVolume LDM");
    portion_id = 0;
    if (Common::Error e = CheckCount(kind, req.size()); e.Failed()) return e;
    // A volume of no sectors has no last sector; a striped one without a
    // stripe has no columns to spread over.
    if (size == 0)
        return Fail("CreateVolume: wrong parameter - volume size 0", LdmErr::kParameter,
                    "Volume size must not be 0");
    if (Striped(kind) && stripe == 0)
        return Fail("CreateVolume: wrong parameter - stripe size 0", LdmErr::kParameter,
                    "Stripe size must not be 0");
    if (options & kReactivateStalled) {
        if (Common::Error e = ReactivateRequestDisks(g, req); e.Failed()) {
            Log("CreateVolume: auto reactivation of stalled disks failed");
            return e;
        }
    }
    if (Common::Error e = ValidateSpaceRequests(g, req); e.Failed()) {
        Log("CreateVolume: bad one or more disk types: basis, missing, corrupted DB, unsupported "
            "DB version");
        return e;
    }
    uint64_t per_disk = 0;
    if (Striped(kind)) {
        const uint64_t row = DataColumns(kind, req.size()) * stripe;
        per_disk = (size / row + (size % row ? 1 : 0)) * stripe;
    }
    if (Common::Error e = CheckSpace(g, kind, size, per_disk, req); e.Failed()) return e;

    Transaction t(g);
    const bool parity = kind == L::kRaid5 || kind == L::kStripeSetWithParity;
    Common::Error made;
    LdmRecord* vp = NewVolume(g, kind, kind, size, partition_type, made);
    if (!vp) return made;
    LdmRecord& volume = *vp;
    if (kind == L::kRaid01) volume.volume.checkpnt = size;

    const size_t n = req.size();
    std::vector<LdmRecord*> plexes;
    Common::Error e;
    switch (kind) {
        case L::kMirrored:
            for (size_t i = 0; i < n && !e.Failed(); ++i)
                plexes.push_back(NewPlex(g, volume, 2, 0, 0, e));
            break;
        case L::kRaid01:
            for (int i = 0; i < 2 && !e.Failed(); ++i)
                plexes.push_back(NewPlex(g, volume, 1, stripe, uint32_t(n / 2), e));
            break;
        default: {
            uint8_t layout = kind == L::kStriped ? 1 : parity ? 3 : 2;
            plexes.push_back(NewPlex(g, volume, layout, stripe, uint32_t(n), e));
        }
    }
    if (e.Failed()) return e;

    auto place = [&](LdmRecord& plex, const SpaceRequest& r, uint64_t amount, uint64_t offset,
                     uint32_t column) {
        LdmDisk* d = g.FindMember(r.disk_rid);
        if (!d) {
            Log("CreateVolume - internal - Can't find disk record for Rid = %x",
                unsigned(r.disk_rid));
            return Common::Error(COMMON_HERE, LdmErr::kInternal, "No such disk in LDM database");
        }
        return AllocateSubdisks(g, plex, *d, amount, offset, column);
    };
    switch (kind) {
        case L::kSimpleRestricted:
        case L::kSimple:
            e = place(*plexes[0], req[0], size, 0, 0);
            break;
        case L::kSpanned: {
            // The entries fill the volume in order; none places more than
            // the volume still needs, so the plex ends at the volume's end.
            uint64_t offset = 0;
            for (const SpaceRequest& r : req) {
                if (offset == size || e.Failed()) break;
                uint64_t take = std::min(r.space, size - offset);
                e = place(*plexes[0], r, take, offset, 0);
                offset += take;
            }
            break;
        }
        case L::kMirrored:
            for (size_t i = 0; i < n && !e.Failed(); ++i) e = place(*plexes[i], req[i], size, 0, 0);
            break;
        case L::kRaid01:
            for (size_t i = 0; i < n && !e.Failed(); ++i)
                e = place(*plexes[i < n / 2 ? 0 : 1], req[i], per_disk, 0, uint32_t(i % (n / 2)));
            break;
        default:
            for (size_t i = 0; i < n && !e.Failed(); ++i)
                e = place(*plexes[0], req[i], per_disk, 0, uint32_t(i));
    }
    if (e.Failed()) {
        Log("CreateVolume - internal - Free space not found");
        return e;
    }
    for (LdmRecord* plex : plexes) plex->plex.log_com_id = g.NextLogCommitId();

    // Nothing copies data into a new volume's other copies: every plex
    // but the first waits for resynchronisation, and the last column of a
    // parity volume for its rebuild, so that no copy is read before it
    // holds the volume's data.
    if (kind == L::kMirrored || kind == L::kRaid01)
        for (size_t i = 1; i < plexes.size(); ++i) plexes[i]->plex.plx_flags |= 0x02;
    if (parity)
        for (LdmRecord* sd : plexes[0]->children)
            if (sd->subdisk.plex_idx == n - 1) sd->subdisk.flags |= 0x08;

    volume.volume.id = g.NextLogCommitId();
    volume.volume.log_com_id = g.NextLogCommitId();
    if (g.computer) g.computer->NewVolumeInfo(&g, &volume);
    portion_id = volume.object_id;
    Log("CreateVolume: success");
    t.Commit();
    return Common::Error();
}

}  // namespace Fdisk::Ldm
