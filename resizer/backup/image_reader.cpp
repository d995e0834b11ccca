/*
 * Reads a backup archive for its callers: lists its items, opens the saved streams of partitions
 * and disks, analyses volumes and writes them back to a target disk. The archive is one shared
 * stream, so streams handed out carry the reader's lock and take it around their own transfers. An
 * analysis result is kept per item in analysed_, and StoredVolume then hands it out in place of
 * the item's own volume data, which every later open or restore builds on. Failures travel as
 * thrown Common::Error objects inside; some methods turn them into return values through Guarded,
 * others let them pass to the caller.
 */
#include "resizer/backup/image_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "file/control_codes.h"
#include "file/file_object.h"
#include "file/time_zone_flag.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/fs_operation.h"
#include "resizer/processor_factory.h"

namespace resizer {

namespace {

// The most bytes ReadStreamTails keeps beyond the tails themselves.
constexpr uint64_t kReadAheadBytes = 32ull << 20;

// Runs f and turns its failure into a returned error: a thrown Common::Error is passed on as it
// is, and std::bad_alloc becomes NotEnoughMemory. Exceptions of other types pass through. What f
// wrote before it threw stays written, so callers assign their out parameters last.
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

// The saved sectors of a disk item for the disk model: transfers under the
// reader's lock, errors returned.
class LockedDiskStream : public Fdisk::SimpleDisk {
public:
    LockedDiskStream(std::unique_ptr<DiskInputStream> stream, Processor::Mutex* lock)
        : stream_(std::move(stream)), lock_(lock) {
        // The parameter was moved from and is null here, so the sizes must come from the member
        // stream_.
        SetUp(stream_->SectorSize(), stream_->LastSector(), stream_->GetGeometry());
    }
    // The lock is held for the whole transfer, because another stream on the same archive would
    // otherwise move the shared read position in the middle of it. lock_ belongs to the reader,
    // which must therefore outlive this object.
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        NewHandlerScope scope;
        Processor::ScopedLock lock(lock_);
        try {
            return stream_->IoOp(op, first, buffer, count);
        } catch (const Common::Error& e) {
            return e;
        }
    }

private:
    std::unique_ptr<DiskInputStream> stream_;
    Processor::Mutex* lock_;
};

}  // namespace

// The base ArchiveHolder takes ownership first, so the archive exists when the second base reads
// from it. The parameter hides the member of the same name and is null after the move, hence
// this->archive.
BackupImageReaderImp::BackupImageReaderImp(std::unique_ptr<ri_file> archive)
    : ArchiveHolder(std::move(archive)), BackupImageOpener(*this->archive) {
    lock_.Init();
}

BackupImageReaderImp::~BackupImageReaderImp() {
    lock_.Destroy();
}

// Number of sectors a partition stream holds: the file system's size if it is known, else the
// whole partition. With fsSectors 1000 and partitionSectors 1024 it is 1000; with fsSectors 0 it
// is 1024.
uint64_t BackupImageReaderImp::StreamSectors(const VolumeInfo& v) {
    return v.fsSectors ? v.fsSectors : v.partitionSectors;
}

// Raises InvalidFormat both for an index past the end and for an item of another kind, so callers
// can use the fields of that kind without a further test.
const ImageItem& BackupImageReaderImp::ItemOf(uint32_t index, ItemKind kind) const {
    const ImageItem* item = ItemAt(index);
    if (!item || item->kind != kind) Raise(COMMON_HERE, Err::InvalidFormat);
    return *item;
}

// Returns a copy, which callers may change freely without touching the item or the kept analysis.
// ItemOf comes first so that a wrong index or kind raises even though the result may come from
// analysed_.
VolumeInfo BackupImageReaderImp::StoredVolume(uint32_t index) const {
    const ImageItem& item = ItemOf(index, ItemKind::PartitionStream);
    // analysed_ stays empty until AnalyseStream sizes it, so the index has to be tested against
    // its own size, not against Count().
    if (index < analysed_.size() && analysed_[index]) return *analysed_[index];
    return item.volume;
}

bool BackupImageReaderImp::CheckPassword(const uint8_t* text, size_t length) {
    NewHandlerScope scope;
    return ImageListReader::CheckPassword(text, length);
}

