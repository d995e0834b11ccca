// The partition-scheme driver of Apple partition maps. It recognises whole
// disks of the layer below that carry a map, turns every entry of the map
// (the map's own entry and the free areas included) into a portion and
// passes every other portion on unchanged. Creates, deletes and changes
// edit the held maps in memory; Commit writes them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "fdisk/ver2/applept/apple_partitions_base.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk {

namespace AppleKeys {
using NamedVars::Key;
inline constexpr Key<ApplePT::ApplePartitionType> PartitionType{"PartitionType"};
inline constexpr Key<std::string> FriendlyName{"FriendlyName"};
inline constexpr Key<int32_t> NumberInOrder{"NumberInOrder"};
inline constexpr Key<uint32_t> Attributes{"Attributes"};
}  // namespace AppleKeys

class PSAppleDriver final : public PSDriver {
public:
    // The whole-disk portions that carry a map, and the sectors the map
    // takes on each (the descriptor and one sector per entry).
    class AppleStoreLocation final : public PSDriver::Location {
    public:
        PortionMap GetStorePortions() const override { return portions_; }
        StoreSectorMap GetStoreSectors() const override { return sectors_; }
        void Add(const PSPortion& portion, uint32_t entry_count);

    private:
        PortionMap portions_;
        StoreSectorMap sectors_;
    };

    PSAppleDriver();
    ~PSAppleDriver() override;

    void Accept(PSDriverVisitor& visitor) override { visitor.Visit(*this); }

    using PSDriver::ProcessDisks;
    // The raw layer is not used: the head layer's whole disks are probed.
    Common::Error ProcessDisks(const PortionMap& raw_layer, const PortionMap& head_layer) override;
    const PortionMap& GetPortions() const override { return portions_; }
    Location* GetStoreLocation() override { return store_.get(); }

    using PSDriver::Deploy;
    using PSDriver::Remove;
    Common::Error Deploy(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;
    Common::Error Remove(PSDriverFactory& factory, const PortionMap& raw_layer,
                         const PortionMap& portions,
                         const NamedVars::VarContainer& options) override;

    CreateResult CreatePortion(const NamedVars::VarContainer& request) override;
    Common::Error DeletePortion(const NamedVars::VarContainer& request) override;
    Common::Error ChangePortion(const NamedVars::VarContainer& request) override;
    // Writes every held map in ascending disk id; the first failing write
    // leaves the call, the maps before it are written.
    Common::Error Commit() override;
    bool HasUncommittedChanges() const override;

    // The map held for a disk, or none (tests and the administration layer).
    const ApplePT::ApplePartitionsBase* GetMap(uint32_t disk_id) const;

private:
    using StartIndex = std::map<uint32_t, std::map<uint64_t, uint32_t>>;

    void Reset();
    void BuildPortions();
    PSPortion MakePortion(uint32_t disk_id, uint64_t first, uint64_t count,
                          const ApplePT::ApplePartitionType& type, SimpleDisk* disk,
                          bool empty) const;
    ApplePT::ApplePartitionsBase& MapOf(uint32_t disk_id);
    void Remake(uint32_t portion_id, uint32_t disk_id, uint64_t first);

    PortionMap portions_;
    StartIndex start_index_;
    std::map<uint32_t, std::unique_ptr<ApplePT::ApplePartitionsBase>> maps_;
    std::unique_ptr<AppleStoreLocation> store_;
};

// Registers the driver's maker under the scheme name "Apple".
void RegisterAppleDriver();

}  // namespace Fdisk
