// Commands on a whole disk: clear, copy of the boot code, copy of the
// geometry and the check of its file systems.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "fdisk/ver2/ldm/ldm_format.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_archive_computer.h"
#include "processor/diskadm/da_archive_open.h"
#include "processor/diskadm/da_archive_partition.h"
#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_rescan.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "resizer/backup/errors_image.h"
#include "storage/archive_disk.h"
#include "storage/da_computer.h"
#include "storage/part_types.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"
#include "storage/structure_walk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

// The scheme code of a GPT disk's protective entry.
constexpr uint8_t kSchemeGpt = 0xEE;
// A GPT keeps its header and entries in sectors 1 to 33 and their backup
// in the last 33 sectors.
constexpr uint64_t kGptSectors = 33;

stddisk* NeedTarget() {
    stddisk* d = CurrentDisk();
    if (!d) {
        SetError(DaErr::kNoDisk);
        return nullptr;
    }
    if (!d->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return nullptr;
    }
    return d;
}

// The source disk of a copy: a disk of the same sector size, never the
// target itself.
// need_plain: the source's table is read too (only its sectors otherwise:
// the boot code of a disk recorded in an archive is read from its image).
stddisk* NeedSource(uint32_t id, stddisk* target, bool need_plain = true) {
    stddisk* s = FindDisk(id);
    if (!s) s = FindPlainDiskByDevice(id);
    if (!s || (need_plain && !as_plain(s)) || s == target ||
        s->SectorSize() != target->SectorSize()) {
        SetError(DaErr::kNoSuchDisk);
        return nullptr;
    }
    return s;
}

holder* LastPartition(stddisk* d) {
    holder* found = nullptr;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition()) found = h;
    return found;
}

// The first sector a partition or a table other than the first sector's
// takes on the disk (the end of the disk when there is none).
uint64_t FirstUsedSector(stddisk* d) {
    uint64_t first = d->LastSector() + 1;
    if (table_holder* root = d->root_holder())
        for (const table_entry& e : root->entries)
            if (e.used()) first = std::min<uint64_t>(first, e.rel_start());
    return first;
}

bool ZeroSectors(stddisk* d, uint64_t first, uint64_t count) {
    std::atomic<uint8_t> never{0};
    return da_wipe_region(d, first, count, 1, &never) == WipeResult::kDone;
}

// The largest private region taken for a dynamic disk's database (Windows
// makes it 1 MiB): a PRIVHEAD naming more is not believed.
constexpr uint64_t kMostPrivateSectors = 65536;

struct SectorRun {
    uint64_t first = 0;
    uint64_t count = 0;
};

// Where a dynamic disk keeps its database: its PRIVHEAD (sector 6) and the
// private region the PRIVHEAD names, when that fits the disk. Without the
// table's entry nothing reads it as a database any more, but a tool that
// looks for the headers would find the volumes that a clear took away.
std::vector<SectorRun> DynamicDatabaseRuns(stddisk* d) {
    std::vector<uint8_t> sector(512);
    if (d->SectorSize() != 512 || d->Read(Fdisk::Ldm::kMbrPrivHeadSector, sector.data(), 1))
        return {};
    Fdisk::Ldm::PrivHead head;
    if (Fdisk::Ldm::DecodePrivHead(sector.data(), head).Failed()) return {};
    std::vector<SectorRun> runs{{Fdisk::Ldm::kMbrPrivHeadSector, 1}};
    const uint64_t n = d->LastSector() + 1;
    if (head.private_start > Fdisk::Ldm::kMbrPrivHeadSector && head.private_start < n &&
        head.private_size != 0 && head.private_size <= kMostPrivateSectors &&
        head.private_size <= n - head.private_start)
        runs.push_back({head.private_start, head.private_size});
    return runs;
}

}  // namespace

