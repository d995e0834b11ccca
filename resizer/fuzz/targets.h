// The parsers of archive metadata as fuzz targets: each takes arbitrary
// bytes and must either read them whole or refuse them with an error of
// the image engine; anything else (a crash, another exception, an
// allocation sized by the input) is a fault. The fuzzer programs in this
// folder call them; the unit tests replay damaged inputs through them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int TagRecord(const uint8_t* data, size_t size);
int ItemList(const uint8_t* data, size_t size);
int VolumeInfo(const uint8_t* data, size_t size);
int StreamTail(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
