/*
 * Builds the view of the host's disks that a program under another platform root reads. Devices
 * come from attach and addDevices into one list, and show then writes the partition table and
 * links for that list, so it is called after them. A second list holds just the loop devices
 * attached here, which are the ones to detach at the end.
 */
#include "products/imager/standin/machine_disks.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "processor/platform.h"

namespace ScriptKit {

namespace {

// The host's own tools, wherever the platform root points by then.
Platform::RunResult HostTool(const std::vector<std::string>& argv) {
    Platform::RunOptions o;
    o.redirect_program = false;
    return Platform::Run(argv, o);
}

}  // namespace

MachineDisks::~MachineDisks() {
    // Devices from addDevices are not in this list and stay as they were.
    for (const std::string& d : attached_) HostTool({"losetup", "-d", d});
}

bool MachineDisks::attach(const std::vector<std::string>& images, std::string& why) {
    for (const std::string& image : images) {
        const Platform::RunResult r = HostTool({"losetup", "--find", "--show", image});
        // With --show losetup prints the device's path and a newline; the cut leaves, say,
        // "/dev/loop0".
        const std::string device = r.out.substr(0, r.out.find('\n'));
        if (r.status != 0 || device.empty()) {
            why = "losetup " + image + ": " + (r.started ? r.err : std::string("not started"));
            return false;
        }
        // Noted before the size query, so that the destructor detaches it whatever that query
        // gives.
        attached_.push_back(device);
        devices_.push_back(device);
        // A freshly attached loop device reaches the partition list a moment
        // later: its size is asked for once, which waits for it.
        HostTool({"blockdev", "--getsz", device});
    }
    return true;
}

void MachineDisks::addDevices(const std::vector<std::string>& devices) {
    devices_.insert(devices_.end(), devices.begin(), devices.end());
}

bool MachineDisks::show(const std::string& root, std::string& why) const {
    std::ifstream in("/proc/partitions");
    std::ofstream out(root + "/proc/partitions");
    std::string line;
    bool header = true;
    std::vector<bool> seen(devices_.size(), false);
    while (std::getline(in, line)) {
        if (header) {
            out << line << "\n";
            // The kernel's table starts with a heading and an empty line; both are copied, and the
            // rows begin after them.
            if (line.empty()) header = false;
            continue;
        }
        std::istringstream words(line);
        std::string major, minor, blocks, name;
        if (!(words >> major >> minor >> blocks >> name)) continue;
        // The whole name must match: for "/dev/loop0" the row of loop0 is copied, that of loop0p1
        // is not.
        for (size_t i = 0; i < devices_.size(); ++i)
            if (devices_[i] == "/dev/" + name) {
                out << line << "\n";
                seen[i] = true;
            }
    }
    std::error_code e;
    // A link that exists already is an error, so show needs a root where it has not run before.
    std::filesystem::create_symlink("/sys", root + "/sys", e);
    if (e) {
        why = root + "/sys: " + e.message();
        return false;
    }
    for (size_t i = 0; i < devices_.size(); ++i) {
        if (!seen[i] || devices_[i].rfind("/dev/", 0) != 0) {
            why = devices_[i] + " is not a block device of this machine";
            return false;
        }
        std::filesystem::create_symlink(devices_[i], root + devices_[i], e);
        if (e) {
            why = devices_[i] + ": " + e.message();
            return false;
        }
    }
    return true;
}

}  // namespace ScriptKit
