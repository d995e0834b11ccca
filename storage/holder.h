// Holders: the regions of a disk. A partition_holder is a partition (or,
// derived, a volume assembled by the partition manager); a table_holder is
// a partition table sector (the MBR or an extended boot record) with its
// four entries; a plain holder is a free region.
//
// A disk's tables and partitions form a tree: the root table is held by the
// disk, every other holder by the entry of its parent table that describes
// it. Holders are plain owned objects; volume handlers are counted.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/holder_list.h"
#include "storage/simple_disk.h"

class stddisk;
class plain_disk;
class da_computer;
class table_holder;
class vol_handler;

constexpr uint8_t kNoLetter = 127;
constexpr uint32_t kNoNumber = 0xFFFF;

// Letter slots of a partition holder: the letter each convention would give
// it (named by the types the convention letters) and the current letter.
enum letter_slot_index : uint32_t {
    kLetterSlotBiosFat = 0,     // FAT types over the BIOS disks, by the refresh
    kLetterSlotAnyFat = 3,      // every FAT type
    kLetterSlotBiosChsFat = 5,  // FAT 12/16 reached by cylinders, by the refresh
    kLetterSlotFatOrNtfs = 7,   // FAT and NTFS types
    kLetterSlotCurrent = 8,     // the letter the partition has now
};

// Holder flags.
constexpr uint32_t kHolderOverlaps = 1;
constexpr uint32_t kHolderNotMade = 2;
constexpr uint32_t kHolderUnreadable = 4;
constexpr uint32_t kHolderUnwritable = 8;

// Hiding kinds of a table entry.
constexpr uint32_t kVisible = 0;
constexpr uint32_t kHiddenByType = 1;
constexpr uint32_t kHiddenAsEmpty = 2;

// Where a volume lies: one per partition of the volume. Compared by its
// 24 bytes.
struct vol_location {
    uint32_t disk_number = 0;
    uint32_t zero = 0;
    uint64_t start = 0;
    uint64_t size = 0;

    friend bool operator==(const vol_location&, const vol_location&) = default;
};
static_assert(sizeof(vol_location) == 24);

// The disk-administration state's record of a holder's file system. The
// disk model only owns, copies and asks it.
class fs_record {
public:
    virtual ~fs_record() = default;
    virtual bool is_fat12() const { return false; }
    virtual std::unique_ptr<fs_record> clone() const = 0;
    // Lets go of whatever the record holds open on the volume.
    virtual void release_hold() {}
};

// What a created or deleted partition hands over or takes (from the
// disk-administration state's command journal).
struct partition_record {
    uint32_t identifier = 0;
    uint32_t restored = 0;
    vol_handler* handler = nullptr;  // one reference, passed on
    uint8_t letter = kNoLetter;
    bool keep_volume = false;
    // A deletion that is half of a move: the changed tables are only marked,
    // and the write that puts the entry back at its new place writes them
    // together, so that no table without the partition is ever on disk.
    bool defer_write = false;
};

class holder {
public:
    holder(stddisk* disk, uint64_t start, uint64_t size);
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    virtual ~holder();

    virtual void apply_mode(bool) {}
    virtual bool delete_partition(bool apply, bool tell, partition_record* record,
                                  bool references) {
        (void)apply;
        (void)tell;
        (void)record;
        (void)references;
        return false;
    }
    virtual uint32_t identifier() const { return 0; }
    stddisk* disk() const { return disk_; }
    virtual const std::array<uint8_t, 16>* guid() const { return nullptr; }
    virtual uint8_t letter(uint32_t slot) const {
        (void)slot;
        return ' ';
    }
    virtual uint32_t letter_flags(uint32_t slot) const {
        (void)slot;
        return 0;
    }
    virtual uint8_t letter_override() const { return 0; }
    virtual uint32_t number(uint32_t scheme) const {
        (void)scheme;
        return 0;
    }
    // The type byte of the entry describing this holder (the LBA mode of
    // its disk for the root table).
    virtual uint8_t type() const;
    virtual uint32_t restored() const { return 0; }
    virtual fs_record* get_fs_record() const { return nullptr; }
    virtual uint8_t current_letter() const { return 0; }
    virtual const std::vector<vol_location>* locations() const { return nullptr; }
    virtual bool is_dirty() const { return false; }
    bool is_active() const;
    virtual bool is_easy_volume() const { return false; }
    virtual bool is_free() const { return true; }
    uint32_t hiding_kind() const;
    virtual bool is_partition() const { return false; }
    bool is_primary() const;
    virtual bool is_table() const { return false; }
    virtual bool entries_valid() const { return false; }
    virtual bool is_type_present() const { return false; }
    virtual bool set_active(bool apply) {
        (void)apply;
        return false;
    }
    virtual void set_identifier(uint32_t) {}
    virtual void assign_next_letter(uint32_t slot, uint8_t& counter, uint32_t flags) {
        (void)slot;
        (void)counter;
        (void)flags;
    }
    virtual void set_letter(uint32_t slot, uint8_t letter, uint32_t flags) {
        (void)slot;
        (void)letter;
        (void)flags;
    }
    virtual void set_letter_override(uint8_t) {}
    virtual void set_restored(uint32_t) {}
    virtual void mark_for_deletion(uint32_t) {}
    virtual void set_fs_record(std::unique_ptr<fs_record>) {}
    virtual void set_current_letter(uint8_t) {}
    virtual void take_letter(uint8_t l) { set_current_letter(l); }
    virtual void set_dirty(bool) {}
    // Reads the holder's table again at the next walk.
    void reread();
    virtual void attach_handler(bool sync, vol_handler* handler, uint8_t letter) {
        (void)sync;
        (void)handler;
        (void)letter;
    }
    virtual bool set_drive_letter(uint8_t letter, bool apply) {
        (void)letter;
        (void)apply;
        return false;
    }
    virtual void reset_letters() {}
    virtual void set_number(uint32_t scheme, uint32_t value) {
        (void)scheme;
        (void)value;
    }
    virtual void assign_next_number(uint32_t scheme, uint32_t* counters) {
        (void)scheme;
        (void)counters;
    }
    virtual void mark_entries_valid() {}
    // A sector device of the holder's own (a partition recorded in an image
    // archive reads itself from the image), handed to the caller; plain
    // holders have none and are reached through their disk.
    virtual std::unique_ptr<Fdisk::SimpleDisk> open_volume_device() const { return nullptr; }