// The returned value is success whenever the call returns: a wrong index or kind is thrown by
// ItemOf, not returned.
Common::Error BackupImageReaderImp::GetStreamInfo(uint32_t index, VolumeInfo& volume,
                                                  PartitionRecord& partition) {
    NewHandlerScope scope;
    volume = StoredVolume(index);
    partition = ItemOf(index, ItemKind::PartitionStream).partition;
    return Common::Error();
}

// Opens a partition stream without a lock around its reads; null means the item has no stored
// tail. The kind of stream is chosen from the tail itself. Both kinds get two sizes, the sectors
// of the stream and the larger of file system and partition: for 1000 and 1024 sectors these are
// 1000 and 1024.
std::unique_ptr<ImageStream> BackupImageReaderImp::OpenPlainStream(uint32_t index) {
    const ImageItem& item = ItemOf(index, ItemKind::PartitionStream);
    const VolumeInfo v = StoredVolume(index);
    if (item.tail.size == 0) return nullptr;
    if (IsRandomAccessTail(*archive, item.tail))
        return std::make_unique<RandomAccessStream>(
            *archive, item.tail, v.sectorSize, StreamSectors(v),
            std::max(v.fsSectors, v.partitionSectors), BlockSize());
    return std::make_unique<SequentialImageStream>(*archive, item.tail, v.sectorSize,
                                                   StreamSectors(v),
                                                   std::max(v.fsSectors, v.partitionSectors));
}

// Same as OpenPlainStream, but the result locks each use. The lock is already needed here, because
// opening reads the archive too. The result points to lock_ and to the archive, so it must be
// destroyed before the reader.
std::unique_ptr<SafeImageStream> BackupImageReaderImp::OpenStream(uint32_t index) {
    NewHandlerScope scope;
    Processor::ScopedLock lock(lock_);
    std::unique_ptr<ImageStream> s = OpenPlainStream(index);
    if (!s) return nullptr;
    return std::make_unique<SafeImageStream>(std::move(s), &lock_);
}

const std::vector<uint8_t>* BackupImageReaderImp::GetArchiveComment() const {
    return HasComment() ? &Comment() : nullptr;
}

// 0 stands for an index past the end; no ItemKind has that value.
uint32_t BackupImageReaderImp::GetItemKind(uint32_t index) const {
    const ImageItem* item = ItemAt(index);
    return item ? uint32_t(item->kind) : 0;
}

// 0 is returned for a missing item and for one of another kind, so it can't be told from an image
// whose type is 0.
uint32_t BackupImageReaderImp::GetImageType(uint32_t index) const {
    const ImageItem* item = ItemAt(index);
    return item && item->kind == ItemKind::Image ? item->type : 0;
}

const std::vector<uint8_t>* BackupImageReaderImp::GetImageComment(uint32_t index) const {
    const ImageItem* item = ItemAt(index);
    return item && item->kind == ItemKind::Image && item->hasComment ? &item->comment : nullptr;
}

// Converts the stamped time to UTC on the first call and keeps the result in the item. Missing
// items and other kinds give 0.
uint32_t BackupImageReaderImp::GetImageTime(uint32_t index) {
    ImageItem* item = ItemAt(index);
    if (!item || item->kind != ItemKind::Image) return 0;
    if (item->convertedTime != 0xFFFFFFFF) return item->convertedTime;
    int64_t t = item->time;
    if (TimeZoneFlag()) {
        // The program set the system's zone itself: the time is shown as
        // it was stamped.
    } else if (item->offsetMinutes == kOffsetUnknown) {
        // Local time of the machine that wrote it, taken to be this one's.
        time_t at = time_t(t);
        struct tm local {};
        // If the conversion fails, the stamped time is used unchanged.
        if (localtime_r(&at, &local)) t -= int64_t(local.tm_gmtoff);
    } else {
        // The offset counts minutes east of UTC, so it is subtracted: a stamp of 10000 with offset
        // 120 gives 10000 - 7200 = 2800.
        t -= int64_t(item->offsetMinutes) * 60;
    }
    // 0xFFFFFFFF marks a time not yet converted, so the result is held at 0xFFFFFFFE at most. A
    // stamp that would fall below 0 becomes 0 instead of wrapping to a far future time.
    item->convertedTime = uint32_t(std::clamp<int64_t>(t, 0, 0xFFFFFFFE));
    return item->convertedTime;
}

