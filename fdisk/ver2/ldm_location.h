// The location of a dynamic (LDM) volume, or of the free space of a dynamic
// disk group: the volume's sub-disk extents, its GUIDs and numbers, and the
// sector device that the LDM driver built over its plexes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/location.h"
#include "fdisk/ver2/portion.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk {

// One sub-disk extent of a dynamic volume.
struct LdmVolumeExtent {
    uint32_t disk_id = 0;  // the disk, or its missing-disk placeholder
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t offset = 0;  // where the extent lies in its column
    uint32_t plex_index = 0;
    uint32_t column = 0;
    uint32_t plex_flag = 0;
    uint32_t disk_state = 0;  // 3 dynamic, 5 missing, 6 stalled

    friend bool operator==(const LdmVolumeExtent&, const LdmVolumeExtent&) = default;
};

// Extent ordinal (from 0, in the order the driver received them) to extent.
using LdmExtentMap = std::map<uint32_t, LdmVolumeExtent>;

class LdmLocation final : public PSPortion::Location {
public:
    // The device may be none (free space, or a volume whose device could not
    // be made); it is shared with every copy.
    LdmLocation(const LdmExtentMap& extents, SharedPtr<SimpleDisk> device)
        : extents_(extents), device_(std::move(device)) {}

    void Accept(LocationVisitor& visitor) override { visitor.Visit(*this); }
    std::unique_ptr<PSPortion::Location> Clone() const override {
        return std::make_unique<LdmLocation>(*this);
    }
    SimpleDisk* GetDisk() override { return device_.get(); }

    const LdmExtentMap& GetExtents() const { return extents_; }
    LdmExtentMap& GetExtents() { return extents_; }
    const Guid& GetVolumeGuid() const { return volume_guid_; }
    void SetVolumeGuid(const Guid& g) { volume_guid_ = g; }
    const Guid& GetGroupGuid() const { return group_guid_; }
    void SetGroupGuid(const Guid& g) { group_guid_ = g; }
    uint64_t GetSize() const { return size_; }
    void SetSize(uint64_t size) { size_ = size; }
    uint32_t GetLayoutCode() const { return layout_code_; }
    void SetLayoutCode(uint32_t code) { layout_code_ = code; }
    uint32_t GetState() const { return state_; }
    void SetState(uint32_t state) { state_ = state; }
    uint64_t GetStripeSize() const { return stripe_size_; }
    void SetStripeSize(uint64_t size) { stripe_size_ = size; }
    const SharedPtr<SimpleDisk>& GetDevice() const { return device_; }

private:
    LdmExtentMap extents_;
    Guid volume_guid_;
    Guid group_guid_;
    uint64_t size_ = 0;
    uint32_t layout_code_ = 0;
    uint32_t state_ = 0;
    uint64_t stripe_size_ = 0;
    SharedPtr<SimpleDisk> device_;
};

}  // namespace Fdisk
