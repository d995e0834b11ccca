/*
 * Answers device requests from a table in memory, keyed by node path, and mounts images with
 * user-space programs. Constructing an object installs it as the current device control and
 * destroying it puts the previous one back, so nested objects must end in reverse order. One mutex
 * guards the table: some methods set up a node's state, the device calls use and count it, and
 * others read the counts back.
 */
#include "file/mount/volume/standin/device_control_standin.h"

#include <errno.h>
#include <sys/mount.h>

#include "processor/platform.h"

DeviceControlStandIn::DeviceControlStandIn() : previous_(DeviceControl::Install(this)) {}

DeviceControlStandIn::~DeviceControlStandIn() {
    DeviceControl::Install(previous_);
}

bool DeviceControlStandIn::GetFloppyGeometry(int, const std::string& node, FloppyGeometry* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nodes_.find(node);
    // Other calls create entries without a geometry, so an entry alone proves nothing; 0 sectors
    // means that none was set.
    if (it == nodes_.end() || it->second.geometry.sectors == 0) return false;
    *out = it->second.geometry;
    return true;
}

bool DeviceControlStandIn::SetFloppyGeometry(const std::string& node, const FloppyGeometry& g) {
    std::lock_guard<std::mutex> lock(mutex_);
    Node& n = nodes_[node];
    n.geometry = g;
    ++n.sets;
    return true;
}

// Reports a change once: the first question clears the flag and the next one gets false until
// ChangeMedium sets it again. Floppy and CD questions about the same node share this flag.
bool DeviceControlStandIn::TakeChanged(const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nodes_.find(node);
    if (it == nodes_.end() || !it->second.changed) return false;
    it->second.changed = false;
    return true;
}

bool DeviceControlStandIn::FloppyChanged(int, const std::string& node) {
    return TakeChanged(node);
}

int DeviceControlStandIn::CdMediaChanged(int, const std::string& node) {
    return TakeChanged(node) ? 1 : 0;
}

void DeviceControlStandIn::CdClearOptions(int, const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++nodes_[node].clears;
}

void DeviceControlStandIn::DoorUnlock(int, const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++nodes_[node].unlocks;
}

uint32_t DeviceControlStandIn::SectorSize(int, const std::string&) {
    return 512;
}

// Unlike SetFloppyGeometry this leaves the set counter alone, so GeometrySets counts only what
// came through the device call.
void DeviceControlStandIn::SetGeometry(const std::string& node, const FloppyGeometry& g) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_[node].geometry = g;
}

FloppyGeometry DeviceControlStandIn::Geometry(const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_[node].geometry;
}

uint32_t DeviceControlStandIn::GeometrySets(const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_[node].sets;
}

void DeviceControlStandIn::ChangeMedium(const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_[node].changed = true;
}

uint32_t DeviceControlStandIn::DoorUnlocks(const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_[node].unlocks;
}

uint32_t DeviceControlStandIn::OptionClears(const std::string& node) {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_[node].clears;
}

int DeviceControlStandIn::Mount(const std::string& source, const std::string& target,
                                const char* type, unsigned long flags, const char* data) {
    {
        // Recorded before the type is checked, so refused attempts are listed too. The lock ends
        // before the external program runs.
        std::lock_guard<std::mutex> lock(mutex_);
        mount_types.emplace_back(type ? type : "");
        last_flags = flags;
        last_data = data ? data : "";
    }
    if (!type || std::string(type) != "iso9660") {
        // ENODEV is the kernel's answer for a file system it does not know, so a caller that tries
        // udf first sees a normal refusal and can go on to iso9660.
        errno = ENODEV;
        return -1;
    }
    // Read-only whatever the flags say; with MS_NOSUID and MS_NODEV the text becomes
    // "ro,nosuid,nodev".
    std::string options = "ro";
    if (flags & MS_NOSUID) options += ",nosuid";
    if (flags & MS_NODEV) options += ",nodev";
    Platform::RunOptions run;
    run.redirect_program = false;
    const auto r = Platform::Run({"fuseiso", "-n", source, target, "-o", options}, run);
    if (r.status != 0) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int DeviceControlStandIn::Unmount(const std::string& target, int flags) {
    if (umount2(target.c_str(), flags & MNT_DETACH) == 0) return 0;
    // Saved because running a program can change errno; the caller gets the reason of the first
    // attempt.
    const int why = errno;
    Platform::RunOptions run;
    run.redirect_program = false;
    // EINVAL and ENOENT mean that there is no mount or no such path, so fusermount is tried only
    // for other failures, such as missing privilege.
    if (why != EINVAL && why != ENOENT &&
        Platform::Run({"fusermount", "-u", "-z", target}, run).status == 0)
        return 0;
    errno = why;
    return -1;
}