void da_clear_disk(uint32_t passes, bool nested) {
    da_state& s = State();
    s.last_error = 0;
    stddisk* d = NeedTarget();
    if (!d) return;
    plain_disk* pd = as_plain(d);
    if (!pd) {
        SetError(DaErr::kNoDisk);
        return;
    }
    if (!LockForWrite(d->root_holder())) return;
    // Every volume of the disk goes: none is touched unless all can be.
    if (!LockRegionForDataChange(d, 0, d->LastSector() + 1)) return;
    std::shared_ptr<const HolderSnapshot> before;
    if (Modes::Listing() && !nested) before = Snapshot(d->root_holder());
    // Clearing the disk cancels a change planned on it.
    if (ContextOpen() && Context().disk_id == DiskId(d)) DiscardContext();
    // Every partition goes, the last first.
    while (holder* h = LastPartition(d)) {
        SetCurrentHolder(h);
        da_delete_holder(true, false);
        if (s.last_error) return;
    }
    SetCurrentHolder(nullptr);
    const bool was_gpt = pd->scheme_code() == kSchemeGpt;
    // Read before the table goes: the database of a dynamic disk goes too.
    const std::vector<SectorRun> database =
        Modes::Real() && !passes && pd->determine_scheme_code() == Fdisk::Ldm::kMbrLdmType
            ? DynamicDatabaseRuns(d)
            : std::vector<SectorRun>{};
    if (Modes::Real() && !nested) DaHooks::CallEvent(P::kClearDisk);
    // What is left in the first sector's table (an empty extended
    // partition, the protective entry of a GPT) goes too.
    if (table_holder* root = d->root_holder()) {
        // The list refers to the holders about to go.
        d->clear_holder_list();
        for (table_entry& e : root->entries) {
            if (e.cell) {
                holder* cell = e.cell;
                e.cell = nullptr;
                delete cell;
            }
            e.clear();
        }
        root->mark_entries_valid();
        if (Modes::Real()) root->set_dirty(true);
    }
    pd->set_scheme_code(0);
    if (Modes::Real()) {
        Common::Error e;
        refresh_partitions(d->computer(), kWalkWrite | kWalkFold, d, &e);
        if (e) {
            s.resizer_error = e;
            SetError(DaErr::kCommandFailed);
            return;
        }
        // An empty table in the first sector alone would leave the GPT
        // headers for other tools to find: they go as well.
        if (was_gpt && !passes) {
            const uint64_t n = d->LastSector() + 1;
            const uint64_t front = std::min<uint64_t>(kGptSectors, n > 1 ? n - 1 : 0);
            const uint64_t back = n > kGptSectors + 1 + front ? kGptSectors : 0;
            if (!ZeroSectors(d, 1, front) || (back && !ZeroSectors(d, n - back, back))) {
                SetError(DaErr::kWipeFailed);
                return;
            }
        }
        for (const SectorRun& run : database) {
            if (!ZeroSectors(d, run.first, run.count)) {
                SetError(DaErr::kWipeFailed);
                return;
            }
        }
        if (passes) {
            pd->set_flag_a(0);
            const WipeResult r = da_wipe_region(d, 0, d->LastSector() + 1, passes);
            if (r != WipeResult::kDone) {
                if (r == WipeResult::kCancelled)
                    s.resizer_error = Common::Error(COMMON_HERE, resizer::Err::Cancelled);
                SetError(DaErr::kWipeFailed);
                return;
            }
        }
        read_nt_signature(pd);
    } else {
        refresh_partitions(d->computer(), kWalkFold, d);
    }
    rebuild_free_regions(d);
    if (Modes::Listing() && !nested)
        if (OperationNode* n = AddOperation(P::kClearDisk, std::move(before),
                                            Snapshot(d->root_holder()), d->LastSector()))
            n->passes = passes;
    if (passes) take_free_region(d, 1, d->LastSector(), nullptr);
}

void da_copy_boot_code(uint32_t source_id, bool lite) {
    stddisk* t = NeedTarget();
    if (!t) return;
    stddisk* src = NeedSource(source_id, t, false);
    if (!src) return;
    if (!LockForWrite(t->root_holder())) return;
    // A context carried out first may place a partition in the first track.
    if (ContextOpen()) FlushContext();
    // The rest of the first track is boot code only between two plain
    // MBR disks: elsewhere it holds a GPT, a dynamic disk's PRIVHEAD or
    // an Apple map, which must stay the target's.
    const bool track = src->scheme_code() == 0 && t->scheme_code() == 0;
    const uint64_t track_end =
        track ? std::min<uint64_t>(std::min<uint64_t>(src->GetGeometry().sectors_per_track,
                                                      t->GetGeometry().sectors_per_track),
                                   FirstUsedSector(t))
              : 0;
    // A volume without table starts in the first sector.
    if (!LockRegionForDataChange(t, 0, std::max<uint64_t>(track_end, 1))) return;
    if (Modes::Real()) {
        DaHooks::CallEvent(P::kCopyMbr);
        const uint32_t ss = src->SectorSize();
        std::vector<uint8_t> sector(ss);
        if (ss < 512 || src->Read(0, sector.data(), 1)) {
            SetError(DaErr::kCommandFailed);
            return;
        }
        // The rest of the track is read whole before anything is written:
        // a source that fails half-way leaves the target as it was.
        std::vector<uint8_t> rest(track_end > 1 ? size_t(track_end - 1) * ss : 0);
        if (!rest.empty() && src->Read(1, rest.data(), track_end - 1)) {
            SetError(DaErr::kCommandFailed);
            return;
        }
        // A source without a boot record has no boot code to give.
        if (sector[510] != 0x55 || sector[511] != 0xAA) {
            SetError(DaErr::kNoSuchDisk);
            return;
        }
        uint32_t options = lite ? 0u : uint32_t(kBootCopySignature);
        if (!src->is_mbr_ext()) options |= kBootCopyTail;
        if (!copy_boot_code(t, sector.data(), options, 0)) {
            SetError(DaErr::kCommandFailed);
            return;
        }
        if (!lite)
            if (plain_disk* pt = as_plain(t)) read_nt_signature(pt);
        // Boot code out of an archive's disk: the disk is being restored
        // from it, and what runs after the commit (the boot repair) finds
        // the recorded disk by that mark.
        if (dynamic_cast<const archive_disk*>(src)) t->set_restored(DiskId(src));
        if (!rest.empty() && t->Write(1, rest.data(), track_end - 1)) {
            SetError(DaErr::kCommandFailed);
            return;
        }
    }
    if (Modes::Listing())
        AddOperation(P::kCopyMbr, Snapshot(src->holders.first), Snapshot(t->root_holder()));
}

