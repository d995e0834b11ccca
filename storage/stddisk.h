// Disks of the disk model. stddisk carries a disk's identity (numbers, BIOS
// numbering, interface address, model), its I/O counters and speed and its
// holder lists; plain_disk adds the partition structure (root table, saved
// structure, NT signature, scheme code); disk_easy_vol is the pseudo-disk of
// the volumes that the partition manager assembles.
//
// Disks are plain objects owned by their computer (not reference counted).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/holder_list.h"
#include "storage/smart_op_disk.h"

class da_computer;
class holder;
class table_holder;
class archive_disk;

// Bus types of the interface address.
constexpr uint32_t kBusNone = 0;
constexpr uint32_t kBusScsi = 1;
constexpr uint32_t kBusIde = 3;
constexpr uint32_t kBusFireWire = 4;
constexpr uint32_t kBusUsb = 7;
constexpr uint32_t kBusRaid = 8;
constexpr uint32_t kBusNetwork = 12;

// The scheme code of a disk whose sector 0 has not been looked at yet.
constexpr uint8_t kSchemeUndetermined = 187;

// Options of stddisk::lock_for_writing.
enum write_lock_option : uint32_t {
    kWriteLockAsk = 0,            // ask the disk lock question
    kWriteLockWithoutAsking = 2,  // succeed without asking
};

class stddisk : public smart_op_disk {
public:
    explicit stddisk(da_computer* owner);
    ~stddisk() override;

    // Sector-0 split and counting, then the retrying I/O.
    Common::Error IoOp(int kind, uint64_t first, void* buffer, uint64_t count) override;

    da_computer* computer() const override { return owner; }
    uint32_t number() const override { return disk_number; }
    void notify_changed(uint64_t start, uint64_t count) override;

    virtual void close_handles() {}
    virtual void save_scheme_code() {}
    virtual void clear_holder_list() {}
    virtual void release_structure() {}
    virtual void on_duplicate_signature() {}
    virtual void restore_scheme_code() {}
    virtual uint32_t bios_hdd() const { return 0; }
    // A 64-bit identity by which the disk is found again under another key
    // (0: the disk has none).
    virtual uint64_t identity() const { return 0; }
    virtual const std::vector<uint8_t>* bios_ext_record() const { return nullptr; }
    virtual uint32_t bios_edd() const { return 0; }
    virtual bool split_sector_zero() const { return false; }
    virtual uint32_t linux_ide() const { return 0; }
    virtual uint32_t bios_chs_capacity() const { return 0; }
    virtual table_holder* root_holder() const { return nullptr; }
    virtual uint8_t* mbr_ext_record() { return nullptr; }
    virtual holder** root_cell() { return nullptr; }
    virtual holder** saved_root_cell() { return nullptr; }
    virtual uint8_t migrated() const { return 0; }
    virtual uint32_t nt_signature() const { return 0; }
    // 1-based position in the computer's disk list.
    virtual uint32_t position() const;
    virtual uint32_t state() const { return 0; }
    virtual uint32_t restored() const { return restored_value; }
    virtual uint8_t flag_d() const { return 0; }
    virtual uint8_t scheme_code() const { return 0; }
    virtual uint8_t lba_mode() const { return 0; }
    bool is_bios_ext() const { return bios_ext_flag != 0; }
    virtual bool is_copied() const { return false; }
    virtual bool is_easy_volumes() const { return false; }
    virtual uint8_t flag_a() const { return 0; }
    virtual uint8_t flag_b() const { return 0; }
    virtual uint8_t flag_c() const { return 0; }
    virtual bool is_mbr_ext() const { return false; }
    bool is_read_write() const;
    virtual bool is_writable_device() const { return false; }
    virtual bool scheme_unchanged() const { return false; }
    virtual bool open_device() { return true; }
    // The disk as a disk recorded in an archive, or null.
    virtual archive_disk* as_archive() { return nullptr; }
    // The kernel's numbers of the whole-disk block device this disk reads;
    // false when it reads none (an image file, an archive).
    virtual bool block_device(uint32_t* major, uint32_t* minor) const {
        (void)major;
        (void)minor;
        return false;
    }
    // The whole-disk block device it reads, when it reads one.
    Fdisk::KernelBacking Backing() const override {
        Fdisk::KernelBacking b;
        if (block_device(&b.major, &b.minor)) b.kind = Fdisk::KernelBacking::Kind::BlockDevice;
        return b;
    }
    virtual void close_device() {}
    // Tells the platform a volume's new letter; the base does nothing.
    virtual void set_volume_letter(uint64_t start, uint64_t size, uint8_t letter, bool* reboot) {
        (void)start;
        (void)size;
        (void)letter;
        (void)reboot;
    }

