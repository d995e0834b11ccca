/*
 * Checks an archive by reading and decoding its stored chunks without writing anything. Verifier
 * collects the tails of the streams, sorts them and goes from the highest down: LoadStream adds
 * the chunks of a stream to a sorted pending list, and Passes reads those that lie at or above the
 * next lower tail. Streams in the random-access layout are walked directly instead. Either way the
 * bytes go as jobs to one queue of CheckThread workers, and CheckImages turns whatever error is
 * thrown into its result.
 */
#include "resizer/backup/image_verify.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "file/control_codes.h"
#include "file/file_object.h"
#include "resizer/backup/compressor.h"
#include "resizer/backup/errors.h"
#include "resizer/backup/image_reader.h"
#include "resizer/backup/image_restore.h"
#include "resizer/backup/job_queue.h"
#include "resizer/backup/random_access_stream.h"
#include "resizer/backup/sequential_stream.h"
#include "resizer/backup/stream_layout.h"

namespace resizer {

namespace {

[[noreturn]] void Corrupted() {
    Raise(COMMON_HERE, Err::ImageCorrupted);
}

constexpr uint64_t kRunBytes = 4u << 20;

// One stream to check; its geometry is known once its tail was read.
struct StreamRecord {
    // Index of the item in the reader, used to open the stream again when its turn comes.
    uint32_t item = 0;
    // Archive position of the tail; the streams are sorted and worked through by it.
    uint64_t tail = 0;
    // Tells which of the two headers below is filled in.
    bool disk = false;
    StreamHeader image;      // image streams
    DiskStreamHeader saved;  // disk streams
    int codec = 2;
    // Size of a fully decoded chunk. It depends on the header, so it is of use only after
    // LoadStream has filled the record.
    uint64_t DecodedBytes() const {
        return disk ? uint64_t(saved.recordsPerChunk) * saved.RecordBytes()
                    : uint64_t(image.unitsPerChunk) * image.UnitBytes();
    }
};

struct CheckJob : JobQueue::Job {
    // Points into Verifier's streams_, which no longer grows once Collect is done, so the address
    // holds while jobs are queued.
    const StreamRecord* stream = nullptr;
    std::vector<uint8_t> stored;
};

// Decodes chunks only to see whether they can be decoded; the output is dropped. Decoders and
// buffers belong to the thread, so clones share nothing and need no lock.
class CheckThread : public JobQueue::Thread {
public:
    void Run(std::unique_ptr<JobQueue::Job> job) override {
        CheckJob& j = static_cast<CheckJob&>(*job);
        const StreamRecord& s = *j.stream;
        // One queue serves streams with and without compression, so a thread keeps a decoder for
        // each case and makes it when first needed.
        std::unique_ptr<Compressor>& decoder = decoders_[s.codec == 0 ? 0 : 1];
        if (!decoder) decoder = CreateDecoder(s.codec);
        if (s.disk) {
            buffer_.resize(size_t(s.DecodedBytes()));
            const uint32_t got = decoder->Transform(j.stored.data(), uint32_t(j.stored.size()),
                                                    buffer_.data(), uint32_t(buffer_.size()));
            // Records have a fixed size, so a valid disk chunk decodes to a whole, non-zero number
            // of them. With records of 516 bytes, 1032 is accepted and 1000 is not.
            if (got == 0 || got % s.saved.RecordBytes() != 0) Corrupted();
        } else if (!EmptyStoredChunk(s.image.unitsPerChunk, j.stored.data(), j.stored.size())) {
            DecodeChunk(s.image, j.stored.data(), j.stored.size(), *decoder, presence_, buffer_);
        }
    }
    std::unique_ptr<JobQueue::Thread> Clone() override { return std::make_unique<CheckThread>(); }

private:
    std::unique_ptr<Compressor> decoders_[2];
    std::vector<uint8_t> presence_, buffer_;
};

class Verifier {
public:
    Verifier(BackupImageReaderImp& reader, const std::atomic<uint8_t>* cancel,
             const ProgressFunction& progress)
        : reader_(reader), archive_(reader.ArchiveStream()), cancel_(cancel), progress_(progress) {}

