/*
 * Builds RAID arrays on image files and computes what each of their sectors must hold, so that a
 * driver's view can be checked against a layout worked out separately. The LaidArray constructor
 * describes the members and writes their superblocks through Relay; only then does it know the
 * data size and lay data and parity through LayData. PlaceOf and ParityPosition decide where a
 * sector goes. FillSector derives contents from the sector number and a seed alone, so
 * FirstWrongSector needs no stored copy of the array.
 */
#include "fdisk/ver2/md/tests/array_kit.h"

#include <cstring>
#include <stdexcept>

#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/mbr_location.h"

namespace TestSupport {

using namespace Fdisk::MD;

// With n = 3 the left layouts put parity of stripes 0, 1, 2 on members 2, 1, 0 and the right
// layouts on 0, 1, 2; then the pattern repeats. RAID-4 keeps it on the last member.
uint32_t ParityPosition(int32_t level, uint32_t layout, uint32_t n, uint64_t stripe) {
    if (level == 4) return n - 1;
    switch (layout) {
        case 0:  // left asymmetric
        case 2:  // left symmetric
            return uint32_t((n - 1) - stripe % n);
        default:  // right asymmetric, right symmetric
            return uint32_t(stripe % n);
    }
}

// RAID-5, layout 2, n = 3, s = 300: chunk 2, within 44, stripe 1, parity on member 1, so the data
// is on member 2 at sector 128 + 44 = 172.
Place PlaceOf(int32_t level, uint32_t layout, uint32_t n, uint64_t s) {
    const uint64_t chunk = s / kChunkSectors, within = s % kChunkSectors;
    // Mirrors hold the same sector at the same place; position 0 stands for any of them.
    if (level == 1) return {0, s};
    if (level == 0) return {uint32_t(chunk % n), (chunk / n) * kChunkSectors + within};
    const uint64_t stripe = chunk / (n - 1);
    uint32_t dd = uint32_t(chunk % (n - 1));
    const uint32_t pd = ParityPosition(level, layout, n, stripe);
    // Symmetric layouts start the data right after the parity and wrap around. The others keep
    // member order and step over the parity: with parity on 1 of 3, data chunks 0 and 1 go to
    // members 0 and 2.
    if (level == 5 && (layout == 2 || layout == 3))
        dd = (pd + 1 + dd) % n;
    else if (dd >= pd)
        ++dd;
    return {dd, stripe * kChunkSectors + within};
}

void FillSector(uint64_t s, uint32_t seed, uint8_t* out) {
    // The + 1 keeps sector 0 with seed 0 from starting at zero, a state the xor-shifts below could
    // never leave.
    uint64_t x = s * 0x9E3779B97F4A7C15ull + seed * 0xD1B54A32D192ED03ull + 1;
    for (int i = 0; i < 512; i += 8) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        const uint64_t v = x * 0x2545F4914F6CDD1Dull;
        std::memcpy(out + i, &v, 8);
    }
}

// Disk ids name the image files, so arrays alive together in one directory need id ranges that do
// not overlap.
LaidArray::LaidArray(const TempDir& dir, const ArrayShape& shape, uint32_t first_disk_id)
    : shape_(shape) {
    for (uint32_t i = 0; i < shape.disks; ++i) {
        LaidMember m;
        m.disk_id = first_disk_id + i;
        m.disk = std::make_unique<ImageDisk>(
            ImageDisk::Create(dir.File("md" + std::to_string(first_disk_id + i) + ".img"),
                              kPartStart + shape.member_sectors + 2048));
        m.description =
            DescribeMember(*shape.version, shape.member_sectors, shape.level, shape.disks, i);
        m.description.layout = shape.layout;
        m.description.chunk_bytes = shape.level == 1 ? 0 : kChunkSectors * 512;
        m.description.uuid[0] ^= shape.uuid_tag;
        // Relay looks the member up in members_, so it has to be stored first.
        members_.push_back(std::move(m));
        Relay(i);
    }
    used_ = members_[0].description.used_size;
    const uint64_t n = shape.disks;
    // For three members with u data sectors each: RAID-1 gives u, RAID-0 3u, RAID-4 and RAID-5 2u.
    size_ = shape.level == 1 ? used_ : shape.level == 0 ? n * used_ : (n - 1) * used_;
    LayData();
}

