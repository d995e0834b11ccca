/*
 * Moves sectors between a disk's device and memory and edits the database structures on it in
 * place. Sector traffic goes through Transfer, and the PRIVHEAD, TOC and KLOG updates share
 * Rewrite, which reads a sector, checks its magic, changes it and writes it back. ReadPrivHead
 * records where the copies of an MBR disk lie, so it has to succeed before those copies can be
 * updated. VBLK slots are reached through the group's primary disk and staged in the group's one
 * sector buffer, which the next slot access overwrites.
 */
#include "fdisk/ver2/ldm/ldm_io.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "fdisk/ver2/ldm/ldm_log.h"

namespace Fdisk::Ldm {
namespace {

Common::Error IoError(uint64_t where, const char* text) {
    return Common::Error(where, LdmErr::kIo, text);
}

// Runs one request in either direction. A single sector is staged in disk.sector_buffer, which
// such requests on the same disk share; a longer one hands the caller's buffer straight to the
// device.
Common::Error Transfer(LdmDisk& disk, int op, uint64_t first, void* buffer, uint64_t count) {
    if (count == 0) return Common::Error();
    SimpleDisk* dev = disk.Device();
    if (!dev) return IoError(COMMON_HERE, "the disk has no sector device");
    // The copies below move kSectorSize bytes per sector, so a device with another sector size is
    // refused before its buffer is touched.
    if (dev->SectorSize() != kSectorSize)
        return IoError(COMMON_HERE, "dynamic-disk databases are read on 512-byte sectors only");
    if (count == 1) {
        if (op == SimpleDisk::kWrite) std::memcpy(disk.sector_buffer, buffer, kSectorSize);
        Common::Error e = dev->IoOp(op, first, disk.sector_buffer, 1);
        // Copied only after a successful read, so a failed single-sector read leaves the caller's
        // buffer as it was.
        if (!e.Failed() && op == SimpleDisk::kRead)
            std::memcpy(buffer, disk.sector_buffer, kSectorSize);
        return e;
    }
    Common::Error e = dev->IoOp(op, first, buffer, count);
    if (!e.Failed()) return e;
    Log("Error read Ldm Disk");
    Common::Error out = IoError(COMMON_HERE, "dynamic-disk sector transfer failed");
    out.Chain(e);
    return out;
}

// Whether [start, start + size) lies inside [lo, lo + len).
bool Inside(uint64_t start, uint64_t size, uint64_t lo, uint64_t len) {
    // Compares differences instead of sums so that nothing wraps: the first two tests make both
    // subtractions valid. With lo 100 and len 50, one sector at 149 gives 49 <= 49 and is inside;
    // at 150 it gives 50 <= 49 and is not.
    return start >= lo && size <= len && start - lo <= len - size;
}

// The regions a PRIVHEAD names must fit the disk and must not overlap:
// volumes are allocated in the public region, so a public region over the
// private one would let them overwrite the database.
Common::Error CheckRegions(const PrivHead& p, uint64_t disk_sectors) {
    auto corrupt = [](const char* why) {
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted, why);
    };
    if (p.private_size == 0) return corrupt("PRIVHEAD names an empty private region");
    // Must precede the overlap test, whose sums could otherwise wrap and make overlapping regions
    // look apart.
    if (p.private_size > UINT64_MAX - p.private_start ||
        p.public_size > UINT64_MAX - p.public_start)
        return corrupt("PRIVHEAD regions run past the sector range");
    // A size of 0 means the disk's length is unknown; the bounds are then skipped, but the overlap
    // test still applies.
    if (disk_sectors) {
        if (!Inside(p.private_start, p.private_size, 0, disk_sectors))
            return corrupt("PRIVHEAD private region lies outside the disk");
        if (!Inside(p.public_start, p.public_size, 0, disk_sectors))
            return corrupt("PRIVHEAD public region lies outside the disk");
    }
    // Regions may touch: a public region of 1000 sectors at 63 ends where a private region at 1063
    // begins, and passes.
    bool apart = p.public_start + p.public_size <= p.private_start ||
                 p.private_start + p.private_size <= p.public_start;
    // An empty public region covers no sector, so its position cannot conflict with the private
    // one.
    if (p.public_size && !apart)
        return corrupt("PRIVHEAD public region overlaps the private region");
    return Common::Error();
}

// Gives 0 for a disk without a device, which CheckRegions takes as an unknown length.
uint64_t DiskSectors(LdmDisk& disk) {
    SimpleDisk* dev = disk.Device();
    return dev ? dev->SectorCount() : 0;
}

bool InPrivateRegion(const LdmDisk& d, uint64_t sector) {
    return Inside(sector, 1, d.private_start, d.private_size);
}

// Reads one sector that must hold the structure has() recognises, lets
// change() alter it and writes it back; false when it was not rewritten.
template <class Has, class Change>
bool Rewrite(LdmDisk& disk, uint64_t sector, Has has, Change change, const char* read_text,
             const char* write_text) {
    uint8_t buf[kSectorSize];
    // The order matters: has() may look at buf only once the read has filled it.
    if (ReadLdmSectors(disk, sector, buf, 1).Failed() || !has(buf)) {
        Log("%s", read_text);
        return false;
    }
    change(buf);
    if (WriteLdmSectors(disk, sector, buf, 1).Failed()) {
        Log("%s", write_text);
        return false;
    }
    return true;
}

// Turns a count of failed copies into one error; where is passed in so that the error carries the
// calling function's position.
Common::Error Summary(uint64_t where, int failed, const char* text) {
    return failed ? IoError(where, text) : Common::Error();
}

}  // namespace

