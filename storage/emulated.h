// The computer of a planned layout: its disks are described by a source
// that whoever opens the computer hands over (the disk-administration
// state's planned layout), and their sectors come from the source's sector
// devices.
#pragma once

#include <cstdint>
#include <memory>

#include "storage/da_computer.h"
#include "storage/stddisk.h"

struct disk_description {
    uint8_t bios_number = 0;
    uint32_t bus_type = 0;
    uint32_t host = 0;
    uint32_t bus = 0;
    uint32_t target = 0;
    char model[64] = {};
    // The kernel name the disk is known by, as a local disk has one ("sda");
    // empty: none.
    char system_name[32] = {};
};

class emulated_source {
public:
    virtual ~emulated_source() = default;
    virtual uint32_t disk_count() = 0;
    // The planned disk with this platform number (1-based), or null.
    virtual std::shared_ptr<Fdisk::SimpleDisk> planned_disk(uint32_t number) = 0;
    virtual bool describe_disk(uint32_t number, disk_description* out) = 0;
    // The kernel's numbers of the block device the planned disk reads;
    // false when it reads a plain file (or the source does not know).
    virtual bool block_device(uint32_t number, uint32_t* major, uint32_t* minor) {
        (void)number;
        (void)major;
        (void)minor;
        return false;
    }
};

class emulated_computer : public plain_computer {
public:
    explicit emulated_computer(std::unique_ptr<emulated_source> source);
    ~emulated_computer() override;

    void release() override;
    bool scan_disks(uint32_t options) override { return scan_disks_plain(options); }
    bool open(uint32_t options) override;
    bool disk_count(uint32_t* count) override;
    stddisk* make_disk(uint32_t number) override;
    uint32_t free_letter_mask() override { return 0; }
    // A planned layout is never mounted: its GPT partitions and dynamic
    // volumes are read through plain handlers, so that their sizes and file
    // systems show.
    vol_handler* make_easy_volume_handler() override;

    emulated_source* source() const { return source_.get(); }

private:
    std::unique_ptr<emulated_source> source_;
};

class emulated_disk : public plain_disk {
public:
    emulated_disk(emulated_computer* owner, uint32_t number, bool* ok);
    uint32_t platform_number() const override { return platform_; }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override;
    // Gone once its source no longer offers it (a source whose disks come
    // and go, as devices do).
    bool is_gone() override;
    bool block_device(uint32_t* major, uint32_t* minor) const override;
    void on_duplicate_signature() override {}
    uint32_t nt_signature() const override { return 0; }

private:
    uint32_t platform_;
};

// The single emulated computer, made on the first call with the source
// (later sources are dropped).
emulated_computer* open_emulated_computer(std::unique_ptr<emulated_source> source,
                                          uint32_t options);
emulated_computer* emulated_computer_instance();
emulated_source* emulated_source_of(da_computer* c);
bool is_emulated_computer(const da_computer* c);
bool is_local_computer(const da_computer* c);
