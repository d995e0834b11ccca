// A computer of the partition manager: its disks (its own, which it owns,
// and the driver disks that the drivers of the last refresh handed to it,
// which their drivers own), the volumes made from them, its scheme manager
// and its driver factory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "fdisk/ver2/disk.h"
#include "fdisk/ver2/error_simulation.h"
#include "fdisk/ver2/hd_interface.h"
#include "fdisk/ver2/id_object.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/ps_driver.h"
#include "fdisk/ver2/ps_driver_factory.h"
#include "fdisk/ver2/ps_manager.h"

namespace Fdisk {

// The address of a disk, for simulated errors: compared field by field.
struct DiskAddress {
    int32_t type = 0;
    uint32_t host = 0;
    uint32_t bus = 0;
    uint32_t target = 0;

    friend auto operator<=>(const DiskAddress&, const DiskAddress&) = default;
};

class Computer : public IdObject, public PropertyObject {
public:
    using Volumes = std::map<uint32_t, std::unique_ptr<Volume>>;

    explicit Computer(uint32_t stage_id);
    Computer(const Computer&) = delete;
    Computer& operator=(const Computer&) = delete;
    ~Computer() override;

    // Reads the computer's disks and builds its layers and volumes; the
    // base does nothing.
    virtual void Build() {}

    // The computer owns the disk; a disk of an id already held replaces it.
    uint32_t AddDisk(std::unique_ptr<Disk> disk);
    void RemoveDisk(uint32_t disk_id);
    // Deletes the own disks and drops the driver disks.
    void ClearDisks();
    // Drops every driver disk from the disk map; the own disks stay.
    void DropDriverDisks();
    // Enters a driver's disks; an id held already keeps its entry.
    void AddDriverDisks(const DiskMap& disks);

    uint32_t AddVolume(std::unique_ptr<Volume> volume);
    void RemoveVolume(uint32_t volume_id);
    void ClearVolumes();

    // Disks added later at the address are wrapped in an error simulator;
    // the list replaces the address's earlier one.
    void AddSimulatedError(const DiskAddress& address,
                           const ErrorSimulation::ErrorEntryList& errors);

    uint32_t GetStageId() const { return stage_id_; }
    PSManager& GetManager() { return *manager_; }
    PSDriverFactory& GetDriverFactory() { return *factory_; }
    const DiskMap& GetDisks() const { return disks_; }
    const std::vector<uint32_t>& GetDiskOrder() const { return disk_order_; }
    const Volumes& GetVolumes() const { return volumes_; }

private:
    bool IsOwn(uint32_t disk_id) const { return own_.count(disk_id) != 0; }

    uint32_t stage_id_;
    DiskMap disks_;
    std::map<uint32_t, std::unique_ptr<Disk>> own_;
    std::vector<uint32_t> disk_order_;
    Volumes volumes_;
    std::unique_ptr<PSManager> manager_;
    std::unique_ptr<PSDriverFactory> factory_;
    std::map<DiskAddress, ErrorSimulation::ErrorEntryList> simulated_;
};

}  // namespace Fdisk
