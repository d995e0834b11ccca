// A folder that stands in for the host's /proc and /dev while a test runs.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "processor/platform.h"
#include "testkit/temp_dir.h"

namespace MigrendTest {

class PlatformRoot {
public:
    PlatformRoot() : saved_(Platform::Root()) { Platform::SetRoot(dir_.Path()); }
    ~PlatformRoot() { Platform::SetRoot(saved_); }
    PlatformRoot(const PlatformRoot&) = delete;
    PlatformRoot& operator=(const PlatformRoot&) = delete;

    // Writes a file at a host path ("/proc/cpuinfo"), making its folders.
    void Write(const std::string& host_path, const std::string& bytes) const {
        std::filesystem::path p = dir_.Path() + host_path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    void MakeFolder(const std::string& host_path) const {
        std::filesystem::create_directories(dir_.Path() + host_path);
    }
    std::string Path(const std::string& host_path) const { return dir_.Path() + host_path; }

private:
    TestSupport::TempDir dir_;
    std::string saved_;
};

}  // namespace MigrendTest