const uint8_t* BackupImageReaderImp::GetImageId(uint32_t index) const {
    const ImageItem* item = ItemAt(index);
    return item && item->kind == ItemKind::Image ? item->id : nullptr;
}

Common::Error BackupImageReaderImp::GetDiskInfo(uint32_t index, DiskRecord& disk) {
    NewHandlerScope scope;
    disk = ItemOf(index, ItemKind::Disk).disk;
    return Common::Error();
}

Common::Error BackupImageReaderImp::GetItemValue(uint32_t index, uint32_t& value) {
    NewHandlerScope scope;
    value = ItemOf(index, ItemKind::Value).value;
    return Common::Error();
}

// Describes the volume inside a partition stream by running the volume analysis on the stream as
// if it were a disk. On input, volume carries the caller's placement and cancel flag; these are
// saved first, because the stored data then overwrites the whole structure.
Common::Error BackupImageReaderImp::AnalyseStream(uint32_t index, VolumeInfo& volume) {
    NewHandlerScope scope;
    const std::atomic<uint8_t>* cancel = volume.cancelFlag;
    Fdisk::SimpleDisk* disk = volume.disk;
    const uint64_t first = volume.firstSector, size = volume.partitionSectors;
    uint64_t marked[4];
    std::copy(volume.markedSectors, volume.markedSectors + 4, marked);
    volume = StoredVolume(index);
    volume.cancelFlag = cancel;
    // An earlier analysis that failed left its error here, and it is returned again without
    // reading the stream a second time.
    if (volume.error.Failed()) return volume.error;
    if (volume.described) return Common::Error();
    // All slots are made at once, so the index is valid: StoredVolume above has already checked it
    // against the list.
    if (analysed_.size() != Count()) analysed_.resize(Count());
    if (!analysed_[index]) analysed_[index] = std::make_unique<VolumeInfo>(volume);
    std::unique_ptr<SafeImageStream> stream = OpenStream(index);
    if (!stream) Raise(COMMON_HERE, Err::InvalidFormat);
    // The analysis gets a fresh structure that sees the stream alone: sector 0 is the volume's
    // first sector, and the size is what the stream holds, not the caller's partition.
    VolumeInfo w;
    w.disk = stream.get();
    w.sectorSize = volume.sectorSize;
    w.firstSector = 0;
    w.partitionSectors = StreamSectors(volume);
    w.type = volume.type;
    w.cancelFlag = cancel;
    Common::Error result = AnalyseStreamVolume(w);
    // The stream is destroyed on return, so its pointer must be replaced. The caller's placement
    // goes back in with it, while the findings of the analysis stay.
    w.disk = disk;
    w.firstSector = first;
    w.partitionSectors = size;
    std::copy(marked, marked + 4, w.markedSectors);
    volume = w;
    // A cancelled run says nothing about the volume, so it is not kept and the next call analyses
    // again. Any other result is kept, failures included.
    if (result.Code() != Err::Cancelled) {
        volume.error = result;
        *analysed_[index] = volume;
        // Both pointers belong to this call and may be gone when the kept copy is next used.
        analysed_[index]->cancelFlag = nullptr;
        analysed_[index]->disk = nullptr;
    }
    return result;
}

std::unique_ptr<DiskInputStream> BackupImageReaderImp::OpenDiskStream(uint32_t index) {
    NewHandlerScope scope;
    const ImageItem& item = ItemOf(index, ItemKind::Disk);
    return std::make_unique<DiskInputStream>(*archive, item.diskStream, item.disk);
}

Common::Error BackupImageReaderImp::RestoreDiskSectors(uint32_t index, Fdisk::SimpleDisk& target,
                                                       const std::atomic<uint8_t>* cancel,
                                                       const ProgressFunction& progress) {
    NewHandlerScope scope;
    std::unique_ptr<DiskInputStream> s = OpenDiskStream(index);
    // The qualified name is needed: without it the lookup would find the member function of the
    // same name.
    resizer::RestoreDiskSectors(*s, target, cancel, progress);
    return Common::Error();
}

