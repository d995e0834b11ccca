/*
 * Provides the images, disks and computer that the storage tests run on. Images are partitioned by
 * sfdisk and read as raw bytes, so the results can be checked without the storage model. The model
 * gets its sectors through raw_io of a disk kept in a file or in memory; both log each request and
 * can be told which sectors fail. StartImages builds a computer whose disks are the given files,
 * and Layout walks one of them and puts its partitions into text.
 */
#include "test_support.h"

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
#include "testkit/temp_dir.h"

namespace T {

std::string TempDir() {
    // One folder for the process, removed with everything in it at exit.
    static TestSupport::TempDir dir;
    return dir.Path();
}

std::string MakeImage(const std::string& name, uint64_t bytes) {
    std::string path = TempDir() + "/" + name;
    return TestSupport::MakeImageFile(path, bytes) ? path : std::string();
}

// The script goes in as standard input. An empty result means success; otherwise the text says
// what went wrong.
std::string Sfdisk(const std::string& image, const std::string& script) {
    Platform::RunOptions o;
    o.input = &script;
    o.redirect_program = false;
    Platform::RunResult r =
        Platform::Run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", image}, o);
    if (!r.started) return "sfdisk could not be started";
    if (r.status != 0) return "sfdisk failed: " + r.err;
    return "";
}

std::string SfdiskDump(const std::string& image) {
    Platform::RunOptions o;
    o.redirect_program = false;
    Platform::RunResult r = Platform::Run({"sfdisk", "-d", image}, o);
    std::istringstream in(r.out);
    std::string line, out;
    while (std::getline(in, line)) {
        // These lines depend on the image's id and path, so they are dropped to keep dumps of
        // different images comparable.
        if (line.rfind("label-id:", 0) == 0 || line.rfind("device:", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> data;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return data;
    struct stat st;
    if (fstat(fd, &st) == 0) {
        data.resize(size_t(st.st_size));
        size_t at = 0;
        while (at < data.size()) {
            ssize_t n = pread(fd, data.data() + at, data.size() - at, off_t(at));
            if (n <= 0) break;
            at += size_t(n);
        }
        // A read error or an early end leaves only the bytes really read, with no zeros behind
        // them.
        data.resize(at);
    }
    close(fd);
    return data;
}

// Opens without creating or truncating, so the sectors around the written bytes stay as they are.
void WriteAt(const std::string& path, uint64_t offset, const void* data, size_t n) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    if (pwrite(fd, data, n, off_t(offset)) != ssize_t(n)) {
    }
    close(fd);
}

// Lists each 512-byte sector that is not the same in both. A sector that only one side has counts
// as different: with 1024 and 1536 bytes, sector 2 gives lengths 0 and 512. Unequal lengths are
// settled before memcmp, so it does not read past the shorter buffer.
std::vector<uint64_t> DifferingSectors(const std::vector<uint8_t>& a,
                                       const std::vector<uint8_t>& b) {
    std::vector<uint64_t> out;
    size_t n = std::max(a.size(), b.size());
    for (size_t s = 0; s * 512 < n; ++s) {
        size_t off = s * 512;
        size_t la = off < a.size() ? std::min<size_t>(512, a.size() - off) : 0;
        size_t lb = off < b.size() ? std::min<size_t>(512, b.size() - off) : 0;
        if (la != lb || std::memcmp(a.data() + off, b.data() + off, la) != 0) out.push_back(s);
    }
    return out;
}

file_disk::file_disk(da_computer* c, const std::string& path, uint32_t platform,
                     uint32_t sector_size)
    : plain_disk(c), platform_(platform) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    set_sector_size(sector_size);
    struct stat st;
    uint64_t bytes = (fd >= 0 && fstat(fd, &st) == 0) ? uint64_t(st.st_size) : 0;
    // SetUp takes the number of the last sector, 65535 for 32 MiB. An empty or unopened file gives
    // 0 instead of wrapping below zero. The geometry means 63 sectors per track and heads 0 to
    // 254.
    SetUp(sector_size, bytes / sector_size ? bytes / sector_size - 1 : 0,
          Fdisk::Geometry{63, 254, 0});
    set_system_name(Processor::String::FromUtf8(path));
    present = 1;
}

file_disk::~file_disk() {
    if (fd >= 0) close(fd);
}

// The request is logged before any check, so refused and failing ones show up in calls too. One
// failing sector in the range fails the whole request before a byte moves. The range check keeps a
// write from making the image longer, and a short transfer counts as a device error.
Common::Error file_disk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    calls.push_back({kind, first, count});
    if (kind == kReread) return Common::Error();
    if (kind != kRead && kind != kWrite)
        return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    const std::set<uint64_t>& failing = kind == kRead ? failing_reads : failing_writes;
    for (uint64_t s = first; s < first + count; ++s)
        if (failing.count(s)) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    if (first + count > SectorCount()) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    size_t n = size_t(count * SectorSize());
    off_t off = off_t(first * SectorSize());
    ssize_t r = kind == kRead ? pread(fd, buffer, n, off) : pwrite(fd, buffer, n, off);
    if (r != ssize_t(n)) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    return Common::Error();
}

mem_disk::mem_disk(da_computer* c, uint64_t sectors, uint32_t ss) : plain_disk(c) {
    set_sector_size(ss);
    SetUp(ss, sectors ? sectors - 1 : 0, Fdisk::Geometry{63, 254, 0});
    data.assign(size_t(sectors * ss), 0);
    present = 1;
}

// Follows the same order of checks as the file disk. Here the range check also keeps memcpy inside
// the vector.
Common::Error mem_disk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    calls.push_back({kind, first, count});
    if (kind == kReread) return Common::Error();
    if (kind != kRead && kind != kWrite)
        return Common::Error(COMMON_HERE, Storage::Err::NotOffered);
    const std::set<uint64_t>& failing = kind == kRead ? failing_reads : failing_writes;
    for (uint64_t s = first; s < first + count; ++s)
        if (failing.count(s)) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    if (first + count > SectorCount()) return Common::Error(COMMON_HERE, Storage::Err::DeviceIo);
    size_t n = size_t(count * SectorSize()), off = size_t(first * SectorSize());
    if (kind == kRead)
        std::memcpy(buffer, data.data() + off, n);
    else
        std::memcpy(data.data() + off, buffer, n);
    return Common::Error();
}

