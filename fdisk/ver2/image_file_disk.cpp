/*
 * Serves sector reads, writes and zeroing on an image file or a block device node through one
 * descriptor, which the constructor opens and the destructor closes. Construction fixes the sector
 * count that the later range checks rely on. Transfers carry their own offset and do not use the
 * descriptor's file position. Failures to open or create are thrown, while failed transfers come
 * back as returned errors.
 */
#include "fdisk/ver2/image_file_disk.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "fdisk/ver2/errors.h"
#include "processor/errors_runtime.h"
#include "storage/device_geometry.h"
#include "storage/errors_disk.h"

namespace Fdisk {

namespace {

Common::Error SystemError(uint64_t place, uint32_t number, int err) {
    Common::Error e(place, number);
    e.AddIntArgument(err);
    return e;
}

}  // namespace

ImageFileDisk::ImageFileDisk(const std::string& path, uint32_t sector_size) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || sector_size == 0) {
        // errno is read before close can change it. A constructor that throws gets no destructor
        // call, so the descriptor has to be closed here.
        const int err = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw Fdisk::Error(SystemError(COMMON_HERE, Processor::Err::OpenError, err));
    }
    // A block device (a loop device over an image) reports no size in its
    // status: its end is its size.
    uint64_t bytes = uint64_t(st.st_size);
    if (S_ISBLK(st.st_mode)) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        bytes = end > 0 ? uint64_t(end) : 0;
    }
    // Rounds down: 1000000 bytes at 512 give 1953 sectors, and the last 64 bytes stay out of
    // reach.
    const uint64_t sectors = bytes / sector_size;
    if (sectors == 0) {
        // A device of no sectors has no last sector to describe it.
        ::close(fd_);
        fd_ = -1;
        throw Fdisk::Error(COMMON_HERE, Processor::Err::EndOfFile);
    }
    // The disk layer's rule over the image's own first sector, so that a
    // disk seen as a file and as a device is the same disk.
    SetUp(sector_size, sectors - 1, Storage::DiskGeometry(fd_, sector_size).geometry);
}

ImageFileDisk ImageFileDisk::Create(const std::string& path, uint64_t sectors,
                                    uint32_t sector_size) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Fdisk::Error(SystemError(COMMON_HERE, Processor::Err::CreateError, errno));
    const bool sized = ::ftruncate(fd, off_t(sectors * sector_size)) == 0;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!sized) throw Fdisk::Error(SystemError(COMMON_HERE, Processor::Err::DiskFull, err));
    return ImageFileDisk(path, sector_size);
}

// Leaves -1 in the source, whose destructor then closes nothing: the descriptor has one owner at a
// time.
ImageFileDisk::ImageFileDisk(ImageFileDisk&& other) noexcept
    : SimpleDisk(other), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ImageFileDisk::~ImageFileDisk() {
    if (fd_ >= 0) ::close(fd_);
}

Common::Error ImageFileDisk::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    if (op != kRead && op != kWrite) return Fdisk::Error(COMMON_HERE, Err::NotSupported);
    const uint64_t size = SectorCount();
    // Written without first + count, which could wrap. With size 100, first 98 and count 3, 3 > 2
    // is refused; first 100 with count 0 passes and transfers nothing.
    if (first > size || count > size - first) return Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    uint8_t* at = static_cast<uint8_t*>(buffer);
    uint64_t left = count * SectorSize();
    off_t pos = off_t(first * SectorSize());
    // pread and pwrite may move fewer bytes than asked, so each round goes on where the last one
    // ended.
    while (left > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(left, 1u << 30));
        const ssize_t n =
            op == kRead ? ::pread(fd_, at, chunk, pos) : ::pwrite(fd_, at, chunk, pos);
        if (n < 0 && errno == EINTR) continue;
        // Zero from pread means the file ends before the sector count says, for example after it
        // was cut short; the error then carries 0 instead of an errno.
        if (n <= 0)
            return SystemError(COMMON_HERE,
                               op == kRead ? Processor::Err::ReadError : Processor::Err::WriteError,
                               n < 0 ? errno : 0);
        at += n;
        pos += n;
        left -= uint64_t(n);
    }
    return Common::Error();
}

KernelBacking ImageFileDisk::Backing() const {
    KernelBacking b;
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return b;
    if (S_ISBLK(st.st_mode)) {
        b.kind = KernelBacking::Kind::BlockDevice;
        // st_rdev is the device the node stands for; st_dev would be the file system that holds
        // the node.
        b.major = major(st.st_rdev);
        b.minor = minor(st.st_rdev);
    } else if (S_ISREG(st.st_mode)) {
        b.kind = KernelBacking::Kind::File;
        b.device = uint64_t(st.st_dev);
        b.inode = uint64_t(st.st_ino);
    }
    return b;
}

Common::Error ImageFileDisk::ZeroSectors(uint64_t first, uint64_t count) {
    const uint64_t size = SectorCount();
    if (first > size || count > size - first) return Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    // fallocate rejects a zero length with EINVAL, which the test below would turn into
    // NotOffered.
    if (count == 0) return Common::Error();
    for (;;) {
        if (::fallocate(fd_, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE,
                        off_t(first * SectorSize()), off_t(count * SectorSize())) == 0)
            return Common::Error();
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == ENODEV)
            return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
        return SystemError(COMMON_HERE, Processor::Err::WriteError, err);
    }
}

}  // namespace Fdisk