Common::Error BackupImageReaderImp::CheckDiskSectorsTarget(uint32_t index,
                                                           Fdisk::SimpleDisk& target) {
    return Guarded([&] {
        std::unique_ptr<DiskInputStream> s = OpenDiskStream(index);
        resizer::CheckDiskSectorsTarget(*s, target);
    });
}

Common::Error BackupImageReaderImp::CheckStreamTarget(uint32_t index, const VolumeInfo& target,
                                                      const FormatParameters& parameters) {
    return Guarded([&] { CheckPlacement(index, target, parameters); });
}

// Raises if the stream can't be restored to this placement. It writes nothing, so
// CheckStreamTarget can ask in advance, and RestoreStream calls it before its first write. The
// range test compares against SectorCount() - firstSector, after firstSector was found to be
// smaller, so the sum can't overflow: on a disk of 1000 sectors, a start of 900 allows a size of
// up to 100.
void BackupImageReaderImp::CheckPlacement(uint32_t index, const VolumeInfo& target,
                                          const FormatParameters& parameters) const {
    const VolumeInfo v = StoredVolume(index);
    const PartitionRecord& p = ItemOf(index, ItemKind::PartitionStream).partition;
    Fdisk::SimpleDisk* disk = target.disk;
    if (!disk) RaiseInternal(COMMON_HERE, "Internal error: target drive not specified");
    // The whole placement lies on the target disk, in its sector size.
    if (disk->SectorSize() != v.sectorSize || target.firstSector >= disk->SectorCount() ||
        target.partitionSectors > disk->SectorCount() - target.firstSector)
        throw Error(COMMON_HERE, Err::InvalidPartitionSize,
                    "Invalid partition size: the target placement does not lie on the disk");
    // A nonzero target type goes through CopyStreamWithFormat, where the sectors aren't copied one
    // to one, so the two tests below don't apply.
    if (parameters.targetType != 0) return;
    if (target.partitionSectors < StreamSectors(v)) Raise(COMMON_HERE, Err::ResizeImpossible);
    // The copy is finished by the processor of the stream's file system
    // (the whole-volume one for a stream without): missing, it would fail
    // only after the copy.
    const uint32_t finisher = p.notAligned ? parameters.targetType : v.type;
    // targetType is 0 at this point, so a partition with notAligned set looks up processor 0, the
    // same one RestoreStream then finishes with.
    if (!ResizerFactoryTable::Get(finisher))
        throw Error(COMMON_HERE, Err::UnsupportedFileSystem,
                    "Unsupported filesystem: the processor that finishes the restored volume "
                    "is not registered");
}

// Restores a partition stream in one of two ways. Target type 0 copies the sectors to the same
// relative places and then finishes the volume; any other type hands the stream to
// CopyStreamWithFormat as a source volume. Errors are thrown, and target is updated on success in
// the first way.
Common::Error BackupImageReaderImp::RestoreStream(uint32_t index, VolumeInfo& target,
                                                  const FormatParameters& parameters) {
    NewHandlerScope scope;
    const std::atomic<uint8_t>* cancel = target.cancelFlag;
    VolumeInfo v = StoredVolume(index);
    const PartitionRecord p = ItemOf(index, ItemKind::PartitionStream).partition;
    v.cancelFlag = cancel;
    CheckPlacement(index, target, parameters);
    Fdisk::SimpleDisk* disk = target.disk;
    const uint64_t sectors = StreamSectors(v);
    if (parameters.targetType == 0) {
        // Moves each marked sector along with the volume; 0 means unused and stays 0. A mark at
        // 2050 in a volume that began at 2048 becomes 4098 when the target begins at 4096. This
        // must run before v.firstSector is replaced below.
        for (uint64_t& anchor : v.markedSectors)
            if (anchor) anchor = anchor - v.firstSector + target.firstSector;
        v.disk = disk;
        v.firstSector = target.firstSector;
        v.partitionSectors = target.partitionSectors;
        std::unique_ptr<ImageStream> stream = OpenPlainStream(index);
        if (!stream) Raise(COMMON_HERE, Err::InvalidFormat);
        stream->CopyTo(*disk, target.firstSector, sectors, cancel, parameters.progress, 0,
                       parameters.chunksInFlight);
        FormatParameters finish = parameters;
        // The volume's own file system finishes the copy; with notAligned the type stays 0.
        // CheckPlacement has looked up this same choice, so the two must be changed together.
        if (!p.notAligned) finish.targetType = v.type;
        FinishPlacement(finish, v);
        target = v;
        return Common::Error();
    }
    // CopyStreamWithFormat may change target, and the marks are compared with its old state
    // afterwards.
    const VolumeInfo kept = target;
    // The source is now the stream, which starts at sector 0, so the marks become relative to the
    // volume's start: with a start of 2048, 2050 becomes 2. A mark before the start becomes 0
    // instead of wrapping.
    for (uint64_t& anchor : v.markedSectors)
        if (anchor) anchor -= std::min(anchor, v.firstSector);
    v.firstSector = 0;
    v.partitionSectors = sectors;
    std::unique_ptr<SafeImageStream> stream = OpenStream(index);
    if (!stream) Raise(COMMON_HERE, Err::InvalidFormat);
    v.disk = stream.get();
    CopyStreamWithFormat(parameters, v, target);
    // A mark that stood on the target's old first sector follows the start if the copy moved it:
    // with a start going from 100 to 163, a mark of 100 becomes 163. The other marks stay as the
    // copy left them.
    for (int i = 0; i < 4; ++i)
        if (kept.markedSectors[i] == kept.firstSector) target.markedSectors[i] = target.firstSector;
    return Common::Error();
}

