/*
 * Keeps the books on one computer's disks and volumes. The disk map holds plain pointers to own
 * and driver disks alike, while a second map owns the own ones and a list keeps the order in which
 * they were added. Adding or removing an own disk updates all three together, whereas driver disks
 * are entered in the first alone.
 */
#include "fdisk/ver2/computer.h"

#include <algorithm>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk {

Computer::Computer(uint32_t stage_id) : stage_id_(stage_id) {
    Properties().Set(Keys::StageID, stage_id);
    manager_ = std::make_unique<PSManager>(stage_id, GetId());
    factory_ = std::make_unique<PSDriverFactory>(stage_id, GetId());
}

// Disks and volumes go while the factory and manager still exist; with the members' reverse order
// of declaration, those two would go first.
Computer::~Computer() {
    ClearDisks();
    ClearVolumes();
    simulated_.clear();
    factory_.reset();
    manager_.reset();
}

uint32_t Computer::AddDisk(std::unique_ptr<Disk> disk) {
    // Wrapping comes before the id is read and the pointer stored, so both maps refer to the
    // simulator and not to the bare disk.
    if (!simulated_.empty()) {
        const auto& vars = disk->Properties();
        DiskAddress address{int32_t(vars.Get(Keys::HDInterfaceTypeKey)),
                            vars.Get(Keys::HDInterfaceHost), vars.Get(Keys::HDInterfaceBus),
                            vars.Get(Keys::HDInterfaceTarget)};
        auto it = simulated_.find(address);
        if (it != simulated_.end()) disk = ErrorSimulation::WrapDisk(std::move(disk), it->second);
    }
    const uint32_t id = disk->GetId();
    // The id may be held by an own or a driver disk; a replaced own disk also loses its place in
    // the order, and the new one goes to the end.
    if (!disks_.emplace(id, disk.get()).second) {
        RemoveDisk(id);
        if (!disks_.emplace(id, disk.get()).second)
            throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    }
    own_[id] = std::move(disk);
    disk_order_.push_back(id);
    return id;
}

void Computer::RemoveDisk(uint32_t disk_id) {
    disks_.erase(disk_id);
    own_.erase(disk_id);
    auto it = std::find(disk_order_.begin(), disk_order_.end(), disk_id);
    if (it != disk_order_.end()) disk_order_.erase(it);
}

void Computer::ClearDisks() {
    own_.clear();
    disk_order_.clear();
    disks_.clear();
}

void Computer::DropDriverDisks() {
    for (auto it = disks_.begin(); it != disks_.end();)
        it = IsOwn(it->first) ? std::next(it) : disks_.erase(it);
}

void Computer::AddDriverDisks(const DiskMap& disks) {
    for (const auto& [id, disk] : disks) disks_.emplace(id, disk);
}

uint32_t Computer::AddVolume(std::unique_ptr<Volume> volume) {
    const uint32_t id = volume->GetId();
    RemoveVolume(id);
    volumes_[id] = std::move(volume);
    return id;
}

void Computer::RemoveVolume(uint32_t volume_id) {
    volumes_.erase(volume_id);
}

void Computer::ClearVolumes() {
    volumes_.clear();
}

void Computer::AddSimulatedError(const DiskAddress& address,
                                 const ErrorSimulation::ErrorEntryList& errors) {
    simulated_[address] = errors;
}

}  // namespace Fdisk