    // Loads the streams one at a time, so that each stream's chunks join the pending list before
    // anything at or above its tail's lower neighbour is read.
    void Run() {
        Collect();
        if (streams_.empty()) return;
        size_ = ArchiveSize(archive_);
        Report(0);
        // Highest tail first: the archive is read from its end.
        for (size_t k = streams_.size(); k-- > 0;) {
            CheckCancel();
            // Chunks below the next tail may be shared with the stream of that tail, so they wait
            // until it is loaded. The lowest stream gets 0, which lets everything still pending be
            // read.
            const uint64_t next_tail = k > 0 ? streams_[k - 1].tail : 0;
            LoadStream(uint32_t(k));
            Passes(next_tail);
        }
        // The queue exists only if a chunk was pushed. Jobs may still be running here, and their
        // errors have to surface before the check can count as passed.
        if (queue_) queue_->Finish(true);
    }

private:
    // Gathers one record per stream. Only the item and the tail position are known at this point;
    // the geometry follows in LoadStream.
    void Collect() {
        const uint32_t count = reader_.GetItemCount();
        for (uint32_t i = 0; i < count; ++i) {
            const ImageItem* item = reader_.ItemAt(i);
            switch (item->kind) {
                case ItemKind::Disk:
                    // A disk item may have no saved sectors, which is no error, whereas a
                    // partition stream without a tail is corrupt.
                    if (item->diskStream.size != 0) {
                        StreamRecord r;
                        r.item = i;
                        r.tail = item->diskStream.position;
                        r.disk = true;
                        streams_.push_back(r);
                    }
                    break;
                case ItemKind::PartitionStream: {
                    if (item->tail.size == 0) Corrupted();
                    StreamRecord r;
                    r.item = i;
                    r.tail = item->tail.position;
                    streams_.push_back(r);
                    break;
                }
                case ItemKind::Image:
                case ItemKind::Value:
                    break;
                default:
                    RaiseInternal(COMMON_HERE,
                                  "Internal error: unknown image type in CheckArchive");
            }
        }
        // Sorted by position and not by item number, since the passes depend on the order in the
        // archive.
        std::stable_sort(
            streams_.begin(), streams_.end(),
            [](const StreamRecord& a, const StreamRecord& b) { return a.tail < b.tail; });
    }

    // Reads and checks the stream's tail and map (the stream classes refuse
    // a tail or chunk outside the archive or reaching into the tail, and a
    // stored size out of its geometry's limits) and adds its chunks.
    void LoadStream(uint32_t k) {
        // The record must be complete before a chunk of it is pushed, because workers read it
        // through the job's pointer without a lock.
        StreamRecord& r = streams_[k];
        const size_t before = pending_.size();
        if (r.disk) {
            std::unique_ptr<DiskInputStream> s = reader_.OpenDiskStream(r.item);
            r.saved = s->Header();
            r.codec = r.saved.storeOnly ? 0 : 2;
            for (const DiskChunkEntry& e : s->Index()) {
                // Chunks in a disk stream's index must hold data. For image streams a size of zero
                // just means that nothing is stored, and the chunk is left out below.
                if (e.size == 0) Corrupted();
                pending_.push_back({e.position, e.size, k});
            }
        } else {
            std::unique_ptr<ImageStream> s = reader_.OpenPlainStream(r.item);
            // Such a stream finds its data through index entries and block lists, so its chunks
            // are read through the stream itself and never enter pending_, which stays sorted as
            // it was.
            if (auto* ra = dynamic_cast<RandomAccessStream*>(s.get())) {
                WalkRandomAccess(k, *ra);
                return;
            }
            FillGeometry(r, *s);
            for (uint32_t c = 0; c < s->GetChunkCount(); ++c)
                if (s->GetChunkSize(c))
                    pending_.push_back({s->GetChunkPosition(c), s->GetChunkSize(c), k});
        }
        // Belt and braces: no chunk may reach into its own tail.
        for (size_t i = before; i < pending_.size(); ++i)
            if (pending_[i].position > r.tail || pending_[i].size > r.tail - pending_[i].position)
                Corrupted();
        // Streams may refer to the same stored chunk, which is then read once and decoded with the
        // geometry of one of them. That is valid only if units, sectors and sector size agree; a
        // chunk of a disk stream may not be shared at all.
        MergePendingChunks(pending_, [this](uint32_t a, uint32_t b) {
            const StreamRecord& x = streams_[a];
            const StreamRecord& y = streams_[b];
            if (x.disk || y.disk) return false;
            return x.image.unitsPerChunk == y.image.unitsPerChunk &&
                   x.image.sectorsPerUnit == y.image.sectorsPerUnit &&
                   x.image.sectorSize == y.image.sectorSize;
        });
    }

