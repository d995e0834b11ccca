#include "processor/diskadm/da_rescan.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "processor/diskadm/da_archive_partition.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_hooks.h"
#include "processor/diskadm/da_letters.h"
#include "processor/diskadm/da_state.h"
#include "processor/random.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace {

// Reads of one measurement are bounded: a disk that cannot be read would
// otherwise keep the measurement from ever finishing.
constexpr uint32_t kMaxMeasureReads = 4096;

// A disk recorded in an archive has no speed of its own, and its unstored
// sectors do not read: random reads there would only raise the I/O-error
// question.
bool Measurable(stddisk* d) {
    return d && d->SectorCount() > 0 && d->SectorSize() >= 512 && !d->as_archive();
}

struct Visit {
    holder* h;
    stddisk* d;
    bool ask_analysis;
    bool consider_measurement;
};

std::vector<Visit> Holders(bool only_marked, uint32_t holder_id) {
    const uint32_t flags = State().flags;
    std::vector<Visit> out;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            for (holder* h : HoldersOf(d)) {
                if (!h->disk()) continue;
                const bool match = (only_marked && h->backup_value != 0) ||
                                   (holder_id != 0 && h->identifier() == holder_id);
                out.push_back({h, h->disk(), !(flags & kLimitAnalyses) || match,
                               !(flags & kLimitMeasurements) || match});
            }
    return out;
}

FsStateRecord* RegionRecord(const holder* h) {
    uint64_t begin = 0, size = 0;
    HolderRegion(h, &begin, &size);
    const uint32_t disk = DiskId(h->disk());
    const uint32_t volume = h->is_easy_volume() ? h->identifier() : 0;
    FsStateRecord* r = FindFsRecord(disk, begin, size, volume);
    return r ? r : MakeFsRecord(disk, begin, size, volume);
}

void Measure(stddisk* d) {
    const uint32_t ss = d->SectorSize();
    const uint64_t last = d->SectorCount() - 1;
    const uint64_t n = std::min<uint64_t>(262144 / ss - 1, last) + 1;
    const uint64_t span = last + 1 - n;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[n * ss]);
    if (!buffer) {
        d->speed = kSpeedImpossible;
        return;
    }
    d->start_measure();
    bool done = false;
    for (uint32_t i = 0; i < kMaxMeasureReads && !done; ++i) {
        uint64_t pick = 0;
        Processor::RandomBytes(&pick, sizeof pick);
        const uint64_t at = span ? pick % span : 0;
        // The device's own transfer: a sector it cannot give (an archived
        // disk holds only the sectors that were saved) is no reason to ask
        // the person; a failed read is only not counted.
        if (!d->raw_io(Fdisk::SimpleDisk::kRead, at, buffer.get(), n)) d->window_sectors += n;
        done = d->update_measure(false);
    }
    if (!done && !d->update_measure(true)) d->speed = kSpeedImpossible;
}

}  // namespace

void AnalyzeRegion(FsStateRecord* r, const holder* h) {
    FsProcessorRegistry* reg = FsRegistry();
    if (!reg) return;
    r->description.type = reg->CodeForType(h->type());
    r->description.sectorSize = h->disk()->SectorSize();
    // The disk is named for the analysis only: the record outlives it. An
    // easy volume (a GPT partition, a dynamic volume) is read through its
    // own handler, which reaches its extents: the pseudo-disk that holds it
    // has no sectors.
    r->description.disk = h->disk();
    if (h->is_easy_volume()) {
        vol_handler* vh = h->handler();
        if (!vh || vh->SectorCount() == 0) return;
        r->description.disk = vh;
        r->description.sectorSize = vh->SectorSize();
    }
    // A failed analysis keeps its error in the record.
    if (reg->Analyze(r->description, &CancelFlag())) r->analysed = true;
    // A logical partition's region begins at its extended table, and a
    // file system there starts where its entry says: when nothing was
    // recognised at the region's start, it is looked for there, and the
    // record describes it in its place (a change carries it from there).
    // Also when no processor takes it there: a copy then takes it sector by
    // sector, and from the region's start it would carry the extended
    // table and the gap in front, and land the file system that much
    // later than its new entry says.
    if (r->analysed && r->description.error && h->start > r->region_begin &&
        h->start - r->region_begin < r->region_size) {
        PartitionParameters at_entry;
        at_entry.diskId = r->description.diskId;
        at_entry.firstSector = h->start;
        at_entry.partitionSectors =
            std::min(h->size, r->region_size - (h->start - r->region_begin));
        at_entry.type = reg->CodeForType(h->type());
        at_entry.sectorSize = h->disk()->SectorSize();
        at_entry.disk = h->disk();
        if (reg->Analyze(at_entry, &CancelFlag())) r->description = at_entry;
    }
    r->description.disk = nullptr;
}

