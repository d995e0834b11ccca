// Computers of the disk model: each owns an ordered list of disks. This
// holds the common base (fdisk_object), the computer base (da_computer),
// the computer of plain disks (plain_computer), the process-wide list of
// computers, the change records and the change notification.
//
// Computers, disks and holders are plain owned objects. The disk
// administration state selects computers by their number.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "processor/mutex.h"
#include "storage/holder.h"
#include "storage/intrusive_list.h"

class stddisk;
class disk_easy_vol;
class vol_handler;

class fdisk_object {
public:
    // Life-stage tags (four letters, the first in the lowest byte).
    enum : uint32_t {
        kTagConstructed = 0x53435453,  // "STCS"
        kTagAdopted = 0x5343594D,      // "MYCS"
        kTagReleased = 0x5344594D,     // "MYDS"
        kTagDestroyed = 0x53445453,    // "STDS"
    };
    fdisk_object() = default;
    fdisk_object(const fdisk_object&) = delete;
    fdisk_object& operator=(const fdisk_object&) = delete;
    virtual ~fdisk_object() { tag = kTagDestroyed; }
    // Marks the object released and deletes it.
    virtual void release();

    uint32_t tag = kTagConstructed;
};

// The disks of a computer, linked through the disks' own fields.
using disk_list = intrusive_list<stddisk, next_prev_links<stddisk>>;

// A change seen by a device event: a disk (with an optional range) or a
// volume, matched to a disk by the next update.
struct change_record {
    change_record* next = nullptr;
    change_record* prev = nullptr;
    uint32_t disk_key = 0;
    uint32_t volume_key = 0;
    stddisk* disk = nullptr;
    uint64_t start = 0;
    uint64_t count = 0;
};
using change_list = intrusive_list<change_record, next_prev_links<change_record>>;

// Pending-change bits and Update answer bits.
constexpr uint32_t kDisksChanged = 1;
constexpr uint32_t kStructureChanged = 2;

// Options of a computer's start, update and disk scan.
enum scan_option : uint32_t {
    kScanEasyVolumes = 16,  // keep a disk of the partition manager's volumes
};

// Option bits of a computer.
constexpr uint32_t kOptionLettersToggle = 2;
constexpr uint32_t kOptionLettersAssigned = 32;
constexpr uint32_t kOptionSortedDisks = 64;
constexpr uint32_t kOptionStartedLocal = 256;

class da_computer : public fdisk_object {
public:
    da_computer();
    ~da_computer() override;

    void release() override;

    virtual bool accepts(const void* arg) const { return arg != nullptr; }
    virtual vol_handler* make_volume_handler() { return nullptr; }
    // The handler through which an easy volume (a GPT partition, a dynamic
    // volume) is read; a computer whose volumes no mount layer serves
    // gives a plain one.
    virtual vol_handler* make_easy_volume_handler() { return make_volume_handler(); }
    virtual bool is_shared() const { return false; }
    virtual bool is_remote() const { return false; }
    virtual bool has_real_disks() const { return true; }
    virtual bool is_writable() const { return false; }
    virtual void mark_disks_changed();
    virtual void mark_structure_changed();
    virtual void note_disk(uint32_t disk_key);
    virtual void note_disk_range(uint32_t disk_key, uint64_t start, uint64_t count);
    virtual void note_volume(uint32_t volume_key);
    virtual bool scan_disks(uint32_t options) {
        (void)options;
        return false;
    }
    virtual bool open(uint32_t options) {
        (void)options;
        return true;
    }
    virtual bool refresh() { return false; }
    virtual bool disk_count(uint32_t* count) {
        (void)count;
        return false;
    }
    virtual stddisk* make_disk(uint32_t platform_number) {
        (void)platform_number;
        return nullptr;
    }
    virtual uint32_t free_letter_mask() { return 0; }
    virtual uint32_t volume_number(const vol_location& where) {
        (void)where;
        return 0;
    }
    // Volumes of the computer by number; no computer of this system lists
    // its volumes apart from its disks.
    virtual bool volume_count(uint32_t* count) {
        (void)count;
        return false;
    }
    virtual vol_handler* make_volume(uint32_t number) {
        (void)number;
        return nullptr;
    }
    virtual void notify_disks_changed();
    virtual void notify_structure_changed();
    virtual void notify_disk(uint32_t disk_key);
    virtual void notify_disk_range(uint32_t disk_key, uint64_t start, uint64_t count);
    virtual void notify_volume(uint32_t volume_key);
    virtual uint32_t describe(bool* flag) {
        if (flag) *flag = false;
        return 0;
    }
    // Locks the disks for a run of changes (the local computer).
    virtual void* flush() { return nullptr; }
    // Gives the partitions the letters of the platform's conventions after a
    // partition refresh (the block-device layer does).
    virtual void apply_platform_letters() {}