void da_copy_geometry(uint32_t source_id) {
    stddisk* t = CurrentDisk();
    if (!t || t->has_bios_number) {
        SetError(DaErr::kNoDisk);
        return;
    }
    if (!t->is_read_write()) {
        SetError(DaErr::kDiskRefused);
        return;
    }
    stddisk* src = NeedSource(source_id, t);
    if (!src) return;
    t->set_geometry(src->GetGeometry().sectors_per_track, src->GetGeometry().max_head);
}

bool da_check_disk(stddisk* d, bool stop_at_first) {
    if (!d) return true;
    std::vector<holder*> parts;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition() && FsStateOf(h) && !h->open_volume_device()) parts.push_back(h);
    DaHooks::SetCounter({0, uint32_t(parts.size())});
    bool stopped = false;
    uint32_t done = 0;
    for (holder* h : parts) {
        virt_fs* fs = FsStateOf(h);
        if (FsProcessorRegistry* r = FsRegistry(); r && fs->record) {
            r->Analyze(fs->record->description, &CancelFlag());
            fs->record->analysed = true;
            fs->RefreshFromRecord();
        }
        DaHooks::CallProgress(nullptr, 1, ++done, uint32_t(parts.size()));
        if (stop_at_first && CancelFlag().load()) {
            stopped = true;
            break;
        }
    }
    DaHooks::CallProgress(nullptr, 1, uint32_t(parts.size()), uint32_t(parts.size()));
    DaHooks::SetCounter({0, 0});
    return !stopped;
}

uint32_t da_check_partition(holder* h) {
    virt_fs* fs = FsStateOf(h);
    if (!h || !h->is_partition() || !fs || !fs->record || !FsRegistry()) {
        SetError(DaErr::kNoHolder);
        return 0;
    }
    DaHooks::SetCounter({0, 1});
    DaHooks::CallProgress(nullptr, 1, 0, 1);
    FsStateRecord* r = fs->record;
    const uint32_t checked = r->description.check;
    // A check reads the file system again: a description of the same file
    // system would be taken as its processor's record instead.
    const bool described = r->description.described;
    r->description.described = false;
    AnalyzeRegion(r, h);
    // A cancelled analysis leaves the description as it was.
    const bool cancelled = CancelFlag().load() != 0;
    if (cancelled) r->description.described = described;
    const uint32_t code = cancelled ? 0 : r->description.error.Code();
    r->description.check = !cancelled && code == 0 ? 1 : checked;
    fs->RefreshFromRecord();
    DaHooks::CallProgress(nullptr, 1, 1, 1);
    DaHooks::SetCounter({0, 0});
    return code;
}

}  // namespace DaProcessor

