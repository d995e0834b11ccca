// The partition-scheme driver of dynamic disks. In each refresh pass it
// loads the databases of the dynamic disks of the layer beneath and
// replaces their partitions by one portion per volume and one free-space
// portion per dynamic disk; everything else passes through. A dynamic disk
// whose metadata cannot be used keeps its partitions in view, held by this
// driver so that every change of them is refused. Its requests
// change the group's database through the database operations and write it
// back when the request asks for a real operation.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "fdisk/ver2/ldm/ldm_driver_core.h"
#include "fdisk/ver2/ldm/ldm_requests.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

class PSLdmDriver final : public PSDriver {
public:
    // Where the databases lie: the raw portions of the dynamic and stalled
    // disks and the sectors of each that hold metadata.
    class LdmDriverLocation final : public Location {
    public:
        LdmDriverLocation(PortionMap portions, StoreSectorMap sectors)
            : portions_(std::move(portions)), sectors_(std::move(sectors)) {}
        PortionMap GetStorePortions() const override { return portions_; }
        StoreSectorMap GetStoreSectors() const override { return sectors_; }

    private:
        PortionMap portions_;
        StoreSectorMap sectors_;
    };

    // The database operations are shared with clones; none gives the
    // built-in ones.
    explicit PSLdmDriver(std::shared_ptr<Ldm::DatabaseOperations> operations = nullptr);
    ~PSLdmDriver() override;

    std::unique_ptr<PSDriver> Clone() const override;
    void Accept(PSDriverVisitor& visitor) override { visitor.Visit(*this); }

    Common::Error ProcessDisks(const DiskMap& disks, const PortionMap& head_layer) override;
    Common::Error ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) override;
    const PortionMap& GetPortions() const override { return portions_; }
    Location* GetStoreLocation() override;
    Common::Error Reprocess(const PortionMap& portions) override;

    Common::Error Deploy(PSDriverFactory& factory, const DiskMap& disks, const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    Common::Error Deploy(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    Common::Error Remove(PSDriverFactory& factory, const DiskMap& disks, const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    Common::Error Remove(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;

    // Failures of a request are thrown as Fdisk::Error; a change made but
    // not written is the result.
    CreateResult CreatePortion(const NamedVars::VarContainer& request) override;
    Common::Error DeletePortion(const NamedVars::VarContainer& request) override;
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override;
    // Everything is written inside the requests.
    Common::Error Commit() override;
    bool HasUncommittedChanges() const override { return core_->HasUncommittedChanges(); }
    // The placeholders of absent members.
    DiskMap GetDriverDisks() override;

    // A new id per group, mapped to the ids of its members that are not
    // missing.
    std::map<uint32_t, std::list<uint32_t>> DiskGroups();

    // Why the disk is a damaged dynamic disk, whose partitions show but
    // refuse changes; empty for any other disk.
    std::string Damaged(uint32_t disk_id) const;

    Ldm::DriverCore& Core() { return *core_; }

private:
    PSLdmDriver(const PSLdmDriver& other);
    Disk* FindDisk(uint32_t disk_id) const;
    // Whether a dynamic-disk driver (this one, or one of an earlier pass)
    // owns the portion.
    bool HeldByDynamicDiskDriver(const PSPortion& portion) const;
    Ldm::FindDiskFn Finder();
    // The driver's portions from the core's and the pass-through portions
    // of the head layer.
    void RebuildPortions();
    // The request's portion must be one of this driver's volumes.
    void CheckVolumePortion(const NamedVars::VarContainer& request,
                            const NamedVars::Key<NamedVars::ULong>& key) const;
    DiskMap RawDisks(const PortionMap& raw_layer) const;
    // A request on a portion of a damaged dynamic disk is refused before
    // anything else is looked at.
    void RefuseDamaged(const NamedVars::VarContainer& request) const;

    std::shared_ptr<Ldm::DatabaseOperations> ops_;
    DiskMap disks_;  // the disks of the last load; the core finds disks here first
    std::unique_ptr<Ldm::DriverCore> core_;
    PortionMap portions_;
    PortionMap head_copy_;
    PortionMap raw_copy_;
    std::map<uint32_t, uint32_t> held_;  // portion id to disk id, damaged disks only
    std::unique_ptr<LdmDriverLocation> store_;
};

// Makes the refresh passes use this driver for the "LDM" scheme.
void RegisterLdmDriver();

}  // namespace Fdisk
