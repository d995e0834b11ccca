/*
 * Builds the in-memory model of dynamic disks from raw sectors. LoadLdmDatabase copies the
 * portions, classifies the disks with DetectDiskType and gathers the dynamic ones into groups by
 * their PRIVHEAD identity. For each group LoadGroup picks a primary disk by VMDB timestamp, scans
 * its record slots, and links the records in a second pass, because a child can be stored before
 * its parent. Outcomes live on the shared objects more than in return values: a disk's type,
 * db_state and damage text, and a group's incomplete marks, steer the later steps. The order is
 * fixed: portions before detection, detection before validation, scan before linking, linking
 * before volume summaries.
 */
#include "fdisk/ver2/ldm/ldm_load.h"

#include <cstring>
#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_guid.h"
#include "fdisk/ver2/ldm/ldm_io.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace Fdisk {
namespace {

using namespace Ldm;

// The parse result is not looked at, so the text must be a well-formed GUID constant. Both callers
// keep the result in a function-local static, so each text is parsed once.
Guid GuidOf(const char* text) {
    Guid g;
    ParseGuidText(text, g);
    return g;
}

// The type value is the index, so the order of the texts must follow the numeric values of
// LdmDiskType: index 3 gives "Dynamic", index 8 "Dynamic Database corrupted". A new type needs a
// new text here and a higher bound in the return line, or it prints as invalid.
const char* DiskTypeText(uint32_t type) {
    static const char* const texts[] = {
        "    ** Disk Type: Unknown (Undeterminated)",
        "    ** Disk Type: Not initialized (no MBR)",
        "    ** Disk Type: Basic",
        "    ** Disk Type: Dynamic",
        "    ** Disk Type: Dynamic Foreign",
        "    ** Disk Type: Dynamic Missing",
        "    ** Disk Type: Dynamic Stalled",
        "    ** Disk Type: Dynamic VERITAS VxVM (Incompatible)",
        "    ** Disk Type: Dynamic Database corrupted",
    };
    return type < 9 ? texts[type] : "    ** Disk Type: !!INVALID!! Internal Error";
}

// Indexed by the layout code in the same way. A code of 9 or more falls back on entry 0, the
// invalid text.
const char* LayoutText(uint32_t layout) {
    static const char* const texts[] = {
        "    !!! INVALID !!!", "    SIMPLE RESTRICTED",
        "    SIMPLE",          "    SPANNED",
        "    STRIPED",         "    MIRRORED",
        "    RAID 5",          "    STRIPE SET W/PARITY (NT4)",
        "    RAID 0+1",
    };
    return layout < 9 ? texts[layout] : texts[0];
}

const char* StateText(uint32_t state) {
    switch (state) {
        case LdmVolumeState::kHealthy:
            return "    HEALTHY";
        case LdmVolumeState::kFailedRedundancy:
            return "    FAILED REDUNDANCY";
        case LdmVolumeState::kFailed:
            return "    FAILED";
        default:
            return "    !!! INVALID !!!";
    }
}

// The count must not be negative: the cast to size_t would turn -1 into a huge length and the
// string constructor would throw.
std::string Dashes(int n) {
    return std::string(size_t(n), '-');
}
// Each pair is two characters wide, so 30 pairs make a rule of 60 characters.
std::string DashPairs(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "- ";
    return s;
}

bool OnThisDisk(const LowerPortion& p, const LdmDisk& d) {
    return p.disk_id == d.DiskId();
}

// Marks the disk and builds the matching error in one step, so the type and the damage text cannot
// disagree. It leaves db_state alone; in ValidateDatabase that is still kChecking, which
// SelectPrimary takes as not valid.
Common::Error Corrupted(LdmDisk& d, const char* text) {
    d.type = LdmDiskType::kCorrupted;
    d.damage = text;
    return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted, text);
}

// The texts of an error and its causes, outermost first.
std::string Reason(const Common::Error& e) {
    std::string out;
    // GetCause leads one step down the chain, and the walk ends at the first error object that
    // reports no failure. An outer text "a" caused by "b" comes out as "a: b".
    for (Common::Error at = e; at.Failed(); at = at.GetCause()) {
        std::string text;
        at.Describe().toUTF8String(text);
        // A link without text is skipped, so no stray separator appears in the result.
        if (text.empty()) continue;
        if (!out.empty()) out += ": ";
        out += text;
    }
    // With no text in the whole chain the code of the outermost error stands in, so a failed error
    // does not produce an empty damage string. Callers test damage for emptiness to see whether a
    // reason is already recorded.
    return out.empty() ? "error " + std::to_string(e.Code()) : out;
}