namespace DaProcessor {

namespace {

constexpr uint64_t kCopyChunk = 2048;  // sectors per transfer of a raw copy

// Copies sectors [first, first + count) from one disk to another at the
// same place; the cancel flag is tested between chunks.
bool CopySectors(stddisk* from, stddisk* to, uint64_t first, uint64_t count, bool* cancelled) {
    const uint32_t ss = from->SectorSize();
    std::vector<uint8_t> buffer(size_t(kCopyChunk) * ss);
    uint64_t done = 0;
    while (done < count) {
        if (CancelFlag().load()) {
            *cancelled = true;
            return false;
        }
        const uint64_t n = std::min(kCopyChunk, count - done);
        Common::Error e = from->Read(first + done, buffer.data(), n);
        if (!e) e = to->Write(first + done, buffer.data(), n);
        if (e) {
            State().resizer_error = e;
            return false;
        }
        done += n;
    }
    return true;
}

// A partition of the target that the copy puts back where it was: it
// keeps its identifier and its volume handler, so that a selection or a
// volume that refers to it still finds it after the copy.
struct Held {
    uint64_t start = 0, size = 0;
    uint8_t letter = 0;
    uint32_t identifier = 0;
    vol_handler* handler = nullptr;  // one reference while held
};

// Gives back the references of handlers no new partition took.
struct HeldList {
    std::vector<Held> list;
    ~HeldList() {
        for (Held& h : list)
            if (h.handler) h.handler->release();
    }
    Held* At(uint64_t start, uint64_t size) {
        for (Held& h : list)
            if (h.start == start && h.size == size) return &h;
        return nullptr;
    }
};

// The letter a copied partition gets from its computer's managed set: the
// source's, else 'C' when its kind gets one; a letter taken goes to the
// letter the partition had in the same place, else the lowest free one.
// *chosen tells that the automatic rule would have decided otherwise.
uint8_t CopiedLetter(uint32_t& set, uint8_t source_letter, const Held* held, bool wanted,
                     bool* chosen) {
    uint8_t l = Letters::IsLetter(source_letter) ? source_letter : (wanted ? 'C' : 0);
    if (l && !Letters::IsFree(set, l)) {
        l = 0;
        if (held && Letters::IsFree(set, held->letter)) {
            l = held->letter;
        } else {
            for (uint8_t c = 'C'; c <= 'Z' && !l; ++c)
                if (Letters::IsFree(set, c)) l = c;
        }
    }
    if (l && !Letters::Take(set, l)) l = 0;
    *chosen = wanted != (l != 0);
    return l;
}

// The data of a whole-disk copy, partition after partition, as one step of
// the running operation: each partition's own count is placed after the
// sectors of those before it. 64-bit; the hook takes 32 bits, so both are
// shifted together until the total fits.
class DiskCopyProgress {
public:
    // sector_size 0: the bytes are not known and go without.
    DiskCopyProgress(uint64_t sectors, uint32_t sector_size)
        : total_(sectors), sector_size_(sector_size) {}
    // The next partition, of `sectors`, begins.
    void Begin(uint64_t sectors) {
        before_ += current_;
        current_ = sectors;
        Report(0, 1);
    }
    std::function<void(uint64_t, uint64_t)> Function() {
        return [this](uint64_t done, uint64_t total) { Report(done, total); };
    }

private:
    void Report(uint64_t done, uint64_t total) {
        if (total_ == 0) return;
        uint64_t share = 0;
        if (total != 0 && current_ != 0) {
            if (done > total) done = total;
            // done / total of the partition's sectors, without overflow.
            share = uint64_t((static_cast<long double>(done) / total) * current_);
            if (share > current_) share = current_;
        }
        uint64_t position = before_ + share, all = total_;
        if (position > all) position = all;
        const bool sized = sector_size_ != 0 && all <= UINT64_MAX / sector_size_;
        DaHooks::StepBytesScope bytes(sized ? position * sector_size_ : 0,
                                      sized ? all * sector_size_ : 0);
        while (all > 0xFFFFFFFFull) {
            all >>= 1;
            position >>= 1;
        }
        DaHooks::CallStep(uint32_t(position), uint32_t(all));
    }
    uint64_t total_ = 0, before_ = 0, current_ = 0;
    uint32_t sector_size_ = 0;
};

// Writes a recorded partition's image into the target's new partition n,
// which lies where the recorded one lay; record then describes what the
// image wrote.
Common::Error RestoreFromArchive(archive_disk* recorded, archive_partition_holder* image,
                                 stddisk* target, holder* n, PartitionParameters& record,
                                 const std::function<void(uint64_t, uint64_t)>& progress) {
    ArchiveImage* archive = da_archive_of(recorded->computer());
    if (!archive)
        return Common::Error(COMMON_HERE, resizer::Err::Internal,
                             "Internal error: the archive of the source is not open");
    resizer::FormatParameters options;
    // A boot sector counts its hidden sectors from its table's sector.
    options.hiddenBase = n->is_primary() || !n->parent ? 0 : n->parent->start;
    options.progress = progress;
    record.disk = target;
    record.cancelFlag = &CancelFlag();
    const Common::Error e = archive->RestorePartition(image->archive_index(), record, options);
    record.disk = nullptr;
    record.cancelFlag = nullptr;
    record.diskId = DiskId(target);
    record.firstSector = n->start;
    record.partitionSectors = n->size;
    record.restoredFromImage = true;
    return e;
}

// Whether the ascending runs hold every sector of [start, start + count).
bool Covered(const std::vector<area>& runs, uint64_t start, uint64_t count) {
    for (const area& a : runs) {
        if (count == 0) break;
        if (a.start > start) return false;
        if (a.start + a.length <= start) continue;
        const uint64_t taken = std::min(count, a.start + a.length - start);
        start += taken;
        count -= taken;
    }
    return count == 0;
}

holder* PartitionAt(stddisk* d, uint64_t start, uint64_t size) {
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition() && h->start == start && h->size == size) return h;
    return nullptr;
}

uint64_t UsedEnd(stddisk* d) {
    uint64_t end = 0;
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition() || h->is_table()) end = std::max(end, h->end());
    return end;
}

