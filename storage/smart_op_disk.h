// The root of the disk family of the disk model: a sector device whose I/O
// retries sector by sector and asks the I/O error question of the disk
// hooks when a sector fails. Disks (stddisk) and volume handlers
// (vol_handler) derive from it.
#pragma once

#include <cstdint>
#include <string>

#include "processor/string.h"
#include "storage/simple_disk.h"

class da_computer;

class smart_op_disk : public Fdisk::SimpleDisk {
public:
    // I/O kinds besides read (2) and write (3).
    enum : int { kReread = 6 };

    smart_op_disk() = default;
    smart_op_disk(const smart_op_disk&) = delete;
    smart_op_disk& operator=(const smart_op_disk&) = delete;
    ~smart_op_disk() override = default;

    // The retrying I/O (disks add the sector-0 split and counting).
    Common::Error IoOp(int kind, uint64_t first, void* buffer, uint64_t count) override;

    virtual da_computer* computer() const { return nullptr; }
    virtual const std::string& device_text() const { return device_text_; }
    virtual uint32_t number() const { return 0; }
    virtual uint64_t in_use_count() const { return 0; }
    virtual uint32_t platform_number() const { return 0; }
    virtual uint32_t error_tag() const { return 0; }
    virtual Processor::String system_name() const { return system_name_; }
    // Tells the computer that a range of this device changed.
    void notify_changed(uint64_t start, uint64_t count) override;
    // One transfer of the device itself; the base offers none.
    virtual Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count);
    // Absolute sector of sector 0 of this device on its disk.
    virtual uint64_t sector_offset() const { return 0; }
    virtual bool is_gone() { return false; }

    void set_device_text(std::string text) { device_text_ = std::move(text); }
    void set_system_name(const Processor::String& name) { system_name_ = name; }
    bool gone_latched() const { return gone_; }
    bool ignoring_errors() const { return ignore_errors_; }

protected:
    // raw_io for the whole request; on failure sector by sector with the I/O
    // error question. A read sector that is skipped reads as zeros; a write
    // sector that is skipped fails the request. The ignore latch lasts one
    // request.
    Common::Error retrying_io(int kind, uint64_t first, void* buffer, uint64_t count);

    std::string device_text_;
    Processor::String system_name_;
    bool gone_ = false;
    bool ignore_errors_ = false;
};