Common::Error ReadLdmSectors(LdmDisk& disk, uint64_t first, void* buffer, uint64_t count) {
    return Transfer(disk, SimpleDisk::kRead, first, buffer, count);
}

// The cast only fits Transfer's signature, which takes one pointer type for both directions; for a
// single sector, a write just copies from the buffer.
Common::Error WriteLdmSectors(LdmDisk& disk, uint64_t first, const void* buffer, uint64_t count) {
    return Transfer(disk, SimpleDisk::kWrite, first, const_cast<void*>(buffer), count);
}

namespace {

// Reads one PRIVHEAD copy and checks its magic and the regions it names.
Common::Error ReadPrivHeadCopy(LdmDisk& disk, uint64_t sector, uint8_t buf[512], PrivHead& head,
                               const char* unreadable, const char* no_magic) {
    if (Common::Error e = ReadLdmSectors(disk, sector, buf, 1); e.Failed()) {
        Log("%s", unreadable);
        Common::Error out = IoError(COMMON_HERE, "PRIVHEAD unreadable");
        out.Chain(e);
        return out;
    }
    // The magic is checked before the regions, since the numbers in head mean nothing in a sector
    // that is no PRIVHEAD.
    if (DecodePrivHead(buf, head).Failed()) {
        Log("%s", no_magic);
        return Common::Error(COMMON_HERE, LdmErr::kBadMagic, "PRIVHEAD signature missing");
    }
    if (Common::Error e = CheckRegions(head, DiskSectors(disk)); e.Failed()) {
        Log("ReadPrivHead: %s", "PRIVHEAD regions do not fit the disk");
        return e;
    }
    return Common::Error();
}

// Saturates instead of wrapping round to a low sector. A region whose end fits in 64 bits cannot
// contain UINT64_MAX, so PrivHeadPlace later refuses such a copy.
uint64_t Relative(uint64_t base, uint64_t offset) {
    return offset > UINT64_MAX - base ? UINT64_MAX : base + offset;
}

}  // namespace

