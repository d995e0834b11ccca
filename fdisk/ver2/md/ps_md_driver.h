// The partition-scheme driver of Linux software RAID. It turns the arrays
// the kernel runs and the arrays found through member superblocks into
// portions of its own, hides the partitions that are their members and
// passes every other portion on. It changes nothing on the disks but the
// MBR type of partitions it is asked to mark as members (0xFD) or unmark
// (0x83); MD superblocks are never written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fdisk/ver2/md/md_assembly.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

namespace MD {
struct MDLiveArray;
}

// The extent of a member of a running array on a partition-manager disk.
struct MemberExtent {
    uint64_t first_sector = 0;
    uint64_t sector_count = 0;
    uint32_t disk_id = 0;
    friend bool operator==(const MemberExtent&, const MemberExtent&) = default;
};

class PSMDDriver final : public PSDriver {
public:
    PSMDDriver() = default;
    ~PSMDDriver() override;

    void Accept(PSDriverVisitor& visitor) override { visitor.Visit(*this); }

    using PSDriver::ProcessDisks;
    Common::Error ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) override;
    const PortionMap& GetPortions() const override { return portions_; }
    Location* GetStoreLocation() override { return store_.get(); }

    using PSDriver::Deploy;
    using PSDriver::Remove;
    // Marks the MBR partitions among the portions as members (0xFD) through
    // their own driver; other portions are left alone.
    Common::Error Deploy(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    // The same with the Linux type 0x83.
    Common::Error Remove(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;

    CreateResult CreatePortion(const NamedVars::VarContainer& request) override;
    Common::Error DeletePortion(const NamedVars::VarContainer& request) override;
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override;
    Common::Error Commit() override;

    // The device directory running arrays are opened in ("/dev/" or
    // "/devfs/").
    void SetDeviceDirectory(std::string dir) { device_dir_ = std::move(dir); }

private:
    void AddRunningArrays(const PortionMap& raw_layer, const PortionMap& head_layer);
    // The disk of the raw layer with these device numbers; throws
    // std::domain_error when there is none.
    uint32_t FindDiskId(const PortionMap& raw_layer, uint32_t major, uint32_t minor) const;
    Common::Error SetMemberTypes(PSDriverFactory& factory, const PortionMap& portions,
                                 uint32_t type);

    PortionMap portions_;
    std::unique_ptr<MD::StoreLayerBuilder> store_;
    std::string device_dir_ = "/dev/";
};

// Registers the driver's maker under the scheme name "MD".
void RegisterMDDriver();

}  // namespace Fdisk