namespace {

std::vector<FsStateRecord*> g_unheld;

bool RegionHeld(const FsStateRecord& r) {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            for (holder* h = d->holders.first; h; h = h->next) {
                if (!h->is_partition()) continue;
                if (virt_fs* fs = FsStateOf(h); fs && fs->record == &r) return true;
                // An archive's partition keeps the record it was loaded into.
                if (auto* a = dynamic_cast<archive_partition_holder*>(h); a && a->record() == &r)
                    return true;
                uint64_t begin = 0, size = 0;
                HolderRegion(h, &begin, &size);
                const uint32_t volume = h->is_easy_volume() ? h->identifier() : 0;
                if (DiskId(d) == r.description.diskId && begin == r.region_begin &&
                    size == r.region_size && volume == r.volume)
                    return true;
            }
    return false;
}

}  // namespace

void FreeFsRecordsWithoutHolder() {
    g_unheld.clear();
    ForEachFsRecord([](FsStateRecord& r) {
        if (!RegionHeld(r)) g_unheld.push_back(&r);
    });
    for (FsStateRecord* r : g_unheld) DestroyFsRecord(r);
    g_unheld.clear();
}

void HolderRegion(const holder* h, uint64_t* begin, uint64_t* size) {
    *begin = h->start;
    *size = h->size;
    const holder* table = h->parent;
    if (table && table->parent && table->start < *begin) {
        *size += *begin - table->start;
        *begin = table->start;
    }
}

bool TypeHasDefaultLetter(uint8_t type) {
    // The layer's FAT32 and NTFS letter support is always on.
    return Letters::TypeGetsLetter(type, true, true);
}

void da_rescan_holders(bool only_marked, uint32_t holder_id) {
    ForEachFsRecord([](FsStateRecord& r) { r.owner = nullptr; });
    const std::vector<Visit> visits = Holders(only_marked, holder_id);

    uint32_t total = 0;
    for (const Visit& v : visits) {
        // A disk measured before keeps its speed.
        if (v.consider_measurement && Measurable(v.d) && v.d->speed == kSpeedNotMeasured) {
            v.d->speed = kSpeedDue;
            ++total;
        }
        if (!v.h->is_partition()) continue;
        FsStateRecord* region = RegionRecord(v.h);
        if (!region->analysed && v.ask_analysis) ++total;
        if (virt_fs* fs = FsStateOf(v.h)) {
            if (fs->record && fs->record != region) {
                // A record of another region: it goes, and the state with it.
                if (FsRecordExists(fs->record)) DestroyFsRecord(fs->record);
                fs->record = nullptr;
            }
            if (!fs->record) v.h->set_fs_record(nullptr);
        }
    }

    uint32_t step = 0;
    for (const Visit& v : visits) {
        if (v.consider_measurement && Measurable(v.d) && v.d->speed == kSpeedDue) {
            v.d->speed = kSpeedDue;
            DaHooks::CallProgress(nullptr, 1, step, total);
            ++step;
            Measure(v.d);
        }
        if (!v.h->is_partition()) continue;
        FsStateRecord* region = RegionRecord(v.h);
        const bool due = !region->analysed && v.ask_analysis;
        if (due) {
            DaHooks::CallProgress(reinterpret_cast<void*>(uintptr_t(v.h->identifier())), 1, step,
                                  total);
            ++step;
            AnalyzeRegion(region, v.h);
        }
        virt_fs* fs = FsStateOf(v.h);
        std::unique_ptr<virt_fs> made;
        if (!fs) {
            made = std::make_unique<virt_fs>();
            fs = made.get();
        }
        fs->record = region;
        region->owner = v.h;
        if (due || made) fs->RefreshFromRecord();
        if (made) {
            fs->saved_word = fs->current.allowedTypes;
            const uint8_t l = v.h->current_letter();
            fs->letter = Letters::IsLetter(l) ? l : 0;
            const bool hidden = v.h->hiding_kind() != kVisible;
            if (hidden)
                fs->letter_chosen = fs->letter != 0;
            else if (TypeHasDefaultLetter(v.h->type()))
                fs->letter_chosen = fs->letter == 0;
            else
                fs->letter_chosen = fs->letter != 0;
            HolderRegion(v.h, &fs->region_begin, &fs->region_size);
            // A boot pointer of the computer's boot disk that names this
            // partition's disk and points into it: the partition holds the
            // boot code it starts.
            const BootFixup f = FindBootFixup(v.d, 0, v.h->start, v.h->size);
            fs->adv_boot = f.found && f.sector != 0 && f.drive != 0;
            v.h->set_fs_record(std::move(made));
        }
    }
    while (step != 0 && step <= total) {
        DaHooks::CallProgress(nullptr, 1, step, total);
        ++step;
    }
}

}  // namespace DaProcessor
