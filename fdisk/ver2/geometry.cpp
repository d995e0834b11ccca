#include "fdisk/ver2/geometry.h"

#include <cstring>

namespace Fdisk {

namespace {

uint64_t Heads(const Geometry& g) { return uint64_t(g.max_head) + 1; }

bool AtCylinderStart(const Chs& c) { return c.sector == 1 && c.head == 0; }

bool AtCylinderEnd(const Geometry& g, const Chs& c) {
    return c.sector == g.sectors_per_track && c.head == g.max_head;
}

// Runs a step on a copy so that a failure leaves the address as it was.
template <class Step>
bool Try(Chs& chs, Step step) {
    Chs c = chs;
    if (!step(c)) return false;
    chs = c;
    return true;
}

bool ApplyRule(int rule, const Geometry& g, Chs& c) {
    const uint8_t S = g.sectors_per_track;
    switch (rule) {
        case AlignNextCylinderStart:
            return NextCylinderStart(g, c);
        case AlignCylinderStart:
            c.sector = 1;
            c.head = 0;
            return true;
        case AlignUpToCylinder:
            return AtCylinderStart(c) || NextCylinderStart(g, c);
        case AlignDownToCylinderEnd:
            if (AtCylinderEnd(g, c)) return true;
            if (!PreviousCylinder(g, c)) return false;
            c.head = g.max_head;
            c.sector = S;
            return true;
        case AlignNextTrack:
            return NextTrack(g, c);
        case AlignUpToTrack:
            return AtCylinderStart(c) || NextTrack(g, c);
        case AlignCylinderEnd:
            c.head = g.max_head;
            c.sector = S;
            return true;
        case AlignDownToTrackEnd:
            if (c.sector == S) return true;
            if (!PreviousHead(g, c)) return false;
            c.sector = S;
            return true;
        case AlignPreviousCylinder:
            return PreviousCylinder(g, c);
        case AlignNextCylinder:
            return NextCylinder(g, c);
        case AlignNextHead:
            return NextHead(g, c);
        case AlignPreviousHead:
            return PreviousHead(g, c);
        case AlignNextSector:
            if (c.sector < S) {
                ++c.sector;
                return true;
            }
            return NextTrack(g, c);
        case AlignDownToCylinderStart:
            if (AtCylinderStart(c)) return PreviousCylinder(g, c);
            c.sector = 1;
            c.head = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace

void AdvancedLocus::Set(uint8_t s, uint8_t h, uint64_t last) {
    sectors_per_track = s;
    max_head = h;
    last_sector = last;
    max_cylinder = s ? last / (uint64_t(h) + 1) / s : 0;
}

uint64_t AdvancedLocus::AlignedEnd() const {
    uint64_t end = last_sector;
    Align(AlignDownToTrackEnd, end, GetGeometry());
    return end;
}

bool ToChs(const Geometry& g, uint64_t n, Chs* out) {
    if (g.sectors_per_track == 0) return false;
    const uint64_t track = uint64_t(g.sectors_per_track) * Heads(g);
    const uint64_t in_cylinder = n % track;
    out->cylinder = n / track;
    out->head = uint8_t(in_cylinder / g.sectors_per_track);
    out->sector = uint8_t(in_cylinder % g.sectors_per_track + 1);
    return true;
}

uint64_t ToSectorNumber(const Geometry& g, const Chs& c) {
    return (c.cylinder * Heads(g) + c.head) * g.sectors_per_track + c.sector - 1;
}

bool Fits(const Geometry& g, const Chs& c) {
    return c.head <= g.max_head && c.sector >= 1 && c.sector <= g.sectors_per_track &&
           c.cylinder <= g.max_cylinder;
}

bool NextCylinder(const Geometry& g, Chs& c) {
    if (c.cylinder >= g.max_cylinder) return false;
    ++c.cylinder;
    return true;
}

bool PreviousCylinder(const Geometry&, Chs& c) {
    if (c.cylinder == 0) return false;
    --c.cylinder;
    return true;
}

bool NextHead(const Geometry& g, Chs& chs) {
    return Try(chs, [&](Chs& c) {
        if (c.head < g.max_head) {
            ++c.head;
            return true;
        }
        c.head = 0;
        return NextCylinder(g, c);
    });
}

bool PreviousHead(const Geometry& g, Chs& chs) {
    return Try(chs, [&](Chs& c) {
        if (c.head > 0) {
            --c.head;
            return true;
        }
        c.head = g.max_head;
        return PreviousCylinder(g, c);
    });
}

bool NextTrack(const Geometry& g, Chs& chs) {
    return Try(chs, [&](Chs& c) {
        c.sector = 1;
        return NextHead(g, c);
    });
}

bool NextCylinderStart(const Geometry& g, Chs& chs) {
    return Try(chs, [&](Chs& c) {
        c.sector = 1;
        c.head = 0;
        return NextCylinder(g, c);
    });
}

bool Align(int rule, uint64_t& n, const Geometry& g) {
    Chs c;
    if (!ToChs(g, n, &c)) return false;
    if (!ApplyRule(rule, g, c)) return false;
    n = ToSectorNumber(g, c);
    return true;
}

void EncodeChs(const Chs& c, uint8_t out[3]) {
    out[0] = uint8_t(c.head | ((c.cylinder >> 10) & 0x3) << 6);
    out[1] = uint8_t((c.sector & 0x3f) | ((c.cylinder >> 8) & 0x3) << 6);
    out[2] = uint8_t(c.cylinder & 0xff);
}

Chs DecodeChs(const uint8_t in[3], bool extended) {
    Chs c;
    c.cylinder = in[2] + uint64_t(in[1] >> 6) * 256;
    c.sector = in[1] & 0x3f;
    if (extended) {
        c.head = in[0] & 0x3f;
        c.cylinder += uint64_t(in[0] >> 6) * 1024;
    } else {
        c.head = in[0];
    }
    return c;
}

bool WriteChsEntry(uint8_t entry[4], uint64_t n, const SimpleDisk& device) {
    const Geometry& g = device.GetGeometry();
    Chs c;
    if (!ToChs(g, n, &c)) return false;
    if (c.cylinder > 1023) {
        // Cylinder bits 10-11 ride in the head byte only where the head
        // leaves them free and the cylinder has no higher bits; anything
        // else would store a different address than the one meant.
        if (g.max_head >= 64 || c.cylinder > 4095) {
            c.cylinder = 1023;
            c.head = g.max_head;
            c.sector = g.sectors_per_track;
        }
    } else if (!Fits(g, c)) {
        c.cylinder = 1023;
    }
    uint8_t bytes[3];
    EncodeChs(c, bytes);
    if (std::memcmp(entry + 1, bytes, 3) == 0) return false;
    std::memcpy(entry + 1, bytes, 3);
    return true;
}

}  // namespace Fdisk
