/*
 * Implements the lookups, naming, linking and list upkeep of the dynamic-disk model. Lists are
 * searched from the head by linear scan, so the newest match wins. Ownership sits in unique_ptr
 * lists, while parents, members, the primary disk and volume summaries refer to each other by raw
 * pointer; removal therefore cuts such links before an element goes. Records are added unlinked,
 * LinkRecords then turns their stored RIDs into pointers, and free space is worked out per disk
 * from the group's sub-disk records.
 */
#include "fdisk/ver2/ldm/ldm_model.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"

namespace Fdisk {
namespace {

// GUID texts name the same disk whatever the case of their digits: the
// text of a binary GUID is lower-case, a PRIVHEAD may hold either.
bool SameGuidText(const std::string& a, const std::string& b) {
    // An empty text matches nothing, not even another empty one, so a disk without a GUID is not
    // paired with a record without one.
    return !a.empty() && a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Values are cut to 32 bits for the log, so a start of 0x100000010 shows as 00000010.
void LogRegions(const LdmRegionList& list) {
    for (const LdmRegion& r : list.Regions())
        Ldm::Log("        start=%08x, size=%08x", uint32_t(r.start), uint32_t(r.size));
}

}  // namespace

// ---- LdmDisk

LdmDisk::LdmDisk(LdmComputer* c, Disk* o) : object(o), computer(c), id(IdObject().GetId()) {}

// The copy refers to the same Disk object as the source. Its group stays null because the source's
// group belongs to another computer; AddMember sets it later. The sector buffer is scratch space
// and starts zeroed.
LdmDisk::LdmDisk(const LdmDisk& o, LdmComputer* c)
    : object(o.object),
      computer(c),
      group(nullptr),
      id(o.id),
      rid(o.rid),
      type(o.type),
      disk_guid(o.disk_guid),
      host_guid(o.host_guid),
      group_guid(o.group_guid),
      group_name(o.group_name),
      gpt(o.gpt),
      private_start(o.private_start),
      private_size(o.private_size),
      public_start(o.public_start),
      public_size(o.public_size),
      db_state(o.db_state),
      vmdb_timestamp(o.vmdb_timestamp),
      config_start(o.config_start),
      config_size(o.config_size),
      log_start(o.log_start),
      log_size(o.log_size),
      privhead_sector(o.privhead_sector),
      privhead_copy0(o.privhead_copy0),
      privhead_copy1(o.privhead_copy1),
      damage(o.damage),
      partitional(o.partitional),
      free_space(o.free_space) {
    // An array cannot be copied from another array in the initializer list, hence this separate
    // step.
    std::memcpy(privhead, o.privhead, sizeof privhead);
}

// Starts from a copy of the partitional area and cuts out the extent of each sub-disk on this
// disk. A disk of another type keeps the free space it had.
void LdmDisk::GetLdmFreeSpaces() {
    Ldm::Log("LdmDisk::GetLdmFreeSpaces() checkpoint 1");
    if (type != LdmDiskType::kDynamic) return;
    free_space = partitional.Copy();
    Ldm::Log("LdmDisk::GetLdmFreeSpaces() checkpoint 2");
    // RID 0 means the disk has no record, so it is not compared with sub-disks. Without a group or
    // a RID the whole partitional area counts as free.
    if (group && rid != 0) {
        for (const auto& r : group->records) {
            if (!r->IsSubdisk() || r->subdisk.disk_rid != rid) continue;
            const LdmSubdiskFields& s = r->subdisk;
            // Sub-disk starts are relative to the public region: with public_start 63, a start of
            // 1000 becomes 1063. A sum that would overflow is held at UINT64_MAX; wrapped round,
            // it would cut a low region that the sub-disk does not use.
            uint64_t start =
                s.start > UINT64_MAX - public_start ? UINT64_MAX : public_start + s.start;
            Ldm::Log("CutRegion: %08x size=%08x", uint32_t(start), uint32_t(s.size));
            CutRegion(free_space, start, s.size);
        }
    }
    Ldm::Log("        - - - - Partitional Area");
    LogRegions(partitional);
    Ldm::Log("        - - - - Free Spaces Area");
    LogRegions(free_space);
}

// ---- LdmVolumeInfo

LdmVolumeInfo::LdmVolumeInfo(LdmComputer* c, LdmDiskGroup* g, LdmRecord* v)
    : computer(c), group(g), volume(v) {
    Refresh();
}

// The fields are copies, so they go stale when the record changes until this is called again.
// Without a record they keep their present values; without a group the state cannot be worked out
// and is undetermined.
void LdmVolumeInfo::Refresh() {
    if (!volume) return;
    rid = volume->rid;
    name = volume->name;
    layout = Ldm::LayoutCode(*volume);
    size = volume->volume.vol_size;
    state = group ? GetVolumeState(*group, *volume) : LdmVolumeState::kUndetermined;
}

// ---- LdmDiskGroup

LdmDiskGroup::LdmDiskGroup(LdmComputer* c) : computer(c) {}

LdmRecord* LdmDiskGroup::FindRecord(uint64_t rid) const {
    for (const auto& r : records)
        if (r->rid == rid) return r.get();
    return nullptr;
}

LdmRecord* LdmDiskGroup::FindRecordByName(const std::string& n) const {
    for (const auto& r : records)
        if (r->name == n) return r.get();
    return nullptr;
}

LdmRecord* LdmDiskGroup::FindVolumeByNumber(uint32_t number) const {
    for (const auto& r : records)
        if (r->IsVolume() && r->volume.vol_num == number) return r.get();
    return nullptr;
}

LdmRecord* LdmDiskGroup::FindVolumeByGuid(const uint8_t guid[16]) const {
    for (const auto& r : records)
        if (r->IsVolume() && std::memcmp(r->volume.guid, guid, 16) == 0) return r.get();
    return nullptr;
}

// The stored GUID is formatted and parsed back before the comparison, so the argument must be in
// the byte form that ParseGuidText yields. A volume whose text does not parse is passed over.
LdmRecord* LdmDiskGroup::FindVolumeByGuidText(const uint8_t guid[16]) const {
    for (const auto& r : records) {
        if (!r->IsVolume()) continue;
        uint8_t parsed[16];
        if (Ldm::ParseGuidText(Ldm::FormatGuidText(r->volume.guid), parsed) &&
            std::memcmp(parsed, guid, 16) == 0)
            return r.get();
    }
    return nullptr;
}

LdmRecord* LdmDiskGroup::FindVolumeByPortion(uint32_t portion_id) const {
    for (const auto& r : records)
        if (r->IsVolume() && r->object_id == portion_id) return r.get();
    return nullptr;
}

// Both texts are cut to 64 characters first, so differences beyond that point do not count.
LdmRecord* LdmDiskGroup::FindDiskRecord(const std::string& guid_text) const {
    for (const auto& r : records)
        if (r->IsDisk() && SameGuidText(r->disk.guid_text.substr(0, 64), guid_text.substr(0, 64)))
            return r.get();
    return nullptr;
}

LdmDisk* LdmDiskGroup::FindMember(uint64_t disk_rid) const {
    // Members not yet matched to a record have RID 0 too; without this test the first of them
    // would be returned.
    if (disk_rid == 0) return nullptr;
    for (LdmDisk* d : disks)
        if (d->rid == disk_rid) return d;
    return nullptr;
}

// Only looks the disk up and does not set its RID. Once a disk carries RID 5, a second record with
// the same GUID but RID 9 gets null, while asking again for record 5 gives the same disk.
LdmDisk* LdmDiskGroup::MemberOfDiskRecord(const LdmRecord& rec) const {
    // Records of both revisions carry the GUID as text here (revision 4 has
    // it converted from binary), so both are matched.
    if (!rec.IsDisk() || rec.opaque) return nullptr;
    // A disk already matched to another record keeps that one.
    for (LdmDisk* d : disks)
        if (d->type != LdmDiskType::kMissing && (d->rid == 0 || d->rid == rec.rid) &&
            SameGuidText(d->disk_guid, rec.disk.guid_text))
            return d;
    return nullptr;
}

uint64_t LdmDiskGroup::LargestRid() const {
    uint64_t largest = 0;
    for (const auto& r : records) largest = std::max(largest, r->rid);
    return largest;
}

uint64_t LdmDiskGroup::LargestCommitId() const {
    uint64_t largest = 0;
    for (const auto& r : records) largest = std::max(largest, r->CommitId());
    return largest;
}

// The step of 2 keeps the parity of the starting value: from 10 the results are 12, 14 and so on.
uint64_t LdmDiskGroup::NextLogCommitId() {
    next_log_commit_id += 2;
    return next_log_commit_id;
}

// No check for a clash is made here, so next_rid must already lie above LargestRid(); with a
// duplicate, FindRecord would return just one of the two records.
uint64_t LdmDiskGroup::TakeRid() {
    return next_rid++;
}

// Gives the lowest unused number from 5 upward: with volumes 5, 6 and 8 the result is 7. The
// number is not reserved until a volume record in the group carries it.
uint32_t LdmDiskGroup::FreeVolumeNumber() const {
    for (uint32_t n = 5;; ++n)
        if (!FindVolumeByNumber(n)) return n;
}

namespace {

// The first "<format><n>" from 1 upward that no record of the group has;
// the number of records bounds the search.
Common::Error NameSearch(const LdmDiskGroup& g, LdmRecord& r, const char* format,
                         const std::string& base) {
    // One candidate more than there are records, so at least one is free. With records Disk1,
    // Disk2 and Volume1 the limit is 4 and the search for "Disk" stops at Disk3.
    size_t limit = g.records.size() + 1;
    for (size_t n = 1; n <= limit; ++n) {
        char text[300];
        std::snprintf(text, sizeof text, format, base.c_str(), int(n));
        if (g.FindRecordByName(text)) continue;
        // Checked on the first free name, since a higher number would not make it shorter. A base
        // of 29 characters plus "-01" gives 32 and fails; the record is then left unchanged.
        if (std::strlen(text) > LdmTextLimit::kName)
            return Common::Error(COMMON_HERE, LdmErr::kParameter,
                                 "new record name longer than 31 characters");
        r.SetName(text);
        return Common::Error();
    }
    return Common::Error(COMMON_HERE, LdmErr::kParameter, "no free record name");
}

}  // namespace

// Layouts sharing a prefix share one numbering, and different prefixes count separately, so
// Volume1 and Stripe1 can exist together. The number in the name is independent of the one from
// FreeVolumeNumber.
Common::Error LdmDiskGroup::NameNewVolume(LdmRecord& v, uint32_t layout) const {
    const char* prefix = nullptr;
    switch (layout) {
        case LdmLayout::kSimpleRestricted:
        case LdmLayout::kSimple:
        case LdmLayout::kSpanned:
        case LdmLayout::kMirrored:
            prefix = "Volume";
            break;
        case LdmLayout::kStriped:
        case LdmLayout::kRaid01:
            prefix = "Stripe";
            break;
        case LdmLayout::kRaid5:
        case LdmLayout::kStripeSetWithParity:
            prefix = "Raid";
            break;
        default:
            return Common::Error(COMMON_HERE, LdmErr::kParameter, "no volume name for this layout");
    }
    return NameSearch(*this, v, "%s%d", prefix);
}

// The volume must have its name already: plexes of Volume1 become Volume1-01, Volume1-02 and so
// on.
Common::Error LdmDiskGroup::NameNewPlex(LdmRecord& plex, const LdmRecord& volume) const {
    return NameSearch(*this, plex, "%s-%02d", volume.name);
}

// The base is the name of the disk record, not of the plex, so the first sub-disk on Disk2 is
// Disk2-01.
Common::Error LdmDiskGroup::NameNewSubdisk(LdmRecord& sd, const LdmRecord& disk_record) const {
    return NameSearch(*this, sd, "%s-%02d", disk_record.name);
}

Common::Error LdmDiskGroup::NameNewDiskRecord(LdmRecord& disk_record) const {
    return NameSearch(*this, disk_record, "%s%d", "Disk");
}

bool LdmDiskGroup::GuidValue(Guid& out) const {
    return Ldm::ParseGuidText(group_guid, out);
}

// Does not take the disk out of a former group's list, so it must not be a member elsewhere. The
// computer goes on owning it.
void LdmDiskGroup::AddMember(LdmDisk* disk) {
    disks.push_front(disk);
    disk->group = this;
}

// The record's address stays the same while it is in the list, so the returned pointer can be kept
// until removal. Links to parents are not made here.
LdmRecord* LdmDiskGroup::AddRecord(std::unique_ptr<LdmRecord> record) {
    records.push_front(std::move(record));
    return records.front().get();
}

// Links are cut before the list is searched, so a record that is not in this group loses them as
// well and the result is null. Volume summaries are not touched; one that refers to the record has
// to go through RemoveVolumeInfo.
std::unique_ptr<LdmRecord> LdmDiskGroup::RemoveRecord(LdmRecord* r) {
    if (r->parent) r->parent->children.remove(r);
    if (r->disk_record) r->disk_record->disk_children.remove(r);
    r->parent = nullptr;
    r->disk_record = nullptr;
    // Children left behind must not point at a record that is gone.
    for (LdmRecord* c : r->children) c->parent = nullptr;
    for (LdmRecord* c : r->disk_children) c->disk_record = nullptr;
    r->children.clear();
    r->disk_children.clear();
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->get() == r) {
            // Ownership moves out first, because erasing the list node would otherwise destroy the
            // record.
            std::unique_ptr<LdmRecord> out = std::move(*it);
            records.erase(it);
            return out;
        }
    }
    return nullptr;
}