// Sector 0 in the disk's own sector size: a disk of larger sectors is read
// and classified like any other, even though its dynamic-disk metadata
// cannot be read here.
Common::Error ReadBootSector(LdmDisk& d, std::vector<uint8_t>& out) {
    SimpleDisk* dev = d.Device();
    if (!dev) return Common::Error(COMMON_HERE, LdmErr::kIo, "the disk has no sector device");
    // DetectDiskType indexes the buffer up to byte 511, so a smaller sector must be refused before
    // the read.
    if (dev->SectorSize() < kSectorSize)
        return Common::Error(COMMON_HERE, LdmErr::kIo, "the disk's sectors are too small");
    // The buffer is one sector of the device, not kSectorSize, because the read below transfers
    // one whole device sector into it.
    out.assign(dev->SectorSize(), 0);
    return dev->IoOp(SimpleDisk::kRead, 0, out.data(), 1);
}

// Checks a sector range relative to the private region without adding the two values, which could
// overflow. The subtraction is reached only when rel_start is not beyond the region, so it cannot
// wrap. With a private size of 2048, start 2047 and size 1 passes (1 <= 1), while start 2048 and
// size 1 fails (1 <= 0).
bool InsidePrivate(const LdmDisk& d, uint64_t rel_start, uint64_t size) {
    return rel_start <= d.private_size && size <= d.private_size - rel_start;
}

// ---- the record scan

struct ScanState {
    LdmDiskGroup& group;
    // Last slot to scan, inclusive; it comes from the group and not from the VMDB's own claim.
    uint32_t last = 0;
};

// Reads the further fragments of a record whose first fragment is filled.
bool CompleteFragments(ScanState& st, LdmRecord& rec, uint32_t group_number) {
    // Starts at 1 because the caller has copied fragment 0. Fragment k lands at k * kSlotSize, so
    // rec.fragments must already have room for fragment_count slots. A false return leaves the
    // record partly filled, and the caller drops it.
    for (uint32_t k = 1; k < rec.fragment_count; ++k) {
        int64_t slot = FindVBLK(st.group, group_number, uint16_t(k));
        if (slot < 0) return false;
        uint8_t* into = rec.fragments.data() + size_t(k) * kSlotSize;
        if (ReadVBLK(st.group, uint32_t(slot), into).Failed()) return false;
        // Fragments of one record must agree on how many there are; a slot that gives another
        // count is treated like a missing fragment.
        if (DecodeVblkHeader(into).fragment_count != rec.fragment_count) return false;
    }
    return true;
}

// Walks the slots in order and turns each first fragment into a record owned by the group. A bad
// slot or record does not stop the scan: it is skipped and the group is marked incomplete, so the
// remaining records are still loaded and the gap stays known.
void ScanRecords(LdmDiskGroup& g) {
    ScanState st{g, g.LastSlot()};
    Vmdb vmdb;
    g.DecodedVmdb(vmdb);
    // A VMDB that names more slots than the config area holds does not extend the scan. The bound
    // stays at the group's last slot and the loss is noted.
    if (vmdb.last_slot > st.last) {
        Log("VMDB last slot %x beyond the config area, bounded to %x", vmdb.last_slot, st.last);
        g.MarkIncomplete("VMDB names slots beyond the config area");
    }
    for (uint32_t slot = kFirstRecordSlot; slot <= st.last; ++slot) {
        uint8_t buf[kSlotSize];
        if (ReadVBLK(g, slot, buf).Failed()) {
            Log("  Error read record %x", slot);
            g.MarkIncomplete("a VBLK slot could not be read");
            continue;
        }
        VblkHeader h = DecodeVblkHeader(buf);
        // A slot without the VBLK magic, or one that claims zero fragments, holds no record. It is
        // passed over without marking the group incomplete.
        if (!h.magic || h.fragment_count == 0) continue;
        Log("Scanning Records %x", slot);
        // Set ahead of the filters below, so the mark ends at the highest slot with a valid
        // header, even if that slot holds a later fragment or a record that is not accepted.
        g.dirty_mark = slot;
        uint16_t status = GetBe16(buf + 0x10);
        // Only the low four bits of this byte are the record type; the high bits are masked off
        // before the range check.
        uint8_t type = buf[0x13] & 0x0f;
        // Later fragments are not records of their own; CompleteFragments fetches them by group
        // number once the first fragment is met. Slots with a non-zero status are passed over too.
        if (h.fragment_index != 0 || status != 0) continue;
        if (type < LdmRecordType::kVolume || type > LdmRecordType::kDiskGroup) {
            // A record of a kind this code does not know would vanish from a
            // database written back.
            g.MarkIncomplete("a record of unknown type");
            continue;
        }
        Log("  Accept Record");
        // Bounds the allocation below by what the area can hold. The subtraction cannot wrap,
        // since the loop body runs only when the last slot is at or after the first. If the first
        // slot were 4 and the last 13, a claim of 11 fragments would be refused and 10 accepted.
        if (h.fragment_count > st.last - kFirstRecordSlot + 1) {
            g.MarkIncomplete("a record claims more fragments than the database holds");
            continue;
        }
        auto rec = std::make_unique<LdmRecord>(h.fragment_count);
        std::memcpy(rec->fragments.data(), buf, kSlotSize);
        if (h.fragment_count == 1) {
            Log("  Single record found");
        } else {
            Log("  Multiple record, len = %d", h.fragment_count);
            // The header's group number, not the slot position, ties fragments together, so they
            // may lie anywhere in the area.
            if (!CompleteFragments(st, *rec, h.group)) {
                Log("  Record dropped: fragment missing");
                g.MarkIncomplete("a fragment of a record is missing");
                continue;
            }
        }
        // Decoding waits until every fragment is in place, because fields may run across a
        // fragment boundary.
        if (UnpackRecord(*rec).Failed()) {
            g.MarkIncomplete("a record could not be decoded");
            continue;
        }
        // Ownership moves to the group. Records dropped above are freed with the local pointer.
        g.AddRecord(std::move(rec));
    }
    Log("Dirty Region Mark = %x", g.dirty_mark);
}