    // Made on first use, because the depth needs the decoded chunk size of a loaded stream. Later
    // streams use the same queue at that depth, whatever their own chunk size.
    JobQueue& Queue(uint32_t k) {
        if (!queue_) {
            // Keep about 4 MiB of chunks in flight, at least 8 jobs.
            const uint64_t chunk = std::max<uint64_t>(streams_[k].DecodedBytes(), 1);
            // Chunks of 64 KiB give a depth of 64. Chunks of 1 MiB would give 4 and are raised to
            // 8, and very small ones stop at 4096.
            const uint32_t depth =
                uint32_t(std::clamp<uint64_t>((uint64_t(4) << 20) / chunk, 8, 4096));
            queue_ = std::make_unique<JobQueue>(std::make_unique<CheckThread>(), depth);
        }
        return *queue_;
    }

    // Copies the geometry out of the stream object, which is closed when LoadStream returns while
    // jobs may still need the values.
    static void FillGeometry(StreamRecord& r, const ImageStream& s) {
        r.image.sectorSize = s.GetSectorSize();
        r.image.sectorsPerUnit = s.GetSectorsPerUnit();
        r.image.unitsPerChunk = s.GetUnitsPerChunk();
        r.image.firstSectorOffset = s.GetFirstSector();
        r.image.chunkCount = s.GetChunkCount();
        r.codec = s.GetCodecNumber();
        r.image.storeOnly = r.codec == 0;
    }

