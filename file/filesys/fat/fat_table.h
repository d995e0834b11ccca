// The allocation-table handlers, one per entry width. They hand out runs of
// consecutive clusters rather than single entries; FAT12 keeps its whole
// (small) table in one block, FAT16 and FAT32 hold one table sector at a
// time. FAT32 keeps the top 4 reserved bits of every entry it writes.
#pragma once

#include <cstdint>

#include "file/filesys/block_cache.h"
#include "file/filesys/fat/fat_driver.h"

class FATDriver::FATHandler {
public:
    explicit FATHandler(FATDriver* driver) : driver_(driver) {}
    FATHandler(const FATHandler&) = delete;
    FATHandler& operator=(const FATHandler&) = delete;
    virtual ~FATHandler() = default;

    // From run.next (which must be a valid cluster, else false and nothing
    // changes): the run of consecutive clusters of the chain, with next the
    // value of its last entry.
    virtual bool NextRun(ClusterRun& run) = 0;
    // Free clusters from run.next on (wrapping to 2 when wrap is set).
    virtual bool FindFreeRun(ClusterRun& run, bool wrap) = 0;
    // Checks the volume writable first; -1 is the end-of-chain mark.
    virtual void SetEntry(uint32_t cluster, uint32_t value) = 0;
    virtual uint32_t CountFree() = 0;
    // The value of an entry (its low 28 bits on FAT32).
    virtual uint32_t Entry(uint32_t cluster) = 0;

protected:
    FATDriver* driver_;
};

class FAT12Handler final : public FATDriver::FATHandler {
public:
    using FATHandler::FATHandler;
    bool NextRun(ClusterRun& run) override;
    bool FindFreeRun(ClusterRun& run, bool wrap) override;
    void SetEntry(uint32_t cluster, uint32_t value) override;
    uint32_t CountFree() override;
    uint32_t Entry(uint32_t cluster) override;

private:
    uint8_t* Table();
    bool loaded_ = false;
    FileSys::BlockHandle block_;
};

// T: uint16_t for FAT16, uint32_t for FAT32; Mask: the value bits.
template <typename T, uint32_t Mask>
class FATXXHandler final : public FATDriver::FATHandler {
public:
    explicit FATXXHandler(FATDriver* driver);
    bool NextRun(ClusterRun& run) override;
    bool FindFreeRun(ClusterRun& run, bool wrap) override;
    void SetEntry(uint32_t cluster, uint32_t value) override;
    uint32_t CountFree() override;
    uint32_t Entry(uint32_t cluster) override;

private:
    // The table sector that holds entry n, held.
    uint8_t* SectorOf(uint32_t n);
    uint32_t Read(const uint8_t* sector, uint32_t i) const;
    uint32_t per_sector_;
    int64_t held_ = -1;
    FileSys::BlockHandle block_;
};

using FAT16Handler = FATXXHandler<uint16_t, 0xFFFFu>;
using FAT32Handler = FATXXHandler<uint32_t, 0x0FFFFFFFu>;
