/*
 * Gives a test an empty root folder of its own and puts the previous root back at the end. The
 * device table is reset with each switch, so entries read under one root are not used under
 * another.
 */
#include "platform_root.h"

#include <filesystem>
#include <fstream>

#include "storage/device_table.h"
#include "test_support.h"

namespace T {

platform_root::platform_root(const std::string& name) : old_(Platform::Root()) {
    dir_ = TempDir() + "/root-" + name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Platform::SetRoot(dir_);
    DeviceTable::Reset();
}

platform_root::~platform_root() {
    DeviceTable::Reset();
    Platform::SetRoot(old_);
}

void platform_root::write(const std::string& host_path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(at(host_path)).parent_path());
    std::ofstream(at(host_path)) << text;
}

}  // namespace T
