/*
 * Gives tests disks made of image files, and loop devices over such files, by way of system calls,
 * sysfs and command-line tools. ImageDisk serves sector requests through IoOp, which can fail on
 * chosen sectors and logs the sectors written. LoopDevice attaches in its constructor and detaches
 * in its destructor; a failed attach is kept as text in why_, and the device is touched again only
 * while sysfs still shows the same image behind it. The free functions around them unmount folders
 * and check that the device is let go, compare images outside given ranges, and gather kernel
 * lines and kept images for failure messages.
 */
#include "testkit/image_disk.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "processor/errors_runtime.h"

namespace TestSupport {

// A closed or unreadable descriptor gives the default value. Otherwise a block device is named by
// its numbers and a regular file by device and inode, so two paths to one file give the same
// answer.
Fdisk::KernelBacking ImageDisk::Backing() const {
    Fdisk::KernelBacking b;
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return b;
    if (S_ISBLK(st.st_mode)) {
        b.kind = Fdisk::KernelBacking::Kind::BlockDevice;
        b.major = major(st.st_rdev);
        b.minor = minor(st.st_rdev);
    } else if (S_ISREG(st.st_mode)) {
        b.kind = Fdisk::KernelBacking::Kind::File;
        b.device = uint64_t(st.st_dev);
        b.inode = uint64_t(st.st_ino);
    }
    return b;
}

ImageDisk::ImageDisk(std::string path, int fd, uint32_t sector_size, uint64_t sectors)
    : path_(std::move(path)), fd_(fd) {
    Fdisk::Geometry g;
    // SetUp gets the last sector's number; the test for zero keeps an empty image from wrapping
    // round to the largest 64-bit number.
    SetUp(sector_size, sectors ? sectors - 1 : 0, g);
}

ImageDisk::ImageDisk(ImageDisk&& other) noexcept
    : Fdisk::SimpleDisk(other),
      path_(std::move(other.path_)),
      fd_(other.fd_),
      fail_(std::move(other.fail_)),
      written_(std::move(other.written_)) {
    // The descriptor now has one owner: without this the moved-from object would close it in its
    // destructor.
    other.fd_ = -1;
}

ImageDisk::~ImageDisk() {
    if (fd_ >= 0) close(fd_);
}

ImageDisk ImageDisk::Create(const std::string& path, uint64_t sectors, uint32_t sector_size) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // An existing file was emptied by the open, so the whole image reads as zeros. The descriptor
    // is closed by hand on failure because no ImageDisk owns it yet.
    if (ftruncate(fd, off_t(sectors * sector_size)) != 0) {
        close(fd);
        throw std::runtime_error("cannot size " + path);
    }
    return ImageDisk(path, fd, sector_size, sectors);
}

ImageDisk ImageDisk::Open(const std::string& path, uint32_t sector_size) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat st {};
    fstat(fd, &st);
    uint64_t bytes = uint64_t(st.st_size);
    // A block device (a loop device) reports no size in its status.
    if (S_ISBLK(st.st_mode)) {
        const off_t end = lseek(fd, 0, SEEK_END);
        bytes = end > 0 ? uint64_t(end) : 0;
    }
    // A partial sector at the end is dropped: 1300 bytes with 512-byte sectors give 2.
    return ImageDisk(path, fd, sector_size, bytes / sector_size);
}

Common::Error ImageDisk::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    const uint32_t number = op == kWrite ? Processor::Err::WriteError : Processor::Err::ReadError;
    if (op != kRead && op != kWrite) return Common::Error(COMMON_HERE, number, "bad request");
    // Written as a subtraction so that first + count cannot overflow. With 100 sectors, a request
    // for 3 from sector 98 is refused, as 3 is more than 2.
    if (first > SectorCount() || count > SectorCount() - first)
        return Common::Error(COMMON_HERE, number, "beyond the end of the image");
    // A failing sector fails the whole request before a byte is moved, wherever in the range it
    // lies.
    for (uint64_t s : fail_)
        if (s >= first && s < first + count)
            return Common::Error(COMMON_HERE, number, "injected failure");
    const size_t bytes = size_t(count * SectorSize());
    const off_t at = off_t(first * SectorSize());
    ssize_t done = op == kRead ? pread(fd_, buffer, bytes, at) : pwrite(fd_, buffer, bytes, at);
    if (done != ssize_t(bytes)) return Common::Error(COMMON_HERE, number, "short transfer");
    // Sectors are logged only after a full write, in order of writing, and a sector written twice
    // appears twice.
    if (op == kWrite)
        for (uint64_t s = first; s < first + count; ++s) written_.push_back(s);
    return Common::Error();
}

