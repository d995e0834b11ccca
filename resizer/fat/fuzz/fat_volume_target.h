// The FAT processors' parsing of untrusted volumes as a fuzz target: the
// bytes are a volume (boot sector, FATs, directories); every step must
// either read it or refuse it with a processor error. The fuzzer program
// calls it; the unit tests replay damaged volumes through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int FatVolume(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
