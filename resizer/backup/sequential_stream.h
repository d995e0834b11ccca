// Image streams read back as sector devices.
//
// InputStream loads one stream tail (header block and chunk map) and checks
// everything in it against the archive and the stream's item before it is
// used: the tail lies inside the archive and is no larger than a map of its
// chunk count can be; the geometry is non-zero, the sector size is the
// item's, a chunk holds at most kMaxChunkBytes and the first-sector offset
// lies inside chunk 0; the chunk count is no more than the volume's sectors
// need; every stored chunk lies inside the archive before the tail and is
// no larger than a chunk can be stored. Anything else is "Image corrupted",
// refused before anything of its size is allocated or read.
//
// ImageStream is the interface of every readable image stream;
// SequentialImageStream decodes one chunk at a time over a loaded tail;
// SafeImageStream serialises the transfers of the streams of one reader on
// the reader's lock and returns their errors instead of raising them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "resizer/backup/compressor.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/tag_record.h"
#include "resizer/format_parameters.h"
#include "storage/simple_disk.h"

class ri_file;

namespace Processor {
struct Mutex;
}

namespace resizer {

// The largest chunk (units per chunk x sectors per unit x sector size) a
// stream may have; the builder writes 256 KiB by default.
constexpr uint64_t kMaxChunkBytes = 64ull << 20;

class InputStream {
public:
    // sector_size: the item's; volume_sectors: the most sectors the stream
    // may cover (the larger of the item's volume and file-system sizes).
    InputStream(ri_file& archive, const PositionPair& tail, uint32_t sector_size,
                uint64_t volume_sectors);
    virtual ~InputStream() = default;
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    const StreamHeader& Header() const { return header_; }
    const std::vector<ChunkMapEntry>& Map() const { return map_; }
    // 0 for store-only, 2 (inflate) otherwise.
    int Codec() const { return header_.storeOnly ? 0 : 2; }
    ri_file& Archive() const { return archive_; }

protected:
    ri_file& archive_;
    StreamHeader header_;
    std::vector<ChunkMapEntry> map_;
};

// The most bytes an encoder of either family writes for plain bytes (the
// larger of the fast encoder's and zlib's bounds).
uint64_t EncodedBound(uint64_t plain, bool store_only);

// Reads the bytes [position, position + size) of the archive; a stream
// error is converted with default_number as the default.
void ReadArchive(ri_file& archive, uint64_t position, void* out, uint32_t size,
                 uint32_t default_number);
// The archive's size; a stream error raises "Read error".
uint64_t ArchiveSize(ri_file& archive);

class ImageStream : public Fdisk::SimpleDisk {
public:
    virtual uint32_t GetChunkSize(uint32_t chunk) const = 0;
    virtual uint64_t GetChunkPosition(uint32_t chunk) const = 0;
    virtual uint32_t GetChunkCount() const = 0;
    virtual uint32_t GetUnitsPerChunk() const = 0;
    virtual uint32_t GetSectorsPerUnit() const = 0;
    // The image sector at which chunk 0 begins.
    virtual uint32_t GetFirstSector() const = 0;
    virtual uint32_t GetSectorSize() const = 0;
    virtual int GetCodecNumber() const = 0;
    // Tells the archive stream which regions will be read ("PRLD").
    virtual void AnnounceChunks() = 0;
    // The chunk's stored bytes, unchanged; buffer holds GetChunkSize bytes.
    virtual uint32_t ReadChunk(uint32_t chunk, uint8_t* buffer) = 0;

    // Writes the stream's stored units of image sectors [0, count) to
    // target from target_start: the archive is read front to back, the
    // chunks are decoded on every processor and written by one worker.
    // The whole range must lie on the target ("Internal error: target
    // range outside the disk" before anything is written). A set cancel
    // flag ends it with "Operation canceled by user" once the chunks already
    // queued are written. workers 0: one decoder per processor (at most).
    // chunks_in_flight: the chunk buffers held at once (0: the default for
    // the stream's chunk size; see image_restore.h).
    void CopyTo(Fdisk::SimpleDisk& target, uint64_t target_start, uint64_t count,
                const std::atomic<uint8_t>* cancel, const ProgressFunction& progress,
                uint32_t workers = 0, uint32_t chunks_in_flight = 0);
};

class SequentialImageStream : public ImageStream, public InputStream {
public:
    // fs_sectors: the sectors the stream presents (its highest sector is
    // fs_sectors - 1).
    SequentialImageStream(ri_file& archive, const PositionPair& tail, uint32_t sector_size,
                          uint64_t fs_sectors, uint64_t volume_sectors);

    // Reads only; out-of-range requests raise internal errors.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;

    uint32_t GetChunkSize(uint32_t chunk) const override {
        return chunk < map_.size() ? map_[chunk].size : 0;
    }
    uint64_t GetChunkPosition(uint32_t chunk) const override {
        return chunk < map_.size() ? map_[chunk].position : 0;
    }
    uint32_t GetChunkCount() const override { return uint32_t(map_.size()); }
    uint32_t GetUnitsPerChunk() const override { return header_.unitsPerChunk; }
    uint32_t GetSectorsPerUnit() const override { return header_.sectorsPerUnit; }
    uint32_t GetFirstSector() const override { return header_.firstSectorOffset; }
    uint32_t GetSectorSize() const override { return header_.sectorSize; }
    int GetCodecNumber() const override { return Codec(); }
    void AnnounceChunks() override;
    uint32_t ReadChunk(uint32_t chunk, uint8_t* buffer) override;

private:
    void LoadChunk(uint32_t chunk);

    std::unique_ptr<Compressor> decoder_;
    uint32_t bitmapBytes_;
    uint64_t chunkSectors_;
    uint64_t unitBytes_;
    std::vector<uint8_t> stored_;
    std::vector<uint8_t> chunk_;  // bitmap, then the present units packed
    std::vector<uint32_t> presentBefore_;
    uint32_t current_ = 0xFFFFFFFF;
};

class SafeImageStream : public Fdisk::SimpleDisk {
public:
    // Owns stream; lock is the reader's and must outlive the wrapper.
    SafeImageStream(std::unique_ptr<ImageStream> stream, Processor::Mutex* lock);

    // Under the lock; an engine error is the result.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;
    ImageStream& Stream() const { return *stream_; }

private:
    std::unique_ptr<ImageStream> stream_;
    Processor::Mutex* lock_;
};

}  // namespace resizer
