// Loop devices over image files for tests that need a real block device.
// Attaching needs root and losetup; the device is detached when the object
// goes, whatever the test did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/image_disk.h"

namespace T {

// Empty when loop devices can be used here, else the reason to skip.
std::string LoopUnavailable();

class loop_device {
public:
    // sector_size 0 keeps the default; without partscan the kernel refuses
    // to re-read the partition table.
    explicit loop_device(const std::string& image, uint32_t sector_size = 0, bool partscan = true);
    loop_device(const loop_device&) = delete;
    loop_device& operator=(const loop_device&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }     // "/dev/loopN"
    std::string name() const { return path_.substr(5); }  // "loopN"
    int32_t major() const { return major_; }
    int32_t minor() const { return minor_; }
    const std::string& error() const { return error_; }
    // Detaches now; the destructor leaves the (possibly reused) number alone.
    std::string detach() { return loop_.Detach(); }

private:
    TestSupport::LoopDevice loop_;
    std::string path_;
    std::string error_;
    int32_t major_ = 0;
    int32_t minor_ = 0;
};

// Output of a program (argument vector), empty on failure.
std::string Output(const std::vector<std::string>& argv);

}  // namespace T
