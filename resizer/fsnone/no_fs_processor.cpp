/*
 * Copies, moves, wipes and repairs a volume as a plain run of sectors, without interpreting
 * anything but its boot sector. CalculateParameters or SetVolumeInfo first settles the size in
 * target sectors and whether the boot sector needs patching; Resize and FinishRestore then act on
 * that stored state. Resize patches in place, copies backwards or copies forwards, and a forward
 * copy passes its filled buffers through QueuedWriter, which writes them directly or on a worker
 * thread. The boot sector is patched in memory before its chunk is written. Marked sectors are
 * relocated last, because that step reads the target back.
 */
#include "resizer/fsnone/no_fs_processor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "processor/byte_order.h"
#include "resizer/backup/job_queue.h"
#include "resizer/generic/block_copier.h"
#include "resizer/processor_factory.h"
#include "resizer/sector_buffer.h"
#include "storage/simple_disk.h"

namespace resizer {

namespace {

constexpr uint32_t kGeometryOffset = 0x18;
constexpr uint32_t kHiddenOffset = 0x1C;

// One quarter of the transfer buffer, posted to the writer.
struct Slot {
    uint8_t* buffer = nullptr;
    uint64_t capacity = 0;  // sectors of the larger size
    uint64_t first = 0;     // target sector
    uint64_t count = 0;     // target sectors
};

struct SlotJob : JobQueue::Job {
    explicit SlotJob(const Slot& s) : slot(s) {}
    Slot slot;
};

// Writes one slot on the worker and reports progress; the slots belong to
// the writer, so nothing is freed here. One worker: it does not clone.
class WriteThread final : public JobQueue::Thread {
public:
    explicit WriteThread(FSProcessor& target) : target_(target) {}
    void Run(std::unique_ptr<JobQueue::Job> job) override {
        const Slot& s = static_cast<SlotJob&>(*job).slot;
        target_.WriteSectors(s.first, s.count, s.buffer);
        target_.ReportProgress();
    }

private:
    FSProcessor& target_;
};

// The write side of one Resize: one slot and direct writes on one disk,
// four rotating slots and a writer thread between two.
class QueuedWriter {
public:
    // The capacity is counted in units of the larger sector size and unit_bytes is that size, so
    // each slot begins on a boundary both disks accept. The slots only point into the caller's
    // buffer, which must outlive the writer.
    QueuedWriter(FSProcessor& target, uint8_t* buffer, uint64_t capacity, uint32_t unit_bytes,
                 bool threaded)
        : target_(target) {
        if (!threaded) {
            slots_[0] = Slot{buffer, capacity, 0, 0};
            return;
        }
        const std::array<uint64_t, 4> caps = QuarterCapacities(capacity);
        for (size_t i = 0; i < 4; ++i) {
            slots_[i] = Slot{buffer, caps[i], 0, 0};
            buffer += caps[i] * unit_bytes;
        }
        // Two waiting jobs, one being written and one slot being filled make four, so the rotation
        // never returns to a slot whose data is still to be written.
        queue_ = std::make_unique<JobQueue>(std::make_unique<WriteThread>(target), 2);
    }

    Slot& Current() { return slots_[current_]; }

    // Takes the position and count in target sectors, whatever unit the slot was filled in. The
    // job carries its own copy of the Slot but shares the buffer, so the caller must fetch
    // Current() again before reading more.
    void HandOver(uint64_t first, uint64_t count) {
        Slot& s = slots_[current_];
        s.first = first;
        s.count = count;
        if (!queue_) {
            target_.WriteSectors(first, count, s.buffer);
            target_.ReportProgress();
            return;
        }
        queue_->Push(std::make_unique<SlotJob>(s));
        current_ = (current_ + 1) % 4;
    }

