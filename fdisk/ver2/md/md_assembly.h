// Assembling MD arrays from member superblocks: the partitions that a scheme
// marks as RAID members (MBR type 0xFD, the GPT Linux-RAID type) are probed
// for a superblock, grouped into arrays by identity, and every array is fed,
// member by member, to a strategy. The store-layer strategy records which
// portions and sectors carry MD metadata; the head-layer strategy makes one
// portion per array whose location lays the array out over its members.
//
// Of an array's members only the active, in-sync ones whose superblock has
// the newest update count carry data: a spare, a faulty member or one left
// behind by an earlier failure (an older count) holds no current data.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "fdisk/ver2/dm/dm_message.h"
#include "fdisk/ver2/md/md_super_probe.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/ps_driver.h"

namespace Fdisk::MD {

struct MDPartitionInfo {
    uint32_t portion_id = 0;
    uint32_t disk_id = 0;
    uint64_t first_sector = 0;
    uint64_t sector_count = 0;
    // A copy of the partition's location, whose device the member's I/O
    // goes through; shared by the candidate's copies.
    std::shared_ptr<PSPortion::Location> location;
    SimpleDisk* Disk() const { return location->GetDisk(); }
};

class MDCandidateDisk {
public:
    MDCandidateDisk(MDSuperProbe probe, MDPartitionInfo info)
        : probe_(std::move(probe)), info_(std::move(info)) {}

    // Reads and checks the superblock at the probe's place.
    bool IsValid() { return info_.Disk() && probe_.IsValid(*info_.Disk()); }
    std::optional<uint64_t> Locate() const { return probe_.Locate(*info_.Disk()); }
    // The member lies on the disk, wholly inside the extent.
    bool Contains(uint32_t disk_id, uint64_t first, uint64_t count) const;
    const MDSuperWrapper& Image() const { return probe_.Image(); }
    const MDSuperProbe& Probe() const { return probe_; }
    const MDPartitionInfo& Info() const { return info_; }

private:
    MDSuperProbe probe_;
    MDPartitionInfo info_;
};

class MDArray {
public:
    explicit MDArray(const MDCandidateDisk& founder);

    const std::vector<MDCandidateDisk>& Members() const { return members_; }
    void Join(const MDCandidateDisk& member) { members_.push_back(member); }
    // The image that stands for the array: the first member, in join order,
    // with the newest update count.
    const MDSuperWrapper& Reference() const;
    // The members that carry the array's data, at most one per position.
    std::vector<const MDCandidateDisk*> DataMembers() const;
    bool IsDataMember(const MDCandidateDisk& member) const;

    // Keeps a copy of the latest device-mapper message about the array.
    void OnMessage(DM::Message* message);
    const std::shared_ptr<DM::Message>& LatestMessage() const { return latest_; }

private:
    uint64_t NewestEvents() const;

    std::vector<MDCandidateDisk> members_;
    std::shared_ptr<DM::Message> latest_;
};

class ProcessStrategy {
public:
    virtual ~ProcessStrategy() = default;
    virtual void BeginArray(const std::shared_ptr<MDArray>&) {}
    // Every member of the array, in join order.
    virtual void AddDisk(const MDCandidateDisk&) {}
    virtual void EndArray(const std::shared_ptr<MDArray>&) {}
};

// Collection, probing, grouping and the strategy calls over one layer.
void RunPass(const PortionMap& portions, ProcessStrategy& strategy);

class StoreLayerBuilder final : public ProcessStrategy, public PSDriver::Location {
public:
    explicit StoreLayerBuilder(PortionMap input) : input_(std::move(input)) {}

    void AddDisk(const MDCandidateDisk& member) override;
    PortionMap GetStorePortions() const override { return store_; }
    StoreSectorMap GetStoreSectors() const override { return sectors_; }
    // Whether the portion carries an array's superblock.
    bool IsMember(uint32_t portion_id) const { return store_.count(portion_id) != 0; }

private:
    PortionMap input_;
    PortionMap store_;
    StoreSectorMap sectors_;
};

class HeadLayerBuilder final : public ProcessStrategy {
public:
    HeadLayerBuilder(const PortionMap& input, uint32_t driver_id)
        : input_(input), driver_id_(driver_id) {}

    void BeginArray(const std::shared_ptr<MDArray>& array) override;
    void AddDisk(const MDCandidateDisk& member) override;
    void EndArray(const std::shared_ptr<MDArray>& array) override;
    const PortionMap& Output() const { return output_; }

private:
    const PortionMap& input_;
    uint32_t driver_id_;
    std::shared_ptr<MDArray> array_;
    std::vector<const MDCandidateDisk*> data_;
    PortionMap output_;
};

std::unique_ptr<StoreLayerBuilder> MakeStoreLayer(const PortionMap& portions);
PortionMap MakeHeadLayer(const PortionMap& portions, uint32_t driver_id);

// Sectors of the member's data area that its array's level lays data in.
uint64_t MemberDataSectors(const MDCandidateDisk& member);

// Sectors of each member that an array's layout uses: the smallest data
// area of its data members, in whole chunks where the level stripes.
uint64_t ColumnSectors(const MDSuperWrapper& reference,
                       const std::vector<const MDCandidateDisk*>& data);

}  // namespace Fdisk::MD
