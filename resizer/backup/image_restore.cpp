/*
 * Copies what an image stores back onto disks. ImageStream::CopyTo runs on the caller's thread: it
 * reads the stored chunks that touch the wanted window and pushes them through a decode queue,
 * whose workers push into a write queue, both sized by PlanCopy. RestoreDiskSectors handles the
 * saved sectors of a disk item without queues; it walks the stream twice through LoadChunk, first
 * to check it and then to write. DiskInputStream keeps one decoded chunk at a time, so Records,
 * RecordSector and RecordData speak of the chunk loaded last.
 */
#include "resizer/backup/image_restore.h"

#include <algorithm>
#include <cstring>

#include "file/bitmap.h"
#include "file/file_object.h"
#include "processor/byte_order.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_list.h"

namespace resizer {

namespace B = Processor::Bytes;

namespace {

[[noreturn]] void Corrupted() {
    Raise(COMMON_HERE, Err::ImageCorrupted);
}

// Bits count from the low end of each byte: unit 10 is bit 2 of byte 1. There is no range check,
// so callers keep unit below the chunk's unit count.
bool UnitPresent(const uint8_t* bitmap, uint64_t unit) {
    return (bitmap[unit / 8] >> (unit % 8)) & 1;
}

// A null flag means the copy cannot be cancelled. Relaxed order is enough because the flag guards
// no other data; a change seen one step late only delays the stop.
bool Cancelled(const std::atomic<uint8_t>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Turns the error value of the disk into an exception, so no caller can go on after a failed write
// by overlooking a result.
void WriteRun(Fdisk::SimpleDisk& target, uint64_t first, const void* data, uint64_t count) {
    Common::Error e = target.Write(first, data, count);
    if (e.Failed()) RaiseWithCause(COMMON_HERE, Err::WriteError, e);
}

}  // namespace

DecompressWorkerThread::DecompressWorkerThread(uint32_t units_per_chunk, uint32_t sectors_per_unit,
                                               uint32_t sector_size, int codec,
                                               JobQueue* write_queue,
                                               BufferPool<SectorBuffer>* pool)
    : u_(units_per_chunk),
      s_(sectors_per_unit),
      b_(sector_size),
      codec_(codec),
      writeQueue_(write_queue),
      pool_(pool),
      decoder_(CreateDecoder(codec)) {}

// Each clone builds its own decoder from codec_, while the write queue and the pool are shared by
// all workers.
std::unique_ptr<JobQueue::Thread> DecompressWorkerThread::Clone() {
    return std::make_unique<DecompressWorkerThread>(u_, s_, b_, codec_, writeQueue_, pool_);
}

// Takes a stored chunk (bitmap, then codec output) and pushes a decoded one to the write queue.
// The decoded size is known beforehand from the bitmap, since only present units are stored: 3
// present units of 8 sectors of 512 bytes must give exactly 12288 bytes.
void DecompressWorkerThread::Run(std::unique_ptr<JobQueue::Job> job) {
    auto& in = static_cast<StoredChunkJob&>(*job);
    const size_t bitmap_bytes = (size_t(u_) + 7) / 8;
    // At least one byte has to follow the bitmap. With 12 units the bitmap takes (12 + 7) / 8 = 2
    // bytes, so a job of 2 bytes is refused.
    if (in.stored.size() <= bitmap_bytes) Corrupted();
    const uint64_t present = BitmapBytes::CountSet(in.stored.data(), 0, u_);
    // CopyTo filters out chunks without a present unit before it pushes them, so one that arrives
    // here is treated as damage.
    if (present == 0) Corrupted();
    const uint64_t expected = present * s_ * b_;
    auto out = std::make_unique<DecodedChunkJob>();
    out->chunk = in.chunk;
    // The bitmap is copied because the stored buffer goes back to its pool before the writer gets
    // to this chunk.
    out->bitmap.assign(in.stored.begin(), in.stored.begin() + bitmap_bytes);
    if (pool_) {
        // Every pool buffer holds a whole chunk.
        const size_t whole = size_t(u_) * s_ * b_;
        out->data = pool_->Take([&] { return SectorBuffer(whole, b_); });
        out->pool = pool_;
        if (out->data.Size() < expected) Corrupted();
    } else {
        out->data.Allocate(size_t(expected), b_);
    }
    const uint32_t got = decoder_->Transform(in.stored.data() + bitmap_bytes,
                                             uint32_t(in.stored.size() - bitmap_bytes),
                                             out->data.Data(), uint32_t(expected));
    // A shorter result would leave bytes of an earlier chunk in a reused pool buffer, and they
    // would be written to the disk as data.
    if (got != expected) Corrupted();
    // Ends the stored job, which returns its buffer to the pool for the next read before the push.
    // The reference in is dangling from here on, so everything needed from it is taken above.
    job.reset();
    writeQueue_->Push(std::move(out));
}

WriteWorkerThread::WriteWorkerThread(uint32_t units_per_chunk, uint32_t sectors_per_unit,
                                     uint32_t sector_size, uint64_t window_start,
                                     uint64_t window_length, Fdisk::SimpleDisk* target,
                                     uint64_t target_start, uint64_t total,
                                     const ProgressFunction* progress)
    : u_(units_per_chunk),
      s_(sectors_per_unit),
      b_(sector_size),
      windowStart_(window_start),
      windowLength_(window_length),
      target_(target),
      targetStart_(target_start),
      total_(total),
      progress_(progress) {}

// Writes each run of neighbouring present units with one call. The data holds present units only,
// so data moves on by the length of each run and stays put over absent units.
void WriteWorkerThread::Run(std::unique_ptr<JobQueue::Job> job) {
    auto& in = static_cast<DecodedChunkJob&>(*job);
    const uint64_t window_end = windowStart_ + windowLength_;
    const uint8_t* data = in.data.Data();
    for (uint64_t u = 0; u < u_;) {
        if (!UnitPresent(in.bitmap.data(), u)) {
            ++u;
            continue;
        }
        uint64_t v = u + 1;
        while (v < u_ && UnitPresent(in.bitmap.data(), v)) ++v;
        // The image sectors of the run, end exclusive. With 16 units per chunk and 8 sectors per
        // unit, units 2 to 4 of chunk 1 are sectors (16 + 2) * 8 = 144 up to 168.
        uint64_t s = (uint64_t(in.chunk) * u_ + u) * s_;
        uint64_t e = s + (v - u) * s_;
        const uint8_t* from = data;
        // Cuts off the part before the window and skips its bytes as well. For a run [0, 16) and a
        // window from 10, from moves 10 sectors and s becomes 10, so 6 sectors go to the start of
        // the target range. A run wholly before the window ends with s == e and writes nothing.
        if (s < windowStart_) {
            from += std::min(windowStart_ - s, e - s) * b_;
            s = std::min(windowStart_, e);
        }
        // A run that starts behind the window gets an e below s here, so the comparison that
        // follows must come before the subtraction e - s.
        e = std::min(e, window_end);
        if (e > s) WriteRun(*target_, targetStart_ + (s - windowStart_), from, e - s);
        // Moves by the unclipped length of the run, since the data holds the clipped sectors too.
        data += (v - u) * s_ * b_;
        u = v;
    }
    // Progress counts whole chunks, absent units and clipped sectors included, because CopyTo
    // computes the total the same way.
    done_ += uint64_t(u_) * s_;
    if (progress_ && *progress_) (*progress_)(std::min(done_, total_), total_);
}

// Chunks of 1 MiB give 40 buffers, chunks of 64 KiB would give 640 and are held to 64, and chunks
// of 16 MiB give 2, raised to 6. A size of zero takes the upper limit instead of dividing by it.
uint32_t DefaultChunksInFlight(uint64_t chunk_bytes) {
    const uint64_t fit = chunk_bytes ? kCopyBufferBytes / chunk_bytes : kMaxDefaultChunksInFlight;
    return uint32_t(std::clamp<uint64_t>(fit, kMinChunksInFlight, kMaxDefaultChunksInFlight));
}

// Splits n buffers so that Buffers() never exceeds n. With n = 40 and 16 processors the workers
// are held to (40 - 2) / 4 = 9, which leaves 38 - 18 = 20 places, 10 for each ring. With the
// smallest n, 6, there is one worker and one place in each ring.
CopyPlan PlanCopy(uint32_t chunks_in_flight, uint32_t workers, uint32_t processors) {
    const uint32_t n = std::max(chunks_in_flight, kMinChunksInFlight);
    CopyPlan plan;
    // A quarter of the buffers for the workers leaves the rings as deep as
    // the workers are many, so that no worker waits for a chunk to decode.
    plan.workers = std::clamp<uint32_t>(workers ? workers : processors, 1, (n - 2) / 4);
    // Two buffers are set aside for the chunk being read and the one being written, and each
    // worker holds a stored and a decoded one. As the workers take at most half of n - 2, at least
    // 2 places remain and the subtraction cannot wrap.
    const uint32_t rings = n - 2 - 2 * plan.workers;
    plan.decodeDepth = std::max<uint32_t>(1, rings / 2);
    plan.writeDepth = std::max<uint32_t>(1, rings - plan.decodeDepth);
    return plan;
}

void ImageStream::CopyTo(Fdisk::SimpleDisk& target, uint64_t target_start, uint64_t count,
                         const std::atomic<uint8_t>* cancel, const ProgressFunction& progress,
                         uint32_t workers, uint32_t chunks_in_flight) {
    if (count == 0) return;
    // target_start is compared first, so that the subtraction cannot wrap; adding target_start and
    // count instead could overflow.
    if (target.SectorSize() != GetSectorSize() || target_start >= target.SectorCount() ||
        count > target.SectorCount() - target_start)
        RaiseInternal(COMMON_HERE, "Internal error: target range outside the disk");
    const uint32_t u = GetUnitsPerChunk(), s = GetSectorsPerUnit(), b = GetSectorSize();
    const uint64_t chunk_sectors = uint64_t(u) * s;
    const uint64_t window_start = GetFirstSector();
    // Picks the chunks that store something and overlap the window. With 2048 sectors per chunk
    // and the window [63, 4063), chunks 0 and 1 are wanted, and chunk 2, which starts at 4096, is
    // not.
    auto wanted = [&](uint32_t c) {
        if (GetChunkSize(c) == 0) return false;
        const uint64_t first = uint64_t(c) * chunk_sectors;
        return first < window_start + count && first + chunk_sectors > window_start;
    };
    // The chunks that hold data inside the window are read in archive
    // order. A full image stores them in chunk order, and is walked as it
    // is; only a stream whose chunks lie elsewhere (an incremental's, in
    // older images) needs the sorted list of them.
    uint64_t wanted_count = 0;
    // The size of the largest wanted chunk is what each pooled stored buffer reserves below.
    uint32_t largest = 0;
    bool ascending = true;
    uint64_t last_position = 0;
    for (uint32_t c = 0; c < GetChunkCount(); ++c) {
        if (!wanted(c)) continue;
        // Only wanted chunks are compared with one another; a skipped chunk that lies elsewhere in
        // the archive does not force the sorted list.
        if (wanted_count && GetChunkPosition(c) < last_position) ascending = false;
        last_position = GetChunkPosition(c);
        largest = std::max(largest, GetChunkSize(c));
        ++wanted_count;
    }
    if (wanted_count == 0) return;
    std::vector<uint32_t> sorted;
    if (!ascending) {
        sorted.reserve(size_t(wanted_count));
        for (uint32_t c = 0; c < GetChunkCount(); ++c)
            if (wanted(c)) sorted.push_back(c);
        std::stable_sort(sorted.begin(), sorted.end(), [this](uint32_t x, uint32_t y) {
            return GetChunkPosition(x) < GetChunkPosition(y);
        });
    }
    // Counts each wanted chunk in full, as the writer does.
    const uint64_t total = wanted_count * chunk_sectors;
    const uint64_t chunk_bytes = chunk_sectors * b;
    const CopyPlan plan =
        PlanCopy(chunks_in_flight ? chunks_in_flight : DefaultChunksInFlight(chunk_bytes), workers,
                 JobQueue::OnlineProcessors());
    if (progress) progress(0, total);
    // The chunk buffers of the whole copy, made before the queues so that
    // they outlive every job; the copy holds only what is in flight.
    BufferPool<std::vector<uint8_t>> stored_buffers;
    BufferPool<SectorBuffer> decoded_buffers;
    // The write queue is made first so that it is destroyed last.
    JobQueue write_queue(std::make_unique<WriteWorkerThread>(u, s, b, window_start, count, &target,
                                                             target_start, total, &progress),
                         plan.writeDepth);
    JobQueue decode_queue(std::make_unique<DecompressWorkerThread>(u, s, b, GetCodecNumber(),
                                                                   &write_queue, &decoded_buffers),
                          plan.decodeDepth, false, plan.workers);
    bool cancelled = false;
    auto copy = [&](uint32_t c) {
        auto job = std::make_unique<StoredChunkJob>();
        job->chunk = c;
        // Each buffer is made as large as the largest stored chunk, so that
        // no later chunk grows it.
        job->stored = stored_buffers.Take([&] {
            std::vector<uint8_t> v;
            v.reserve(largest);
            return v;
        });
        job->pool = &stored_buffers;
        // Stays within the reserved capacity, since no wanted chunk is larger than largest, so a
        // reused buffer does not reallocate.
        job->stored.resize(GetChunkSize(c));
        ReadChunk(c, job->stored.data());
        // A bitmap without a present unit has nothing to write.
        if (!EmptyStoredChunk(u, job->stored.data(), job->stored.size()))
            decode_queue.Push(std::move(job));
        // Looked at after the push, so the chunk just read is still decoded and written. The loop
        // then ends normally, and the error is raised only after both queues have finished.
        if (Cancelled(cancel)) cancelled = true;
        return !cancelled;
    };
    if (ascending) {
        for (uint32_t c = 0; c < GetChunkCount(); ++c)
            if (wanted(c) && !copy(c)) break;
    } else {
        for (uint32_t c : sorted)
            if (!copy(c)) break;
    }
    // The decode queue has to finish first, because its workers still push into the write queue
    // until then.
    decode_queue.Finish(true);
    write_queue.Finish(true);
    if (cancelled) Raise(COMMON_HERE, Err::Cancelled);
}

// Checks the tail and every index entry before a chunk is read, so that LoadChunk and IoOp can
// rely on an ascending index whose chunks all lie before the tail.
DiskInputStream::DiskInputStream(ri_file& archive, const PositionPair& tail, const DiskRecord& disk)
    : archive_(archive) {
    if (tail.size == 0) RaiseInternal(COMMON_HERE, "Internal error: no disk sectors saved");
    const uint64_t archive_size = ArchiveSize(archive);
    // Written with a subtraction after the position check, so that a huge position or size cannot
    // overflow past the test. Two bytes are the least: a length byte and something behind it.
    if (tail.size < 2 || tail.position > archive_size || tail.size > archive_size - tail.position)
        Corrupted();
    uint8_t head[256];
    // Only the head is read at first. The length byte is at most 255, so the record always fits
    // the 256 bytes together with it.
    ReadArchive(archive, tail.position, head, std::min<uint32_t>(tail.size, sizeof head),
                Err::ReadError);
    const uint32_t l = head[0];
    if (l == 0 || l + 1 >= tail.size) Corrupted();
    {
        TagRecord record;
        record.Parse(head + 1, l);
        const uint64_t width = record.ReadFlag(8) ? 20 : 16;
        const uint64_t chunks = record.ReadU32(6);
        // Refuses a tail longer than its chunk count can account for before a buffer of that size
        // is allocated. With 100 chunks of 16 bytes, the part behind the record may take no more
        // than the encoded bound of 1600 bytes.
        if (tail.size - 1 - l > EncodedBound(chunks * width, record.ReadFlag(0x63))) Corrupted();
    }
    std::vector<uint8_t> bytes(tail.size);
    ReadArchive(archive, tail.position, bytes.data(), tail.size, Err::ReadError);
    DecodeDiskTail(bytes.data(), bytes.size(), header_, index_);
    const DiskStreamHeader& h = header_;
    if (disk.sectorSize && h.sectorSize != disk.sectorSize) Corrupted();
    if (uint64_t(h.recordsPerChunk) * h.RecordBytes() > kMaxChunkBytes) Corrupted();
    // Each chunk starts at a sector of its own, so there cannot be more chunks than the disk has
    // sectors.
    if (h.chunkCount > disk.sectorCount) Corrupted();
    // The most a full chunk can take in stored form. It limits each index entry below and is the
    // size of stored_, so any accepted chunk fits the read buffer.
    const uint64_t capacity =
        EncodedBound(uint64_t(h.recordsPerChunk) * h.RecordBytes(), h.storeOnly);
    uint64_t previous = 0;
    for (size_t i = 0; i < index_.size(); ++i) {
        const DiskChunkEntry& e = index_[i];
        if (e.size == 0 || e.size > capacity) Corrupted();
        if (e.position > tail.position || e.size > tail.position - e.position) Corrupted();
        // First sectors must strictly ascend; IoOp finds chunks by binary search, and LoadChunk
        // uses the next entry as its upper limit.
        if (e.firstSector >= disk.sectorCount || (i > 0 && e.firstSector <= previous)) Corrupted();
        previous = e.firstSector;
    }
    SetUp(h.sectorSize, disk.sectorCount - 1,
          Fdisk::Geometry{disk.sectorsPerTrack, disk.headsMinusOne, 0});
    decoder_ = CreateDecoder(h.storeOnly ? 0 : 2);
    stored_.resize(size_t(capacity));
    records_buffer_.resize(size_t(uint64_t(h.recordsPerChunk) * h.RecordBytes()));
}

// A record is a little-endian sector number of 8 or 4 bytes followed by the sector's data. The
// index i must be below Records(), which is not checked here.
uint64_t DiskInputStream::RecordSector(uint32_t i) const {
    const uint8_t* r = &records_buffer_[size_t(i) * header_.RecordBytes()];
    return header_.wideSectors ? B::GetLe64(r) : B::GetLe32(r);
}

const uint8_t* DiskInputStream::RecordData(uint32_t i) const {
    return &records_buffer_[size_t(i) * header_.RecordBytes()] + (header_.wideSectors ? 8 : 4);
}

// Reads and decodes chunk c unless it is the one already held. Pointers from RecordData are good
// only until another chunk is loaded, as the buffer is reused.
void DiskInputStream::LoadChunk(uint32_t c) {
    if (c == current_) return;
    if (c >= index_.size()) RaiseInternal(COMMON_HERE, "Internal error: no such disk-stream chunk");
    const DiskChunkEntry& e = index_[c];
    if (e.size == 0 || e.size > stored_.size())
        RaiseInternal(COMMON_HERE, "Internal error: invalid compressed chunk size in disk stream");
    // Forgets the old chunk before the buffers are overwritten. If the read or the decoding
    // throws, a later call loads again instead of taking half-filled buffers for a valid chunk.
    current_ = 0xFFFFFFFF;
    records_ = 0;
    ReadArchive(archive_, e.position, stored_.data(), e.size, Err::ReadError);
    const uint32_t got = decoder_->Transform(stored_.data(), e.size, records_buffer_.data(),
                                             uint32_t(records_buffer_.size()));
    const uint32_t rb = header_.RecordBytes();
    if (got == 0 || got % rb != 0)
        RaiseInternal(COMMON_HERE,
                      "Internal error: invalid uncompressed chunk size in disk stream");
    const uint32_t n = got / rb;
    // The records ascend from the sector the index names, and end before
    // the next chunk's first one.
    const uint64_t limit = c + 1 < index_.size() ? index_[c + 1].firstSector : SectorCount();
    records_ = n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t sector = RecordSector(i);
        // With index entries starting at 63 and 500, the records of the first chunk must begin
        // with 63, ascend, and stay below 500. Gaps between them are allowed, since only saved
        // sectors have records.
        if ((i == 0 && sector != e.firstSector) || (i > 0 && sector <= RecordSector(i - 1)) ||
            sector >= limit) {
            records_ = 0;
            Corrupted();
        }
    }
    current_ = c;
}

// Reads count consecutive sectors, each of which must have been saved. A missing sector is
// returned as an error, with the sectors before it already copied to the buffer, while damage
// found by LoadChunk is thrown.
Common::Error DiskInputStream::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    if (op != kRead)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to write to DiskInputStream");
    if (count == 0) return Common::Error();
    if (index_.empty()) return Common::Error(COMMON_HERE, Err::ReadError);
    // Finds the first chunk that starts after the sector; the one before it is the only one that
    // can hold it. With chunks starting at 0, 63 and 500, sector 70 leads to the entry 500 and so
    // to chunk 1.
    auto it =
        std::upper_bound(index_.begin(), index_.end(), first,
                         [](uint64_t s, const DiskChunkEntry& e) { return s < e.firstSector; });
    if (it == index_.begin()) return Common::Error(COMMON_HERE, Err::ReadError);
    uint32_t c = uint32_t(it - index_.begin() - 1);
    LoadChunk(c);
    uint32_t i = 0;
    while (i < records_ && RecordSector(i) < first) ++i;
    if (i == records_ || RecordSector(i) != first)
        return Common::Error(COMMON_HERE, Err::ReadError);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t b = header_.sectorSize;
    uint64_t want = first;
    for (uint64_t left = count; left > 0; --left, ++want, ++i, out += b) {
        // The request may run on into the next chunk, but only if that chunk begins with exactly
        // the sector wanted next.
        if (i == records_) {
            if (c + 1 >= index_.size() || index_[c + 1].firstSector != want)
                return Common::Error(COMMON_HERE, Err::ReadError);
            LoadChunk(++c);
            i = 0;
        }
        if (RecordSector(i) != want) return Common::Error(COMMON_HERE, Err::ReadError);
        std::memcpy(out, RecordData(i), b);
    }
    return Common::Error();
}