// Disks are numbered from 1, so disk 1 is images_[0]. The number is also handed on as the platform
// number, by which disk() finds it again.
stddisk* image_computer::make_disk(uint32_t n) {
    if (n == 0 || n > images_.size()) return nullptr;
    return new file_disk(this, images_[n - 1], n);
}

file_disk* image_computer::disk(uint32_t n) {
    // The cast holds because make_disk creates no other kind of disk; null stays null.
    return static_cast<file_disk*>(find_disk_by_platform(this, n));
}

// The computer is handed to the caller, who has to release it.
image_computer* StartImages(std::vector<std::string> images) {
    auto* c = new image_computer(std::move(images));
    start_computer(c, 0);
    return c;
}

// Gives one "start:size:type" per partition in walk order, with h added when it is hidden, such as
// "22528:4096:07h". Tables are passed over.
std::vector<std::string> Layout(plain_disk* d) {
    std::vector<std::string> out;
    structure_walk w(d, kWalkQuiet);
    for (bool ok = w.start(); ok; ok = w.advance()) {
        holder* h = w.current();
        if (!h || h->is_table()) continue;
        char b[64];
        std::snprintf(b, sizeof b, "%llu:%llu:%02x%s", (unsigned long long)h->start,
                      (unsigned long long)h->size, h->type(), h->hiding_kind() ? "h" : "");
        out.push_back(b);
    }
    return out;
}

}  // namespace T
