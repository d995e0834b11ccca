// Copying chosen images into an archive that a builder writes, without
// decoding: the stored chunks, hash blocks and auxiliary-map blocks move
// as they are, every position that points at them is translated, and each
// stream gets a tail of its own. A copied stream never names a base (its
// chunk map names every chunk it reads, and they are all copied), so the
// copy stands on its own.
#include <algorithm>

#include "resizer/backup/errors.h"
#include "resizer/backup/image_builder.h"
#include "resizer/backup/image_reader.h"

namespace resizer {

namespace {

// Copies images in two passes over the same items. The first pass opens the tails of the chosen
// images and lists the byte ranges their items refer to, which a table then merges into disjoint
// extents. The second pass replays the items into the builder; the first request for a position
// moves its whole extent, and later requests only translate the position. The table must therefore
// be filled and sealed before the first lookup, and both passes must visit the same ranges.
constexpr uint32_t kCopyPiece = 4194304;

struct Extent {
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t target = UINT64_MAX;  // where the builder received it
};

// Source ranges merged so that bytes shared by several items are copied and counted once. Calls go
// Add, then Seal once, then Containing and Total; the extents no longer move after Seal, so a
// reference from Containing stays valid.
class ExtentTable {
public:
    void Add(uint64_t start, uint64_t length) {
        if (length) raw_.push_back({start, length});
    }
    // Sorts and joins touching and overlapping extents.
    void Seal() {
        // Ordering by start lets one comparison with the last extent find every join. For example,
        // {100,50}, {120,10} and {150,20} become one extent of start 100 and length 70.
        std::sort(raw_.begin(), raw_.end());
        for (auto [s, n] : raw_) {
            if (!extents_.empty() && s <= extents_.back().start + extents_.back().length) {
                Extent& e = extents_.back();
                // The maximum matters when the new range lies inside the extent, which must not
                // shrink.
                e.length = std::max(e.length, s + n - e.start);
            } else {
                extents_.push_back(Extent{s, n});
            }
        }
        raw_.clear();
        for (const Extent& e : extents_) total_ += e.length;
    }
    Extent& Containing(uint64_t position) {
        // Finds the first extent that starts after the position and steps back one. Only a
        // position before every extent is refused here, so callers ask only for positions they
        // added.
        auto it = std::upper_bound(extents_.begin(), extents_.end(), position,
                                   [](uint64_t p, const Extent& e) { return p < e.start; });
        if (it == extents_.begin()) RaiseInternal(COMMON_HERE, "Internal error: extent not listed");
        return *(it - 1);
    }
    uint64_t Total() const { return total_; }

private:
    std::vector<std::pair<uint64_t, uint64_t>> raw_;
    std::vector<Extent> extents_;
    uint64_t total_ = 0;
};

}  // namespace

// Every index and item kind is checked, and every map read once, before the builder receives any
// data.
Common::Error BackupImageReaderImp::CopyImages(BackupImageBuilderImp& builder,
                                               const uint32_t* indices, size_t count,
                                               const std::atomic<uint8_t>* cancel,
                                               const ProgressFunction& progress) {
    NewHandlerScope scope;
    // A cut source's last image is not the last one written; a copy of
    // what remains would pass for the whole archive. Refused before the
    // builder receives a byte.
    if (ArchiveEndRecovered(*this))
        throw Error(COMMON_HERE, Err::ImageCorrupted,
                    ("Image corrupted: " + RecoveredEndReport(*this)).c_str());
    std::vector<uint8_t> buffer(kCopyPiece);
    for (size_t k = 0; k < count; ++k) {
        // Indices that are out of range or name something other than an image are refused up
        // front, not halfway through the copy.
        const ImageItem* item = ItemAt(indices[k]);
        if (!item || item->kind != ItemKind::Image) Raise(COMMON_HERE, Err::AttributeListCorrupted);
    }
    // Visits the items that belong to an image: those after it, up to the next image or the end of
    // the list.
    auto following = [&](uint32_t image, auto&& f) {
        for (uint32_t j = image + 1; j < Count() && ItemAt(j)->kind != ItemKind::Image; ++j) f(j);
    };
    auto open_map = [&](const ImageItem& item) {
        return std::make_unique<InputStream>(
            *archive, item.tail, item.volume.sectorSize,
            std::max(item.volume.fsSectors, item.volume.partitionSectors));
    };

    ExtentTable table;
    for (size_t k = 0; k < count; ++k) {
        following(indices[k], [&](uint32_t j) {
            const ImageItem& item = *ItemAt(j);
            switch (item.kind) {
                case ItemKind::PartitionStream: {
                    if (item.tail.size) {
                        const std::unique_ptr<InputStream> in = open_map(item);
                        for (const ChunkMapEntry& e : in->Map()) table.Add(e.position, e.size);
                    }
                    table.Add(item.hashes.position, item.hashes.size);
                    table.Add(item.auxiliary.position, item.auxiliary.size);
                    break;
                }
                case ItemKind::Disk:
                    if (item.diskStream.size) {
                        DiskInputStream d(*archive, item.diskStream, item.disk);
                        for (const DiskChunkEntry& e : d.Index()) table.Add(e.position, e.size);
                    }
                    break;
                case ItemKind::Value:
                    break;
                default:
                    // Refusing other kinds here lets the second pass treat whatever is neither a
                    // value nor a disk as a partition stream.
                    Raise(COMMON_HERE, Err::ImageCorrupted);
            }
        });
    }
    table.Seal();
    const uint64_t total = table.Total();
    uint64_t done = 0;
    // Progress is in units of 512 bytes, so a full piece advances it by 8192. Rebuilt tails are
    // not part of the total.
    if (progress) progress(0, total / 512);

    // Returns where the builder holds the given source position, copying the extent around it if
    // needed. With an extent at 1000 that was written at 200, position 1300 becomes 500.
    auto copy = [&](uint64_t position, uint64_t length) -> uint64_t {
        if (length == 0) return 0;
        Extent& e = table.Containing(position);
        if (e.target == UINT64_MAX) {
            // Taken before the first write, since the builder's position moves with each piece.
            e.target = builder.Position();
            for (uint64_t at = 0; at < e.length;) {
                const uint32_t n = uint32_t(std::min<uint64_t>(kCopyPiece, e.length - at));
                ReadArchive(*archive, e.start + at, buffer.data(), n, Err::ReadError);
                builder.WriteBytes(buffer.data(), n);
                at += n;
                done += n;
                if (progress) progress(done / 512, total / 512);
                // Cancelling is noticed only after a piece has been written, and leaves by an
                // exception; images already closed by WriteArchiveEnd come before the partial
                // data.
                if (cancel && cancel->load(std::memory_order_relaxed))
                    Raise(COMMON_HERE, Err::Cancelled);
            }
        }
        return e.target + (position - e.start);
    };
    auto copy_pair = [&](const PositionPair& p) {
        return p.size ? PositionPair{copy(p.position, p.size), p.size} : PositionPair{};
    };
    BuilderParameters parameters;
    builder.GetParameters(parameters);
    // Applies only to the tails encoded again below; the chunks keep their stored form. A codec of
    // 0 falls back to 8, and a store-only stream passes 0 instead.
    const int deflate = parameters.codec ? int(parameters.codec) : 8;

    for (size_t k = 0; k < count; ++k) {
        const ImageItem& image = *ItemAt(indices[k]);
        builder.AddImage(image.time, image.offsetMinutes,
                         image.hasComment ? image.comment.data() : nullptr,
                         image.hasComment ? image.comment.size() : 0, image.type, image.id);
        following(indices[k], [&](uint32_t j) {
            const ImageItem& item = *ItemAt(j);
            if (item.kind == ItemKind::Value) {
                builder.AddValue(item.value);
            } else if (item.kind == ItemKind::Disk) {
                if (item.diskStream.size == 0) {
                    builder.AddDisk(item.disk, PositionPair{});
                    // Leaves only this item's callback; the walk goes on with the next item.
                    return;
                }
                DiskInputStream d(*archive, item.diskStream, item.disk);
                std::vector<DiskChunkEntry> index = d.Index();
                // The chunks have to be copied before the tail is encoded, because the tail
                // records their new positions.
                for (DiskChunkEntry& e : index) e.position = copy(e.position, e.size);
                const DiskStreamHeader& h = d.Header();
                const std::vector<uint8_t> tail =
                    EncodeDiskTail(h, index, h.storeOnly ? 0 : deflate);
                builder.AddDiskItemWithRawStream(item.disk, tail.data(), uint32_t(tail.size()));
            } else {
                PositionPair tail;
                if (item.tail.size) {
                    std::unique_ptr<InputStream> in = open_map(item);
                    std::vector<ChunkMapEntry> map = in->Map();
                    for (ChunkMapEntry& e : map)
                        if (e.size) e.position = copy(e.position, e.size);
                    const StreamHeader& h = in->Header();
                    const std::vector<uint8_t> bytes =
                        EncodeStreamTail(h, map, h.storeOnly ? 0 : deflate);
                    tail = builder.WriteBlock(bytes.data(), uint32_t(bytes.size()));
                }
                const PositionPair hashes = copy_pair(item.hashes);
                const PositionPair auxiliary = copy_pair(item.auxiliary);
                // Changed in a copy, because the reader's own item list must keep its base index.
                PartitionRecord partition = item.partition;
                partition.baseItem = 0;
                builder.AddPartitionStream(item.volume, partition, tail, hashes, auxiliary);
            }
        });
        // A comment that is empty or begins with a zero byte is not passed on as the archive's
        // comment.
        if (image.hasComment && !image.comment.empty() && image.comment[0] != 0)
            builder.SetComment(image.comment.data(), image.comment.size());
        // Readable after every image; the stream stays the builder's.
        builder.WriteArchiveEnd();
    }
    return Common::Error();
}

}  // namespace resizer
