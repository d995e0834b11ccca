/*
 * Carries chunks through the stages behind the job queues. A compress or store-only worker gets a
 * batch in Prepare, where it makes the deferred reads, hashes the chunks, drops unchanged ones and
 * encodes the rest; Run then passes the result on through InOrder, so the slow work stays out of
 * the ordered part. WriteThread writes the bytes, fills the map entry and counts the sectors as
 * done, while ChunkBufferPool takes unencoded buffers back for later chunks. DecompressThread
 * checks stored chunks by decoding them.
 */
#include "resizer/backup/pipeline_threads.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file/bitmap.h"
#include "processor/byte_order.h"
#include "processor/md5.h"
#include "processor/mutex.h"
#include "processor/platform.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/stream_wrapper.h"

namespace resizer {

namespace {

// The reference points into the job that the caller's pointer still owns, so it must not be used
// once that pointer is moved or reset.
ChunkJob& AsChunk(std::unique_ptr<JobQueue::Job>& job) {
    auto* chunk = dynamic_cast<ChunkJob*>(job.get());
    if (!chunk) RaiseInternal(COMMON_HERE, "Internal error: not a chunk job");
    return *chunk;
}

// The size test comes first so that the subtraction cannot wrap. The upper limit keeps the data
// length within the 32 bits that CompressThread::Encode casts it to.
void CheckChunk(const ChunkJob& chunk, uint32_t bitmap_bytes) {
    if (!chunk.entry || chunk.content.size() < bitmap_bytes ||
        chunk.content.size() - bitmap_bytes > UINT32_MAX - 8)
        RaiseInternal(COMMON_HERE, "Internal error: invalid chunk job");
}

// Called where a chunk is finished with: found unchanged, matched to a stored zero chunk, or
// written. A chunk made only of zero writes has no sectors to count.
void CountDone(const ChunkJob& chunk) {
    if (chunk.written && chunk.sectors) chunk.written->Add(chunk.sectors);
}

bool AllZero(const uint8_t* data, size_t length) {
    // Data chunks almost always differ from zero in their first bytes.
    for (size_t i = 0; i < length; ++i)
        if (data[i]) return false;
    return true;
}

}  // namespace

void WrittenSectors::Add(uint64_t sectors) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        count_ += sectors;
    }
    // Notified after the lock is released, so that a woken waiter does not block on it again at
    // once.
    rose_.notify_all();
}

uint64_t WrittenSectors::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

uint64_t WrittenSectors::WaitPast(uint64_t seen, std::chrono::milliseconds most) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is tested under the lock, so a rise just before the wait is not missed. After a
    // timeout the result may equal seen, which tells the caller that nothing rose.
    rose_.wait_for(lock, most, [&] { return count_ > seen; });
    return count_;
}

ChunkBufferPool::ChunkBufferPool(size_t capacity, size_t lead, size_t keep)
    : capacity_(capacity), placement_(NoFillAllocator<uint8_t>::DataAt(lead)), keep_(keep) {
    mutex_.Init();
    free_.reserve(keep);
}

ChunkBufferPool::~ChunkBufferPool() {
    free_.clear();
    mutex_.Destroy();
}

ChunkBytes ChunkBufferPool::Take() {
    {
        Processor::ScopedLock lock(mutex_);
        if (!free_.empty()) {
            ChunkBytes bytes = std::move(free_.back());
            free_.pop_back();
            return bytes;
        }
        ++made_;
    }
    // Allocated outside the lock, so that other threads are not held up meanwhile.
    ChunkBytes bytes(placement_);
    bytes.reserve(capacity_);
    return bytes;
}

void ChunkBufferPool::Give(ChunkBytes&& bytes) noexcept {
    // A buffer that is too small, placed differently or beyond the limit is freed when this local
    // ends. The lock is declared after it and so is released before that.
    ChunkBytes taken = std::move(bytes);
    if (taken.capacity() < capacity_ || taken.get_allocator() != placement_) return;
    taken.clear();
    Processor::ScopedLock lock(mutex_);
    // free_ never grows past the room reserved for it, so keeping one
    // allocates nothing.
    if (free_.size() < keep_) free_.push_back(std::move(taken));
}