    virtual void set_split_sector_zero(bool) {}
    virtual void set_flag_a(uint8_t) {}
    virtual void set_flag_b(uint8_t) {}
    virtual void set_mbr_ext(bool) {}
    virtual void set_migrated(uint8_t) {}
    virtual void set_nt_signature(uint32_t) {}
    virtual void set_flag_c(uint8_t) {}
    virtual void set_state(uint32_t) {}
    void set_restored(uint32_t v) { restored_value = v; }
    virtual void set_flag_d(uint8_t) {}
    virtual void set_scheme_code(uint8_t) {}
    virtual void set_lba_mode(uint8_t) {}

    // Refuses 0, sizes that are not powers of two, and sizes for which no
    // larger bounce buffer can be had.
    bool set_sector_size(uint32_t size);
    void set_interface(uint32_t bus_type, uint32_t host, uint32_t bus, uint32_t target);
    // Runs of bytes at or below 32 become one blank; leading and trailing
    // blanks go; an empty result leaves no model.
    void set_model(const char* bytes, size_t length);
    void set_geometry(uint8_t sectors_per_track, uint8_t max_head) {
        SetGeometry(sectors_per_track, max_head);
    }

    void start_measure();
    bool update_measure(bool stop);

    bool open_counted();
    void close_counted();
    bool open_by_model();
    void close_by_model();
    // Asks the disk lock question until the disk opens or the answer ends it.
    // Asks the disk lock question until it is answered (options are
    // write_lock_option bits); true when the disk may be written.
    bool lock_for_writing(uint32_t options);

    uint8_t effective_bios_number() const {
        return bios_emulation ? emulated_bios_number : bios_number;
    }
    bool has_effective_bios_number() const {
        return bios_emulation ? has_emulated_bios_number : has_bios_number;
    }

    // List links of the computer's disk list.
    stddisk* next = nullptr;
    stddisk* prev = nullptr;
    holder_list holders;       // ordered by start sector
    holder_list free_regions;  // copies of the free-region holders

    std::string controller_description;
    std::string hw_serial;
    uint8_t opened_by_model = 0;
    uint32_t backup_value = 0;
    uint8_t emulated_bios_number = 0;
    uint8_t bios_emulation = 0;
    uint8_t has_emulated_bios_number = 0;
    uint8_t bios_number = 0;
    uint8_t has_bios_number = 0;
    uint64_t measure_total_ms = 0;
    uint64_t measure_start_ms = 0;
    da_computer* owner = nullptr;
    uint32_t read_counter = 0;
    uint64_t measure_total_sectors = 0;
    uint64_t window_sectors = 0;
    uint32_t write_counter = 0;
    uint32_t disk_number = 0;
    uint32_t bus = 0;
    uint32_t host = 0;
    uint32_t target = 0;
    uint32_t bus_type = 0;
    uint8_t measuring = 0;
    std::string model;
    uint8_t present = 0;
    uint32_t restored_value = 0;
    uint32_t open_count = 0;
    uint32_t speed = 1000;
    void* user_data = nullptr;
    uint8_t disk_flag = 0;
    uint8_t sector0_written = 0;
    uint8_t bios_ext_flag = 0;
    // Where the geometry came from (Storage::GeometryFrom: 0 the model's
    // default, 1 the driver, 2 the disk's own table, 3 the BIOS data).
    uint8_t geometry_from = 0;
    // Set when a whole-disk copy onto this disk stopped after it began to
    // write: the disk was cleared and holds no partitions; cleared by a
    // copy that ends.
    uint8_t copy_stopped = 0;
};

// One MBR-extension record: the 32-bit sector value, the BIOS drive number,
// two further bytes and the keep-boot-code flag.
struct MbrExtRecord {
    uint32_t sector = 0;
    uint8_t bios_drive = 0;
    uint8_t extra[2] = {0, 0};
    uint8_t keep_boot_code = 0;
};

class plain_disk : public stddisk {
public:
    explicit plain_disk(da_computer* owner);
    ~plain_disk() override;