// A copy that did not end leaves the target cleared, never half copied,
// and says which disk and image it stopped at (a cancel says nothing).
// The target keeps a mark of it, so that the program can tell the person
// what the disk holds now.
void EndStoppedCopy(bool real, bool cancelled, stddisk* src, stddisk* target, uint32_t failing) {
    da_state& s = State();
    if (!((real && (cancelled || CancelFlag().load())) || s.last_error)) {
        if (real && target) target->copy_stopped = 0;
        return;
    }
    const Common::Error error = s.resizer_error;
    s.last_error = 0;
    da_clear_disk(0, true);
    if (real && target) target->copy_stopped = 1;
    if (cancelled || error.Code() == resizer::Err::Cancelled) {
        s.resizer_error = Common::Error();
    } else {
        s.resizer_error = error;
        Common::Error report = error ? error : Common::Error(COMMON_HERE, resizer::Err::Internal);
        report.AddIntArgument(int32_t(DiskId(src)));
        report.AddIntArgument(int32_t(failing));
        DaHooks::CallError(nullptr, nullptr, P::kCopyDisk, report, 0);
    }
    s.last_error = DaErr::kCommandFailed;
}

// A disk recorded with a GPT: its saved sectors hold the protective MBR
// and both tables, each partition's image lies at its entry's place. The
// disk model does not edit GPT tables, so the copy writes every image at
// its place and then the saved sectors as they are (the tables last: a
// copy cut short names no half-written partition). Only a target of the
// same size takes it, where the backup table lands on the last sector;
// every check is made before anything is written.
void CopyRecordedGptDisk(archive_disk* recorded, stddisk* src, stddisk* t,
                         const std::vector<area>& saved) {
    da_state& s = State();
    if (recorded->LastSector() != t->LastSector() || src->SectorSize() != t->SectorSize() ||
        !Covered(saved, 0, 2) || !Covered(saved, t->LastSector(), 1)) {
        SetError(DaErr::kNoSuchDisk);
        return;
    }
    std::vector<archive_partition_holder*> images;
    for (holder* h = recorded->holders.first; h; h = h->next) {
        if (!h->is_partition()) continue;
        auto* image = dynamic_cast<archive_partition_holder*>(h);
        // A partition without its data would come back empty while the
        // restore reports success.
        bool refused = !image || image->load_error() || !FsStateOf(image) || h->size == 0 ||
                       h->end() > t->LastSector() + 1;
        for (const area& a : saved)
            refused = refused || (a.start < h->end() && h->start < a.start + a.length);
        if (refused) {
            SetError(DaErr::kNoSuchDisk);
            return;
        }
        images.push_back(image);
    }
    // Every entry of the saved table comes back: from its image, or from
    // the saved sectors when they hold all of it. An entry with neither
    // (left out of the backup) would be restored as whatever the target
    // held there, under the table's name for it.
    Fdisk::Gpt::GptPartitions table(src, 0, src->SectorCount());
    if (table.Load().Failed() || !table.BothCopiesWhole()) {
        SetError(DaErr::kNoSuchDisk);
        return;
    }
    for (const Fdisk::Gpt::GptEntry& e : table.Entries()) {
        const uint64_t size = e.last_lba >= e.first_lba ? e.last_lba - e.first_lba + 1 : 0;
        bool imaged = false;
        for (const archive_partition_holder* image : images)
            imaged = imaged || (image->start == e.first_lba && image->size == size);
        if (size == 0 || (!imaged && !Covered(saved, e.first_lba, size))) {
            SetError(DaErr::kNoSuchDisk);
            return;
        }
    }
    ArchiveImage* archive = da_archive_of(recorded->computer());
    if (!archive) {
        SetError(DaErr::kNoSuchDisk);
        return;
    }
    if (!LockRegionForDataChange(t, 0, t->LastSector() + 1)) return;
    da_clear_disk(0, true);
    if (s.last_error) return;
    const bool real = Modes::Real();
    if (Modes::Listing())
        AddOperation(P::kCopyDisk, Snapshot(src->holders.first), Snapshot(t->root_holder()),
                     outside_area_size(saved));
    bool cancelled = false;
    uint32_t failing = 0;
    s.resizer_error = Common::Error();
    if (real) {
        DaHooks::CallEvent(P::kCopyDisk);
        for (archive_partition_holder* image : images) {
            if (CancelFlag().load()) break;
            PartitionParameters record = FsStateOf(image)->current;
            record.disk = t;
            record.sectorSize = t->SectorSize();
            record.firstSector = image->start;
            record.partitionSectors = image->size;
            record.cancelFlag = &CancelFlag();
            record.diskId = DiskId(t);
            // GPT boot sectors count their hidden sectors from sector 0.
            const Common::Error e = archive->RestorePartition(image->archive_index(), record,
                                                              resizer::FormatParameters{});
            if (e) {
                s.resizer_error = e;
                cancelled = e.Code() == resizer::Err::Cancelled;
                failing = image->identifier();
                SetError(DaErr::kCommandFailed);
                break;
            }
        }
        for (const area& a : saved) {
            if (s.last_error || CancelFlag().load()) break;
            if (!CopySectors(src, t, a.start, a.length, &cancelled))
                SetError(DaErr::kCommandFailed);
        }
        if (plain_disk* pt = as_plain(t)) read_nt_signature(pt);
        if (!s.last_error && !CancelFlag().load()) t->set_restored(DiskId(recorded));
    }
    EndStoppedCopy(real, cancelled, src, t, failing);
}

}  // namespace