size_t ChunkBufferPool::Made() const {
    Processor::ScopedLock lock(mutex_);
    return made_;
}

void ReadScratch::Fill(ChunkJob& chunk) {
    if (chunk.reads.empty()) return;
    const uint32_t b = chunk.reader ? chunk.reader->SectorSize() : 0;
    if (b == 0) RaiseInternal(COMMON_HERE, "Internal error: invalid chunk job");
    for (const PendingRead& r : chunk.reads) {
        // Dividing the room left avoids an overflow in count * b: with 8704 bytes of content, an
        // offset of 512 and 512-byte sectors, up to 16 sectors fit.
        if (r.at > chunk.content.size() || r.count > (chunk.content.size() - r.at) / b)
            RaiseInternal(COMMON_HERE, "Internal error: invalid chunk job");
        // A device opened for direct transfers wants page-aligned buffers:
        // a chunk whose content was placed for it (see NoFillAllocator) is
        // read straight into place; any other, and every read of a source
        // read one at a time, goes through a page-aligned buffer of the
        // worker's.
        uint8_t* to = chunk.content.data() + r.at;
        const size_t bytes = size_t(r.count) * b;
        if (reinterpret_cast<uintptr_t>(to) % NoFillAllocator<uint8_t>::kPage == 0 &&
            chunk.reader->ReadsInParallel()) {
            chunk.reader->Read(r.first, to, r.count);
            continue;
        }
        if (bytes > size_) {
            // The old bytes are not needed, so they go before the new buffer is made. Resetting
            // both fields first keeps the destructor from freeing the old buffer twice if the
            // allocation fails.
            std::free(data_);
            data_ = nullptr;
            size_ = 0;
            void* p = nullptr;
            if (posix_memalign(&p, 4096, bytes) != 0) throw NotEnoughMemory();
            data_ = static_cast<uint8_t*>(p);
            size_ = bytes;
        }
        chunk.reader->Read(r.first, data_, r.count);
        std::memcpy(to, data_, bytes);
    }
    // PrepareChunks and Encode both call Fill; the empty list makes the second call do nothing.
    chunk.reads.clear();
}

ReadScratch::~ReadScratch() {
    std::free(data_);
}

namespace {

[[noreturn]] void Corrupted(const Common::Error& cause = Common::Error()) {
    RaiseWithCause(COMMON_HERE, Err::ImageCorrupted, cause);
}

}  // namespace

// job.hash is the chunk's slot in the stream's hash array and is overwritten with the new digest.
// The question can therefore be asked only once: for a chunk with a base entry, a second call
// would compare the digest with itself and report nothing to store. The encoded flag keeps Run
// from asking again.
bool ChunkNeedsStoring(ChunkJob& job) {
    if (!job.hash) return true;
    if (!job.digested) {
        Md5::Digest(job.content.data(), job.content.size(), job.digest);
        job.digested = true;
    }
    // An entry of size 0 has no stored chunk behind it, so a matching hash slot does not count.
    if (job.entry->size != 0 && std::memcmp(job.digest, job.hash, 16) == 0) return false;
    std::memcpy(job.hash, job.digest, 16);
    return true;
}

uint32_t ChunksPerTake(bool hashes) {
    return hashes ? Md5::Lanes() : 1;
}