    void save_scheme_code() override {
        saved_scheme = scheme;
        saved_lba = lba;
    }
    void clear_holder_list() override;
    void release_structure() override;
    void restore_scheme_code() override {
        scheme = saved_scheme;
        lba = saved_lba;
    }
    const std::vector<uint8_t>* bios_ext_record() const override {
        return bios_ext.empty() ? nullptr : &bios_ext;
    }
    uint32_t bios_edd() const override { return bios_edd_value; }
    bool split_sector_zero() const override { return sector0_split != 0; }
    uint32_t bios_chs_capacity() const override { return chs_capacity; }
    table_holder* root_holder() const override;
    uint8_t* mbr_ext_record() override { return mbr_ext_bytes; }
    holder** root_cell() override { return &root; }
    holder** saved_root_cell() override { return &saved_root; }
    uint8_t migrated() const override { return migrated_flag; }
    uint32_t nt_signature() const override { return signature; }
    uint32_t state() const override { return state_word; }
    uint8_t flag_d() const override { return flag_d_value; }
    uint8_t scheme_code() const override { return scheme; }
    uint8_t lba_mode() const override { return lba; }
    bool is_copied() const override { return true; }
    uint8_t flag_a() const override { return flag_a_value; }
    uint8_t flag_b() const override { return flag_b_value; }
    uint8_t flag_c() const override { return flag_c_value; }
    bool is_mbr_ext() const override { return mbr_ext != 0; }
    bool is_writable_device() const override { return true; }
    bool scheme_unchanged() const override { return saved_scheme == scheme; }

    void set_split_sector_zero(bool on) override { sector0_split = on; }
    void set_flag_a(uint8_t v) override { flag_a_value = v; }
    void set_flag_b(uint8_t v) override { flag_b_value = v; }
    void set_mbr_ext(bool v) override { mbr_ext = v; }
    void set_migrated(uint8_t v) override { migrated_flag = v; }
    void set_nt_signature(uint32_t v) override { signature = v; }
    void set_flag_c(uint8_t v) override { flag_c_value = v; }
    void set_state(uint32_t v) override { state_word = v; }
    void set_flag_d(uint8_t v) override { flag_d_value = v; }
    void set_scheme_code(uint8_t v) override { scheme = v; }
    void set_lba_mode(uint8_t v) override { lba = v; }
    virtual void set_root_holder(holder* h) { root = h; }

    // The 8-byte MBR-extension record as a value, and back.
    MbrExtRecord mbr_ext_value() const;
    void set_mbr_ext_value(const MbrExtRecord& r);

    // Determines the scheme code when it is not determined yet.
    uint8_t determine_scheme_code();

    // The geometry the BIOS reports (its highest cylinder as it is).
    void set_bios_geometry(uint8_t sectors_per_track, uint8_t max_head, uint64_t max_cylinder) {
        geometry_ = Fdisk::Geometry{sectors_per_track, max_head, max_cylinder};
    }
    // BIOS sizes after the BIOS geometry is known: sets the BIOS CHS capacity
    // and the BIOS-extension flag; never makes the disk smaller than the
    // device says.
    void apply_bios_sizes();

    // Structure care.
    void save_structure();
    void drop_structure();

    // Re-reads the partition structure after a change of the device and
    // answers whether it differs from the saved one (Update of a computer).
    bool reread_structure();
    // Reads the partition structure from the device whatever the model
    // holds: after a commit that stopped part way neither the current nor
    // the saved structure tells what the disk holds, and both go (the
    // computer's read_disks_afresh saves the new one). A partition found again with the same
    // type, start and size keeps its identifier. False when a table could
    // not be read: the disk then carries kDiskStructureNotRead and is not
    // written until a later re-read succeeds.
    bool read_structure_afresh();
    // How many re-reads found another structure: a plan made over the
    // earlier one no longer fits the disk.
    uint32_t structure_changes() const { return structure_changes_; }

    std::vector<uint8_t> bios_ext;  // drive parameters kept from the BIOS table
    std::vector<uint8_t> bios_extra;
    uint32_t bios_edd_value = 0;
    uint32_t chs_capacity = 0;
    uint8_t sector0_split = 0;
    uint8_t flag_a_value = 0;
    uint8_t flag_b_value = 0;
    uint8_t flag_c_value = 0;
    holder* root = nullptr;
    holder* saved_root = nullptr;
    uint8_t mbr_ext_bytes[8] = {};
    uint8_t mbr_ext = 0;
    uint8_t migrated_flag = 0;
    uint32_t signature = 0;
    uint8_t saved_scheme = kSchemeUndetermined;
    uint8_t saved_lba = 2;
    uint8_t scheme = kSchemeUndetermined;
    uint8_t lba = 2;
    uint32_t state_word = 0;
    uint8_t flag_d_value = 0;

private:
    uint32_t structure_changes_ = 0;
};

// State-word values of a plain disk.
constexpr uint32_t kDiskRemoved = 2;
// The partition structure could not be read: nothing may be planned on
// the disk or written to it (is_read_write answers false).
constexpr uint32_t kDiskStructureNotRead = 4;

class disk_easy_vol : public stddisk {
public:
    explicit disk_easy_vol(da_computer* owner);
    ~disk_easy_vol() override;
    // Kind 6 succeeds; the disk has no sectors of its own.
    Common::Error IoOp(int kind, uint64_t first, void* buffer, uint64_t count) override;
    bool is_easy_volumes() const override { return true; }

