// One MBR disk in memory: sector 0 with its four entries, the extended
// partition and its chain of extended boot records, the layout with free
// regions, the editing operations and the commit that writes what changed.
//
// Every editing operation works all-or-nothing: a refusal throws
// Fdisk::Mbr::Error and leaves the disk as it was. Nothing is written before
// Commit, and Commit writes only sectors whose bytes differ from what is on
// the disk: new and changed extended boot records from the end of the chain
// backwards, sector 0 last, so that no link ever points at a table that is
// not on the disk yet.
//
// Reading tidies the chain in memory (tables that hold no partition leave
// it, a table far in front of its partition moves up to the partition's
// cylinder), but those repairs stay in memory until the disk is changed or
// Repair asks for them: a disk nobody touched is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fdisk/ver2/mbr/mbr_format.h"

namespace Fdisk::Mbr {

// A logical partition with the extended boot record in front of it.
struct Logical {
    uint64_t ebr = 0;             // sector of the table
    Tail tail;                    // the table as it is to be written
    std::vector<uint8_t> sector;  // the sector as read (empty for a new table)
    int data_slot = -1;           // -1: a table that holds no partition
    int link_slot = -1;
    uint64_t start = 0;  // absolute
    uint64_t count = 0;
    uint8_t real_type = 0;
    HiddenMode mode = Visible;

    uint64_t End() const { return start + count; }  // exclusive
    bool HasData() const { return data_slot >= 0; }
};

// One item of the layout: a partition or a free region, in start order.
struct Region {
    enum Kind { Primary, LogicalPart, Free } kind = Free;
    uint64_t start = 0;
    uint64_t size = 0;
    uint8_t real_type = 0;
    HiddenMode mode = Visible;
    uint8_t boot = 0;
    int slot = -1;                                 // MBR slot of a primary; -1 otherwise
    uint64_t End() const { return start + size; }  // exclusive
};

class MbrDisk {
public:
    explicit MbrDisk(SimpleDisk* disk) : disk_(disk) {}

    // Reads sector 0 and the extended chain. A sector 0 that cannot be read
    // (MbrImageIo) or lacks 0xAA55 (MbrNoSignature) is the result. A chain
    // that breaks (an EBR that cannot be read, lacks its signature, or
    // points outside the disk or back into itself) keeps every partition
    // found before the break; Broken() then tells why and the disk refuses
    // every change. So does a table whose partitions overlap or run past
    // the disk or the extended partition, whether or not it has an extended
    // partition.
    Common::Error Parse();
    // A new empty MBR; nothing is written until a partition is made.
    void InitEmpty();
    // A new MBR whose one entry of type 0xEE protects a GPT: it covers LBA 1
    // to the disk's end, with 0xFFFFFFFF sectors when the disk is larger
    // than the field can say.
    void InitProtective();
    // Clears every entry of type 0xEE and nothing else of sector 0.
    void ClearProtective();
    // Clears all four entries and forgets the chain; boot code, disk
    // signature and the rest of sector 0 stay.
    void ClearTable();

    // Primaries, logicals and free regions in start order. Free regions
    // start on a track after the previous partition or table and end on a
    // cylinder end before the next one.
    std::vector<Region> Layout() const;

    // The requested range must lie inside one free region of the layout.
    // With align the start moves to a track (primary) or cylinder (the
    // logical's table) boundary; the end moves back to a cylinder end.
    // Gives the new partition's first sector.
    uint64_t CreatePrimary(uint64_t start, uint64_t size, uint32_t type, bool align = true);
    // start is where the logical's table goes; the partition follows on the
    // next track.
    uint64_t CreateLogical(uint64_t start, uint64_t size, uint32_t type, bool align = true);
    void Delete(uint64_t start);
    // Moves the partition to exactly new_start with exactly new_size
    // sectors; boot indicator, type and hide mode stay. A logical's table
    // keeps its distance in front of the partition when it can, else goes
    // right before it. Data is not moved.
    void Move(uint64_t start, uint64_t new_start, uint64_t new_size);
    void SetType(uint64_t start, uint32_t type);
    void SetHideMode(uint64_t start, HiddenMode mode);
    // Turns a primary into a logical or back without moving its start: a
    // primary needs a free sector right before it for its table; a logical
    // can become primary only at either end of the chain.
    void SetPrimary(uint64_t start, bool primary);

    // What was found to tidy in the chain, one line each: on reading
    // (written with the disk's next change, or by Repair) and after a
    // delete (written with it).
    const std::vector<std::string>& Repairs() const { return repairs_; }
    // Lets Commit write the repairs even though nothing else changed.
    void Repair();
    // The layout style of the table of a logical.
    EbrStyle Style(size_t logical) const;

    // Whether Commit would write anything.
    bool Dirty() const;
    // MbrTableIo / MbrImageIo with the device's error as cause; what was
    // written before the failure stays written.
    Common::Error Commit();

    // The start sectors of the chain's tables, in chain order.
    std::vector<uint64_t> TableSectors() const;
    // The same for the chain as it stands on the disk: as read, and as
    // written by the last Commit.
    const std::vector<uint64_t>& StoredTableSectors() const { return stored_tables_; }
    const std::optional<std::string>& Broken() const { return broken_; }
    SimpleDisk* Disk() const { return disk_; }
    const Tail& RootTail() const { return root_; }
    const std::vector<Logical>& Logicals() const { return logicals_; }
    int ExtendedSlot() const { return ext_slot_; }

private:
    struct Extent {
        uint64_t first;
        uint64_t last;
    };

    void ReadChain();
    void RequireEditable() const;
    std::optional<std::string> CheckConsistent() const;
    void Regenerate();
    std::vector<Extent> Used(int skip_slot, int skip_logical) const;
    void CheckRoom(uint64_t first, uint64_t last, int skip_slot, int skip_logical) const;
    void CheckInFree(uint64_t first, uint64_t last) const;
    int FindPrimary(uint64_t start) const;
    int FindLogical(uint64_t start) const;
    std::optional<Extent> ExtendedExtent() const;
    Entry MakeEntry(uint64_t first, uint64_t count, uint64_t relative_start, uint8_t boot) const;
    void PutLogicalData(Logical& l, uint8_t boot);
    void RepairChain();
    bool TryMoveFarTable(size_t i);
    bool TryDropEmptyTable(size_t i);
    void MoveTable(size_t i, uint64_t sector);
    uint64_t InsertLogical(uint64_t ebr, uint64_t start, uint64_t end, uint8_t type,
                           HiddenMode mode, uint8_t boot);

    SimpleDisk* disk_;
    std::vector<uint8_t> image_;    // sector 0 as it is to be written
    std::vector<uint8_t> on_disk_;  // sector 0 as read (empty: never read)
    Tail root_;
    int ext_slot_ = -1;
    std::vector<Logical> logicals_;
    std::optional<std::string> broken_;
    std::vector<std::string> repairs_;
    std::vector<uint64_t> stored_tables_;
    // Set by every change the caller made; until then Commit writes nothing.
    bool touched_ = false;
};

}  // namespace Fdisk::Mbr
