// The thread classes of the sector pipelines. The builder chains two
// queues: the output stream pushes unencoded chunks (presence bitmap, then
// the unit data, or reads still to be made into it) to the compress stage,
// which makes the reads, hashes the chunks, drops those the
// base stream already holds unchanged and hands the stored form (bitmap,
// then the codec's output) on, in push order, to the single write thread,
// which places each chunk in the archive stream and records where in the
// chunk map. The verifier decodes stored chunks on the decode stage.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "resizer/backup/compressor.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/stream_layout.h"

namespace resizer {

class StreamWrapper;

// Leaves the bytes a resize adds unset: a chunk's data is read or copied
// into place afterwards, and filling a whole volume with zeros first costs
// as much as the copy. Filling is asked for explicitly (resize(n, 0)).
template <class T>
struct NoFillAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = NoFillAllocator<U>;
    };
    NoFillAllocator() = default;
    template <class U>
    NoFillAllocator(const NoFillAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};
using ChunkBytes = std::vector<uint8_t, NoFillAllocator<uint8_t>>;

// Reads source sectors into a chunk on a worker, so that the used blocks
// of a volume are read on every processor at once (the reader serialises
// where its source cannot take reads from several threads). Raises the
// read's error.
class ChunkReader {
public:
    virtual ~ChunkReader() = default;
    virtual uint32_t SectorSize() const = 0;
    virtual void Read(uint64_t first, uint8_t* to, uint64_t count) = 0;
};

// A read still to be made into a job's content: count sectors of the
// reader's source from first, at byte offset at.
struct PendingRead {
    size_t at = 0;
    uint64_t first = 0;
    uint64_t count = 0;
};

// A chunk on its way through the builder's pipeline. entry and hash point
// into the stream's chunk map and hash table (a slot of 16 bytes; none
// when the stream keeps no hashes); each job has slots of its own.
// The content's bytes named by reads are filled by the first stage before
// anything looks at them.
struct ChunkJob : JobQueue::Job {
    ChunkMapEntry* entry = nullptr;
    uint8_t* hash = nullptr;
    ChunkBytes content;
    ChunkReader* reader = nullptr;
    std::vector<PendingRead> reads;
    // Set by the compress stage on a stored form whose unit data is all
    // zero bytes.
    bool zero = false;
    // The content's MD5 once worked out (with other chunks, side by side).
    bool digested = false;
    uint8_t digest[16] = {};
    // Set once the compress stage has made the stored form (stored, or the
    // job itself for the store-only stage), or found the chunk unchanged.
    bool encoded = false;
    bool unchanged = false;
    std::unique_ptr<ChunkJob> stored;
};

// A worker's buffer for the reads a chunk still needs; Fill makes them
// all, in order, and clears the list.
class ReadScratch {
public:
    ReadScratch() = default;
    ~ReadScratch();
    ReadScratch(const ReadScratch&) = delete;
    ReadScratch& operator=(const ReadScratch&) = delete;
    void Fill(ChunkJob& chunk);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Makes the reads of every chunk of a worker's take and, when several of
// them keep a hash, works out their MD5s side by side.
void PrepareChunks(const std::vector<JobQueue::Job*>& jobs, uint32_t bitmap_bytes,
                   ReadScratch& scratch);

// Chunks a compress worker takes at once: four when their hashes are kept
// and the processor hashes four side by side, else one.
uint32_t ChunksPerTake(bool hashes);

// Shared by both builder workers: false when the chunk is unchanged
// against the base stream (its entry already has a size and the slot holds
// the content's MD5), so it is not stored again; otherwise the slot gets
// the new MD5 and the chunk is stored. No slot: always stored.
bool ChunkNeedsStoring(ChunkJob& job);

// Every builder worker's base (adds nothing; names the family).
class JobThread : public JobQueue::Thread {};

class CompressThread : public JobThread {
public:
    // hashes: the chunks keep hashes (a take of several is then hashed
    // side by side).
    CompressThread(uint32_t bitmap_bytes, int codec, JobQueue* write_queue, bool hashes = false);
    void Run(std::unique_ptr<JobQueue::Job> job) override;
    std::unique_ptr<JobQueue::Thread> Clone() override;
    uint32_t Batch() const override { return ChunksPerTake(hashes_); }
    // Reads, hashes and encodes every chunk of the take, so that only the
    // hand-on waits for its turn.
    void Prepare(const std::vector<JobQueue::Job*>& jobs) override;

private:
    void Encode(ChunkJob& in);

    uint32_t bitmap_bytes_;
    int codec_;
    JobQueue* write_queue_;
    bool hashes_;
    std::unique_ptr<Compressor> encoder_;
    ReadScratch scratch_;
};

// The store-only stage: appends the Adler-32 of the unit data
// (little-endian) and hands the same record on.
class DoNotCompressThread : public JobThread {
public:
    DoNotCompressThread(uint32_t bitmap_bytes, JobQueue* write_queue, bool hashes = false)
        : bitmap_bytes_(bitmap_bytes), write_queue_(write_queue), hashes_(hashes) {}
    void Run(std::unique_ptr<JobQueue::Job> job) override;
    std::unique_ptr<JobQueue::Thread> Clone() override;
    uint32_t Batch() const override { return ChunksPerTake(hashes_); }
    void Prepare(const std::vector<JobQueue::Job*>& jobs) override;

private:
    void Encode(ChunkJob& in);

    uint32_t bitmap_bytes_;
    JobQueue* write_queue_;
    bool hashes_;
    ReadScratch scratch_;
};

// The single writer: writes the stored form at the stream's position under
// the medium's lock (when the medium took one), asks for the padding, and
// only then records {position, length} in the chunk's map entry, so that an
// entry never names bytes that did not reach the medium.
//
// A chunk of zeros whose stored form equals, byte for byte, that of one of
// the last zero chunks written gets that chunk's entry instead of a copy of
// its own: a fresh or wiped volume then costs a map entry (and a hash) per
// chunk. Every reader takes map entries as plain positions (the chunks an
// incremental keeps from its base are shared the same way). A medium that
// pads (a tape) is written strictly in order, so there every chunk is
// written.
class WriteThread : public JobThread {
public:
    explicit WriteThread(StreamWrapper* stream) : stream_(stream) {}
    void Run(std::unique_ptr<JobQueue::Job> job) override;

private:
    struct ZeroChunk {
        ChunkBytes stored;
        ChunkMapEntry entry;
    };
    StreamWrapper* stream_;
    std::vector<ZeroChunk> zeros_;  // the latest first
};

// A stored chunk for the verifier, with the geometry of its stream.
struct DecodeJob : JobQueue::Job {
    std::vector<uint8_t> stored;
    uint32_t unitsPerChunk = 0;   // records per chunk for a disk stream
    uint32_t sectorsPerUnit = 0;  // 0: a disk-stream chunk
    uint32_t sectorSize = 0;
    int codec = 0;
};

// Decodes and size-checks one stored chunk; anything that does not add up
// exactly, and every codec failure, is "Image corrupted".
class DecompressThread : public JobQueue::Thread {
public:
    void Run(std::unique_ptr<JobQueue::Job> job) override;
    std::unique_ptr<JobQueue::Thread> Clone() override {
        return std::make_unique<DecompressThread>();
    }

private:
    std::unique_ptr<Compressor> decoder_;
    int decoder_codec_ = -1;
    std::vector<uint8_t> output_;
};

}  // namespace resizer
