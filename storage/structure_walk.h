// The structure walk: reads a disk's tree of partition tables lazily from
// the disk, visits every used entry (the root first, then in each table the
// non-extended entries in index order and then the extended ones, descending
// into each), keeps the disk's holder list, folds empty extended boot
// records, rewrites dirty tables and recomputes the link entries of the
// tables it leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "processor/error.h"

class plain_disk;
class holder;
class table_holder;

constexpr uint32_t kWalkFold = 1;     // fold extended boot records with at most one link entry
constexpr uint32_t kWalkWrite = 2;    // write dirty tables back
constexpr uint32_t kWalkRelease = 4;  // collect every holder into the list
constexpr uint32_t kWalkQuiet = 8;    // do not mark overlaps, do not fill the list
constexpr uint32_t kWalkNoIds = 16;   // new partition holders get no identifier

class structure_walk {
public:
    using TableDone = std::function<void(table_holder*)>;

    // start_cell: the cell holding the root (default: the disk's root field).
    structure_walk(plain_disk* disk, uint32_t flags, holder** start_cell = nullptr,
                   TableDone done = nullptr);

    // Positions on the root entry; false when there is nothing to walk.
    bool start();
    // The next entry; false when the walk has ended.
    bool advance();
    bool valid() const { return valid_; }

    table_holder* table() const { return cur_.table; }  // null for the root
    int index() const { return cur_.index; }
    uint8_t type() const { return cur_.type; }
    holder** cell() const { return cur_.cell; }
    holder* current() const { return cur_.cell ? *cur_.cell : nullptr; }
    uint64_t sector() const { return cur_.start; }
    uint32_t hiding() const { return cur_.hiding; }

    // Nesting counters of the extended entries entered.
    uint32_t counter_a = 0;
    uint32_t counter_b = 0;
    uint32_t counter_c = 0;

    // The first failure (a table that could not be written, a table the
    // table format cannot describe).
    Common::Error error;
    bool wrote_any = false;

private:
    struct Entry {
        table_holder* table = nullptr;
        int index = 0;
        holder** cell = nullptr;
        uint64_t start = 0;
        uint64_t size = 0;
        uint8_t type = 0;
        uint32_t hiding = 0;
    };
    struct Frame {
        table_holder* table;
        uint64_t base;  // absolute start of the first extended partition
        int index;
        int pass;
        uint32_t da, db, dc;
    };

    // Makes and reads the holder of the current entry; false when the entry
    // vanished (folded away).
    bool process();
    void descend();
    bool find_next();
    void finish_table();
    bool fold(table_holder* t);
    void read_table(table_holder* t);
    void write_table(table_holder* t);
    void recompute_link(table_holder* parent, table_holder* t, uint64_t base);
    Entry entry_of(const Frame& f, int index) const;

    plain_disk* disk_;
    uint32_t flags_;
    holder** start_cell_;
    TableDone done_;
    Entry cur_;
    std::vector<Frame> frames_;
    std::set<uint64_t> visited_tables_;
    bool valid_ = false;
    // A link entry could not be recomputed: the tables still to be written
    // would carry a stale one.
    bool undescribable_ = false;
};

// Reads a table sector into a table holder's entries; answers false when the
// sector could not be read or is no partition table.
bool read_table_sector(plain_disk* disk, table_holder* t);
// Builds the sector of a table as it will be written; false (and error)
// when the sector must not be written.
bool build_table_sector(plain_disk* disk, table_holder* t, uint8_t* sector, Common::Error* error);

// The extension record of a table sector (bytes 426-439).
struct extension_record {
    bool valid = false;
    uint8_t overrides[4] = {0, 0, 0, 0};
    bool has_reference = false;
    uint32_t sector = 0;
    uint8_t bios_drive = 0;
    uint8_t extra[2] = {0, 0};
};
extension_record parse_extension_record(const uint8_t* sector, bool extended_chs_heads,
                                        uint8_t sectors_per_track, uint8_t max_head);
void write_extension_record(uint8_t* sector, const uint8_t overrides[4], uint32_t ref_sector,
                            uint8_t bios_drive, const uint8_t extra[2]);

// The system's default boot code (the first 426 bytes of a new MBR; see
// bootcode/mbr_boot.s). A root written with a reference in its extension
// record gets this code when it carries other code, since only this code
// follows the reference.
constexpr size_t kDefaultBootCodeBytes = 426;
const uint8_t* DefaultBootCode();
// True when the first 426 bytes of the sector are that code.
bool IsDefaultBootCode(const uint8_t* sector);

// Release of a whole tree (the root and everything under it).
void delete_tree(holder* root);
