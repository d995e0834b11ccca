// The two writers between the image builder and the archive byte stream.
//
// OutputStream is one image stream under construction: a disk that takes
// sector writes forward within each chunk, each chunk once, groups them into chunks of units, hands
// each finished chunk to the two-stage pipeline (hash and encode on every
// processor, then one writer) and at the end writes the stream tail. Its
// geometry and its starting chunk map and hashes come from a layout
// (PreviousBackup): all zero for a fresh stream, the base stream's for an
// incremental one.
//
// Rules the builder relies on:
// - A unit that is only partly written is stored whole, the rest zeros; a
//   unit that lies wholly in a gap between writes is not stored at all.
// - A worker error reaches the writer at its next flush or at Finish; from
//   then on no chunk is accepted and no tail is written.
// - A chunk is kept from the base only when the copy writes nothing into
//   it: a kept chunk that the copy then touched would be stored anew with
//   only the touched sectors, and its kept blocks would restore as zeros.
//
// DiskOutputStream writes the saved sectors of a disk (its own sectors:
// boot records, gaps) as a disk stream on the caller's thread. Sector
// numbers stay 64-bit: a disk with sectors at or past 2^32 gets the wide
// record form (see DiskStreamHeader), decided at creation from the disk's
// size, so that the stored form never cuts a sector number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/compressor.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/pipeline_threads.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/backup/tag_record.h"
#include "storage/simple_disk.h"

namespace resizer {

class StreamWrapper;

// The layout of a new image stream.
class PreviousBackup {
public:
    virtual ~PreviousBackup() = default;
    virtual uint32_t SectorSize() const = 0;         // B
    virtual uint32_t SectorsPerUnit() const = 0;     // S
    virtual uint32_t UnitsPerChunk() const = 0;      // U
    virtual uint32_t ChunkCount() const = 0;         // N
    virtual uint32_t FirstSectorOffset() const = 0;  // F
    // N entries; the caller owns them afterwards.
    virtual std::vector<ChunkMapEntry> TakeChunkMap() = 0;
    // N x 16 bytes, or empty: a stream without hashes.
    virtual std::vector<uint8_t> TakeHashes() = 0;
    // The base stream's auxiliary maps (builder only).
    virtual AuxiliaryMaps TakeAuxiliaryMaps() { return {}; }
};

// A layout computed afresh: zero map, zero hashes when kept.
class FreshLayout : public PreviousBackup {
public:
    FreshLayout(uint32_t sector_size, uint32_t sectors_per_unit, uint32_t units_per_chunk,
                uint32_t chunk_count, uint32_t first_offset, bool keep_hashes)
        : b_(sector_size),
          s_(sectors_per_unit),
          u_(units_per_chunk),
          n_(chunk_count),
          f_(first_offset),
          hashes_(keep_hashes) {}
    // The smallest layout whose chunks cover sectors [0, sectors) of a
    // volume; "Internal error: volume too large for the stream" when the
    // chunk count does not fit 32 bits.
    static std::unique_ptr<FreshLayout> ForVolume(uint32_t sector_size, uint32_t sectors_per_unit,
                                                  uint32_t units_per_chunk, uint64_t sectors,
                                                  bool keep_hashes);
    uint32_t SectorSize() const override { return b_; }
    uint32_t SectorsPerUnit() const override { return s_; }
    uint32_t UnitsPerChunk() const override { return u_; }
    uint32_t ChunkCount() const override { return n_; }
    uint32_t FirstSectorOffset() const override { return f_; }
    std::vector<ChunkMapEntry> TakeChunkMap() override { return std::vector<ChunkMapEntry>(n_); }
    std::vector<uint8_t> TakeHashes() override {
        return hashes_ ? std::vector<uint8_t>(size_t(n_) * 16) : std::vector<uint8_t>();
    }

private:
    uint32_t b_, s_, u_, n_, f_;
    bool hashes_;
};

// The three position pairs of a partition-stream item.
struct StreamPositions {
    PositionPair map;        // tags 0/1: header block and chunk map
    PositionPair hashes;     // tags 0x5d/0x5e
    PositionPair auxiliary;  // tags 0x93/0x94
};

class OutputStream : public Fdisk::SimpleDisk {
public:
    // codec 0-11; workers 0: one compress worker per processor. The write
    // queue is made first, so the compress queue that feeds it ends first.
    OutputStream(StreamWrapper* stream, int codec, PreviousBackup& layout, uint32_t workers = 0);
    // Cancels both queues (compress first) without raising.
    ~OutputStream() override;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // Writes only (kWrite), strictly forward; the internal errors raise.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;
    // As a write of count sectors at first whose bytes the reader gives
    // (its sectors first.. of the same numbering); the read is made by the
    // worker that takes the chunk, and its error reaches the writer as any
    // worker error does.
    void Defer(uint64_t first, uint64_t count, ChunkReader& reader);

