// The fuzz target over volume files: the input is cut into up to four
// volume files of one archive in a scratch folder, which are probed, opened
// by several names and read through; the header and size-table decoders
// also see the raw input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace backupmedia::Fuzz {

// Input: byte 0 gives the volume count (1 + its low 2 bits) and in bit 2
// whether the last one bears the base name; then one u16 length per volume
// but the last, which takes the rest.
int VolumeSet(const uint8_t* data, size_t size);

}  // namespace backupmedia::Fuzz
