// A sector device over an image file, for disks kept as files (test
// fixtures, members of arrays assembled from images). Reads and writes at
// any offset from several threads at once.
#pragma once

#include <cstdint>
#include <string>

#include "storage/simple_disk.h"

namespace Fdisk {

class ImageFileDisk final : public SimpleDisk {
public:
    // Opens an existing image (read and write) with 512-byte sectors; a
    // file that is not a whole number of sectors leaves its tail unused.
    // Throws Fdisk::Error when it cannot be opened or holds no sector.
    explicit ImageFileDisk(const std::string& path, uint32_t sector_size = 512);
    // Creates (or truncates) an image of the given number of sectors.
    static ImageFileDisk Create(const std::string& path, uint64_t sectors,
                                uint32_t sector_size = 512);
    ImageFileDisk(ImageFileDisk&& other) noexcept;
    ImageFileDisk(const ImageFileDisk&) = delete;
    ImageFileDisk& operator=(const ImageFileDisk&) = delete;
    ~ImageFileDisk() override;

    // Past the end is BeyondDevice; a failed or short transfer is a read or
    // write error of the runtime's numbers with the system error attached.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;
    // fallocate's zero range, inside the image; NotOffered where the file
    // system has none.
    Common::Error ZeroSectors(uint64_t first, uint64_t count) override;
    // pread and pwrite on one descriptor: nothing shared between calls.
    bool ParallelReads() const override { return true; }
    // The image file, by its device and inode (or, for an image that is a
    // block device node, that device).
    KernelBacking Backing() const override;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace Fdisk