// ---- preprocessing: the dump of every record and its links

void LogVolume(const LdmRecord& r) {
    const LdmVolumeFields& v = r.volume;
    Log("  Volume   = '%s'", r.name.c_str());
    // Here and in the dumps below, 64-bit values are cut to their low 32 bits to match %x, so a
    // rid of 0x100000001 prints as 1.
    Log("    RID      = %x", uint32_t(r.rid));
    Log("    VolType  = '%s'", v.type_text.c_str());
    Log("    Comment  = '%s'", v.comment.c_str());
    Log("    VolState = '%s'", v.StateText().c_str());
    Log("    VolType  = %x", v.type_code);
    Log("    VolNum   = %x", v.vol_num);
    Log("    VolFlags = %x", v.vol_flags);
    Log("    NumChild = %x", v.num_child);
    Log("    LogComId = %x", uint32_t(v.log_com_id));
    Log("    Id       = %x", uint32_t(v.id));
    Log("    VolSize  = %x", uint32_t(v.vol_size));
    Log("    DrlSize  = %x", uint32_t(v.drl_size));
    Log("    PartType = %x", v.part_type);
    Log("    GUID     = %s", FormatGuidText(v.guid).c_str());
    Log("    Prefer   = %x", uint32_t(v.prefer));
    Log("    LogRid   = %x", uint32_t(v.log_rid));
    Log("    SubVolSiz= %x", uint32_t(v.sub_vol_siz));
    Log("    Checkpnt = %x", uint32_t(v.checkpnt));
    Log("    RecverSeq= %x", v.recver_seq);
    Log("    NtMntName= '%s'", v.nt_mnt_name.c_str());
}

void LogPlex(const LdmRecord& r) {
    const LdmPlexFields& p = r.plex;
    Log("  Plex     = '%s'", r.name.c_str());
    Log("    RID      = %x", uint32_t(r.rid));
    Log("    PlxState = '%s'", p.state.c_str());
    Log("    Layout   = %x", p.layout);
    Log("    PlxFlags = %x", p.plx_flags);
    Log("    NumChild = %x", p.num_child);
    Log("    LogComId = %x", uint32_t(p.log_com_id));
    Log("    Unknown  = %x", uint32_t(p.unknown));
    Log("    Parent   = %x", uint32_t(p.parent));
    Log("    LogPart  = %x", uint32_t(p.log_part));
    Log("    StripeSiz= %x", uint32_t(p.stripe_siz));
    Log("    NumCol   = %x", p.num_col);
    Log("    SnapId   = %x", uint32_t(p.snap_id));
    Log("    DcoPlex  = %x", uint32_t(p.dco_plex));
}

void LogSubdisk(const LdmRecord& r) {
    const LdmSubdiskFields& s = r.subdisk;
    Log("  Sdisk   = '%s'", r.name.c_str());
    Log("    RID     = %x", uint32_t(r.rid));
    Log("    Flags   = %x", s.flags);
    Log("    LogComId= %x", uint32_t(s.log_com_id));
    Log("    Start   = %x", uint32_t(s.start));
    Log("    Size    = %x", uint32_t(s.size));
    Log("    VolOff  = %x", uint32_t(s.vol_off));
    Log("    PlexRID = %x", uint32_t(s.plex_rid));
    Log("    DiskRID = %x", uint32_t(s.disk_rid));
    Log("    PlexIdx = %x", s.plex_idx);
    Log("    Deatach = %x", uint32_t(s.deatach));
    Log("    Detach  = %x", uint32_t(s.detach));
    Log("    Minor   = %x", s.minor);
    Log("    HidSec  = %x", uint32_t(s.hid_sec));
    Log("    OrigRid = %x", uint32_t(s.orig_rid));
    Log("    OrigPar = %x", uint32_t(s.orig_par));
}