    // The displayed list is `holders`; `free_regions` serves as the new list
    // of volume holders filled by the partition-manager rebuild.
    holder_list& displayed() { return holders; }
    holder_list& new_list() { return free_regions; }
};

// The process-wide bounce buffer: twice the largest sector size seen plus
// one byte, grown and never shrunk. A lease holds it for one operation.
size_t BounceBufferSize();
class BounceLease {
public:
    BounceLease();
    ~BounceLease();
    BounceLease(const BounceLease&) = delete;
    BounceLease& operator=(const BounceLease&) = delete;
    // Aligned to the largest sector size; holds at least two such sectors.
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_;
};

// The clock of the speed measurement (monotonic milliseconds); tests replace it.
using ClockFunction = uint64_t (*)();
void SetMeasureClock(ClockFunction clock);
uint64_t MeasureNow();

// Finders (a null argument gives null).
stddisk* FindPlainDiskByDevice(uint32_t disk_number);
stddisk* find_disk_by_bios(da_computer* c, uint8_t bios_number);
stddisk* first_bios_disk(const stddisk* d);
stddisk* find_disk_by_platform(da_computer* c, uint32_t platform_number);
stddisk* find_disk_by_signature(da_computer* c, uint32_t signature, bool* duplicated);
stddisk* find_disk_by_position(da_computer* c, uint32_t position);
stddisk* da_next_disk(stddisk* d);

// Disk order.
bool comes_first_by_interface(const stddisk* a, const stddisk* b);
bool comes_first_by_bios(const stddisk* a, const stddisk* b);
// Ordered insertion by BIOS order: the disk goes before the first entry it
// comes before, so that equal disks keep their arrival order.
void insert_in_bios_order(std::vector<stddisk*>& list, stddisk* d);
// The ordered lists of a computer's present disks (the easy-volumes disk is
// no disk of its own and stays out).
struct ordered_disk_lists {
    std::vector<stddisk*> bios;            // with an effective BIOS number, BIOS order
    std::vector<stddisk*> bios_then_rest;  // those, then the others in disk-list order
    std::vector<stddisk*> all_by_bios;     // those, the others inserted by BIOS order
};
ordered_disk_lists make_ordered_disk_lists(da_computer* c);

// NT disk signatures.
bool signature_duplicated(const stddisk* d);
bool read_nt_signature(plain_disk* d);
// Answers the signature after making it unique; false when it could not be
// written (the old value is then kept).
bool make_signature_unique(plain_disk* d, uint32_t* signature);

// Boot-code replacement: the first 426 bytes and the boot mark always, the
// rest by the options (one signature choice, the first that is set).
enum boot_copy_option : uint32_t {
    kBootCopyTail = 1,         // bytes 426-439
    kBootCopySignature = 2,    // the source's disk signature
    kBootRandomSignature = 4,  // a new random signature
    kBootCopyMarkerBytes = 8,  // bytes 444-445
    kBootGivenSignature = 16,  // the signature given
};
bool copy_boot_code(stddisk* d, const uint8_t* source_sector, uint32_t options,
                    uint32_t given_signature);

// Re-read request for every disk whose sector 0 was written.
void reread_partition_tables(da_computer* c);

// CRC-32 of sector 0, 0 when it cannot be read.
uint32_t mbr_checksum(stddisk* d);
uint64_t dos_addressable_size(const stddisk* d);
uint64_t nt_size(const stddisk* d);

// A random 32-bit value for new signatures.
uint32_t RandomSignature();

// Free-region bookkeeping.
void rebuild_free_regions(stddisk* d);
// Removes the first free region that overlaps the range; hands it over
// through out (or deletes it).
bool take_free_region(stddisk* d, uint64_t start, uint64_t count, holder** out);

struct area {
    uint64_t start;
    uint64_t length;
};
// With gaps: the stretches no partition covers. Without: the table areas of
// the saved structure.
std::vector<area> outside_areas(plain_disk* d, bool gaps, bool skip_tables);
uint64_t outside_area_size(const std::vector<area>& areas);

// The disk as a plain disk (one that carries a partition structure), or null.
inline plain_disk* as_plain(stddisk* d) {
    return d && d->root_cell() ? static_cast<plain_disk*>(d) : nullptr;
}

// Calls f for every holder of a tree (parents before children).
void for_each_in_tree(holder* root, const std::function<void(holder*)>& f);

// Ends the user's "lock every disk without asking" answer, so that it holds
// only for the operation that got it.
void ResetDiskLockAlways();
