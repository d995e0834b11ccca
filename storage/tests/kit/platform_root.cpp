#include "storage/tests/kit/platform_root.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "storage/device_table.h"
#include "testkit/shared_images.h"

namespace TestSupport {

PlatformRoot::PlatformRoot(const std::string& name) : old_(Platform::Root()) {
    dir_ = SharedTempDir() + "/root-" + name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Platform::SetRoot(dir_);
    DeviceTable::Reset();
}

PlatformRoot::~PlatformRoot() {
    DeviceTable::Reset();
    Platform::SetRoot(old_);
}

void PlatformRoot::write(const std::string& host_path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(at(host_path)).parent_path());
    std::ofstream(at(host_path)) << text;
}

void PlatformRoot::show_devices(const std::vector<std::string>& nodes) const {
    std::filesystem::create_directories(at("/proc"));
    std::filesystem::create_directories(at("/dev"));
    std::filesystem::create_symlink("/proc/partitions", at("/proc/partitions"));
    std::filesystem::create_symlink("/sys", at("/sys"));
    for (const std::string& n : nodes)
        if (std::filesystem::exists(n)) std::filesystem::create_symlink(n, at(n));
    // A freshly attached loop device reaches /proc/partitions a moment
    // later on a busy machine.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in("/proc/partitions");
        const std::string table((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        bool all = true;
        for (const std::string& n : nodes) {
            const std::string name = std::filesystem::path(n).filename().string();
            if (table.find(" " + name + "\n") == std::string::npos) all = false;
        }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace TestSupport
