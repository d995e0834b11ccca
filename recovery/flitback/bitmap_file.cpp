#include "recovery/flitback/bitmap_file.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "file/dir.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "recovery/flitback/errors_flitback.h"

namespace Flitback {

BitmapFile::BitmapFile(rio_dir* directory, std::u16string name, ro_file* stream, uint32_t flag,
                       ri_file* readable)
    : flag_(flag),
      directory_(directory),
      name_(std::move(name)),
      stream_(stream),
      readable_(readable) {}

Common::Error BitmapFile::Write(const Bitmap& bits) {
    if (!directory_) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
    if (bits.Size() > UINT32_MAX)
        return Common::Error(COMMON_HERE, Err::BadDiskLayout,
                             "The bitmap has more bits than the bitmap file can count.");
    std::unique_ptr<ro_file> opened;
    ro_file* stream = stream_;
    if (!stream) {
        opened.reset(directory_->OpenFileForWrite(name_.c_str(), false));
        if (!opened) opened.reset(directory_->CreateFile(name_.c_str(), false, nullptr));
        if (!opened)
            return directory_->Error().Failed()
                       ? directory_->Error()
                       : Common::Error(COMMON_HERE, Processor::Err::CreateError);
        stream = opened.get();
    }
    stream->SeekSet(0);
    if (stream->Failed()) return stream->Error();
    uint8_t count[4];
    Processor::Bytes::PutLe32(count, uint32_t(bits.Size()));
    o_file::WriteExact(stream, count, 4);
    uint64_t total = Bitmap::StorageFor(bits.Size());
    for (uint64_t at = 0; at < total && stream->Succeeded();) {
        uint32_t piece = uint32_t(std::min<uint64_t>(kPieceBytes, total - at));
        o_file::WriteExact(stream, bits.Data() + at, piece);
        at += piece;
    }
    if (stream->Succeeded()) stream->Flush();
    return stream->Error();
}

Common::Error BitmapFile::WriteRaw(const void* block, uint32_t bytes) {
    if (!directory_) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
    std::unique_ptr<ro_file> opened;
    ro_file* stream = stream_;
    if (!stream) {
        opened.reset(directory_->OpenFileForWrite(name_.c_str(), false));
        if (!opened) {
            directory_->ResetError();
            opened.reset(directory_->CreateFile(name_.c_str(), false, nullptr));
        }
        if (!opened)
            return directory_->Error().Failed()
                       ? directory_->Error()
                       : Common::Error(COMMON_HERE, Processor::Err::CreateError);
        stream = opened.get();
    }
    stream->SeekSet(0);
    if (stream->Succeeded() && bytes) o_file::WriteExact(stream, block, bytes);
    if (stream->Succeeded()) stream->Flush();
    return stream->Error();
}

Common::Error BitmapFile::Read(Bitmap& out) {
    out.Release();
    if (!directory_) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
    std::unique_ptr<ri_file> opened;
    ri_file* file = readable_;
    int64_t start = 0;
    if (file) {
        start = file->SeekCurrent(0);
        if (file->Failed()) return file->Error();
    } else {
        opened.reset(directory_->OpenFile(name_.c_str(), false));
        if (!opened)
            return directory_->Error().Failed()
                       ? directory_->Error()
                       : Common::Error(COMMON_HERE, Processor::Err::OpenError);
        file = opened.get();
    }
    // What lies behind the position is all the count may claim.
    const int64_t whole = file->GetSize();
    if (file->Failed()) return file->Error();
    const int64_t size = whole > start ? whole - start : 0;
    uint8_t head[4];
    uint32_t got = 0;
    if (size >= 4) file->Read(head, 4, got);
    if (file->Failed()) return file->Error();
    if (got != 4)
        return Common::Error(COMMON_HERE, Processor::Err::EndOfFile,
                             "The bitmap file is shorter than its count.");
    const uint32_t n = Processor::Bytes::GetLe32(head);
    const uint64_t words = Bitmap::StorageFor(n);
    if (words > uint64_t(size) - 4)
        return Common::Error(COMMON_HERE, Processor::Err::EndOfFile,
                             "The bitmap file holds fewer words than its count announces.");
    Bitmap bits(n);
    for (uint64_t at = 0; at < words;) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(kPieceBytes, words - at));
        got = 0;
        file->Read(bits.Data() + at, piece, got);
        if (file->Failed()) return file->Error();
        if (got == 0)
            return Common::Error(COMMON_HERE, Processor::Err::EndOfFile,
                                 "The bitmap file ended while it was read.");
        at += got;
    }
    // Bits past the count are no blocks; the vector keeps them clear.
    for (uint64_t i = n; i < words * 8; ++i) bits.Data()[i >> 3] &= uint8_t(~(1u << (i & 7)));
    out = std::move(bits);
    return Common::Error();
}

Common::Error BitmapFile::Read(ri_file* file, uint64_t expected, Bitmap& out) {
    if (!file) return Common::Error(COMMON_HERE, Processor::Err::OpenError);
    file->SeekSet(0);
    uint8_t head[4];
    uint32_t got = 0;
    file->Read(head, 4, got);
    if (file->Failed()) return file->Error();
    if (got != 4)
        return Common::Error(COMMON_HERE, Err::BadBitmapFile, "The bitmap file is cut short.");
    uint32_t n = Processor::Bytes::GetLe32(head);
    if (n != expected)
        return Common::Error(COMMON_HERE, Err::BadBitmapFile,
                             "The bitmap file counts other blocks than the volume has.");
    Bitmap bits(n);
    uint64_t total = Bitmap::StorageFor(n);
    for (uint64_t at = 0; at < total;) {
        uint32_t piece = uint32_t(std::min<uint64_t>(kPieceBytes, total - at));
        got = 0;
        file->Read(bits.Data() + at, piece, got);
        if (file->Failed()) return file->Error();
        if (got == 0)
            return Common::Error(COMMON_HERE, Err::BadBitmapFile, "The bitmap file is cut short.");
        at += got;
    }
    // The spare bits of the last word must be clear.
    for (uint64_t i = n; i < total * 8; ++i)
        if ((bits.Data()[i >> 3] >> (i & 7)) & 1)
            return Common::Error(COMMON_HERE, Err::BadBitmapFile,
                                 "The bitmap file has bits set past its count.");
    out = std::move(bits);
    return Common::Error();
}

}  // namespace Flitback
