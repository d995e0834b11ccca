/*
 * Turns a loaded computer into the portions the driver shows and decides what happens to the
 * portions beneath. BuildVolumePortions lists the volumes first and then the free space of each
 * usable dynamic disk, while FateOf sorts the lower portions. Both rely on DamageOf, so a disk
 * judged damaged neither offers free space nor has its own partitions hidden. MakePlaceholders
 * goes first when disks are missing, since PlaceholderDisks turns its map into the form that
 * BuildVolumePortions takes.
 */
#include "fdisk/ver2/ldm/ldm_portions.h"

#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"

namespace Fdisk::Ldm {
namespace {

// LDM metadata and LDM data partitions of a GPT disk.
constexpr const char* kLdmMetadataType = "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3";
constexpr const char* kLdmDataType = "AF9B60A0-1431-4F62-BC68-3311714A69AD";

// A text that does not parse as a GUID matches no type.
bool IsType(const Guid& g, const char* text) {
    Guid want;
    return ParseGuidText(text, want) && want == g;
}

// Every state other than the two named here gives no access, so a state added later is refused
// until it is listed.
uint32_t AccessMode(uint32_t state) {
    if (state == LdmVolumeState::kHealthy) return kAccessFull;
    if (state == LdmVolumeState::kFailedRedundancy) return kAccessDegraded;
    return kAccessNone;
}

// The caller must have checked that the summary has a volume and a group. The portion id is the
// record's object_id, which a rolled-back Transaction keeps. Once set from the state, access_mode
// is only ever tightened.
VolumePortion VolumeOf(const LdmVolumeInfo& info, const FindDiskFn& find, const DiskMap& missing) {
    const LdmRecord& v = *info.volume;
    VolumePortion p;
    p.portion_id = v.object_id;
    p.volume_guid = Guid::FromBytes(v.volume.guid);
    info.group->GuidValue(p.group_guid);
    p.size = v.volume.vol_size;
    p.layout_code = LayoutCode(v);
    p.state = GetVolumeState(*info.group, v);
    p.stripe_size = FirstPlexStripeSize(v);
    p.access_mode = AccessMode(p.state);

    // Extents the layout did not report in full are not used at all: a
    // device over part of a volume would put sectors at the wrong place.
    if (Common::Error e = VolumeExtents(*info.group, v, p.extents); e.Failed()) {
        Log("RebuildPortions: layout of volume '%s' unreadable, no I/O", v.name.c_str());
        p.extents.clear();
        p.access_mode = kAccessNone;
        return p;
    }
    // One volume without a device must not stop the others, so an Fdisk::Error ends here as a null
    // device; exceptions of other types pass on to the caller.
    try {
        p.device = MakeVolumeDevice(p.extents, p.layout_code, p.size, p.stripe_size, find, missing);
    } catch (const Fdisk::Error& e) {
        Log("RebuildPortions: no device for volume '%s' (error %x)", v.name.c_str(), e.Code());
        p.device = nullptr;
    }
    if (!p.device) p.access_mode = kAccessNone;
    return p;
}

}  // namespace

void MakePlaceholders(LdmComputer& computer, MissingDiskMap& out) {
    out.clear();
    for (auto& d : computer.disks) {
        if (d->type != LdmDiskType::kMissing) continue;
        auto placeholder = std::make_unique<DiskMissing>();
        placeholder->SetId(d->id);
        // A bare pointer to an object that out owns, so out must live as long as the disks use it.
        // It is taken before the move, which empties placeholder.
        d->object = placeholder.get();
        out[d->id] = std::move(placeholder);
    }
}

DiskMap PlaceholderDisks(const MissingDiskMap& missing) {
    DiskMap out;
    for (const auto& [id, d] : missing) out[id] = d.get();
    return out;
}

VolumePortions BuildVolumePortions(const LdmComputer& computer, const FindDiskFn& find,
                                   const DiskMap& missing) {
    VolumePortions out;
    for (const auto& info : computer.volume_infos)
        if (info->volume && info->group) out.push_back(VolumeOf(*info, find, missing));

    // Not reset between disks: if the first has two free regions, they get keys 0 and 1, and the
    // next disk's extents start at 2.
    uint32_t ordinal = 0;
    for (const auto& d : computer.disks) {
        // A dynamic disk without free regions still gets a portion, with size 0 and no extents.
        if (d->type != LdmDiskType::kDynamic || !DamageOf(*d).empty()) continue;
        VolumePortion p;
        p.portion_id = IdObject().GetId();
        p.empty = true;
        for (const LdmRegion& r : d->free_space.Regions()) {
            LdmVolumeExtent x;
            x.disk_id = d->DiskId();
            x.start = r.start;
            x.size = r.size;
            x.disk_state = LdmDiskType::kDynamic;
            p.extents.emplace(ordinal++, x);
            p.size += r.size;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::string DamageOf(const LdmDisk& disk) {
    // A member of a group whose database was read shows as that group's
    // volumes, even when its own copy of the database is bad.
    const LdmDiskGroup* g = disk.group;
    // Must come before the damage text is looked at, or a member with a bad copy would be held
    // back although its group was read from another disk.
    if (g && g->primary && g->vmdb_loaded) return {};
    if (!disk.damage.empty()) return disk.damage;
    if (disk.type == LdmDiskType::kCorrupted) return "its dynamic-disk database is damaged";
    if (disk.type == LdmDiskType::kIncompatible)
        return "its dynamic-disk database is of a version this system does not read";
    return {};
}

LowerFate FateOf(const LdmComputer& computer, const LowerPortion& portion) {
    switch (portion.kind) {
        case LocationKind::kMd:
        case LocationKind::kLdm:
        case LocationKind::kNone:
            return LowerFate::kPass;
        default:
            break;
    }
    // A disk the load did not see, or saw as basic, uninitialized or
    // unreadable, is none of the driver's business.
    const LdmDisk* disk = computer.FindDisk(portion.disk_id);
    if (!disk) return LowerFate::kPass;
    // Tested before the group and the partition type, so that a damaged disk without a group is
    // held rather than passed, and on a GPT disk every partition is held, not just the LDM ones.
    if (!DamageOf(*disk).empty()) return LowerFate::kHoldDamaged;
    if (!disk->group) return LowerFate::kPass;
    if (portion.kind == LocationKind::kGpt && !IsType(portion.gpt_type, kLdmMetadataType) &&
        !IsType(portion.gpt_type, kLdmDataType))
        return LowerFate::kPass;
    return LowerFate::kHide;
}

bool PassesThrough(const LdmComputer& computer, const LowerPortion& portion) {
    // Held portions count as visible too; only kHide takes a portion away.
    return FateOf(computer, portion) != LowerFate::kHide;
}

std::set<uint64_t> MetadataSectors(const LdmDisk& disk) {
    std::set<uint64_t> out;
    if (!disk.Present() && DamageOf(disk).empty()) return out;
    if (!disk.gpt) out.insert(kMbrPrivHeadSector);
    // An MBR disk with private_start 1000 and private_size 3 gives sectors 1000 to 1002 besides
    // the one above; with size 0 that one is all.
    for (uint64_t s = 0; s < disk.private_size; ++s) out.insert(disk.private_start + s);
    return out;
}

std::map<uint32_t, std::list<uint32_t>> DiskGroups(const LdmComputer& computer) {
    std::map<uint32_t, std::list<uint32_t>> out;
    for (const auto& g : computer.groups) {
        // The entry is made before the members are looked at, so a group whose disks are all
        // missing still appears, with an empty list. The ids are new on every call.
        std::list<uint32_t>& ids = out[IdObject().GetId()];
        for (const LdmDisk* d : g->disks)
            if (d->type != LdmDiskType::kMissing) ids.push_back(d->DiskId());
    }
    return out;
}

}  // namespace Fdisk::Ldm