// Turns the disk back into a basic one without a RID; the object itself stays with the computer.
// If it was the primary, the first other dynamic member takes over, and with none left the primary
// is null and Writable() turns false.
void LdmDiskGroup::RemoveDisk(LdmDisk* disk) {
    if (primary == disk) {
        primary = nullptr;
        for (LdmDisk* d : disks) {
            // The disk is still listed and still has its old type at this point, so it has to be
            // excluded by pointer.
            if (d != disk && d->type == LdmDiskType::kDynamic) {
                primary = d;
                break;
            }
        }
    }
    disks.remove(disk);
    disk->group = nullptr;
    disk->rid = 0;
    disk->type = LdmDiskType::kBasic;
}

void LdmDiskGroup::DropMarkedRecords() {
    // Collected first, because RemoveRecord erases from the list and would invalidate the iterator
    // of a loop running over it.
    std::vector<LdmRecord*> marked;
    for (const auto& r : records)
        if (r->marked_for_deletion) marked.push_back(r.get());
    // The returned owner is dropped at once, which destroys the record; it does not go to the
    // removed list.
    for (LdmRecord* r : marked) RemoveRecord(r);
}

void LdmDiskGroup::RefreshFreeSpace() {
    // Stalled disks count as present, but GetLdmFreeSpaces leaves them as they are.
    for (LdmDisk* d : disks)
        if (d->Present()) d->GetLdmFreeSpaces();
}

