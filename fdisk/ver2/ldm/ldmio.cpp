/*
 * Turns a volume's layout into a device that is read and written by sector. VolumeExtents copies
 * the layout into a map, from which MakeVolumeDevice makes a window on one disk or an
 * LdmSimpleDisk. The LdmSimpleDisk constructor gathers the disks' sector devices, translates the
 * layout code into plex settings and feeds the sorted extents to a device mapper. If the volume
 * cannot have I/O, the object still exists, with io_ null and no_io_ holding the reason that IoOp
 * reports.
 */
#include "fdisk/ver2/ldm/ldmio.h"

#include <algorithm>
#include <vector>

#include "fdisk/ver2/contiguous_portion_disk.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "fdisk/ver2/ldm/ldm_codes.h"
#include "fdisk/ver2/ldm/ldm_errors.h"
#include "fdisk/ver2/ldm/ldm_log.h"
#include "fdisk/ver2/ldm/ldm_volume_state.h"
#include "fdisk/ver2/profile.h"

namespace Fdisk {

namespace Ldm {

Common::Error VolumeExtents(const LdmDiskGroup& group, const LdmRecord& volume, LdmExtentMap& out) {
    out.clear();
    std::vector<LdmLayoutEntry> entries;
    if (Common::Error e = GetVolumeLayout(group, volume, entries); e.Failed()) return e;
    // Ordinals follow the layout's order; the LdmSimpleDisk constructor uses them to choose
    // between extents that claim the same place.
    uint32_t ordinal = 0;
    for (const LdmLayoutEntry& en : entries) {
        LdmVolumeExtent x;
        x.disk_id = en.disk->DiskId();
        x.start = en.start;
        x.size = en.size;
        x.offset = en.volume_offset;
        x.plex_index = en.plex_index;
        x.column = en.column;
        x.plex_flag = en.needs_resync;
        x.disk_state = en.disk_state;
        out.emplace(ordinal++, x);
    }
    return Common::Error();
}

namespace {

// The disk of an extent: its placeholder, else the computer's.
Disk* ExtentDisk(uint32_t id, const FindDiskFn& find, const DiskMap& missing) {
    // A null entry in the missing map does not count, and the search goes on to find.
    auto m = missing.find(id);
    if (m != missing.end() && m->second) return m->second;
    return find ? find(id) : nullptr;
}

}  // namespace

SharedPtr<SimpleDisk> MakeVolumeDevice(const LdmExtentMap& extents, uint32_t layout,
                                       uint64_t volume_size, uint64_t stripe_size,
                                       const FindDiskFn& find, const DiskMap& missing) {
    if (layout != LdmLayout::kSimpleRestricted)
        return std::make_shared<DM::LdmSimpleDisk>(extents, layout, volume_size, stripe_size, find,
                                                   missing);
    // Only the first extent is used, as layout 1 has a single sub-disk. No extents, an unknown
    // disk and a disk without a sector device all end in the null result below.
    Disk* disk =
        extents.empty() ? nullptr : ExtentDisk(extents.begin()->second.disk_id, find, missing);
    SimpleDisk* device = disk ? disk->GetSimpleDisk() : nullptr;
    if (!device) {
        Log("Error create contiguous disk from missing disk");
        return nullptr;
    }
    const LdmVolumeExtent& x = extents.begin()->second;
    return std::make_shared<ContiguousDisk>(device, x.start, x.size);
}

}  // namespace Ldm

namespace DM {

namespace {

constexpr const char* kSource = "fdisk/ver2/ldm/ldmio";

constexpr uint32_t kNoIo = LdmErr::kNotFound;

// What a layout code means to the device mapper. With chunked set a stripe size is required;
// layout_set says whether parity is passed on.
struct PlexKind {
    bool has_io = false;
    PlexType type = Simple;
    bool chunked = false;
    bool layout_set = false;
    LayoutType parity = LeftSymmetric;
};

// A mirror needs no type of its own, since its copies are separate Simple plexes, just as kRaid01
// is several Striped ones. An unknown code leaves has_io false.
PlexKind KindOf(uint32_t layout) {
    PlexKind k;
    switch (layout) {
        case LdmLayout::kSimpleRestricted:
        case LdmLayout::kSimple:
        case LdmLayout::kSpanned:
        case LdmLayout::kMirrored:
            k.has_io = true;
            break;
        case LdmLayout::kStriped:
        case LdmLayout::kRaid01:
            k = {true, Striped, true, false, LeftSymmetric};
            break;
        // The two parity layouts differ only in how data and parity are placed; mixing them up
        // would read the wrong sectors.
        case LdmLayout::kRaid5:
            k = {true, Raid5, true, true, LeftSymmetric};
            break;
        case LdmLayout::kStripeSetWithParity:
            k = {true, Raid5, true, true, RightAsymmetric};
            break;
        default:
            break;
    }
    return k;
}

}  // namespace

LdmSimpleDisk::LdmSimpleDisk(const LdmExtentMap& extents, uint32_t layout, uint64_t volume_size,
                             uint64_t stripe_size, const Ldm::FindDiskFn& find,
                             const Ldm::DiskMap& missing) {
    // SetUp is given 999 for a volume of 1000 sectors; the test keeps a size of 0 from wrapping to
    // UINT64_MAX.
    SetUp(kSectorSize, volume_size ? volume_size - 1 : 0, Geometry{63, 15, 0});

    DiskMap devices;
    for (const auto& [ordinal, x] : extents) {
        if (devices.count(x.disk_id)) continue;
        Disk* disk = Ldm::ExtentDisk(x.disk_id, find, missing);
        if (!disk) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound, "disk of a volume extent");
        // A disk without a sector device stays out of the map; its extents
        // then fail as disks that are not there.
        if (SimpleDisk* dev = disk->GetSimpleDisk()) devices[x.disk_id] = dev;
    }
    DeviceMapper::Create(NamedVars::VarContainer(), devices, mapper_);

