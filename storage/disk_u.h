// The disk of the local computer over one Linux block-device node. Every
// backup and restore moves its sectors through here: direct I/O with
// aligned bounce buffers, the snapshot driver told before a set device is
// written, and the partition-table re-read after a layout change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/block_transfer.h"
#include "storage/device_table.h"
#include "storage/stddisk.h"

class local_disk : public plain_disk {
public:
    using plain_disk::plain_disk;
    ~local_disk() override;
};

class disk_u : public local_disk {
public:
    // Opens the node; ok tells whether it could be used (a failed disk is
    // deleted by its maker).
    disk_u(da_computer* owner, const std::string& path, bool* ok);
    ~disk_u() override;

    // Identity, bus address, BIOS number and model from the device record
    // (which may come back marked removable).
    virtual void init_from_record(device_record& record, uint32_t key);
    virtual uint32_t device_key() const { return key_; }
    uint64_t device_key64() const { return key_; }

    uint32_t platform_number() const override { return key_; }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override;
    void close_device() override;
    // The device this disk was made for is no longer in the table under
    // its key.
    bool is_gone() override;
    // The record under this disk's key still describes its device.
    bool same_device(const device_record& r) const;

    const uint8_t* identify_data() const { return identify_.empty() ? nullptr : identify_.data(); }
    bool writable() const { return writable_ != 0; }
    // A node the kernel keeps read-only (a loop device attached read-only,
    // a write-protected medium) is no writable disk.
    bool is_writable_device() const override { return writable_ != 0; }
    bool set_device() const { return set_device_ != 0; }
    const std::string& path() const { return path_; }
    bool block_device(uint32_t* major, uint32_t* minor) const override;
    // Bytes moved through the kernel's last-sector ioctl (0 when it has none).
    size_t last_sector_access(bool write, void* buffer);

    // The sector size to use for what BLKSSZGET reported (0: it failed):
    // sizes of 512 or less, or beyond 32768, count as 512.
    static uint32_t UsableSectorSize(int reported);

    // Transfers go through this port; tests put a failing device in.
    void set_port(BlockTransfer::port* p) { port_override_ = p; }

protected:
    bool open_for_io(const std::string& path);
    // The geometry by the disk model's one rule, without the BIOS data (its
    // table as the disk's own I/O reads it, else the driver, else the
    // default).
    void apply_own_geometry();
    Common::Error transfer(bool write, uint64_t first, void* buffer, uint64_t count);
    Common::Error reread();

private:
    class fd_port;
    static BlockTransfer::bounce_buffer* Bounce(void* self);

    int fd_ = -1;
    uint8_t writable_ = 1;
    std::vector<uint8_t> identify_;
    int32_t raw_ = -1;
    std::unique_ptr<BlockTransfer::bounce_buffer> bounce_;
    uint32_t key_ = 0;
    int32_t major_ = -1;
    int32_t minor_ = -1;
    uint64_t sequence_ = 0;
    uint8_t set_device_ = 0;
    uint8_t write_announced_ = 0;
    std::string path_;
    std::unique_ptr<fd_port> port_;
    BlockTransfer::port* port_override_ = nullptr;
};
