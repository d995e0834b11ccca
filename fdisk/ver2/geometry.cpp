/*
 * Gives the partition manager its own forms of the disk layer's CHS arithmetic, translating
 * addresses on the way in and out. On top of that it derives a maximum cylinder from a last
 * sector, checks addresses against a geometry, and decides how an address too large for a table
 * entry is stored.
 */
#include "fdisk/ver2/geometry.h"

#include <cstring>

namespace Fdisk {

namespace {

Chs FromAddress(const ::Chs::Address& a) {
    // The two structs list their fields in opposite order, so a plain member-by-member copy would
    // swap sector and cylinder.
    return Chs{a.sector, a.head, a.cylinder};
}
::Chs::Address ToAddress(const Chs& c) {
    return ::Chs::Address{c.cylinder, c.head, c.sector};
}

}  // namespace

void AdvancedLocus::Set(uint8_t s, uint8_t h, uint64_t last) {
    sectors_per_track = s;
    max_head = h;
    last_sector = last;
    // With 63 sectors and maximum head 254, last sector 16065 gives 16065 / 255 / 63 = 1; sector
    // 16064 still gives 0.
    max_cylinder = s ? last / (uint64_t(h) + 1) / s : 0;
}

uint64_t AdvancedLocus::AlignedEnd() const {
    uint64_t end = last_sector;
    Align(AlignDownToTrackEnd, end, GetGeometry());
    return end;
}

bool ToChs(const Geometry& g, uint64_t n, Chs* out) {
    if (g.sectors_per_track == 0) return false;
    *out = FromAddress(::Chs::FromSector(g, n));
    return true;
}

uint64_t ToSectorNumber(const Geometry& g, const Chs& c) {
    return ::Chs::ToSector(g, ToAddress(c));
}

bool Fits(const Geometry& g, const Chs& c) {
    return c.head <= g.max_head && c.sector >= 1 && c.sector <= g.sectors_per_track &&
           c.cylinder <= g.max_cylinder;
}

bool Align(int rule, uint64_t& n, const Geometry& g) {
    const std::optional<uint64_t> to = ::Chs::Align(g, n, AlignRule(rule));
    if (!to) return false;
    n = *to;
    return true;
}

void EncodeChs(const Chs& c, uint8_t out[3]) {
    ::Chs::Pack(ToAddress(c), out);
}

Chs DecodeChs(const uint8_t in[3], bool extended) {
    return FromAddress(::Chs::Unpack(in, extended));
}

bool WriteChsEntry(uint8_t entry[4], uint64_t n, const SimpleDisk& device) {
    const Geometry& g = device.GetGeometry();
    Chs c;
    if (!ToChs(g, n, &c)) return false;
    // 1023 is the largest cylinder that the ten standard bits hold.
    if (c.cylinder > 1023) {
        // Cylinder bits 10-11 ride in the head byte only where the head
        // leaves them free and the cylinder has no higher bits; anything
        // else would store a different address than the one meant.
        if (g.max_head >= 64 || c.cylinder > 4095) {
            // For example, cylinder 5000 with maximum head 254 and 63 sectors is stored as
            // 1023/254/63.
            c.cylinder = 1023;
            c.head = g.max_head;
            c.sector = g.sectors_per_track;
        }
    } else if (!Fits(g, c)) {
        c.cylinder = 1023;
    }
    uint8_t bytes[3];
    EncodeChs(c, bytes);
    // Compared before copying, so that the result tells the caller whether the entry really
    // changed.
    if (std::memcmp(entry + 1, bytes, 3) == 0) return false;
    std::memcpy(entry + 1, bytes, 3);
    return true;
}

}  // namespace Fdisk
