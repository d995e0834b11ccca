// CHS addresses over the geometry of a sector device: conversion, the packed
// three-byte form of partition entries, and the alignment steps by which
// partition boundaries are moved to track and cylinder limits.
#pragma once

#include <cstdint>
#include <optional>

#include "storage/simple_disk.h"

namespace Chs {

struct Address {
    uint64_t cylinder = 0;
    uint8_t head = 0;
    uint8_t sector = 1;  // 1-based

    friend bool operator==(const Address&, const Address&) = default;
};

// (cylinder x (H + 1) + head) x S + sector - 1.
uint64_t ToSector(const Fdisk::Geometry& g, const Address& a);
// The reverse; a geometry without sectors per track gives (0, 0, 1).
Address FromSector(const Fdisk::Geometry& g, uint64_t n);

// Packed form: byte 0 head (cylinder bits 10-11 in its top two bits),
// byte 1 sector (6 bits) with cylinder bits 8-9 on top, byte 2 cylinder bits
// 0-7.
void Pack(const Address& a, uint8_t out[3]);
// extended: 6-bit head and cylinder bits 10-11 from the head byte.
Address Unpack(const uint8_t in[3], bool extended);

// The highest cylinder a partition entry may name: 1023 when the highest
// head is 64 or more, else 4095; never more than the highest cylinder.
uint64_t MaxPartitionCylinder(const Fdisk::Geometry& g);

// Writes the CHS of sector n into a packed field, using cylinder 1023 (and
// the converted head and sector) for addresses beyond the geometry or the
// entry limit. Answers whether the bytes changed.
bool WriteEntryChs(const Fdisk::Geometry& g, uint64_t n, uint8_t field[3]);

// The alignment steps by which partition boundaries move to track and
// cylinder limits. The numbers are those scripts and stored requests use.
enum AlignRule : int {
    AlignNextCylinderStart = 0,
    AlignCylinderStart = 1,
    AlignUpToCylinder = 2,
    AlignDownToCylinderEnd = 3,
    AlignNextTrack = 4,
    AlignUpToTrack = 5,  // a start on another head than 0 moves on a track
    AlignCylinderEnd = 6,
    AlignDownToTrackEnd = 7,
    AlignPreviousCylinder = 8,
    AlignNextCylinder = 9,
    AlignNextHead = 10,
    AlignPreviousHead = 11,
    AlignNextSector = 12,
    AlignDownToCylinderStart = 13,
};

// Applies a rule to sector n: the sector it leads to, or none when a move
// would pass cylinder 0 or the highest cylinder, when the geometry has no
// sectors per track, or for a number that names no rule. The one
// implementation of these steps; the partition manager's geometry calls it.
std::optional<uint64_t> Align(const Fdisk::Geometry& g, uint64_t n, AlignRule rule);

// The highest sector reachable with the geometry when the cylinder is
// limited to 1023, but no more than last_sector.
uint64_t DosLimit(const Fdisk::Geometry& g, uint64_t last_sector);

}  // namespace Chs
