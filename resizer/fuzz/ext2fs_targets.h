// The ext2/ext3 processors' readers of superblocks, group descriptors,
// bitmaps, inodes, directories and the journal as a fuzz target: the bytes
// are a volume; every read must end in the processor's own refusal or in
// a result, never in a crash, a hang or an allocation the input sizes
// beyond the volume.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int Ext2Volume(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
