// The sector I/O object of one volume (a partition, a dynamic volume, a
// volume of the mount layer) and the lock protocol by which a volume is
// taken for exclusive use before it is changed. The mount layer derives its
// own handlers and overrides the lock and I/O operations; the base offers no
// I/O of its own and accepts no binding.
//
// Handlers are reference counted: 1 at construction, release() drops one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/holder.h"
#include "storage/smart_op_disk.h"

// Lock-mode bits.
constexpr uint32_t kLockShared = 1;
constexpr uint32_t kLockExclusiveWrite = 2;
constexpr uint32_t kLockIgnored = 4;
constexpr uint32_t kLockDevice = 8;

// True when bit 0 or 1 is set and bit 2 is not.
bool locked_for_io(uint32_t modes);

// A volume's file-system object as the image engine reads it.
class fs_object {
public:
    virtual ~fs_object() = default;
    virtual bool valid(int level) const = 0;
};

// What the partition manager gives to open a dynamic volume's I/O: the
// device over the volume's plexes and its description.
class dynamic_volume_source {
public:
    virtual ~dynamic_volume_source() = default;
    // Builds the volume's device map and opens sector I/O over it (sector
    // size 512); throws Common::Error on failure. size receives the volume's
    // size in sectors.
    virtual Fdisk::SimpleDisk* open_plex_disk(uint64_t* size) = 0;
    virtual Processor::String volume_name() const = 0;
};

class i_dir;

class vol_handler : public smart_op_disk {
public:
    explicit vol_handler(uint32_t lock_modes);
    ~vol_handler() override;

    void add_ref() { count_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one deletes the handler.
    void release();
    int32_t ref_count() const { return count_.load(std::memory_order_relaxed); }

    Common::Error IoOp(int kind, uint64_t first, void* buffer, uint64_t count) override;
    uint32_t number() const override { return bound_number; }
    uint32_t error_tag() const override { return user_tag; }
    uint64_t sector_offset() const override { return first_sector; }
    void notify_changed(uint64_t start, uint64_t count) override;

    virtual uint64_t value64() const { return 0; }
    virtual void set_user_tag(uint32_t tag) { user_tag = tag; }
    virtual void on_bound(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count) {
        (void)disk;
        (void)first;
        (void)count;
    }
    // Opens the I/O of a dynamic volume over the partition manager's plexes.
    virtual bool open_dynamic_io(dynamic_volume_source& source);
    // Told after a partition's delete has locked the handler.
    virtual uint32_t delete_notice() { return 0; }
    virtual uint32_t lock_question_code() const { return 0; }
    virtual void set_volume_name(const Processor::String& name) { (void)name; }
    // Hands over the volume's GUID (none in the base).
    virtual bool take_guid(std::array<uint8_t, 16>* out) {
        (void)out;
        return false;
    }
    virtual uint8_t letter() const { return 0; }
    // The regions the volume occupies and their kind; a plain handler knows
    // none (the holder's locations say where a partition lies).
    virtual bool extents(std::vector<vol_location>* out, uint32_t* kind) const {
        if (out) out->clear();
        if (kind) *kind = 0;
        return false;
    }
    // Gives the volume a letter; by_system marks a change the user did not ask for.
    virtual void set_letter(uint8_t letter, bool by_system) {
        (void)letter;
        (void)by_system;
    }
    virtual Processor::String lock_question_text() const { return Processor::String(); }
    virtual uint64_t size_in_sectors() const { return 0; }
    virtual bool try_lock_other() { return false; }
    virtual bool try_lock() { return false; }
    virtual bool try_device_lock() { return false; }
    virtual void set_platform_letter(uint8_t letter, bool* reboot) {
        (void)letter;
        (void)reboot;
    }
    virtual bool allows_mode_change(uint8_t* out) {
        if (out) *out = 0;
        return false;
    }
    virtual uint32_t close_users() { return 0; }
    // Answers whether a device-level lock was released.
    virtual bool release_device_lock() { return false; }
    virtual std::unique_ptr<fs_object> file_system_object() { return nullptr; }
    virtual bool accept_binding(Fdisk::SimpleDisk* disk, uint64_t first, uint64_t count,
                                uint32_t flag) {
        (void)disk;
        (void)first;
        (void)count;
        (void)flag;
        return false;
    }

    // The mount layer's handlers: the handler itself when its device is
    // set (the base has none), its state flag, and a new directory for a
    // path of the mounted volume (mounting it first when needed).
    virtual vol_handler* has_device() { return nullptr; }
    virtual bool state_flag() const { return false; }
    virtual i_dir* mount_path(const char16_t* path) {
        (void)path;
        return nullptr;
    }

    bool lock_volume(uint32_t modes, uintptr_t context, bool quiet);
    // Answers whether a device-level lock was released (or, for a handler in
    // use, what releasing it answered).
    bool unlock_volume(uint32_t modes);

    void bind_to_disk(Fdisk::SimpleDisk* disk, uint32_t disk_number, uint64_t first,
                      uint64_t count);
    void bind_to_disk(smart_op_disk* disk, uint64_t first, uint64_t count) {
        bind_to_disk(disk, disk ? disk->number() : 0, first, count);
    }
    bool checked_bind(Fdisk::SimpleDisk* disk, uint32_t disk_number, uint64_t first, uint64_t count,
                      uint32_t flag);
    bool checked_bind(smart_op_disk* disk, uint64_t first, uint64_t count, uint32_t flag) {
        return checked_bind(disk, disk ? disk->number() : 0, first, count, flag);
    }
    bool bind_to_holder(const holder* h);

    bool set_write_mode(uint32_t mode);

    uint64_t first_sector = 0;
    uint32_t bound_number = 0;
    uint8_t ignored = 0;
    uint32_t lock_modes = 0;
    uint32_t user_tag = 0;
    uint32_t write_mode = 2;
    uint8_t exclusive_write = 0;

private:
    std::atomic<int32_t> count_{1};
};

// The placeholder handler of a dynamic volume the model knows but cannot
// open.
class ldm_stub_vol_handler : public vol_handler {
public:
    ldm_stub_vol_handler() : vol_handler(0) {}
    uint64_t in_use_count() const override { return 1; }
};

// Process-wide counts of locks the user chose to ignore.
uint32_t IgnoredLockCount();
uint32_t IgnoredExclusiveCount();
void ResetIgnoredLockCounts();

// The locations of a holder's volume and the partition type of the first
// one (its disk's scheme code when none was set); false when there are none.
bool volume_extents(const holder* h, std::vector<vol_location>* out, uint8_t* type);