    // A stream in the random-access layout: every index node on the way is
    // CRC-checked (the stream's index does that), every chunk group's shape
    // is checked, chunks shared with a random-access base are not read
    // again, and every other stored chunk is read and decoded. References
    // into the sequential layout are read and decoded too, so that nothing
    // the stream restores goes unread.
    void WalkRandomAccess(uint32_t k, RandomAccessStream& s) {
        StreamRecord& r = streams_[k];
        FillGeometry(r, s);
        // Items may share one tail, and walking it again would only repeat the same reads. The
        // geometry is filled in before this return, so the record is complete either way.
        if (!seenTails_.insert(r.tail).second) return;
        const ImageItem* item = reader_.ItemAt(r.item);
        std::unique_ptr<ImageStream> base_stream;
        RandomAccessStream* base = nullptr;
        // Item number 0 stands for no base here, so the stream is then checked on its own.
        if (const uint32_t b = item->partition.baseItem) {
            bool found = false;
            // The base must be an image stream earlier in the sorted list. Run goes downwards, so
            // such a base is still to be verified itself, and that is what allows chunks shared
            // with it to be skipped below.
            for (uint32_t i = 0; i < k; ++i) found |= streams_[i].item == b && !streams_[i].disk;
            if (!found) Corrupted();
            base_stream = reader_.OpenPlainStream(b);
            base = dynamic_cast<RandomAccessStream*>(base_stream.get());
            // The comparison needs both streams in the random-access layout. With a base of
            // another layout, base stays null and every stored chunk is read.
            if (base) {
                const RandomAccessHeader& x = s.Header();
                const RandomAccessHeader& y = base->Header();
                // The entries of both indexes are compared one by one at the same number, which
                // makes sense only if chunk count, entries per chunk and geometry are equal. Two
                // streams with the same root would be one index, not a stream and its base.
                if (x.image.sectorSize != y.image.sectorSize ||
                    x.image.sectorsPerUnit != y.image.sectorsPerUnit ||
                    x.image.unitsPerChunk != y.image.unitsPerChunk ||
                    x.image.chunkCount != y.image.chunkCount ||
                    x.entriesPerChunk != y.entriesPerChunk ||
                    x.image.storeOnly != y.image.storeOnly || x.root == y.root)
                    Corrupted();
            }
        }
        const uint32_t e = s.Header().entriesPerChunk;
        for (uint32_t c = 0; c < s.GetChunkCount(); ++c) {
            CheckCancel();
            const ChunkGroup g = s.Group(c);
            // Behind the group's end (its first entry when absent, the
            // reference's four, the block list) every entry is nothing.
            const uint32_t end = g.kind == ChunkGroup::Sequential ? 4
                                 : g.kind == ChunkGroup::Blocks   ? uint32_t(g.blocks.size())
                                                                  : 1;
            // With 8 entries per chunk and a list of 3 blocks, entries 3 to 7 must all be empty.
            for (uint32_t j = end; j < e; ++j)
                if (s.Index().Entry(uint64_t(c) * e + j) != kIndexNothing) Corrupted();
            if (base) {
                const uint64_t first = uint64_t(c) * e;
                const uint32_t mine = s.Index().Entry(first);
                const uint32_t theirs = base->Index().Entry(first);
                // The first entry decides whether the chunk is the base's own. An absent chunk is
                // never shared, even if it is absent in both.
                const bool shared = mine != kIndexNothing && Same(mine, theirs);
                // A reference's position and length are no block numbers.
                const auto block = [](uint32_t lead, uint32_t j, uint32_t v) {
                    return v != kIndexNothing && v != kIndexSequential &&
                           !(lead == kIndexSequential && j < 4);
                };
                for (uint32_t j = 0; j < e; ++j) {
                    const uint32_t a = s.Index().Entry(first + j);
                    const uint32_t b = base->Index().Entry(first + j);
                    const bool blocks = block(mine, j, a) && block(theirs, j, b);
                    // A shared group must agree in every entry: block numbers apart from the
                    // shared bit, other entries exactly. In a group that is not shared, no block
                    // may equal the base's block at the same place. So with block lists 7, 8 and
                    // 7, 9 the chunk counts as shared by its first entry and fails at the second.
                    if (shared ? (blocks ? !Same(a, b) : a != b) : blocks && Same(a, b))
                        Corrupted();
                }
                // The bytes are read when the base is walked, so only the index entries are
                // checked here.
                if (shared) continue;
            }
            if (g.kind == ChunkGroup::Absent) continue;
            const uint32_t size = s.GetChunkSize(c);
            if (size == 0) continue;
            auto job = std::make_unique<CheckJob>();
            job->stream = &r;
            job->stored.resize(size);
            // ReadChunk must deliver as many bytes as the index promised; otherwise the job would
            // carry leftover zeros to the decoder.
            if (s.ReadChunk(c, job->stored.data()) != size) Corrupted();
            // Chunks are visited in index order here, so the reported position can go back as well
            // as forward. A block list is placed by its last block.
            Report(g.kind == ChunkGroup::Sequential
                       ? g.position
                       : uint64_t(g.blocks.back()) * s.Header().blockSize);
            Queue(k).Push(std::move(job));
        }
    }

