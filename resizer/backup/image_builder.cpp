#include "resizer/backup/image_builder.h"

#include <algorithm>
#include <cstring>

#include "file/bitmap.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/number_array.h"
#include "resizer/backup/stream_wrapper.h"
#include "resizer/fs_operation.h"
#include "resizer/sector_buffer.h"

namespace resizer {

namespace {

void CheckCancel(const std::atomic<uint8_t>* cancel) {
    if (cancel && cancel->load(std::memory_order_relaxed)) Raise(COMMON_HERE, Err::Cancelled);
}

void ReadFrom(Fdisk::SimpleDisk& source, uint64_t first, uint64_t count, void* buffer) {
    Common::Error e = source.IoOp(Fdisk::SimpleDisk::kRead, first, buffer, count);
    if (e.Failed()) RaiseWithCause(COMMON_HERE, Err::ReadError, e);
}

void WriteTo(OutputStream& out, uint64_t first, uint64_t count, void* buffer) {
    Common::Error e = out.IoOp(Fdisk::SimpleDisk::kWrite, first, buffer, count);
    if (e.Failed()) throw Error(e);
}

}  // namespace

std::unique_ptr<FreshLayout> CreateFreshLayout(const VolumeInfo& info, uint32_t chunk_bytes,
                                               bool not_aligned) {
    const uint32_t b = info.sectorSize;
    if (b == 0) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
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
    const uint64_t n = info.partitionSectors / f + 2;
    if (n > UINT32_MAX)
        RaiseInternal(COMMON_HERE, "Internal error: volume too large for the stream");
    uint32_t offset = 0;
    if (!not_aligned) offset = uint32_t((f - FirstDataSector(info) % f) % f);
    return std::make_unique<FreshLayout>(b, s, u, uint32_t(n), offset, info.type != kFsNone);
}

VolumeBackupResult BackUpVolume(snapshot_volume& source, const VolumeInfo& info,
                                StreamWrapper& stream, const VolumeBackupOptions& options) {
    VolumeBackupResult result;
    VolumeInfo w = info;
    w.disk = &source;
    w.firstSector = 0;
    w.partitionSectors = std::min(source.SectorCount(), info.partitionSectors);
    const bool has_fs = !options.notAligned && w.type != kFsNone && !w.error.Failed();
    const uint64_t sectors = w.partitionSectors;
    if (sectors == 0) Raise(COMMON_HERE, Err::InvalidPartitionSize);

    // The area to copy: regions, then blocks from the first block sector.
    std::vector<std::pair<uint64_t, uint64_t>> regions;
    Bitmap used;
    uint64_t first_block = 0, block_size = 1, block_count = 0;
    bool have_bitmap = false;
    if (has_fs) {
        NumberArray list;
        VolumeInfo described;
        GetBackupMaps(w, false, list, used, described);
        block_size = std::max<uint32_t>(1, described.sectorsPerBlock);
        for (uint64_t i = 0; i + 1 < list.Count(); i += 2) {
            const uint64_t a = list.Get(i), e = list.Get(i + 1);
            if (e < a || e > sectors || (!regions.empty() && a < regions.back().second))
                RaiseInternal(COMMON_HERE, "Internal error: invalid region list");
            if (e > a) regions.push_back({a, e});
        }
        first_block = list.Count() % 2 ? list.Get(list.Count() - 1)
                                       : (regions.empty() ? 0 : regions.back().second);
        block_count = used.Size();
        have_bitmap = true;
        if (first_block > sectors || block_count > (sectors - first_block) / block_size + 1)
            RaiseInternal(COMMON_HERE, "Internal error: invalid block map");
    } else {
        block_size = std::max<uint32_t>(1, source.Granularity());
        block_count = sectors / block_size + (sectors % block_size != 0);
    }
    result.stored = info;
    if (!has_fs) result.stored.type = kFsNone;

    std::unique_ptr<FreshLayout> layout =
        CreateFreshLayout(w, options.chunkBytes, options.notAligned || !has_fs);
    if (!source.Prepare(first_block, uint32_t(block_size), block_count,
                        have_bitmap ? &used : nullptr))
        Raise(COMMON_HERE, Err::SnapshotFailed);
    if (!source.StartCopy()) Raise(COMMON_HERE, Err::SnapshotFailed);
    OutputStream out(&stream, options.codec, *layout, options.workers);
    const uint64_t chunk_sectors = uint64_t(layout->SectorsPerUnit()) * layout->UnitsPerChunk();
    layout.reset();

    // Large sequential pieces: a whole chunk per transfer where the source
    // allows it.
    const uint32_t b = w.sectorSize;
    uint64_t piece = std::max<uint64_t>(block_size, chunk_sectors / block_size * block_size);
    const uint64_t largest = source.LargestTransfer() / b;
    if (largest && largest < piece) piece = largest / block_size * block_size;
    if (piece == 0) RaiseInternal(COMMON_HERE, "Internal error: shared memory buffer is too small");
    uint8_t* buffer = source.TransferBuffer(size_t(piece * b));
    SectorBuffer own;
    if (!buffer) {
        own.Allocate(size_t(piece * b), b);
        buffer = own.Data();
    }
    const std::atomic<uint8_t>* cancel = info.cancelFlag;
    uint64_t copied = 0;
    uint64_t gap_from = 0;
    for (auto [a, e] : regions) {
        if (a > gap_from) ReadFrom(source, gap_from, a - gap_from, nullptr);
        for (uint64_t s = a; s < e;) {
            const uint64_t n = std::min(piece, e - s);
            ReadFrom(source, s, n, buffer);
            WriteTo(out, s, n, buffer);
            copied += n;
            s += n;
            CheckCancel(cancel);
        }
        gap_from = e;
    }
    const uint64_t blocks_per_piece = piece / block_size;
    for (uint64_t i = 0; i < block_count;) {
        if (have_bitmap && !used.Test(i)) {
            const uint64_t next = used.FindSet(i, 0);
            if (next == Bitmap::kNone || next >= block_count) break;
            i = next;
        }
        uint64_t j = i + 1;
        while (j < block_count && j - i < blocks_per_piece && (!have_bitmap || used.Test(j))) ++j;
        const uint64_t s = first_block + i * block_size;
        const uint64_t n = std::min((j - i) * block_size, sectors - s);
        ReadFrom(source, s, n, buffer);
        WriteTo(out, s, n, buffer);
        copied += n;
        i = j;
        CheckCancel(cancel);
    }
    result.positions = out.Finish({});
    result.sectorsCopied = copied;
    return result;
}

std::vector<std::pair<uint64_t, uint64_t>> MergeRanges(
    std::vector<std::pair<uint64_t, uint64_t>> ranges, uint64_t* total) {
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;  // first, end
    for (auto [first, count] : ranges) {
        if (count == 0) continue;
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
                        const std::atomic<uint8_t>* cancel) {
    uint64_t total = 0;
    const auto merged = MergeRanges(std::move(ranges), &total);
    if (merged.empty()) return {};
    const uint32_t b = disk.SectorSize();
    if (b == 0) RaiseInternal(COMMON_HERE, "Internal error: sector size not specified");
    if (merged.back().first + merged.back().second > disk.SectorCount())
        RaiseInternal(COMMON_HERE, "Internal error: sector range outside the disk");
    const uint32_t per_chunk = std::max<uint32_t>(1, chunk_bytes / b);
    const uint64_t max_chunks = total / per_chunk + 1;
    if (max_chunks > UINT32_MAX) RaiseInternal(COMMON_HERE, "Internal error: too many sectors");
    DiskOutputStream out(&stream, b, chunk_bytes, codec, uint32_t(max_chunks), disk.LastSector());
    SectorBuffer buffer(size_t(63) * b, b);
    for (auto [first, count] : merged) {
        for (uint64_t s = first; s < first + count;) {
            const uint64_t n = std::min<uint64_t>(63, first + count - s);
            ReadFrom(disk, s, n, buffer.Data());
            out.Write(s, n, buffer.Data());
            s += n;
            CheckCancel(cancel);
        }
    }
    return out.Finish();
}

}  // namespace resizer