// Gives up batch size first, then queue depth, then workers, until the memory fits. With 4
// workers, a take of 8 and depth 16 the ring is max(16, 9 * 4) = 36; at take 1 it is 16, and at
// depth 8 it is 8. With all three at their least the shape is returned even if it exceeds the
// budget.
PipelineShape ShapePipeline(uint64_t unencoded_bytes, uint64_t stored_bytes, uint32_t workers,
                            uint32_t most_take, uint32_t depth, uint64_t budget) {
    PipelineShape s;
    s.workers = std::max<uint32_t>(1, workers ? workers : JobQueue::OnlineProcessors());
    s.take = std::clamp<uint32_t>(most_take, 1, 64);
    const uint32_t depth_wanted = std::max<uint32_t>(2, depth);
    uint32_t depth_now = depth_wanted;
    // The compress ring as the ordered queue makes it.
    auto fit = [&] {
        // The test also sets both rings, so when a loop stops they match the values it last tried.
        s.ring = std::max<uint32_t>(depth_now, std::max<uint32_t>(2, s.take + 1) * s.workers);
        s.write_ring = depth_now;
        return s.Bytes(unencoded_bytes, stored_bytes) <= budget;
    };
    while (!fit() && s.take > 1) --s.take;
    while (!fit() && depth_now > 2) depth_now = std::max<uint32_t>(2, depth_now / 2);
    while (!fit() && s.workers > 1) --s.workers;
    return s;
}

uint64_t ChunkMemoryBudget() {
    uint64_t available = 0;
    if (FILE* f = std::fopen(Platform::Path("/proc/meminfo").c_str(), "re")) {
        char line[128];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                available = uint64_t(kib) << 10;
                break;
            }
        std::fclose(f);
    }
    // Unknown: the kernel is too old to say, or /proc is not mounted.
    if (available == 0) return kChunkBudget;
    // The line read above is in KiB: 8388608 kB is 8 GiB, and an eighth of it, 1 GiB, goes into
    // the clamp.
    return std::clamp<uint64_t>(available / 8, kLeastChunkBudget, kChunkBudget);
}

void PrepareChunks(const std::vector<JobQueue::Job*>& jobs, uint32_t bitmap_bytes,
                   ReadScratch& scratch) {
    std::vector<ChunkJob*> hashed;
    for (JobQueue::Job* job : jobs) {
        auto* chunk = dynamic_cast<ChunkJob*>(job);
        if (!chunk) RaiseInternal(COMMON_HERE, "Internal error: not a chunk job");
        CheckChunk(*chunk, bitmap_bytes);
        // The reads come before the hashing, as the digest covers the sectors they bring in.
        scratch.Fill(*chunk);
        if (chunk->hash && !chunk->digested) hashed.push_back(chunk);
    }
    // A single chunk is left to ChunkNeedsStoring, which digests whatever is not marked digested.
    if (hashed.size() < 2) return;
    std::vector<const void*> bytes;
    std::vector<size_t> lengths;
    std::vector<uint8_t> digests(hashed.size() * 16);
    for (ChunkJob* c : hashed) {
        bytes.push_back(c->content.data());
        lengths.push_back(c->content.size());
    }
    Md5::DigestMany(bytes.data(), lengths.data(), hashed.size(),
                    reinterpret_cast<uint8_t(*)[16]>(digests.data()));
    for (size_t k = 0; k < hashed.size(); ++k) {
        std::memcpy(hashed[k]->digest, &digests[k * 16], 16);
        hashed[k]->digested = true;
    }
}

CompressThread::CompressThread(uint32_t bitmap_bytes, int codec, JobQueue* write_queue, bool hashes,
                               uint32_t take)
    : bitmap_bytes_(bitmap_bytes),
      codec_(codec),
      write_queue_(write_queue),
      hashes_(hashes),
      take_(take ? take : ChunksPerTake(hashes)),
      encoder_(CreateEncoder(codec)) {}

// The copy shares the write queue but makes its own encoder and scratch buffer, so workers share
// no working state.
std::unique_ptr<JobQueue::Thread> CompressThread::Clone() {
    return std::make_unique<CompressThread>(bitmap_bytes_, codec_, write_queue_, hashes_, take_);
}