// On a GPT disk the caller must have set private_start and private_size already, because the first
// copy is looked for in the last sector of that region.
Common::Error ReadPrivHead(LdmDisk& disk) {
    uint64_t first = kMbrPrivHeadSector;
    if (disk.gpt) {
        if (disk.private_size == 0 || disk.private_size > UINT64_MAX - disk.private_start)
            return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted,
                                 "LDM metadata partition has no sectors");
        first = disk.private_start + disk.private_size - 1;
    }
    uint8_t buf[kSectorSize], last[kSectorSize];
    PrivHead head, kept;
    // The texts say "sector 6" on GPT disks too.
    if (Common::Error e = ReadPrivHeadCopy(disk, first, buf, head,
                                           "ReadPrivHead: Load PRIVHEAD at sector 6 error",
                                           "ReadPrivHead: Sector 6 PRIVHEAD signature failed");
        e.Failed())
        return e;
    // The second position comes from the first copy. CheckRegions has already shown that its
    // private region is not empty and its end does not wrap, so the sum less 1 is a valid sector
    // number.
    if (Common::Error e = ReadPrivHeadCopy(disk, head.private_start + head.private_size - 1, last,
                                           kept, "ReadPrivHead: Load PRIVHEAD at end of DB error",
                                           "ReadPrivHead: End DB PRIVHEAD signature failed");
        e.Failed())
        return e;
    // The disk's PRIVHEAD fields are set only now that both copies have passed, so a failure above
    // leaves their earlier values in place. The copy positions come from the first copy, the kept
    // bytes from the last.
    disk.privhead_sector = first;
    disk.privhead_copy0 = Relative(head.private_start, head.copy0_offset);
    disk.privhead_copy1 = Relative(head.private_start, head.copy1_offset);
    std::memcpy(disk.privhead, last, kSectorSize);
    Log("ReadPrivHead: success");
    return Common::Error();
}

// On a GPT disk only s[0] and s[1] are filled, so callers must stop at the returned count.
int PrivHeadCopies(const LdmDisk& d, uint64_t s[3]) {
    if (d.gpt) {
        uint64_t end = d.private_start + d.private_size;
        // A region shorter than 192 sectors gets UINT64_MAX rather than a wrapped difference. With
        // private_start 34 and private_size 2048 the end is 2082 and the copies are at 1890 and
        // 2081.
        s[0] = d.private_size >= 192 ? end - 192 : UINT64_MAX;
        s[1] = end - 1;
        return 2;
    }
    s[0] = d.privhead_copy0;
    s[1] = d.privhead_copy1;
    s[2] = kMbrPrivHeadSector;
    return 3;
}

namespace {

// A copy may be rewritten only where a copy belongs: inside the private
// region, or at sector 6 of an MBR disk.
bool PrivHeadPlace(const LdmDisk& d, uint64_t sector) {
    return InPrivateRegion(d, sector) || (!d.gpt && sector == kMbrPrivHeadSector);
}

// Applies change to every PRIVHEAD copy of the disk; gives the number of
// copies and of those not rewritten.
template <class Change>
std::pair<int, int> RewritePrivHeads(LdmDisk& disk, Change change, const char* read_text,
                                     const char* write_text) {
    uint64_t sectors[3];
    int n = PrivHeadCopies(disk, sectors), failed = 0;
    for (int i = 0; i < n; ++i) {
        // Checked before any transfer: a misplaced copy is counted as failed and its sector is
        // neither read nor written.
        if (!PrivHeadPlace(disk, sectors[i])) {
            Log("%s", read_text);
            ++failed;
        } else if (!Rewrite(disk, sectors[i], HasPrivHeadMagic, change, read_text, write_text)) {
            ++failed;
        }
    }
    return {n, failed};
}

}  // namespace

Common::Error UpdatePrivHeadTimestamp(LdmDisk& disk, uint64_t timestamp, uint64_t sequence) {
    // Zero asks for the current time. It is taken once, before the loop, so that all copies carry
    // the same stamp.
    if (timestamp == 0) timestamp = FileTimeNow();
    auto change = [&](uint8_t* s) { PatchPrivHeadTimestamp(s, timestamp, sequence); };
    auto [n, failed] = RewritePrivHeads(disk, change, "Error read PRIVHEAD for update timestamp",
                                        "Error write PRIVHEAD for update timestamp");
    // The kept copy follows the disk once any copy on it changed.
    if (failed < n) change(disk.privhead);
    return Summary(COMMON_HERE, failed, "not every PRIVHEAD copy was updated");
}

