#include "fdisk/ver2/composite_volume.h"

#include <algorithm>
#include <cstring>

#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/keys.h"

namespace Fdisk {

namespace Composite {

namespace {

constexpr uint32_t kDiskDynamic = 3;
constexpr uint32_t kDiskForeign = 4;
constexpr uint32_t kDiskMissing = 5;
constexpr uint32_t kDiskStalled = 6;

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Reads in order, refusing to pass the end of the block.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
    uint32_t U32() { return uint32_t(Take(4)); }
    uint64_t U64() { return Take(8); }
    void Bytes(uint8_t* out, size_t n) {
        Need(n);
        std::memcpy(out, b_.data() + at_, n);
        at_ += n;
    }
    size_t Left() const { return b_.size() - at_; }

private:
    void Need(size_t n) const {
        if (n > b_.size() - at_) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    }
    uint64_t Take(size_t n) {
        Need(n);
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(b_[at_ + i]) << (8 * i);
        at_ += n;
        return v;
    }
    const std::vector<uint8_t>& b_;
    size_t at_ = 0;
};

}  // namespace

// Whether an extent of the disk state may be used for I/O.
static uint32_t Present(const LdmVolumeExtent& e, uint32_t layout_code) {
    const bool usable_plex = e.plex_flag != 1;
    switch (e.disk_state) {
        case kDiskDynamic:
        case kDiskForeign:
            return usable_plex;
        case kDiskStalled:
            return usable_plex && ((layout_code >= 1 && layout_code <= 4) || layout_code > 8);
        default:
            return 0;
    }
}

OlderDisks MachineDisks() {
    OlderDisks d;
    d.by_key = [](uint32_t key) { return FindPlainDiskByDevice(key); };
    d.by_identity = [](uint64_t identity) -> stddisk* {
        for (stddisk* disk = da_next_disk(nullptr); disk; disk = da_next_disk(disk))
            if (disk->identity() == identity) return disk;
        return nullptr;
    };
    return d;
}

OlderDisks ListedDisks(std::vector<stddisk*> disks) {
    OlderDisks machine = MachineDisks();
    OlderDisks d;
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
    Reader r(block);
    const uint32_t length = r.U32();
    if (length != block.size()) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    Description d;
    d.size = r.U64();
    const uint32_t plexes = r.U32();
    r.Bytes(d.guid.bytes, sizeof(d.guid.bytes));
    // Every plex takes at least its header: a count beyond that is damage.
    if (plexes > r.Left() / kPlexHeaderSize) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    for (uint32_t p = 0; p < plexes; ++p) {
        Plex plex;
        plex.type = r.U32();
        plex.layout = r.U32();
        const uint32_t extents = r.U32();
        plex.column_count = r.U32();
        plex.stripe_size = r.U64();
        if (extents > r.Left() / kExtentSize) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
        for (uint32_t i = 0; i < extents; ++i) {
            Extent e;
            e.column = r.U32();
            e.disk_id = r.U32();
            e.identity = r.U64();
            e.start = r.U64();
            e.size = r.U64();
            e.present = r.U32();
            plex.extents.push_back(e);
        }
        d.plexes.push_back(std::move(plex));
    }
    if (r.Left() != 0) throw Fdisk::Error(COMMON_HERE, Err::BeyondDevice);
    return d;
}

std::vector<uint8_t> Serialize(const Description& d) {
    uint64_t extents = 0;
    for (const Plex& p : d.plexes) extents += p.extents.size();
    const uint64_t length = kHeaderSize + uint64_t(kPlexHeaderSize) * d.plexes.size() + kExtentSize * extents;
    if (length > UINT32_MAX) throw Fdisk::Error(COMMON_HERE, Err::ValueDoesNotFit);
    std::vector<uint8_t> b;
    b.reserve(size_t(length));
    Put32(b, uint32_t(length));
    Put64(b, d.size);
    Put32(b, uint32_t(d.plexes.size()));
    b.insert(b.end(), std::begin(d.guid.bytes), std::end(d.guid.bytes));
    for (const Plex& p : d.plexes) {
        Put32(b, p.type);
        Put32(b, p.layout);
        Put32(b, uint32_t(p.extents.size()));
        Put32(b, p.column_count);
        Put64(b, p.stripe_size);
        for (const Extent& e : p.extents) {
            Put32(b, e.column);
            Put32(b, e.disk_id);
            Put64(b, e.identity);
            Put64(b, e.start);
            Put64(b, e.size);
            Put32(b, e.present);
        }
    }
    return b;
}

}  // namespace Composite