void LdmDiskGroup::LinkRecords() {
    // Old links are cleared in a pass of their own. Done together with linking, a parent visited
    // after its child would lose the child just linked. It also makes repeated calls harmless to
    // the result.
    for (const auto& r : records) {
        r->parent = nullptr;
        r->disk_record = nullptr;
        r->children.clear();
        r->disk_children.clear();
    }
    for (const auto& r : records) {
        if (r->opaque) continue;
        if (r->IsPlex()) {
            LdmRecord* v = FindRecord(r->plex.parent);
            // The RID may name a record of another kind, so the type is checked before linking.
            if (v && v->IsVolume()) Ldm::LinkChild(*v, *r);
        } else if (r->IsSubdisk()) {
            LdmRecord* p = FindRecord(r->subdisk.plex_rid);
            if (p && p->IsPlex()) Ldm::LinkChild(*p, *r);
            // The two parents of a sub-disk are independent: it can hang on its disk record while
            // its plex is absent, or the reverse.
            LdmRecord* d = FindRecord(r->subdisk.disk_rid);
            if (d && d->IsDisk()) Ldm::LinkToDiskRecord(*d, *r);
        }
    }
}

Common::Error LdmDiskGroup::DecodedVmdb(Ldm::Vmdb& out) const {
    // Until a load the buffer is just zeros, so the flag is tested before decoding.
    if (!vmdb_loaded)
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted,
                             "no VMDB loaded for the group");
    return Ldm::DecodeVmdb(vmdb, out);
}

