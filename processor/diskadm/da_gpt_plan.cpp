#include "processor/diskadm/da_gpt_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "fdisk/ver2/part_types.h"
#include "processor/diskadm/da_commands.h"
#include "processor/diskadm/da_state.h"
#include "storage/da_computer.h"
#include "storage/holder.h"
#include "storage/part_types.h"
#include "storage/pm_bridge.h"
#include "storage/stddisk.h"

namespace DaProcessor::GptPlan {

namespace {

// By disk: the layer's disks live as long as the plan does, and Reset
// drops the tables with the plan.
std::map<const stddisk*, std::unique_ptr<Fdisk::Gpt::GptPartitions>> g_tables;

void Refuse(uint32_t code, const Common::Error& why) {
    State().resizer_error = why;
    SetError(code);
}

// A copy of the table with the entry in it; the refusal is thrown.
std::unique_ptr<Fdisk::Gpt::GptPartitions> WithEntry(const Fdisk::Gpt::GptPartitions& t,
                                                     uint64_t begin, uint64_t size,
                                                     uint8_t table_type,
                                                     const EntryLook* look = nullptr) {
    std::unique_ptr<Fdisk::Gpt::GptPartitions> next = t.Clone();
    if (!look) {
        const Fdisk::GptTypeOfByte kind = Fdisk::GptTypeForByte(table_type);
        Fdisk::Guid type;
        Fdisk::Gpt::ParseGuidText(kind.guid_text, type);
        next->AddEntry(begin, size, type, kind.name);
        return next;
    }
    // A copy keeps what tells its partition apart (its name, its type, the
    // bits the firmware and the systems read); the table's checks are
    // AddEntry's.
    const Fdisk::Guid unique = next->AddEntry(begin, size, look->type, look->name);
    Fdisk::Gpt::GptEntry e;
    for (const Fdisk::Gpt::GptEntry& x : next->Entries())
        if (x.unique == unique) e = x;
    next->RemoveEntry(unique);
    e.attributes = look->attributes;
    next->InsertEntry(e);
    return next;
}

// The entry of the volume: at its place, with its unique GUID when it has
// one.
const Fdisk::Gpt::GptEntry* EntryOf(const Fdisk::Gpt::GptPartitions& t, const holder* volume) {
    const vol_location& l = volume->locations()->front();
    const std::array<uint8_t, 16>* guid = volume->guid();
    const Fdisk::Gpt::GptEntry* entry = nullptr;
    for (const Fdisk::Gpt::GptEntry& e : t.Entries())
        if (e.first_lba == l.start && e.last_lba - e.first_lba + 1 == l.size &&
            (!guid || std::memcmp(guid->data(), e.unique.bytes, 16) == 0))
            entry = &e;
    return entry;
}

}  // namespace

bool IsGptDisk(stddisk* d) {
    // The disk model shows such a disk as its table alone; a plan that
    // clears the disk makes it an MBR disk again.
    return d && d->scheme_code() == PartTypes::kGptProtective;
}

Fdisk::Gpt::GptPartitions* Table(stddisk* d) {
    if (auto it = g_tables.find(d); it != g_tables.end()) {
        // A disk made anew where an old one was is read again.
        if (it->second->Disk() == d && it->second->GetHeader().alternate_lba == d->LastSector())
            return it->second.get();
        g_tables.erase(it);
    }
    auto table = std::make_unique<Fdisk::Gpt::GptPartitions>(d, 0, d->SectorCount());
    if (Common::Error e = table->Load()) {
        Refuse(DaErr::kDiskRefused, e);
        return nullptr;
    }
    // Written over, a damaged copy would be repaired from the other without
    // anybody being asked which one holds the partitions.
    if (!table->BothCopiesWhole() || !table->Damaged().empty()) {
        Refuse(DaErr::kDiskRefused,
               Common::Error(COMMON_HERE, Storage::Err::GptEntriesDamaged,
                             table->Damaged().empty() ? "the two copies of the GPT differ"
                                                      : table->Damaged().c_str()));
        return nullptr;
    }
    return g_tables.emplace(d, std::move(table)).first->second.get();
}

std::vector<Placement::FreeRegion> FreeRegions(const Fdisk::Gpt::GptPartitions& t) {
    std::vector<Placement::FreeRegion> out;
    for (const Fdisk::Gpt::GptEntry& e : t.GetLayout())
        if (e.IsFree()) out.push_back({e.first_lba, e.last_lba - e.first_lba + 1, true, false});
    return out;
}

Placement::Geometry Alignment(const stddisk* d) {
    const uint32_t ss = d->SectorSize();
    const uint64_t step = ss && ss < (1u << 20) ? (1u << 20) / ss : 1;
    return {step, step};
}

bool Accepts(stddisk* d, uint64_t begin, uint64_t size) {
    Fdisk::Gpt::GptPartitions* t = Table(d);
    if (!t) return false;
    try {
        WithEntry(*t, begin, size, 0x07);
        return true;
    } catch (const Fdisk::Error& e) {
        Refuse(DaErr::kKindNotAllowed, e);
        return false;
    }
}

bool LookOfVolume(uint32_t volume_id, uint32_t disk_id, EntryLook& out) {
    stddisk* disk = FindDisk(disk_id);
    if (!volume_id || !IsGptDisk(disk)) return false;
    da_computer* c = disk->computer();
    if (!c || !c->easy_volumes) return false;
    for (holder* h = c->easy_volumes->displayed().first; h; h = h->next) {
        if (h->identifier() != volume_id || DiskOf(h) != disk) continue;
        const Fdisk::Gpt::GptPartitions* t = Table(disk);
        const Fdisk::Gpt::GptEntry* e = t ? EntryOf(*t, h) : nullptr;
        if (!e) return false;
        out.type = e->type;
        out.name = e->Name();
        out.attributes = e->attributes;
        return true;
    }
    return false;
}

bool Add(stddisk* d, uint64_t begin, uint64_t size, uint8_t table_type, holder** shown,
         const EntryLook* look) {
    *shown = nullptr;
    Fdisk::Gpt::GptPartitions* t = Table(d);
    if (!t) return false;
    std::unique_ptr<Fdisk::Gpt::GptPartitions> next;
    try {
        next = WithEntry(*t, begin, size, table_type, look);
    } catch (const Fdisk::Error& e) {
        Refuse(DaErr::kKindNotAllowed, e);
        return false;
    }
    if (Modes::Real()) {
        try {
            next->Flush();
        } catch (const Fdisk::Error& e) {
            // What is on the disk now is unknown: read again at next use.
            g_tables.erase(d);
            Refuse(DaErr::kCommandFailed, e);
            return false;
        }
    }
    const Fdisk::Gpt::GptEntry* made = nullptr;
    for (const Fdisk::Gpt::GptEntry& e : next->Entries())
        if (e.first_lba == begin && e.last_lba == begin + size - 1) made = &e;
    std::array<uint8_t, 16> unique{};
    if (made) std::memcpy(unique.data(), made->unique.bytes, 16);
    g_tables[d] = std::move(next);
    // Shown without a handler: the volume is only planned (or not yet
    // assembled), and its file system is the plan's.
    da_computer* c = d->computer();
    disk_easy_vol* volumes = c ? c->easy_volumes : nullptr;
    if (!volumes) return true;
    auto* h = new holder_easy_vol(volumes, {vol_location{d->number(), 0, begin, size}}, nullptr);
    h->size = size;
    h->set_type(table_type);
    if (made) h->set_guid(unique);
    volumes->displayed().push_back(h);
    // Written, it is the partition manager's volume too: the refresh after
    // the commit finds it there and keeps the shown holder and its
    // identifier, as it does for every volume still on the disk.
    if (Modes::Real()) volumes->new_list().push_back(copy_easy_volume(h));
    *shown = h;
    return true;
}

stddisk* DiskOf(const holder* volume) {
    if (!volume || !volume->is_easy_volume()) return nullptr;
    const std::vector<vol_location>* l = volume->locations();
    if (!l || l->size() != 1) return nullptr;
    stddisk* d = FindPlainDiskByDevice(l->front().disk_number);
    return IsGptDisk(d) ? d : nullptr;
}

bool Remove(stddisk* d, holder* volume) {
    Fdisk::Gpt::GptPartitions* t = Table(d);
    if (!t) return false;
    const std::array<uint8_t, 16>* guid = volume->guid();
    const Fdisk::Gpt::GptEntry* entry = EntryOf(*t, volume);
    if (!entry) {
        SetError(DaErr::kNoHolder);
        return false;
    }
    std::unique_ptr<Fdisk::Gpt::GptPartitions> next = t->Clone();
    try {
        next->RemoveEntry(entry->unique);
        if (Modes::Real()) next->Flush();
    } catch (const Fdisk::Error& e) {
        if (Modes::Real()) g_tables.erase(d);
        Refuse(Modes::Real() ? DaErr::kCommandFailed : DaErr::kKindNotAllowed, e);
        return false;
    }
    g_tables[d] = std::move(next);
    auto* volumes = static_cast<disk_easy_vol*>(volume->disk());
    // Written, the partition manager's volume goes too, so that the refresh
    // after the commit does not show it again.
    if (Modes::Real())
        if (holder* same = find_easy_volume(volumes->new_list(), guid, *volume->locations())) {
            volumes->new_list().unlink(same);
            delete same;
        }
    volumes->displayed().unlink(volume);
    delete volume;
    return true;
}

std::vector<Placement::FreeRegion> FreeRegionsAround(const Fdisk::Gpt::GptPartitions& t,
                                                     uint64_t begin, uint64_t size) {
    std::unique_ptr<Fdisk::Gpt::GptPartitions> without = t.Clone();
    for (const Fdisk::Gpt::GptEntry& e : t.Entries())
        if (e.first_lba == begin && e.last_lba - e.first_lba + 1 == size) {
            without->RemoveEntry(e.unique);
            break;
        }
    return FreeRegions(*without);
}

bool Move(stddisk* d, holder* volume, uint64_t begin, uint64_t size, bool check) {
    Fdisk::Gpt::GptPartitions* t = Table(d);
    if (!t) return false;
    const Fdisk::Gpt::GptEntry* entry = EntryOf(*t, volume);
    if (!entry || size == 0) {
        SetError(DaErr::kNoHolder);
        return false;
    }
    const vol_location was = volume->locations()->front();
    std::unique_ptr<Fdisk::Gpt::GptPartitions> next = t->Clone();
    try {
        next->MoveEntry(entry->unique, begin, size);
        if (Modes::Real() && !check) next->Flush();
    } catch (const Fdisk::Error& e) {
        if (Modes::Real() && !check) g_tables.erase(d);
        Refuse(Modes::Real() && !check ? DaErr::kCommandFailed : DaErr::kKindNotAllowed, e);
        return false;
    }
    if (check) return true;
    g_tables[d] = std::move(next);
    const vol_location now{was.disk_number, was.zero, begin, size};
    auto* volumes = static_cast<disk_easy_vol*>(volume->disk());
    // Written, the partition manager's volume moves too, so that the
    // refresh after the commit finds it where it now lies.
    if (Modes::Real())
        if (holder_easy_vol* same = find_easy_volume(volumes->new_list(), volume->guid(), {was})) {
            same->set_locations({now});
            same->size = size;
        }
    static_cast<partition_holder*>(volume)->set_locations({now});
    volume->size = size;
    return true;
}

bool IsGptDiskId(uint32_t disk_id) {
    return IsGptDisk(FindDisk(disk_id));
}

std::vector<Placement::FreeRegion> FreeRegionsOfDisk(uint32_t disk_id) {
    stddisk* d = FindDisk(disk_id);
    if (!IsGptDisk(d)) return {};
    const Fdisk::Gpt::GptPartitions* t = Table(d);
    return t ? FreeRegions(*t) : std::vector<Placement::FreeRegion>{};
}

std::vector<uint32_t> VolumesOfDisk(uint32_t disk_id) {
    stddisk* d = FindDisk(disk_id);
    if (!IsGptDisk(d) || !Table(d)) return {};
    da_computer* c = d->computer();
    if (!c || !c->easy_volumes) return {};
    std::vector<std::pair<uint64_t, uint32_t>> found;
    for (holder* h = c->easy_volumes->displayed().first; h; h = h->next)
        if (DiskOf(h) == d) found.emplace_back(h->locations()->front().start, h->identifier());
    std::sort(found.begin(), found.end());
    std::vector<uint32_t> out;
    for (const auto& f : found) out.push_back(f.second);
    return out;
}

void Reset() {
    g_tables.clear();
}

}  // namespace DaProcessor::GptPlan
