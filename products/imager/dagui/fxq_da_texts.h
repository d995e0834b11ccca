// Disks and partitions in words: file-system names and descriptions,
// partition type names, labels, serial numbers and cylinder/head/sector
// positions, as the property pages and the partition dialogs show them.
//
// Rules:
// - A position has a cylinder/head/sector part only on a disk with a
//   geometry: loop devices and recorded disks report none (0 sectors per
//   track or 0 heads), and then no part is shown rather than a division by 0.
// - Sector numbers are 64-bit throughout, so disks past 2 TiB get their
//   true positions.
// - Labels go through the layer's one label codec, which never runs past
//   the file system's label field.
#pragma once

#include <cstdint>
#include <optional>

#include "toolkit/fx_string.h"

namespace FXQDaTexts {

FXString fileSystemName(uint32_t code, uint32_t subtype);
// The same with subtype 16.
FXString fileSystemName(uint32_t code);
// Empty for HPFS and unknown codes.
FXString fileSystemDescription(uint32_t code);
// The layer's name of the type, else "Unknown (XX)" in hexadecimal.
FXString partitionTypeName(uint8_t type);
// Digits of the value in a base from 2 to 36 (other bases give 10).
FXString numberText(uint64_t value, uint32_t base);

// The selected holder's label; empty when it has none.
FXString labelText();
// Sets the selected holder's label; the layer's last-error word after the
// write (0 also for a file system without a label).
uint32_t setLabel(const FXString& text);

// The serial number text of a serial block of a file system (the block
// holds at least 16 bytes); empty for file systems without one.
FXString serialNumberText(uint32_t fs, const uint8_t* serial);
// The selected holder's; empty when the layer could not read its file
// system.
FXString serialNumberText();

struct Chs {
    uint64_t cylinder = 0;
    uint32_t head = 0;
    uint32_t sector = 0;
};
// The position with sectorsPerTrack sectors and heads heads per cylinder;
// none without a geometry.
std::optional<Chs> chsOf(uint64_t sector, uint32_t sectorsPerTrack, uint32_t heads);
// The position on the selected partition's disk; the selection is as it was
// afterwards.
std::optional<Chs> sectorToChs(uint64_t sector);

}  // namespace FXQDaTexts