// Works by loading each chunk in turn, so the checks of LoadChunk cover the whole stream on the
// way.
uint64_t CheckDiskSectorsTarget(DiskInputStream& stream, Fdisk::SimpleDisk& target) {
    if (target.SectorSize() != stream.Header().sectorSize)
        Raise(COMMON_HERE, Err::InvalidPartitionSize);
    uint64_t total = 0;
    for (uint32_t c = 0; c < stream.ChunkCount(); ++c) {
        stream.LoadChunk(c);
        // Records ascend within a chunk, so testing the last one covers them all.
        if (stream.Records() && stream.RecordSector(stream.Records() - 1) >= target.SectorCount())
            throw Error(COMMON_HERE, Err::InvalidPartitionSize,
                        "Invalid partition size: saved disk sectors lie beyond the end of the "
                        "target disk");
        total += stream.Records();
    }
    return total;
}

void RestoreDiskSectors(DiskInputStream& stream, Fdisk::SimpleDisk& target,
                        const std::atomic<uint8_t>* cancel, const ProgressFunction& progress) {
    const uint32_t b = stream.Header().sectorSize;
    // Every chunk decodes and every saved sector lies on the target before
    // anything is written.
    const uint64_t total = CheckDiskSectorsTarget(stream, target);
    if (progress) progress(0, total);
    // Room for a full chunk is enough, since a run is never joined across two chunks.
    SectorBuffer buffer(size_t(stream.Header().recordsPerChunk) * b, b);
    uint64_t done = 0;
    for (uint32_t c = 0; c < stream.ChunkCount(); ++c) {
        stream.LoadChunk(c);
        uint32_t i = 0;
        while (i < stream.Records()) {
            const uint64_t first = stream.RecordSector(i);
            uint32_t n = 0;
            // Gathers records with consecutive sector numbers into one write: sectors 5, 6, 7 and
            // 20 become a write of three sectors at 5 and one of a single sector at 20. The first
            // record always matches itself, so n is at least 1 and the outer loop advances.
            while (i + n < stream.Records() && stream.RecordSector(i + n) == first + n) {
                std::memcpy(buffer.Data() + size_t(n) * b, stream.RecordData(i + n), b);
                ++n;
            }
            WriteRun(target, first, buffer.Data(), n);
            i += n;
            // Checked between runs, so a cancel leaves the runs written so far on the target.
            if (Cancelled(cancel)) Raise(COMMON_HERE, Err::Cancelled);
        }
        done += stream.Records();
        if (progress) progress(done, total);
    }
}

}  // namespace resizer
