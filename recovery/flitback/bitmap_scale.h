// Restored-block bitmaps moved between block sizes: k small blocks make
// one large block.
#pragma once

#include <cstdint>

#include "file/bitmap.h"
#include "processor/error.h"

namespace Flitback {

// floor(N / k) bits; a coarse bit is set only when all k bits of its group
// are set, since a large block counts as restored only when all of it is
// (the driver would otherwise skip reading the rest of it from the image).
// An incomplete last group has no coarse bit and sets nothing.
// Flitback::Err::BadScaleFactor for k = 0; out is left empty then.
Common::Error CoarsenBitmap(const Bitmap& bits, uint64_t k, Bitmap& out);

// N * k bits; each set bit d sets bits k*d to k*d + k - 1.
// Flitback::Err::BadScaleFactor for k = 0 and for a result of more than
// 2^32 - 1 bits (the product is checked before it is formed).
Common::Error RefineBitmap(const Bitmap& bits, uint64_t k, Bitmap& out);

}  // namespace Flitback
