/*
 * Turns sector writes into stored chunks. Put cuts a write at chunk borders and fills one open
 * ChunkJob with a presence bitmap and the sectors of its marked units; Flush moves the job into
 * the compress queue, whose stage feeds the write queue. The stages fill map_ and hashes_ through
 * pointers in the job, so both arrays must stay in place until Finish has ended the queues and
 * writes the tail from them. DiskOutputStream uses no queue: it gathers numbered sector records,
 * encodes and writes a full buffer itself and lists the positions in its own tail.
 */
#include "resizer/backup/output_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "processor/byte_order.h"
#include "processor/mutex.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/stream_wrapper.h"

namespace resizer {

namespace {

// Writes a whole block at the stream's position under the medium's lock.
PositionPair WriteBlock(StreamWrapper& stream, const std::vector<uint8_t>& bytes) {
    if (bytes.size() > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: stream tail block too large");
    auto lock = Processor::ScopedLock::LockIfSet(stream.CurrentLock());
    // The position is read under the same lock as the write and before it, so it names the block's
    // first byte. An empty block gives a pair of size 0 and writes nothing.
    PositionPair pair{stream.Position(), uint32_t(bytes.size())};
    if (!bytes.empty()) {
        uint32_t written = 0;
        stream.Write(bytes.data(), uint32_t(bytes.size()), written);
    }
    return pair;
}

void CheckCodec(int codec) {
    if (codec < 0 || codec > 11)
        RaiseInternal(
            COMMON_HERE,
            "Internal error: unknown compression algorithm in EncodeCompressionAlgorithm");
}

}  // namespace

std::unique_ptr<FreshLayout> FreshLayout::ForVolume(uint32_t sector_size, uint32_t sectors_per_unit,
                                                    uint32_t units_per_chunk, uint64_t sectors,
                                                    bool keep_hashes) {
    const uint64_t chunk = uint64_t(sectors_per_unit) * units_per_chunk;
    if (sector_size == 0 || chunk == 0)
        RaiseInternal(COMMON_HERE, "Internal error: invalid stream geometry");
    // Rounds up without a sum that could overflow. With 8 sectors per unit and 64 units per chunk
    // a chunk has 512 sectors, so 1000 sectors give 1 + 1 = 2 chunks and 1024 give exactly 2.
    const uint64_t chunks = sectors / chunk + (sectors % chunk != 0);
    if (chunks > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: volume too large for the stream");
    return std::make_unique<FreshLayout>(sector_size, sectors_per_unit, units_per_chunk,
                                         uint32_t(chunks), 0, keep_hashes);
}

OutputStream::OutputStream(StreamWrapper* stream, int codec, PreviousBackup& layout,
                           uint32_t workers)
    : stream_(stream),
      codec_(codec),
      b_(layout.SectorSize()),
      s_(layout.SectorsPerUnit()),
      u_(layout.UnitsPerChunk()),
      n_(layout.ChunkCount()),
      f_(layout.FirstSectorOffset()) {
    CheckCodec(codec);
    const uint64_t chunk_bytes = ChunkSectors() * b_;
    // The last test wants the first sector offset to lie inside the chunks. With no chunks the
    // added 1 lets an offset of 0 through and refuses a larger one.
    if (!stream_ || b_ == 0 || s_ == 0 || u_ == 0 || chunk_bytes > UINT32_MAX / 2 ||
        uint64_t(f_) >= uint64_t(n_) * ChunkSectors() + (n_ == 0))
        RaiseInternal(COMMON_HERE, "Internal error: invalid stream geometry");
    bitmap_bytes_ = (u_ + 7) / 8;
    map_ = layout.TakeChunkMap();
    hashes_ = layout.TakeHashes();
    // Jobs point into these arrays by chunk number, so a short array would send a worker past its
    // end.
    if (map_.size() != n_ || (!hashes_.empty() && hashes_.size() != size_t(n_) * 16))
        RaiseInternal(COMMON_HERE, "Internal error: layout arrays do not match the geometry");
    keeps_hashes_ = !hashes_.empty();
    if (keeps_hashes_) present_.Init(n_);
    handed_.Init(n_);
    const uint64_t total = uint64_t(n_) * ChunkSectors();
    // Callers number sectors from f_ sectors into the first chunk: with 1024 sectors in the chunks
    // and f_ = 3, the last number is 1020.
    SetUp(b_, total > f_ ? total - f_ - 1 : 0, Fdisk::Geometry());
    // The chunks in flight are bounded by the memory budget: see
    // PipelineShape for what is out at once.
    const uint32_t data_bytes = uint32_t(ChunkSectors() * b_);
    // The 4 extra bytes leave room for the checksum of the store-only stage, so appending it does
    // not make the pooled buffer grow.
    const uint64_t unencoded = uint64_t(bitmap_bytes_) + data_bytes + 4;
    const uint64_t stored =
        codec_ == 0 ? unencoded
                    : uint64_t(bitmap_bytes_) + CreateEncoder(codec_)->Bound(data_bytes);
    shape_ = ShapePipeline(unencoded, stored, workers, ChunksPerTake(keeps_hashes_),
                           resizer::QueueDepth(b_, s_, u_), ChunkMemoryBudget());
    depth_ = shape_.write_ring;
    write_queue_ = std::make_unique<JobQueue>(std::make_unique<WriteThread>(stream_), depth_);
    std::unique_ptr<JobQueue::Thread> compress;
    if (codec_ == 0)
        compress = std::make_unique<DoNotCompressThread>(bitmap_bytes_, write_queue_.get(),
                                                         keeps_hashes_, shape_.take);
    else
        compress = std::make_unique<CompressThread>(bitmap_bytes_, codec_, write_queue_.get(),
                                                    keeps_hashes_, shape_.take);
    compress_queue_ =
        std::make_unique<JobQueue>(std::move(compress), shape_.ring, true, shape_.workers);
    // As many buffers as can be out at once: the ring and every worker's
    // take.
    pool_ =
        std::make_unique<ChunkBufferPool>(size_t(unencoded), bitmap_bytes_,
                                          size_t(compress_queue_->Depth()) + 2 +
                                              size_t(compress_queue_->WorkerCount()) * shape_.take);
}

OutputStream::~OutputStream() {
    // The compress workers push into the write queue, so they have to end while it still exists.
    if (compress_queue_) compress_queue_->Finish(false);
    if (write_queue_) write_queue_->Finish(false);
}

void OutputStream::StartJob() {
    job_ = std::make_unique<ChunkJob>();
    // The stages store their results through these pointers without a lock. That works because no
    // two jobs share a chunk: CheckFresh refuses to open one a second time.
    job_->entry = &map_[size_t(chunk_)];
    job_->hash = keeps_hashes_ ? &hashes_[size_t(chunk_) * 16] : nullptr;
    // One allocation carries the chunk through every stage; the store-only
    // stage appends its Adler-32 in place. The unit data starts a page, so
    // the workers read into it directly.
    job_->content = pool_->Take();
    job_->pool = pool_.get();
    job_->written = &written_;
    job_->content.resize(bitmap_bytes_);
    std::memset(job_->content.data(), 0, bitmap_bytes_);
    // Set even if the hash later proves equal to the base's: the base's entry then stays in map_
    // and still belongs in the tail.
    if (keeps_hashes_) present_.Assign(chunk_, true);
}

void OutputStream::AppendZeros(uint64_t sectors) {
    const size_t at = job_->content.size();
    job_->content.resize(at + size_t(sectors) * b_);
    // The storage may come from an earlier chunk, so the zeros are written out and not left to
    // resize.
    std::memset(job_->content.data() + at, 0, size_t(sectors) * b_);
}

// Takes sectors counted within the chunk, with from below to. With 8 sectors per unit, 6 to 17
// covers units 0 to (17 - 1) / 8 = 2 and sets bits 0, 1 and 2.
void OutputStream::MarkUnits(uint64_t from, uint64_t to) {
    for (uint64_t u = from / s_; u <= (to - 1) / s_; ++u)
        job_->content[size_t(u / 8)] |= uint8_t(1u << (u % 8));
}

void OutputStream::CheckFresh(uint64_t x, uint64_t count) const {
    const uint64_t chunk_sectors = ChunkSectors();
    const uint64_t first = x / chunk_sectors, last = (x + count - 1) / chunk_sectors;
    bool taken = false;
    // The open chunk is not in handed_ yet, so it is tested apart. With fill_ at 100, a write at
    // chunk sector 100 passes and one at 99 raises. A write that starts in an earlier chunk and
    // reaches the open one raises too, since Put would flush the open chunk first and then have to
    // start it again.
    if (job_ && first == chunk_)
        taken = x % chunk_sectors < fill_;
    else
        taken = handed_.Test(first) || (job_ && chunk_ > first && chunk_ <= last);
    if (!taken && last > first) taken = handed_.FindSet(first + 1, 0, last + 1) != Bitmap::kNone;
    if (taken)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to overwrite sector in OutputStream");
}

void OutputStream::Flush() {
    if (!job_) return;
    handed_.Assign(chunk_, true);
    // Only the unit in progress is filled out; later units keep a clear bit and take no bytes.
    // With 8 sectors per unit and fill_ at 21, 3 sectors of zeros are added.
    if (fill_ % s_) AppendZeros(s_ - fill_ % s_);
    fill_ = 0;
    std::unique_ptr<ChunkJob> job = std::move(job_);
    try {
        compress_queue_->Push(std::move(job));
    } catch (...) {
        // The job is lost and its map entry may never be filled, so Put takes no more writes after
        // this.
        failed_ = true;
        throw;
    }
}

Common::Error OutputStream::IoOp(int op, uint64_t first, void* buffer, uint64_t count) {
    if (op != kWrite)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to read from OutputStream");
    // A null buffer is a write of zeros: Put marks the units present but leaves the sectors out of
    // sectors_written_, so Drain does not wait for them.
    Put(first, count, static_cast<const uint8_t*>(buffer), nullptr);
    return Common::Error();
}

void OutputStream::Defer(uint64_t first, uint64_t count, ChunkReader& reader) {
    if (reader.SectorSize() != b_)
        RaiseInternal(COMMON_HERE, "Internal error: invalid stream geometry");
    Put(first, count, nullptr, &reader);
}

void OutputStream::Put(uint64_t first, uint64_t count, const uint8_t* data, ChunkReader* reader) {
    if (count == 0) return;
    if (failed_ || finished_) {
        Common::Error stored = compress_queue_->StoredError();
        if (stored.Failed()) throw Error(stored);
        RaiseInternal(COMMON_HERE, "Internal error: OutputStream is closed");
    }
    const uint64_t total = uint64_t(n_) * ChunkSectors();
    uint64_t x = first + f_;
    // The count is compared with the room left and not added to x, so a huge value cannot wrap
    // around and pass.
    if (first > total || x > total || count > total - x)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to write outside OutputStream");
    // Writes go forward within a chunk, and a chunk already handed on is
    // never started again (its map entry and hash would be replaced by a
    // chunk holding only the later sectors). Chunks themselves may come in
    // any order, as a snapshot that needs an area freed first asks.
    CheckFresh(x, count);
    const uint64_t chunk_sectors = ChunkSectors();
    while (count > 0) {
        const uint64_t c = x / chunk_sectors;
        if (c != chunk_ || !job_) {
            if (c != chunk_) Flush();
            chunk_ = c;
        }
        const uint64_t o = x % chunk_sectors;
        if (!job_) {
            fill_ = 0;
            StartJob();
        }
        // The unit holding the fill point is completed with zeros; units
        // wholly inside the gap stay absent; the unit holding o starts with
        // zeros up to o.
        if (fill_ % s_) {
            const uint64_t end = std::min(o, (fill_ / s_ + 1) * s_);
            AppendZeros(end - fill_);
            fill_ = end;
        }
        if (o > fill_ && o % s_) {
            const uint64_t start = std::max(fill_, o / s_ * s_);
            MarkUnits(start, start + 1);
            AppendZeros(o - start);
        }
        const uint64_t m = std::min(count, chunk_sectors - o);
        MarkUnits(o, o + m);
        if (data || reader) {
            // The job and the stream count the same sectors, so the sum reported by the pipeline
            // can reach sectors_written_ exactly, which is what Drain waits for.
            job_->sectors += m;
            sectors_written_ += m;
        }
        if (data) {
            const size_t at = job_->content.size();
            job_->content.resize(at + size_t(m) * b_);
            std::memcpy(job_->content.data() + at, data, size_t(m) * b_);
        } else if (reader) {
            // The worker that takes the chunk reads these sectors into place.
            const size_t at = job_->content.size();
            job_->content.resize(at + size_t(m) * b_);
            // Only the pointer is kept, so the reader has to stay alive until a worker has made
            // the reads of this chunk.
            job_->reader = reader;
            // x - f_ goes back to the caller's numbering: a write at 10 with f_ = 3 has x = 13 and
            // is read from sector 10.
            job_->reads.push_back(PendingRead{at, x - f_, m});
        } else {
            AppendZeros(m);
        }
        fill_ = o + m;
        x += m;
        count -= m;
        if (data) data += size_t(m) * b_;
        if (fill_ == chunk_sectors) {
            Flush();
            chunk_ = c + 1;
        }
    }
}

void OutputStream::KeepUnchangedChunks(Fdisk::SimpleDisk& source, uint64_t first_block,
                                       Bitmap& used, const Bitmap& unchanged,
                                       const std::vector<std::pair<uint64_t, uint64_t>>& written) {
    // present_ is sized only when hashes are kept, so without them no chunk can be marked as kept.
    if (unchanged.Size() == 0 || !keeps_hashes_) return;
    const uint64_t chunk_sectors = ChunkSectors();
    const uint64_t u0 = (first_block + f_) / s_;
    const uint64_t blocks = used.Size();
    for (uint64_t c = u0 / u_; c < n_; ++c) {
        if (map_[size_t(c)].size == 0) continue;
        const uint64_t unit_first = c * u_;
        // Block i is stream unit u0 + i. With u0 = 100 and 64 units per chunk, the loop starts at
        // chunk 1 (units 64 to 127), which holds blocks 0 to 27; chunk 2 holds blocks 28 to 91.
        const uint64_t from = unit_first > u0 ? unit_first - u0 : 0;
        const uint64_t to = std::min(blocks, unit_first + u_ - u0);
        if (from >= to) {
            if (unit_first >= u0 + blocks) break;
            continue;
        }
        const uint64_t used_count = used.CountSet(from, to);
        // A chunk without used blocks is not kept: its bit in present_ stays clear, and Finish
        // empties its entry unless the copy writes into it.
        if (used_count == 0) continue;
        bool all_unchanged = true;
        for (uint64_t i = used.FindSet(from, 0, to); i != Bitmap::kNone && i < to;
             i = used.FindSet(i + 1, 0, to)) {
            if (!unchanged.Test(i)) {
                all_unchanged = false;
                break;
            }
        }
        if (!all_unchanged) continue;
        // A chunk the copy writes into (a region that ends off the chunk
        // grid) is left to the copy whole.
        const uint64_t lo = c * chunk_sectors, hi = lo + chunk_sectors;
        bool touched = false;
        for (const auto& [begin, end] : written)
            if (begin < end && begin + f_ < hi && end + f_ > lo) touched = true;
        if (touched) continue;
        present_.Assign(c, true);
        handed_.Assign(c, true);  // a write into it now raises
        for (uint64_t i = from; i < to;) {
            if (!used.Test(i)) {
                ++i;
                continue;
            }
            uint64_t j = i;
            while (j < to && used.Test(j)) ++j;
            // A run of used blocks is reported in one call. The runs are found from the bits in
            // used, so those are cleared only after the loop.
            Common::Error e = source.IoOp(kRead, first_block + i * s_, nullptr, (j - i) * s_);
            if (e.Failed()) throw Error(e);
            i = j;
        }
        used.SetRange(from, to, false);
    }
}

void OutputStream::Drain(const std::function<void(uint64_t)>& rose) {
    if (finished_) RaiseInternal(COMMON_HERE, "Internal error: OutputStream is closed");
    Flush();
    // A stage that failed counts no more: the wait is bounded, so that the
    // failure is seen and raised by Finish.
    constexpr std::chrono::milliseconds kLook(200);
    uint64_t seen = written_.Count();
    while (seen < sectors_written_) {
        const uint64_t now = written_.WaitPast(seen, kLook);
        if (now > seen) {
            seen = now;
            if (rose) rose(seen);
            continue;
        }
        // Looked at only after a wait without a rise, so progress made before a failure is still
        // reported.
        if (compress_queue_->StoredError().Failed() || write_queue_->StoredError().Failed()) return;
    }
    // The last chunks may have reached the archive before the drain began,
    // with no rise left to see: the caller hears the end all the same.
    if (rose) rose(seen);
}

StreamPositions OutputStream::Finish(const AuxiliaryMaps& auxiliary) {
    if (finished_) RaiseInternal(COMMON_HERE, "Internal error: OutputStream is closed");
    CheckCodec(codec_);
    Flush();
    // Set before the queues end, so a Finish that raises cannot be tried again.
    finished_ = true;
    // The compress stage still pushes into the write queue, so it ends first. Once both have
    // ended, no worker touches map_ or hashes_, and the code below can change them without a lock.
    compress_queue_->Finish(true);
    write_queue_->Finish(true);
    uint64_t present = 0;
    if (keeps_hashes_) {
        for (uint32_t c = 0; c < n_; ++c) {
            if (!present_.Test(c)) {
                map_[c] = ChunkMapEntry();
                continue;
            }
            if (map_[c].size == 0)
                RaiseInternal(COMMON_HERE, "Internal error: inconsistent chunk bitmap");
            // Packs the hashes in chunk order: with chunks 0, 2 and 3 present, hash 2 moves to
            // slot 1 and hash 3 to slot 2. present never exceeds c, so no hash still to be moved
            // is overwritten.
            std::memmove(&hashes_[size_t(present) * 16], &hashes_[size_t(c) * 16], 16);
            ++present;
        }
    }
    // An entry's index is its chunk number, so only empty entries at the end can go: sizes 5, 0,
    // 7, 0, 0 leave 3 entries, the hole included.
    uint32_t kept = n_;
    while (kept > 0 && map_[kept - 1].size == 0) --kept;
    std::vector<ChunkMapEntry> entries(map_.begin(), map_.begin() + kept);
    StreamHeader header;
    header.sectorSize = b_;
    header.sectorsPerUnit = s_;
    header.unitsPerChunk = u_;
    header.firstSectorOffset = f_;
    header.chunkCount = kept;
    header.storeOnly = codec_ == 0;
    StreamPositions out;
    out.map = WriteBlock(*stream_, EncodeStreamTail(header, entries, codec_));
    if (present > 0) {
        if (present > UINT32_MAX / 16)
            RaiseInternal(COMMON_HERE, "Internal error: hash block too large");
        hashes_.resize(size_t(present) * 16);
        out.hashes = WriteBlock(*stream_, hashes_);
    }
    if (BitmapBytes::CountSet(auxiliary.bitmap.data(), 0, uint64_t(auxiliary.bitmap.size()) * 8))
        out.auxiliary = WriteBlock(*stream_, EncodeAuxiliaryMaps(auxiliary));
    return out;
}

DiskOutputStream::DiskOutputStream(StreamWrapper* stream, uint32_t sector_size, uint32_t chunk_size,
                                   int codec, uint32_t max_chunks, uint64_t highest_sector)
    : stream_(stream), codec_(codec), max_chunks_(max_chunks) {
    CheckCodec(codec);
    if (!stream_ || sector_size == 0 || sector_size > (1u << 20))
        RaiseInternal(COMMON_HERE, "Internal error: invalid disk stream geometry");
    header_.sectorSize = sector_size;
    // A chunk_size below one sector still gives one record; 65536 bytes with 512-byte sectors give
    // 128.
    header_.recordsPerChunk = std::max<uint32_t>(1, chunk_size / sector_size);
    header_.storeOnly = codec == 0;
    header_.wideSectors = highest_sector > UINT32_MAX;
    // This limit lets StoreChunk multiply records by record size in 32 bits.
    if (uint64_t(header_.recordsPerChunk) * header_.RecordBytes() > UINT32_MAX / 2)
        RaiseInternal(COMMON_HERE, "Internal error: invalid disk stream geometry");
    encoder_ = CreateEncoder(codec);
    buffer_.resize(size_t(header_.recordsPerChunk) * header_.RecordBytes());
}

// Sectors still in the buffer are dropped: without Finish neither they nor the tail reach the
// archive.
DiskOutputStream::~DiskOutputStream() = default;

// Sectors must rise from call to call. Gaps are allowed and simply have no record, as a record
// carries its own sector number.
void DiskOutputStream::Write(uint64_t sector, uint64_t count, const void* data) {
    if (sector < next_allowed_)
        RaiseInternal(COMMON_HERE, "Internal error: attempt to seek in DiskOutputStream backward");
    if (count > UINT64_MAX - sector) RaiseInternal(COMMON_HERE, "Internal error: too many sectors");
    next_allowed_ = sector + count;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t record = header_.RecordBytes();
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t s = sector + k;
        if (records_ == 0) first_in_buffer_ = s;
        uint8_t* r = &buffer_[size_t(records_) * record];
        if (header_.wideSectors) {
            Processor::Bytes::PutLe64(r, s);
        } else {
            if (s > UINT32_MAX)
                RaiseInternal(COMMON_HERE, "Internal error: sector number does not fit");
            Processor::Bytes::PutLe32(r, uint32_t(s));
        }
        // The sector is placed from the record's end, so the copy is the same for both widths of
        // the number in front.
        std::memcpy(r + record - header_.sectorSize, bytes + size_t(k) * header_.sectorSize,
                    header_.sectorSize);
        if (++records_ == header_.recordsPerChunk) StoreChunk();
    }
}

void DiskOutputStream::StoreChunk() {
    if (records_ == 0) return;
    if (index_.size() >= max_chunks_)
        RaiseInternal(COMMON_HERE, "Internal error: too many sectors");
    const uint32_t length = records_ * header_.RecordBytes();
    // Sized for the encoder's worst case first, then cut to the length Transform returns, so that
    // only encoded bytes are stored.
    encoded_.resize(encoder_->Bound(length));
    encoded_.resize(
        encoder_->Transform(buffer_.data(), length, encoded_.data(), uint32_t(encoded_.size())));
    PositionPair at = WriteBlock(*stream_, encoded_);
    index_.push_back(DiskChunkEntry{at.position, at.size, first_in_buffer_});
    running_end_ = at.position + at.size;
    stream_->Pad();
    records_ = 0;
}

PositionPair DiskOutputStream::Finish() {
    // Stores the last, partly filled buffer. If no sector was written this does nothing, and the
    // tail has an empty index.
    StoreChunk();
    header_.chunkCount = uint32_t(index_.size());
    return WriteBlock(*stream_, EncodeDiskTail(header_, index_, codec_));
}

}  // namespace resizer
