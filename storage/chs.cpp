/*
 * Converts between sector numbers and cylinder, head and sector addresses, and builds the entry
 * fields and boundary moves on that. WriteEntryChs chains FromSector and Pack; Align splits a
 * sector number, steps the address and joins it again with ToSector. Nothing is kept between
 * calls: the geometry comes in each time. Its max_head and max_cylinder are highest indexes, so
 * counts are one more.
 */
#include "storage/chs.h"

#include <algorithm>

namespace Chs {

uint64_t ToSector(const Fdisk::Geometry& g, const Address& a) {
    uint64_t heads = uint64_t(g.max_head) + 1;
    // With highest head 254 and 63 sectors per track, (1,0,1) is 255 x 63 = 16065. The examples
    // below use this geometry.
    return (a.cylinder * heads + a.head) * g.sectors_per_track + a.sector - 1;
}

Address FromSector(const Fdisk::Geometry& g, uint64_t n) {
    Address a;
    uint64_t s = g.sectors_per_track;
    // Avoids dividing by zero below.
    if (s == 0) return a;
    uint64_t per_cyl = s * (uint64_t(g.max_head) + 1);
    // Sector 16132 gives cylinder 1 with 67 left, so head 1 and sector 5. The cylinder is not held
    // to max_cylinder; callers must check it.
    a.cylinder = n / per_cyl;
    a.head = uint8_t((n % per_cyl) / s);
    a.sector = uint8_t(n % s + 1);
    return a;
}

void Pack(const Address& a, uint8_t out[3]) {
    uint64_t c = a.cylinder;
    // Cylinder bits 10-11 share this byte with the head, so a cylinder above 1023 fits only with a
    // head below 64. Cylinder 1023, head 254, sector 63 packs to fe ff ff.
    out[0] = uint8_t(a.head | (((c >> 10) & 3) << 6));
    out[1] = uint8_t((a.sector & 0x3f) | (((c >> 8) & 3) << 6));
    out[2] = uint8_t(c & 0xff);
}

Address Unpack(const uint8_t in[3], bool extended) {
    Address a;
    a.sector = uint8_t(in[1] & 0x3f);
    // The shift by 2 moves bits 6-7 to 8-9; the shift by 4 below moves them to 10-11. The bytes fe
    // ff ff read as (1023,254,63), or extended as (4095,62,63).
    uint64_t c = in[2] | (uint64_t(in[1] & 0xc0) << 2);
    if (extended) {
        a.head = uint8_t(in[0] & 0x3f);
        c |= uint64_t(in[0] & 0xc0) << 4;
    } else {
        a.head = in[0];
    }
    a.cylinder = c;
    return a;
}

uint64_t MaxPartitionCylinder(const Fdisk::Geometry& g) {
    // A head of 64 or more needs the top two bits of the head byte, which leaves 10 cylinder bits
    // instead of 12.
    uint64_t limit = g.max_head >= 64 ? 1023 : 4095;
    return std::min(limit, g.max_cylinder);
}

bool WriteEntryChs(const Fdisk::Geometry& g, uint64_t n, uint8_t field[3]) {
    Address a = FromSector(g, n);
    // Without sectors per track the address is (0,0,1), whose sector exceeds 0, so the field
    // becomes 00 c1 ff.
    if (!(a.head <= g.max_head && a.sector <= g.sectors_per_track && a.cylinder <= 1023))
        a.cylinder = 1023;
    uint8_t packed[3];
    Pack(a, packed);
    bool changed = packed[0] != field[0] || packed[1] != field[1] || packed[2] != field[2];
    if (changed) std::copy(packed, packed + 3, field);
    return changed;
}

std::optional<uint64_t> Align(const Fdisk::Geometry& g, uint64_t n, AlignRule rule) {
    const uint8_t S = g.sectors_per_track;
    const uint8_t H = g.max_head;
    const uint64_t C = g.max_cylinder;
    if (S == 0) return std::nullopt;
    Address a = FromSector(g, n);
    const bool cyl_start = a.head == 0 && a.sector == 1;
    // These helpers leave the address unchanged when they fail. The head steps carry into the
    // cylinder and do not touch the sector.
    auto next_cyl = [&]() -> bool {
        if (a.cylinder + 1 > C) return false;
        ++a.cylinder;
        return true;
    };
    auto prev_cyl = [&]() -> bool {
        if (a.cylinder == 0) return false;
        --a.cylinder;
        return true;
    };
    auto head_on = [&]() -> bool {
        if (a.head < H) {
            ++a.head;
            return true;
        }
        if (!next_cyl()) return false;
        a.head = 0;
        return true;
    };
    auto head_back = [&]() -> bool {
        if (a.head > 0) {
            --a.head;
            return true;
        }
        if (!prev_cyl()) return false;
        a.head = H;
        return true;
    };
    switch (rule) {
        case AlignUpToCylinder:
            // A sector already on the boundary stays; others fall through to the next cylinder: 63
            // goes to 16065.
            if (cyl_start) break;
            [[fallthrough]];
        case AlignNextCylinderStart:
            if (!next_cyl()) return std::nullopt;
            a.head = 0;
            a.sector = 1;
            break;
        case AlignCylinderStart:
            a.head = 0;
            a.sector = 1;
            break;
        case AlignDownToCylinderEnd:
            if (a.head == H && a.sector == S) break;
            if (!prev_cyl()) return std::nullopt;
            a.head = H;
            a.sector = S;
            break;
        case AlignUpToTrack:
            // Only a cylinder start stays put. Sector 63 begins a track on head 1, yet it moves on
            // to 126.
            if (cyl_start) break;
            [[fallthrough]];
        case AlignNextTrack:
            if (!head_on()) return std::nullopt;
            a.sector = 1;
            break;
        case AlignCylinderEnd:
            a.head = H;
            a.sector = S;
            break;
        case AlignDownToTrackEnd:
            // Sector 100 is (0,1,38) and goes back to the end of head 0, sector 62.
            if (a.sector == S) break;
            if (!head_back()) return std::nullopt;
            a.sector = S;
            break;
        case AlignPreviousCylinder:
            if (!prev_cyl()) return std::nullopt;
            break;
        case AlignNextCylinder:
            // Head and sector are kept, so 63 goes to 16128, not to the cylinder's start.
            if (!next_cyl()) return std::nullopt;
            break;
        case AlignNextHead:
            if (!head_on()) return std::nullopt;
            break;
        case AlignPreviousHead:
            if (!head_back()) return std::nullopt;
            break;
        case AlignNextSector:
            if (a.sector < S) {
                ++a.sector;
            } else {
                if (!head_on()) return std::nullopt;
                a.sector = 1;
            }
            break;
        case AlignDownToCylinderStart:
            // From a cylinder start this goes back a whole cylinder: 16065 gives 0 while 16070
            // gives 16065. Sector 0 has no answer.
            if (cyl_start && !prev_cyl()) return std::nullopt;
            a.head = 0;
            a.sector = 1;
            break;
        default:
            return std::nullopt;
    }
    return ToSector(g, a);
}

uint64_t DosLimit(const Fdisk::Geometry& g, uint64_t last_sector) {
    if (g.sectors_per_track == 0) return last_sector;
    // For highest head 254, 63 sectors per track and at least 1024 cylinders, the top is 1024 x
    // 16065 - 1 = 16450559.
    Address top{std::min<uint64_t>(1023, g.max_cylinder), g.max_head, g.sectors_per_track};
    return std::min(ToSector(g, top), last_sector);
}

}  // namespace Chs