void CompressThread::Encode(ChunkJob& in) {
    CheckChunk(in, bitmap_bytes_);
    scratch_.Fill(in);
    // Set before the hash is compared, so that Run does not encode an unchanged chunk again.
    in.encoded = true;
    if (!ChunkNeedsStoring(in)) {
        in.unchanged = true;
        return;
    }
    const uint32_t data = uint32_t(in.content.size() - bitmap_bytes_);
    auto out = std::make_unique<ChunkJob>();
    out->entry = in.entry;
    out->sectors = in.sectors;
    out->written = in.written;
    // The bitmap stays unencoded in front, which lets DecompressThread count the present units
    // before it decodes.
    out->content.resize(size_t(bitmap_bytes_) + encoder_->Bound(data));
    std::memcpy(out->content.data(), in.content.data(), bitmap_bytes_);
    uint32_t n = encoder_->Transform(in.content.data() + bitmap_bytes_, data,
                                     out->content.data() + bitmap_bytes_,
                                     uint32_t(out->content.size() - bitmap_bytes_));
    out->content.resize(size_t(bitmap_bytes_) + n);
    // Judged on the unencoded data, so this has to come before the buffer is given back.
    out->zero = AllZero(in.content.data() + bitmap_bytes_, data);
    // The unencoded bytes are not needed any more.
    if (in.pool)
        in.pool->Give(std::move(in.content));
    else
        ChunkBytes().swap(in.content);
    in.stored = std::move(out);
}

void CompressThread::Prepare(const std::vector<JobQueue::Job*>& jobs) {
    PrepareChunks(jobs, bitmap_bytes_, scratch_);
    // PrepareChunks has raised for a job that is not a ChunkJob, which is what permits the
    // static_cast.
    for (JobQueue::Job* job : jobs) Encode(static_cast<ChunkJob&>(*job));
}

void CompressThread::Run(std::unique_ptr<JobQueue::Job> job) {
    ChunkJob& in = AsChunk(job);
    if (!in.encoded) Encode(in);
    if (in.unchanged) {
        CountDone(in);
        return;
    }
    std::unique_ptr<ChunkJob> out = std::move(in.stored);
    if (!out) RaiseInternal(COMMON_HERE, "Internal error: invalid chunk job");
    // Frees the source job before the push; in must not be used after this.
    job.reset();
    InOrder([&] { write_queue_->Push(std::move(out)); });
}

std::unique_ptr<JobQueue::Thread> DoNotCompressThread::Clone() {
    return std::make_unique<DoNotCompressThread>(bitmap_bytes_, write_queue_, hashes_, take_);
}

void DoNotCompressThread::Encode(ChunkJob& in) {
    CheckChunk(in, bitmap_bytes_);
    scratch_.Fill(in);
    in.encoded = true;
    if (!ChunkNeedsStoring(in)) {
        in.unchanged = true;
        return;
    }
    const size_t data = in.content.size() - bitmap_bytes_;
    in.zero = AllZero(in.content.data() + bitmap_bytes_, data);
    // The length was taken before the checksum is added, and 1 is the starting value of Adler-32.
    // The content becomes bitmap, data, checksum; the digest is already made by now and does not
    // cover the last 4 bytes.
    uint32_t adler = uint32_t(adler32_z(1, in.content.data() + bitmap_bytes_, data));
    in.content.resize(in.content.size() + 4);
    Processor::Bytes::PutLe32(in.content.data() + in.content.size() - 4, adler);
    in.hash = nullptr;
}

void DoNotCompressThread::Prepare(const std::vector<JobQueue::Job*>& jobs) {
    PrepareChunks(jobs, bitmap_bytes_, scratch_);
    for (JobQueue::Job* job : jobs) Encode(static_cast<ChunkJob&>(*job));
}

void DoNotCompressThread::Run(std::unique_ptr<JobQueue::Job> job) {
    ChunkJob& in = AsChunk(job);
    if (!in.encoded) Encode(in);
    if (in.unchanged) {
        CountDone(in);
        return;
    }
    InOrder([&] { write_queue_->Push(std::move(job)); });
}

