#include "fdisk/ver2/ldm/ldm_driver_core.h"

#include <utility>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

namespace Fdisk::Ldm {
namespace {

[[noreturn]] void Raise(uint32_t number, const char* text) {
    throw Fdisk::Error(Common::Error(COMMON_HERE, number, text));
}

// A failed database operation leaves the request with its error.
void Check(const Common::Error& e) {
    if (e.Failed()) throw Fdisk::Error(e);
}

bool WantsFlush(const NamedVars::VarContainer& r) {
    return !r.GetOr(Keys::WindowsLdm, false) && r.GetOr(Keys::RealOperation, false);
}

}  // namespace

DriverCore::DriverCore(DatabaseOperations& operations, FindDiskFn find)
    : ops_(operations), find_(std::move(find)), computer_(std::make_unique<LdmComputer>()) {}

DriverCore::DriverCore(const DriverCore& o, FindDiskFn find)
    : ops_(o.ops_),
      find_(std::move(find)),
      computer_(o.computer_->DeepCopy()),
      lower_(o.lower_),
      clean_(o.clean_) {
    MakePlaceholders(*computer_, missing_);
    RebuildPortions();
}

void DriverCore::ProcessDisks(const DiskMap& disks, const PortionMap& lower) {
    computer_->Clear();
    computer_->portions = lower;
    lower_ = lower;
    LoadLdmDatabase(disks, lower, *computer_);
    MakePlaceholders(*computer_, missing_);
    RebuildPortions();
}

void DriverCore::Reprocess(const PortionMap& lower) {
    computer_->portions = lower;
    lower_ = lower;
    RebuildPortions();
}

void DriverCore::RebuildPortions() {
    portions_ = BuildVolumePortions(*computer_, find_, PlaceholderDisks(missing_));
}

DriverCore::Target DriverCore::Find(uint32_t portion_id, const char* prefix) {
    const VolumePortion* p = nullptr;
    for (const VolumePortion& q : portions_)
        if (q.portion_id == portion_id) p = &q;
    if (!p) {
        Log("%s: portion not found", prefix);
        Raise(LdmErr::kPortionNotFound, "portion not found");
    }
    if (p->empty) {
        Log("%s: portion is empty", prefix);
        Raise(LdmErr::kPortionEmpty, "the portion is free space");
    }
    LdmDiskGroup* g = computer_->FindGroup(p->group_guid);
    if (!g) {
        Log("%s: Group not found by GUID", prefix);
        Raise(LdmErr::kNotFound, "no disk group has the volume's group GUID");
    }
    LdmRecord* v = g->FindVolumeByGuid(p->volume_guid.bytes);
    if (!v) {
        Log("%s: Volume not found by GUID", prefix);
        Raise(LdmErr::kNotFound, "no volume record has the portion's volume GUID");
    }
    return {p, g, v};
}

LdmDisk& DriverCore::DynamicDisk(uint32_t disk_id, LdmDiskGroup* group) {
    LdmDisk* d = computer_->FindDisk(disk_id);
    if (!d) Raise(LdmErr::kNoLdmDisk, "a disk of the request is not known");
    if (d->type != LdmDiskType::kDynamic)
        Raise(LdmErr::kNotDynamic, "a disk of the request is not dynamic");
    // A RID means something only in its own group's database: space on a
    // disk of another group would name a disk record of this one.
    if (group && d->group != group)
        Raise(LdmErr::kGroupsDiffer, "a disk of the request belongs to another disk group");
    return *d;
}

SpaceRequests DriverCore::Space(const NamedVars::VarContainer& r, LdmDiskGroup*& group) {
    LdmOpRequestList list = r.GetOr(Keys::OpRequest, LdmOpRequestList());
    if (list.empty()) Raise(LdmErr::kParameter, "the request names no space");
    SpaceRequests out;
    for (const LdmOpRequest& q : list) {
        LdmDisk& d = DynamicDisk(q.disk_id, nullptr);
        if (!group) group = d.group;
        if (!d.group || d.group != group)
            Raise(LdmErr::kGroupsDiffer, "the disks of the request belong to different groups");
        out.push_back({d.rid, q.space, q.plex_index});
    }
    return out;
}

Common::Error DriverCore::Flush(const NamedVars::VarContainer& r, LdmDiskGroup& group) {
    if (!WantsFlush(r)) return Common::Error();
    Common::Error e = ops_.FlushGroup(group);
    if (e.Failed()) Log("Database of dg '%s' not written", group.name.c_str());
    return e;
}

Common::Error DriverCore::CreatePortion(const NamedVars::VarContainer& r, uint32_t& portion_id) {
    portion_id = 0;
    LdmDiskGroup* group = nullptr;
    if (r.GetOr(Keys::BreakMirror, false)) {
        Log("BREAK MIRROR: start");
        if (!r.Has(Keys::Portion)) {
            Log("BREAK MIRROR: portion variable not present");
            Raise(LdmErr::kNoPortionKey, "BREAK MIRROR: portion variable not present");
        }
        Target t = Find(r.Get(Keys::Portion), "BREAK MIRROR");
        LdmRecord* plex = PlexByIndex(*t.volume, r.Require(Keys::PlexIndex));
        if (!plex) {
            Log("BREAK MIRROR: Plex not found by Index");
            Raise(LdmErr::kNoSuchPlexIndex, "no plex has the requested index");
        }
        group = t.group;
        Check(ops_.BreakMirror(*group, *t.volume, *plex, portion_id));
    } else {
        Log("CREATE VOLUME");
        const uint32_t layout = r.Require(Keys::VolumeType);
        const uint64_t size = r.Require(Keys::VolumeSize);
        const uint32_t mirrors = r.GetOr(Keys::NumberOfMirrors, 1u);
        const uint32_t stripe = r.GetOr(Keys::StripeSize, 128u);
        const uint32_t type = r.GetOr(Keys::Type, 7u);
        SpaceRequests space = Space(r, group);
        Check(ops_.CreateVolume(*group, layout, size, mirrors, stripe, space, type, portion_id));
    }
    if (!r.GetOr(Keys::WindowsLdm, false) || r.GetOr(Keys::RealOperation, false)) clean_ = false;
    RebuildPortions();
    std::string hint = r.GetOr(Keys::DriveHint, std::string());
    if (!hint.empty()) {
        Log("SET DRIVE HINT");
        LdmRecord* v = group->FindVolumeByPortion(portion_id);
        if (!v) {
            Log("CreatePortion(): Failed to find volume record for set drive hint");
            Raise(LdmErr::kNotFound, "no volume record for the new portion");
        }
        SetDriveHint(*v, hint.c_str());
    }
    return Flush(r, *group);
}

Common::Error DriverCore::DeletePortion(const NamedVars::VarContainer& r) {
    clean_ = false;
    Log("DELETE VOLUME");
    if (!r.Has(Keys::PortionID)) Raise(LdmErr::kNoPortionKey, "the request names no portion");
    Target t = Find(r.Get(Keys::PortionID), "DELETE VOLUME");
    // A volume that was not deleted is not written as deleted.
    Check(ops_.DeleteVolume(*t.group, *t.volume));
    RebuildPortions();
    return Flush(r, *t.group);
}

Common::Error DriverCore::ChangePortion(const NamedVars::VarContainer& r) {
    clean_ = false;
    if (!r.Has(Keys::Portion)) Raise(LdmErr::kNoPortionKey, "the request names no portion");
    Target t = Find(r.Get(Keys::Portion), "CHANGE VOLUME");
    LdmDiskGroup& g = *t.group;
    LdmRecord& v = *t.volume;
    const bool remove = r.GetOr(Keys::RemoveMirror, false);
    const bool add = r.GetOr(Keys::AddMirror, false);
    const bool replace = r.GetOr(Keys::ReplaceColumn, false);
    if (add && (remove || replace))
        Raise(LdmErr::kParameter, "a mirror cannot be added in the same request");

    if (r.GetOr(Keys::ReactivateVolume, false)) {
        if (Common::Error e = ops_.ReactivateVolume(g, v); e.Failed()) return e;
    } else if (remove) {
        Log("REMOVE MIRROR");
        LdmRecord* plex = PlexByIndex(v, r.Require(Keys::PlexIndex));
        if (!plex) Raise(LdmErr::kNoSuchPlexIndex, "no plex has the requested index");
        Check(ops_.RemoveMirror(g, v, *plex));
    } else if (replace) {
        Log("REPLACE RAID5 COLUMN");
        const uint32_t column = r.Require(Keys::StripeIndex);
        LdmOpRequestList list = r.GetOr(Keys::OpRequest, LdmOpRequestList());
        if (list.empty()) Raise(LdmErr::kParameter, "the request names no disk");
        LdmDisk& d = DynamicDisk(list.front().disk_id, &g);
        Check(ops_.ReplaceRaid5Column(g, v, column, d.rid));
    } else if (add) {
        Log("ADD MIRROR");
        LdmDiskGroup* group = &g;
        SpaceRequests space = Space(r, group);
        Check(ops_.AddMirror(g, v, space));
    } else {
        bool hint_set = false;
        std::string hint = r.GetOr(Keys::DriveHint, std::string());
        if (!hint.empty()) {
            Log("SET DRIVE HINT");
            SetDriveHint(v, hint.c_str());
            hint_set = true;
        }
        const uint64_t size = r.GetOr(Keys::VolumeSize, uint64_t(0));
        if (size == 0) Raise(LdmErr::kParameter, "the request gives no volume size");
        if (size == v.volume.vol_size) {
            // Only the hint changed: it is written like any other change.
            if (!hint_set) return Common::Error();
        } else if (size > v.volume.vol_size) {
            Log("VOLUME GROW");
            LdmDiskGroup* group = &g;
            SpaceRequests space = Space(r, group);
            const bool in_memory =
                r.GetOr(Keys::WindowsLdm, false) && !r.GetOr(Keys::RealOperation, false);
            Check(ops_.GrowVolume(g, v, size, space, r.GetOr(Keys::ModifyVolumeType, false),
                                  in_memory));
        } else {
            Log("SHRINK VOLUME");
            Check(ops_.ShrinkVolume(g, v, size));
        }
    }
    RebuildPortions();
    return Flush(r, g);
}

Common::Error DriverCore::Deploy(const std::vector<uint32_t>& disks,
                                 const NamedVars::VarContainer& options) {
    clean_ = false;
    const bool import = options.GetOr(Keys::ImportForeign, false);
    Guid guid = options.Require(Keys::GroupGuid);
    LdmDiskGroup* target = computer_->FindGroup(guid);
    if (!target) {
        // Another group's disks would silently join the wrong group.
        Log("Deploy:: Disk Group not found");
        Raise(LdmErr::kNotFound, "no disk group has the requested GUID");
    }
    std::vector<LdmDisk*> chosen;
    for (uint32_t id : disks) {
        LdmDisk* d = computer_->FindDisk(id);
        if (!d) Raise(LdmErr::kNoLdmDisk, "a disk to deploy is not known");
        if (import && !d->group) Raise(LdmErr::kNotFound, "a foreign disk has no disk group");
        chosen.push_back(d);
    }
    Common::Error result;
    auto keep = [&result](const Common::Error& e) {
        if (e.Failed() && !result.Failed()) result = e;
    };
    for (LdmDisk* d : chosen) {
        if (import) {
            LdmDiskGroup* source = d->group;
            Common::Error e = ops_.ImportForeignDisks(*target, *source, {d});
            keep(e);
            // A failure after the disk moved over in memory (a PRIVHEAD
            // copy not written) still needs both databases written, or
            // the disks would go on telling the old membership; a refusal
            // before the move changed nothing.
            if (e.Failed() && d->group != target) continue;
            keep(ops_.FlushGroup(*source));
            keep(ops_.FlushGroup(*target));
        } else {
            Check(ops_.ConvertDiskToDynamic(*target, *d));
            keep(ops_.FlushGroup(*target));
        }
    }
    RebuildPortions();
    return result;
}

Common::Error DriverCore::Remove(const std::vector<uint32_t>& disks,
                                 const NamedVars::VarContainer& options) {
    clean_ = false;
    const bool real = options.GetOr(Keys::RealOperation, false);
    if (options.GetOr(Keys::RemoveCleanup, false)) {
        Log("REMOVE CLEANUP");
        for (uint32_t id : disks) {
            LdmDisk* d = computer_->FindDisk(id);
            if (!d || !d->group) continue;
            LdmDiskGroup& g = *d->group;
            Check(ops_.RemoveDiskFromVolumes(g, *d));
            if (LdmRecord* rec = g.FindRecord(d->rid); rec && rec->IsDisk()) g.RemoveRecord(rec);
            if (real) Check(ops_.FlushGroup(g));
            g.RemoveDisk(d);
        }
    } else {
        Log("CONVERT DYNAMIC DISK TO BASIC");
        for (uint32_t id : disks) {
            LdmDisk* d = computer_->FindDisk(id);
            if (!d || !d->group) Raise(LdmErr::kNoLdmDisk, "a disk to remove is not dynamic");
            LdmDiskGroup& g = *d->group;
            Check(ops_.ConvertDiskToBasic(g, *d));
            // The other members' databases must stop listing the disk; a
            // group left without a present member has nothing to write.
            if (g.primary) Check(ops_.FlushGroup(g));
        }
    }
    RebuildPortions();
    return Common::Error();
}

}  // namespace Fdisk::Ldm