Common::Error FinalImportForeignDisk(const LdmDiskGroup& target, LdmDisk& disk) {
    // Refuse texts that do not fit before anything is written.
    uint8_t probe[kSectorSize] = {};
    if (Common::Error e =
            PatchPrivHeadGroup(probe, target.host_guid, target.group_guid, target.name);
        e.Failed())
        return e;
    // The result can be dropped here because the probe has already accepted the same texts.
    auto change = [&](uint8_t* s) {
        PatchPrivHeadGroup(s, target.host_guid, target.group_guid, target.name);
    };
    // The lock is held over all copies; nothing between here and Unlock returns early.
    if (disk.object) disk.object->Lock();
    int failed = RewritePrivHeads(disk, change, "FinalImportForeignDisk: error read PRIVHEAD",
                                  "FinalImportForeignDisk: error write PRIVHEAD")
                     .second;
    if (disk.object) disk.object->Unlock();
    // Changed even when copies failed, unlike in UpdatePrivHeadTimestamp: ImportForeignDisks moves
    // the disk to the target group in either case, and the kept copy has to agree with that.
    change(disk.privhead);
    return Summary(COMMON_HERE, failed, "not every PRIVHEAD copy names the new group");
}

// Patches the same sequence into each of the four blocks; one that fails is counted and the loop
// goes on to the next.
Common::Error UpdateTocBlocks(LdmDisk& disk, uint64_t sequence) {
    int failed = 0;
    for (int i = 0; i < 4; ++i) {
        // The offsets count from the start of the private region, so the sum is a sector of the
        // disk.
        uint64_t sector = disk.private_start + kTocOffsets[i];
        char read_text[32], write_text[32];
        std::snprintf(read_text, sizeof read_text, "Error read TOC %d", i);
        std::snprintf(write_text, sizeof write_text, "Error write TOC %d", i);
        if (!InPrivateRegion(disk, sector)) {
            Log("%s", read_text);
            ++failed;
            continue;
        }
        if (!Rewrite(
                disk, sector, HasTocMagic, [&](uint8_t* s) { PatchTocSequence(s, sequence); },
                read_text, write_text))
            ++failed;
    }
    return Summary(COMMON_HERE, failed, "not every TOCBLOCK was updated");
}

// Works on the first two sectors of the log. Here log_start is used as a sector of the whole disk,
// not as an offset into the private region.
Common::Error UpdateKlog(LdmDisk& disk, uint64_t commit_id) {
    int failed = 0;
    for (uint64_t i = 0; i < 2; ++i) {
        uint64_t sector = disk.log_start + i;
        // A log of one sector makes the second round count as failed, so the call then reports an
        // error even if the first sector was updated.
        if (i >= disk.log_size || !InPrivateRegion(disk, sector)) {
            Log("Error read KLOG");
            ++failed;
            continue;
        }
        auto is_klog = [](const uint8_t* s) { return std::memcmp(s, "KLOG", 4) == 0; };
        if (!Rewrite(
                disk, sector, is_klog, [&](uint8_t* s) { UpdateKlogSector(s, commit_id); },
                "Error read KLOG", "Error write KLOG"))
            ++failed;
    }
    return Summary(COMMON_HERE, failed, "not every KLOG sector was updated");
}

