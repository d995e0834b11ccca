// The machine's disks of a stand-in run: image files attached to loop
// devices for the run (detached again when the object goes), and a
// platform root that shows those block devices and nothing else, so that
// the local computer's disk search finds exactly them.
#pragma once

#include <string>
#include <vector>

namespace ScriptKit {

class MachineDisks {
public:
    MachineDisks() = default;
    ~MachineDisks();
    MachineDisks(const MachineDisks&) = delete;
    MachineDisks& operator=(const MachineDisks&) = delete;

    // Attaches each image to a free loop device and waits until the kernel
    // lists it; false (with the reason) when one cannot be attached, the
    // ones attached before stay attached until the object goes.
    bool attach(const std::vector<std::string>& images, std::string& why);
    // Also shows block devices that are there already (a read-only loop
    // device, say).
    void addDevices(const std::vector<std::string>& devices);
    // Under `root` (which has "/dev" and "/proc"): the host's partition
    // table lines of the devices, links to their nodes and "/sys". False
    // with the reason when a device is not a block device of this machine.
    bool show(const std::string& root, std::string& why) const;

    const std::vector<std::string>& devices() const { return devices_; }

private:
    std::vector<std::string> attached_, devices_;
};

}  // namespace ScriptKit