// Keeps in the cache what later opens will need. The ranges wait in a heap ordered by position,
// and each tail read may add chunks to it. The lock is held for the whole pass, so other users of
// the archive wait until it ends.
Common::Error BackupImageReaderImp::ReadStreamTails() {
    return Guarded([&] {
        Processor::ScopedLock lock(lock_);
        const uint64_t size = ArchiveSize(*archive);
        // Besides the tails, what opening the archive's disks reads before
        // the first write: every chunk of each disk's own sectors (its
        // tables and boot sectors, read again for each disk while the copy
        // runs) and the first stored chunk of each partition stream (its
        // boot sector or superblock). All is read in one pass from the end
        // backwards: the medium in the drive first, then each earlier one
        // once, ending on the first, where the copy's data begins. A chunk
        // lies before its tail, so a tail's chunks join the pass when the
        // tail is read.
        struct Range {
            PositionPair place;
            uint32_t item = 0;
            // Set for tails, whose content names further ranges; a chunk leads to nothing more.
            bool tail = false;
        };
        // The standard heap puts the greatest element on top, so comparing by smaller position
        // makes the range nearest the archive's end come out first.
        const auto later = [](const Range& a, const Range& b) {
            return a.place.position < b.place.position;
        };
        std::vector<Range> pass;
        for (uint32_t i = 0; i < Count(); ++i) {
            const ImageItem* item = ItemAt(i);
            if (!item) continue;
            if (item->kind == ItemKind::PartitionStream && item->tail.size != 0)
                pass.push_back({item->tail, i, true});
            if (item->kind == ItemKind::Disk && item->diskStream.size != 0)
                pass.push_back({item->diskStream, i, true});
        }
        std::make_heap(pass.begin(), pass.end(), later);
        // Memory of the recovery system is small: chunks beyond this are
        // read where they are needed.
        uint64_t budget = kReadAheadBytes;
        const auto ahead = [&](uint64_t position, uint32_t bytes, uint32_t item) {
            // The budget is charged when a chunk is queued. One that doesn't fit is passed over,
            // but smaller ones after it can still be taken: with 1 MiB left, a chunk of 2 MiB is
            // skipped and one of 512 KiB is queued.
            if (bytes == 0 || bytes > budget) return;
            budget -= bytes;
            pass.push_back({{position, bytes}, item, false});
            std::push_heap(pass.begin(), pass.end(), later);
        };
        while (!pass.empty()) {
            std::pop_heap(pass.begin(), pass.end(), later);
            // A copy, since the entry is removed next and ahead may reallocate the vector while r
            // is still in use.
            const Range r = pass.back();
            pass.pop_back();
            const PositionPair& t = r.place;
            // A range outside the archive is left out here without an error. The position is
            // tested first so that the subtraction can't wrap.
            if (t.position > size || t.size > size - t.position) continue;
            // Must come before the tail is parsed below, so that the parsing finds its bytes
            // already read. A failure ends the whole pass.
            Common::Error e = cache->Keep(t.position, t.size);
            if (e.Failed()) throw e;
            if (!r.tail) continue;
            const ImageItem& item = *ItemAt(r.item);
            if (item.kind == ItemKind::Disk) {
                const DiskInputStream disk(*archive, item.diskStream, item.disk);
                for (const DiskChunkEntry& c : disk.Index()) ahead(c.position, c.size, r.item);
            } else if (!IsRandomAccessTail(*archive, item.tail)) {
                const VolumeInfo v = StoredVolume(r.item);
                const InputStream stream(*archive, item.tail, v.sectorSize,
                                         std::max(v.fsSectors, v.partitionSectors));
                for (const ChunkMapEntry& c : stream.Map()) {
                    // A size of 0 means that the chunk has no stored data, so the search goes on
                    // to the first one that has.
                    if (c.size == 0) continue;
                    ahead(c.position, c.size, r.item);
                    break;
                }
            }
        }
    });
}