    const PlexKind kind = KindOf(layout);
    if (volume_size == 0) {
        no_io_ = "the volume has no sectors";
        return;
    }
    if (!kind.has_io) {
        no_io_ = "no plex kind for the volume's layout";
        return;
    }
    NamedVars::VarContainer bag;
    bag.Set(Keys::PlexTypeName, kind.type);
    if (kind.layout_set) bag.Set(Keys::LayoutName, kind.parity);
    if (kind.chunked) {
        // The plexes hold the chunk in 32 bits; a stripe of 0 maps nothing.
        if (stripe_size == 0 || stripe_size > UINT32_MAX) {
            no_io_ = "stripe size the volume's plexes cannot take";
            return;
        }
        bag.Set(Keys::ChunkSize, uint32_t(stripe_size));
    }

    // Columns are assembled in volume order whatever order the layout gave:
    // by plex index, column and offset; of equal ones the first ordinal.
    std::vector<std::pair<uint32_t, const LdmVolumeExtent*>> order;
    for (const auto& [ordinal, x] : extents) order.emplace_back(ordinal, &x);
    // The stable sort leaves ties in ordinal order, so the first ordinal stays when the loop drops
    // duplicates.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        const LdmVolumeExtent &x = *a.second, &y = *b.second;
        if (x.plex_index != y.plex_index) return x.plex_index < y.plex_index;
        if (x.column != y.column) return x.column < y.column;
        return x.offset < y.offset;
    });

    uint32_t current_index = 0, plex_id = 0;
    const LdmVolumeExtent* previous = nullptr;
    uint64_t column_end = 0;
    bool tiled = true;
    for (const auto& [ordinal, xp] : order) {
        const LdmVolumeExtent& x = *xp;
        bool same_column =
            previous && previous->plex_index == x.plex_index && previous->column == x.column;
        // Dropped before the tiling check, which would otherwise take the repeated extent for an
        // overlap.
        if (same_column && previous->offset == x.offset) continue;
        // The sort keeps a plex's extents together, so a change of index opens each plex just
        // once.
        if (x.plex_index != current_index) {
            plex_id = DeviceMapper::AddPlex(*mapper_, bag);
            current_index = x.plex_index;
        }
        // A column is the concatenation of its extents: an extent that does
        // not start where the ones before it end would put every sector
        // after it at the wrong place.
        if (!same_column) column_end = 0;
        // Extents at offset 0 with size 100 and at offset 100 with size 50 tile. A second offset
        // of 120 leaves a gap, 80 an overlap, and either one blocks I/O for the whole volume.
        if (x.offset != column_end || x.size > UINT64_MAX - column_end) tiled = false;
        column_end = x.offset + x.size;
        // An extent on a stalled or missing disk, or one marked for resync or rebuild, is still
        // added so that the mapper knows its place, but as not present.
        const bool present = x.plex_flag == 0 && x.disk_state == LdmDiskType::kDynamic;
        DeviceMapper::AddSubDisk(*mapper_, plex_id, x.column, x.start, x.size, x.disk_id, present);
        previous = &x;
    }
    if (!tiled) {
        Ldm::Log("LdmSimpleDisk: extents of a column leave a gap or overlap, no I/O");
        no_io_ = "the extents of a column leave a gap or overlap";
        return;
    }
    // Taken last, once all extents are added; each early return above leaves io_ null.
    io_ = mapper_->GetPlextor().GetIO();
}

Common::Error LdmSimpleDisk::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    Profile::CheckPoint checkpoint(kSource, __LINE__, "IoOp");
    Profile::HistogramCheckPoint histogram(kSource, __LINE__, "IoOp", count);
    if (!io_) {
        Common::Error e(COMMON_HERE, kNoIo, "No support for I/O operation for such type of volume");
        if (!no_io_.empty()) e.Chain(Common::Error(COMMON_HERE, kNoIo, no_io_.c_str()));
        return e;
    }
    // A request for no sectors succeeds even when first lies past the end.
    if (count == 0) return Common::Error();
    const uint64_t size = SectorCount();
    // Comparing count with size - first avoids the overflow that first + count could have. On 1000
    // sectors, first 990 leaves room for a count of 10.
    if (first >= size || count > size - first) return Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    return io_->IoOp(op, first, buffer, count);
}

}  // namespace DM

}  // namespace Fdisk