void LogRegions(const LdmRegionList& list) {
    for (const LdmRegion& r : list.Regions())
        Log("        start=%08x, size=%08x", uint32_t(r.start), uint32_t(r.size));
}

// Ties a disk record to the physical disk it describes. A member that matches receives the
// record's rid, by which subdisks name their disk; a record without a match gets a placeholder, so
// that its subdisks still find a member, of type missing.
void PreprocessDisk(LdmComputer& c, LdmDiskGroup& g, LdmRecord& r) {
    Log("  Disk    = '%s'", r.name.c_str());
    Log("    RID     = %x", uint32_t(r.rid));
    Log("    AltName = '%s'", r.disk.alt_name.c_str());
    Log("    Flags   = %x", r.disk.flags);
    Log("    LogId   = %x", uint32_t(r.disk.log_id));
    // The partitional list logged here was filled by CalcPartitionalSpace before the group was
    // loaded.
    if (LdmDisk* d = g.MemberOfDiskRecord(r)) {
        d->rid = r.rid;
        Log("%s", DiskTypeText(d->type));
        Log("     DB Time  = %08x%08x", uint32_t(d->vmdb_timestamp >> 32),
            uint32_t(d->vmdb_timestamp));
        Log("     PubStart = %x", uint32_t(d->public_start));
        Log("     PubEnd   = %x", uint32_t(d->public_start + d->public_size - 1));
        Log("        - - - - Partitional Area");
        LogRegions(d->partitional);
        d->GetLdmFreeSpaces();
        return;
    }
    // The null device marks a disk that is known only from the database. There is nothing to read,
    // so its identity is taken from the record and from the group.
    LdmDisk* m = c.NewDisk(nullptr);
    m->type = LdmDiskType::kMissing;
    m->disk_guid = r.disk.guid_text;
    m->rid = r.rid;
    m->host_guid = g.host_guid;
    m->group_guid = g.group_guid;
    m->group_name = g.name;
    g.AddMember(m);
    Log("%s", DiskTypeText(m->type));
}

// Second pass over the records: dumps each one and connects it to its parents by rid. All records
// must be loaded first, since FindRecord can only find a parent already in the list. A child whose
// parent is absent stays in the list unlinked.
void Preprocess(LdmComputer& c, LdmDiskGroup& g) {
    Log("Preprocess Database");
    // Disk records may add placeholders to the group while the list is
    // walked; the record list itself does not change.
    for (const auto& rp : g.records) {
        LdmRecord& r = *rp;
        Log("%s", DashPairs(30).c_str());
        // Opaque records are kept in the group but take no part in dumping or linking.
        if (r.opaque) continue;
        switch (r.type) {
            case LdmRecordType::kVolume:
                LogVolume(r);
                break;
            case LdmRecordType::kPlex: {
                LogPlex(r);
                LdmRecord* v = g.FindRecord(r.plex.parent);
                // The rid comes from disk and may name a record of another kind, so the type is
                // checked before linking.
                if (v && v->IsVolume())
                    LinkChild(*v, r);
                else
                    Log("    PARENT VOLUME NOT FOUND");
                break;
            }
            case LdmRecordType::kSubdisk: {
                LogSubdisk(r);
                LdmRecord* p = g.FindRecord(r.subdisk.plex_rid);
                if (p && p->IsPlex())
                    LinkChild(*p, r);
                else
                    Log("    PARENT PLEX NOT FOUND");
                // A subdisk hangs on two parents, its plex and its disk. The two links are made
                // independently, so a missing plex does not keep it from its disk record.
                LdmRecord* d = g.FindRecord(r.subdisk.disk_rid);
                if (d && d->IsDisk())
                    LinkToDiskRecord(*d, r);
                else
                    Log("    PARENT DISK NOT FOUND");
                break;
            }
            case LdmRecordType::kDisk:
                PreprocessDisk(c, g, r);
                break;
            case LdmRecordType::kDiskGroup:
                Log("  Dg        = '%s'", r.name.c_str());
                Log("    RID      = %x", uint32_t(r.rid));
                Log("    DgGUID  = '%s'", r.group.guid_text.c_str());
                Log("    DgFlags = %x", r.group.dg_flags);
                Log("    LogId   = %x", uint32_t(r.group.log_id));
                Log("    Ncopy1  = %x", r.group.ncopy1);
                Log("    Ncopy2  = %x", r.group.ncopy2);
                Log("    DgVer   = %x", r.group.dg_ver);
                Log("    DgBaseMn= %x", r.group.dg_base_mn);
                break;
        }
    }
}

