/*
 * Copies volumes and disk ranges into an archive stream and keeps the list of items that describe
 * them. The backup calls run under Guarded, which turns exceptions into returned errors, and
 * Noted, which remembers the first failure so that Close writes no end after one. A volume is seen
 * at sector 0 of its snapshot, analysed again if its description is stale, given a layout and
 * copied by CopyVolumeStream. Its item is added only after the copy has finished, with the
 * positions the stream returned.
 */
#include "resizer/backup/image_builder.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "file/bitmap.h"
#include "processor/mutex.h"
#include "processor/random.h"
#include "processor/utilities_time.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/number_array.h"
#include "resizer/backup/pipeline_threads.h"
#include "resizer/fs_operation.h"
#include "resizer/sector_buffer.h"

namespace resizer {

namespace {

// A null flag means the work cannot be cancelled. The relaxed load is enough because the flag
// publishes no other data.
void CheckCancel(const std::atomic<uint8_t>* cancel) {
    if (cancel && cancel->load(std::memory_order_relaxed)) Raise(COMMON_HERE, Err::Cancelled);
}

void ReadFrom(Fdisk::SimpleDisk& source, uint64_t first, uint64_t count, void* buffer) {
    Common::Error e = source.IoOp(Fdisk::SimpleDisk::kRead, first, buffer, count);
    if (e.Failed()) RaiseWithCause(COMMON_HERE, Err::ReadError, e);
}

// Unlike ReadFrom, this passes the stream's error on as it is, so its code is not replaced by a
// general one.
void WriteTo(OutputStream& out, uint64_t first, uint64_t count, void* buffer) {
    Common::Error e = out.IoOp(Fdisk::SimpleDisk::kWrite, first, buffer, count);
    if (e.Failed()) throw Error(e);
}

// Progress in sectors: (0, total) first, then each time the position
// passes the next hundredth. The position is the smaller of the sectors
// handed to the stream and those its pipeline is done with (a stream that
// writes on the caller's thread has nothing in flight): handed alone, it
// runs the pipeline's depth ahead of the archive and stands still while
// the pipeline drains.
class Progress {
public:
    // The function is kept by reference and must outlive this object. The step is at least 1, so a
    // total below 100 does not lead to a division by zero in Show.
    Progress(const ProgressFunction& f, uint64_t total, const OutputStream* out = nullptr)
        : f_(f), out_(out), total_(total) {
        step_ = std::max<uint64_t>(1, total / 100);
        if (f_) f_(0, total_);
    }
    void Advance(uint64_t n) {
        done_ += n;
        Show(out_ ? out_->SectorsDone() : done_);
    }
    // The pipeline's count as it rises while the stream drains.
    void Show(uint64_t written) {
        // With a total of 1000 the step is 10: position 25 is reported and moves next_ to 30, 27
        // stays silent, 30 is reported. Positions not above the last one shown are dropped, so the
        // reported value never goes back.
        const uint64_t position = std::min(done_, written);
        // The end is always told, whatever step it falls in.
        if (f_ && position > shown_ && (position >= next_ || position == total_)) {
            f_(position, total_);
            shown_ = position;
            next_ = (position / step_ + 1) * step_;
        }
    }
    // The sectors handed to the stream.
    uint64_t Done() const { return done_; }

private:
    const ProgressFunction& f_;
    const OutputStream* out_;
    uint64_t total_;
    uint64_t step_;
    uint64_t done_ = 0;
    uint64_t shown_ = 0;
    uint64_t next_ = 0;
};

// Exceptions other than these two kinds pass through to the caller.
template <class F>
Common::Error Guarded(F&& f) {
    try {
        NewHandlerScope scope;
        f();
    } catch (const Common::Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return NotEnoughMemory();
    }
    return Common::Error();
}

// The layout's auxiliary maps as the processor takes them, and back.
void SplitAuxiliary(const AuxiliaryMaps& maps, Bitmap& bitmap, std::vector<uint8_t>& list) {
    // The stored bitmap is counted in bytes, the processor's in bits. The records are laid end to
    // end in the list, in the order of the set bits they belong to.
    bitmap.Init(uint64_t(maps.bitmap.size()) * 8);
    if (!maps.bitmap.empty()) std::memcpy(bitmap.Data(), maps.bitmap.data(), maps.bitmap.size());
    list.clear();
    for (const auto& r : maps.records) list.insert(list.end(), r.begin(), r.end());
}

// The list must hold 16 bytes for each set bit. The bitmap is cut behind the byte of its highest
// set bit: with bits 3 and 17 set it keeps 17 / 8 + 1 = 3 bytes and the list must be 32 bytes
// long. Without a set bit the result is empty.
AuxiliaryMaps JoinAuxiliary(const Bitmap& bitmap, const std::vector<uint8_t>& list) {
    AuxiliaryMaps maps;
    const uint64_t set = bitmap.Size() ? bitmap.CountSet(0) : 0;
    if (set == 0) return maps;
    if (list.size() != set * 16)
        RaiseInternal(COMMON_HERE, "Internal error: auxiliary list does not match its bitmap");
    // This is the lowest set bit, where the walk starts; highest ends on the top one.
    const uint64_t last = bitmap.FindSet(0, 0);
    uint64_t highest = last;
    for (uint64_t i = last; i != Bitmap::kNone; i = bitmap.FindSet(i + 1, 0)) highest = i;
    maps.bitmap.assign(bitmap.Data(), bitmap.Data() + size_t(highest / 8 + 1));
    for (size_t k = 0; k < list.size(); k += 16)
        maps.records.emplace_back(list.begin() + k, list.begin() + k + 16);
    return maps;
}

// The snapshot's reads on the stream's workers, under the medium's lock
// where one is set.
class SnapshotChunkReader final : public ChunkReader {
public:
    // A source that takes reads from several threads at once is read by
    // every worker together (each into its own buffer); any other one
    // reads one at a time.
    SnapshotChunkReader(snapshot_volume& source, Processor::Mutex* media)
        : source_(source), media_(media), parallel_(source.ParallelReads()) {
        mutex_.Init();
    }
    ~SnapshotChunkReader() override { mutex_.Destroy(); }
    SnapshotChunkReader(const SnapshotChunkReader&) = delete;
    SnapshotChunkReader& operator=(const SnapshotChunkReader&) = delete;
    uint32_t SectorSize() const override { return source_.SectorSize(); }
    bool ReadsInParallel() const override { return parallel_; }
    void Read(uint64_t first, uint8_t* to, uint64_t count) override {
        // The reader's own mutex is taken before the medium's lock, and by each worker in that
        // order, so two workers cannot block each other here. A parallel source skips the first
        // but still honours the second.
        auto one = Processor::ScopedLock::LockIfSet(parallel_ ? nullptr : &mutex_);
        auto lock = Processor::ScopedLock::LockIfSet(media_);
        ReadSnapshot(source_, first, to, count);
    }

private:
    snapshot_volume& source_;
    Processor::Mutex* media_;
    const bool parallel_;
    Processor::Mutex mutex_;
};

// The copy of one volume, already placed on the source at sector 0.
VolumeBackupResult CopyVolumeStream(snapshot_volume& source, const VolumeInfo& w, bool has_fs,
                                    StreamWrapper& stream, const VolumeBackupOptions& options,
                                    std::unique_ptr<PreviousBackup> layout) {
    // Works in a fixed order: find the areas to copy, prepare the snapshot, settle the layout and
    // the auxiliary maps, start the snapshot, then copy the regions and after them the blocks. The
    // number of sectors copied is checked against the count made beforehand before the stream is
    // finished.
    VolumeBackupResult result;
    const uint64_t sectors = w.partitionSectors;
    if (sectors == 0) Raise(COMMON_HERE, Err::InvalidPartitionSize);
    const uint32_t b = w.sectorSize ? w.sectorSize : source.SectorSize();
    if (b == 0) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");

    // The area to copy: regions, then blocks from the first block sector.
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    Bitmap used;
    uint64_t first_block = 0, block_size = 1, block_count = 0;
    bool have_bitmap = false;
    if (has_fs) {
        NumberArray list;
        VolumeInfo described;
        GetBackupMaps(w, options.fullMaps, list, used, described);
        block_size = w.sectorsPerBlock ? w.sectorsPerBlock : described.sectorsPerBlock;
        block_size = std::max<uint64_t>(1, block_size);
        // The list holds start and end pairs; an odd last number is the first block sector. For 0,
        // 32, 40, 48, 64 the regions are [0, 32) and [40, 48) and the blocks start at 64. Without
        // the 64 they would start at 48, the end of the last region.
        for (uint64_t i = 0; i + 1 < list.Count(); i += 2) {
            const uint64_t a = list.Get(i), e = list.Get(i + 1);
            // Regions must be ascending and must not overlap, since the copy walks them once from
            // front to back and measures the gaps between them.
            if (e < a || e > sectors || (!regions.empty() && a < regions.back().second))
                RaiseInternal(COMMON_HERE, "Internal error: invalid region list");
            if (e > a) regions.push_back({a, e});
        }
        first_block = list.Count() % 2 ? list.Get(list.Count() - 1)
                                       : (regions.empty() ? 0 : regions.back().second);
        if (first_block > sectors || (!regions.empty() && first_block < regions.back().second))
            RaiseInternal(COMMON_HERE, "Internal error: invalid block map");
        // Blocks that start past the volume must be unused; the last one
        // inside is clipped at the copy.
        const uint64_t inside = (sectors - first_block + block_size - 1) / block_size;
        // Rounding up counts a last block that lies only partly inside. With 1000 sectors, first
        // block sector 100 and blocks of 8, inside is 113, and block 112 starts at 996 with 4
        // sectors left.
        block_count = used.Size();
        if (block_count > inside) {
            if (used.FindSet(inside, 0) != Bitmap::kNone)
                RaiseInternal(COMMON_HERE, "Internal error: invalid block map");
            block_count = inside;
        }
        have_bitmap = true;
    } else {
        // Without a file system the source's granularity serves as block size and the blocks cover
        // the volume from sector 0. No bitmap exists, so each block counts as used.
        block_size = std::max<uint32_t>(1, source.Granularity());
        block_count = sectors / block_size + (sectors % block_size != 0);
    }
    result.stored = w;
    if (!has_fs) result.stored.type = kFsNone;
    result.notAligned = options.notAligned || !has_fs;

    // The source learns the block area before StartCopy. A null bitmap stands for a copy of all
    // blocks.
    if (!source.Prepare(first_block, uint32_t(block_size), block_count,
                        have_bitmap ? &used : nullptr))
        Raise(COMMON_HERE, Err::SnapshotFailed);
    if (!layout)
        layout =
            CreateFreshLayout(w, options.chunkBytes, result.notAligned, options.imageType != 0);
    const uint32_t s = layout->SectorsPerUnit();
    const uint64_t f_offset = layout->FirstSectorOffset();
    const uint64_t chunk_sectors = uint64_t(s) * layout->UnitsPerChunk();

    // The processor compares the base's auxiliary maps with the volume.
    AuxiliaryMaps new_auxiliary;
    Bitmap unchanged;
    // The base's maps are taken out of the layout while it still exists. The processor gets them
    // as a bitmap and a flat list, and the same two objects are then joined into the maps that
    // Finish stores.
    if (has_fs && options.auxiliaryMaps && options.imageType != 0) {
        Bitmap items;
        std::vector<uint8_t> list;
        SplitAuxiliary(layout->TakeAuxiliaryMaps(), items, list);
        GetAuxiliaryMapsOf(w, items, list, unchanged);
        new_auxiliary = JoinAuxiliary(items, list);
    }

    if (!source.StartCopy()) Raise(COMMON_HERE, Err::SnapshotFailed);
    // A source that may be read off the copy's thread is read by the
    // stream's workers, straight into their chunks, while the copy goes on
    // (declared first: the stream's workers end before it goes).
    std::unique_ptr<SnapshotChunkReader> reader;
    // The sector sizes must agree because the workers read straight into chunks that are measured
    // in the layout's sectors.
    if (source.ReadsOffThread() && source.SectorSize() == layout->SectorSize())
        reader = std::make_unique<SnapshotChunkReader>(source, options.mediaLock);
    OutputStream out(&stream, options.codec, *layout, options.workers);
    layout.reset();
    // Kept chunks are counted in units of S sectors from the first block:
    // only when a block is one unit and the blocks start on a unit do the
    // bitmap's blocks line up with the chunks. Otherwise a block would
    // straddle a kept chunk and a copied one and lose its tail.
    if (unchanged.Size() && have_bitmap && block_size == s && (first_block + f_offset) % s == 0)
        out.KeepUnchangedChunks(source, first_block, used, unchanged, regions);

    // The sectors are counted after the call above, so that anything it takes out of the regions
    // or the bitmap is not expected by the check at the end.
    uint64_t total = 0;
    for (auto [a, e] : regions) total += e - a;
    auto block_sectors = [&](uint64_t i) {
        const uint64_t at = first_block + i * block_size;
        return std::min(block_size, sectors - at);
    };
    if (have_bitmap) {
        // Used blocks are first counted in full, then the part of the last block that lies past
        // the volume is taken off. If that block has 4 of its 8 sectors inside, the total drops by
        // 4.
        total += used.CountSet(0, block_count) * block_size;
        if (block_count && used.Test(block_count - 1))
            total -= block_size - block_sectors(block_count - 1);
    } else {
        total += sectors - first_block;
    }
    Progress progress(options.progress, total, &out);

    // Large sequential pieces: a whole chunk per transfer where the source
    // allows it.
    const uint64_t blocks_per_chunk = std::max<uint64_t>(1, chunk_sectors / block_size);
    // A piece is counted in whole blocks and limited by both the chunk and the source's transfer
    // size. With chunks of 512 sectors, blocks of 8 and a transfer of 131072 bytes at 512 bytes
    // per sector, 64 blocks shrink to 32, a piece of 256 sectors. A transfer smaller than one
    // block gives 0 and is refused.
    uint64_t t = blocks_per_chunk;
    const uint64_t largest = uint64_t(source.LargestTransfer()) / b / block_size;
    if (largest < t) t = largest;
    if (t == 0) RaiseInternal(COMMON_HERE, "Internal error: shared memory buffer is too small");
    const uint64_t piece = t * block_size;
    uint8_t* buffer = source.TransferBuffer(size_t(piece * b));
    // Declared outside the condition because buffer may point into it for the rest of the copy.
    SectorBuffer own;
    if (!buffer) {
        own.Allocate(size_t(piece * b), b);
        buffer = own.Data();
    }
    const std::atomic<uint8_t>* cancel = w.cancelFlag;
    // The one path by which data reaches the stream, so progress and cancel are handled here for
    // regions and blocks alike. With a reader the piece is only registered, and a worker reads it
    // later.
    auto copy_piece = [&](uint64_t first, uint64_t n) {
        if (reader) {
            out.Defer(first, n, *reader);
            progress.Advance(n);
            CheckCancel(cancel);
            return;
        }
        {
            // The lock covers the read alone and is released before the write. The builder passes
            // the archive stream's own lock here, so it should not be held while data is handed
            // on.
            auto lock = Processor::ScopedLock::LockIfSet(options.mediaLock);
            ReadSnapshot(source, first, buffer, n);
        }
        WriteTo(out, first, n, buffer);
        progress.Advance(n);
        CheckCancel(cancel);
    };
    uint64_t gap_from = 0;
    for (auto [a, e] : regions) {
        // The gap in front of a region goes to ReadSnapshot without a buffer, which keeps the
        // calls contiguous from sector 0 to the last region's end.
        if (a > gap_from) ReadSnapshot(source, gap_from, nullptr, a - gap_from);
        for (uint64_t x = a; x < e;) {
            const uint64_t n = std::min(piece, e - x);
            copy_piece(x, n);
            x += n;
        }
        gap_from = e;
    }

    // Blocks, chunk by chunk of the stream, in the order the source asks
    // for. The stream takes each chunk once, so a wish is followed only
    // when no block straddles two chunks; otherwise the copy goes in order
    // (a snapshot that needed the area first may then give up, which ends
    // the backup with a clear error, never a wrong stream).
    const uint64_t base = first_block + f_offset;
    const bool on_grid = chunk_sectors % block_size == 0 && base % block_size == 0;
    // Finds the blocks [lo, hi) of the chunk that holds block i. With base 128, chunks of 128
    // sectors and blocks of 8, block 20 lies at 288 in the chunk from 256, so lo is 16 and hi is
    // 32. A chunk that begins before the first block gets lo 0, and hi is cut at block_count.
    auto chunk_blocks = [&](uint64_t i, uint64_t& lo, uint64_t& hi) {
        const uint64_t c0 = (base + i * block_size) / chunk_sectors * chunk_sectors;
        lo = c0 > base ? (c0 - base) / block_size : 0;
        hi = std::min(block_count, (c0 + chunk_sectors - base) / block_size);
    };
    // Answers block_count when nothing is left, which ends the main loop. Without a bitmap the
    // copy is sequential and the position itself is the answer.
    auto first_to_copy = [&](uint64_t from) -> uint64_t {
        if (!have_bitmap) return from;
        const uint64_t i = used.FindSet(from, 0);
        return i == Bitmap::kNone ? block_count : std::min(i, block_count);
    };
    // Joins neighbouring used blocks into pieces of up to t blocks and skips unused ones. Bits 1,
    // 1, 0, 1 give a piece of two blocks and one of a single block.
    auto copy_range = [&](uint64_t from, uint64_t to) {
        for (uint64_t i = from; i < to;) {
            if (have_bitmap && !used.Test(i)) {
                ++i;
                continue;
            }
            uint64_t j = i + 1;
            while (j < to && j - i < t && (!have_bitmap || used.Test(j))) ++j;
            const uint64_t first = first_block + i * block_size;
            const uint64_t n = std::min((j - i) * block_size, sectors - first);
            copy_piece(first, n);
            // Copied blocks are cleared, so the bitmap holds exactly what remains. The search for
            // the next block and the test of the source's wishes rely on this.
            if (have_bitmap) used.SetRange(i, j, false);
            i = j;
        }
    };
    uint64_t current = first_to_copy(0);
    // The chunk the regions end in is still open: its blocks come first,
    // before any wish takes the copy elsewhere.
    if (on_grid && !regions.empty() && current < block_count &&
        (base + current * block_size) / chunk_sectors ==
            (regions.back().second - 1 + f_offset) / chunk_sectors) {
        uint64_t lo = 0, hi = 0;
        chunk_blocks(current, lo, hi);
        copy_range(current, hi);
        // With a bitmap the search may start at the old position, since the copied bits are clear
        // by now; without one the chunk's end is the next block.
        current = have_bitmap ? first_to_copy(current) : hi;
    }
    // Each round copies at most one chunk's blocks and then asks the source again, so a wish waits
    // no longer than that.
    while (current < block_count) {
        bool has_one = false;
        uint64_t sector = 0;
        if (!source.NextPosition(has_one, sector)) Raise(COMMON_HERE, Err::SnapshotFailed);
        uint64_t from = current, to = 0, lo = 0;
        if (has_one) {
            if (sector < first_block)
                RaiseInternal(COMMON_HERE, "Internal error: start sector is too small");
            const uint64_t blk = (sector - first_block) / block_size;
            // Without a bitmap the blocks from current on are the ones still to copy. A wish for a
            // copied or unused block is refused, as following it would bring the loop no further.
            const bool pending =
                blk < block_count && (have_bitmap ? used.Test(blk) : blk >= current);
            if (!pending)
                RaiseInternal(COMMON_HERE, "Internal error: start sector is not in uncopied area");
            if (on_grid) {
                chunk_blocks(blk, lo, to);
                // Without a bitmap, blocks of this chunk that lie before current are already in
                // the stream and must not be handed over twice.
                from = std::max(lo, current);
            } else {
                // Off the grid a wish is still checked, but the copy then goes on in order.
                has_one = false;
            }
        }
        if (!has_one) {
            if (on_grid)
                chunk_blocks(current, lo, to);
            else
                to = std::min(block_count, (current / blocks_per_chunk + 1) * blocks_per_chunk);
        }
        if (!have_bitmap && from > current) {
            // From now on the bitmap says what is left, so that no block
            // is missed.
            used.Init(block_count);
            // If current is 10 and the wish leads to blocks 32 to 47, the bits from 10 on are set,
            // the copy clears 32 to 47, and the next search from 10 finds block 10 again.
            used.SetRange(current, block_count, true);
            have_bitmap = true;
        }
        copy_range(from, to);
        current = have_bitmap ? first_to_copy(current) : to;
    }
    if (progress.Done() != total)
        RaiseInternal(COMMON_HERE,
                      "Internal error: number of backed up sectors differs from counted");
    // A cancel given while the last chunks go to the archive (the position
    // has not reached the end yet) cancels the backup like one given before,
    // and the position stops where the cancel found it.
    out.Drain([&](uint64_t written) {
        CheckCancel(cancel);
        progress.Show(written);
    });
    // This is the last point where a cancel counts; Finish and the item that follows are not
    // interrupted by one.
    CheckCancel(cancel);
    result.positions = out.Finish(new_auxiliary);
    result.sectorsCopied = progress.Done();
    return result;
}

}  // namespace

std::unique_ptr<FreshLayout> CreateFreshLayout(const VolumeInfo& info, uint32_t chunk_bytes,
                                               bool not_aligned, bool keep_hashes) {
    const uint32_t b = info.sectorSize;
    if (b == 0) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
    // A chunk holds d sectors, at least one. The unit starts as the volume's block and is halved
    // until it fits, so it still divides the block. With d = 64 a block of 256 becomes 64; a block
    // of 75 is odd and falls back to 1.
    const uint32_t d = std::max<uint32_t>(1, chunk_bytes / b);
    uint32_t s = std::max<uint32_t>(1, info.sectorsPerBlock);
    while (s > d) {
        if (s % 2) {
            s = 1;
            break;
        }
        s /= 2;
    }
    const uint32_t u = d / s;
    const uint64_t f = uint64_t(s) * u;
    // The two extra chunks leave room for a partial last chunk and for the shift by the offset, as
    // in a loaded base.
    const uint64_t n = info.partitionSectors / f + 2;
    if (n > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: volume too large for the stream");
    uint32_t offset = 0;
    // The offset moves the first data sector onto a chunk border: with f = 512 and sector 100 it
    // is 412. The outer remainder turns 512 into 0 when the sector is already on a border.
    if (!not_aligned) offset = uint32_t((f - FirstDataSector(info) % f) % f);
    return std::make_unique<FreshLayout>(b, s, u, uint32_t(n), offset, keep_hashes);
}

VolumeBackupResult BackUpVolume(snapshot_volume& source, const VolumeInfo& info,
                                StreamWrapper& stream, const VolumeBackupOptions& options,
                                std::unique_ptr<PreviousBackup> layout) {
    // The copy reads through the source, where the volume starts at sector 0, and takes no more
    // sectors than the source has. No analysis is made here, so the description given in info must
    // already suit the source.
    VolumeInfo w = info;
    w.disk = &source;
    w.firstSector = 0;
    w.partitionSectors = std::min(source.SectorCount(), info.partitionSectors);
    const bool has_fs = !options.notAligned && w.type != kFsNone && !w.error.Failed();
    return CopyVolumeStream(source, w, has_fs, stream, options, std::move(layout));
}

// While merging, the second number of a pair is the range's end; the last loop turns it back into
// a count. {10, 5}, {12, 1}, {15, 5}, {40, 2} become {10, 10}, {40, 2} with a total of 12.
// Touching ranges are joined and empty ones dropped.
std::vector<std::pair<uint64_t, uint64_t>> MergeRanges(
    std::vector<std::pair<uint64_t, uint64_t>> ranges, uint64_t* total) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;  // first, end
    for (auto [first, count] : ranges) {
        if (count == 0) continue;
        // Refusing a sum that wraps here lets callers add first and count of a merged range
        // without a check of their own.
        if (count > UINT64_MAX - first)
            RaiseInternal(COMMON_HERE, "Internal error: invalid sector range");
        const uint64_t end = first + count;
        if (!merged.empty() && first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, end);
        else
            merged.push_back({first, end});
    }
    uint64_t sum = 0;
    for (auto& [first, end] : merged) {
        const uint64_t n = end - first;
        end = n;  // back to {first, count}
        sum += n;
    }
    if (total) *total = sum;
    return merged;
}

PositionPair BackUpDisk(Fdisk::SimpleDisk& disk, std::vector<std::pair<uint64_t, uint64_t>> ranges,
                        StreamWrapper& stream, int codec, uint32_t chunk_bytes,
                        const std::atomic<uint8_t>* cancel, ProgressFunction progress,
                        Processor::Mutex* media_lock) {
    uint64_t total = 0;
    const auto merged = MergeRanges(std::move(ranges), &total);
    // With nothing to copy, an empty pair is returned and neither the stream nor the progress
    // function is touched.
    if (merged.empty()) return {};
    const uint32_t b = disk.SectorSize();
    if (b == 0) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
    // The merged ranges are sorted and disjoint, so testing the end of the last one covers them
    // all.
    if (merged.back().first + merged.back().second > disk.SectorCount())
        RaiseInternal(COMMON_HERE, "Internal error: sector range outside the disk");
    const uint32_t per_chunk = std::max<uint32_t>(1, chunk_bytes / b);
    // An upper bound that is never 0: 1000 sectors at 512 per chunk give 2, while an exact 1024
    // give 3.
    const uint64_t max_chunks = total / per_chunk + 1;
    if (max_chunks > UINT32_MAX) RaiseInternal(COMMON_HERE, "Internal error: too many sectors");
    if (progress) progress(0, total);
    DiskOutputStream out(&stream, b, chunk_bytes, codec, uint32_t(max_chunks), disk.LastSector());
    SectorBuffer buffer(size_t(63) * b, b);
    uint64_t done = 0;
    for (auto [first, count] : merged) {
        for (uint64_t s = first; s < first + count;) {
            // Reads go in pieces of up to 63 sectors, the size of the buffer. Progress and cancel
            // are handled after each piece.
            const uint64_t n = std::min<uint64_t>(63, first + count - s);
            {
                auto lock = Processor::ScopedLock::LockIfSet(media_lock);
                ReadFrom(disk, s, n, buffer.Data());
            }
            out.Write(s, n, buffer.Data());
            s += n;
            done += n;
            if (progress) progress(done, total);
            CheckCancel(cancel);
        }
    }
    return out.Finish();
}

// The builder.

BackupImageBuilderImp::BackupImageBuilderImp(std::unique_ptr<o_file> media, uint64_t start)
    : stream_(std::make_unique<StreamWrapper>(std::move(media), start)) {}

BackupImageBuilderImp::~BackupImageBuilderImp() = default;

// A null stream_ means that Close has released the archive. An earlier write error is raised here
// with its cause, before new work starts on a broken stream.
void BackupImageBuilderImp::RequireStream() const {
    if (!stream_) RaiseInternal(COMMON_HERE, "Internal error: the archive is closed");
    if (stream_->Failed()) RaiseWithCause(COMMON_HERE, Err::WriteError, stream_->Error());
}

bool BackupImageBuilderImp::SetPassword(const uint8_t* text, size_t length) {
    ImageListWriter::SetPassword(text, length);
    return true;
}

// A null text is treated as a comment of length 0.
Common::Error BackupImageBuilderImp::SetComment(const char* text) {
    return Guarded([&] {
        const size_t n = text ? std::strlen(text) : 0;
        ImageListWriter::SetComment(reinterpret_cast<const uint8_t*>(text), n);
    });
}

// Called by each operation that adds an item, but only the first one creates the image.
// OnBeginImage runs before AddImage so that an appender's old items come in front. The flag is set
// last, so an attempt that throws can be repeated.
void BackupImageBuilderImp::BeginImage() {
    if (imageBegun_) return;
    OnBeginImage();
    // Local time: the offset east of UTC is added, the zone itself is
    // recorded as unknown.
    const int64_t ms = Processor::GetTimeMilliseconds();
    time_t now = time_t(ms / 1000);
    struct tm local {};
    int64_t offset = 0;
    // Two hours east of UTC add 7200 seconds. If the conversion fails the offset stays 0 and UTC
    // is stored.
    if (localtime_r(&now, &local)) offset = int64_t(local.tm_gmtoff);
    const int64_t seconds = ms / 1000 + offset;
    // The archive keeps 32 bits of seconds, so the range is tested before the cast would cut the
    // value.
    if (seconds < 0 || seconds > int64_t(UINT32_MAX))
        RaiseInternal(COMMON_HERE, "Internal error: the system time does not fit the archive");
    uint8_t id[16];
    Processor::RandomBytes(id, sizeof id);
    AddImage(uint32_t(seconds), kOffsetUnknown, nullptr, 0, parameters_.type, id);
    imageBegun_ = true;
}

// Only the first failure is kept, and a later success does not clear it. The caller still gets the
// result of its own call.
Common::Error BackupImageBuilderImp::Noted(Common::Error e) {
    if (e.Failed() && !failed_.Failed()) failed_ = e;
    return e;
}

// After a failure the stream is released without an end, and each further call returns the same
// first error. After a successful close a second call reports that the archive is closed.
Common::Error BackupImageBuilderImp::Close() {
    if (failed_.Failed()) {
        stream_.reset();
        return failed_;
    }
    return Guarded([&] {
        WriteArchiveEnd();
        stream_.reset();
    });
}

void BackupImageBuilderImp::WriteArchiveEnd() {
    if (!stream_) RaiseInternal(COMMON_HERE, "Internal error: the archive is closed");
    {
        // The position is read and the end written under one lock, so no other holder can move the
        // position in between. The lock is released before Commit.
        auto lock = Processor::ScopedLock::LockIfSet(stream_->CurrentLock());
        WriteEnd(*stream_, stream_->Position());
    }
    stream_->Commit();
}

Common::Error BackupImageBuilderImp::AddValueItem(uint32_t value) {
    return Noted(Guarded([&] {
        // Tested before BeginImage, so a refused value does not leave an image item behind.
        if (value != 2 && value != 3)
            RaiseInternal(COMMON_HERE, "Internal error: unknown computer kind");
        BeginImage();
        AddValue(value);
    }));
}

Common::Error BackupImageBuilderImp::BackUpDisk(const DiskRecord& record, Fdisk::SimpleDisk& disk,
                                                const SectorRange* ranges, size_t count,
                                                const std::atomic<uint8_t>* cancel,
                                                ProgressFunction progress, bool media_lock) {
    return Noted(Guarded([&] {
        DoBackUpDisk(record, disk, ranges, count, cancel, std::move(progress), media_lock);
    }));
}

void BackupImageBuilderImp::DoBackUpDisk(const DiskRecord& record, Fdisk::SimpleDisk& disk,
                                         const SectorRange* ranges, size_t count,
                                         const std::atomic<uint8_t>* cancel,
                                         ProgressFunction progress, bool media_lock) {
    RequireStream();
    BeginImage();
    // With no ranges the disk is not read and its sector size does not matter; the record is then
    // stored with an empty pair.
    if (count && record.sectorSize != disk.SectorSize())
        RaiseInternal(COMMON_HERE, "Internal error: sector size does not match in BackupHardDisk");
    std::vector<std::pair<uint64_t, uint64_t>> list;
    for (size_t i = 0; i < count; ++i) list.push_back({ranges[i].first, ranges[i].count});
    Processor::Mutex* lock = media_lock ? stream_->Lock(true) : nullptr;
    // The qualifier is needed because the member of the same name hides the free function. AddDisk
    // follows only when the copy has succeeded, so a failed one leaves no item.
    const PositionPair pair =
        resizer::BackUpDisk(disk, std::move(list), *stream_, int(parameters_.codec),
                            parameters_.chunkSize, cancel, progress, lock);
    AddDisk(record, pair);
}

Common::Error BackupImageBuilderImp::BackUpPlainVolume(const VolumeInfo& volume,
                                                       const PartitionRecord& partition,
                                                       ProgressFunction progress, bool media_lock) {
    return Noted(Guarded([&] {
        if (!volume.disk) RaiseInternal(COMMON_HERE, "Internal error: source drive not specified");
        // Wraps the plain disk range in the snapshot interface so that both kinds of volume share
        // one path. It lives on the stack until the copy has ended.
        SnapshotEmulation source(volume.disk, volume.firstSector, volume.partitionSectors);
        DoBackUpVolume(&source, volume, partition, std::move(progress), media_lock);
    }));
}

Common::Error BackupImageBuilderImp::BackUpVolume(snapshot_volume* source, const VolumeInfo& volume,
                                                  const PartitionRecord& partition,
                                                  ProgressFunction progress, bool media_lock) {
    return Noted(Guarded(
        [&] { DoBackUpVolume(source, volume, partition, std::move(progress), media_lock); }));
}

std::unique_ptr<PreviousBackup> BackupImageBuilderImp::CreateLayout(
    const VolumeInfo& volume, const PartitionRecord& partition, uint32_t& base_item) {
    // A fresh layout has no base, so the number is 0. Digests are kept only for types other than
    // 0, and an item without them cannot become a base later.
    base_item = 0;
    return CreateFreshLayout(volume, parameters_.chunkSize, partition.notAligned,
                             parameters_.type != 0);
}

// Works with three descriptions: v is the one given, w is the volume as seen inside the snapshot,
// and stored goes into the archive with the original placement.
void BackupImageBuilderImp::DoBackUpVolume(snapshot_volume* source, const VolumeInfo& volume,
                                           const PartitionRecord& partition,
                                           ProgressFunction progress, bool media_lock) {
    if (!source) Raise(COMMON_HERE, Err::SnapshotFailed);
    RequireStream();
    if (volume.allowedTypes != 0)
        RaiseInternal(COMMON_HERE, "Internal error: file system not detected before backup");
    BeginImage();

    // The description stands only when the snapshot still matches it.
    VolumeInfo v = volume;
    // The description holds only if the source reports a generation equal to extraSize. A source
    // without generations counts as changed, while a failed query ends the backup.
    bool complete = v.described;
    if (complete) {
        if (!source->HasGeneration()) {
            complete = false;
        } else {
            uint64_t generation = 0;
            if (!source->Generation(generation)) Raise(COMMON_HERE, Err::SnapshotFailed);
            complete = generation == v.extraSize;
        }
    }
    VolumeInfo w = v;
    w.described = complete;
    w.disk = source;
    w.firstSector = 0;
    w.partitionSectors = std::min(source->SectorCount(), v.partitionSectors);
    bool analysed = false;
    if (!complete && !w.error.Failed() && !MediaPads()) {
        Common::Error e = AnalyseVolume(w);
        // Only a cancel ends the backup here. After another failure the copy goes on, and has_fs
        // below depends on the type and error that w then holds.
        if (e.Failed() && e.Code() == Err::Cancelled) throw Error(e);
        analysed = true;
    }

    PartitionRecord r = partition;
    const bool has_fs = !r.notAligned && w.type != kFsNone && !w.error.Failed();
    // A volume that cannot be read as a file system is copied whole, and its record says so.
    if (!has_fs) r.notAligned = true;

    // What the item stores: the analysis with the volume's own placement.
    VolumeInfo stored = analysed || v.type == kFsNone ? w : v;
    // If stored came from w it has first sector 0 and a size cut to the snapshot. The original
    // values go back in because SameVolume compares them when a later backup looks for its base.
    stored.disk = v.disk;
    stored.firstSector = v.firstSector;
    stored.partitionSectors = v.partitionSectors;
    std::copy(v.markedSectors, v.markedSectors + 4, stored.markedSectors);
    stored.cancelFlag = v.cancelFlag;
    stored.extraSize = v.extraSize;
    if (!analysed) stored.described = complete;
    if (!has_fs) stored.type = kFsNone;

    uint32_t base_item = 0;
    // Takes stored rather than w, since an appender matches the original placement against its old
    // items.
    std::unique_ptr<PreviousBackup> layout = CreateLayout(stored, r, base_item);

    VolumeBackupOptions o;
    o.codec = int(parameters_.codec);
    o.chunkBytes = parameters_.chunkSize;
    o.workers = parameters_.workers;
    o.notAligned = r.notAligned;
    o.imageType = parameters_.type;
    o.fullMaps = parameters_.fullMaps != 0;
    o.auxiliaryMaps = parameters_.auxiliaryMaps != 0;
    o.progress = std::move(progress);
    // Reads from the source then share the archive stream's lock, so reading and writing take
    // turns on the medium.
    o.mediaLock = media_lock ? stream_->Lock(true) : nullptr;
    w.cancelFlag = v.cancelFlag;
    VolumeBackupResult result =
        CopyVolumeStream(*source, w, has_fs, *stream_, o, std::move(layout));
    // Set after CreateLayout has chosen the base and the copy has finished; a copy that throws
    // adds no item.
    r.baseItem = base_item;
    AddPartitionStream(stored, r, result.positions.map, result.positions.hashes,
                       result.positions.auxiliary);
}

void BackupImageBuilderImp::WriteBytes(const void* data, uint32_t length) {
    RequireStream();
    auto lock = Processor::ScopedLock::LockIfSet(stream_->CurrentLock());
    uint32_t written = 0;
    if (length) stream_->Write(data, length, written);
}

uint64_t BackupImageBuilderImp::Position() const {
    if (!stream_) RaiseInternal(COMMON_HERE, "Internal error: the archive is closed");
    auto lock = Processor::ScopedLock::LockIfSet(stream_->CurrentLock());
    return stream_->Position();
}

void BackupImageBuilderImp::Pad() {
    RequireStream();
    auto lock = Processor::ScopedLock::LockIfSet(stream_->CurrentLock());
    stream_->Pad();
}

// The position and the write share one lock, so the pair points at these bytes even when other
// threads write too. 100 bytes written at 4096 give {4096, 100}. An empty block returns an empty
// pair without asking for a stream.
PositionPair BackupImageBuilderImp::WriteBlock(const void* data, uint32_t length) {
    if (length == 0) return {};
    RequireStream();
    auto lock = Processor::ScopedLock::LockIfSet(stream_->CurrentLock());
    PositionPair pair{stream_->Position(), length};
    uint32_t written = 0;
    stream_->Write(data, length, written);
    return pair;
}

void BackupImageBuilderImp::AddDiskItemWithRawStream(const DiskRecord& record, const void* data,
                                                     uint32_t length) {
    AddDisk(record, WriteBlock(data, length));
}

Common::Error CreateBackupImageBuilder(std::unique_ptr<o_file> media,
                                       std::unique_ptr<BackupImageBuilder>& out) {
    out.reset();
    return Guarded([&] {
        if (!media) Raise(COMMON_HERE, Err::WriteError);
        if (media->Failed()) {
            // The error is copied out before the file is released, because it could not be asked
            // for afterwards.
            Common::Error cause = media->Error();
            media.reset();
            RaiseWithCause(COMMON_HERE, Err::WriteError, cause);
        }
        out = std::make_unique<BackupImageBuilderImp>(std::move(media));
    });
}

}  // namespace resizer
