// Disks of the disk model for the tests: a disk over an image file and
// one in memory, both recording every transfer and failing chosen sectors,
// and computers over them. The image files themselves come from the test
// kit (testkit/shared_images.h).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "storage/da_computer.h"
#include "storage/stddisk.h"
#include "testkit/shared_images.h"

namespace TestSupport {

// A disk of the disk model over an image file. Sectors can be made to
// fail, and every transfer is recorded.
class file_disk : public plain_disk {
public:
    file_disk(da_computer* owner, const std::string& path, uint32_t platform,
              uint32_t sector_size = 512);
    ~file_disk() override;
    uint32_t platform_number() const override { return platform_; }
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override;
    // The kernel block device it stands for, when one is set.
    bool block_device(uint32_t* major, uint32_t* minor) const override {
        if (!device_major && !device_minor) return false;
        *major = device_major;
        *minor = device_minor;
        return true;
    }
    uint32_t device_major = 0, device_minor = 0;
    // The block device it stands for, else the image file itself.
    Fdisk::KernelBacking Backing() const override;

    struct Call {
        int kind;
        uint64_t first;
        uint64_t count;
    };
    std::vector<Call> calls;
    std::set<uint64_t> failing_reads;
    std::set<uint64_t> failing_writes;
    int fd = -1;
    uint32_t platform_;
};

// A disk in memory with the same recording and failing sectors.
class mem_disk : public plain_disk {
public:
    mem_disk(da_computer* owner, uint64_t sectors, uint32_t sector_size = 512);
    Common::Error raw_io(int kind, uint64_t first, void* buffer, uint64_t count) override;
    std::vector<uint8_t> data;
    std::vector<file_disk::Call> calls;
    std::set<uint64_t> failing_reads;
    std::set<uint64_t> failing_writes;
    uint32_t platform = 0;
    uint32_t platform_number() const override { return platform; }
};

// A writable computer that owns disks in memory.
struct mem_disk_owner {
    plain_computer* c = new plain_computer;
    mem_disk_owner() = default;
    mem_disk_owner(const mem_disk_owner&) = delete;
    mem_disk_owner& operator=(const mem_disk_owner&) = delete;
    ~mem_disk_owner() { c->release(); }
    mem_disk* add(uint64_t sectors, uint32_t sector_size = 512) {
        auto* d = new mem_disk(c, sectors, sector_size);
        c->disks.push_back(d);
        return d;
    }
};

// A computer over image files; disks are made by its scan.
class image_computer : public plain_computer {
public:
    explicit image_computer(std::vector<std::string> images) : images_(std::move(images)) {}
    bool open(uint32_t) override {
        open_level = 3;
        return true;
    }
    bool scan_disks(uint32_t options) override { return scan_disks_plain(options); }
    bool disk_count(uint32_t* count) override {
        *count = uint32_t(images_.size());
        return true;
    }
    stddisk* make_disk(uint32_t n) override;
    file_disk* disk(uint32_t n);  // 1-based platform number

    std::vector<std::string> images_;
};

// Starts a computer over the images (registered; released by the caller).
image_computer* StartImages(std::vector<std::string> images);

// The partitions of a disk in walk order as "start:size:type" texts.
std::vector<std::string> Layout(plain_disk* d);

}  // namespace TestSupport
