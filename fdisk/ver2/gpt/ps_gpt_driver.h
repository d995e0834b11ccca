// The GPT partition-scheme driver: among the portions of the layer below it
// finds the MBR entries of type 0xEE, reads the GPT behind each and puts one
// portion per entry and per free region in their place. Requests change a
// copy of the disk's table, which replaces the table only when every step
// of the request was taken. Deploy makes whole disks GPT (a protective MBR
// and an empty table), Remove takes the GPT away (sector 0's entries and
// both headers); Commit writes each disk's new table before its protective
// MBR, and clears the MBR of a removal before erasing the headers, so that
// no MBR ever protects a table that is not whole on the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "fdisk/ver2/mbr/mbr_disk.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

class PSGptDriver final : public PSDriver {
public:
    PSGptDriver();
    ~PSGptDriver() override;

    void Accept(PSDriverVisitor& visitor) override { visitor.Visit(*this); }
    using PSDriver::Deploy;
    using PSDriver::ProcessDisks;
    using PSDriver::Remove;
    Common::Error ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) override;
    // Rebuilds the portions from the tables held in memory and the given
    // layer below, without reading the disks: a partition keeps its id, a
    // protective entry of a disk whose table the driver does not hold
    // passes through, and a table whose disk the layer below no longer
    // shows as GPT is let go unless it has changes to write.
    Common::Error Reprocess(const PortionMap& head_layer) override;
    const PortionMap& GetPortions() const override { return portions_; }
    Location* GetStoreLocation() override;

    Common::Error Deploy(PSDriverFactory& factory, const DiskMap& disks, const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    Common::Error Remove(PSDriverFactory& factory, const DiskMap& disks, const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    CreateResult CreatePortion(const NamedVars::VarContainer& request) override;
    Common::Error DeletePortion(const NamedVars::VarContainer& request) override;
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override;
    // A failed write stops the commit: a new table's protective MBR is
    // written only after the whole table, so the disk's old sector 0 (and
    // the MBR layout it holds) stays until then.
    Common::Error Commit() override;
    bool HasUncommittedChanges() const override;

    const Gpt::GptPartitions* GetTable(uint32_t disk_id) const;

private:
    struct Target {
        uint32_t portion_id;
        uint32_t disk_id;
        Guid unique;
    };

    Common::Error Rebuild();
    Common::Error OpenDisk(PortionMap& result, uint32_t disk_id, uint64_t start, uint64_t count);
    PSPortion MakePortion(uint32_t disk_id, const Gpt::GptEntry& e) const;
    Target FindTarget(const NamedVars::VarContainer& request) const;
    Gpt::GptPartitions& TableOf(uint32_t disk_id);

    PortionMap portions_;
    std::map<uint32_t, std::unique_ptr<Gpt::GptPartitions>> tables_;
    std::map<uint32_t, Mbr::MbrDisk> pending_mbrs_;
    std::map<uint32_t, SimpleDisk*> disks_;
    PortionMap raw_layer_;
    PortionMap head_layer_;
    std::unique_ptr<PSDriver::Location> store_;
};

// Makes the MBR and GPT drivers the drivers of their schemes.
void RegisterMbrGptDrivers();

}  // namespace Fdisk
