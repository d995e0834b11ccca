// What the dynamic-disk driver makes of a loaded computer: one portion per
// volume (with its extents and sector device) and one free-space portion
// per dynamic disk, placeholders for absent members, which portions of the
// layer beneath pass through, where the databases lie and which disks form
// each group. The scheme-driver framework wraps these in its own portions
// and locations.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fdisk/ver2/guid.h"
#include "fdisk/ver2/ldm/disk_missing.h"
#include "fdisk/ver2/ldm/ldm_lower_layer.h"
#include "fdisk/ver2/ldm/ldm_model.h"
#include "fdisk/ver2/ldm/ldmio.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/refs.h"

namespace Fdisk::Ldm {

// Access modes of a volume's portion, by its state.
constexpr uint32_t kAccessFull = 0;      // healthy
constexpr uint32_t kAccessDegraded = 1;  // redundancy lost
constexpr uint32_t kAccessNone = 2;      // failed: every I/O refused

struct VolumePortion {
    uint32_t portion_id = 0;  // the volume record's id; a new id for free space
    bool empty = false;       // free space of a dynamic disk
    LdmExtentMap extents;
    SharedPtr<SimpleDisk> device;  // none for free space, or when none could be made
    Guid volume_guid;
    Guid group_guid;
    uint64_t size = 0;
    uint32_t layout_code = 0;
    uint32_t state = 0;
    uint64_t stripe_size = 0;
    uint32_t access_mode = kAccessFull;
};
using VolumePortions = std::vector<VolumePortion>;

// Placeholders by disk id; owned by the driver.
using MissingDiskMap = std::map<uint32_t, std::unique_ptr<DiskMissing>>;

// For every LdmDisk of type 5 a placeholder with the LdmDisk's own id,
// made the LdmDisk's disk. The map is emptied first.
void MakePlaceholders(LdmComputer& computer, MissingDiskMap& out);
DiskMap PlaceholderDisks(const MissingDiskMap& missing);

// One portion per volume summary, in list order, then one free-space
// portion per dynamic disk that is not damaged. A volume whose layout cannot be read, or whose
// device cannot be built, keeps its portion without extents or device and
// with every I/O refused. Never fails.
VolumePortions BuildVolumePortions(const LdmComputer& computer, const FindDiskFn& find,
                                   const DiskMap& missing);

// Why a disk that carries dynamic-disk metadata shows none of its volumes
// (its metadata cannot be read, or no disk of its group holds a usable
// database); empty for any other disk, whose data is shown either as its
// group's volumes or as the partitions of the layer beneath.
std::string DamageOf(const LdmDisk& disk);

// What becomes of a portion of the layer beneath. Only the portions of a
// disk whose volumes the driver shows are its own: they give way to the
// volumes (all of them on an MBR disk, the LDM partitions of a GPT disk).
// Every other portion stays visible: a damaged dynamic disk's are held by
// the driver, so they show but refuse every change; the rest pass through
// unchanged, whatever the load made of their disk.
enum class LowerFate { kPass, kHide, kHoldDamaged };
LowerFate FateOf(const LdmComputer& computer, const LowerPortion& portion);
// Whether the portion stays visible above the driver.
bool PassesThrough(const LdmComputer& computer, const LowerPortion& portion);

// The sectors holding dynamic-disk metadata on a dynamic, stalled or
// damaged disk: sector 6 unless the private region is a GPT partition, and
// the whole private region as far as it is known (a damaged disk's may not
// be). Empty for any other disk.
std::set<uint64_t> MetadataSectors(const LdmDisk& disk);

// A new id for each group, mapped to the ids of its members that are not
// missing.
std::map<uint32_t, std::list<uint32_t>> DiskGroups(const LdmComputer& computer);

}  // namespace Fdisk::Ldm