    // Two entries name the same thing; a block number's shared-block bit
    // (31) does not count, as for every reader of the layout.
    static bool Same(uint32_t a, uint32_t b) {
        const auto number = [](uint32_t v) {
            // The two special values are compared whole, since masking bit 31 could make them
            // equal to a block number. 0x80000005 and 5 both become 5 and name the same block.
            return v == kIndexNothing || v == kIndexSequential ? v : v & 0x7fffffff;
        };
        return number(a) == number(b);
    }

    // The lowest position the medium at hand covers below the chunk ending
    // at last (the next tail when the medium does not say).
    uint64_t VolumeLow(uint64_t last, uint64_t next_tail) {
        // Seeks to the last byte of the chunk before asking, so that the answer concerns the part
        // of the archive that holds it.
        archive_.SeekSet(int64_t(last));
        if (archive_.Failed()) ConvertStreamError(archive_.TakeError(), Err::ReadError);
        VolumeRangeMessage m;
        archive_.Control(&m);
        if (archive_.Failed()) {
            Common::Error e = archive_.TakeError();
            // A medium that does not know the request is no failure; the pass then simply reaches
            // down to the next tail.
            if (e.Code() != Processor::Err::NotSupported) ConvertStreamError(e, Err::ReadError);
            return next_tail;
        }
        // The medium may cover more than may be read now, so the answer never goes below the next
        // tail.
        return std::max(m.start, next_tail);
    }

    // Reads the pending chunks at or above next_tail in passes, each of which takes the highest
    // ones from the end of the list and reads them in ascending order. With chunks of 100 bytes at
    // 100, 200 and 300, next_tail 150 and no answer from the medium, one pass reads 200 to 400,
    // and the chunk at 100 waits for the next stream.
    void Passes(uint64_t next_tail) {
        while (!pending_.empty() && pending_.back().position >= next_tail) {
            const PendingChunk top = pending_.back();
            const uint64_t top_end = top.position + top.size;
            // Read at least the highest chunk, whatever the medium answers.
            const uint64_t low = std::min(VolumeLow(top_end - 1, next_tail), top.position);
            // The list is sorted, so the chunks of the pass are its last ones, from first on.
            size_t first = pending_.size() - 1;
            while (first > 0 && pending_[first - 1].position >= low) --first;
            const uint64_t pass_start = pending_[first].position;
            // No run starts here, so the first run of a pass always seeks; VolumeLow has moved the
            // position in the meantime.
            uint64_t at = UINT64_MAX;
            for (size_t i = first; i < pending_.size();) {
                // Contiguous chunks are read in one piece of up to 4 MiB:
                // few, large reads keep the medium streaming.
                size_t end = i + 1;
                uint64_t run_end = pending_[i].position + pending_[i].size;
                // The limit applies only when a chunk is added to a run, so a single chunk above 4
                // MiB is still read whole.
                while (end < pending_.size() && pending_[end].position == run_end &&
                       run_end + pending_[end].size - pending_[i].position <= kRunBytes) {
                    run_end += pending_[end].size;
                    ++end;
                }
                const uint64_t run_start = pending_[i].position;
                CheckCancel();
                run_.resize(size_t(run_end - run_start));
                // Skips the seek when the run starts where the last read ended, as happens when
                // the size limit split a contiguous stretch.
                if (run_start != at) {
                    archive_.SeekSet(int64_t(run_start));
                    if (archive_.Failed()) ConvertStreamError(archive_.TakeError(), Err::ReadError);
                }
                i_file::ReadExact(&archive_, run_.data(), uint32_t(run_.size()));
                if (archive_.Failed()) ConvertStreamError(archive_.TakeError(), Err::ReadError);
                at = run_end;
                for (; i < end; ++i) {
                    CheckCancel();
                    const PendingChunk& c = pending_[i];
                    // Everything above this pass counts as done, plus the way already made inside
                    // it. In an archive of 1000 bytes, a pass over 200 to 400 reports 600 for the
                    // chunk at 200 and 700 for the one at 300.
                    Report(size_ - top_end + (c.position - pass_start));
                    auto job = std::make_unique<CheckJob>();
                    job->stream = &streams_[c.stream];
                    const uint8_t* from = run_.data() + (c.position - run_start);
                    // The job gets its own copy, since run_ is filled again while workers may
                    // still be decoding.
                    job->stored.assign(from, from + c.size);
                    Queue(c.stream).Push(std::move(job));
                }
            }
            // Drops the chunks just pushed. The top chunk is always among them, because low is at
            // most its position, so each pass shortens the list and the loop ends.
            pending_.resize(first);
        }
    }

