// The layer over an emulated computer whose one disk is a real block
// device: an image file attached to a loop device and opened as a disk of
// the disk model (BIOS number 0x80, SCSI, model "Loop disk"). The layer is
// opened over it with journaling on and without the local computer; Close
// (or the end of the object) shuts the layer down, closes the device and
// detaches it, so that the image can be judged by the outside tools.
#pragma once

#include <memory>
#include <string>

#include "processor/diskadm/da_api.h"
#include "testkit/image_disk.h"

class disk_u;

namespace TestSupport {

class LoopComputer {
public:
    // A test asks for loop devices first (RequireLoopDevices); what fails
    // after that leaves Ok() false with the reason in Why().
    // With tells_device the disk of the model says which block device it
    // reads (the loop device), as a local disk does, so that code reaching
    // the kernel's partitions of the disk finds them.
    explicit LoopComputer(const std::string& image, const LoopOptions& options = {},
                          uint32_t flags = DaInit::kJournal | DaInit::kNoLocal,
                          bool tells_device = false);
    ~LoopComputer();
    LoopComputer(const LoopComputer&) = delete;
    LoopComputer& operator=(const LoopComputer&) = delete;

    bool Ok() const { return why_.empty(); }
    const std::string& Why() const { return why_; }
    // The loop device ("/dev/loopN"); empty once closed.
    const std::string& Device() const { return loop_.Device(); }
    // Shuts the layer down, closes the device and detaches it: empty on
    // success, else what could not be detached.
    std::string Close();

private:
    LoopDevice loop_;
    std::shared_ptr<disk_u> disk_;
    std::string why_;
};

}  // namespace TestSupport
