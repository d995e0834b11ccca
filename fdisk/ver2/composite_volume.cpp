/*
 * Describes a volume built from extents on several disks as a block of bytes, and turns such a
 * block back into a working disk. MakeCompositeDescription groups a location's extents into plexes
 * and records each disk's number and identity. BuildCompositeDeviceMapper parses the block, looks
 * the disks up again, writes what it found back into the block and fills a new device mapper.
 * CompositeVolumeSource keeps the block and builds its disk at the first open; that disk passes
 * its I/O to the mapper. Both directions find disks through the callbacks in OlderDisks.
 */
#include "fdisk/ver2/composite_volume.h"

#include <algorithm>
#include <cstring>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"
#include "processor/byte_order.h"

namespace Fdisk {

namespace Composite {

namespace {

constexpr uint32_t kDiskDynamic = 3;
constexpr uint32_t kDiskForeign = 4;
constexpr uint32_t kDiskMissing = 5;
constexpr uint32_t kDiskStalled = 6;

// Descriptions come from the disks: every read is bounded, and damage is
// the partition manager's error, of its class.
using Reader = Processor::Bytes::BasicByteReader<Fdisk::Error>;
using Processor::Bytes::AppendLe32;
using Processor::Bytes::AppendLe64;

}  // namespace

// Whether an extent of the disk state may be used for I/O.
static uint32_t Present(const LdmVolumeExtent& e, uint32_t layout_code) {
    // A plex_flag of 1 rules the extent out whatever the state of its disk.
    const bool usable_plex = e.plex_flag != 1;
    switch (e.disk_state) {
        case kDiskDynamic:
        case kDiskForeign:
            return usable_plex;
        case kDiskStalled:
            // On a stalled disk the layout decides too: code 4 stays usable, while codes 5 to 8,
            // which include both RAID-5 codes, do not.
            return usable_plex && ((layout_code >= 1 && layout_code <= 4) || layout_code > 8);
        default:
            return 0;
    }
}

OlderDisks MachineDisks() {
    OlderDisks d;
    d.by_key = [](uint32_t key) { return FindPlainDiskByDevice(key); };
    d.by_identity = [](uint64_t identity) -> stddisk* {
        // Walks the machine's disks one by one; the first with the identity wins, and none gives
        // null.
        for (stddisk* disk = da_next_disk(nullptr); disk; disk = da_next_disk(disk))
            if (disk->identity() == identity) return disk;
        return nullptr;
    };
    return d;
}

OlderDisks ListedDisks(std::vector<stddisk*> disks) {
    OlderDisks machine = MachineDisks();
    OlderDisks d;
    // The list is captured by value, so the callbacks may outlive this call, but the disks
    // themselves are only pointed to and must live as long. Listed disks win over the machine's,
    // and null entries are skipped.
    d.by_key = [disks, machine](uint32_t key) {
        for (stddisk* disk : disks)
            if (disk && disk->number() == key) return disk;
        return machine.by_key(key);
    };
    d.by_identity = [disks, machine](uint64_t identity) {
        for (stddisk* disk : disks)
            if (disk && disk->identity() == identity) return disk;
        return machine.by_identity(identity);
    };
    return d;
}

Description Parse(const std::vector<uint8_t>& block) {
    Reader r(block, Err::BeyondDevice);
    const uint32_t length = r.Le32();
    // The length field counts the whole block, itself included, so a cut or padded block is
    // refused before anything else is read.
    if (length != block.size()) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    Description d;
    d.size = r.Le64();
    const uint32_t plexes = r.Le32();
    r.Bytes(d.guid.bytes, sizeof(d.guid.bytes));
    // Every plex takes at least its header: a count beyond that is damage.
    if (plexes > r.Left() / kPlexHeaderSize) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    for (uint32_t p = 0; p < plexes; ++p) {
        Plex plex;
        plex.type = r.Le32();
        plex.layout = r.Le32();
        const uint32_t extents = r.Le32();
        plex.column_count = r.Le32();
        plex.stripe_size = r.Le64();
        // Dividing what is left, instead of multiplying the count, cannot overflow. It also stops
        // a damaged count from driving a huge loop.
        if (extents > r.Left() / kExtentSize) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
        for (uint32_t i = 0; i < extents; ++i) {
            Extent e;
            e.column = r.Le32();
            e.disk_id = r.Le32();
            e.identity = r.Le64();
            e.start = r.Le64();
            e.size = r.Le64();
            e.present = r.Le32();
            plex.extents.push_back(e);
        }
        d.plexes.push_back(std::move(plex));
    }
    // Bytes left after the last plex mean the counts and the length disagree, which is treated as
    // damage.
    if (r.Left() != 0) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    return d;
}

std::vector<uint8_t> Serialize(const Description& d) {
    uint64_t extents = 0;
    for (const Plex& p : d.plexes) extents += p.extents.size();
    // Summed in 64 bits so that an oversized description is seen and refused below instead of
    // wrapping in the 32-bit length field.
    const uint64_t length =
        kHeaderSize + uint64_t(kPlexHeaderSize) * d.plexes.size() + kExtentSize * extents;
    if (length > UINT32_MAX) throw Fdisk::Error(COMMON_HERE, Err::ValueDoesNotFit);
    std::vector<uint8_t> b;
    b.reserve(size_t(length));
    // The fields go out in the order in which Parse reads them. Each plex header takes 24 bytes
    // and each extent 36, which the size constants have to match, or Parse refuses the block.
    AppendLe32(b, uint32_t(length));
    AppendLe64(b, d.size);
    AppendLe32(b, uint32_t(d.plexes.size()));
    b.insert(b.end(), std::begin(d.guid.bytes), std::end(d.guid.bytes));
    for (const Plex& p : d.plexes) {
        AppendLe32(b, p.type);
        AppendLe32(b, p.layout);
        AppendLe32(b, uint32_t(p.extents.size()));
        AppendLe32(b, p.column_count);
        AppendLe64(b, p.stripe_size);
        for (const Extent& e : p.extents) {
            AppendLe32(b, e.column);
            AppendLe32(b, e.disk_id);
            AppendLe64(b, e.identity);
            AppendLe64(b, e.start);
            AppendLe64(b, e.size);
            AppendLe32(b, e.present);
        }
    }
    return b;
}

}  // namespace Composite

std::vector<uint8_t> MakeCompositeDescription(const LdmLocation& location,
                                              const Composite::OlderDisks& disks) {
    std::vector<LdmVolumeExtent> extents;
    for (const auto& [ordinal, extent] : location.GetExtents()) extents.push_back(extent);
    // The grouping below needs the extents of a plex side by side and their columns ascending.
    // Extents equal in all three keys keep the order of GetExtents.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const LdmVolumeExtent& a, const LdmVolumeExtent& b) {
                         if (a.plex_index != b.plex_index) return a.plex_index < b.plex_index;
                         if (a.column != b.column) return a.column < b.column;
                         return a.offset < b.offset;
                     });

    const uint32_t code = location.GetLayoutCode();
    uint32_t type = DM::Simple;
    uint32_t layout = 0;
    // Codes 6 and 7 are RAID-5 with different parity layouts, 4 and 8 are striped, and the rest
    // stay simple with layout 0.
    if (code == 6) {
        type = DM::Raid5;
        layout = DM::LeftSymmetric;
    } else if (code == 7) {
        type = DM::Raid5;
        layout = DM::RightAsymmetric;
    } else if (code == 4 || code == 8) {
        type = DM::Striped;
    }

    Composite::Description d;
    d.size = location.GetSize();
    d.guid = location.GetVolumeGuid();
    // No step here: the inner loop moves i on, and it takes at least one extent each time because
    // the first one has the index being compared.
    for (size_t i = 0; i < extents.size();) {
        Composite::Plex plex;
        plex.type = type;
        plex.layout = layout;
        plex.stripe_size = location.GetStripeSize();
        uint32_t column = 0;
        plex.column_count = 1;
        const uint32_t index = extents[i].plex_index;
        for (; i < extents.size() && extents[i].plex_index == index; ++i) {
            const LdmVolumeExtent& x = extents[i];
            // Counts changes of column, which works only on sorted extents: columns 0, 0, 1, 2
            // give a count of 3.
            if (x.column != column) {
                ++plex.column_count;
                column = x.column;
            }
            Composite::Extent e;
            e.column = x.column;
            e.start = x.start;
            e.size = x.size;
            e.present = Composite::Present(x, code);
            // A missing disk gets the marker id and no identity lookup; Present has already given
            // 0 for this state.
            if (x.disk_state == 5) {
                e.disk_id = Composite::kMissingDisk;
            } else {
                e.disk_id = x.disk_id;
                const stddisk* older = disks.by_key ? disks.by_key(x.disk_id) : nullptr;
                // Without its older disk the extent cannot be read.
                if (older)
                    e.identity = older->identity();
                else
                    e.present = 0;
            }
            plex.extents.push_back(e);
        }
        d.plexes.push_back(std::move(plex));
    }
    return Composite::Serialize(d);
}

