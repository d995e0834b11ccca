// Raw devices and the Linux platform object. Kernels before 2.6 read and
// write disks past the page cache by binding each block device to a raw
// character device; current kernels have no raw devices, and binding then
// simply answers -1 (disks use direct I/O instead). The platform object
// holds the kernel facts, the snapshot pipe's descriptor, the BIOS data and
// the raw numbers in use, for the MD scheme driver and the resizers.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "processor/error.h"
#include "processor/mutex.h"

namespace RawDevice {

// The raw_config_request of the raw control node.
struct config_request {
    int32_t raw_minor;
    uint64_t block_major;
    uint64_t block_minor;
};
constexpr unsigned long kSetBind = 0xac00;
constexpr unsigned long kGetBind = 0xac01;

// Binds a block device to the next free raw device; the raw number, or -1
// (no raw control, no free node, not a block device). Once the search has
// failed, binding is given up for the process.
int32_t BindRawDevice(const std::string& block_path, std::string* raw_path);
// Unbinds; -1 does nothing. The number becomes the next one tried.
void ReleaseRawDevice(int32_t number);
// The next number tried (tests), and forgetting the binding state.
int32_t NextRawNumber();
// "/dev/rawctl", else "/dev/raw/rawctl", read-write; -1 when neither opens.
int OpenControlForPlatform();
void ResetBinding();

}  // namespace RawDevice

class linux_platform {
public:
    // Made on first use under the process-wide lock, kept to exit.
    static linux_platform& Get();

    bool kernel26() const { return kernel26_; }
    bool devfs_naming() const { return devfs_; }
    uint32_t page_size() const { return page_size_; }
    const std::string& device_prefix() const { return prefix_; }
    int snapshot_pipe() const;
    const std::vector<uint32_t>& mbr_checksums() const { return checksums_; }
    const std::vector<uint8_t>& bios_table() const { return table_; }
    // Numbers of -1 or 256 and more are ignored.
    void release_raw_number(int32_t number);
    bool raw_number_in_use(int32_t number) const;
    void mark_raw_number(int32_t number);

    static int32_t WholeDiskMinor(int32_t major, int32_t minor);
    static int32_t Log2(uint64_t value);
    static Common::Error MakeError(uint64_t place, uint32_t number, int32_t argument);

    // The reports made at construction (also sent to the trace).
    const std::vector<std::string>& reports() const { return reports_; }

private:
    linux_platform();
    void report(const std::string& text);

    bool kernel26_ = false;
    bool devfs_ = false;
    uint32_t page_size_ = 4096;
    std::string prefix_ = "/dev/";
    mutable Processor::Mutex lock_;
    int raw_control_ = -2;
    std::bitset<256> raw_in_use_;
    std::vector<uint32_t> checksums_;
    std::vector<uint8_t> table_;
    std::vector<std::string> reports_;
};

// A member device of the MD driver: a descriptor and its raw number.
class device_handle {
public:
    device_handle() = default;
    ~device_handle() { close(); }
    device_handle(const device_handle&) = delete;
    device_handle& operator=(const device_handle&) = delete;

    void set(int fd, int32_t raw = -1) {
        close();
        fd_ = fd;
        raw_ = raw;
    }
    bool valid() const { return fd_ != -1; }
    int descriptor() const { return fd_; }
    void close();

private:
    int fd_ = -1;
    int32_t raw_ = -1;
};
