// Disks of the disk model's family for the mount tests: an image file or a
// block device read and written with pread/pwrite, with its path as the
// device text (the kernel mounts need it).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "processor/errors_runtime.h"
#include "storage/smart_op_disk.h"

namespace MountTest {

// Serves sector requests through one descriptor, opened in the constructor and closed in the
// destructor. The constructor measures the file or device and gives the base its sector size and
// last sector; IoOp then turns sector numbers into byte offsets with that size. A failed open
// still yields an object, so ok() has to be asked before any I/O.
class FileDisk : public smart_op_disk {
public:
    explicit FileDisk(const std::string& path, uint32_t sector_size = 512) {
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        uint64_t bytes = 0;
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0) {
            if (S_ISBLK(st.st_mode)) {
                int ss = 0;
                if (ioctl(fd_, BLKSSZGET, &ss) == 0 && ss >= 512) sector_size = uint32_t(ss);
                ioctl(fd_, BLKGETSIZE64, &bytes);
            } else {
                bytes = uint64_t(st.st_size);
            }
        }
        const uint64_t sectors = bytes / sector_size;
        // A partial sector at the end is dropped: 1300 bytes at 512 give 2 sectors, so last sector
        // 1. With no full sector the 0 keeps the subtraction from wrapping.
        SetUp(sector_size, sectors ? sectors - 1 : 0, Fdisk::Geometry{});
        set_device_text(path);
    }
    ~FileDisk() override {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        const uint64_t size = SectorSize();
        const off_t at = off_t(first * size);
        const size_t n = size_t(count * size);
        if (op == kFlush) return Common::Error();
        if (op == kRead) {
            // A short read fails as well, so success means the buffer was filled.
            if (pread(fd_, buffer, n, at) != ssize_t(n))
                return Common::Error(COMMON_HERE, Processor::Err::ReadError);
            return Common::Error();
        }
        if (op == kWrite) {
            if (pwrite(fd_, buffer, n, at) != ssize_t(n))
                return Common::Error(COMMON_HERE, Processor::Err::WriteError);
            return Common::Error();
        }
        return Common::Error(COMMON_HERE, Processor::Err::NotSupported);
    }

private:
    int fd_ = -1;
};

}  // namespace MountTest
