// Fuzz targets of the image reader's stream decoding: each takes arbitrary
// bytes as a stream tail (header block and encoded map) or as the planes of
// a chunk map, opens it through the reader's stream classes over a small
// archive and reads the whole stream. Only the engine's refusals are
// expected; a crash, another exception or an allocation sized by the input
// is a fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resizer::Fuzz {

int ReaderStreamTail(const uint8_t* data, size_t size);
int ReaderChunkMap(const uint8_t* data, size_t size);
// A random-access stream: a 16-byte head {u32 index root, u32 chunk count,
// u32 entries per chunk, u8 store-only, 3 bytes unused}, then the archive's
// blocks of 512 bytes (the stream's tail is put behind them).
int ReaderRandomAccess(const uint8_t* data, size_t size);

}  // namespace resizer::Fuzz