// A result of 0 also stands for no primary, a VMDB that cannot be decoded, or an empty config
// area. If the area holds 8 slots and the VMDB says 20, the result is 7.
uint32_t LdmDiskGroup::LastSlot() const {
    Ldm::Vmdb v;
    if (!primary || DecodedVmdb(v).Failed()) return 0;
    // Slots beyond the config area would lie in the log area or further.
    uint64_t slots = primary->config_size * Ldm::kSlotsPerSector;
    // Guards the subtraction: with no slots, 0 - 1 would wrap to a huge bound.
    uint64_t bound = slots ? slots - 1 : 0;
    return uint32_t(std::min<uint64_t>(v.last_slot, bound));
}

void LdmDiskGroup::MarkIncomplete(const char* why) {
    // The first reason is kept; later ones are just logged.
    if (!incomplete) incomplete_reason = why;
    incomplete = true;
    Ldm::Log("Database of dg '%s' not complete: %s", name.c_str(), why);
}

// ---- LdmComputer

void LdmComputer::Clear() {
    // Summaries and groups hold raw pointers to what follows, so they go before the disks.
    // Pointers handed out earlier are invalid afterwards.
    volume_infos.clear();
    groups.clear();
    disks.clear();
    volume_counter = 0;
    group_counter = 0;
}

