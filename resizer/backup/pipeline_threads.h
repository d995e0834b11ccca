// The thread classes of the sector pipelines. The builder chains two
// queues: the output stream pushes unencoded chunks (presence bitmap, then
// the unit data, or reads still to be made into it) to the compress stage,
// which makes the reads, hashes the chunks, drops those the
// base stream already holds unchanged and hands the stored form (bitmap,
// then the codec's output) on, in push order, to the single write thread,
// which places each chunk in the archive stream and records where in the
// chunk map. The verifier decodes stored chunks on the decode stage.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "processor/mutex.h"
#include "resizer/backup/compressor.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/stream_layout.h"

namespace resizer {

class StreamWrapper;

// Leaves the bytes a resize adds unset: a chunk's data is read or copied
// into place afterwards, and filling a whole volume with zeros first costs
// as much as the copy. Filling is asked for explicitly (resize(n, 0)).
//
// An allocator made with DataAt(lead) places its blocks so that the byte
// lead bytes in starts a page: a chunk's unit data, behind its presence
// bitmap, can then be read straight into place even from a device opened
// for direct transfers. The placement travels with the block (the
// allocator moves, swaps and copies with its container); a default one
// allocates plainly.
template <class T>
struct NoFillAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;
    static constexpr size_t kPage = 4096;
    static constexpr size_t kPlain = SIZE_MAX;

    NoFillAllocator() = default;
    template <class U>
    NoFillAllocator(const NoFillAllocator<U>& other) noexcept : lead_(other.lead_) {}
    static NoFillAllocator DataAt(size_t lead) {
        NoFillAllocator a;
        a.lead_ = lead % kPage;
        return a;
    }

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T) - kPage) throw std::bad_alloc();
        if (lead_ == kPlain) return static_cast<T*>(::operator new(n * sizeof(T)));
        void* base = nullptr;
        if (posix_memalign(&base, kPage, n * sizeof(T) + Pad()) != 0) throw std::bad_alloc();
        return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + Pad());
    }
    void deallocate(T* p, size_t) noexcept {
        if (lead_ == kPlain)
            ::operator delete(p);
        else
            std::free(reinterpret_cast<uint8_t*>(p) - Pad());
    }

    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    template <class U>
    bool operator==(const NoFillAllocator<U>& other) const noexcept {
        return lead_ == other.lead_;
    }
    template <class U>
    bool operator!=(const NoFillAllocator<U>& other) const noexcept {
        return lead_ != other.lead_;
    }

private:
    template <class U>
    friend struct NoFillAllocator;
    size_t Pad() const { return (kPage - lead_) % kPage; }
    size_t lead_ = kPlain;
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
    // False when the reads are made one at a time: each worker then reads
    // into its own buffer, which stays in its cache, and copies into the
    // chunk outside the read, so that the serial part stays short.
    virtual bool ReadsInParallel() const { return true; }
};

// A read still to be made into a job's content: count sectors of the
// reader's source from first, at byte offset at.
struct PendingRead {
    size_t at = 0;
    uint64_t first = 0;
    uint64_t count = 0;
};

// The unencoded chunk buffers the workers are done with, kept for the
// producer's next chunks: a volume's copy then reuses the pages of a few
// buffers instead of faulting fresh ones in for every chunk. A buffer is
// kept only when it has the capacity and placement the producer asks for,
// and only up to keep of them; any other is freed.
class ChunkBufferPool {
public:
    ChunkBufferPool(size_t capacity, size_t lead, size_t keep);
    ~ChunkBufferPool();
    ChunkBufferPool(const ChunkBufferPool&) = delete;
    ChunkBufferPool& operator=(const ChunkBufferPool&) = delete;
    // An empty buffer with at least the capacity, placed for lead.
    ChunkBytes Take();
    void Give(ChunkBytes&& bytes) noexcept;
    // The buffers allocated so far: as many as were ever out at once.
    size_t Made() const;

private:
    const size_t capacity_;
    const NoFillAllocator<uint8_t> placement_;
    const size_t keep_;
    mutable Processor::Mutex mutex_;
    std::vector<ChunkBytes> free_;
    size_t made_ = 0;
};

// The copy's sectors the pipeline is done with: those of a chunk once the
// writer has placed it in the archive stream (or given it the entry of an
// equal zero chunk), and those of a chunk the compress stage found
// unchanged against the base. A copy's position is this count, not what it
// handed to the pipeline: that runs a pipeline's depth ahead of the archive
// and then stands still while the pipeline drains.
class WrittenSectors {
public:
    void Add(uint64_t sectors);
    uint64_t Count() const;
    // The count once it is past seen, or as it is after most (the caller
    // then looks for a failure of the pipeline before it waits again).
    uint64_t WaitPast(uint64_t seen, std::chrono::milliseconds most) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable rose_;
    uint64_t count_ = 0;
};