    // Raises at once without finishing the queue; unlike in a restore, no target is left half
    // written.
    void CheckCancel() {
        if (cancel_ && cancel_->load()) Raise(COMMON_HERE, Err::Cancelled);
    }
    // Caps the value at the archive size, which also covers positions taken from block numbers. An
    // empty progress function is allowed.
    void Report(uint64_t done) {
        if (progress_) progress_(std::min(done, size_), size_);
    }

    BackupImageReaderImp& reader_;
    ri_file& archive_;
    const std::atomic<uint8_t>* cancel_;
    const ProgressFunction& progress_;
    uint64_t size_ = 0;
    // The queue's jobs point at the records: declared before the queue, so
    // they outlive its workers.
    std::vector<StreamRecord> streams_;
    // Sorted by position and free of overlaps after each LoadStream; Passes relies on both and
    // removes only from the end.
    std::vector<PendingChunk> pending_;
    // Tails of random-access streams already walked; the other streams are kept from double
    // reading by MergePendingChunks.
    std::set<uint64_t> seenTails_;
    std::vector<uint8_t> run_;
    std::unique_ptr<JobQueue> queue_;
};

}  // namespace

// Sorts the chunks and packs them in place. {100, 50} from two streams of equal geometry followed
// by {150, 20} leaves two chunks, whereas {100, 50} and {120, 10} overlap without being the same
// and are corrupt. The sort is stable, so of equal chunks the one listed first keeps its stream.
void MergePendingChunks(std::vector<PendingChunk>& chunks,
                        const std::function<bool(uint32_t, uint32_t)>& same_geometry) {
    std::stable_sort(
        chunks.begin(), chunks.end(),
        [](const PendingChunk& a, const PendingChunk& b) { return a.position < b.position; });
    size_t kept = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (kept > 0) {
            const PendingChunk& prev = chunks[kept - 1];
            const uint64_t prev_end = prev.position + prev.size;
            // Comparing with the last kept chunk is enough: the kept ones do not overlap and the
            // input ascends, so an earlier one cannot reach this far.
            if (chunks[i].position < prev_end) {
                if (chunks[i].position != prev.position || chunks[i].size != prev.size ||
                    !same_geometry(prev.stream, chunks[i].stream))
                    Corrupted();
                continue;  // the same chunk, read once
            }
        }
        // kept never passes i, so no entry is overwritten before it has been looked at.
        chunks[kept++] = chunks[i];
    }
    chunks.resize(kept);
}

// Returns the first error that reaches it, or an empty one if everything was read and decoded.
// Only Common::Error and types derived from it are caught; other exceptions pass on to the caller.
Common::Error CheckImages(BackupImageReaderImp& reader, const std::atomic<uint8_t>* cancel,
                          const ProgressFunction& progress) {
    NewHandlerScope scope;
    try {
        // Lives inside the try block, so the verifier and its queue are destroyed before an error
        // is returned, and no worker is left using the reader.
        Verifier v(reader, cancel, progress);
        v.Run();
        // The images before the recovered end are sound, but the archive
        // is not what was written: it never passes as verified.
        if (ArchiveEndRecovered(reader)) {
            const std::string report = "Image corrupted: " + RecoveredEndReport(reader);
            throw Error(COMMON_HERE, Err::ImageCorrupted, report.c_str());
        }
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

}  // namespace resizer