SharedPtr<DM::DeviceMapper> BuildCompositeDeviceMapper(std::vector<uint8_t>& block,
                                                       const Composite::OlderDisks& disks) {
    Composite::Description d = Composite::Parse(block);
    DM::DiskMap map;
    for (Composite::Plex& plex : d.plexes) {
        for (Composite::Extent& e : plex.extents) {
            // Skips only the lookup. The extent is still added to the mapper below, as not
            // present, so the plex keeps its shape.
            if (e.disk_id == Composite::kMissingDisk) continue;
            stddisk* older = nullptr;
            // An identity, where there is one, is the sole way to find the disk: if it matches
            // nothing, the number is not tried. The number serves only extents with identity 0.
            if (e.identity != 0)
                older = disks.by_identity ? disks.by_identity(e.identity) : nullptr;
            else
                older = disks.by_key ? disks.by_key(e.disk_id) : nullptr;
            if (!older) {
                // A disk that cannot be found does not fail the build; its extents are marked
                // missing, as if described so from the start.
                e.disk_id = Composite::kMissingDisk;
                e.identity = 0;
                e.present = 0;
                continue;
            }
            // The disk may have another number now than when the block was made, so the extent
            // takes the current one, which is also its key in the map.
            e.disk_id = older->number();
            // Several extents may lie on one disk; emplace keeps the first entry and ignores the
            // repeats.
            map.emplace(e.disk_id, older);
        }
        // The device mapper takes 32-bit chunk sizes.
        if (plex.stripe_size > UINT32_MAX) throw Fdisk::Error(COMMON_HERE, Err::ValueDoesNotFit);
    }
    // The caller's block is replaced only after the checks above, so an error up to here leaves it
    // as it was.
    block = Composite::Serialize(d);

    SharedPtr<DM::DeviceMapper> dm;
    DM::DeviceMapper::Create(NamedVars::VarContainer(), map, dm);
    for (const Composite::Plex& plex : d.plexes) {
        NamedVars::VarContainer bag;
        bag.Set(Keys::PlexTypeName, DM::PlexType(plex.type));
        bag.Set(Keys::ChunkSize, uint32_t(plex.stripe_size));
        bag.Set(Keys::LayoutName, DM::LayoutType(plex.layout));
        // The id returned here ties the extents that follow to their plex, so each plex must be
        // added before its subdisks.
        const uint32_t plex_id = DM::DeviceMapper::AddPlex(*dm, bag);
        for (const Composite::Extent& e : plex.extents)
            DM::DeviceMapper::AddSubDisk(*dm, plex_id, e.column, e.start, e.size, e.disk_id,
                                         e.present != 0);
    }
    return dm;
}