void WriteThread::Run(std::unique_ptr<JobQueue::Job> job) {
    ChunkJob& chunk = AsChunk(job);
    if (!chunk.entry || chunk.content.size() > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: invalid chunk job");
    const uint32_t length = uint32_t(chunk.content.size());
    // Zero chunks differ by their presence bitmaps; a few forms cover a
    // volume's runs of zeros.
    constexpr size_t kZeroForms = 8;
    // A zero chunk whose stored bytes equal a remembered one takes over its entry and writes
    // nothing, so several map entries may share one position.
    if (chunk.zero && !stream_->Padding()) {
        for (const ZeroChunk& z : zeros_) {
            if (z.entry.size == length && z.stored == chunk.content) {
                *chunk.entry = z.entry;
                CountDone(chunk);
                return;
            }
        }
    }
    auto lock = Processor::ScopedLock::LockIfSet(stream_->CurrentLock());
    const uint64_t position = stream_->Position();
    uint32_t written = 0;
    stream_->Write(chunk.content.data(), length, written);
    // The padding follows the chunk and is not part of length, so the entry covers the chunk's own
    // bytes only.
    stream_->Pad();
    *chunk.entry = ChunkMapEntry{position, length};
    CountDone(chunk);
    if (chunk.zero) {
        // New forms go in front, so a ninth one pushes out the one stored longest ago.
        if (zeros_.size() == kZeroForms) zeros_.pop_back();
        zeros_.insert(zeros_.begin(), ZeroChunk{std::move(chunk.content), *chunk.entry});
    }
}

void DecompressThread::Run(std::unique_ptr<JobQueue::Job> job) {
    auto* d = dynamic_cast<DecodeJob*>(job.get());
    if (!d) RaiseInternal(COMMON_HERE, "Internal error: not a decode job");
    try {
        if (!decoder_ || d->codec != decoder_codec_) {
            decoder_.reset();
            // Reset before CreateDecoder, so that a throw there does not leave the old codec
            // number behind.
            decoder_codec_ = -1;
            decoder_ = CreateDecoder(d->codec);
            decoder_codec_ = d->codec;
        }
        if (d->sectorSize == 0 || d->unitsPerChunk == 0) Corrupted();
        const uint8_t* source = d->stored.data();
        uint64_t length = d->stored.size();
        uint64_t expected;
        if (d->sectorsPerUnit == 0) {
            // With sectorsPerUnit 0 the chunk holds records, 4 bytes longer than a sector: 128
            // records of 512-byte sectors give at most 516 * 128 = 66048 bytes.
            expected = (uint64_t(d->sectorSize) + 4) * d->unitsPerChunk;
        } else {
            const uint64_t bitmap = (uint64_t(d->unitsPerChunk) + 7) / 8;
            if (length < bitmap) Corrupted();
            const uint64_t present = BitmapBytes::CountSet(source, 0, d->unitsPerChunk);
            // Only present units have data: 3 set bits, 8 sectors per unit and 512 bytes per
            // sector give 12288. Dividing back in the next test shows whether the product wrapped,
            // and present == 0 is tested first to avoid a division by zero.
            expected = present * d->sectorsPerUnit * d->sectorSize;
            if (present == 0 || expected / present / d->sectorsPerUnit != d->sectorSize)
                Corrupted();
            source += bitmap;
            length -= bitmap;
        }
        if (expected > UINT32_MAX || length > UINT32_MAX) Corrupted();
        if (output_.size() < expected) output_.resize(size_t(expected));
        uint32_t got =
            decoder_->Transform(source, uint32_t(length), output_.data(), uint32_t(expected));
        // A record chunk may be partly filled, so a whole number of records is enough: 1548 bytes
        // are 3 records of 516. A chunk of units must decode to the exact length.
        bool valid =
            d->sectorsPerUnit == 0 ? got % (uint64_t(d->sectorSize) + 4) == 0 : got == expected;
        if (!valid) Corrupted();
    } catch (const NotEnoughMemory&) {
        // Caught ahead of the other errors, so that a lack of memory is not reported as a corrupt
        // image.
        throw;
    } catch (const std::bad_alloc&) {
        throw NotEnoughMemory();
    } catch (const Common::Error& e) {
        // An error that already says the image is corrupt goes on as it is; another one becomes
        // its cause.
        if (e.Code() == Err::ImageCorrupted) throw;
        Corrupted(e);
    }
}

}  // namespace resizer