// Byte access for the test itself: it passes by the injected failures and the sector limits of
// IoOp.
std::vector<uint8_t> ImageDisk::ReadBytes(uint64_t offset, size_t size) const {
    std::vector<uint8_t> out(size);
    if (pread(fd_, out.data(), size, off_t(offset)) != ssize_t(size))
        throw std::runtime_error("short read of " + path_);
    return out;
}

// These bytes are not logged in written_, which holds just what went through IoOp.
void ImageDisk::WriteBytes(uint64_t offset, const void* data, size_t size) {
    if (pwrite(fd_, data, size, off_t(offset)) != ssize_t(size))
        throw std::runtime_error("short write of " + path_);
}

std::vector<uint32_t> LoopPartitions(const std::string& device) {
    std::vector<uint32_t> numbers;
    if (device.rfind("/dev/", 0) != 0) return numbers;
    const std::string name = device.substr(5);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block/" + name, ec)) {
        const std::string sub = entry.path().filename().string();
        if (sub.rfind(name + "p", 0) != 0) continue;
        std::ifstream in(entry.path() / "partition");
        uint32_t number = 0;
        if (in >> number && number) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

std::string DropLoopPartitions(const std::string& device) {
    const std::vector<uint32_t> numbers = LoopPartitions(device);
    if (numbers.empty()) return "";
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open " + device;
    std::string why;
    for (uint32_t number : numbers) {
        blkpg_partition part{};
        part.pno = int(number);
        blkpg_ioctl_arg arg{};
        arg.op = BLKPG_DEL_PARTITION;
        arg.datalen = sizeof(part);
        arg.data = &part;
        // ENXIO says the partition is already gone, which is what was wanted. Other failures are
        // collected and the loop goes on with the next number.
        if (::ioctl(fd, BLKPG, &arg) != 0 && errno != ENXIO)
            why += (why.empty() ? "" : ", ") + std::string("partition ") + std::to_string(number) +
                   " stays: " + std::strerror(errno);
    }
    ::close(fd);
    return why;
}

LoopDevice::LoopDevice(const std::string& image, const LoopOptions& options) {
    Attach(image, options);
}

LoopDevice::LoopDevice(const std::string& image, uint64_t offset, uint64_t size) {
    LoopOptions o;
    o.offset = offset;
    o.size_limit = size;
    Attach(image, o);
}

// Each way out on failure leaves device_ empty and a reason in why_, so the later Detach has
// nothing to do.
void LoopDevice::Attach(const std::string& image, const LoopOptions& options) {
    if (!IsRoot()) {
        why_ = "loop devices need root";
        return;
    }
    std::vector<std::string> argv = {"losetup", "--find", "--show"};
    if (options.offset) argv.insert(argv.end(), {"--offset", std::to_string(options.offset)});
    if (options.size_limit)
        argv.insert(argv.end(), {"--sizelimit", std::to_string(options.size_limit)});
    if (options.sector_size)
        argv.insert(argv.end(), {"--sector-size", std::to_string(options.sector_size)});
    if (options.partscan) argv.push_back("--partscan");
    if (options.direct_io) argv.push_back("--direct-io=on");
    argv.push_back(image);
    auto r = RunTool(argv);
    if (!r.started) {
        why_ = "losetup is not installed";
        return;
    }
    if (r.status != 0) {
        why_ = "losetup failed: " + r.err;
        return;
    }
    std::error_code ec;
    // The image path and offset are kept for StillOurs, and must be set before the Detach below,
    // which leaves alone a device it cannot recognise. The path is canonical because sysfs shows
    // the resolved one.
    image_ = std::filesystem::weakly_canonical(image, ec).string();
    offset_ = options.offset;
    device_ = r.out.substr(0, r.out.find_first_of("\r\n"));
    // Partitions a program added by hand outside a partition scan outlive the
    // device they were added to, and the next test given its number would
    // find them; without a scan of our own none of them is this image's.
    if (!options.partscan) DropLoopPartitions(device_);
    struct stat st {};
    if (stat(device_.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        why_ = "losetup gave no block device: " + device_;
        Detach();
        return;
    }
    major_ = int32_t(::major(st.st_rdev));
    minor_ = int32_t(::minor(st.st_rdev));
    // Let udev settle so that the partition nodes exist, and wait until the
    // kernel shows the device with its size.
    RunTool({"udevadm", "settle", "--timeout=5"});
    const std::string name = Name();
    // Waits about 5 seconds at most in this loop, 500 rounds of 10 ms, and then goes on without an
    // error.
    for (int i = 0; i < 500; ++i) {
        std::ifstream size("/sys/class/block/" + name + "/size");
        uint64_t sectors = 0;
        std::ifstream parts("/proc/partitions");
        const std::string text((std::istreambuf_iterator<char>(parts)),
                               std::istreambuf_iterator<char>());
        // The blank before and the newline after keep loop3 from matching loop31 or loop3p1.
        if ((size >> sectors) && sectors > 0 && text.find(" " + name + "\n") != std::string::npos)
            break;
        usleep(10000);
    }
}

std::string LoopUnavailable() {
    if (!IsRoot()) return "loop devices need root";
    if (std::string why = MissingTool("losetup"); !why.empty()) return why;
    if (access("/dev/loop-control", R_OK | W_OK) != 0) return "no /dev/loop-control";
    return "";
}

bool RequireLoopDevices() {
    const std::string why = LoopUnavailable();
    if (why.empty()) return true;
    Skip(why);
    return false;
}

// A device can be detached elsewhere and its number given to another image, so sysfs must still
// show this image and offset before Detach touches it.
bool LoopDevice::StillOurs() const {
    if (device_.rfind("/dev/", 0) != 0) return false;
    const std::string sys = "/sys/block/" + device_.substr(5) + "/loop/";
    std::string backing, offset;
    {
        std::ifstream in(sys + "backing_file");
        std::getline(in, backing);
    }
    {
        std::ifstream in(sys + "offset");
        std::getline(in, offset);
    }
    return !backing.empty() && backing == image_ && offset == std::to_string(offset_);
}

std::string LoopDevice::Detach() {
    std::string why;
    if (!device_.empty() && StillOurs()) {
        // The kernel drops only the partitions of its own scan when the
        // device is cleared: those a program under test added stay behind.
        why = DropLoopPartitions(device_);
        auto r = RunTool({"losetup", "--detach", device_});
        if (!r.started || r.status != 0)
            why += (why.empty() ? "" : "; ") + std::string("losetup --detach failed: ") + r.err;
    }
    // Cleared also after a failure, so a second call, such as the destructor's, does nothing and
    // the reason is returned just once.
    device_.clear();
    return why;
}

LoopDevice::~LoopDevice() {
    // The reason is dropped here; a test that wants it calls Detach first.
    Detach();
}

namespace {

// The device the kernel mounts at the folder, as this namespace lists it.
std::string MountSource(const std::string& mount_point) {
    std::error_code ec;
    const std::string canonical = std::filesystem::weakly_canonical(mount_point, ec).string();
    std::ifstream in("/proc/self/mountinfo");
    std::string line, source;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, field;
        fields >> id >> parent >> numbers >> root >> point;
        if (point != canonical && point != mount_point) continue;
        // A varying number of optional fields stands before the dash. In "40 30 7:3 / /mnt/a rw
        // shared:5 - vfat /dev/loop3 rw" the skip ends at the dash, and the source read is
        // /dev/loop3.
        while (fields >> field && field != "-") {
        }
        std::string type;
        fields >> type >> source;  // the last mount there wins
    }
    return source;
}

}  // namespace

std::string StillHeld(const std::string& device, int wait_ms) {
    // An exclusive open of a block device fails with EBUSY while it is mounted or otherwise
    // claimed. It is tried at steps of 50 ms: a wait_ms of 100 gives tries at 0, 50 and 100, and
    // zero still gives one.
    for (int waited = 0;; waited += 50) {
        const int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return "";
        }
        if (errno != EBUSY) return "";  // gone, or no block device: nothing holds it
        if (waited >= wait_ms) break;
        ::usleep(50 * 1000);
    }
    std::string holders;
    const std::string name = std::filesystem::path(device).filename().string();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/block/" + name + "/holders", ec))
        holders += " " + e.path().filename().string();
    return device + " is still held after its unmount" +
           (holders.empty() ? std::string(" (a mount in another mount namespace?)")
                            : " by" + holders);
}

