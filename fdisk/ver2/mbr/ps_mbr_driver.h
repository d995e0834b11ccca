// The MBR partition-scheme driver: it replaces every whole disk of the layer
// below that carries an MBR by one portion per primary partition, per
// logical partition and per free region, carries out create, delete and
// change requests in memory and writes what changed at Commit.
//
// A request changes a copy of the disk's tables and only a copy that took
// every step of the request replaces the tables, so a refused request
// leaves nothing behind for the next Commit. Commit writes only sectors
// whose bytes differ from the disk's, so a disk nobody changed is never
// written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "fdisk/ver2/mbr/mbr_disk.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

namespace Keys {
// Hide mode of an MBR partition: 0 visible, 1 hidden, 2 hidden as empty.
inline constexpr NamedVars::Key<Mbr::HiddenMode> HiddenFlag{"HiddenFlag"};
}  // namespace Keys

class PSMbrDriver final : public PSDriver {
public:
    PSMbrDriver();
    ~PSMbrDriver() override;

    void Accept(PSDriverVisitor& visitor) override { visitor.Visit(*this); }
    using PSDriver::Deploy;
    using PSDriver::ProcessDisks;
    using PSDriver::Remove;
    Common::Error ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) override;
    // Rebuilds the portions from the tables held in memory and the given
    // layer below: a partition keeps its id as long as it keeps its start,
    // and a whole disk the driver does not hold passes through unread.
    Common::Error Reprocess(const PortionMap& head_layer) override;
    const PortionMap& GetPortions() const override { return portions_; }
    Location* GetStoreLocation() override;

    // An empty MBR on each disk; nothing is written until a partition is
    // made on it.
    Common::Error Deploy(PSDriverFactory& factory, const DiskMap& disks, const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    Common::Error Deploy(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    // Clears the four entries of sector 0 of each disk (boot code and disk
    // signature stay); Commit writes it.
    Common::Error Remove(PSDriverFactory& factory, const DiskMap& disks, const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    Common::Error Remove(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;

    CreateResult CreatePortion(const NamedVars::VarContainer& request) override;
    Common::Error DeletePortion(const NamedVars::VarContainer& request) override;
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override;
    Common::Error Commit() override;
    bool HasUncommittedChanges() const override;

    // Lets the next Commit write the chain repairs that reading found on
    // the disk (Mbr::MbrDisk::Repairs); without this they are written only
    // with a change of that disk. 0x101B5C when the driver does not hold the
    // disk, MbrChainBroken on a damaged one.
    Common::Error RepairDisk(uint32_t disk_id);

    // The disk's tables, or none.
    const Mbr::MbrDisk* GetDisk(uint32_t disk_id) const;

private:
    struct Target {
        uint32_t disk_id;
        uint64_t start;
    };

    void BuildPortions();
    Target FindTarget(const NamedVars::VarContainer& request) const;
    Mbr::MbrDisk& DiskOf(uint32_t disk_id);
    void AddDisk(uint32_t disk_id, SimpleDisk* device, bool read);
    void ClearDisk(uint32_t disk_id, SimpleDisk* device);

    PortionMap portions_;
    PortionMap input_;
    std::map<uint32_t, std::map<uint64_t, uint32_t>> index_;
    std::map<uint32_t, Mbr::MbrDisk> disks_;
    std::unique_ptr<PSDriver::Location> store_;
};

}  // namespace Fdisk
