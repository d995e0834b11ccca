/*
 * Redirects host paths into a fresh folder for the life of a guard object and fills that folder
 * with what device discovery reads. The root is state of the whole process: the constructor saves
 * the old one and the destructor puts it back, so guards that overlap must end in reverse order.
 * The device table is reset at both ends.
 */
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
    // Clears what an earlier guard of this name left behind. remove_all deletes links without
    // following them, so a link to the host's /sys does no harm here.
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
    // The temporary stream closes at the end of the statement, so the text can be read on return;
    // earlier content is replaced.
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
            // The space and newline keep loop1 from matching the line of loop10.
            if (table.find(" " + name + "\n") == std::string::npos) all = false;
        }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PlatformRoot::show_mounted_disk(uint32_t major, uint32_t minor, uint64_t sectors,
                                     const std::string& mount_point) const {
    const std::string numbers = std::to_string(major) + ":" + std::to_string(minor);
    const std::string device =
        "/sys/devices/virtual/block/disk" + std::to_string(major) + "_" + std::to_string(minor);
    write(device + "/dev", numbers + "\n");
    write(device + "/size", std::to_string(sectors) + "\n");
    std::filesystem::create_directories(at("/sys/dev/block"));
    // For 8:16 the link 8:16 leads to ../../devices/virtual/block/disk8_16. Being relative it
    // stays inside the root, where an absolute target would lead to the host's /sys.
    std::filesystem::create_symlink(
        "../../devices/virtual/block/" + std::filesystem::path(device).filename().string(),
        at("/sys/dev/block/" + numbers));
    std::string mounts = "22 1 0:21 / /proc rw,nosuid - proc proc rw\n";
    // With an empty mount point the table is still written, holding just the proc line.
    if (!mount_point.empty())
        mounts += "40 1 " + numbers + " / " + mount_point + " rw,relatime - vfat /dev/x rw\n";
    write("/proc/self/mountinfo", mounts);
}

}  // namespace TestSupport