namespace {

// Tests the primary first, as both callers dereference it once this succeeds. The writing flag
// affects only what is logged, not the outcome.
Common::Error CheckSlot(const LdmDiskGroup& g, uint32_t slot, bool writing) {
    if (!g.primary)
        return Common::Error(COMMON_HERE, LdmErr::kInternal, "the disk group has no primary disk");
    if (slot < kFirstRecordSlot) {
        if (writing) Log("WriteVBLK: Invalid VBLK index (less 4)");
        return Common::Error(COMMON_HERE, LdmErr::kSlotRange, "VBLK slot below 4");
    }
    if (slot > g.LastSlot()) {
        if (writing) Log("WriteVBLK: Invalid VBLK index (out of range)");
        return Common::Error(COMMON_HERE, LdmErr::kSlotRange, "VBLK slot beyond the database");
    }
    return Common::Error();
}

}  // namespace

Common::Error ReadVBLK(LdmDiskGroup& g, uint32_t slot, uint8_t out[128]) {
    if (Common::Error e = CheckSlot(g, slot, false); e.Failed()) return e;
    // Slots are numbered from config_start, including those below the first record slot. With four
    // 128-byte slots to a sector, slot 6 lies in sector config_start + 1 at byte 256.
    uint64_t sector = g.primary->config_start + slot / kSlotsPerSector;
    if (Common::Error e = ReadLdmSectors(*g.primary, sector, g.sector_buffer, 1); e.Failed()) {
        Common::Error out_err = IoError(COMMON_HERE, "VBLK unreadable");
        out_err.Chain(e);
        return out_err;
    }
    std::memcpy(out, g.sector_buffer + (slot % kSlotsPerSector) * kSlotSize, kSlotSize);
    return Common::Error();
}

Common::Error WriteVBLK(LdmDiskGroup& g, uint32_t slot, const uint8_t in[128]) {
    // A group without a primary passes this test on purpose, so that CheckSlot reports the missing
    // disk instead of a corrupted database.
    if (!g.Writable() && g.primary) {
        Log("WriteVBLK: database not read completely, not written");
        return Common::Error(COMMON_HERE, LdmErr::kDatabaseCorrupted,
                             "the group's database was not read completely and is not written");
    }
    if (Common::Error e = CheckSlot(g, slot, true); e.Failed()) return e;
    uint64_t sector = g.primary->config_start + slot / kSlotsPerSector;
    // The sector also holds neighbouring slots, so it is read first and written back with only
    // this slot's bytes replaced.
    if (Common::Error e = ReadLdmSectors(*g.primary, sector, g.sector_buffer, 1); e.Failed()) {
        Log("WriteVBLK: Error read VBLK");
        Common::Error out = IoError(COMMON_HERE, "VBLK sector unreadable");
        out.Chain(e);
        return out;
    }
    std::memcpy(g.sector_buffer + (slot % kSlotsPerSector) * kSlotSize, in, kSlotSize);
    if (Common::Error e = WriteLdmSectors(*g.primary, sector, g.sector_buffer, 1); e.Failed()) {
        Log("WriteVBLK: Error write VBLK");
        Common::Error out = IoError(COMMON_HERE, "VBLK sector not written");
        out.Chain(e);
        return out;
    }
    return Common::Error();
}

// Scans slot by slot and returns the first match, reading a sector again for each slot in it. The
// wider signed result keeps -1 apart from any slot number.
int64_t FindVBLK(LdmDiskGroup& g, uint32_t group_number, uint16_t fragment_index) {
    uint32_t last = g.LastSlot();
    for (uint32_t slot = kFirstRecordSlot; slot <= last; ++slot) {
        uint8_t buf[kSlotSize];
        // An unreadable slot is logged and passed over, so -1 can also mean that the fragment lies
        // in a slot that could not be read.
        if (ReadVBLK(g, slot, buf).Failed()) {
            LogEvent(LdmErr::kIo, "I/O error read VBLK (slot %u)", slot);
            continue;
        }
        VblkHeader h = DecodeVblkHeader(buf);
        // A slot with a fragment count of 0 is never a match, even if its group number and index
        // agree.
        if (h.magic && h.fragment_count != 0 && h.group == group_number &&
            h.fragment_index == fragment_index)
            return slot;
    }
    return -1;
}

}  // namespace Fdisk::Ldm
