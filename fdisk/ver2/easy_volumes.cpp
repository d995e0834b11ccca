/*
 * Turns one volume of the partition manager into the disk model's own description of a volume, or
 * reports that it has none. FillEasyVolume looks up the portion behind the volume and sends a
 * visitor to its location, whose kind decides the rule for filling the description. A dynamic
 * volume of several extents also gets an I/O source, which the description merely points to, so
 * the two must be kept together.
 */
#include "fdisk/ver2/easy_volumes.h"

#include "fdisk/ver2/composite_volume.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/guid_text.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/local_computer.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/part_types.h"
#include "processor/string.h"
#include "storage/vol_handler.h"

namespace Fdisk::Old {

namespace {

// Compared as text, so it has to keep exactly the spelling that GuidText produces.
constexpr const char* kMicrosoftReserved = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
constexpr uint32_t kHealthy = 1;

constexpr uint32_t kFailedRedundancy = 2;

class PortionFillGuid final : public LocationVisitor {
public:
    PortionFillGuid(uint32_t stage_id, uint32_t computer_id, const PSPortion& portion,
                    EasyVolume* out)
        : stage_id_(stage_id), computer_id_(computer_id), portion_(portion), out_(out) {}

    // Set as the last step of a visit that succeeds. While it is false the description is not to
    // be used, though a dynamic volume without extents has already left its GUID there.
    bool filled = false;

    using LocationVisitor::Visit;
    void Visit(GptLocation& location) override {
        const std::string type = GuidText(location.GetTypeGuid());
        if (type == kMicrosoftReserved) return;
        FindDisk(stage_id_, computer_id_, location.GetDiskId());
        Start(location.GetPartitionGuid());
        out_->info.type = GptTypeByte(type);
        Add(location.GetDiskId(), location.GetStart(), location.GetSize());
        filled = true;
    }

    void Visit(LdmLocation& location) override {
        if (location.GetState() != kHealthy && location.GetState() != kFailedRedundancy) return;
        Start(location.GetVolumeGuid());
        for (const auto& [ordinal, extent] : location.GetExtents()) {
            FindDisk(stage_id_, computer_id_, extent.disk_id);
            Add(extent.disk_id, extent.start, extent.size);
        }
        if (out_->info.locations.empty()) return;
        // A single extent is one run of sectors that the location list describes fully; from two
        // extents on, I/O needs the source to map the volume onto its disks.
        if (out_->info.locations.size() > 1) {
            // The older disks the computer was built from hold the extents.
            const Composite::OlderDisks disks =
                Composite::ListedDisks(FindComputer(stage_id_, computer_id_)
                                           .Properties()
                                           .GetOr(Keys::OldDiskListKey, OldDiskList()));
            out_->source = std::make_shared<CompositeVolumeSource>(
                MakeCompositeDescription(location, disks),
                Processor::String(GuidText(location.GetVolumeGuid()).c_str()), disks);
        }
        // A raw pointer into what source owns, null for a single extent. It is valid only as long
        // as this EasyVolume or a copy of it holds the source.
        out_->info.dynamic = out_->source.get();
        filled = true;
    }

private:
    void Start(const Guid& guid) {
        const std::string text = GuidText(guid);
        out_->info.guid_text = Processor::String(text.c_str());
        std::copy(std::begin(guid.bytes), std::end(guid.bytes), out_->info.guid.begin());
        out_->info.has_guid = true;
    }
    // The disk's id is the disk model's key of the disk.
    void Add(uint32_t disk_id, uint64_t start, uint64_t size) {
        vol_location l;
        l.disk_number = disk_id;
        l.start = start;
        l.size = size;
        out_->info.locations.push_back(l);
    }

    uint32_t stage_id_;
    uint32_t computer_id_;
    const PSPortion& portion_;
    EasyVolume* out_;
};

}  // namespace

// The result is cleared only after the lookups, so a throw from them leaves the caller's old
// content in place.
bool FillEasyVolume(Fdisk::Volume& volume, EasyVolume* out) {
    const auto& vars = volume.Properties();
    const uint32_t stage_id = vars.Require(Keys::StageID);
    const uint32_t computer_id = vars.Require(Keys::ComputerID);
    const PSPortion& portion =
        FindHeadPortion(stage_id, computer_id, vars.Require(Keys::PortionID));
    *out = EasyVolume();
    PortionFillGuid visitor(stage_id, computer_id, portion, out);
    portion.GetLocation().Accept(visitor);
    return visitor.filled;
}

}  // namespace Fdisk::Old
