/*
 * Serves sector reads from an archive that holds an image as separately compressed chunks.
 * Construction reads and checks the tail, which yields the header and the chunk map. After that a
 * read turns image sectors into chunk and unit numbers, decodes one chunk into a buffer kept
 * between calls, and copies or zero-fills runs of units. Because that buffer and the archive's
 * file position are shared state, the locking wrapper at the end runs one transfer at a time and
 * turns raised errors into results.
 */
#include "resizer/backup/sequential_stream.h"

#include <algorithm>
#include <cstring>

#include "file/bitmap.h"
#include "file/control_codes.h"
#include "file/file_object.h"
#include "processor/mutex.h"
#include "resizer/backup/errors.h"

namespace resizer {

namespace {

[[noreturn]] void Corrupted() {
    Raise(COMMON_HERE, Err::ImageCorrupted);
}

// Bits count from the lowest one up: unit 10 is bit 2 of byte 1.
bool UnitPresent(const uint8_t* bitmap, uint64_t unit) {
    return (bitmap[unit / 8] >> (unit % 8)) & 1;
}

}  // namespace

// For 262144 plain bytes this gives 262148 when store-only, otherwise 262144 + 262 + 12 = 262418.
uint64_t EncodedBound(uint64_t plain, bool store_only) {
    if (store_only) return plain + 4;
    return plain + plain / 1000 + 12;
}

uint64_t ArchiveSize(ri_file& archive) {
    int64_t size = archive.GetSize();
    if (archive.Failed()) ConvertStreamError(archive.TakeError(), Err::ReadError);
    if (size < 0) Raise(COMMON_HERE, Err::ReadError);
    return uint64_t(size);
}

void ReadArchive(ri_file& archive, uint64_t position, void* out, uint32_t size,
                 uint32_t default_number) {
    // SeekSet takes a signed offset, so a larger position would turn negative in the cast.
    if (position > uint64_t(INT64_MAX)) Corrupted();
    archive.SeekSet(int64_t(position));
    if (archive.Failed()) ConvertStreamError(archive.TakeError(), default_number);
    i_file::ReadExact(&archive, out, size);
    if (archive.Failed()) ConvertStreamError(archive.TakeError(), default_number);
}

InputStream::InputStream(ri_file& archive, const PositionPair& tail, uint32_t sector_size,
                         uint64_t volume_sectors)
    : archive_(archive) {
    const uint64_t archive_size = ArchiveSize(archive);
    if (tail.size < 2 || tail.position > archive_size || tail.size > archive_size - tail.position)
        Corrupted();
    // The header block first: it says how large the map may be.
    uint8_t head[256];
    const uint32_t head_bytes = std::min<uint32_t>(tail.size, sizeof head);
    ReadArchive(archive, tail.position, head, head_bytes, Err::ReadError);
    const uint32_t l = head[0];
    // The length is a single byte, so the header ends within the 256 bytes of head; at least one
    // map byte must follow it.
    if (l == 0 || l + 1 >= tail.size) Corrupted();
    TagRecord record;
    record.Parse(head + 1, l);
    const uint32_t chunk_count = record.ReadU32(6);
    const bool store_only = record.ReadFlag(0x63);
    // Each chunk takes 12 map bytes before encoding, so 10 chunks allow at most 120 + 12 = 132
    // bytes, or 124 when store-only. This runs before the tail-sized buffer is allocated.
    if (tail.size - 1 - l > EncodedBound(uint64_t(chunk_count) * 12, store_only)) Corrupted();

    // The head is read once: only the rest of the tail is read now.
    std::vector<uint8_t> bytes(tail.size);
    std::memcpy(bytes.data(), head, head_bytes);
    if (tail.size > head_bytes)
        ReadArchive(archive, tail.position + head_bytes, bytes.data() + head_bytes,
                    tail.size - head_bytes, Err::ReadError);
    DecodeStreamTail(bytes.data(), bytes.size(), header_, map_);
    const StreamHeader& h = header_;
    if (h.randomAccess) Raise(COMMON_HERE, Err::UnsupportedImageVersion);
    if (h.sectorSize != sector_size) Corrupted();
    const uint64_t chunk_sectors = uint64_t(h.sectorsPerUnit) * h.unitsPerChunk;
    if (chunk_sectors * h.sectorSize > kMaxChunkBytes) Corrupted();
    // With a zero chunk size every offset fails this test, so the division below cannot be by
    // zero.
    if (h.firstSectorOffset >= chunk_sectors) Corrupted();
    // Chunks that the volume's sectors need, and one more for the
    // builder's rounding.
    const uint64_t needed = (volume_sectors + h.firstSectorOffset) / chunk_sectors + 2;
    // The division rounds down, so one of the 2 covers a partial last chunk. With 512-sector
    // chunks, 1000 sectors and offset 63, 1063 / 512 + 2 allows 4 chunks.
    if (h.chunkCount > needed) Corrupted();
    const uint64_t bitmap_bytes = (uint64_t(h.unitsPerChunk) + 7) / 8;
    const uint64_t largest = bitmap_bytes + EncodedBound(chunk_sectors * h.sectorSize, h.storeOnly);
    for (const ChunkMapEntry& e : map_) {
        if (e.size == 0) continue;
        // Size 0 marks an absent chunk; any other must hold its whole bitmap and at least one
        // payload byte.
        if (e.size <= bitmap_bytes || e.size > largest) Corrupted();
        // Comparing with the space left avoids a sum of position and size that could wrap.
        if (e.position > tail.position || e.size > tail.position - e.position) Corrupted();
    }
}

SequentialImageStream::SequentialImageStream(ri_file& archive, const PositionPair& tail,
                                             uint32_t sector_size, uint64_t fs_sectors,
                                             uint64_t volume_sectors)
    : InputStream(archive, tail, sector_size, std::max(fs_sectors, volume_sectors)) {
    // Zero must be refused here, as fs_sectors - 1 would wrap to a huge last sector.
    if (fs_sectors == 0) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    SetUp(header_.sectorSize, fs_sectors - 1, Fdisk::Geometry{});
    decoder_ = CreateDecoder(Codec());
    bitmapBytes_ = (header_.unitsPerChunk + 7) / 8;
    chunkSectors_ = uint64_t(header_.sectorsPerUnit) * header_.unitsPerChunk;
    unitBytes_ = header_.UnitBytes();
    const uint64_t data = chunkSectors_ * header_.sectorSize;
    stored_.resize(size_t(bitmapBytes_ + EncodedBound(data, header_.storeOnly)));
    chunk_.resize(size_t(bitmapBytes_ + data));
    // The extra element holds the total of present units.
    presentBefore_.resize(header_.unitsPerChunk + 1);
}

void SequentialImageStream::LoadChunk(uint32_t c) {
    if (c == current_) return;
    const uint32_t n = GetChunkSize(c);
    if (n == 0) {
        // Clearing the bitmap is enough: IoOp never reads the data area for absent units.
        std::memset(chunk_.data(), 0, bitmapBytes_);
        std::fill(presentBefore_.begin(), presentBefore_.end(), 0);
        current_ = c;
        return;
    }
    if (n > stored_.size() || n < bitmapBytes_)
        RaiseInternal(COMMON_HERE,
                      "Internal error: invalid compressed chunk size in partition stream");
    // The buffers are about to be overwritten. If the read or the decoding raises, no chunk is
    // current and the next call loads again instead of using half-filled data.
    current_ = 0xFFFFFFFF;
    ReadArchive(archive_, map_[c].position, stored_.data(), n, Err::ReadError);
    std::memcpy(chunk_.data(), stored_.data(), bitmapBytes_);
    const uint32_t u = header_.unitsPerChunk;
    uint32_t p = 0;
    for (uint32_t i = 0; i < u; ++i) {
        // Present units are packed without gaps, so this count is a unit's index in the data. With
        // units 0, 1 and 3 present the counts run 0, 1, 2, 2, 3, and unit 3 is stored third.
        presentBefore_[i] = p;
        p += UnitPresent(chunk_.data(), i);
    }
    presentBefore_[u] = p;
    const uint64_t expected = p * unitBytes_;
    const uint32_t got = decoder_->Transform(stored_.data() + bitmapBytes_, n - bitmapBytes_,
                                             chunk_.data() + bitmapBytes_, uint32_t(expected));
    if (got != expected) Corrupted();
    current_ = c;
}

Common::Error SequentialImageStream::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    if (op == kFlush) return Common::Error();  // nothing is ever modified
    if (op != kRead)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to write to SequentialImageStream");
    if (count == 0) return Common::Error();
    if (first > LastSector())
        RaiseInternal(COMMON_HERE, "Internal error: start sector is outside input stream");
    // Since first is not past the last sector, this subtraction cannot wrap, whereas first + count
    // could.
    if (count > LastSector() - first + 1)
        RaiseInternal(COMMON_HERE, "Internal error: end sector is outside input stream");
    const uint32_t b = header_.sectorSize;
    const uint32_t spu = header_.sectorsPerUnit;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t g = first + header_.firstSectorOffset;
    uint64_t left = count;
    while (left > 0) {
        const uint64_t c = g / chunkSectors_;
        // Sectors past the last mapped chunk read as zeros, and so does all that follows them.
        if (c >= map_.size()) {
            std::memset(out, 0, size_t(left * b));
            break;
        }
        LoadChunk(uint32_t(c));
        const uint64_t h = g % chunkSectors_;
        const uint64_t m = std::min(chunkSectors_ - h, left);
        const uint64_t u = h / spu;
        const bool present = UnitPresent(chunk_.data(), u);
        uint64_t v = u + 1;
        while (v * spu < h + m && UnitPresent(chunk_.data(), v) == present) ++v;
        // The run ends at the request, the chunk or the first unit whose presence differs. With 8
        // sectors per unit, h = 13, m = 20 and units 1 and 2 present but not 3, v stops at 3 and n
        // = 24 - 13 = 11.
        const uint64_t n = std::min(m, v * spu - h);
        if (present) {
            const uint8_t* from =
                chunk_.data() + bitmapBytes_ + presentBefore_[u] * unitBytes_ + (h % spu) * b;
            std::memcpy(out, from, size_t(n * b));
        } else {
            std::memset(out, 0, size_t(n * b));
        }
        g += n;
        out += n * b;
        left -= n;
    }
    return Common::Error();
}

