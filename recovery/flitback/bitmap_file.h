// The bitmap file of the boot-time restore driver ("\bitmap.qnv" in the
// root of the restored volume): which clusters are on the target already.
//
//   offset 0   4 bytes       N, the number of bits (unsigned, little-endian)
//   offset 4   4*ceil(N/32)  the bits as little-endian 32-bit words: bit i is
//                            bit i % 8 of byte 4 + i / 8; bits past N are 0
//
// The writer does not shorten the file (the driver reads N and the words
// only). Every piece is written exactly: a short write is an error, never
// a bitmap that silently lacks its tail. The reader refuses a file shorter
// than its count says, a count other than the one expected and set bits
// past N, so a file cut short by a crash never passes for a smaller state.
#pragma once

#include <cstdint>
#include <string>

#include "file/bitmap.h"
#include "processor/error.h"

class rio_dir;
class ro_file;
class ri_file;

namespace Flitback {

class BitmapFile {
public:
    // Pieces of the bitmap are written at most this long.
    static constexpr uint32_t kPieceBytes = 102400;

    // The directory and the stream are not owned; with a stream it is
    // written, otherwise the file is opened (or created) by name in the
    // directory for each write and closed again.
    // A readable stream, when given, is what Read reads (from its current
    // position); else Read opens the file by name and closes it again.
    BitmapFile(rio_dir* directory, std::u16string name, ro_file* stream = nullptr,
               uint32_t flag = 0, ri_file* readable = nullptr);

    // Null error on success. Without a directory: 0x40007 and nothing
    // written; a bitmap of 2^32 or more bits: Flitback::Err::BadDiskLayout
    // before anything is written.
    Common::Error Write(const Bitmap& bits);

    // The bitmap of a file written by Write, with `expected` bits.
    // Flitback::Err::BadBitmapFile when it is short, counts other bits or
    // has bits past its count; the file's own error when it cannot be read.
    static Common::Error Read(ri_file* file, uint64_t expected, Bitmap& out);

    // Writes the block as it is at offset 0 (no count, one write); the
    // file is not shortened. 0x40007 without a directory.
    Common::Error WriteRaw(const void* block, uint32_t bytes);

    // The bitmap of the readable stream from its position, or of the file
    // by name, with the count it stores. The count is believed only as far
    // as the file's size bears it out: a file shorter than 4 bytes or than
    // its words gives 0x40002 and no bitmap, before any storage is taken
    // for the count. 0x40007 without a directory; the directory's last
    // error when the file cannot be opened.
    Common::Error Read(Bitmap& out);

    uint32_t Flag() const { return flag_; }

private:
    uint32_t flag_;
    rio_dir* directory_;
    std::u16string name_;
    ro_file* stream_;
    ri_file* readable_;
};

}  // namespace Flitback