std::string UnmountFolder(const std::string& mount_point) {
    ::sync();
    // Must be read before the unmount, which takes the entry out of mountinfo.
    const std::string source = MountSource(mount_point);
    const auto r = RunTool({"umount", mount_point});
    if (r.started && r.status == 0)
        return source.rfind("/dev/", 0) == 0 ? StillHeld(source) : std::string();
    std::string why = "umount " + mount_point + " failed: " + r.err;
    // The lazy unmount clears the folder for what follows, but the answer still tells of the
    // failed first one.
    const auto lazy = RunTool({"umount", "--lazy", mount_point});
    if (!lazy.started || lazy.status != 0) why += "; lazy unmount failed too: " + lazy.err;
    return why;
}

bool SameOutside(const std::string& a, const std::string& b,
                 std::vector<std::pair<uint64_t, uint64_t>> changed, std::string* why) {
    std::error_code ec;
    const uint64_t size_a = std::filesystem::file_size(a, ec);
    const uint64_t size_b = std::filesystem::file_size(b, ec);
    if (size_a != size_b) {
        if (why) *why = "sizes differ";
        return false;
    }
    // Ranges are half-open byte offsets and may come unsorted or overlapping. For 100 bytes with
    // [10, 20) and [15, 30), the stretches compared are [0, 10) and [30, 100).
    std::sort(changed.begin(), changed.end());
    uint64_t at = 0;
    auto compare = [&](uint64_t from, uint64_t to) {
        if (to <= from) return true;
        // cmp -i SKIP1:SKIP2 -n LIMIT compares the stretch [from, to).
        auto r = RunTool({"cmp", "-s", "-i", std::to_string(from) + ":" + std::to_string(from),
                          "-n", std::to_string(to - from), a, b});
        if (!r.started) throw std::runtime_error("cmp is not installed");
        if (r.status != 0 && why)
            *why = "bytes differ in [" + std::to_string(from) + ", " + std::to_string(to) + ")";
        return r.status == 0;
    };
    for (const auto& [first, last] : changed) {
        if (!compare(at, first)) return false;
        // The maximum keeps a range nested in an earlier one from moving the position back.
        at = std::max(at, last);
    }
    return compare(at, size_a);
}

