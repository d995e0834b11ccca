// The walk order of the backup walkers and the descriptions they hand to
// the backup object.
#include <algorithm>
#include <cstring>

#include "fdisk/ver2/buffers.h"
#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_gpt_plan.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_state.h"
#include "storage/da_computer.h"
#include "storage/errors_disk.h"
#include "storage/holder.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

namespace DaProcessor {

namespace Bytes = Processor::Bytes;

uint32_t EffectiveBackupMark(const holder* h) {
    if (!h) return 0;
    if (h->backup_value == 3) return 3;
    uint32_t mode = h->disk() ? h->disk()->backup_value : 0;
    // A GPT disk's partitions are shown as easy volumes, not as holders of
    // the disk: a whole-disk backup of it must take them all the same.
    if (const stddisk* gpt = GptPlan::DiskOf(h)) mode = std::max(mode, gpt->backup_value);
    return std::max(h->backup_value, mode);
}

bool BackupVisits(const holder* h) {
    const uint32_t mark = EffectiveBackupMark(h);
    return mark == 1 || mark == 2;
}

namespace {

// The common visit: skips what is not backed up, visits a new disk first.
uint32_t Visit(da_backup_base_loop& loop, holder* h) {
    if (!h) return 1;
    stddisk* d = h->disk();
    if (!d || !BackupVisits(h)) return 0;
    if (Backup* b = loop.backup; b && b->ExcludeArchiveLocation() && b->ArchiveLocation() &&
                                 h->identifier() == b->ArchiveLocation())
        return 0;
    uint32_t disk_result = 0;
    if (d != loop.last_disk) {
        disk_result = loop.VisitDisk(d);
        loop.last_disk = d;
    }
    const uint32_t r = loop.VisitHolder(h);
    return r ? r : disk_result;
}

bool HasPriorityHolder(stddisk* d) {
    for (holder* h = d->holders.first; h; h = h->next)
        if (h->is_partition() && h->backup_priority) return true;
    return false;
}

std::vector<stddisk*> AllDisks() {
    std::vector<stddisk*> out;
    for (da_computer* c = Computers().first; c; c = c->next_computer)
        for (stddisk* d = c->disks.first; d; d = d->next) out.push_back(d);
    return out;
}

}  // namespace

uint32_t da_backup_walk(da_backup_base_loop& loop) {
    loop.last_disk = nullptr;
    const std::vector<stddisk*> disks = AllDisks();
    if (loop.backup && loop.backup->Ordered() && Backups().registered) {
        for (stddisk* d : disks) {
            if (!HasPriorityHolder(d)) continue;
            for (int pass = 0; pass < 2; ++pass)
                for (holder* h : HoldersOf(d))
                    if ((h->backup_priority != 0) == (pass == 0))
                        if (uint32_t r = Visit(loop, h)) return r;
        }
        for (stddisk* d : disks) {
            if (HasPriorityHolder(d)) continue;
            for (holder* h : HoldersOf(d))
                if (uint32_t r = Visit(loop, h)) return r;
        }
        return 0;
    }
    stddisk* archive_disk = nullptr;
    holder* archive_holder = nullptr;
    if (loop.backup && loop.backup->ArchiveLocation())
        archive_holder = FindHolderAnywhere(loop.backup->ArchiveLocation(), &archive_disk);
    if (archive_holder && archive_disk) {
        if (uint32_t r = Visit(loop, archive_holder)) return r;
        for (holder* h : HoldersOf(archive_disk))
            if (h != archive_holder)
                if (uint32_t r = Visit(loop, h)) return r;
    }
    for (stddisk* d : disks) {
        if (archive_holder && d == archive_disk) continue;
        for (holder* h : HoldersOf(d))
            if (uint32_t r = Visit(loop, h)) return r;
    }
    return 0;
}

uint32_t da_backup_walk_all(da_backup_base_loop& loop) {
    loop.last_disk = nullptr;
    for (stddisk* d : AllDisks())
        for (holder* h : HoldersOf(d))
            if (uint32_t r = Visit(loop, h)) return r;
    return 0;
}

uint32_t da_backup_is_loop::VisitHolder(holder*) {
    if (result) *result = 1;
    return 1;
}

bool da_backup_any_marked() {
    uint32_t any = 0;
    da_backup_is_loop loop(nullptr);
    loop.result = &any;
    da_backup_walk(loop);
    return any != 0;
}

PartitionDescription da_backup_describe_partition(holder* h) {
    PartitionDescription out{};
    if (!h) return out;
    virt_fs* fs = FsStateOf(h);
    const uint32_t mark = EffectiveBackupMark(h);
    // A volume that can be locked and was never checked is read whole.
    const bool lockable = h->handler() && h->handler()->in_use_count() == 0;
    out[PartDesc::kEverySector] = mark > 1 || (lockable && fs && fs->current.check == 0) ? 1 : 0;
    out[PartDesc::kPrimary] = h->is_primary() ? 1 : 0;
    out[PartDesc::kActive] = h->is_active() ? 1 : 0;
    Bytes::PutLe32(&out[PartDesc::kHidden], h->hiding_kind());
    out[PartDesc::kType] = h->type();
    for (uint32_t slot = 0; slot < 9; ++slot) out[PartDesc::kLetters + slot] = h->letter(slot);
    const uint8_t current = out[PartDesc::kLetters + 8];
    if (current < 'C' || current > 'Z') out[PartDesc::kLetters + 8] = 0;
    for (uint32_t n = 0; n < 3; ++n) Bytes::PutLe32(&out[PartDesc::kValues + 4 * n], h->number(n));
    if (const auto* guid = h->guid()) std::memcpy(&out[PartDesc::kIdentity], guid->data(), 16);
    // Type 0 has no label (and would make the reader ask the selection).
    if (fs && fs->current.type != 0) {
        char16_t name[PartDesc::kNameUnits + 1] = {};
        const uint32_t units = std::min<uint32_t>(
            da_read_label(name, PartDesc::kNameUnits + 1, fs->current.label, fs->current.type),
            PartDesc::kNameUnits);
        for (uint32_t i = 0; i < units; ++i)
            Bytes::PutLe16(&out[PartDesc::kName + 2 * i], uint16_t(name[i]));
    }
    return out;
}

DiskDescription da_backup_describe_disk(stddisk* d) {
    DiskDescription out{};
    if (!d) return out;
    Bytes::PutLe32(&out[DiskDesc::kIdentifier], DiskId(d));
    Bytes::PutLe64(&out[DiskDesc::kLastSector], d->LastSector());
    const Fdisk::Geometry& g = d->GetGeometry();
    // The cylinder count of a CHS record saturates: past it only LBA counts.
    Bytes::PutLe32(&out[DiskDesc::kGeometry],
                   uint32_t(std::min<uint64_t>(g.max_cylinder, UINT32_MAX)));
    Bytes::PutLe32(&out[DiskDesc::kGeometry + 4], g.max_head);
    Bytes::PutLe32(&out[DiskDesc::kGeometry + 8], g.sectors_per_track);
    Bytes::PutLe32(&out[DiskDesc::kSectorSize], d->SectorSize());
    out[DiskDesc::kHasBios] = d->has_effective_bios_number() ? 1 : 0;
    out[DiskDesc::kBiosNumber] = d->has_effective_bios_number() ? d->effective_bios_number() : 0;
    const uint32_t values[4] = {d->bus_type, d->host, d->bus, d->target};
    for (uint32_t n = 0; n < 4; ++n) Bytes::PutLe32(&out[DiskDesc::kValues + 4 * n], values[n]);
    const size_t name = std::min(d->model.size(), DiskDesc::kNameBytes);
    if (name) std::memcpy(&out[DiskDesc::kName], d->model.data(), name);
    uint32_t kind = 0;
    if (da_computer* c = d->computer()) {
        const auto& words = State().computer_user_words;
        auto it = words.find(c->computer_number);
        // The kind is a small number; a word that is not one is left out.
        if (it != words.end() && it->second <= UINT32_MAX) kind = uint32_t(it->second);
    }
    Bytes::PutLe32(&out[DiskDesc::kComputerKind], kind);
    const std::u16string system = d->system_name().ToU16();
    const size_t units = std::min<size_t>(system.size(), DiskDesc::kSystemNameUnits);
    for (size_t i = 0; i < units; ++i)
        Bytes::PutLe16(&out[DiskDesc::kSystemName + 2 * i], uint16_t(system[i]));
    return out;
}

Common::Error da_backup_gpt_ranges(stddisk* d, std::vector<BackupRange>& out) {
    out.clear();
    // The number the disk is shown and named by in a script.
    const uint32_t disk_number = d->position();
    const auto refuse = [&](uint32_t code, const std::string& why) {
        const std::string text = "The GUID partition table of disk " + std::to_string(disk_number) +
                                 " cannot be saved: " + why + ".";
        return Common::Error(COMMON_HERE, code, text.c_str());
    };
    const uint64_t last = d->LastSector();
    // A restore puts back what is saved here: a copy missing its backup
    // header and array would be a disk that only half holds its table. The
    // primary header is read first for the commonest cause, a disk cut
    // short (or a table copied from a larger one), which the table's own
    // load only calls unreadable.
    const uint32_t ss = d->SectorSize();
    if (ss >= 512 && last >= 1) {
        Fdisk::AlignedBuffer buf(ss, ss);
        if (!d->Read(1, buf.Data(), 1).Failed()) {
            const Fdisk::Gpt::Header h = Fdisk::Gpt::Header::Decode(buf.Data());
            if (h.HasSignature() && h.alternate_lba > last)
                return refuse(Storage::Err::GptEntriesDamaged,
                              "its backup header lies past the disk's end (sector " +
                                  std::to_string(h.alternate_lba) + ", the disk has " +
                                  std::to_string(last + 1) + ")");
        }
    }
    Fdisk::Gpt::GptPartitions table(d, 0, d->SectorCount());
    if (table.Load().Failed())
        return refuse(Storage::Err::GptNoValidCopy, "neither of its copies can be read");
    if (!table.BothCopiesWhole())
        return refuse(Storage::Err::GptEntriesDamaged,
                      "its backup header and array at the disk's end are damaged or differ from "
                      "the primary ones");
    if (!table.Damaged().empty()) return refuse(Storage::Err::GptEntriesDamaged, table.Damaged());
    const uint64_t first_usable = table.FirstUsable(), last_usable = table.LastUsable();
    if (first_usable == 0 || first_usable > last_usable || last_usable >= last)
        return refuse(Storage::Err::GptEntriesDamaged, "its usable area does not fit the disk");
    if (d->backup_value >= 2) {
        // Every sector no partition holds: the partitions are saved as
        // streams of their own.
        uint64_t at = 0;
        for (const Fdisk::Gpt::GptEntry& e : table.Entries()) {
            if (e.first_lba > at) out.push_back({at, e.first_lba - at});
            at = std::max(at, e.last_lba + 1);
        }
        if (at <= last) out.push_back({at, last + 1 - at});
        return {};
    }
    // The protective MBR, the primary header and array in front; the
    // backup array and header behind the usable area.
    out.push_back({0, first_usable});
    out.push_back({last_usable + 1, last - last_usable});
    return {};
}

std::vector<BackupRange> da_backup_disk_ranges(stddisk* d) {
    std::vector<BackupRange> out;
    plain_disk* p = as_plain(d);
    if (!p) return out;
    if (GptPlan::IsGptDisk(d)) {
        // Listed for the pending steps; the run refuses what is wrong.
        if (da_backup_gpt_ranges(d, out).Failed()) out.clear();
        return out;
    }
    const bool all = d->backup_value >= 2;
    for (const area& a : outside_areas(p, all, false))
        if (a.length) out.push_back({a.start, a.length});
    return out;
}

}  // namespace DaProcessor
