// Disks over image files for the tests: sector I/O over a sparse image file
// (so disks of any size cost nothing), loop devices over images, and
// comparing images with the outside tools that serve as oracles. The
// temporary folders and the tool checks come with it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "processor/platform.h"
#include "storage/simple_disk.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace TestSupport {

class ImageDisk : public Fdisk::SimpleDisk {
public:
    // Creates (or truncates to) a sparse image of the given size.
    static ImageDisk Create(const std::string& path, uint64_t sectors, uint32_t sector_size = 512);
    // Opens an existing image (or a block device); its size gives the
    // sector count.
    static ImageDisk Open(const std::string& path, uint32_t sector_size = 512);

    ImageDisk(ImageDisk&& other) noexcept;
    ImageDisk(const ImageDisk&) = delete;
    ImageDisk& operator=(const ImageDisk&) = delete;
    ~ImageDisk() override;

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;
    // Reads are preads and only look at the failure list (set up before).
    bool ParallelReads() const override { return true; }
    // The image file by its device and inode, or the block device.
    Fdisk::KernelBacking Backing() const override;

    // I/O touching this sector fails from now on.
    void FailAt(uint64_t sector) { fail_.insert(sector); }
    // Sectors written so far, in order.
    const std::vector<uint64_t>& Written() const { return written_; }
    const std::string& Path() const { return path_; }

    std::vector<uint8_t> ReadBytes(uint64_t offset, size_t size) const;
    void WriteBytes(uint64_t offset, const void* data, size_t size);

private:
    ImageDisk(std::string path, int fd, uint32_t sector_size, uint64_t sectors);

    std::string path_;
    int fd_ = -1;
    std::set<uint64_t> fail_;
    std::vector<uint64_t> written_;
};

// How a loop device is attached: 0 keeps losetup's default.
struct LoopOptions {
    uint64_t offset = 0;
    uint64_t size_limit = 0;
    uint32_t sector_size = 0;
    bool partscan = false;
    bool direct_io = false;
};

// Empty when loop devices can be used here, else the reason.
std::string LoopUnavailable();
// Marks the running test skipped with that reason when they cannot; answers
// whether they can (return from the body when not).
bool RequireLoopDevices();

// A loop device over an image file, detached on destruction. Freed loop
// numbers are reused at once by tests running in parallel, so the device is
// detached only while it is still bound to this object's image: a test that
// detached it itself (or the kernel's autoclear) never costs another test
// its device.
class LoopDevice {
public:
    // Empty device (Ok() false) with the reason in Why() when it cannot be
    // attached. Once attached the kernel lists it with its size (and udev
    // has made the nodes of its partitions).
    explicit LoopDevice(const std::string& image, const LoopOptions& options = {});
    // Over the bytes [offset, offset + size) of the image only.
    LoopDevice(const std::string& image, uint64_t offset, uint64_t size);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    bool Ok() const { return !device_.empty(); }
    const std::string& Device() const { return device_; }  // "/dev/loopN"
    std::string Name() const { return device_.size() > 5 ? device_.substr(5) : ""; }  // "loopN"
    int32_t Major() const { return major_; }
    int32_t Minor() const { return minor_; }
    const std::string& Why() const { return why_; }
    // Whether the device still serves this object's image.
    bool StillOurs() const;
    // Detaches now (if still ours); the destructor then does nothing.
    // Partitions added to it by hand are dropped first. Empty on success,
    // else what failed.
    std::string Detach();

private:
    void Attach(const std::string& image, const LoopOptions& options);

    std::string device_;
    std::string image_;  // canonical path, as the kernel reports it
    uint64_t offset_ = 0;
    int32_t major_ = 0;
    int32_t minor_ = 0;
    std::string why_;
};

// Unmounts a kernel mount of a test. When the mount is busy (a file or a
// process still inside) it is detached from the tree all the same, so that
// it never outlives the test in its folder and the loop device under it is
// freed once the last user goes (a detach of a busy loop device only marks
// it to clear then). Empty when unmounted at once, else what failed.
std::string UnmountFolder(const std::string& mount_point);

// Empty once no one holds the block device ("/dev/loop3") exclusively any
// more, waiting up to wait_ms for it; else what still holds it. An unmount
// in this namespace leaves the file system mounted when another mount
// namespace took a copy of the mount: the kernel then writes its cached
// metadata over whatever the test changes next.
std::string StillHeld(const std::string& device, int wait_ms = 3000);

// The numbers of the partitions the kernel shows on a block device
// ("/dev/loop3"), and their removal (empty on success, else what stayed
// and why).
std::vector<uint32_t> LoopPartitions(const std::string& device);
std::string DropLoopPartitions(const std::string& device);

// Whether the two files are equal outside the given byte ranges
// [first, last) (checked with cmp over each equal stretch).
bool SameOutside(const std::string& a, const std::string& b,
                 std::vector<std::pair<uint64_t, uint64_t>> changed, std::string* why = nullptr);

// The kernel's latest messages that name a device ("loop3"), for the text
// of a failed mount; empty when there are none or the log cannot be read.
std::string KernelMessagesOf(const std::string& device, size_t at_most = 12);

// A copy of an image a check failed on, for a look once the test's folder
// is gone: into the folder TESTKIT_KEEP_IMAGES names (made when missing),
// as <label>-<process>-<n>.img. The text says where it went, or why not;
// empty when the variable is not set.
std::string KeepImage(const std::string& image, const std::string& label);

// "Key : value" lines of a tool's report, keys trimmed.
std::string ReportValue(const std::string& report, const std::string& key);

}  // namespace TestSupport