    // Before the copy: every chunk the base holds whose used blocks are all
    // unchanged, and into which none of the written ranges reaches, keeps
    // the base's entry and hash; its used blocks are cleared from used and
    // reported consumed to source. Blocks are units of S sectors from
    // stream sector first_block; written holds the [first, end) stream
    // sector ranges the copy writes besides the used blocks.
    void KeepUnchangedChunks(Fdisk::SimpleDisk& source, uint64_t first_block, Bitmap& used,
                             const Bitmap& unchanged,
                             const std::vector<std::pair<uint64_t, uint64_t>>& written);

    // Flushes, drains the pipeline and writes the tail with the auxiliary
    // maps given (empty: none).
    StreamPositions Finish(const AuxiliaryMaps& auxiliary);

    // The sectors written so far (data or deferred reads, not the zeros
    // that fill a unit out) that the pipeline is done with (see
    // WrittenSectors): never more than were written.
    uint64_t SectorsDone() const { return written_.Count(); }
    // Hands the last chunk on and waits until the pipeline is done with
    // every sector written, calling rose with the count each time it
    // rises, so that a copy's position goes on while its last chunks are
    // encoded and written, and once more with the final count. Returns
    // early once a stage has failed: Finish then raises its error.
    void Drain(const std::function<void(uint64_t)>& rose);

    uint32_t Depth() const { return depth_; }
    // What the pipeline may hold at once, and the unencoded chunk buffers
    // it has allocated so far.
    const PipelineShape& Shape() const { return shape_; }
    size_t BuffersMade() const { return pool_->Made(); }
    const std::vector<ChunkMapEntry>& ChunkMap() const { return map_; }

private:
    // One write: data, or the reader's sectors, or (neither) zeros.
    void Put(uint64_t first, uint64_t count, const uint8_t* data, ChunkReader* reader);
    void Flush();
    void StartJob();
    void AppendZeros(uint64_t sectors);
    void MarkUnits(uint64_t from, uint64_t to);
    // Raises when [x, x + count) reaches behind the fill point of the
    // current chunk or into a chunk already handed on.
    void CheckFresh(uint64_t x, uint64_t count) const;
    uint64_t ChunkSectors() const { return uint64_t(s_) * u_; }

    StreamWrapper* stream_;
    int codec_;
    uint32_t b_, s_, u_, n_, f_;
    uint32_t bitmap_bytes_;
    uint32_t depth_ = 0;
    PipelineShape shape_;
    std::vector<ChunkMapEntry> map_;
    std::vector<uint8_t> hashes_;
    Bitmap present_;  // chunks with an entry and a hash in the tail
    bool keeps_hashes_ = false;
    uint64_t chunk_ = 0;
    uint64_t fill_ = 0;             // sectors of the current chunk covered
    Bitmap handed_;                 // chunks handed to the pipeline: never started again
    uint64_t sectors_written_ = 0;  // data and deferred sectors taken in
    // Before the queues, whose stages raise it.
    WrittenSectors written_;
    // Before every holder of a chunk job, so that it outlives them all.
    std::unique_ptr<ChunkBufferPool> pool_;
    std::unique_ptr<ChunkJob> job_;
    bool failed_ = false;
    bool finished_ = false;
    std::unique_ptr<JobQueue> write_queue_;
    std::unique_ptr<JobQueue> compress_queue_;
};

class DiskOutputStream {
public:
    // highest_sector: the disk's last sector; past 2^32 - 1 the stream uses
    // the wide form. max_chunks bounds the index.
    DiskOutputStream(StreamWrapper* stream, uint32_t sector_size, uint32_t chunk_size, int codec,
                     uint32_t max_chunks, uint64_t highest_sector);
    ~DiskOutputStream();
    DiskOutputStream(const DiskOutputStream&) = delete;
    DiskOutputStream& operator=(const DiskOutputStream&) = delete;

    void Write(uint64_t sector, uint64_t count, const void* data);
    PositionPair Finish();

    uint32_t RecordsPerChunk() const { return header_.recordsPerChunk; }
    bool Wide() const { return header_.wideSectors; }

private:
    void StoreChunk();

    StreamWrapper* stream_;
    int codec_;
    DiskStreamHeader header_;
    std::unique_ptr<Compressor> encoder_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> encoded_;
    uint32_t records_ = 0;
    uint64_t first_in_buffer_ = 0;
    uint32_t max_chunks_;
    std::vector<DiskChunkEntry> index_;
    uint64_t running_end_ = 0;
    uint64_t next_allowed_ = 0;
};

}  // namespace resizer