// ---- one group

void SelectPrimary(LdmDiskGroup& g) {
    // Validates every member and keeps the newest valid database as primary. With timestamps 5, 9,
    // 9 and 7 the first disk is chosen for now, the second replaces it and stalls it, the third
    // ties and leaves the choice alone, and the fourth is stalled. The validation result is read
    // from db_state, not from the returned error.
    for (LdmDisk* d : g.disks) {
        Log("Scan Disk = '%s'", d->disk_guid.c_str());
        ValidateDatabase(*d);
        if (d->db_state != LdmDbState::kValid) {
            Log("Database is invalid");
            continue;
        }
        Log("Disk VMDB timestamp = %x%x", uint32_t(d->vmdb_timestamp >> 32),
            uint32_t(d->vmdb_timestamp));
        // A valid database is taken when no disk was chosen yet, whatever
        // its timestamp, so that a group is never left without its records
        // only because its time stamp is zero.
        if (d->vmdb_timestamp > g.timestamp || !g.primary) {
            Log("Disk Timestamp is late that DB");
            if (g.primary) {
                Log("Replace primary disk");
                g.primary->type = LdmDiskType::kStalled;
                Log("Disk is stalled");
            } else {
                Log("Select as temp Primary disk");
            }
            g.primary = d;
            g.timestamp = d->vmdb_timestamp;
        } else if (d->vmdb_timestamp == g.timestamp) {
            Log("Disk Timestamp is equal to DB");
        } else {
            Log("Disk Timestamp is early that DB");
            d->type = LdmDiskType::kStalled;
            Log("Disk is stalled");
        }
    }
    // Catches members that skipped the comparison above because their VMDB is inconsistent: they
    // are still kDynamic and may be older than the final choice. Disks found corrupted or
    // incompatible keep that type.
    for (LdmDisk* d : g.disks)
        if (d->type == LdmDiskType::kDynamic && d->vmdb_timestamp < g.timestamp)
            d->type = LdmDiskType::kStalled;
}

// Takes one group from member disks to linked records and volume summaries. When no primary is
// found or its VMDB cannot be read again, it returns early with no records, and members without a
// damage text receive one; a more specific text set earlier is kept.
void LoadGroup(LdmComputer& c, LdmDiskGroup& g) {
    Log("Default Dg DB Timestamp = %x", uint32_t(g.timestamp));
    Log("%s", Dashes(26).c_str());
    Log("Scan Dg = '%s'", g.name.c_str());
    SelectPrimary(g);
    if (!g.primary) {
        Log("No primary disk selected");
        // None of the members shows a volume: each says why.
        for (LdmDisk* d : g.disks)
            if (d->damage.empty()) d->damage = "no disk of its group holds a valid database";
        return;
    }
    Log("Primary disk selected");
    Log("Read Database from primary disk");
    // One sector is read into this buffer, so clearing it first keeps stale bytes out of whatever
    // the read does not fill.
    std::memset(g.vmdb, 0, sizeof g.vmdb);
    Vmdb vmdb;
    if (ReadLdmSectors(*g.primary, g.primary->config_start, g.vmdb, 1).Failed() ||
        DecodeVmdb(g.vmdb, vmdb).Failed()) {
        Log("Error read VMDB");
        g.MarkIncomplete("the primary disk's VMDB could not be read again");
        for (LdmDisk* d : g.disks)
            if (d->damage.empty()) d->damage = "the primary disk's VMDB could not be read again";
        return;
    }
    // Set only after the VMDB has been read and decoded, ahead of the scan that asks the group for
    // it.
    g.vmdb_loaded = true;
    g.next_log_commit_id = vmdb.NextLogCommitId();
    Log("Next Log Commit Id = %x", uint32_t(g.next_log_commit_id));
    ScanRecords(g);
    Preprocess(c, g);
    uint64_t largest = g.LargestRid();
    // New records get ids above every existing one. At the largest 64-bit value the counter stays
    // put, since adding one would wrap to 0.
    g.next_rid = largest == UINT64_MAX ? largest : largest + 1;
    Log("Next Database RID = %x", uint32_t(g.next_rid));
    Log("------------ Volume Info --------------");
    for (const auto& r : g.records) {
        // Summaries come last because a volume's plexes and subdisks are attached to it only by
        // Preprocess.
        if (!r->IsVolume() || r->opaque) continue;
        LdmVolumeInfo* info = c.NewVolumeInfo(&g, r.get());
        Log("%s", DashPairs(16).c_str());
        Log("  Volume   = '%s'", info->name.c_str());
        Log("    RID      = %x", uint32_t(info->rid));
        Log("%s", LayoutText(info->layout));
        Log("%s", StateText(info->state));
    }
}

}  // namespace