std::vector<uint8_t> MakeCompositeDescription(const LdmLocation& location, const Composite::OlderDisks& disks) {
    std::vector<LdmVolumeExtent> extents;
    for (const auto& [ordinal, extent] : location.GetExtents()) extents.push_back(extent);
    std::stable_sort(extents.begin(), extents.end(), [](const LdmVolumeExtent& a, const LdmVolumeExtent& b) {
        if (a.plex_index != b.plex_index) return a.plex_index < b.plex_index;
        if (a.column != b.column) return a.column < b.column;
        return a.offset < b.offset;
    });

    const uint32_t code = location.GetLayoutCode();
    uint32_t type = DM::Simple;
    uint32_t layout = 0;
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
            if (x.column != column) {
                ++plex.column_count;
                column = x.column;
            }
            Composite::Extent e;
            e.column = x.column;
            e.start = x.start;
            e.size = x.size;
            e.present = Composite::Present(x, code);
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
            if (e.disk_id == Composite::kMissingDisk) continue;
            stddisk* older = nullptr;
            if (e.identity != 0)
                older = disks.by_identity ? disks.by_identity(e.identity) : nullptr;
            else
                older = disks.by_key ? disks.by_key(e.disk_id) : nullptr;
            if (!older) {
                e.disk_id = Composite::kMissingDisk;
                e.identity = 0;
                e.present = 0;
                continue;
            }
            e.disk_id = older->number();
            map.emplace(e.disk_id, older);
        }
        // The device mapper takes 32-bit chunk sizes.
        if (plex.stripe_size > UINT32_MAX) throw Fdisk::Error(COMMON_HERE, Err::ValueDoesNotFit);
    }
    block = Composite::Serialize(d);

    SharedPtr<DM::DeviceMapper> dm;
    DM::DeviceMapper::Create(NamedVars::VarContainer(), map, dm);
    for (const Composite::Plex& plex : d.plexes) {
        NamedVars::VarContainer bag;
        bag.Set(Keys::PlexTypeName, DM::PlexType(plex.type));
        bag.Set(Keys::ChunkSize, uint32_t(plex.stripe_size));
        bag.Set(Keys::LayoutName, DM::LayoutType(plex.layout));
        const uint32_t plex_id = DM::DeviceMapper::AddPlex(*dm, bag);
        for (const Composite::Extent& e : plex.extents)
            DM::DeviceMapper::AddSubDisk(*dm, plex_id, e.column, e.start, e.size, e.disk_id, e.present != 0);
    }
    return dm;
}

SharedPtr<CompositeVolumeFactory::DMStdDisk> MakeCompositeDisk(SharedPtr<DM::DeviceMapper> mapper, uint64_t size,
                                                               uint32_t sector_size) {
    return std::make_shared<CompositeVolumeFactory::DMStdDisk>(std::move(mapper), size, sector_size);
}

CompositeVolumeSource::CompositeVolumeSource(std::vector<uint8_t> description, Processor::String name,
                                             Composite::OlderDisks disks)
    : description_(std::move(description)), name_(std::move(name)), disks_(std::move(disks)) {}

Fdisk::SimpleDisk* CompositeVolumeSource::open_plex_disk(uint64_t* size) {
    const Composite::Description d = Composite::Parse(description_);
    if (d.size == 0) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    if (!disk_) disk_ = MakeCompositeDisk(BuildCompositeDeviceMapper(description_, disks_), d.size, 512);
    if (size) *size = d.size;
    return disk_.get();
}

}  // namespace Fdisk

namespace CompositeVolumeFactory {

DMStdDisk::DMStdDisk(Fdisk::SharedPtr<Fdisk::DM::DeviceMapper> mapper, uint64_t size, uint32_t sector_size)
    : stddisk(nullptr), mapper_(std::move(mapper)) {
    SetSectorSize(sector_size);
    SetLastSector(size ? size - 1 : 0);
}

DMStdDisk::~DMStdDisk() {
    mapper_.reset();
}

Common::Error DMStdDisk::raw_io(int kind, uint64_t first, void* buffer, uint64_t count) {
    Fdisk::DM::PlextorIO* io = mapper_->GetPlextor().GetIO();
    if (!io) return Common::Error(COMMON_HERE, Fdisk::Err::NotSupported);
    return io->IoOp(kind, first, buffer, count);
}

}  // namespace CompositeVolumeFactory
