#include "fdisk/ver2/old_volume.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/guid_text.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/log.h"
#include "fdisk/ver2/lookups.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/raw_location.h"

namespace Fdisk::Old {

namespace {

constexpr uint64_t kSectorsPerCylinder = 255 * 63;

}  // namespace

Volume::Volume(uint32_t stage_id, uint32_t computer_id, uint32_t portion_id)
    : Fdisk::Volume(stage_id, computer_id, portion_id, 1) {
    state_ = std::make_unique<State>(*this);
}

Volume::~Volume() {
    state_.reset();
}

Volume::State::State(Fdisk::Volume& volume) : volume_(volume) {
    SetUp(512, 0, Geometry{63, 15, 0});
    const auto& vars = volume.Properties();
    const PSPortion& portion = FindHeadPortion(
        vars.Require(Keys::StageID), vars.Require(Keys::ComputerID), vars.Require(Keys::PortionID));
    portion_ = std::make_unique<PSPortion>(portion);
    portion_->GetLocation().Accept(*this);
}

Common::Error Volume::State::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    return portion_->GetDisk()->IoOp(op, first, buffer, count);
}

void Volume::State::GeometryFromDisk(uint32_t disk_id, uint64_t sector_count) {
    const auto& vars = volume_.Properties();
    Fdisk::Disk& disk = FindDisk(vars.Get(Keys::StageID), vars.Get(Keys::ComputerID), disk_id);
    const AdvancedLocus locus = disk.Properties().Get(Keys::AdvancedLocusKey);
    sector_size_ = disk.Properties().Get(Keys::SectorSize);
    geometry_ = Geometry{locus.sectors_per_track, locus.max_head, locus.max_cylinder};
    last_sector_ = sector_count ? sector_count - 1 : 0;
}

void Volume::State::Visit(RawLocation& location) {
    GeometryFromDisk(location.GetDiskId(), location.GetSize());
    Log(LogModule::Bridge, "Generate Raw Volume disk = %" PRIu32 " [%" PRIu64 "]",
        location.GetDiskId(), location.GetSize());
}

void Volume::State::Visit(MbrLocation& location) {
    GeometryFromDisk(location.GetDiskId(), location.GetSize());
    Log(LogModule::Bridge, "Gen MbrVol[%" PRIu32 ", %" PRIu64 ", %" PRIu64 ", 0x%02X]",
        location.GetDiskId(), location.GetStart(), location.GetSize(),
        unsigned(location.GetType()));
}

void Volume::State::Visit(GptLocation& location) {
    GeometryFromDisk(location.GetDiskId(), location.GetSize());
    Log(LogModule::Bridge, "Gen GptVol[%" PRIu32 ", %" PRIu64 ", %" PRIu64 ", %s]",
        location.GetDiskId(), location.GetStart(), location.GetSize(),
        GuidText(location.GetTypeGuid()).c_str());
}

void Volume::State::Visit(LdmLocation& location) {
    const uint64_t size = location.GetSize();
    sector_size_ = 512;
    last_sector_ = size ? size - 1 : 0;
    geometry_.sectors_per_track = 63;
    geometry_.max_head = 255;
    geometry_.max_cylinder = (last_sector_ + kSectorsPerCylinder - 1) / kSectorsPerCylinder;
    std::string extents;
    char one[48];
    for (const auto& [ordinal, e] : location.GetExtents()) {
        std::snprintf(one, sizeof one, " {%" PRIu32 ",%" PRIu32 ",%" PRIu32 "}", e.disk_id,
                      e.plex_index, e.column);
        extents += one;
    }
    Log(LogModule::Bridge, "Gen LdmVol[%s%s]", GuidText(location.GetVolumeGuid()).c_str(),
        extents.c_str());
}

// Apple partitions and software-RAID arrays get their real size too: left
// at the defaults, such a volume would show as one sector.
void Volume::State::Visit(ApplePTLocation& location) {
    GeometryFromDisk(location.GetDiskId(), location.GetSize());
}

void Volume::State::Visit(MDLocation& location) {
    sector_size_ = location.GetSectorSize();
    geometry_ = location.GetGeometry();
    last_sector_ = location.GetSize() ? location.GetSize() - 1 : 0;
}

}  // namespace Fdisk::Old