std::string KernelMessagesOf(const std::string& device, size_t at_most) {
    const std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    if (name.empty()) return "";
    const auto r = RunTool({"dmesg"});
    if (!r.started || r.status != 0) return "";
    // "loop3" must not match "loop31": the name ends at a non-digit.
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // Later places in the line are tried too: a line that names loop31 and then loop3 is kept
        // for loop3, once.
        for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
            const size_t end = at + name.size();
            if (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) continue;
            lines.push_back(line);
            break;
        }
    }
    std::string out;
    for (size_t i = lines.size() > at_most ? lines.size() - at_most : 0; i < lines.size(); ++i)
        out += lines[i] + "\n";
    return out;
}

std::string KeepImage(const std::string& image, const std::string& label) {
    const char* folder = getenv("TESTKIT_KEEP_IMAGES");
    if (!folder || !*folder) return "";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    static int kept = 0;
    // The process number and the counter keep names apart between test processes and between calls
    // in one.
    const std::string to = std::string(folder) + "/" + label + "-" + std::to_string(getpid()) +
                           "-" + std::to_string(kept++) + ".img";
    const auto r = RunTool({"cp", "--sparse=always", image, to});
    if (!r.started || r.status != 0) return "the image could not be kept as " + to + ": " + r.err;
    return "the image is kept as " + to;
}

std::string ReportValue(const std::string& report, const std::string& key) {
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // The first separator splits the line: "Size : 12 : 3" gives the key "Size" and the value
        // "12 : 3".
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string k = line.substr(0, colon);
        k.erase(0, k.find_first_not_of(' '));
        k.erase(k.find_last_not_of(' ') + 1);
        if (k != key) continue;
        std::string v = line.substr(colon + 3);
        // For a value of blanks find_last_not_of gives npos, and adding one wraps to 0, so the
        // whole value is erased.
        v.erase(v.find_last_not_of(" \r") + 1);
        return v;
    }
    return std::string();
}

}  // namespace TestSupport