    uint32_t set_option_bits(uint32_t mask, bool on);
    // Runs the update after start-up and after device events; answers
    // kDisksChanged and kStructureChanged bits.
    uint32_t update(uint32_t options);
    // Reads the partition structures of the listed disks of this computer
    // from their devices, whatever the model held of them, and brings the
    // computer's partitions, easy volumes and free regions in line (a
    // commit that stopped part way). Answers the disks whose tables could
    // not be read: they are marked so that nothing is written to them.
    std::vector<stddisk*> read_disks_afresh(const std::vector<stddisk*>& which);
    // Takes the pending-change bits (under the device lock).
    uint32_t take_pending();
    // Records that a volume on disk d changed (the region it had).
    void add_volume_change(uint32_t key, stddisk* d, uint64_t start, uint64_t count);
    // A holder or a tree service whose change alters what the partition
    // refresh finds marks the computer, and the computer runs the refresh
    // (walk options; the write flag for `disk` only, or for every disk when
    // it is null). A mark made while a refresh runs is run after it, so that
    // walks never nest.
    void mark_for_refresh(uint32_t walk_options, stddisk* disk);

    // List of computers.
    da_computer* next_computer = nullptr;
    da_computer* prev_computer = nullptr;

    disk_list disks;
    disk_list aux_disks;
    change_list changes;
    uint8_t any_disk_creatable = 0;
    disk_easy_vol* easy_volumes = nullptr;
    uint32_t computer_error = 0;
    uint32_t free_letters_seen = 0;
    uint32_t free_letters_reported = 0;
    int32_t computer_number = 0;
    uint8_t need_reboot = 0;
    // The computer's own system resizes an NTFS volume while it is in use
    // (a change then runs in place); the recovery media's computers never do.
    uint8_t resizes_in_use = 0;
    uint32_t default_letter_slot = kLetterSlotFatOrNtfs;
    uint32_t option_bits = 0;
    uint32_t started = 0;
    uint32_t pending = 0;

protected:
    // Matches the change records to one disk (under the device lock).
    bool match_changes(stddisk* d);

private:
    struct refresh_mark {
        uint32_t walk_options;
        stddisk* disk;
    };
    std::vector<refresh_mark> refresh_marks_;
    bool refreshing_ = false;
};

class plain_computer : public da_computer {
public:
    plain_computer() = default;
    ~plain_computer() override = default;

    void release() override;
    bool is_writable() const override { return writable != 0; }
    // Rebuilds the partition manager's set and reconciles the easy volumes.
    bool refresh() override;
    virtual void close_devices() {}

    int32_t open_level = 0;
    uint8_t writable = 1;

protected:
    // The scan of the local and emulated computers.
    bool scan_disks_plain(uint32_t options);
    void assign_letters();
};

// Marks the computer of a disk for a refresh (see
// da_computer::mark_for_refresh); a disk without a computer has only the
// sorted holder list rebuilt.
void mark_for_refresh(da_computer* c, uint32_t walk_options, stddisk* disk);

// The process-wide list of computers.
struct computer_links {
    static da_computer*& next(da_computer* c) { return c->next_computer; }
    static da_computer*& prev(da_computer* c) { return c->prev_computer; }
};
using computer_list = intrusive_list<da_computer, computer_links>;
computer_list& Computers();
void PushBack(computer_list& list, da_computer* c);
// Acts only on a computer that is on the list; clears its links.
void Unlink(computer_list& list, da_computer* c);
// Unlinks the last computer and releases it, until the list is empty.
void ReleaseAll(computer_list& list);

void register_computer(da_computer* c);
bool start_computer(da_computer* c, uint32_t options);
using ComputerPredicate = std::function<bool(da_computer*)>;
da_computer* da_next_computer(da_computer* c, const ComputerPredicate& pred = nullptr);
void release_computers_where(const ComputerPredicate& pred);
da_computer* find_computer_by_number(int32_t number);
// The first computer that refuses the argument (null with a null argument,
// or when every computer takes it).
da_computer* find_computer_refusing(const void* arg);
void snapshot_letters();
void restore_letters();
bool any_creatable();
void sync_disks();
void set_access_level_all(da_computer* c, uint32_t level);

// The local computer (set by its maker) and the computer the administration
// state works on; both may be null.
da_computer* local_computer_instance();
void set_local_computer_instance(da_computer* c);
da_computer* current_computer();
void set_current_computer(da_computer* c);

// The storage model changed since the flag was last cleared.
bool storage_model_changed();
void clear_storage_model_changed();

// The device lock of the disk model (recursive, made on first use).
Processor::Mutex& DeviceLock();

// Change notification: busy sections of the administration state; the
// storage-changed hook runs once when the outermost one ends.
namespace Notification {
void Notify();
void EnterBusy();
void LeaveBusy();
void Switch(bool on);
void Reset();
int32_t Counter();
bool Pending();
}  // namespace Notification

// Structure care over all computers.
void discard_planned_changes();
void accept_planned_changes();
// After a commit that wrote what the shown trees plan: those trees become
// the saved structures a later plan is discarded back to.
void rebase_planned_changes();
