// A disk image file or a block device as a sector device: the size is
// taken from the end of the file (so a loop device has its size too), and
// transfers are whole sectors at their offsets.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "processor/errors_runtime.h"
#include "storage/device_geometry.h"
#include "storage/simple_disk.h"

class DeviceFile final : public Fdisk::SimpleDisk {
public:
    DeviceFile(const std::string& path, bool writable) : path_(path) {
        fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd_ < 0) return;
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 512) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // The geometry the disk layer gives the same disk: an archive of an
        // image file then restores onto the image as a loop device.
        SetUp(512, uint64_t(end) / 512 - 1, Storage::DiskGeometry(fd_, 512).geometry);
    }
    ~DeviceFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    bool Ok() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    // Flushes what was written to the device; errno tells why not.
    bool Sync() {
        if (fd_ < 0) {
            errno = EBADF;
            return false;
        }
        while (::fsync(fd_) != 0)
            if (errno != EINTR) return false;
        return true;
    }

    // Positioned transfers on one descriptor: no shared position or state.
    bool ParallelReads() const override { return fd_ >= 0; }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (fd_ < 0 || first > LastSector() || count > SectorCount() - first)
            return Common::Error(COMMON_HERE, Processor::Err::SeekError);
        uint8_t* at = static_cast<uint8_t*>(buffer);
        uint64_t offset = first * 512, left = count * 512;
        while (left > 0) {
            const size_t n = size_t(left < (1u << 30) ? left : (1u << 30));
            const ssize_t done = op == kWrite ? ::pwrite(fd_, at, n, off_t(offset))
                                              : ::pread(fd_, at, n, off_t(offset));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0)
                return Common::Error(COMMON_HERE, op == kWrite ? Processor::Err::WriteError
                                                               : Processor::Err::ReadError);
            at += done;
            offset += uint64_t(done);
            left -= uint64_t(done);
        }
        return Common::Error();
    }

private:
    std::string path_;
    int fd_ = -1;
};
