/*
 * Turns a basic disk into a member of a dynamic disk group and takes a member out again. The way
 * in has four stages: plan where the private and public regions go, build the private region's
 * sectors in memory, write them and then change the partition table, and last update the group and
 * disk objects. A failure in an earlier stage returns before those objects change. The way out
 * deletes the LDM partitions first and then drops the disk from the group. Partition changes go
 * through the caller's TableContext, while private region sectors are written directly.
 */
#include "fdisk/ver2/ldm/ldm_convert.h"

#include <cstring>
#include <functional>
#include <vector>

#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_disk_lock.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_io.h"
#include "fdisk/ver2/ldm/ldm_load.h"
#include "fdisk/ver2/ldm/ldm_log.h"

namespace Fdisk::Ldm {
namespace {

constexpr const char* kGptReservedType = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
constexpr const char* kGptBasicDataType = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr uint64_t kDefaultSectorsPerTrack = 63;

Guid TypeGuid(const char* text) {
    Guid g;
    ParseGuidText(text, g);
    return g;
}

// The text goes both to the log and into the returned error. The log prefix is fixed, so this
// suits only checks made on behalf of InitializeLdmDisk.
Common::Error Refuse(uint32_t number, const char* text) {
    Log("InitializeLdmDisk: %s", text);
    return Common::Error(COMMON_HERE, number, text);
}

// One change of the partition table, carried out after every check passed.
struct TableStep {
    enum Kind { kCreate, kChange, kDelete } kind;
    // The region as the table listed it when the plan was made. For a creation it is the region
    // the new partition is cut from; the wanted start and size are in the request.
    TablePortion portion;
    NamedVars::VarContainer request;
};

// Where the private and public regions go, and what becomes of the table.
struct Plan {
    bool gpt = false;
    uint64_t priv = 0;  // B
    uint64_t pub_start = 0;
    uint64_t pub_size = 0;
    // Run in this order. On GPT a later step needs the room that an earlier one frees.
    std::vector<TableStep> steps;
};

// Falls back to 63 when the disk has no object, no geometry property or a track length of zero, so
// the callers never divide by zero.
uint32_t SectorsPerTrack(const LdmDisk& d) {
    if (d.object && d.object->Properties().Has(Keys::AdvancedLocusKey)) {
        AdvancedLocus locus = d.object->Properties().Get(Keys::AdvancedLocusKey);
        if (locus.sectors_per_track) return locus.sectors_per_track;
    }
    return kDefaultSectorsPerTrack;
}

Common::Error PlanMbr(const LdmDisk& d, const std::vector<TablePortion>& portions, Plan& plan) {
    const uint64_t sectors = d.Device()->SectorCount();
    const uint32_t track = SectorsPerTrack(d);
    if (!LdmDatabaseStart(sectors, track, plan.priv))
        return Refuse(LdmErr::kNoRoom, "No space on disk for create LDM database");
    plan.pub_start = track;
    plan.pub_size = plan.priv - track;
    // An MBR disk must hold no partition at all. This loop comes first only to choose the error: a
    // partition reaching into the private region gives kNoRoom, any other one gives kDiskNotEmpty
    // below.
    for (const TablePortion& p : portions) {
        if (p.empty) continue;
        if (p.start + p.size > plan.priv)
            return Refuse(LdmErr::kNoRoom, "No space on disk for create LDM database");
    }
    for (const TablePortion& p : portions)
        if (!p.empty)
            return Refuse(LdmErr::kDiskNotEmpty,
                          "the disk holds partitions: their data would not belong to any "
                          "dynamic volume; move or delete them first");
    for (const TablePortion& p : portions) {
        if (!p.empty) continue;
        // The 0x42 partition starts no earlier than the public region.
        const uint64_t end = p.start + p.size;
        // With 63 sectors per track, a free region from 0 to 1000 becomes a partition at 63 of 937
        // sectors. A region ending at or before sector 63 has nothing left and is skipped.
        const uint64_t start = p.start < plan.pub_start ? plan.pub_start : p.start;
        if (start >= end) continue;
        TableStep s{TableStep::kCreate, p, {}};
        s.request.Set(Keys::DiskID, d.DiskId());
        s.request.Set(Keys::Start, start);
        s.request.Set(Keys::Size, end - start);
        s.request.Set(Keys::Type, uint32_t(kMbrLdmType));
        s.request.Set(Keys::PrimaryFlag, true);
        s.request.Set(Keys::BeginAligned, false);
        plan.steps.push_back(std::move(s));
    }
    return Common::Error();
}

Common::Error PlanGpt(const LdmDisk& d, const std::vector<TablePortion>& portions, Plan& plan) {
    static const Guid reserved = TypeGuid(kGptReservedType);
    static const Guid basic = TypeGuid(kGptBasicDataType);
    const TablePortion* msr = nullptr;
    for (const TablePortion& p : portions) {
        if (p.empty) continue;
        if (p.gpt_type == basic)
            return Refuse(LdmErr::kDiskNotEmpty,
                          "the disk holds basic data partitions: their data would not belong to "
                          "any dynamic volume; move or delete them first");
        if (p.gpt_type == reserved && !msr) msr = &p;
    }
    if (!msr) return Refuse(LdmErr::kNoRoom, "Microsoft Reserved partition not found");
    // Equality is refused too, since the shrunken reserved partition would have no sectors.
    if (msr->size <= kPrivateRegionSize)
        return Refuse(LdmErr::kNoRoom, "No space on disk for create LDM database");
    // The private region is the LDM metadata partition cut from the head of
    // the reserved partition; volumes go into LDM data partitions made of
    // the free regions.
    plan.gpt = true;
    plan.priv = msr->start;
    // The shrink must run before the metadata partition is created, because the new partition
    // takes exactly the sectors given up at the old start. Both steps carry the reserved partition
    // as it was before either change.
    TableStep shrink{TableStep::kChange, *msr, {}};
    shrink.request.Set(Keys::Start, msr->start + kPrivateRegionSize);
    shrink.request.Set(Keys::Size, msr->size - kPrivateRegionSize);
    plan.steps.push_back(std::move(shrink));
    TableStep meta{TableStep::kCreate, *msr, {}};
    meta.request.Set(Keys::DiskID, d.DiskId());
    meta.request.Set(Keys::Start, msr->start);
    meta.request.Set(Keys::Size, kPrivateRegionSize);
    meta.request.Set(Keys::PartitionType, TypeGuid(kGptLdmMetadataType));
    meta.request.Set(Keys::FriendlyName, Processor::String::FromUtf8("LDM metadata partition"));
    plan.steps.push_back(std::move(meta));
    // Free regions before the private region stay free: the public region
    // must not take in the private one, or volumes could be placed over the
    // database.
    uint64_t first = 0, last = 0;
    for (const TablePortion& p : portions) {
        if (!p.empty || p.size == 0 || p.start < plan.priv + kPrivateRegionSize) continue;
        TableStep data{TableStep::kCreate, p, {}};
        data.request.Set(Keys::DiskID, d.DiskId());
        data.request.Set(Keys::Start, p.start);
        data.request.Set(Keys::Size, p.size);
        data.request.Set(Keys::PartitionType, TypeGuid(kGptLdmDataType));
        data.request.Set(Keys::FriendlyName, Processor::String::FromUtf8("LDM data partition"));
        plan.steps.push_back(std::move(data));
        // first and last are equal only until a region is taken, as empty ones are skipped above.
        // The span comes out right only if the portions are listed in ascending order.
        if (first == last) first = p.start;
        last = p.start + p.size;
    }
    // Only the LDM data partitions count as space (the partitional area),
    // so the public region may span the partitions between them.
    plan.pub_start = first == last ? plan.priv + kPrivateRegionSize : first;
    // Free regions 5000 to 6000 and 9000 to 9500 give a start of 5000 and a size of 4500, with the
    // partitions between them inside the span. With no free region the public region is empty and
    // starts right behind the private one.
    plan.pub_size = last - first;
    return Common::Error();
}

Common::Error RunSteps(TableContext& table, const std::vector<TableStep>& steps) {
    // Stops at the first failure; steps already carried out are not undone here.
    for (const TableStep& s : steps) {
        Common::Error e;
        switch (s.kind) {
            case TableStep::kCreate:
                e = table.Create(s.portion, s.request);
                break;
            case TableStep::kChange:
                e = table.Change(s.portion, s.request);
                break;
            case TableStep::kDelete:
                e = table.Delete(s.portion, s.request);
                break;
        }
        if (e.Failed()) {
            Log("LDM partition table change failed");
            return e;
        }
    }
    return Common::Error();
}

// The sectors of the new private region, relative to B, in write order:
// everything else first, the PRIVHEAD copies last, so that a disk whose
// writes stopped half-way has no PRIVHEAD naming an unwritten database.
struct Sectors {
    // The VMDB sector must stay the first entry: InitializeLdmDisk copies the front of this list
    // into the group.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> list;
    uint8_t privhead[kSectorSize] = {};
    void Add(uint64_t at, const uint8_t* s) { list.push_back({at, {s, s + kSectorSize}}); }
};

// Works in memory only, so an encoding failure leaves the disk untouched. The PRIVHEAD, the VMDB
// and the group must agree on the group's name and id, which is why both headers are filled from
// g.
Common::Error BuildSectors(const LdmDiskGroup& g, const Plan& plan, const std::string& disk_guid,
                           Sectors& out) {
    PrivHead h;
    h.version_major = 2;
    h.version_minor = 12;
    h.sequence = 1;
    // The copy and table offsets count from the start of the private region, whereas public_start
    // and private_start below are absolute sectors.
    h.copy0_offset = kPrivHeadOffset0;
    h.copy1_offset = kPrivHeadOffset1;
    h.disk_guid = disk_guid;
    h.host_guid = g.host_guid;
    h.group_guid = g.group_guid;
    h.group_name = g.name;
    h.bytes_per_block = 0x200;
    h.public_start = plan.pub_start;
    h.public_size = plan.pub_size;
    h.private_start = plan.priv;
    h.private_size = kPrivateRegionSize;
    h.toc_count = 2;
    h.toc_offset = 0x7FD;
    h.config_count = 1;
    h.log_count = 1;
    h.config_size = kConfigSize;
    h.log_size = kLogSize;
    if (Common::Error e = EncodePrivHead(h, out.privhead); e.Failed()) return e;

    uint8_t toc_sector[kSectorSize] = {};
    TocBlock toc;
    toc.sequence = 1;
    const uint8_t flags[8] = {0, 6, 0, 1, 0, 0, 0, 0};
    // These offsets have to match the places where the VMDB and log sectors are added below, or a
    // reader following the table would miss them.
    toc.entries[0] = {"config", kConfigOffset, kConfigSize, {}};
    toc.entries[1] = {"log", kLogOffset, kLogSize, {}};
    for (TocEntry& t : toc.entries) std::memcpy(t.flags, flags, 8);
    if (Common::Error e = EncodeTocBlock(toc, toc_sector); e.Failed()) return e;

    uint8_t vmdb_sector[kSectorSize] = {};
    Vmdb v;
    v.last_slot = kNewDatabaseLastSlot;
    v.block_size = kSlotSize;
    v.header_size = 0x200;
    v.consistency = 1;
    v.version_major = 4;
    v.version_minor = 10;
    v.group_name = g.name;
    v.group_guid = g.group_guid;
    if (Common::Error e = EncodeVmdb(v, vmdb_sector); e.Failed()) return e;

    uint8_t klog[2][kSectorSize] = {};
    EncodeFreshKlog(klog[0], false);
    EncodeFreshKlog(klog[1], true);

    // An empty database area: slots left over from an earlier life of the
    // disk must not come back as records.
    const uint8_t zero[kSectorSize] = {};
    out.Add(kConfigOffset, vmdb_sector);
    // Starts at 1 because sector 0 of the area is the VMDB just added.
    for (uint64_t s = 1; s < kConfigSize; ++s) out.Add(kConfigOffset + s, zero);
    out.Add(kLogOffset, klog[0]);
    out.Add(kLogOffset + 1, klog[1]);
    for (uint64_t at : {uint64_t(1), uint64_t(2), uint64_t(0x7FD), uint64_t(0x7FE)})
        out.Add(at, toc_sector);
    return Common::Error();
}

Common::Error WriteSectors(LdmDisk& d, const Plan& plan, const Sectors& s) {
    DiskLock lock(d);
    for (const auto& [at, bytes] : s.list)
        if (Common::Error e = WriteLdmSectors(d, plan.priv + at, bytes.data(), 1); e.Failed())
            return e;
    std::vector<uint64_t> heads = {plan.priv + kPrivHeadOffset0, plan.priv + kPrivHeadOffset1};
    // On MBR a third copy goes to a fixed absolute sector outside the private region. GPT disks
    // get only the two copies inside it.
    if (!plan.gpt) heads.push_back(kMbrPrivHeadSector);
    for (uint64_t at : heads)
        if (Common::Error e = WriteLdmSectors(d, at, s.privhead, 1); e.Failed()) return e;
    return Common::Error();
}

}  // namespace

// Places the private region so that it ends at the last sector of the last whole track. For
// 1000000 sectors and a track of 63, 1000001 rounds down to 999999, so the region ends before
// sector 999998.
bool LdmDatabaseStart(uint64_t sectors, uint32_t track, uint64_t& start) {
    // sectors + 1 would wrap to zero for the largest value.
    if (track == 0 || sectors == UINT64_MAX) return false;
    // The last sector of the last whole track, counted as the disk's
    // geometry counts it: (N + 1) rounded down to tracks, less one.
    const uint64_t t = (sectors + 1) / track * track - 1;
    // Leaves the start beyond the first track, so that PlanMbr's public region has at least one
    // sector.
    if (t < kPrivateRegionSize + track + 1) return false;
    start = t - kPrivateRegionSize;
    // Catches disks shorter than a track. With 10 sectors and a track of 63 the rounding gives 0,
    // t wraps to the largest value and passes the test above, but the end is then far beyond 10.
    // start has been assigned even when this returns false.
    return start + kPrivateRegionSize <= sectors;
}

// With write false the same plan and sectors are computed, but nothing goes to the disk and only
// the group and disk objects change. table may then be null, in which case the portion list is
// empty and the disk is planned as MBR.
Common::Error InitializeLdmDisk(LdmDiskGroup& g, LdmDisk& d, bool write, TableContext* table) {
    Log("InitializeLdmDisk");
    // Every check first: nothing is written unless the whole plan holds.
    if (d.group || d.type != LdmDiskType::kBasic)
        return Refuse(LdmErr::kParameter, "the disk is not a basic disk outside every group");
    SimpleDisk* dev = d.Device();
    if (!dev || dev->SectorSize() != kSectorSize)
        return Refuse(LdmErr::kParameter, "dynamic disks need 512-byte sectors");
    if (write && !table) return Refuse(LdmErr::kParameter, "the partition table cannot be changed");
    std::vector<TablePortion> portions;
    if (table) portions = table->Portions(d.DiskId());
    if (write && portions.empty())
        return Refuse(LdmErr::kParameter, "the disk has no MBR or GPT partition table");
    bool gpt = false;
    // One GPT portion is enough to plan the whole disk as GPT.
    for (const TablePortion& p : portions) gpt = gpt || p.gpt;
    Plan plan;
    if (Common::Error e = gpt ? PlanGpt(d, portions, plan) : PlanMbr(d, portions, plan); e.Failed())
        return e;
    if (!write) plan.steps.clear();
    // The same id goes into the PRIVHEAD, the disk record and d, which ties the three together.
    const std::string disk_guid = FormatGuidText(NewRandomGuid());
    Sectors sectors;
    if (Common::Error e = BuildSectors(g, plan, disk_guid, sectors); e.Failed()) return e;
    auto record = std::make_unique<LdmRecord>();
    record->type = LdmRecordType::kDisk;
    record->revision = 3;
    record->disk.guid_text = disk_guid;
    // Naming can fail, so it is done before the first write.
    if (Common::Error e = g.NameNewDiskRecord(*record); e.Failed()) return e;

    if (write) {
        // The private region first: until the partition table changes the
        // disk still reads as basic, whatever was written.
        if (Common::Error e = WriteSectors(d, plan, sectors); e.Failed()) {
            Log("InitializeLdmDisk: private region not written");
            return e;
        }
        // A failure here returns with g and d unchanged, although the private region has already
        // been written.
        if (Common::Error e = RunSteps(*table, plan.steps); e.Failed()) return e;
    }

    // Record and commit ids are taken only now, so that a failed attempt uses up none.
    record->SetRid(g.TakeRid());
    record->changed = true;
    record->disk.log_id = g.NextLogCommitId();
    // Copied out because the record is moved into the group on the next line.
    const uint64_t rid = record->rid;
    g.AddRecord(std::move(record));
    // The first member brings the database header just built for it. A group that already has a
    // primary keeps its own.
    if (!g.primary) {
        std::memset(g.vmdb, 0, sizeof g.vmdb);
        std::memcpy(g.vmdb, sectors.list.front().second.data(), kSectorSize);
        g.vmdb_loaded = true;
        g.dirty_mark = 0;
    }
    d.rid = rid;
    d.type = LdmDiskType::kDynamic;
    d.gpt = plan.gpt;
    d.disk_guid = disk_guid;
    d.host_guid = g.host_guid;
    d.group_guid = g.group_guid;
    d.group_name = g.name;
    d.private_start = plan.priv;
    d.private_size = kPrivateRegionSize;
    d.public_start = plan.pub_start;
    d.public_size = plan.pub_size;
    // Without write the state is 4, which is none of the named LdmDbState codes and so never
    // compares equal to kValid.
    d.db_state = write ? LdmDbState::kValid : 4;
    d.vmdb_timestamp = 0;
    d.config_start = plan.priv + kConfigOffset;
    d.config_size = kConfigSize;
    d.log_start = plan.priv + kLogOffset;
    d.log_size = kLogSize;
    std::memcpy(d.privhead, sectors.privhead, kSectorSize);
    d.privhead_copy0 = plan.priv + kPrivHeadOffset0;
    d.privhead_copy1 = plan.priv + kPrivHeadOffset1;
    // Must name a sector that WriteSectors fills for this kind of table.
    d.privhead_sector = plan.gpt ? d.privhead_copy0 : kMbrPrivHeadSector;
    g.AddMember(&d);
    // Set only after the test of g.primary above, which has to see whether the group had a primary
    // before this disk joined.
    if (!g.primary) g.primary = &d;
    CalcPartitionalSpace(d);
    d.GetLdmFreeSpaces();
    Log("InitializeLdmDisk: success");
    return Common::Error();
}

// Refuses while any subdisk record still points at the disk, because its volumes would lose that
// extent. With a null table no partition is deleted and only the group changes.
Common::Error ConvertDiskToBasic(LdmDiskGroup& g, LdmDisk& d, TableContext* table) {
    for (const auto& r : g.records)
        if (r->IsSubdisk() && r->subdisk.disk_rid == d.rid) {
            Log("ConvertDiskToBasic: Disk is not empty");
            return Common::Error(COMMON_HERE, LdmErr::kDiskNotEmpty,
                                 "Disk not empty (contatin volumes)");
        }
    // The LDM partitions go first; the group changes only once they are
    // gone, so that a failure leaves the disk a member as it was. Only
    // partitions of the dynamic-disk types are deleted: any other one may
    // hold data.
    std::vector<TableStep> steps;
    if (table) {
        static const Guid meta = TypeGuid(kGptLdmMetadataType);
        static const Guid data = TypeGuid(kGptLdmDataType);
        for (const TablePortion& p : table->Portions(d.DiskId())) {
            if (p.empty) continue;
            // The table kind decides which type field is compared: a GUID on GPT, the type byte on
            // MBR. The steps are collected first and run after the loop, so nothing is deleted
            // while the portions are being examined.
            bool ours =
                p.gpt ? (p.gpt_type == meta || p.gpt_type == data) : p.mbr_type == kMbrLdmType;
            if (ours) steps.push_back({TableStep::kDelete, p, {}});
        }
    }
    if (Common::Error e = table ? RunSteps(*table, steps) : Common::Error(); e.Failed()) {
        Log("ConvertDiskToBasic: LDM partitions not removed");
        return e;
    }
    // A missing record is accepted, and one that is not a disk record is left alone. The record
    // goes while the disk is still a member.
    if (LdmRecord* rec = g.FindRecord(d.rid); rec && rec->IsDisk()) g.RemoveRecord(rec);
    g.RemoveDisk(&d);
    return Common::Error();
}

}  // namespace Fdisk::Ldm
