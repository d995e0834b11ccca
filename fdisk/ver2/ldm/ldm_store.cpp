#include "fdisk/ver2/ldm/ldm_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fdisk/ver2/ldm/ldm_bytes.h"
#include "fdisk/ver2/ldm/ldm_disk_lock.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_io.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"

namespace Fdisk::Ldm {
namespace {

Common::Error Because(uint64_t where, uint32_t number, const char* text,
                      const Common::Error& cause) {
    Common::Error out(where, number, text);
    out.Chain(cause);
    return out;
}

uint64_t PrivHeadSequence(const LdmDisk& d) {
    return GetBe64(d.privhead + 0x18);
}

void EmptySlot(uint32_t index, uint8_t slot[kSlotSize]) {
    std::memset(slot, 0, kSlotSize);
    VblkHeader h;
    h.sequence = index;
    EncodeVblkHeader(h, slot);
}

struct Counts {
    uint32_t volumes = 0, plexes = 0, subdisks = 0, disks = 0;
};

// Measures and packs every record into its own fragment buffer; nothing is
// written. Gives the slot after the last one the records take.
Common::Error PackRecords(LdmDiskGroup& g, uint64_t& end, Counts& counts) {
    end = kFirstRecordSlot;
    for (const auto& r : g.records) {
        UpdateChildCounts(*r);
        const uint32_t n = MeasureRecord(*r);
        if (n == 0)
            return Common::Error(COMMON_HERE, LdmErr::kParameter, "a record packs into no slot");
        // A stale tail of a longer earlier form must not be written back.
        if (!r->opaque) r->ResizeFragments(0);
        if (n != r->fragment_count) r->ResizeFragments(n);
        if (Common::Error e = PackRecord(*r); e.Failed()) {
            Log("PackAndStoreDB: Error pack record %s", r->name.c_str());
            return e;
        }
        end += n;
        if (r->IsVolume()) ++counts.volumes;
        if (r->IsPlex()) ++counts.plexes;
        if (r->IsSubdisk()) ++counts.subdisks;
        if (r->IsDisk()) ++counts.disks;
    }
    return Common::Error();
}

Common::Error WriteRecords(LdmDiskGroup& g) {
    uint32_t index = kFirstRecordSlot, group_number = 1;
    for (const auto& r : g.records) {
        for (uint32_t k = 0; k < r->fragment_count; ++k, ++index) {
            uint8_t* slot = r->fragments.data() + size_t(k) * kSlotSize;
            VblkHeader h;
            h.sequence = index;
            h.group = group_number;
            h.fragment_index = uint16_t(k);
            h.fragment_count = uint16_t(r->fragment_count);
            EncodeVblkHeader(h, slot);
            if (Common::Error e = WriteVBLK(g, index, slot); e.Failed()) {
                Log("PackAndStoreDB: Error write VBLK");
                return e;
            }
        }
        ++group_number;
    }
    return Common::Error();
}

Common::Error UpdateVmdb(LdmDiskGroup& g, const Counts& c, uint64_t commit_id) {
    Vmdb v;
    if (Common::Error e = g.DecodedVmdb(v); e.Failed()) return e;
    v.consistency = 1;
    v.committed_log_id = v.pending_log_id = commit_id;
    v.committed_volumes = v.pending_volumes = c.volumes;
    v.committed_plexes = v.pending_plexes = c.plexes;
    v.committed_subdisks = v.pending_subdisks = c.subdisks;
    v.committed_disks = c.disks;  // the pending disk count keeps its value
    v.timestamp = FileTimeNow();
    uint8_t sector[kSectorSize];
    std::memcpy(sector, g.vmdb, kSectorSize);
    if (Common::Error e = EncodeVmdb(v, sector); e.Failed()) return e;
    if (Common::Error e = WriteLdmSectors(*g.primary, g.primary->config_start, sector, 1);
        e.Failed()) {
        Log("PackAndStoreDB: Update VMDB failed");
        return Because(COMMON_HERE, LdmErr::kIo, "VMDB not written", e);
    }
    std::memcpy(g.vmdb, sector, kSectorSize);
    return Common::Error();
}

// PRIVHEAD copies, TOCBLOCKs and KLOG of one disk, after its database area.
Common::Error UpdateHeaders(LdmDisk& d, uint64_t sequence, uint64_t commit_id) {
    if (Common::Error e = UpdatePrivHeadTimestamp(d, 0, sequence); e.Failed()) return e;
    if (Common::Error e = UpdateTocBlocks(d, sequence); e.Failed()) return e;
    return UpdateKlog(d, commit_id);
}

}  // namespace

Common::Error PackAndStoreDB(LdmDiskGroup& g) {
    Log("PackAndStoreDB: Lock primary disk");
    if (!g.primary) {
        Log("PackAndStoreDB: No primary disk in this dg, pack cancelled");
        return Common::Error();
    }
    if (!g.Writable()) {
        Log("PackAndStoreDB: database not read completely, not written");
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted,
                             "the group's database was not read completely and is not written");
    }
    LdmDisk& primary = *g.primary;
    DiskLock lock(primary);
    Log("PackAndStoreDB: Pack database");

