// A disk over an image file, for the tests that share images with an
// outside tool.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "storage/simple_disk.h"

namespace LdmTest {

class FileDisk : public Fdisk::SimpleDisk {
public:
    explicit FileDisk(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct stat st {};
        // SetUp is skipped when opening or fstat fails or the file is shorter than one sector, so
        // callers check Open() first. A partial sector at the end is dropped: 1,048,576 bytes give
        // last sector 2047.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size >= 512)
            SetUp(512, uint64_t(st.st_size) / 512 - 1, Fdisk::Geometry{63, 254, 0});
    }
    ~FileDisk() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open() const { return fd_ >= 0 && SectorSize() == 512; }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        // Subtracting avoids overflow in first + count. With last sector 2047, a transfer from
        // 2040 may take at most 8 sectors.
        if (first > LastSector() || count > LastSector() + 1 - first)
            return Common::Error(COMMON_HERE, 0x40001, "beyond the image");
        size_t n = size_t(count) * 512;
        off_t at = off_t(first * 512);
        ssize_t done = op == kRead ? ::pread(fd_, buffer, n, at) : ::pwrite(fd_, buffer, n, at);
        // A short transfer fails just as -1 does.
        if (done != ssize_t(n)) return Common::Error(COMMON_HERE, op == kRead ? 0x40001 : 0x40003);
        return Common::Error();
    }

private:
    int fd_;
};

}  // namespace LdmTest
