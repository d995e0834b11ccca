// The libdeflate level that stands for a zlib deflate level, shared by every
// writer that deflates whole buffers through libdeflate, so that the image
// chunks and the file records keep one size rule.
//
// Measured on 256 KiB chunks of programs, libraries and documents: each
// libdeflate level below writes output no larger than zlib's at the level it
// stands for (1-4: 1-5 % smaller, 5: 1 %, 6-9: 2 %), in a quarter to a tenth
// of zlib's time. zlib 0 and libdeflate 0 both store.
#pragma once

namespace Processor {

// The libdeflate level for zlib level 0-9; -1 for any other value (zlib's
// default, -1, included), which the caller refuses or leaves to zlib.
constexpr int LibdeflateLevel(int zlib_level) {
    constexpr int kLevels[10] = {0, 2, 2, 2, 2, 3, 6, 6, 7, 7};
    return zlib_level >= 0 && zlib_level <= 9 ? kLevels[zlib_level] : -1;
}

}  // namespace Processor