SharedPtr<CompositeVolumeFactory::DMStdDisk> MakeCompositeDisk(SharedPtr<DM::DeviceMapper> mapper,
                                                               uint64_t size,
                                                               uint32_t sector_size) {
    return std::make_shared<CompositeVolumeFactory::DMStdDisk>(std::move(mapper), size,
                                                               sector_size);
}

CompositeVolumeSource::CompositeVolumeSource(std::vector<uint8_t> description,
                                             Processor::String name, Composite::OlderDisks disks)
    : description_(std::move(description)), name_(std::move(name)), disks_(std::move(disks)) {}

Fdisk::SimpleDisk* CompositeVolumeSource::open_plex_disk(uint64_t* size) {
    const Composite::Description d = Composite::Parse(description_);
    if (d.size == 0) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    // Built once and reused by later opens. If the build throws, disk_ stays empty and the next
    // open tries again. The build may also rewrite description_ with the disks it found.
    if (!disk_)
        disk_ = MakeCompositeDisk(BuildCompositeDeviceMapper(description_, disks_), d.size, 512);
    if (size) *size = d.size;
    // The source keeps ownership through disk_; the caller gets a plain pointer.
    return disk_.get();
}

}  // namespace Fdisk

namespace CompositeVolumeFactory {

DMStdDisk::DMStdDisk(Fdisk::SharedPtr<Fdisk::DM::DeviceMapper> mapper, uint64_t size,
                     uint32_t sector_size)
    : stddisk(nullptr), mapper_(std::move(mapper)) {
    SetSectorSize(sector_size);
    // Size is in sectors, so 100 gives a last sector of 99. Zero is kept at 0, as subtracting
    // would wrap.
    SetLastSector(size ? size - 1 : 0);
}

DMStdDisk::~DMStdDisk() {
    mapper_.reset();
}

Common::Error DMStdDisk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    Fdisk::DM::PlextorIO* io = mapper_->GetPlextor().GetIO();
    // A plextor without an I/O object gives a returned error here, not an exception. Otherwise
    // sector and count pass through unchanged.
    if (!io) return Common::Error(COMMON_HERE, Fdisk::Err::NotSupported);
    return io->IoOp(kind, first, buffer, count);
}

}  // namespace CompositeVolumeFactory