void SequentialImageStream::AnnounceChunks() {
    for (const ChunkMapEntry& e : map_) {
        if (e.size == 0) continue;
        PreloadMessage m;
        m.offset = e.position;
        m.length = e.size;
        archive_.Control(&m);
        if (!archive_.Failed()) continue;
        Common::Error error = archive_.TakeError();
        // An archive stream without this request ends the announcing quietly; reads work without
        // it.
        if (error.Code() == Processor::Err::NotSupported) return;
        RaiseWithCause(COMMON_HERE, Err::ReadError, error);
    }
}

uint32_t SequentialImageStream::ReadChunk(uint32_t c, uint8_t* buffer) {
    const uint32_t n = GetChunkSize(c);
    // The size is also 0 for a chunk number past the map, so this test guards the map_ access too.
    if (n) ReadArchive(archive_, map_[c].position, buffer, n, Err::ReadError);
    return n;
}

SafeImageStream::SafeImageStream(std::unique_ptr<ImageStream> stream, Processor::Mutex* lock)
    : stream_(std::move(stream)), lock_(lock) {
    // The parameter has been moved from, so the shape is taken through the member.
    SetUp(stream_->SectorSize(), stream_->LastSector(), stream_->GetGeometry());
}

Common::Error SafeImageStream::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    NewHandlerScope scope;
    // Held for the whole transfer, since seek and read are separate steps on the archive and the
    // decoded chunk is reused between calls.
    Processor::ScopedLock lock = Processor::ScopedLock::LockIfSet(lock_);
    try {
        return stream_->IoOp(op, first, buffer, count);
    } catch (const Common::Error& e) {
        return e;
    }
}

}  // namespace resizer