// Releases the medium and drops whatever error the archive holds, so a caller doesn't learn of a
// failed release. An archive that has already failed isn't sent the message.
void BackupImageReaderImp::DismountMedia() {
    if (!archive->Failed()) {
        ReleaseMediumMessage m;
        archive->Control(&m);
    }
    archive->TakeError();
}

// The record is built in a local and assigned last, so out keeps its old content if anything
// raises.
Common::Error BackupImageReaderImp::disk_record(uint32_t index, archive_disk_record* out) {
    return Guarded([&] {
        const DiskRecord& d = ItemOf(index, ItemKind::Disk).disk;
        // The outgoing field has 32 bits; a larger count is refused rather than cut off.
        if (d.cylinders > UINT32_MAX) Raise(COMMON_HERE, Err::UnsupportedImageVersion);
        archive_disk_record r;
        r.key = d.number;
        // A count of 0 would wrap to the largest number here; ReadDiskRecord refuses such a disk.
        r.last_sector = d.sectorCount - 1;
        r.sectors_per_track = d.sectorsPerTrack;
        r.max_head = d.headsMinusOne;
        r.max_cylinder = uint32_t(d.cylinders);
        // A record without a sector size means 512 bytes.
        r.sector_size = d.sectorSize ? d.sectorSize : 512;
        r.has_bios_number = d.biosKnown ? 1 : 0;
        r.bios_number = d.biosNumber;
        r.bus_type = d.interfaceType;
        r.host = d.host;
        r.bus = d.bus;
        r.target = d.target;
        // Copies at most one byte less than the array holds, so a longer model name is cut and the
        // last byte keeps its initial value.
        std::strncpy(r.model, d.model.c_str(), sizeof r.model - 1);
        r.system_name = Processor::String(d.name.c_str(), int32_t(d.name.size()));
        r.structure_recorded = ItemOf(index, ItemKind::Disk).diskStream.size != 0 ? 1 : 0;
        *out = r;
    });
}

// A wrong index or kind raises; it does not return false.
bool BackupImageReaderImp::DiskSectorsSaved(uint32_t index) {
    Processor::ScopedLock lock(lock_);
    return ItemOf(index, ItemKind::Disk).diskStream.size != 0;
}

// Null stands for a disk without saved sectors and also for an error, so a caller can't tell them
// apart. Shared ownership covers the stream object alone: it still uses the reader's lock and
// archive, so the reader must live longer.
std::shared_ptr<Fdisk::SimpleDisk> BackupImageReaderImp::disk_image(uint32_t index) {
    try {
        NewHandlerScope scope;
        Processor::ScopedLock lock(lock_);
        if (ItemOf(index, ItemKind::Disk).diskStream.size == 0) return nullptr;
        return std::make_shared<LockedDiskStream>(OpenDiskStream(index), &lock_);
    } catch (const Common::Error&) {
        return nullptr;
    }
}