LdmDisk* LdmComputer::NewDisk(Disk* object) {
    disks.push_front(std::make_unique<LdmDisk>(this, object));
    return disks.front().get();
}

LdmDiskGroup* LdmComputer::NewGroup() {
    groups.push_front(std::make_unique<LdmDiskGroup>(this));
    LdmDiskGroup* g = groups.front().get();
    // Ordinals start at 1, whereas volume summary numbers start at 0.
    g->ordinal = ++group_counter;
    return g;
}

// The host GUID, group GUID and name must all agree exactly, here including the case of letters.
LdmDiskGroup* LdmComputer::GroupOfDisk(const LdmDisk& d) const {
    for (const auto& g : groups)
        if (g->host_guid == d.host_guid && g->group_guid == d.group_guid && g->name == d.group_name)
            return g.get();
    return nullptr;
}

LdmDisk* LdmComputer::FindDisk(uint32_t disk_id) const {
    for (const auto& d : disks)
        if (d->DiskId() == disk_id) return d.get();
    return nullptr;
}

// Compares parsed values, so a group whose GUID text does not parse cannot be found.
LdmDiskGroup* LdmComputer::FindGroup(const Guid& guid) const {
    for (const auto& g : groups) {
        Guid value;
        if (g->GuidValue(value) && value == guid) return g.get();
    }
    return nullptr;
}

LdmDiskGroup* LdmComputer::FindGroupOfPortion(uint32_t portion_id) const {
    for (const auto& g : groups)
        if (g->FindVolumeByPortion(portion_id)) return g.get();
    return nullptr;
}

LdmVolumeInfo* LdmComputer::NewVolumeInfo(LdmDiskGroup* group, LdmRecord* volume) {
    volume_infos.push_front(std::make_unique<LdmVolumeInfo>(this, group, volume));
    LdmVolumeInfo* info = volume_infos.front().get();
    // Removal does not lower the counter, so numbers are not reused until Clear().
    info->number = volume_counter++;
    if (group) group->volume_infos.push_front(info);
    return info;
}

LdmVolumeInfo* LdmComputer::FindVolumeInfo(const LdmDiskGroup* group,
                                           const LdmRecord* volume) const {
    for (const auto& v : volume_infos)
        if (v->group == group && v->volume == volume) return v.get();
    return nullptr;
}

void LdmComputer::RemoveVolumeInfo(LdmVolumeInfo* info) {
    // The group's raw pointer goes first, since the removal below destroys the summary and info
    // with it.
    if (info->group) info->group->volume_infos.remove(info);
    volume_infos.remove_if(
        [info](const std::unique_ptr<LdmVolumeInfo>& v) { return v.get() == info; });
}

}  // namespace Fdisk