    // Has to run before Resize compares the sector count or reads the target back, since queued
    // slots may still be unwritten until then.
    void Finish() {
        if (queue_) queue_->Finish(true);
    }

private:
    FSProcessor& target_;
    std::array<Slot, 4> slots_{};
    std::unique_ptr<JobQueue> queue_;
    uint32_t current_ = 0;
};

std::unique_ptr<FSProcessor> MakeNoFSProcessor() {
    return std::make_unique<NoFSProcessor>();
}

}  // namespace

void RegisterNoFSProcessor() {
    ResizerFactoryTable::Set(kFsNone, &MakeNoFSProcessor);
}

// The base class starts with one directory; a volume treated as bare sectors has none to count.
NoFSProcessor::NoFSProcessor() {
    directoryCount_ = 0;
}

// In 512-byte sectors this gives 8192, in 4096-byte sectors 1024, both 4 MiB. The floor of 64
// takes over only for sectors above 65536 bytes. The size must not be 0.
uint64_t NoFSProcessor::TransferSectors(uint32_t larger_sector_size) {
    return std::max<uint64_t>(64, 4194304 / larger_sector_size);
}

// Needs no I/O: the size already set is the answer, and any content is accepted.
uint64_t NoFSProcessor::ReadSuperblock() {
    blockCount_ = fsSectors_;
    return fsSectors_;
}

// The comparison comes first because the subtraction is unsigned and would wrap for a base beyond
// the volume's start. With a start of 2048 and a base of 63 the value is 1985. A value that does
// not fit is only recorded here; the callers refuse it when a boot sector is to be patched.
void NoFSProcessor::SetHiddenSectors(const FormatParameters& p) {
    hiddenValid_ = firstSector_ >= p.hiddenBase && firstSector_ - p.hiddenBase <= UINT32_MAX;
    hiddenSectors_ = hiddenValid_ ? firstSector_ - p.hiddenBase : 0;
}

// On entry fsSectors_ holds the room available; on return it holds what the copy will fill, in
// target sectors.
void NoFSProcessor::CalculateParameters(const FormatParameters& p, FSProcessor* source) {
    if (p.forcedBlockSize > 1) Raise(COMMON_HERE, Err::FormatImpossible);
    if (!source) {
        if (p.minimal) fsSectors_ = 1;
        freeBlocks_ = fsSectors_;
    } else {
        const uint32_t t = sectorSize_, s = source->SectorSize();
        if (t == 0 || s == 0) Raise(COMMON_HERE, Err::ResizeImpossible);
        if (t >= s) {
            if (t % s != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
            const uint64_t r = t / s;
            // Rounds up without adding to the sector count first: 17 source sectors of 512 bytes
            // going to 4096-byte sectors give 16 / 8 + 1 = 3.
            const uint64_t n = (source->FsSectors() - 1) / r + 1;
            if (n > fsSectors_) Raise(COMMON_HERE, Err::ResizeImpossible);
            fsSectors_ = n;
        } else {
            if (s % t != 0) Raise(COMMON_HERE, Err::ResizeImpossible);
            const uint64_t r = s / t;
            // Dividing the room instead of multiplying the source size keeps the test free of
            // overflow: 799 sectors of 512 bytes hold only 99 of 4096, so a source of 100 is
            // refused.
            if (fsSectors_ / r < source->FsSectors()) Raise(COMMON_HERE, Err::ResizeImpossible);
            fsSectors_ = source->FsSectors() * r;
        }
        // The copy carries the source's boot sector along, so the source decides whether it needs
        // patching. A source of type 0 passes on what it learned from its own recorded type.
        if (source->GetType() == kFsNone) {
            bootPatch_ = static_cast<const NoFSProcessor*>(source)->bootPatch_;
        } else if (BootType(source->GetType())) {
            bootPatch_ = true;
        }
    }
    blockCount_ = fsSectors_;
    SetHiddenSectors(p);
    // The boot sector keeps the value in 32 bits: refused here, before
    // anything is written.
    if (bootPatch_ && !hiddenValid_) Raise(COMMON_HERE, Err::ResizeImpossible);
}

// One little-endian write fills two 16-bit fields, sectors per track at 0x18 and heads at 0x1A: 63
// and 255 become the bytes 3F 00 FF 00. The hidden value is cut to 32 bits, so callers check its
// range beforehand.
void NoFSProcessor::PatchBuffer(uint8_t* sector, uint64_t hidden) const {
    Processor::Bytes::PutLe32(sector + kGeometryOffset, GetGeometry());
    Processor::Bytes::PutLe32(sector + kHiddenOffset, uint32_t(hidden));
}

namespace {

// Needs 512 readable bytes. Besides the end signature, the first byte must be an x86 jump opcode.
bool IsBootSector(const uint8_t* b) {
    return b[510] == 0x55 && b[511] == 0xAA && (b[0] == 0xE9 || b[0] == 0xEB);
}

// Byte offset of a FAT32 volume's backup boot sector, 0 when the boot
// sector names none. Its fields are read from the volume, so each is
// checked before use.
uint64_t FatBackupOffset(const uint8_t* boot) {
    if (!IsBootSector(boot) || std::memcmp(boot + 0x52, "FAT32   ", 8) != 0) return 0;
    const uint32_t bytes_per_sector = Processor::Bytes::GetLe16(boot + 0x0B);
    const uint32_t reserved = Processor::Bytes::GetLe16(boot + 0x0E);
    const uint32_t backup = Processor::Bytes::GetLe16(boot + 0x32);
    // Accepts only powers of two from 512 to 4096; a power of two shares no bit with the number
    // one below it.
    if (bytes_per_sector < 512 || bytes_per_sector > 4096 ||
        (bytes_per_sector & (bytes_per_sector - 1)) != 0)
        return 0;
    // A backup at sector 0 would be the primary itself, and one past the reserved area would lie
    // in file-system data. Sector 6 with 512-byte sectors gives offset 3072.
    if (backup == 0 || backup >= reserved) return 0;
    return uint64_t(backup) * bytes_per_sector;
}

}  // namespace

// The chunk must start at sector 0 of the volume and hold at least 512 bytes.
void NoFSProcessor::PatchChunk(uint8_t* chunk, uint64_t bytes) const {
    const uint64_t backup = FatBackupOffset(chunk);
    PatchBuffer(chunk, hiddenSectors_);
    // The backup copy of a FAT32 boot sector gets the same fields, so that
    // the two keep agreeing.
    if (backup != 0 && backup + 512 <= bytes && IsBootSector(chunk + backup))
        PatchBuffer(chunk + backup, hiddenSectors_);
}

void NoFSProcessor::PatchOnDisk() {
    if (!bootPatch_) return;
    if (!hiddenValid_) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    SectorBuffer sector(sectorSize_, sectorSize_);
    ReadSectors(0, 1, sector.Data());
    const uint64_t backup = FatBackupOffset(sector.Data());
    PatchChunk(sector.Data(), sectorSize_);
    WriteSectors(0, 1, sector.Data());
    // With 4096-byte sectors a backup at offset 3072 shares sector 0 and PatchChunk has already
    // handled it. With 512-byte sectors it lies in sector 6, which needs its own read and write.
    if (backup >= sectorSize_ && backup / sectorSize_ < fsSectors_) {
        const uint64_t at = backup / sectorSize_;
        ReadSectors(at, 1, sector.Data());
        uint8_t* copy = sector.Data() + backup % sectorSize_;
        if (backup % sectorSize_ + 512 <= sectorSize_ && IsBootSector(copy)) {
            PatchBuffer(copy, hiddenSectors_);
            WriteSectors(at, 1, sector.Data());
        }
    }
}

// The hidden value is worked out again because it depends on where the volume now starts. Whether
// anything is patched follows from the type SetVolumeInfo saw.
void NoFSProcessor::FinishRestore(const FormatParameters& p) {
    SetHiddenSectors(p);
    if (!p.keepBootSector) PatchOnDisk();
}

void NoFSProcessor::SetVolumeInfo(const VolumeInfo& d) {
    if (d.partitionSectors == 0 || d.sectorSize == 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid FS NONE partition information");
    fsSectors_ = d.partitionSectors;
    sectorSize_ = d.sectorSize;
    if (disk_ && disk_->SectorSize() != d.sectorSize) {
        // Placed on a disk of another sector size: transfers must use the
        // disk's, so the size is expressed in its sectors (rounded up).
        const uint64_t bytes = d.partitionSectors * uint64_t(d.sectorSize);
        sectorSize_ = disk_->SectorSize();
        // For example, 1001 sectors of 512 bytes are 512512 bytes, which take 126 sectors of 4096.
        fsSectors_ = (bytes + sectorSize_ - 1) / sectorSize_;
    }
    if (BootType(d.type)) bootPatch_ = true;
    blockCount_ = fsSectors_;
}

void NoFSProcessor::Resize(FSProcessor& source) {
    const bool same_disk = disk_ && disk_ == source.Disk();
    if (same_disk && firstSector_ == source.FirstSector()) {
        PatchOnDisk();
        RelocateMarkedSectors(source);
        return;
    }
    // The boot sector and a relocated marked boot sector get 32-bit
    // fields: refuse before copying when their values do not fit.
    if (bootPatch_ &&
        (!hiddenValid_ || (source.MarkedSectors()[0] != 0 && firstSector_ > UINT32_MAX)))
        Raise(COMMON_HERE, Err::ResizeImpossible);
    if (Overlaps(*this, source)) {
        // Reads go through the source and writes through this processor, each with its own cancel
        // flag, so both must be switched off.
        DisableCancel();
        source.DisableCancel();
    }
    // Aligning to the larger sector size makes the one buffer valid for transfers on either disk.
    const uint32_t m = std::max(sectorSize_, source.SectorSize());
    // Between two disks each of the four slots is a whole transfer of its
    // own, so that every write is as large as on one disk.
    const bool threaded = disk_ != source.Disk();
    const uint64_t b = TransferSectors(m) * (threaded ? 4 : 1);
    SectorBuffer buffer(size_t(b * m), m);
    StartProgress(fsSectors_);
    if (same_disk && firstSector_ > source.FirstSector() &&
        firstSector_ < source.FirstSector() + fsSectors_)
        CopyBackwards(source, buffer.Data(), b);
    else
        CopyForwards(source, buffer.Data(), b);
    // Checked before the marked sectors are relocated, since that step may write one more sector
    // than was announced.
    CheckCopiedCount();
    RelocateMarkedSectors(source);
}

// With 20000 sectors and a capacity of 8192 the chunks start at 11808, 3616 and 0. Each write
// lands only on source sectors that were already read, because the target lies above the source.
void NoFSProcessor::CopyBackwards(FSProcessor& source, uint8_t* buffer, uint64_t capacity) {
    // One disk, so one sector size.
    uint64_t remaining = fsSectors_;
    while (remaining > 0) {
        const uint64_t n = std::min(capacity, remaining);
        remaining -= n;
        source.ReadSectors(remaining, n, buffer);
        if (remaining == 0 && bootPatch_) PatchChunk(buffer, n * sectorSize_);
        WriteSectors(remaining, n, buffer);
        ReportProgress();
    }
}

// Positions advance in sectors of the larger size, so every chunk is whole sectors on both sides.
// From 4096 to 512 bytes, source position 1024 is handed over as target sector 8192.
void NoFSProcessor::CopyForwards(FSProcessor& source, uint8_t* buffer, uint64_t capacity) {
    const uint32_t s = source.SectorSize(), t = sectorSize_;
    const bool threaded = disk_ != source.Disk();
    QueuedWriter writer(*this, buffer, capacity, std::max(s, t), threaded);
    const uint64_t source_sectors = source.FsSectors();
    if (s >= t) {
        const uint64_t r = s / t;
        for (uint64_t p = 0; p < source_sectors;) {
            Slot& slot = writer.Current();
            const uint64_t n = std::min(slot.capacity, source_sectors - p);
            source.ReadSectors(p, n, slot.buffer);
            if (p == 0 && bootPatch_) PatchChunk(slot.buffer, n * s);
            writer.HandOver(r * p, r * n);
            p += n;
        }
    } else {
        const uint64_t r = t / s;
        for (uint64_t p = 0; p < fsSectors_;) {
            Slot& slot = writer.Current();
            const uint64_t n = std::min(slot.capacity, fsSectors_ - p);
            // True only for a chunk that reaches a partly filled last sector. With 17 source
            // sectors of 512 bytes and 3 target sectors of 4096, 3 exceeds 17 / 8 = 2, so 17
            // sectors are read and the other 7 are zeroed.
            if (p + n > source_sectors / r) {
                // The last target sector is only partly covered by the
                // source: the rest of it is zeros.
                const uint64_t left = source_sectors - p * r;
                source.ReadSectors(p * r, left, slot.buffer);
                std::memset(slot.buffer + left * s, 0, size_t((n * r - left) * s));
            } else {
                source.ReadSectors(p * r, n * r, slot.buffer);
            }
            if (p == 0 && bootPatch_) PatchChunk(slot.buffer, n * t);
            writer.HandOver(p, n);
            p += n;
        }
    }
    writer.Finish();
}

// Marked sectors are absolute disk positions, so each one inside the source moves by the same
// distance as the volume: 2054 in a volume moved from 2048 to 4096 becomes 4102. Entries outside
// the source keep the value they had.
void NoFSProcessor::RelocateMarkedSectors(const FSProcessor& source) {
    if (sectorSize_ != 512 || source.SectorSize() != 512) return;
    const uint64_t from = source.FirstSector();
    for (size_t i = 0; i < 4; ++i) {
        const uint64_t m = source.MarkedSectors()[i];
        if (m >= from && m - from < fsSectors_) markedSectors_[i] = m - from + firstSector_;
    }
    // The first entry needs more work only when it lies past the volume's own first sector. It is
    // then kept only if it falls inside the volume and holds a boot sector; otherwise it is
    // cleared to 0.
    if (markedSectors_[0] <= firstSector_) return;
    const uint64_t relative = markedSectors_[0] - firstSector_;
    if (relative >= fsSectors_) {
        markedSectors_[0] = 0;
        return;
    }
    SectorBuffer sector(512, 512);
    ReadSectors(relative, 1, sector.Data());
    if (!IsBootSector(sector.Data())) {
        markedSectors_[0] = 0;
        return;
    }
    if (bootPatch_ && firstSector_ <= UINT32_MAX) {
        // This sector receives the volume's absolute start, not hiddenSectors_, which has the
        // hidden base subtracted.
        PatchBuffer(sector.Data(), firstSector_);
        WriteSectors(relative, 1, sector.Data());
    }
}

void NoFSProcessor::Format() {
    if (sectorSize_ == 0) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
    // Rounds 69632 bytes up to whole sectors: 136 of 512 bytes or 17 of 4096.
    const uint64_t d = std::min<uint64_t>(fsSectors_, 69631 / sectorSize_ + 1);
    // Limited to what the first part leaves over, so the two ranges never overlap and the
    // announced count stays exact. A volume no longer than the first part gets no second write.
    const uint64_t e = std::min<uint64_t>(fsSectors_ - d, 511 / sectorSize_ + 1);
    StartProgress(d + e);
    SectorBuffer zeros(size_t(d * sectorSize_), sectorSize_);
    WriteSectors(0, d, zeros.Data());
    ReportProgress();
    if (e != 0) {
        WriteSectors(fsSectors_ - e, e, zeros.Data());
        ReportProgress();
    }
    CheckCopiedCount();
}

}  // namespace resizer
