// The whole-volume processor (type 0): a volume as a plain run of sectors.
// It images any volume no other processor recognises, copies and moves
// volumes sector by sector (also between 512- and 4096-byte sectors),
// wipes them, and after a sector-by-sector restore repairs the boot sector
// of a volume recorded as NTFS, HPFS, FAT16 or FAT32 for its new place.
//
// Rules of the copy:
// - Onto the same place nothing moves; only the boot sector is patched.
// - A target that starts inside the source on the same disk is copied
//   from the last chunk backwards, so no sector is read after it was
//   overwritten; a target below the source is copied forwards. Either
//   overlapping copy runs with cancellation off: stopping half-way would
//   leave neither volume whole.
// - Between two disks the reader fills four rotating slots and one writer
//   thread writes them (at most two wait), so reading and writing overlap.
//   Each slot holds a whole 4 MiB transfer (16 MiB in all), so that the
//   writes are as large as the reads.
// - The target announces exactly the sectors it writes and checks the count.
// - The backup boot sector of FAT32 is patched with the primary one, so
//   that the two keep agreeing.
// - Boot-sector fields are 32-bit: a place whose hidden-sector value does
//   not fit is refused before anything is written.
#pragma once

#include <cstdint>
#include <memory>

#include "resizer/fs_processor.h"

namespace resizer {

class NoFSProcessor final : public FSProcessor {
public:
    NoFSProcessor();

    uint32_t GetType() const override { return kFsNone; }
    // Every volume is a whole volume: blockCount = fsSectors.
    uint64_t ReadSuperblock() override;
    void ReadControlStructures(uint32_t, const VolumeInfo*) override {}
    void PrepareSnapshot() override {}
    // The target size for the source in this sector size; "Format
    // impossible" for a forced block size above one sector, "Resize
    // impossible" when the partition cannot hold the source or one sector
    // size is not a multiple of the other.
    void CalculateParameters(const FormatParameters& parameters, FSProcessor* source) override;
    void Resize(FSProcessor& source) override;
    // Zeroes the first 68 KiB and the last 512 bytes (whole sectors), where
    // other file systems keep their signatures.
    void Format() override;
    void FinishRestore(const FormatParameters& parameters) override;
    // Sector size and partition size only; "Internal error: invalid FS NONE
    // partition information" when either is 0.
    void SetVolumeInfo(const VolumeInfo& description) override;
    void GetBitmap(Bitmap&) override {}

    bool BootPatch() const { return bootPatch_; }
    uint64_t HiddenSectors() const { return hiddenSectors_; }

    // One transfer of a copy (at least 64 sectors, 4 MiB where that is more),
    // in sectors of the larger sector size.
    static uint64_t TransferSectors(uint32_t larger_sector_size);

private:
    void SetHiddenSectors(const FormatParameters& parameters);
    // Geometry at 0x18 and hidden sectors at 0x1C of a boot sector in memory.
    void PatchBuffer(uint8_t* sector, uint64_t hidden) const;
    // The boot sector at the start of a chunk of the volume, and the backup
    // copy of a FAT32 boot sector when it lies in the chunk too.
    void PatchChunk(uint8_t* chunk, uint64_t bytes) const;
    // Reads sector 0 (and a FAT32 backup boot sector), patches and writes
    // them back (when the flag is set).
    void PatchOnDisk();
    void CopyBackwards(FSProcessor& source, uint8_t* buffer, uint64_t capacity);
    void CopyForwards(FSProcessor& source, uint8_t* buffer, uint64_t capacity);
    void RelocateMarkedSectors(const FSProcessor& source);
    static bool BootType(uint32_t type) { return type >= kFsNTFS && type <= kFsFAT32; }

    bool bootPatch_ = false;
    // firstSector minus the operation's hidden base; kept wide and checked
    // against the 32-bit field where it is written.
    uint64_t hiddenSectors_ = 0;
    bool hiddenValid_ = true;
};

// Enters the whole-volume processor as type 0 of the factory table.
void RegisterNoFSProcessor();

}  // namespace resizer
