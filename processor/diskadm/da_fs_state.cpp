#include "processor/diskadm/da_fs_state.h"

#include <atomic>
#include <list>
#include <vector>

#include "processor/byte_order.h"
#include "storage/da_computer.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace {
std::atomic<FsProcessorRegistry*> g_registry{nullptr};
std::list<std::unique_ptr<FsStateRecord>> g_records;
MountableFlags g_mountable;
}  // namespace

FsProcessorRegistry* FsRegistry() {
    return g_registry.load(std::memory_order_acquire);
}

FsProcessorRegistry* SetFsRegistry(FsProcessorRegistry* registry) {
    g_registry.store(registry, std::memory_order_release);
    return registry;
}

MountableFlags& Mountable() {
    return g_mountable;
}

uint32_t PartitionParameters::serialWord(size_t n) const {
    return n < 4 ? Processor::Bytes::GetLe32(volumeId + 4 * n) : 0;
}

void PartitionParameters::setSerialWord(size_t n, uint32_t v) {
    if (n < 4) Processor::Bytes::PutLe32(volumeId + 4 * n, v);
}

FsStateRecord* FindFsRecord(uint32_t disk_id, uint64_t begin, uint64_t size, uint32_t volume) {
    for (auto& r : g_records)
        if (r->description.diskId == disk_id && r->region_begin == begin &&
            r->region_size == size && r->volume == volume)
            return r.get();
    return nullptr;
}

FsStateRecord* MakeFsRecord(uint32_t disk_id, uint64_t begin, uint64_t size, uint32_t volume) {
    auto r = std::make_unique<FsStateRecord>();
    r->volume = volume;
    r->description.diskId = disk_id;
    r->description.firstSector = begin;
    r->description.partitionSectors = size;
    r->region_begin = begin;
    r->region_size = size;
    g_records.push_back(std::move(r));
    return g_records.back().get();
}

void DestroyFsRecord(FsStateRecord* r) {
    if (!r) return;
    // No planned state keeps a reference to a destroyed record.
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            for (holder* h = d->holders.first; h; h = h->next)
                if (virt_fs* fs = FsStateOf(h))
                    if (fs->record == r) fs->record = nullptr;
    g_records.remove_if([r](const std::unique_ptr<FsStateRecord>& p) { return p.get() == r; });
}

bool FsRecordExists(const FsStateRecord* r) {
    for (auto& p : g_records)
        if (p.get() == r) return true;
    return false;
}

void DestroyFsRecordsOfDisk(uint32_t disk_id) {
    std::vector<FsStateRecord*> doomed;
    for (auto& r : g_records)
        if (r->description.diskId == disk_id) doomed.push_back(r.get());
    for (FsStateRecord* r : doomed) DestroyFsRecord(r);
}

void ForEachFsRecord(void (*fn)(FsStateRecord&)) {
    for (auto& r : g_records) fn(*r);
}

void ClearFsRecords() {
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next)
            for (holder* h = d->holders.first; h; h = h->next)
                if (virt_fs* fs = FsStateOf(h)) fs->record = nullptr;
    g_records.clear();
}

size_t FsRecordCount() {
    return g_records.size();
}

void virt_fs::RefreshFromRecord() {
    if (!record) return;
    current = record->description;
    if (!initial) initial = std::make_unique<PartitionParameters>(record->description);
}

std::unique_ptr<fs_record> virt_fs::clone() const {
    auto c = std::make_unique<virt_fs>();
    c->record = record;
    c->letter = letter;
    c->letter_chosen = letter_chosen;
    c->region_begin = region_begin;
    c->region_size = region_size;
    c->saved_word = saved_word;
    c->holder_size = holder_size;
    c->current = current;
    if (initial) c->initial = std::make_unique<PartitionParameters>(*initial);
    c->initial_letters = initial_letters;
    c->initial_letter_flags = initial_letter_flags;
    c->initial_numbers = initial_numbers;
    c->user_data = user_data;
    c->flag = flag;
    c->pending = pending;
    c->adv_boot = adv_boot;
    c->unusable = unusable;
    c->check_stored = check_stored;
    c->label = label;
    c->label_changed = label_changed;
    c->origin_id = origin_id;
    c->planned_new = planned_new;
    return c;
}

virt_fs* FsStateOf(const holder* h) {
    if (!h || !h->is_partition()) return nullptr;
    // A record of another kind is not ours to read.
    return dynamic_cast<virt_fs*>(h->get_fs_record());
}

}  // namespace DaProcessor
