// Volumes the kernel holds mounted over loop devices, for the tests that
// check our drivers keep off every byte of them: a disk image with two
// partitions that carry copies of one volume image, the kernel's mount of a
// loop device (or of an image through a file system in user space), and the
// kernel's view of a file-system type it lacks laid out over its real sysfs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/simple_disk.h"
#include "storage/tests/kit/platform_root.h"

namespace TestSupport {

// The partitions of the disk image MakeTwoVolumeDisk makes, in sectors.
constexpr uint64_t kFirstVolume = 2048;
constexpr uint64_t kSecondVolume = 34816;
constexpr uint64_t kVolumeRoom = 32768;  // 16 MiB each

// A disk image of 64 MiB partitioned by sfdisk (two partitions of
// kVolumeRoom sectors at kFirstVolume and kSecondVolume) with the volume
// image (at most kVolumeRoom sectors) copied into both by dd; false with a
// failure recorded when a tool fails.
bool MakeTwoVolumeDisk(const std::string& volume, const std::string& disk);

// Bytes [offset, offset + n) of a file into a file of their own.
void ExtractBytes(const std::string& from, uint64_t offset, uint64_t n, const std::string& to);

// Empty when the kernel mounts the type (it lists it in /proc/filesystems),
// else the reason.
std::string KernelLacks(const std::string& type);

// A mount by a tool (argv), whose last word is the folder; unmounted on
// destruction. Ok() false with the tool's words in Why() when it failed.
class KernelMount {
public:
    explicit KernelMount(const std::vector<std::string>& argv);
    ~KernelMount();
    KernelMount(const KernelMount&) = delete;
    KernelMount& operator=(const KernelMount&) = delete;
    bool Ok() const { return ok_; }
    const std::string& Why() const { return why_; }
    // The folder as the kernel names it in its mount table.
    const std::string& Point() const { return point_; }
    // Unmounts now: empty on success, else what failed.
    std::string Unmount();

private:
    bool ok_ = false;
    std::string why_;
    std::string point_;
};

// The kernel's view under a platform root of a mount this kernel cannot
// make: its real /sys and the real image files, and a mountinfo naming the
// block device major:minor mounted at point.
class LaidOutMount {
public:
    LaidOutMount(const std::string& name, const std::vector<std::string>& images, int32_t major,
                 int32_t minor, const std::string& point);
    const std::string& Point() const { return point_; }

private:
    PlatformRoot root_;
    std::string point_;
};

// A volume held mounted while keep lives, at point; why says what failed
// when it is not.
struct Mounted {
    std::shared_ptr<void> keep;
    std::string point;
    std::string why;
};

// One built-in driver judged against the kernel's mounts.
struct KernelMountJudge {
    // A volume image of at most kVolumeRoom sectors, made by the file
    // system's own tool.
    std::string volume;
    // The driver changes the volume at [first, first + count) of the device
    // and writes it back: 0, or the code of what it threw, with its text.
    std::function<uint32_t(Fdisk::SimpleDisk& device, uint64_t first, uint64_t count,
                           std::string* why)>
        change;
    // The file system's checker over a volume image: empty when sound.
    std::function<std::string(const std::string& image)> check;
    // Mounts the loop device (node, numbers) read-only on the folder.
    std::function<Mounted(const std::string& node, int32_t major, int32_t minor,
                          const std::string& image, const std::string& folder)>
        mount_device;
    // Mounts the image file itself on the folder, where the file system can
    // be (through a file system in user space); unset where it cannot.
    std::function<Mounted(const std::string& image, const std::string& folder)> mount_file;
};

// The text every driver refuses a change with.
std::string KernelMountRefusal(const std::string& point);

// Judges the driver: a volume image under a loop device, a partition of a
// disk image under a loop device at the partition's offset, and (with
// mount_file) the image mounted as a file, each mounted; the driver over
// the image file and over a second loop device of the whole image is
// refused with the one refusal, writes nothing, and the image stays as it
// was (cmp); the disk's other partition and the unmounted volume are
// written and pass the checker. Needs root, loop devices, sfdisk, dd, cmp
// (skips naming what is missing).
void JudgeKernelMounts(const KernelMountJudge& judge);

}  // namespace TestSupport
