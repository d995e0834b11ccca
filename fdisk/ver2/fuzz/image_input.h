// The fuzz targets' way in: the input bytes as an image file on the disk,
// opened as the programs open disk images, so that every read goes through
// the same sector I/O as a real disk's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/image_file_disk.h"

namespace Fdisk::FuzzKit {

// One file per process in the temporary folder, rewritten for each input.
inline const std::string& ImagePath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string p =
            std::string(dir && *dir ? dir : "/tmp") + "/fuzz-image-" + std::to_string(::getpid());
        return p;
    }();
    // Gone when the run ends (registered after the path, so run before it goes).
    [[maybe_unused]] static const bool removed_at_exit =
        std::atexit([] { ::unlink(path.c_str()); }) == 0;
    return path;
}

// Writes the bytes at the offset of a zero-filled image of at least size
// bytes, padded to whole sectors; false when the file cannot be written.
inline bool WriteImage(const uint8_t* data, size_t length, uint64_t offset = 0, uint64_t size = 0,
                       uint32_t sector_size = 512) {
    const int fd = ::open(ImagePath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    uint64_t total = std::max<uint64_t>(size, offset + length);
    total = (total + sector_size - 1) / sector_size * sector_size;
    if (total == 0) total = sector_size;
    bool ok = ::ftruncate(fd, off_t(total)) == 0;
    size_t done = 0;
    while (ok && done < length) {
        const ssize_t n = ::pwrite(fd, data + done, length - done, off_t(offset + done));
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ::close(fd);
    return ok;
}

// The image as a disk, with the geometry the tools give image files.
inline std::unique_ptr<ImageFileDisk> OpenImage(uint32_t sector_size = 512) {
    auto disk = std::make_unique<ImageFileDisk>(ImagePath(), sector_size);
    disk->SetGeometry(63, 254);
    return disk;
}

// Both in one; null when the image cannot be made.
inline std::unique_ptr<ImageFileDisk> ImageOf(const uint8_t* data, size_t length,
                                              uint64_t offset = 0, uint64_t size = 0) {
    if (!WriteImage(data, length, offset, size)) return nullptr;
    return OpenImage();
}

// Keeps a value the target computed from what was read, so that the reads
// behind it are not optimised away.
inline void Keep(uint64_t value) {
    static volatile uint64_t sink;
    sink = value;
}

}  // namespace Fdisk::FuzzKit
