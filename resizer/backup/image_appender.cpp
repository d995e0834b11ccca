/*
 * Adds a backup to an archive that already holds some, reading its item list and writing new data
 * from its end on. Base selection passes its state through the additions of the old items:
 * SelectBases leaves a mark, PrepareBases replaces it with the loaded chunk map and digests, and
 * CreateLayout moves that object out to the copy. TakeOldItems moves the old items to the front of
 * the builder's list when a new image begins, so their indices stay valid as base numbers.
 */
#include "resizer/backup/image_appender.h"

#include <algorithm>
#include <cstring>

#include "file/file_object.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/output_stream.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/backup/stream_layout.h"

namespace resizer {

namespace {

[[noreturn]] void Corrupted() {
    Raise(COMMON_HERE, Err::ImageCorrupted);
}

// An item chosen as a base, not loaded yet.
struct BaseMark : ImageItemAdditions {};

// Reads a block of the archive, its size bounded by the archive first.
std::vector<uint8_t> ReadBlock(ri_file& archive, const PositionPair& pair, uint64_t archive_size) {
    // The position is tested first so that the subtraction cannot wrap. In an archive of 100
    // bytes, position 90 with size 20 is refused because only 10 bytes are left.
    if (pair.position > archive_size || pair.size > archive_size - pair.position) Corrupted();
    std::vector<uint8_t> bytes(pair.size);
    if (pair.size) ReadArchive(archive, pair.position, bytes.data(), pair.size, Err::ReadError);
    return bytes;
}

}  // namespace

class BackupImageAppender::OldList : public ImageListReader {
public:
    explicit OldList(ri_file& stream) : ImageListReader(stream) {}
    std::vector<std::unique_ptr<ImageItem>> Take() { return std::move(items_); }
};

// One loaded base: its tail, hashes and auxiliary maps as a layout.
class BackupImageAppender::ChunkMapAndHash : public ImageItemAdditions,
                                             public PreviousBackup,
                                             public InputStream {
public:
    // Digests are stored packed, 16 bytes for each chunk whose map size is not zero, and are
    // spread out here so that chunk c finds its digest at c * 16. With map sizes 5, 0, 7 the
    // archive holds 32 bytes: the first digest goes to slot 0, the second to slot 2, and slot 1
    // stays zero.
    ChunkMapAndHash(ri_file& archive, const ImageItem& item)
        : InputStream(archive, item.tail, item.volume.sectorSize,
                      std::max(item.volume.partitionSectors, item.volume.fsSectors)),
          volumeSectors_(item.volume.partitionSectors) {
        const uint64_t size = ArchiveSize(archive);
        size_t stored = 0;
        for (const ChunkMapEntry& e : map_) stored += e.size != 0;
        if (item.hashes.size != uint64_t(stored) * 16) Corrupted();
        const std::vector<uint8_t> hashes = ReadBlock(archive, item.hashes, size);
        const std::vector<uint8_t> aux = ReadBlock(archive, item.auxiliary, size);
        if (!aux.empty()) aux_ = DecodeAuxiliaryMaps(aux.data(), aux.size());
        const uint64_t per_chunk = uint64_t(header_.sectorsPerUnit) * header_.unitsPerChunk;
        // The two extra chunks cover a partial last chunk and the shift by the first sector
        // offset. 1000 sectors at 64 per chunk give 15 + 2 = 17, enough for an offset of up to 63.
        const uint64_t wanted = volumeSectors_ / per_chunk + 2;
        count_ = uint32_t(std::max<uint64_t>(map_.size(), std::min<uint64_t>(wanted, UINT32_MAX)));
        chunks_ = map_;
        chunks_.resize(count_);
        hashes_.assign(size_t(count_) * 16, 0);
        size_t next = 0;
        for (size_t c = 0; c < map_.size(); ++c) {
            if (map_[c].size == 0) continue;
            std::memcpy(&hashes_[c * 16], &hashes[next * 16], 16);
            ++next;
        }
    }

    uint32_t SectorSize() const override { return header_.sectorSize; }
    uint32_t SectorsPerUnit() const override { return header_.sectorsPerUnit; }
    uint32_t UnitsPerChunk() const override { return header_.unitsPerChunk; }
    uint32_t ChunkCount() const override { return count_; }
    uint32_t FirstSectorOffset() const override { return header_.firstSectorOffset; }
    std::vector<ChunkMapEntry> TakeChunkMap() override { return std::move(chunks_); }
    std::vector<uint8_t> TakeHashes() override { return std::move(hashes_); }
    AuxiliaryMaps TakeAuxiliaryMaps() override { return std::move(aux_); }
    bool StoreOnly() const { return header_.storeOnly; }

private:
    uint64_t volumeSectors_;
    uint32_t count_ = 0;
    std::vector<ChunkMapEntry> chunks_;
    std::vector<uint8_t> hashes_;
    AuxiliaryMaps aux_;
};

// An item without digests cannot serve as a base. The partition record's id must match even where
// the volume identifiers are left out of the comparison.
bool SameVolume(const ImageItem& item, const VolumeInfo& v, const PartitionRecord& r) {
    if (item.kind != ItemKind::PartitionStream || item.hashes.size == 0) return false;
    const VolumeInfo& w = item.volume;
    for (int k : {kLayoutA, kLayoutB, kLayoutC, kLayoutD, kLayoutF})
        if (w.layoutWords[k] != v.layoutWords[k]) return false;
    // A volume without a file system has no identifier of its own (each
    // analysis makes one up), so only its place and size name it; its
    // chunks are kept only where their digests match, so a wrong base costs
    // space, never data.
    const bool same_id =
        (w.type == kFsNone && v.type == kFsNone) || std::memcmp(w.volumeId, v.volumeId, 16) == 0;
    return w.sectorSize == v.sectorSize && w.firstSector == v.firstSector &&
           w.partitionSectors == v.partitionSectors && w.type == v.type &&
           w.fsSectors == v.fsSectors && w.sectorsPerBlock == v.sectorsPerBlock &&
           w.blockCount == v.blockCount && same_id && std::memcmp(item.partition.id, r.id, 16) == 0;
}

// The size becomes the builder's start position. The comment, block size, archive value and
// password record are carried over because the new end is written from the builder's own state.
BackupImageAppender::BackupImageAppender(std::unique_ptr<ri_file> reading,
                                         std::unique_ptr<o_file> writing, uint64_t size)
    : BackupImageBuilderImp(std::move(writing), size),
      reading_(std::move(reading)),
      oldSize_(size) {
    old_ = std::make_unique<OldList>(*reading_);
    if (old_->HasComment()) SetComment(old_->Comment().data(), old_->Comment().size());
    SetBlockSize(old_->BlockSize());
    SetArchiveValue(old_->ArchiveValue());
    old_->CopyPasswordRecord(*this);
}

BackupImageAppender::~BackupImageAppender() = default;

bool BackupImageAppender::SetPassword(const uint8_t* text, size_t length) {
    if (!old_->CheckPassword(text, length)) return false;
    old_->CopyPasswordRecord(*this);
    passwordGiven_ = true;
    return true;
}

// Runs once. The password test comes before the move, so a refusal leaves the old list with the
// reader. With five old items oldCount_ is 5, and the new backup's items start at index 5.
void BackupImageAppender::TakeOldItems() {
    if (itemsTaken_) return;
    if (old_->IsProtected() && !passwordGiven_)
        RaiseInternal(COMMON_HERE, "Internal error: password required");
    std::vector<std::unique_ptr<ImageItem>> old = old_->Take();
    oldCount_ = old.size();
    items_.insert(items_.begin(), std::make_move_iterator(old.begin()),
                  std::make_move_iterator(old.end()));
    itemsTaken_ = true;
}

void BackupImageAppender::OnBeginImage() {
    TakeOldItems();
}

// The last match wins, except that an item of the other alignment is taken only while nothing has
// been chosen. For an aligned partition whose matches are aligned, not aligned, aligned, the third
// becomes the base.
bool BackupImageAppender::SelectBases(const VolumeInfo& volume, const PartitionRecord& partition) {
    BuilderParameters p;
    GetParameters(p);
    if (p.type == 0) return false;
    // Before this backup's items exist, the list is the old one.
    const ImageList& list = itemsTaken_ ? static_cast<const ImageList&>(*this) : *old_;
    // Items from oldCount_ on belong to the backup being written and must not become its base.
    const size_t count = itemsTaken_ ? oldCount_ : list.Count();
    ImageItem* choice = nullptr;
    for (size_t i = 0; i < count; ++i) {
        ImageItem* item = list.ItemAt(i);
        if (item->kind == ItemKind::Image) {
            if (i == 0) continue;
            if (p.type == 1) break;  // a differential's base is in the first backup
            continue;
        }
        if (!SameVolume(*item, volume, partition)) continue;
        if (!choice || item->partition.notAligned == partition.notAligned) choice = item;
    }
    // Additions that exist already are kept, so a second request does not turn a loaded base back
    // into a mark.
    if (choice && !choice->additions) choice->additions = std::make_unique<BaseMark>();
    return choice != nullptr;
}

// Only marked items are loaded, so a second call leaves loaded bases alone. An item that fails to
// load keeps its mark, because the new object is built before the assignment.
Common::Error BackupImageAppender::PrepareBases() {
    NewHandlerScope scope;
    try {
        const ImageList& list = itemsTaken_ ? static_cast<const ImageList&>(*this) : *old_;
        std::vector<ImageItem*> marked;
        for (size_t i = 0; i < list.Count(); ++i) {
            ImageItem* item = list.ItemAt(i);
            if (item->additions && dynamic_cast<BaseMark*>(item->additions.get()))
                marked.push_back(item);
        }
        std::sort(marked.begin(), marked.end(), [](const ImageItem* a, const ImageItem* b) {
            return a->tail.position < b->tail.position;
        });
        for (ImageItem* item : marked)
            item->additions = std::make_unique<ChunkMapAndHash>(*reading_, *item);
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

// Searches only the first oldCount_ items, so TakeOldItems must have run; DoBackUpVolume sees to
// that by beginning the image first. When no base fits, the builder's fresh layout is used and
// base_item becomes 0.
std::unique_ptr<PreviousBackup> BackupImageAppender::CreateLayout(const VolumeInfo& volume,
                                                                  const PartitionRecord& partition,
                                                                  uint32_t& base_item) {
    BuilderParameters p;
    GetParameters(p);
    for (size_t i = 0; i < oldCount_; ++i) {
        ImageItem* item = ItemAt(i);
        auto* base = dynamic_cast<ChunkMapAndHash*>(item->additions.get());
        if (!base || !SameVolume(*item, volume, partition)) continue;
        if (base->SectorSize() != volume.sectorSize || (p.codec == 0) != base->StoreOnly())
            continue;
        // With a grid of 128, a first data sector of 40 and a stored offset of 88 fit, since their
        // sum is 128; a first data sector of 41 leaves 1 and the base is passed over.
        const uint64_t grid = uint64_t(base->SectorsPerUnit()) * base->UnitsPerChunk();
        if (partition.notAligned) {
            if (base->FirstSectorOffset() != 0) continue;
        } else if (volume.sectorsPerBlock % base->SectorsPerUnit() != 0 ||
                   (FirstDataSector(volume) + base->FirstSectorOffset()) % grid != 0) {
            continue;
        }
        base_item = uint32_t(i);
        // Ownership moves to the layout and the item's additions become null, so the same base is
        // not handed out for a second volume.
        std::unique_ptr<PreviousBackup> layout(base);
        item->additions.release();
        return layout;
    }
    return BackupImageBuilderImp::CreateLayout(volume, partition, base_item);
}

// Before the move items_ lacks the old items, and an end written then would list none of them.
Common::Error BackupImageAppender::Close() {
    if (!itemsTaken_) return Common::Error();
    return BackupImageBuilderImp::Close();
}

Common::Error CreateBackupImageAppender(std::unique_ptr<ri_file> reading,
                                        std::unique_ptr<o_file> writing,
                                        std::unique_ptr<BackupImageAppender>& out) {
    out.reset();
    NewHandlerScope scope;
    try {
        if (!reading || !writing) Raise(COMMON_HERE, Err::ReadError);
        if (reading->Failed()) RaiseWithCause(COMMON_HERE, Err::ReadError, reading->Error());
        // The new data goes at the archive's end: behind the last finished
        // backup, so an unfinished one's bytes are cut away first.
        uint64_t end = 0;
        bool recovered = false;
        {
            // The probe has its own block so that it is gone before the archive is cut. The
            // appender's constructor reads the list again afterwards.
            ImageListReader probe(*reading);
            end = probe.End();
            recovered = probe.EndRecovered();
        }
        if (recovered) {
            auto* cut = dynamic_cast<ro_file*>(writing.get());
            if (!cut)
                RaiseInternal(COMMON_HERE,
                              "Internal error: the archive ends in an unfinished backup that "
                              "this writer cannot cut");
            cut->SetSize(int64_t(end));
            if (cut->Failed()) ConvertStreamError(cut->TakeError(), Err::WriteError);
        }
        out = std::make_unique<BackupImageAppender>(std::move(reading), std::move(writing), end);
        out->droppedUnfinished_ = recovered;
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

}  // namespace resizer
