// Restoring what an image holds onto disks.
//
// The stream copy (ImageStream::CopyTo): the caller's thread reads the
// stored chunks in archive order, DecompressWorkerThread workers decode
// them and one WriteWorkerThread writes the present units as whole runs
// from sector-aligned buffers. Only units the image holds are written; the
// target keeps whatever the others held.
//
// The copy holds a fixed number of chunk buffers whatever the size of the
// stream (a recovery medium may have little memory): every stored or
// decoded chunk between the read and the write counts, the queues and the
// worker count are sized from that number (PlanCopy), and the buffers come
// from pools made for the copy and reused by every chunk. The default
// number keeps the buffers within kCopyBufferBytes; only the chunk map
// (16 bytes a chunk) grows with the stream.
//
// Rules:
// - Positions, counts and progress are 64-bit; nothing is cut to 32 bits.
// - The whole target range is checked against the target disk before the
//   first write; a run is clipped to the window [first sector, first
//   sector + count) of the stream, so nothing outside it is written.
// - A worker's "Image corrupted" or "Write error" (the disk's error as
//   cause) reaches the caller; a cancel raises "Operation canceled by
//   user" once the queued chunks are written.
//
// DiskInputStream reads the saved sectors of a disk item as a sector
// device; RestoreDiskSectors writes them back at their recorded numbers,
// after every chunk has been decoded and every saved sector checked to lie
// on the target, so a damaged stream or a small target writes nothing (a
// new boot record without its table backup would be worse than none).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "resizer/backup/compressor.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/backup/stream_layout.h"
#include "resizer/format_parameters.h"
#include "resizer/sector_buffer.h"
#include "storage/simple_disk.h"

class ri_file;

namespace resizer {

struct DiskRecord;

// A stored chunk on its way to a decoder; its bytes go back to the pool
// (when it has one) at its end.
struct StoredChunkJob : JobQueue::Job {
    ~StoredChunkJob() override {
        if (pool) pool->Give(std::move(stored));
    }
    uint32_t chunk = 0;
    std::vector<uint8_t> stored;  // bitmap, then the codec's output
    BufferPool<std::vector<uint8_t>>* pool = nullptr;
};

// A decoded chunk: its bitmap and the present units, sector-aligned, in a
// buffer of the pool (when it has one), given back at its end.
struct DecodedChunkJob : JobQueue::Job {
    ~DecodedChunkJob() override {
        if (pool) pool->Give(std::move(data));
    }
    uint32_t chunk = 0;
    std::vector<uint8_t> bitmap;
    SectorBuffer data;
    BufferPool<SectorBuffer>* pool = nullptr;
};

// Bytes of chunk buffers a stream copy holds by default.
constexpr uint64_t kCopyBufferBytes = uint64_t(40) << 20;
// The fewest chunk buffers a copy can run with (one in each place of the
// pipeline), and the most it takes by default: more keeps no more workers
// busy.
constexpr uint32_t kMinChunksInFlight = 6;
constexpr uint32_t kMaxDefaultChunksInFlight = 64;

// How many chunk buffers a copy of chunks of chunk_bytes holds by default:
// as many as fit kCopyBufferBytes, within [kMinChunksInFlight,
// kMaxDefaultChunksInFlight] (so a chunk larger than a sixth of the budget
// runs with the fewest).
uint32_t DefaultChunksInFlight(uint64_t chunk_bytes);

// The stages of a copy that holds at most chunks_in_flight buffers
// (raised to kMinChunksInFlight): the chunk being read, the decode ring,
// a stored and a decoded buffer per worker, the write ring and the chunk
// being written. workers 0: as many as the processors, else at most that
// many; never more than a quarter of the buffers allow.
struct CopyPlan {
    uint32_t workers = 1;
    uint32_t decodeDepth = 1;
    uint32_t writeDepth = 1;
    uint32_t Buffers() const { return 2 + decodeDepth + writeDepth + 2 * workers; }
};
CopyPlan PlanCopy(uint32_t chunks_in_flight, uint32_t workers, uint32_t processors);

class DecompressWorkerThread : public JobQueue::Thread {
public:
    // pool: where the decoded chunks' buffers come from (none: each its
    // own).
    DecompressWorkerThread(uint32_t units_per_chunk, uint32_t sectors_per_unit,
                           uint32_t sector_size, int codec, JobQueue* write_queue,
                           BufferPool<SectorBuffer>* pool = nullptr);
    void Run(std::unique_ptr<JobQueue::Job> job) override;
    std::unique_ptr<JobQueue::Thread> Clone() override;

private:
    uint32_t u_, s_, b_;
    int codec_;
    JobQueue* writeQueue_;
    BufferPool<SectorBuffer>* pool_;
    std::unique_ptr<Compressor> decoder_;
};

class WriteWorkerThread : public JobQueue::Thread {
public:
    // Image sectors [window_start, window_start + window_length) go to
    // target from target_start; total is the progress total in sectors.
    WriteWorkerThread(uint32_t units_per_chunk, uint32_t sectors_per_unit, uint32_t sector_size,
                      uint64_t window_start, uint64_t window_length, Fdisk::SimpleDisk* target,
                      uint64_t target_start, uint64_t total, const ProgressFunction* progress);
    void Run(std::unique_ptr<JobQueue::Job> job) override;

private:
    uint32_t u_, s_, b_;
    uint64_t windowStart_, windowLength_;
    Fdisk::SimpleDisk* target_;
    uint64_t targetStart_;
    uint64_t total_;
    const ProgressFunction* progress_;
    uint64_t done_ = 0;
};

class DiskInputStream : public Fdisk::SimpleDisk {
public:
    // "Internal error: no disk sectors saved" for an empty tail. The tail
    // and every chunk must lie inside the archive before the tail, the
    // sector size be the disk's, and the records ascend.
    DiskInputStream(ri_file& archive, const PositionPair& tail, const DiskRecord& disk);

    // Reads only; a sector that was not saved is "Read error" (returned).
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override;

    uint32_t ChunkCount() const { return uint32_t(index_.size()); }
    // Records of a chunk after LoadChunk.
    void LoadChunk(uint32_t chunk);
    uint32_t Records() const { return records_; }
    uint64_t RecordSector(uint32_t i) const;
    const uint8_t* RecordData(uint32_t i) const;
    const DiskStreamHeader& Header() const { return header_; }
    const std::vector<DiskChunkEntry>& Index() const { return index_; }

private:
    ri_file& archive_;
    DiskStreamHeader header_;
    std::vector<DiskChunkEntry> index_;
    std::unique_ptr<Compressor> decoder_;
    std::vector<uint8_t> stored_;
    std::vector<uint8_t> records_buffer_;
    uint32_t current_ = 0xFFFFFFFF;
    uint32_t records_ = 0;
};

// Decodes every chunk and checks that every saved sector lies on the
// target in its sector size, writing nothing; answers the saved sectors.
uint64_t CheckDiskSectorsTarget(DiskInputStream& stream, Fdisk::SimpleDisk& target);

// Writes the saved sectors back; total progress is the saved sectors.
void RestoreDiskSectors(DiskInputStream& stream, Fdisk::SimpleDisk& target,
                        const std::atomic<uint8_t>* cancel, const ProgressFunction& progress);

}  // namespace resizer
