#include "fdisk/ver2/ldm/ldm_import.h"

#include <algorithm>
#include <memory>

#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_io.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

namespace Fdisk::Ldm {
namespace {

// A copy of every field of the foreign record under a new identity and
// RID, without links.
std::unique_ptr<LdmRecord> Copy(LdmDiskGroup& target, const LdmRecord& from) {
    auto r = std::make_unique<LdmRecord>(from);
    r->object_id = IdObject().GetId();
    r->SetRid(target.TakeRid());
    r->changed = true;
    r->marked_for_deletion = false;
    return r;
}

uint32_t StateOf(const ImportStates& states, const LdmRecord* r) {
    auto it = states.find(r);
    return it == states.end() ? kImportOrdinary : it->second;
}

// Whether one of the volume's sub-disks lies on a disk being imported.
bool UsesImportedDisk(const LdmDiskGroup& target, const LdmDiskGroup& foreign,
                      const LdmRecord& volume, const ImportStates& states) {
    for (const LdmRecord* plex : volume.children)
        for (const LdmRecord* sd : plex->children) {
            const LdmRecord* disk = foreign.FindRecord(sd->subdisk.disk_rid);
            if (!disk || !disk->IsDisk()) return false;
            const LdmRecord* mine = target.FindDiskRecord(disk->disk.guid_text);
            if (mine && StateOf(states, mine) == kImportImporting) return true;
        }
    return false;
}

}  // namespace

Common::Error PartialImportForeignDisk(LdmDiskGroup& target, LdmDisk& disk, ImportStates& states) {
    if (LdmRecord* r = target.FindDiskRecord(disk.disk_guid)) {
        Log("PartialImportForeignDisk: disk already present in root dg");
        if ((r->disk.flags & kPlaceholderDiskFlags) == kPlaceholderDiskFlags)
            states[r] = kImportImporting;
        return Common::Error();
    }
    auto r = std::make_unique<LdmRecord>();
    r->type = LdmRecordType::kDisk;
    r->revision = 3;
    r->disk.guid_text = disk.disk_guid;
    if (Common::Error e = target.NameNewDiskRecord(*r); e.Failed()) return e;
    r->SetRid(target.TakeRid());
    r->changed = true;
    r->disk.log_id = target.NextLogCommitId();
    states[target.AddRecord(std::move(r))] = kImportImporting;
    return Common::Error();
}

Common::Error AddPlaceholderDisk(LdmDiskGroup& target, const LdmRecord& foreign_disk,
                                 ImportStates& states) {
    auto r = std::make_unique<LdmRecord>();
    CopyDiskRecordIdentity(*r, foreign_disk);
    if (Common::Error e = target.NameNewDiskRecord(*r); e.Failed()) return e;
    r->SetRid(target.TakeRid());
    r->changed = true;
    r->disk.flags = kPlaceholderDiskFlags;
    r->disk.log_id = target.NextLogCommitId();
    states[target.AddRecord(std::move(r))] = kImportPlaceholder;
    return Common::Error();
}

Common::Error ImportForeignVolume(LdmDiskGroup& target, LdmDiskGroup& foreign,
                                  const LdmRecord& volume, ImportStates& states) {
    if (target.FindVolumeByGuid(volume.volume.guid))
        return Common::Error(COMMON_HERE, LdmErr::kForeignPresent,
                             "the foreign volume is already present in the disk group");
    auto v = Copy(target, volume);
    if (Common::Error e = target.NameNewVolume(*v, LayoutCode(volume)); e.Failed()) return e;
    v->volume.num_child = 0;
    v->volume.vol_num = target.FreeVolumeNumber();
    v->volume.log_com_id = target.NextLogCommitId();
    v->volume.id = target.NextLogCommitId();
    // The plexes and sub-disks are made first and the volume goes to the
    // head of the list last, as a loaded database would hold them.
    std::vector<std::unique_ptr<LdmRecord>> plexes;
    std::vector<std::pair<std::unique_ptr<LdmRecord>, LdmRecord*>> subdisks;  // with plex
    for (const LdmRecord* fp : volume.children) {
        auto p = Copy(target, *fp);
        p->plex.parent = v->rid;
        p->plex.num_child = 0;
        p->plex.log_com_id = target.NextLogCommitId();
        if (Common::Error e = target.NameNewPlex(*p, *v); e.Failed()) return e;
        for (const LdmRecord* fs : fp->children) {
            const LdmRecord* fd = foreign.FindRecord(fs->subdisk.disk_rid);
            if (!fd || !fd->IsDisk()) {
                Log("ImportForeignVolume: Can't import foreign disk");
                return Common::Error(COMMON_HERE, LdmErr::kNoSuchDisk,
                                     "a sub-disk names no disk record of its group");
            }
            LdmRecord* mine = target.FindDiskRecord(fd->disk.guid_text);
            if (!mine) {
                if (Common::Error e = AddPlaceholderDisk(target, *fd, states); e.Failed()) return e;
                mine = target.FindDiskRecord(fd->disk.guid_text);
            }
            if (!mine) {
                Log("ImportForeignVolume: Can't import foreign disk");
                return Common::Error(COMMON_HERE, LdmErr::kNoSuchDisk,
                                     "no disk record for a sub-disk of the volume");
            }
            auto s = Copy(target, *fs);
            s->subdisk.plex_rid = p->rid;
            s->subdisk.disk_rid = mine->rid;
            s->subdisk.log_com_id = target.NextLogCommitId();
            if (Common::Error e = target.NameNewSubdisk(*s, *mine); e.Failed()) return e;
            subdisks.push_back({std::move(s), nullptr});
        }
        plexes.push_back(std::move(p));
    }
    // Every name and record was made: only now does the target change.
    LdmRecord* volume_record = nullptr;
    for (auto& p : plexes) target.AddRecord(std::move(p));
    for (auto& [s, unused] : subdisks) target.AddRecord(std::move(s));
    volume_record = target.AddRecord(std::move(v));
    target.LinkRecords();
    if (target.computer) target.computer->NewVolumeInfo(&target, volume_record);
    return Common::Error();
}

Common::Error ImportForeignDatabase(LdmDiskGroup& target, LdmDiskGroup& foreign,
                                    ImportStates& states) {
    std::vector<const LdmRecord*> volumes;
    for (const auto& r : foreign.records)
        if (r->IsVolume()) volumes.push_back(r.get());
    for (const LdmRecord* v : volumes) {
        if (!UsesImportedDisk(target, foreign, *v, states)) continue;
        Common::Error e = ImportForeignVolume(target, foreign, *v, states);
        if (!e.Failed()) continue;
        Log("ImportForeignDatabase: Import Foreign Volume Failed");
        // A volume the group already holds is not copied again; any other
        // failure would leave the imported disk with space no record
        // accounts for.
        if (e.Code() != LdmErr::kForeignPresent) return e;
    }
    return Common::Error();
}

Common::Error ImportForeignDisks(LdmDiskGroup& target, LdmDiskGroup& foreign,
                                 const std::vector<LdmDisk*>& disks) {
    for (LdmDisk* d : disks)
        if (!d || &target == &foreign ||
            std::find(foreign.disks.begin(), foreign.disks.end(), d) == foreign.disks.end()) {
            Log("ImportForeignDisks: LdmDisk is not member of foreign dg");
            return Common::Error(COMMON_HERE, LdmErr::kNoSuchDisk,
                                 "a disk to import is no member of the foreign disk group");
        }
    // The records first, all or nothing: until they are complete nothing
    // is written, and a failure leaves the target's database as it was.
    {
        Transaction records(target);
        ImportStates states;
        for (LdmDisk* d : disks)
            if (Common::Error e = PartialImportForeignDisk(target, *d, states); e.Failed())
                return e;
        if (Common::Error e = ImportForeignDatabase(target, foreign, states); e.Failed()) return e;
        records.Commit();
    }
    Common::Error first;
    for (LdmDisk* d : disks) {
        // Every PRIVHEAD copy is tried; a failure is reported after the
        // move, which the records already stand for.
        if (Common::Error e = FinalImportForeignDisk(target, *d); e.Failed() && !first.Failed())
            first = e;
        // Out of the foreign group (its primary moves to another member)...
        const uint32_t type = d->type;
        foreign.RemoveDisk(d);
        // ...and into the target, under the record made for it. A foreign
        // disk becomes an ordinary member: the flush copies the target's
        // database only to dynamic members, and one left foreign would keep
        // its old database under a PRIVHEAD naming the target.
        d->type = type == LdmDiskType::kForeign ? LdmDiskType::kDynamic : type;
        d->host_guid = target.host_guid;
        d->group_guid = target.group_guid;
        d->group_name = target.name;
        if (LdmRecord* r = target.FindDiskRecord(d->disk_guid)) {
            d->rid = r->rid;
            r->disk.flags = 0;
        }
        target.AddMember(d);
    }
    target.RefreshFreeSpace();
    return first;
}

}  // namespace Fdisk::Ldm
