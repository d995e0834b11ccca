// A stand-in for the kernel's md driver and the snapshot driver, for a
// machine that has neither. It answers the array, member and member-position
// queries from fixture files under the platform root, in the kernel's record
// layouts:
//
//   an array device (say <root>/dev/md0), one entry a line:
//     level 5 | size 1000 | raid_disks 3 | nr_disks 3 | md_minor 0
//     layout 2 | chunk_size 65536
//     disk <number> <major> <minor> <raid disk> <state>
//     fail array|disk <errno>        (that query fails)
//   the snapshot driver's control device <root>/dev/snapctl:
//     member <major> <minor> <disk major> <disk minor> <first sector> <count>
//
// A device whose fixture file is missing cannot be opened (ENOENT).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fdisk/ver2/md/md_kernel.h"

namespace Fdisk::MD::StandIn {

class KernelStandIn final : public KernelPort {
public:
    int Open(const std::string& host_path) override;
    int Ioctl(int handle, unsigned long request, void* argument) override;
    void Close(int handle) override;

    // Devices opened and not closed (tests check that none is left).
    size_t OpenCount() const { return open_.size(); }
    // Every query answered, by request code.
    const std::vector<unsigned long>& Requests() const { return requests_; }

private:
    struct Device {
        std::vector<std::vector<std::string>> lines;
    };
    int next_ = 3;
    std::map<int, Device> open_;
    std::vector<unsigned long> requests_;
};

// Sets the stand-in as the MD driver's port for a scope.
class ScopedKernel {
public:
    ScopedKernel() : previous_(SetKernelPort(&kernel)) {}
    ~ScopedKernel() { SetKernelPort(previous_); }
    ScopedKernel(const ScopedKernel&) = delete;
    ScopedKernel& operator=(const ScopedKernel&) = delete;
    KernelStandIn kernel;

private:
    KernelPort* previous_;
};

}  // namespace Fdisk::MD::StandIn