// Works from the boot sector to the portions and then to the PRIVHEAD, and acts only on a disk of
// unknown type, so a second call changes nothing once a type is set. An unreadable boot sector
// leaves the type unknown. A failed PRIVHEAD read leaves the type dynamic with damage set and the
// identity fields not filled in; LoadLdmDatabase settles that case with a second read.
Common::Error DetectDiskType(LdmDisk& d) {
    if (d.type != LdmDiskType::kUnknown) return Common::Error();
    std::vector<uint8_t> sector;
    if (Common::Error e = ReadBootSector(d, sector); e.Failed()) return e;
    const uint8_t* mbr = sector.data();
    // The boot signature is 0x55 at byte 510 and 0xAA at byte 511. Without it the disk counts as
    // uninitialized, which is a result and not an error.
    if (mbr[511] != 0xAA || mbr[510] != 0x55) {
        Log("Uninitialized disk");
        d.type = LdmDiskType::kUninitialized;
        return Common::Error();
    }
    bool gpt = false;
    // Type bytes of the four MBR entries: the table starts at 0x1BE, the type is 4 bytes into an
    // entry, and entries are 16 bytes apart, so 0x1BE + 4 = 0x1C2, then 0x1D2 and so on. A single
    // 0xEE, the protective type, is enough to call the disk GPT.
    for (size_t at : {0x1C2, 0x1D2, 0x1E2, 0x1F2})
        if (mbr[at] == 0xEE) gpt = true;
    // Basic is the starting assumption; only a matching portion of this disk raises it to dynamic.
    // A disk without a computer has no portions to search and stays basic.
    d.type = LdmDiskType::kBasic;
    const LdmComputer* c = d.computer;
    if (gpt) {
        Log("GPT disk");
        static const Guid metadata = GuidOf(kGptLdmMetadataType);
        if (c)
            for (const auto& [id, p] : c->portions)
                if (p.kind == LocationKind::kGpt && OnThisDisk(p, d) && !p.empty &&
                    p.gpt_type == metadata) {
                    d.type = LdmDiskType::kDynamic;
                    d.gpt = true;
                    // The private region is taken from the metadata partition before ReadPrivHead
                    // is called, and the PRIVHEAD's own values replace it afterwards. The loop
                    // does not stop at a match, so with several such partitions the one with the
                    // highest portion id counts.
                    d.private_start = p.start;
                    d.private_size = p.size;
                }
        if (d.type == LdmDiskType::kBasic) {
            Log("GPT basic disk");
            return Common::Error();
        }
        Log("Look like GPT Dynamic disk");
    } else {
        Log("MBR disk");
        if (c)
            for (const auto& [id, p] : c->portions)
                if (p.kind == LocationKind::kMbr && OnThisDisk(p, d) && !p.empty &&
                    p.mbr_type == kMbrLdmType)
                    d.type = LdmDiskType::kDynamic;
        if (d.type == LdmDiskType::kBasic) {
            Log("MBR Basic disk");
            return Common::Error();
        }
        Log("Look like MBR Dynamic disk");
    }
    Log("Look like dynamic disk");
    if (Common::Error e = ReadPrivHead(d); e.Failed()) {
        d.damage = Reason(e);
        return e;
    }
    PrivHead p;
    DecodePrivHead(d.privhead, p);
    // An incompatible disk returns success but gets no identity fields, and its type keeps it out
    // of the groups, which take only kDynamic disks.
    if (!p.Compatible()) {
        Log("VERITAS LDM disk");
        d.type = LdmDiskType::kIncompatible;
        d.damage = "PRIVHEAD of a version this system does not read";
        return Common::Error();
    }
    // Identity and geometry are copied together. The GUIDs and name decide the disk's group, the
    // private range bounds the reads in ValidateDatabase, and the public range clips the
    // partitional space.
    d.disk_guid = p.disk_guid;
    d.host_guid = p.host_guid;
    d.group_guid = p.group_guid;
    d.group_name = p.group_name;
    d.private_start = p.private_start;
    d.private_size = p.private_size;
    d.public_start = p.public_start;
    d.public_size = p.public_size;
    Log("Disk Group = '%s'", d.group_name.c_str());
    Log("Disk GUID  = '%s'", d.disk_guid.c_str());
    Log("Dg   GUID  = '%s'", d.group_guid.c_str());
    Log("Host GUID  = '%s'", d.host_guid.c_str());
    Log("Priv Start = %x", uint32_t(d.private_start));
    Log("Priv Len   = %x", uint32_t(d.private_size));
    Log("Pub  Start = %x", uint32_t(d.public_start));
    Log("Pub  Len   = %x", uint32_t(d.public_size));
    return Common::Error();
}

