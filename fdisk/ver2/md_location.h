// The location of a Linux software-RAID array assembled from member
// superblocks. Its constructor builds the array's device-mapper volume over
// the member disks and offers it as the array's sector device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fdisk/ver2/dm/compound_disk.h"
#include "fdisk/ver2/dm/device_mapper.h"
#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/named_vars.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk {

// One member of an array, as the MD driver fills it.
struct MDMember {
    int32_t role = -1;  // slot in the array; -1 takes no part
    uint32_t member_disk_key = 0;
    uint64_t carried = 0;  // the MD driver's own value, carried unchanged
    uint64_t data_length = 0;
    uint32_t disk_id = 0;  // the partition-manager disk that holds the member
};

// Member-disk key to the member's sector device.
using MDMemberDisks = std::map<uint32_t, SharedPtr<SimpleDisk>>;

class MDLocation final : public PSPortion::Location {
public:
    // The MD driver's receiver of the array's device-mapper messages.
    class MessageReceiver {
    public:
        virtual ~MessageReceiver() = default;
        virtual void Receive(DM::Message* message) = 0;
        // A second operation of the driver's; the location does not use it.
        virtual void Other() = 0;
    };

    // Builds the array's volume. A member whose key is not in the member
    // disks throws Fdisk::Error MemberNotInMap; a RAID-5 layout number that
    // has no parity layout here (above 3) throws DM::Error BadLayout rather
    // than map the data wrongly. Nothing is built then.
    MDLocation(uint32_t disk_count, uint64_t size, const Guid& uuid, uint32_t level,
               const MDMemberDisks& member_disks, const std::vector<MDMember>& members,
               uint32_t chunk_size, uint64_t unused, uint32_t sector_size, uint32_t layout,
               SharedPtr<MessageReceiver> receiver);

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    // Copies share the array device and the receiver.
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::unique_ptr<PSPortion::Location>(new MDLocation(*this));
    }
    SimpleDisk* GetDisk() override { return device_.get(); }

    const std::vector<MDMember>& GetMembers() const { return members_; }
    std::vector<MDMember>& GetMembers() { return members_; }
    uint32_t GetDiskCount() const { return disk_count_; }
    uint64_t GetSize() const { return size_; }
    uint32_t GetSectorSize() const { return sector_size_; }
    const Guid& GetUuid() const { return uuid_; }
    uint32_t GetLevel() const { return level_; }
    uint32_t GetLayout() const { return layout_; }
    const NamedVars::VarContainer& GetProperties() const { return properties_; }
    const MDMemberDisks& GetMemberDisks() const { return member_disks_; }
    const Geometry& GetGeometry() const { return geometry_; }

    // The MD layout number as the parity plexes know it (0 -> 0, 1 -> 2,
    // 2 -> 1, 3 -> 3); false for a number without one.
    static bool MapLayout(uint32_t md_layout, DM::LayoutType* out);

private:
    MDLocation(const MDLocation&) = default;

    std::vector<MDMember> members_;
    uint32_t disk_count_;
    uint64_t size_;
    uint32_t sector_size_;
    Guid uuid_;
    uint32_t level_;
    uint32_t layout_;
    NamedVars::VarContainer properties_;
    IntrusivePtr<CompoundDisk> device_;
    SharedPtr<MessageReceiver> receiver_;
    // Held for the location's lifetime (the mapper keeps only a weak entry),
    // so that the driver sees the array's failure messages.
    SharedPtr<DM::Observer> observer_;
    MDMemberDisks member_disks_;
    Geometry geometry_;
};

}  // namespace Fdisk