    // The handler is stored without a new reference (the caller adds it);
    // the previous one is released.
    void attach_handler_ref(vol_handler* handler);
    // Lets go of the handler without releasing it.
    vol_handler* take_handler();
    vol_handler* handler() const { return handler_; }

    // The entry of the parent table that describes this holder, or null.
    struct table_entry* entry() const;
    uint64_t end() const { return start + size; }  // one past the last sector

    holder* next = nullptr;
    holder* prev = nullptr;
    uint64_t start = 0;
    uint64_t size = 0;
    uint8_t index = 0;
    table_holder* parent = nullptr;
    uint32_t backup_value = 0;
    // Backed up before the holders without it (the ordered backup walk).
    uint8_t backup_priority = 0;
    uint32_t flags = 0;
    holder* sort_next = nullptr;
    uint32_t walk_order = 0;
    uint32_t deletion_mark = 0;
    uint8_t user_flag = 0;

protected:
    stddisk* disk_;
    vol_handler* handler_ = nullptr;
};

class partition_holder : public holder {
public:
    partition_holder(stddisk* disk, uint64_t start, uint64_t size, table_holder* parent,
                     uint8_t index, uint32_t identifier);
    ~partition_holder() override;

    bool delete_partition(bool apply, bool tell, partition_record* record,
                          bool references) override;
    uint32_t identifier() const override { return id_; }
    uint8_t letter(uint32_t slot) const override;
    uint32_t letter_flags(uint32_t slot) const override;
    uint8_t letter_override() const override { return override_; }
    uint32_t number(uint32_t scheme) const override { return scheme < 3 ? numbers_[scheme] : 0; }
    uint32_t restored() const override { return restored_; }
    fs_record* get_fs_record() const override { return fs_.get(); }
    uint8_t current_letter() const override { return letters_[8]; }
    const std::vector<vol_location>* locations() const override;
    bool is_free() const override { return false; }
    bool is_partition() const override { return true; }
    bool is_type_present() const override { return true; }
    bool set_active(bool apply) override;
    void set_identifier(uint32_t id) override { id_ = id; }
    void assign_next_letter(uint32_t slot, uint8_t& counter, uint32_t flags) override;
    void set_letter(uint32_t slot, uint8_t letter, uint32_t flags) override;
    void set_letter_override(uint8_t v) override { override_ = v; }
    void set_restored(uint32_t v) override { restored_ = v; }
    void mark_for_deletion(uint32_t flag) override;
    void set_fs_record(std::unique_ptr<fs_record> r) override { fs_ = std::move(r); }
    void set_current_letter(uint8_t l) override {
        letters_[8] = l;
        letter_flags_[8] = 0;
    }
    void attach_handler(bool sync, vol_handler* handler, uint8_t letter) override;
    bool set_drive_letter(uint8_t letter, bool apply) override;
    void reset_letters() override;
    void set_number(uint32_t scheme, uint32_t value) override {
        if (scheme < 3) numbers_[scheme] = value;
    }
    void assign_next_number(uint32_t scheme, uint32_t* counters) override {
        if (scheme >= 3) return;
        numbers_[scheme] = counters[scheme];
        counters[scheme] += 1;
    }