// Needs the private range that DetectDiskType stored. It reads up to four TOCBLOCK copies, follows
// the newest to the config and log areas, then judges the VMDB in the first config sector. No
// error does not mean a usable database: callers must test db_state for kValid.
Common::Error ValidateDatabase(LdmDisk& d) {
    // Failure returns leave this value standing, so an earlier kValid does not survive a failed
    // check.
    d.db_state = LdmDbState::kChecking;
    Log("Validate Database for disk '%s'", d.disk_guid.c_str());
    TocBlock tocs[4];
    bool kept[4] = {};
    for (int i = 0; i < 4; ++i) {
        Log("Private Start = %x", uint32_t(d.private_start));
        uint8_t buf[kSectorSize];
        // A TOCBLOCK place outside a short private region is not read.
        if (!InsidePrivate(d, kTocOffsets[i], 1) ||
            ReadLdmSectors(d, d.private_start + kTocOffsets[i], buf, 1).Failed()) {
            Log("Read TOCBLOCK %d failed", i);
            continue;
        }
        if (DecodeTocBlock(buf, tocs[i]).Failed()) {
            Log("TOCBLOCK signature %d failed", i);
            continue;
        }
        kept[i] = true;
        Log("TOC %d preloaded", i);
    }
    Log("Scanning database area");
    // The strict comparison from a best of 0 means a TOCBLOCK with sequence 0 is not chosen and a
    // tie goes to the lower index. Sequences 7, 9, 9 with the fourth copy unreadable select index
    // 1.
    int chosen = -1;
    uint64_t best = 0;
    for (int i = 0; i < 4; ++i) {
        if (!kept[i]) continue;
        Log("Sequence 2 = %x", uint32_t(tocs[i].sequence));
        if (tocs[i].sequence > best) {
            best = tocs[i].sequence;
            chosen = i;
        }
    }
    if (chosen < 0) {
        Log("No primary TOC selected");
        return Corrupted(d, "no valid TOCBLOCK");
    }
    Log("TOC %d selected as primary", chosen);
    const TocEntry* config = nullptr;
    const TocEntry* log = nullptr;
    for (const TocEntry& e : tocs[chosen].entries) {
        // The first matching entry of each kind wins. The pointers refer to the local tocs array,
        // so what is needed later is copied to the disk below.
        if (!config && IsConfigEntry(e)) config = &e;
        if (!log && IsLogEntry(e)) log = &e;
    }
    // Both areas must lie in the private region; the log area is rewritten
    // two sectors at a time.
    if (!log || !config || config->size == 0 || log->size < 2 ||
        !InsidePrivate(d, config->start, config->size) ||
        !InsidePrivate(d, log->start, log->size)) {
        Log("Error in primary TOC Block");
        return Corrupted(d, "TOCBLOCK names no usable config and log areas");
    }
    // TOCBLOCK entries count from the start of the private region, while the disk stores absolute
    // sectors: private start 1000 and config start 17 give 1017. The range check above has to use
    // the relative values.
    d.config_start = d.private_start + config->start;
    d.config_size = config->size;
    d.log_start = d.private_start + log->start;
    d.log_size = log->size;
    uint8_t vmdb_buf[kVmdbBufferSize] = {};
    if (ReadLdmSectors(d, d.config_start, vmdb_buf, 1).Failed()) {
        Log("Error read VMDB");
        return Corrupted(d, "VMDB unreadable");
    }
    Vmdb v;
    if (DecodeVmdb(vmdb_buf, v).Failed()) {
        Log("VMDB Signature failed");
        return Corrupted(d, "VMDB signature missing");
    }
    if (!v.VersionOk()) {
        Log("VMDB database version mismatch");
        d.type = LdmDiskType::kIncompatible;
        d.damage = "VMDB version is not 4.10";
        return Common::Error(COMMON_HERE, LdmErr::kIncompatible, "VMDB version is not 4.10");
    }
    // Stored before the consistency test, so that SelectPrimary can still compare the age of an
    // inconsistent disk.
    d.vmdb_timestamp = v.timestamp;
    if (v.consistency == 1) {
        d.db_state = LdmDbState::kValid;
        Log("Database is valid");
    } else {
        d.db_state = LdmDbState::kInconsistent;
        d.damage = "VMDB is marked inconsistent";
        Log("VMDB is inconsistent");
    }
    return Common::Error();
}