void LaidArray::Relay(uint32_t position) {
    LaidMember& m = members_.at(position);
    const auto block = MemberBlock(*shape_.version, m.description);
    // The place depends on the member's size, as some versions count it from the end of the
    // partition.
    const auto at = shape_.version->factory().Place().Locate(shape_.member_sectors);
    if (!at) throw std::runtime_error("member too small");
    m.disk->WriteBytes((kPartStart + *at) * 512, block.data(), block.size());
}

void LaidArray::LayData() {
    const uint32_t n = shape_.disks;
    auto write = [&](uint32_t position, uint64_t sector, const uint8_t* data) {
        LaidMember& m = members_[position];
        m.disk->WriteBytes((kPartStart + m.description.data_offset + sector) * 512, data, 512);
    };
    uint8_t sector[512];
    for (uint64_t s = 0; s < size_; ++s) {
        FillSector(s, shape_.seed, sector);
        if (shape_.level == 1) {
            for (uint32_t p = 0; p < n; ++p) write(p, s, sector);
            continue;
        }
        const Place at = PlaceOf(shape_.level, shape_.layout, n, s);
        write(at.position, at.sector, sector);
    }
    if (shape_.level != 4 && shape_.level != 5) return;
    // Parity: the XOR of the stripe's data chunks, sector by sector.
    const uint64_t stripes = used_ / kChunkSectors;
    for (uint64_t stripe = 0; stripe < stripes; ++stripe) {
        const uint32_t pd = ParityPosition(shape_.level, shape_.layout, n, stripe);
        for (uint64_t row = 0; row < kChunkSectors; ++row) {
            uint8_t parity[512] = {};
            for (uint32_t d = 0; d + 1 < n; ++d) {
                // Array sector of data chunk d in this stripe: n = 3, stripe 1, d = 1, row 5 gives
                // (2 + 1) * 128 + 5 = 389. Which member holds the chunk does not matter to the
                // XOR.
                const uint64_t s = (stripe * (n - 1) + d) * kChunkSectors + row;
                FillSector(s, shape_.seed, sector);
                for (int i = 0; i < 512; ++i) parity[i] ^= sector[i];
            }
            write(pd, stripe * kChunkSectors + row, parity);
        }
    }
}

// The superblock stays as it is, so the member still presents itself as part of the array.
void LaidArray::Scribble(uint32_t position) {
    LaidMember& m = members_.at(position);
    std::vector<uint8_t> junk(used_ * 512, 0xE5);
    m.disk->WriteBytes((kPartStart + m.description.data_offset) * 512, junk.data(), junk.size());
}

// The portion borrows the member's image, so the LaidArray must outlive it.
Fdisk::PSPortion LaidArray::Portion(uint32_t position, uint32_t type) const {
    const LaidMember& m = members_.at(position);
    const uint64_t n = shape_.member_sectors;
    return Fdisk::PSPortion(kPartitionDriver,
                            std::make_unique<Fdisk::MbrLocation>(m.disk_id, kPartStart, n, n,
                                                                 kPartStart, type, m.disk.get()),
                            false, 0);
}

Fdisk::PSPortion LaidArray::GptPortion(uint32_t position, const Fdisk::Guid& type) const {
    const LaidMember& m = members_.at(position);
    Fdisk::Guid id;
    id.bytes[0] = uint8_t(position + 1);
    return Fdisk::PSPortion(
        kPartitionDriver,
        std::make_unique<Fdisk::GptLocation>(m.disk_id, kPartStart, shape_.member_sectors, id, type,
                                             m.disk.get()),
        false, 0);
}

int64_t FirstWrongSector(Fdisk::SimpleDisk& device, uint64_t sectors, uint32_t seed) {
    constexpr uint64_t kStep = 96;  // not a divisor of the chunk: requests cross chunks
    std::vector<uint8_t> got(kStep * 512);
    uint8_t want[512];
    for (uint64_t s = 0; s < sectors; s += kStep) {
        const uint64_t count = std::min(kStep, sectors - s);
        // A failed read is reported as the first sector of its request, so it cannot pass for a
        // match.
        if (device.Read(s, got.data(), count)) return int64_t(s);
        for (uint64_t i = 0; i < count; ++i) {
            FillSector(s + i, seed, want);
            if (std::memcmp(got.data() + i * 512, want, 512) != 0) return int64_t(s + i);
        }
    }
    return -1;
}

}  // namespace TestSupport
