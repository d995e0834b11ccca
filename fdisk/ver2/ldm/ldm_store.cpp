#include "fdisk/ver2/ldm/ldm_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_disk_lock.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_io.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "processor/byte_order.h"

using namespace Processor::Bytes;

namespace Fdisk::Ldm {
namespace {

Common::Error Fail(const char* trace, uint32_t number, const char* text) {
    Log("%s", trace);
    return Common::Error(COMMON_HERE, number, text);
}

Common::Error Chained(const char* trace, uint32_t number, const char* text,
                      const Common::Error& cause) {
    Common::Error e = Fail(trace, number, text);
    e.Chain(cause);
    return e;
}

uint64_t StoredSequence(const LdmDisk& d) {
    return GetBe64(d.privhead + 0x18);
}

Common::Error WriteVmdb(LdmDiskGroup& g, const Vmdb& v) {
    uint8_t sector[kSectorSize];
    std::memcpy(sector, g.vmdb, kSectorSize);
    if (Common::Error e = EncodeVmdb(v, sector); e.Failed()) return e;
    if (Common::Error e = WriteLdmSectors(*g.primary, g.primary->config_start, sector, 1);
        e.Failed())
        return Chained("PackAndStoreDB: Update VMDB failed", LdmErr::kIo, "VMDB not written", e);
    std::memcpy(g.vmdb, sector, kSectorSize);
    return Common::Error();
}

// The sequence, timestamp, TOC and log of a disk that received a database.
Common::Error StampDisk(LdmDisk& d, uint64_t sequence, uint64_t commit_id) {
    if (Common::Error e = UpdatePrivHeadTimestamp(d, 0, sequence); e.Failed()) return e;
    if (Common::Error e = UpdateTocBlocks(d, sequence); e.Failed()) return e;
    return UpdateKlog(d, commit_id);
}

}  // namespace

Common::Error PackAndStoreDB(LdmDiskGroup& g) {
    Log("PackAndStoreDB: Lock primary disk");
    if (!g.primary)
        return Fail("PackAndStoreDB: No primary disk in this dg, pack cancelled", LdmErr::kInternal,
                    "the disk group has no primary disk");
    if (!g.Writable())
        return Fail("PackAndStoreDB: database not read whole, not written",
                    LdmErr::kDatabaseCorrupted,
                    "the group's database was not read completely and is not written");
    Vmdb vmdb;
    if (Common::Error e = g.DecodedVmdb(vmdb); e.Failed()) return e;

    // Everything is packed and counted before the first write.
    Log("PackAndStoreDB: Pack database");
    uint64_t slots = 0;
    uint32_t volumes = 0, plexes = 0, subdisks = 0, disks = 0;
    for (const auto& r : g.records) {
        UpdateChildCounts(*r);
        const uint32_t n = MeasureRecord(*r);
        if (n == 0 || n > 0xFFFF)
            return Fail("PackAndStoreDB: record does not fit VBLK fragments", LdmErr::kNoRoom,
                        "a record does not fit the database");
        if (n != r->fragment_count) r->ResizeFragments(n);
        if (Common::Error e = PackRecord(*r); e.Failed()) return e;
        slots += n;
        volumes += r->IsVolume();
        plexes += r->IsPlex();
        subdisks += r->IsSubdisk();
        disks += r->IsDisk();
    }
    const uint64_t last = g.LastSlot();
    if (last < kFirstRecordSlot || slots > last - kFirstRecordSlot + 1)
        return Fail("PackAndStoreDB: records exceed the database", LdmErr::kNoRoom,
                    "the records do not fit the database");

    DiskLock lock(*g.primary);
    Vmdb during = vmdb;
    during.consistency = 0;
    if (Common::Error e = WriteVmdb(g, during); e.Failed()) return e;

    uint32_t slot = kFirstRecordSlot, number = 1;
    for (const auto& r : g.records) {
        for (uint32_t k = 0; k < r->fragment_count; ++k, ++slot) {
            uint8_t* frag = r->fragments.data() + size_t(k) * kSlotSize;
            EncodeVblkHeader({true, slot, number, uint16_t(k), uint16_t(r->fragment_count)}, frag);
            if (Common::Error e = WriteVBLK(g, slot, frag); e.Failed())
                return Chained("PackAndStoreDB: Error write VBLK", LdmErr::kIo,
                               "a VBLK was not written", e);
        }
        ++number;
    }
    Log("PackAndStoreDB: Zero Unused DB Area");
    const uint32_t used_end = slot;  // one past the last record slot
    for (; slot <= g.dirty_mark && slot <= last; ++slot) {
        uint8_t empty[kSlotSize] = {};
        EncodeVblkHeader({true, slot, 0, 0, 0}, empty);
        if (Common::Error e = WriteVBLK(g, slot, empty); e.Failed())
            return Chained("PackAndStoreDB: Error write VBLK", LdmErr::kIo,
                           "an unused VBLK was not cleared", e);
    }
    // Slots written now are cleared by the next, smaller store.
    if (used_end > 0 && used_end - 1 > g.dirty_mark) g.dirty_mark = used_end - 1;

    const uint64_t commit = g.LargestCommitId();
    vmdb.consistency = 1;
    vmdb.committed_log_id = vmdb.pending_log_id = commit;
    vmdb.committed_volumes = vmdb.pending_volumes = volumes;
    vmdb.committed_plexes = vmdb.pending_plexes = plexes;
    vmdb.committed_subdisks = vmdb.pending_subdisks = subdisks;
    vmdb.committed_disks = disks;
    vmdb.timestamp = FileTimeNow();
    if (Common::Error e = WriteVmdb(g, vmdb); e.Failed()) return e;
    if (Common::Error e = StampDisk(*g.primary, StoredSequence(*g.primary) + 1, commit); e.Failed())
        return e;
    Log("PackAndStoreDB: Unlock Primary disk");
    Log("PackAndStoreDB: Complete");
    return Common::Error();
}

Common::Error ReplicateDB(LdmDiskGroup& g, LdmDisk& target) {
    if (target.type != LdmDiskType::kDynamic)
        return Fail("ReplicateDB: target is not dynamic", LdmErr::kNotDynamicTarget,
                    "replication target is not dynamic");
    if (!g.primary)
        return Fail("ReplicateDB: no primary disk", LdmErr::kBadMagic,
                    "the disk group has no primary disk");
    if (&target == g.primary) return Common::Error();
    Log("ReplicateDB: Lock Target ldisk");
    DiskLock target_lock(target);
    Log("ReplicateDB: Lock Primary ldisk");
    DiskLock primary_lock(*g.primary);
    LdmDisk& p = *g.primary;
    const uint64_t n = std::min(p.config_size, target.config_size);
    Log("ReplicateDB: TransferLen = %x", unsigned(n));
    std::vector<uint8_t> sector(kSectorSize);
    for (uint64_t s = 0; s < n; ++s) {
        if (Common::Error e = ReadLdmSectors(p, p.config_start + s, sector.data(), 1); e.Failed())
            return Chained("ReplicateDB: Error read primary disk sector", LdmErr::kIo,
                           "the primary's database could not be read", e);
        if (Common::Error e = WriteLdmSectors(target, target.config_start + s, sector.data(), 1);
            e.Failed())
            return Chained("ReplicateDB: Error write target disk sector", LdmErr::kIo,
                           "the database was not copied", e);
    }
    if (target.config_size > p.config_size) {
        Log("ReplicateDB: Zero rest of unused area");
        for (uint64_t s = p.config_size; s < target.config_size; ++s) {
            std::memset(sector.data(), 0, kSectorSize);
            for (uint32_t k = 0; k < kSlotsPerSector; ++k)
                EncodeVblkHeader({true, uint32_t(s * kSlotsPerSector + k), 0, 0, 0},
                                 sector.data() + k * kSlotSize);
            if (Common::Error e =
                    WriteLdmSectors(target, target.config_start + s, sector.data(), 1);
                e.Failed())
                return Chained("ReplicateDB: Error write empty VBLK on target disk", LdmErr::kIo,
                               "the rest of the database was not cleared", e);
        }
    }
    Log("ReplicateDB: Update Disk Timestamp");
    // The primary's own flush already raised its sequence: the copies get
    // the same number.
    if (Common::Error e = StampDisk(target, StoredSequence(p), g.LargestCommitId()); e.Failed())
        return e;
    Log("ReplicateDB: Unlock Primary Disk");
    Log("ReplicateDB: Unlock Target Disk");
    return Common::Error();
}

Common::Error FlushDiskGroup(LdmDiskGroup& g) {
    // A group whose last disk was imported elsewhere has no disk left to
    // hold its database: there is nothing to write.
    if (!g.primary && g.disks.empty()) return Common::Error();
    if (Common::Error e = PackAndStoreDB(g); e.Failed()) return e;
    for (LdmDisk* d : g.disks) {
        // Stalled and missing members are not written: their own copy stays
        // until they are reactivated.
        if (d == g.primary || d->type != LdmDiskType::kDynamic) continue;
        if (Common::Error e = ReplicateDB(g, *d); e.Failed()) return e;
    }
    return Common::Error();
}

}  // namespace Fdisk::Ldm