    uint64_t end = 0;
    Counts counts;
    if (Common::Error e = PackRecords(g, end, counts); e.Failed()) return e;
    const uint32_t last = g.LastSlot();
    if (end - 1 > last) {
        Log("PackAndStoreDB: database needs %llu slots, the area holds %u",
            static_cast<unsigned long long>(end - kFirstRecordSlot), last);
        return Common::Error(COMMON_HERE, LdmErr::kSlotRange,
                             "the records do not fit in the database area");
    }
    // The slots this store fills count as used from now on, even when the
    // store fails half-way: a later, shorter store must empty them too.
    const uint32_t used_until = std::min<uint32_t>(std::max<uint32_t>(g.dirty_mark, end - 1), last);
    g.dirty_mark = used_until;

    if (Common::Error e = WriteRecords(g); e.Failed()) return e;
    Log("PackAndStoreDB: Zero Unused DB Area");
    for (uint32_t i = uint32_t(end); i <= used_until; ++i) {
        uint8_t slot[kSlotSize];
        EmptySlot(i, slot);
        if (Common::Error e = WriteVBLK(g, i, slot); e.Failed()) {
            Log("PackAndStoreDB: Error write VBLK");
            return e;
        }
    }
    g.dirty_mark = uint32_t(end - 1);

    const uint64_t commit_id = g.LargestCommitId();
    if (Common::Error e = UpdateVmdb(g, counts, commit_id); e.Failed()) return e;
    if (Common::Error e = UpdateHeaders(primary, PrivHeadSequence(primary) + 1, commit_id);
        e.Failed())
        return e;
    Log("PackAndStoreDB: Unlock Primary disk");
    Log("PackAndStoreDB: Complete");
    return Common::Error();
}

Common::Error ReplicateDB(LdmDiskGroup& g, LdmDisk& target) {
    if (target.type != LdmDiskType::kDynamic)
        return Common::Error(COMMON_HERE, LdmErr::kNotDynamicTarget,
                             "the replication target is not a dynamic disk");
    if (&target == g.primary) return Common::Error();
    if (!g.primary)
        return Common::Error(COMMON_HERE, LdmErr::kBadMagic, "the disk group has no primary disk");
    LdmDisk& primary = *g.primary;
    Log("ReplicateDB: Lock Target ldisk");
    DiskLock target_lock(target);
    Log("ReplicateDB: Lock Primary ldisk");
    DiskLock primary_lock(primary);

    const uint64_t n = std::min(primary.config_size, target.config_size);
    Log("ReplicateDB: TransferLen = %llx", static_cast<unsigned long long>(n));
    // The whole area is read first: a target is written only from a copy
    // that could be read entire.
    std::vector<uint8_t> area(size_t(n) * kSectorSize);
    for (uint64_t s = 0; s < n; ++s) {
        if (Common::Error e =
                ReadLdmSectors(primary, primary.config_start + s, &area[size_t(s) * kSectorSize], 1);
            e.Failed()) {
            Log("ReplicateDB: Error read primary disk sector");
            return Because(COMMON_HERE, LdmErr::kIo, "primary database unreadable", e);
        }
    }
    for (uint64_t s = 0; s < n; ++s) {
        if (Common::Error e =
                WriteLdmSectors(target, target.config_start + s, &area[size_t(s) * kSectorSize], 1);
            e.Failed()) {
            Log("ReplicateDB: Error write target disk sector");
            return Because(COMMON_HERE, LdmErr::kIo, "database copy not written", e);
        }
    }
    if (target.config_size > primary.config_size) {
        Log("ReplicateDB: Zero rest of unused area");
        // Whole sectors of empty slots: each of the four slots is rewritten.
        for (uint64_t s = primary.config_size; s < target.config_size; ++s) {
            uint8_t sector[kSectorSize];
            for (uint32_t k = 0; k < kSlotsPerSector; ++k)
                EmptySlot(uint32_t(s * kSlotsPerSector + k), sector + k * kSlotSize);
            if (Common::Error e = WriteLdmSectors(target, target.config_start + s, sector, 1);
                e.Failed()) {
                Log("ReplicateDB: Error write empty VBLK on target disk");
                return Because(COMMON_HERE, LdmErr::kIo, "database copy not emptied", e);
            }
        }
    }
    Log("ReplicateDB: Update Disk Timestamp");
    // The primary's sequence number, which the store has just raised.
    if (Common::Error e = UpdateHeaders(target, PrivHeadSequence(primary), g.LargestCommitId());
        e.Failed())
        return e;
    Log("ReplicateDB: Unlock Primary Disk");
    Log("ReplicateDB: Unlock Target Disk");
    return Common::Error();
}

Common::Error FlushDiskGroup(LdmDiskGroup& g) {
    if (!g.primary) return Common::Error();
    if (Common::Error e = PackAndStoreDB(g); e.Failed()) {
        Log("FlushDiskGroup: database of dg '%s' not stored, not replicated", g.name.c_str());
        return e;
    }
    for (LdmDisk* d : g.disks) {
        if (d == g.primary) continue;
        if (d->type != LdmDiskType::kDynamic) {
            Log("FlushDiskGroup: disk %u is not dynamic, not replicated", d->DiskId());
            continue;
        }
        if (Common::Error e = ReplicateDB(g, *d); e.Failed()) return e;
    }
    return Common::Error();
}

}  // namespace Fdisk::Ldm
