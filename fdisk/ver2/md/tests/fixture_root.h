// A platform root for one test, with the fixture files of the stand-ins
// (and of sysfs) written into it; the root before it is put back at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "processor/platform.h"
#include "testkit/image_disk.h"

namespace TestSupport {

class FixtureRoot {
public:
    FixtureRoot() : previous_(Platform::Root()) { Platform::SetRoot(dir_.Path()); }
    ~FixtureRoot() { Platform::SetRoot(previous_); }
    const TempDir& Dir() const { return dir_; }
    void Write(const std::string& host_path, const std::string& text) const {
        const std::filesystem::path p = dir_.Path() + host_path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // A sysfs block device: its folder under /sys/devices and the link to it
    // by device numbers.
    void SysfsDevice(const std::string& folder, const std::string& dev, uint64_t size,
                     int64_t partition_start = -1) const {
        const std::string dir = "/sys/devices/" + folder;
        Write(dir + "/dev", dev + "\n");
        Write(dir + "/size", std::to_string(size) + "\n");
        if (partition_start >= 0) {
            Write(dir + "/partition", "1\n");
            Write(dir + "/start", std::to_string(partition_start) + "\n");
        }
        std::filesystem::create_directories(dir_.Path() + "/sys/dev/block");
        std::filesystem::create_symlink("../../devices/" + folder,
                                        dir_.Path() + "/sys/dev/block/" + dev);
    }

private:
    TempDir dir_;
    std::string previous_;
};

}  // namespace TestSupport