// Lists the saved sectors of a disk as runs, and gives an empty list if none were saved. out is
// replaced on success only.
Common::Error BackupImageReaderImp::disk_saved_runs(uint32_t index, std::vector<area>* out) {
    return Guarded([&] {
        NewHandlerScope scope;
        Processor::ScopedLock lock(lock_);
        std::vector<area> runs;
        if (ItemOf(index, ItemKind::Disk).diskStream.size != 0) {
            std::unique_ptr<DiskInputStream> s = OpenDiskStream(index);
            for (uint32_t c = 0; c < s->ChunkCount(); ++c) {
                // Records and RecordSector refer to the loaded chunk, so this comes before both.
                s->LoadChunk(c);
                for (uint32_t i = 0; i < s->Records(); ++i) {
                    const uint64_t sector = s->RecordSector(i);
                    // Only the last run can grow, also across a chunk boundary. Sectors 5, 6, 7,
                    // 10 give the runs {5, 3} and {10, 1}.
                    if (!runs.empty() && runs.back().start + runs.back().length == sector)
                        ++runs.back().length;
                    else
                        runs.push_back({sector, 1});
                }
            }
        }
        *out = std::move(runs);
    });
}

// True if the archive was opened at an earlier end or if later volume files were ignored. A reader
// that isn't an ImageListReader gives false.
bool ArchiveEndRecovered(const BackupImageReader& reader) {
    const auto* list = dynamic_cast<const ImageListReader*>(&reader);
    return list && (list->EndRecovered() || list->IgnoredVolumes() != 0);
}

// Builds a one-line text on what was ignored and which images remain, or an empty string if
// nothing was. The items of a protected archive are read once the password matches; before that
// the text ends in "0 images remain: none".
std::string RecoveredEndReport(BackupImageReader& reader) {
    const auto* list = dynamic_cast<const ImageListReader*>(&reader);
    // Returning here also makes list usable below, since ArchiveEndRecovered is false when the
    // cast fails.
    if (!ArchiveEndRecovered(reader)) return {};
    std::string images;
    uint32_t count = 0;
    for (uint32_t i = 0; i < reader.GetItemCount(); ++i) {
        if (reader.GetItemKind(i) != uint32_t(ItemKind::Image)) continue;
        // The two numbers in each entry differ: count runs over images alone, i over all items.
        // With a disk item between two images, the second is image 1, item 2.
        const time_t t = time_t(reader.GetImageTime(i));
        char when[64] = "?";
        struct tm utc {};
        if (gmtime_r(&t, &utc)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
        char line[160];
        std::snprintf(line, sizeof line, "%simage %u (item %u, type %u, made %s)",
                      count ? ", " : "", count, i, reader.GetImageType(i), when);
        images += line;
        ++count;
    }
    char head[320];
    // If both conditions hold, the byte positions are reported and the volume files aren't. An end
    // at 900 of 1000 is reported as 100 ignored bytes.
    if (list->EndRecovered())
        std::snprintf(head, sizeof head,
                      "the archive's last complete end lies at byte %llu of %llu: the %llu bytes "
                      "after it (an interrupted backup or a cut file) were ignored; ",
                      (unsigned long long)list->End(), (unsigned long long)list->FileSize(),
                      (unsigned long long)(list->FileSize() - list->End()));
    else
        std::snprintf(head, sizeof head,
                      "%u volume file%s after the archive's last complete end (an interrupted "
                      "backup or a cut file) %s ignored; ",
                      list->IgnoredVolumes(), list->IgnoredVolumes() == 1 ? "" : "s",
                      list->IgnoredVolumes() == 1 ? "was" : "were");
    char remain[64];
    std::snprintf(remain, sizeof remain, "%u image%s remain%s: ", count, count == 1 ? "" : "s",
                  count == 1 ? "s" : "");
    return std::string(head) + remain + (count ? images : std::string("none"));
}

// The reader takes the archive, which is destroyed if opening fails. out is cleared first, so it
// is null after every error.
Common::Error CreateBackupImageReader(std::unique_ptr<ri_file> archive,
                                      std::unique_ptr<BackupImageReader>& out) {
    out.reset();
    return Guarded([&] {
        if (!archive) Raise(COMMON_HERE, Err::ReadError);
        if (archive->Failed()) ConvertStreamError(archive->Error(), Err::ReadError);
        out = std::make_unique<BackupImageReaderImp>(std::move(archive));
    });
}

}  // namespace resizer