    void set_locations(std::vector<vol_location> l) { locations_ = std::move(l); }
    // The slot an index names (slot index 8 or more: the computer's default
    // slot until letters are assigned, then the current letter).
    uint32_t resolve_slot(uint32_t slot) const;
    uint8_t second_value = 0;

protected:
    std::array<uint8_t, 9> letters_;
    std::array<uint32_t, 9> letter_flags_;
    std::array<uint32_t, 3> numbers_;
    mutable std::vector<vol_location> locations_;
    uint32_t id_ = 0;
    uint8_t override_ = 0;
    uint32_t restored_ = 0;
    std::unique_ptr<fs_record> fs_;
};

// One entry record of a table: the 16 bytes of the MBR entry as stored on
// disk and what the walk adds to it.
struct table_entry {
    uint8_t raw[16] = {};
    uint32_t hiding = kVisible;
    uint32_t extra = 0;
    uint32_t logical_count = 0;
    holder* cell = nullptr;  // the holder made for this entry, owned by the table

    uint8_t boot() const { return raw[0]; }
    void set_boot(uint8_t b) { raw[0] = b; }
    uint8_t* chs_first() { return raw + 1; }
    uint8_t type() const { return raw[4]; }
    void set_type(uint8_t t) { raw[4] = t; }
    uint8_t* chs_last() { return raw + 5; }
    uint32_t rel_start() const;
    uint32_t sectors() const;
    void set_rel_start(uint32_t v);
    void set_sectors(uint32_t v);
    bool used() const { return type() != 0; }
    bool empty() const { return type() == 0; }
    void clear();
};

class table_holder : public holder {
public:
    table_holder(stddisk* disk, uint64_t start, uint64_t size, table_holder* parent, uint8_t index);
    // Deletes the holders of its entries (the whole subtree).
    ~table_holder() override;

    uint32_t number(uint32_t scheme) const override;
    bool is_dirty() const override { return dirty_ != 0; }
    bool is_free() const override { return false; }
    bool is_table() const override { return true; }
    bool entries_valid() const override { return valid_ != 0; }
    bool is_type_present() const override { return true; }
    void set_dirty(bool d) override { dirty_ = d; }
    void mark_entries_valid() override { valid_ = 1; }
    void clear_entries_valid() { valid_ = 0; }
    bool is_root() const { return parent == nullptr; }

    std::array<table_entry, 4> entries;

private:
    uint8_t valid_ = 0;
    uint8_t dirty_ = 0;
};

class disk_easy_vol;

class holder_easy_vol : public partition_holder {
public:
    // Takes over the locations; takes the handler's GUID and letter and
    // attaches the handler (whose reference the caller gives).
    holder_easy_vol(disk_easy_vol* disk, std::vector<vol_location> locations, vol_handler* handler);
    ~holder_easy_vol() override;

    void apply_mode(bool flag) override;
    const std::array<uint8_t, 16>* guid() const override { return has_guid_ ? &guid_ : nullptr; }
    // The partition type a GPT partition's type reads as in a partition
    // table's byte (0x07 basic data, 0x83 Linux, 0xEF EFI system), so that
    // its file system is looked for as on a partition; 0 for a dynamic
    // volume and for a type without such a byte.
    uint8_t type() const override { return type_; }
    void set_type(uint8_t t) { type_ = t; }
    bool is_easy_volume() const override { return true; }
    void set_fs_record(std::unique_ptr<fs_record> r) override;
    void take_letter(uint8_t l) override {
        set_current_letter(l);
        remembered_letter_ = l;
    }
    bool set_active(bool) override { return false; }
    void set_guid(const std::array<uint8_t, 16>& g) {
        guid_ = g;
        has_guid_ = true;
    }

private:
    uint8_t remembered_letter_ = kNoLetter;
    std::unique_ptr<fs_record> kept_;
    std::array<uint8_t, 16> guid_{};
    bool has_guid_ = false;
    uint8_t type_ = 0;
};

// A copy of one holder of a tree for another tree (no subtree): a table
// keeps its entries without their holders; the volume handler is shared.
holder* clone_holder(stddisk* owner, const holder* src, table_holder* parent);

// Two half-open sector ranges [s1, e1) and [s2, e2) share a sector.
inline bool regions_overlap(uint64_t s1, uint64_t e1, uint64_t s2, uint64_t e2) {
    return s1 < e2 && s2 < e1;
}

// Holder identifiers: even ones (from 220) for holders the system makes,
// odd ones (from 219) for holders read from disk and for volumes.
uint32_t NextEvenIdentifier();
uint32_t NextOddIdentifier();
uint32_t SaveEvenIdentifier();
void RestoreEvenIdentifier(uint32_t saved);
