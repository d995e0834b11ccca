// A platform root of a test's own: a fresh folder that every host path is
// redirected under while the guard lives, with helpers to lay out the
// /proc, /dev and /etc files that discovery reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processor/platform.h"

namespace TestSupport {

class PlatformRoot {
public:
    explicit PlatformRoot(const std::string& name);
    ~PlatformRoot();
    PlatformRoot(const PlatformRoot&) = delete;
    PlatformRoot& operator=(const PlatformRoot&) = delete;

    const std::string& dir() const { return dir_; }
    // The file at a host path under the root, with its folders.
    std::string at(const std::string& host_path) const { return dir_ + host_path; }
    void write(const std::string& host_path, const std::string& text) const;
    // Shows the host's /proc/partitions and /sys but only the given device
    // nodes, so that discovery opens no other disk of the machine; waits
    // until the kernel lists every node.
    void show_devices(const std::vector<std::string>& nodes) const;
    // The kernel's view of a whole disk major:minor of that many 512-byte
    // sectors (its sysfs entry) with its file system mounted at
    // mount_point (an empty point: not mounted, only the sysfs entry).
    void show_mounted_disk(uint32_t major, uint32_t minor, uint64_t sectors,
                           const std::string& mount_point) const;

private:
    std::string dir_;
    std::string old_;
};

}  // namespace TestSupport
