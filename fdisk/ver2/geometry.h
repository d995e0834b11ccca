// Disk geometry and cylinder-head-sector arithmetic for the partition
// manager: conversions between sector numbers and CHS addresses, the
// alignment rules that place partitions on track and cylinder boundaries,
// and the 3-byte CHS encoding of partition table entries. The arithmetic
// itself is the disk layer's (storage/chs.h); these are its forms here.
//
// Geometry fields hold maxima: the highest head and the highest cylinder.
// A geometry with 0 sectors per track has no CHS form: every conversion
// fails and every alignment rule gives false.
#pragma once

#include <cstdint>

#include "storage/chs.h"
#include "storage/simple_disk.h"

namespace Fdisk {

// The disk property "AdvancedLocus": geometry and last sector. All zero
// means "no geometry".
struct AdvancedLocus {
    uint8_t sectors_per_track = 0;
    uint8_t max_head = 0;
    uint64_t max_cylinder = 0;
    uint64_t last_sector = 0;

    void Clear() { *this = AdvancedLocus(); }
    // Stores them; maximum cylinder = last sector / heads / sectors per track.
    void Set(uint8_t sectors_per_track, uint8_t max_head, uint64_t last_sector);
    uint64_t LastSector() const { return last_sector; }
    Geometry GetGeometry() const { return Geometry{sectors_per_track, max_head, max_cylinder}; }
    // The last sector of the last complete track (rule 7 with this
    // geometry); the last sector itself when the rule fails.
    uint64_t AlignedEnd() const;

    friend bool operator==(const AdvancedLocus&, const AdvancedLocus&) = default;
};

// Sector numbered from 1.
struct Chs {
    uint8_t sector = 1;
    uint8_t head = 0;
    uint64_t cylinder = 0;

    friend bool operator==(const Chs&, const Chs&) = default;
};

// False (out unchanged) when the geometry has no sectors per track.
bool ToChs(const Geometry& g, uint64_t sector_number, Chs* out);
// (cylinder x heads + head) x sectors per track + sector - 1.
uint64_t ToSectorNumber(const Geometry& g, const Chs& chs);
bool Fits(const Geometry& g, const Chs& chs);

// The alignment rules are the disk layer's (storage/chs.h), named the same
// here.
using ::Chs::AlignRule;
using enum ::Chs::AlignRule;

// Applies a rule to a sector number: true and the new number, or false and
// the number unchanged (also for a number that names no rule). Never throws.
bool Align(int rule, uint64_t& sector_number, const Geometry& g);

// Byte 0 head with cylinder bits 10-11 on top, byte 1 sector with cylinder
// bits 8-9 on top, byte 2 cylinder bits 0-7. Higher bits are dropped.
void EncodeChs(const Chs& chs, uint8_t out[3]);
// Standard convention: head = byte 0. Extended: head = the low 6 bits of
// byte 0, whose top bits are cylinder bits 10-11.
Chs DecodeChs(const uint8_t in[3], bool extended);

// Writes the CHS of a sector number into a table entry: entry[0] is kept,
// entry[1..3] receive the CHS computed with the device's geometry. An
// address past the geometry's last cylinder but within cylinder 1023 is
// written with cylinder 1023 (head and sector kept). Beyond cylinder 1023 the
// cylinder's bits 10-11 go into the head byte when heads and cylinder fit
// that convention; otherwise the entry gets the usual marker of an address
// past the CHS limit, cylinder 1023 with the last head and sector. Gives
// false when the bytes are already those (or there is no geometry), true
// when it changed them.
bool WriteChsEntry(uint8_t entry[4], uint64_t sector_number, const SimpleDisk& device);

}  // namespace Fdisk
