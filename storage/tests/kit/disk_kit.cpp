/*
 * Backs the disk model with an image file or a memory buffer, so that tests can inspect and break
 * its transfers. Both kinds of disk record a call first, then apply the chosen failing sectors and
 * the range check, and only then move bytes. A computer over image files makes its disks by
 * 1-based platform number and finds them again by the same number. Layout turns a walk over a
 * disk's structures into short texts that tests can compare.
 */
#include "storage/tests/kit/disk_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "processor/platform.h"
#include "storage/errors_disk.h"
#include "storage/holder.h"
#include "storage/holder_tree.h"
#include "storage/structure_walk.h"

namespace TestSupport {

Fdisk::KernelBacking file_disk::Backing() const {
    Fdisk::KernelBacking b = plain_disk::Backing();
    struct stat st;
    // What the base class found takes precedence; the file's device and inode are used only when
    // it reports None. These identify the file itself, so two paths to one image give the same
    // pair.
    if (b.kind == Fdisk::KernelBacking::Kind::None && fd >= 0 && fstat(fd, &st) == 0) {
        b.kind = Fdisk::KernelBacking::Kind::File;
        b.device = uint64_t(st.st_dev);
        b.inode = uint64_t(st.st_ino);
    }
    return b;
}

file_disk::file_disk(da_computer* c, const std::string& path, uint32_t platform,
                     uint32_t sector_size)
    : plain_disk(c), platform_(platform) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    set_sector_size(sector_size);
    struct stat st;
    // A failed open or fstat counts as zero bytes, so the constructor still completes.
    uint64_t bytes = (fd >= 0 && fstat(fd, &st) == 0) ? uint64_t(st.st_size) : 0;
    // SetUp gets the sector count less one: a 1 MiB image of 512-byte sectors has 2048, so 2047 is
    // passed. A trailing part of a sector is not counted, and the condition keeps a count of zero
    // from wrapping around.
    SetUp(sector_size, bytes / sector_size ? bytes / sector_size - 1 : 0,
          Fdisk::Geometry{63, 254, 0});
    set_system_name(Processor::String::FromUtf8(path));
    present = 1;
}

file_disk::~file_disk() {
    if (fd >= 0) close(fd);
}

Common::Error file_disk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    calls.push_back({kind, first, count});
    if (kind == kReread) return Common::Error();
    if (kind != kRead && kind != kWrite)
        return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    // One failing sector fails the whole transfer before any byte moves: with 13 in the set, a
    // transfer of 4 sectors from 10 is refused.
    const std::set<uint64_t>& failing = kind == kRead ? failing_reads : failing_writes;
    for (uint64_t s = first; s < first + count; ++s)
        if (failing.count(s)) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    // Without this check a pwrite past the end would enlarge the image file.
    if (first + count > SectorCount()) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    size_t n = size_t(count * SectorSize());
    off_t off = off_t(first * SectorSize());
    ssize_t r = kind == kRead ? pread(fd, buffer, n, off) : pwrite(fd, buffer, n, off);
    // A short transfer is an error too, although part of the bytes may already have moved.
    if (r != ssize_t(n)) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    return Common::Error();
}

mem_disk::mem_disk(da_computer* c, uint64_t sectors, uint32_t ss) : plain_disk(c) {
    set_sector_size(ss);
    SetUp(ss, sectors ? sectors - 1 : 0, Fdisk::Geometry{63, 254, 0});
    data.assign(size_t(sectors * ss), 0);
    present = 1;
}

Common::Error mem_disk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    calls.push_back({kind, first, count});
    if (kind == kReread) return Common::Error();
    if (kind != kRead && kind != kWrite)
        return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    const std::set<uint64_t>& failing = kind == kRead ? failing_reads : failing_writes;
    for (uint64_t s = first; s < first + count; ++s)
        if (failing.count(s)) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    // This has to precede the copies below, since memcpy checks no bounds itself.
    if (first + count > SectorCount()) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    size_t n = size_t(count * SectorSize()), off = size_t(first * SectorSize());
    if (kind == kRead)
        std::memcpy(buffer, data.data() + off, n);
    else
        std::memcpy(data.data() + off, buffer, n);
    return Common::Error();
}

stddisk* image_computer::make_disk(uint32_t n) {
    // Number 1 is images_[0]; 0 and numbers past the list give no disk.
    if (n == 0 || n > images_.size()) return nullptr;
    return new file_disk(this, images_[n - 1], n);
}

file_disk* image_computer::disk(uint32_t n) {
    // The cast relies on make_disk creating nothing but file_disk objects for this computer.
    return static_cast<file_disk*>(find_disk_by_platform(this, n));
}

image_computer* StartImages(std::vector<std::string> images) {
    auto* c = new image_computer(std::move(images));
    start_computer(c, 0);
    return c;
}

std::vector<std::string> Layout(plain_disk* d) {
    std::vector<std::string> out;
    structure_walk w(d, kWalkQuiet);
    for (bool ok = w.start(); ok; ok = w.advance()) {
        holder* h = w.current();
        if (!h || h->is_table()) continue;
        char b[64];
        // A hidden partition of type 07 at 2048 with 4096 sectors becomes "2048:4096:07h". Two
        // 20-digit numbers and the rest still fit the 64 bytes.
        std::snprintf(b, sizeof b, "%llu:%llu:%02x%s", (unsigned long long)h->start,
                      (unsigned long long)h->size, h->type(), h->hiding_kind() ? "h" : "");
        out.push_back(b);
    }
    return out;
}

}  // namespace TestSupport