// A chunk on its way through the builder's pipeline. entry and hash point
// into the stream's chunk map and hash table (a slot of 16 bytes; none
// when the stream keeps no hashes); each job has slots of its own.
// The content's bytes named by reads are filled by the first stage before
// anything looks at them.
struct ChunkJob : JobQueue::Job {
    ~ChunkJob() override {
        if (pool) pool->Give(std::move(content));
    }
    // Where the content goes back when the chunk is done with it (none:
    // freed).
    ChunkBufferPool* pool = nullptr;
    ChunkMapEntry* entry = nullptr;
    uint8_t* hash = nullptr;
    ChunkBytes content;
    ChunkReader* reader = nullptr;
    std::vector<PendingRead> reads;
    // The copy's sectors the chunk carries (not the zeros that fill it
    // out), counted into written once the chunk is done with.
    uint64_t sectors = 0;
    WrittenSectors* written = nullptr;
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

// Chunks a compress worker may take at once: when their hashes are kept,
// as many as the processor hashes side by side (Md5::Lanes), else one.
uint32_t ChunksPerTake(bool hashes);

// How much of a backup's chunk pipeline is out at once. At most:
// - unencoded chunks: the compress ring (an ordered queue holds at least
//   take + 1 jobs per worker), the chunk the producer fills and the one it
//   pushes, and each worker's take;
// - stored forms: the write ring and each worker's take waiting for its
//   turn (store-only passes the chunk itself on: the count is the same).
// Bytes() is their sum with every stored form at the codec's bound.
struct PipelineShape {
    uint32_t workers = 1;
    uint32_t take = 1;
    uint32_t ring = 2;        // the compress queue's depth
    uint32_t write_ring = 2;  // the write queue's depth
    uint64_t UnencodedChunks() const { return uint64_t(ring) + 2 + uint64_t(workers) * take; }
    uint64_t StoredChunks() const { return uint64_t(write_ring) + uint64_t(workers) * take; }
    uint64_t Bytes(uint64_t unencoded_bytes, uint64_t stored_bytes) const {
        return UnencodedChunks() * unencoded_bytes + StoredChunks() * stored_bytes;
    }
};

// The largest shape within budget bytes, from workers (0: every online
// processor), most_take and depth (the rings' depth for the chunk size,
// QueueDepth). The take shrinks first (hashing side by side gains little
// once every processor has a chunk of its own), then the rings, then the
// workers. Where even one worker with the smallest rings exceeds the
// budget (huge chunks on a small machine) that shape is used: the backup
// goes slower, it does not fail.
PipelineShape ShapePipeline(uint64_t unencoded_bytes, uint64_t stored_bytes, uint32_t workers,
                            uint32_t most_take, uint32_t depth, uint64_t budget);

// The bytes a backup's chunk buffers may hold. With the program and its
// libraries (about 9 MB), a codec state per worker (below 0.5 MB), the
// chunk map and hashes (32 bytes per chunk: 128 KiB per GiB at 256 KiB
// chunks) and the archive writer's staging (4 MiB), kChunkBudget keeps an
// image backup of a volume of a few hundred GiB within 48 MB. On a machine
// with less than eight times that available (MemAvailable of
// /proc/meminfo) the budget is an eighth of what is available, at least
// kLeastChunkBudget.
constexpr uint64_t kChunkBudget = uint64_t(24) << 20;
constexpr uint64_t kLeastChunkBudget = uint64_t(2) << 20;
uint64_t ChunkMemoryBudget();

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
    // take: the chunks a worker takes at once (0: ChunksPerTake(hashes)).
    CompressThread(uint32_t bitmap_bytes, int codec, JobQueue* write_queue, bool hashes = false,
                   uint32_t take = 0);
    void Run(std::unique_ptr<JobQueue::Job> job) override;
    std::unique_ptr<JobQueue::Thread> Clone() override;
    uint32_t Batch() const override { return take_; }
    // Reads, hashes and encodes every chunk of the take, so that only the
    // hand-on waits for its turn.
    void Prepare(const std::vector<JobQueue::Job*>& jobs) override;

private:
    void Encode(ChunkJob& in);

    uint32_t bitmap_bytes_;
    int codec_;
    JobQueue* write_queue_;
    bool hashes_;
    uint32_t take_;
    std::unique_ptr<Compressor> encoder_;
    ReadScratch scratch_;
};

// The store-only stage: appends the Adler-32 of the unit data
// (little-endian) and hands the same record on.
class DoNotCompressThread : public JobThread {
public:
    DoNotCompressThread(uint32_t bitmap_bytes, JobQueue* write_queue, bool hashes = false,
                        uint32_t take = 0)
        : bitmap_bytes_(bitmap_bytes),
          write_queue_(write_queue),
          hashes_(hashes),
          take_(take ? take : ChunksPerTake(hashes)) {}
    void Run(std::unique_ptr<JobQueue::Job> job) override;
    std::unique_ptr<JobQueue::Thread> Clone() override;
    uint32_t Batch() const override { return take_; }
    void Prepare(const std::vector<JobQueue::Job*>& jobs) override;

private:
    void Encode(ChunkJob& in);

    uint32_t bitmap_bytes_;
    JobQueue* write_queue_;
    bool hashes_;
    uint32_t take_;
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