// Rebuilds the list from nothing, so it can be called again after the portions or the public range
// change. Dynamic-data and free portions of this disk are kept, each cut to the public region.
// With a public region of 1000 sectors from 63, a portion of 200 sectors from 0 ends at 199 and
// yields start 63, size 137.
void CalcPartitionalSpace(LdmDisk& d) {
    d.partitional.Clear();
    if (!d.computer) return;
    static const Guid data = GuidOf(kGptLdmDataType);
    // First sector after the public region. A sum that would overflow is held at the maximum
    // instead of wrapping to a small number that would exclude every portion.
    uint64_t pub_end =
        d.public_size > UINT64_MAX - d.public_start ? UINT64_MAX : d.public_start + d.public_size;
    for (const auto& [id, p] : d.computer->portions) {
        // Skipping empty sizes here also protects the size - 1 in the computation of the last
        // sector.
        if (!OnThisDisk(p, d) || p.size == 0) continue;
        bool take = (p.kind == LocationKind::kMbr && (p.empty || p.mbr_type == kMbrLdmType)) ||
                    (p.kind == LocationKind::kGpt && (p.empty || p.gpt_type == data));
        if (!take) continue;
        // Last sector of the portion, inclusive, held at the maximum on overflow like pub_end.
        // Note the mix: last and to are inclusive, pub_end is not, hence the pub_end - 1 and the +
        // 1 in the length.
        uint64_t last = p.size - 1 > UINT64_MAX - p.start ? UINT64_MAX : p.start + p.size - 1;
        if (last < d.public_start || p.start >= pub_end) continue;
        uint64_t from = p.start < d.public_start ? d.public_start : p.start;
        uint64_t to = last >= pub_end ? pub_end - 1 : last;
        d.partitional.AddHead(from, to - from + 1);
    }
}

Common::Error LoadLdmDatabase(const DiskMap& disks, const PortionMap& portions, LdmComputer& c) {
    SetLogging(false);
    Log("LDM start init");
    // Must come before detection: DetectDiskType and CalcPartitionalSpace look up the portions
    // through the disk's computer.
    c.portions = portions;
    for (const auto& [id, object] : disks) {
        if (!object) continue;
        LdmDisk* d = c.NewDisk(object);
        // The returned error is not needed, because type and damage on the disk carry the outcome
        // into the next loops.
        DetectDiskType(*d);
    }
    for (const auto& d : c.disks) {
        if (d->type != LdmDiskType::kDynamic) continue;
        if (Common::Error e = ReadPrivHead(*d); e.Failed()) {
            // The first reading succeeded moments ago (or failed without
            // yielding the disk's identity): either way its database cannot
            // be trusted.
            Log("LDM disk PRIVHEADs corrupted");
            d->type = LdmDiskType::kCorrupted;
            // The reason recorded by the first reading is kept; the second one is used only when
            // there is none.
            if (d->damage.empty()) d->damage = Reason(e);
        }
    }
    Log("Building List of Disk Groups");
    // Groups are made while the disks are walked; the walk is over a copy
    // of the list so that it sees every disk in list order.
    std::vector<LdmDisk*> order;
    for (const auto& d : c.disks) order.push_back(d.get());
    for (LdmDisk* d : order) {
        if (d->type != LdmDiskType::kDynamic) continue;
        Log("Calculate partitional space");
        // Done before the group is loaded, since PreprocessDisk logs this list and then asks for
        // the disk's free spaces.
        CalcPartitionalSpace(*d);
        Log("Calculate partitional space finish");
        LdmDiskGroup* g = c.GroupOfDisk(*d);
        // The first disk of a group gives it its GUIDs and name; later disks that match only join
        // it.
        if (!g) {
            g = c.NewGroup();
            g->host_guid = d->host_guid;
            g->group_guid = d->group_guid;
            g->name = d->group_name;
            Log("%s", Dashes(37).c_str());
            Log("Detect Disk Group = '%s'", g->name.c_str());
        }
        g->AddMember(d);
    }
    // Runs once all disks are sorted into groups, because choosing a primary needs every member
    // present.
    for (const auto& g : c.groups) LoadGroup(c, *g);
    // The lines stay off for everything above, so a new early return in this function would have
    // to switch them on again first.
    SetLogging(true);
    Log("------ Volumes Objects ------");
    for (const auto& v : c.volume_infos)
        Log("VOLUME: %08x: %x '%s'", v->number, uint32_t(v->rid), v->name.c_str());
    Log("LDM initialization complete");
    return Common::Error();
}

}  // namespace Fdisk