void da_copy_disk(uint32_t source_id) {
    da_state& s = State();
    stddisk* t = NeedTarget();
    if (!t) return;
    // A disk recorded in an archive is restored: its tables come from the
    // plain view over the sectors the backup saved of it (the first track
    // and the tables, or the gaps too), each partition's data from the
    // partition's image. The saved sectors are written back and no others:
    // the archive has no data for the rest of the disk.
    stddisk* src = FindDisk(source_id);
    archive_disk* recorded = src ? src->as_archive() : nullptr;
    std::vector<area> saved;
    if (recorded) {
        // A cut archive's disks come back only from the point chosen.
        if (!da_archive_copy_allowed(recorded)) {
            SetError(DaErr::kArchiveCut);
            return;
        }
        src = recorded->plain_view();
        archive_access* archive = recorded->archive_point();
        if (!src || src->SectorSize() != t->SectorSize() || !archive ||
            archive->disk_saved_runs(recorded->archive_index(), &saved)) {
            SetError(DaErr::kNoSuchDisk);
            return;
        }
    } else {
        src = NeedSource(source_id, t);
    }
    if (!src) return;
    plain_disk* pt = as_plain(t);
    plain_disk* ps = as_plain(src);
    if (recorded && ps && ps->scheme_code() == PartTypes::kGptProtective) {
        CopyRecordedGptDisk(recorded, src, t, saved);
        return;
    }
    // The source's partitions in the order of their starts, each with the
    // recorded partition whose image holds its data when restoring.
    struct Source {
        holder* entry;
        archive_partition_holder* image;
    };
    std::vector<Source> sources;
    uint64_t used_end = UsedEnd(src);
    if (recorded && ps) {
        // The view's tree is not listed among its holders.
        for_each_in_tree(ps->root, [&](holder* h) {
            if (h->is_partition() && h->size) sources.push_back({h, nullptr});
        });
        std::sort(sources.begin(), sources.end(),
                  [](const Source& a, const Source& b) { return a.entry->start < b.entry->start; });
        size_t imaged = 0;
        for (Source& x : sources) {
            x.image = dynamic_cast<archive_partition_holder*>(
                PartitionAt(recorded, x.entry->start, x.entry->size));
            used_end = std::max(used_end, x.entry->end());
            // A partition the backup left out of its images comes back only
            // when the disk's saved sectors hold all of it; otherwise its
            // data is not in the archive, and an empty copy would pass for
            // the original.
            const bool refused = x.image ? x.image->load_error() || !FsStateOf(x.image)
                                         : !Covered(saved, x.entry->start, x.entry->size);
            if (refused) {
                SetError(DaErr::kNoSuchDisk);
                return;
            }
            if (x.image) ++imaged;
        }
        // Every recorded partition is restored: one the tables do not show
        // would be left out while the restore reports success.
        size_t recorded_partitions = 0;
        for (holder* h = recorded->holders.first; h; h = h->next)
            if (h->is_partition()) ++recorded_partitions;
        if (recorded_partitions != imaged) {
            SetError(DaErr::kNoSuchDisk);
            return;
        }
        // Saved sectors inside a partition restored from its image would
        // overwrite its data; beyond the target they would be lost.
        for (const area& a : saved) {
            bool overlaps = a.length == 0;
            for (const Source& x : sources)
                overlaps = overlaps || (x.image && a.start < x.entry->end() &&
                                        x.entry->start < a.start + a.length);
            if (overlaps) {
                SetError(DaErr::kNoSuchDisk);
                return;
            }
            used_end = std::max(used_end, a.start + a.length);
        }
    } else if (ps) {
        for (holder* h = src->holders.first; h; h = h->next)
            if (h->is_partition()) sources.push_back({h, nullptr});
    }
    // The copy rebuilds MBR tables; a source whose scheme the disk model
    // does not edit (GPT, dynamic, Apple) or that does not fit is refused
    // before anything is touched.
    if (!pt || !ps || ps->scheme_code() != 0 || used_end > t->LastSector() + 1) {
        SetError(DaErr::kNoSuchDisk);
        return;
    }
    // Nothing is written, not even a context of the source carried out,
    // unless every volume of the target can go.
    if (!LockRegionForDataChange(t, 0, t->LastSector() + 1)) return;
    if (ContextOpen() && Context().disk_id == DiskId(src)) FlushContext();
    da_check_disk(src, false);
    // Partitions of the target that the copy puts back in the same place
    // are held: their handlers leave them before the clear (which then
    // neither notifies nor releases the volumes) and go to the new ones.
    HeldList held;
    for (holder* h = t->holders.first; h; h = h->next)
        if (h->is_partition())
            for (const Source& x : sources)
                if (x.entry->start == h->start && x.entry->size == h->size &&
                    !held.At(h->start, h->size))
                    held.list.push_back({h->start, h->size, h->current_letter(), h->identifier()});
    for (Held& x : held.list)
        if (holder* h = FindHolderOnDisk(t, x.identifier)) x.handler = h->take_handler();
    da_clear_disk(0, true);
    if (s.last_error) return;
    const bool real = Modes::Real();
    da_computer* computer = t->computer();
    uint32_t* letters = computer ? LetterSetOf(computer->computer_number) : nullptr;
    // The source's structure, entry by entry.
    struct Pair {
        holder* source;
        archive_partition_holder* image;
        uint32_t target_id;
        uint8_t letter;
        bool letter_chosen;
    };
    std::vector<Pair> pairs;
    for (const Source& x : sources) {
        holder* h = x.entry;
        const bool primary = h->is_primary();
        const uint64_t rel = primary || !h->parent ? 0 : h->start - h->parent->start;
        Held* kept = held.At(h->start, h->size);
        const bool hidden = h->hiding_kind() != kVisible;
        uint8_t letter = 0;
        bool chosen = false;
        if (letters) {
            const holder* named = x.image ? static_cast<holder*>(x.image) : h;
            const bool wanted = !hidden && Letters::TypeGetsLetter(h->type(), true, true);
            letter = CopiedLetter(*letters, named->current_letter(), kept, wanted, &chosen);
        } else if (kept) {
            // Letters this computer does not manage: the one in the place holds.
            letter = Letters::IsLetter(kept->letter) ? kept->letter : 0;
            chosen = letter != 0;
        }
        partition_record record;
        if (kept) {
            record.identifier = kept->identifier;
            record.handler = kept->handler;
            record.keep_volume = true;
            record.letter = letter ? letter : kNoLetter;
            kept->handler = nullptr;
        }
        partition_holder* n =
            create_partition(h->start, rel, h->size, primary, t, h->type(),
                             kept ? &record : nullptr, real, primary ? h->index : 4);
        if (record.handler) {
            // Not taken: the reference goes back to the held list's care.
            kept->handler = record.handler;
            record.handler = nullptr;
        }
        if (!n) {
            if (letters && letter) Letters::Give(*letters, letter);
            SetError(DaErr::kCommandFailed);
            break;
        }
        const uint32_t nid = n->identifier();
        if (hidden) set_hiding_kind(n, h->hiding_kind(), real);
        if (h->is_active())
            if (holder* again = FindHolderOnDisk(t, nid)) again->set_active(real);
        if (holder* again = FindHolderOnDisk(t, nid); again && letter)
            if (!again->set_drive_letter(letter, real)) again->set_current_letter(letter);
        pairs.push_back({h, x.image, nid, letter, chosen});
    }
    pt->set_mbr_ext(ps->is_mbr_ext());
    pt->set_mbr_ext_value(ps->mbr_ext_value());
    if (!s.last_error) RefreshDisk(t);
    s.resizer_error = Common::Error();
    bool cancelled = false;
    uint32_t failing = 0;
    // The data of every partition.
    uint64_t copied = 0;
    for (const Pair& p : pairs)
        if (const holder* n = FindHolderOnDisk(t, p.target_id)) copied += n->size;
    DiskCopyProgress progress(copied, t->SectorSize());
    // The command starts before its data, so that the progress window
    // names the copy while it runs (not only for its last sectors).
    if (real && !s.last_error) DaHooks::CallEvent(P::kCopyDisk);
    for (const Pair& p : pairs) {
        if (s.last_error || (real && CancelFlag().load())) break;
        holder* n = FindHolderOnDisk(t, p.target_id);
        if (!n) continue;
        if (real) progress.Begin(n->size);
        virt_fs* from = FsStateOf(p.image ? p.image : p.source);
        PartitionParameters record = from ? from->current : PartitionParameters{};
        record.diskId = DiskId(t);
        record.firstSector = n->start;
        record.partitionSectors = n->size;
        if (real && recorded && !p.image) {
            // Its sectors are among the saved ones written below.
        } else if (real) {
            if (p.image) {
                const Common::Error e =
                    RestoreFromArchive(recorded, p.image, t, n, record, progress.Function());
                if (e) {
                    s.resizer_error = e;
                    cancelled = e.Code() == resizer::Err::Cancelled;
                    failing = p.image->identifier();
                    SetError(DaErr::kCommandFailed);
                    break;
                }
                n->set_restored(p.image->identifier());
            } else if (from && from->current.type) {
                PartitionProcessor* proc = PartitionProc();
                ProcessorRequest r;
                r.mode = ProcessorMode::kChange;
                r.target = &record;
                r.source = &from->current;
                r.progress = progress.Function();
                const Common::Error e =
                    proc ? proc->Run(r) : Common::Error(COMMON_HERE, resizer::Err::Internal);
                if (e) {
                    s.resizer_error = e;
                    cancelled = e.Code() == resizer::Err::Cancelled;
                    failing = p.source->identifier();
                    SetError(DaErr::kCommandFailed);
                    break;
                }
            } else if (!CopySectors(src, t, n->start, n->size, &cancelled)) {
                // No processor knows the file system: its sectors are
                // copied as they are, so nothing is lost.
                failing = p.source->identifier();
                SetError(DaErr::kCommandFailed);
                break;
            }
        }
        auto state = std::make_unique<virt_fs>();
        state->current = record;
        state->region_begin = n->start;
        state->region_size = n->size;
        state->letter = p.letter;
        state->letter_chosen = p.letter_chosen;
        // Where its data first came from: the source's own origin, or the
        // source (an image's partition: the recorded one).
        state->origin_id = p.image ? OriginOf(p.image, true) : OriginOf(p.source, false);
        n->set_fs_record(std::move(state));
        if (Modes::Listing()) AddOperation(P::kClone, Snapshot(p.source), Snapshot(n));
    }
    if (!s.last_error && !(real && CancelFlag().load())) {
        // Every sector outside the source's partitions: boot code, tables
        // and the gaps; of an archive's disk, the sectors it saved.
        const std::vector<area> outside = recorded ? saved : outside_areas(ps, true, false);
        if (Modes::Listing())
            AddOperation(P::kCopyDisk, Snapshot(src->holders.first), Snapshot(t->root_holder()),
                         outside_area_size(outside));
        if (real) {
            for (const area& a : outside) {
                const uint64_t end = std::min<uint64_t>(a.start + a.length, t->LastSector() + 1);
                if (a.start >= end) continue;
                if (!CopySectors(src, t, a.start, end - a.start, &cancelled)) {
                    SetError(DaErr::kCommandFailed);
                    break;
                }
            }
            read_nt_signature(pt);
            // What runs after the commit (the boot repair) finds the
            // recorded disk by this mark.
            if (recorded && !s.last_error) t->set_restored(DiskId(recorded));
        }
    }
    EndStoppedCopy(real, cancelled, src, t, failing);
}

}  // namespace DaProcessor
