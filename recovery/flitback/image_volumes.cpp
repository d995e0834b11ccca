#include "recovery/flitback/image_volumes.h"

#include <algorithm>
#include <optional>

#include "fdisk/ver2/mbr/mbr_disk.h"
#include "processor/backup/places.h"
#include "processor/byte_order.h"
#include "processor/diskadm/da_archive_partition.h"
#include "processor/diskadm/da_boot_restore.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/errors_runtime.h"
#include "recovery/flitback/boot_area.h"
#include "recovery/flitback/partition_clearance.h"
#include "recovery/flitback/windows_probe.h"
#include "resizer/backup/image_reader.h"
#include "storage/holder.h"
#include "storage/partition_refresh.h"
#include "storage/simple_disk.h"
#include "storage/stddisk.h"

namespace Flitback {

namespace P = DaParam;
using Processor::String;

namespace {

da_value Get(uint32_t id) {
    return da_get_param(id);
}

void Set(uint32_t id, da_value v) {
    da_set_param(id, v);
}

// Walks the holders of the current disk, each selected in turn.
template <class Visit>
void EachHolder(Visit visit) {
    const da_value disk = Get(P::kCurDisk);
    Set(P::kId, 0);
    for (int guard = 0; guard < 4096; ++guard) {
        Set(P::kNextFull, 0);
        if (!Get(P::kHolder)) break;
        const uint32_t id = uint32_t(Get(P::kId));
        if (!id) continue;
        visit(id);
        Set(P::kCurDisk, disk);
        Set(P::kId, id);
    }
}

// The archive partition the holder of the image computer is.
const DaProcessor::archive_partition_holder* ArchivePartition() {
    if (!Get(P::kIsPartition)) return nullptr;
    const auto* h = reinterpret_cast<const holder*>(uintptr_t(Get(P::kHolder)));
    return dynamic_cast<const DaProcessor::archive_partition_holder*>(h);
}

stddisk* DeviceOf(const LocalDisk& disk) {
    DaProcessor::SelectionSaver saved;
    SelectMachine(disk.machine);
    Set(P::kCurDisk, disk.id);
    if (Get(P::kCurDisk) != disk.id) return nullptr;
    return reinterpret_cast<stddisk*>(uintptr_t(Get(P::kDiskObject)));
}

// Sets the boot flag of the primary entry that starts at first, clearing
// it on the others, as a table has one active partition.
bool MarkActive(stddisk* device, uint64_t first) {
    if (device->SectorSize() != 512) return false;
    uint8_t sector[512];
    if (device->IoOp(Fdisk::SimpleDisk::kRead, 0, sector, 1).Failed()) return false;
    bool found = false;
    for (int i = 0; i < 4; ++i) {
        uint8_t* e = sector + 446 + 16 * i;
        const bool ours = e[4] != 0 && Processor::Bytes::GetLe32(e + 8) == first;
        found |= ours;
        e[0] = ours ? 0x80 : 0x00;
    }
    if (!found) return false;
    return !device->IoOp(Fdisk::SimpleDisk::kWrite, 0, sector, 1).Failed();
}

// The layer journals the commands given while "tmp" is 0: only the
// changes the commit is to carry out are given so; the walks and queries
// around them run with "tmp" 1.
class Planning {
public:
    Planning() { Set(P::kTmp, 0); }
    ~Planning() { Set(P::kTmp, 1); }
    Planning(const Planning&) = delete;
    Planning& operator=(const Planning&) = delete;
};

}  // namespace

QueriesOnly::QueriesOnly() : was_(Get(P::kTmp)) {
    Set(P::kTmp, 1);
}

QueriesOnly::~QueriesOnly() {
    Set(P::kTmp, was_);
}

void SelectMachine(da_value machine) {
    if (machine)
        Set(P::kComputer, machine);
    else
        Set(P::kComputerLocal, 0);
}

ImageVolumes::ImageVolumes(resizer::BackupImageReader* reader, da_value computer)
    : reader_(reader), computer_(computer) {}

bool ImageVolumes::DetectWindows() {
    // The layer's detection of installed systems reads each partition's
    // boot sector through its disk; an archive disk holds no partition
    // sectors, and the failed reads become disk-error questions to the
    // person. The system is found by its files in the partitions' streams.
    if (!detected_) ProbeArchiveFiles();
    detected_ = true;
    return true;
}

void ImageVolumes::ProbeArchiveFiles() {
    std::vector<ProbedPartition> partitions;
    {
        DaProcessor::SelectionSaver saved;
        Set(P::kComputer, computer_);
        if (Get(P::kComputer) != computer_) return;
        Set(P::kCurDisk, 0);
        for (int guard = 0; guard < 256; ++guard) {
            Set(P::kDiskNext, 0);
            if (!Get(P::kCurDisk)) break;
            const uint32_t disk = uint32_t(Get(P::kDiskNum));
            // The loader's numbering: the primary partitions in disk order,
            // then the logical ones.
            std::vector<std::pair<bool, ProbedPartition>> found;
            EachHolder([&](uint32_t id) {
                const auto* part = ArchivePartition();
                if (!part) return;
                const uint32_t index = part->archive_index();
                resizer::BackupImageReader* reader = reader_;
                found.push_back({part->is_primary(),
                                 {id, disk, 0, part->start,
                                  [reader, index]() -> std::unique_ptr<Fdisk::SimpleDisk> {
                                      if (!reader) return nullptr;
                                      return reader->OpenStream(index);
                                  }}});
            });
            uint32_t number = 0;
            for (bool primary : {true, false})
                for (auto& [is_primary, p] : found)
                    if (is_primary == primary) {
                        p.number = ++number;
                        partitions.push_back(p);
                    }
        }
    }
    const ProbedWindows found = ProbeWindows(partitions);
    if (!found.windows) return;
    system_ = found.loader;
    boot_ = found.windows;
    root_ = String(found.directory.c_str());
    kind_ = found.nt6 ? WindowsKind::kNt6 : WindowsKind::kNt50;
}

uint32_t ImageVolumes::FindVolume(uint32_t kind) {
    DetectWindows();
    return kind == 1 ? system_ : kind == 2 ? boot_ : 0;
}

bool ImageVolumes::GetWindowsDirectory(String& out) {
    DetectWindows();
    if (!boot_ || root_.length() < 2) return false;
    out = root_;
    return true;
}

uint32_t ImageVolumes::Kind() {
    DetectWindows();
    return boot_ ? kind_ : WindowsKind::kNt50;
}

bool ImageVolumes::ListVolumesOfDiskNumber(uint32_t number, std::vector<VolumeEntry>& out) {
    out.clear();
    DaProcessor::SelectionSaver saved;
    Set(P::kComputer, computer_);
    if (Get(P::kComputer) != computer_) return false;
    Set(P::kCurDisk, 0);
    for (int guard = 0; guard < 256; ++guard) {
        Set(P::kDiskNext, 0);
        if (!Get(P::kCurDisk)) return true;  // no such disk: nothing listed
        if (Get(P::kDiskNum) != number) continue;
        EachHolder([&](uint32_t id) {
            if (const auto* part = ArchivePartition()) out.push_back({part->archive_index(), id});
        });
        return true;
    }
    return true;
}

bool ImageVolumes::ListDiskVolumes(std::vector<VolumeEntry>& out) {
    const uint32_t boot = FindVolume(2);
    if (!boot) return false;
    const uint32_t disk = DiskNumber(boot);
    if (!disk || !ListVolumesOfDiskNumber(disk, out)) return false;
    std::erase_if(out, [&](const VolumeEntry& e) { return e.holder == boot; });
    return true;
}

bool ImageVolumes::ListVolumesOfDisk(uint32_t holder, std::vector<VolumeEntry>& out,
                                     uint32_t* disk) {
    const uint32_t number = DiskNumber(holder);
    if (!number) return false;
    if (disk) *disk = number + 1;
    return ListVolumesOfDiskNumber(number + 1, out);
}

uint32_t ImageVolumes::DiskNumber(uint32_t holder) {
    DaProcessor::SelectionSaver saved;
    Set(P::kComputer, computer_);
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return 0;
    return uint32_t(Get(P::kDiskNum));
}

uint64_t ImageVolumes::FirstSector(uint32_t holder) {
    DaProcessor::SelectionSaver saved;
    Set(P::kComputer, computer_);
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return 0;
    const auto* part = ArchivePartition();
    return part ? part->start : 0;
}

uint64_t ImageVolumes::PartitionSectors(uint32_t holder) {
    DaProcessor::SelectionSaver saved;
    Set(P::kComputer, computer_);
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return 0;
    const auto* part = ArchivePartition();
    return part ? part->size : 0;
}

uint32_t ImageVolumes::ArchiveIndex(uint32_t holder) {
    DaProcessor::SelectionSaver saved;
    Set(P::kComputer, computer_);
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return 0;
    const auto* part = ArchivePartition();
    return part ? part->archive_index() : 0;
}

Common::Error ImageVolumes::GetVolumeInfo(uint32_t holder, resizer::VolumeInfo& out) {
    const uint32_t index = ArchiveIndex(holder);
    if (!index || !reader_) return Common::Error(COMMON_HERE, Processor::Err::Corrupted);
    resizer::PartitionRecord part;
    out = resizer::VolumeInfo();
    return reader_->GetStreamInfo(index, out, part);
}

std::unique_ptr<Fdisk::SimpleDisk> ImageVolumes::OpenVolumeStream(uint32_t holder) {
    return OpenImageStream(holder);
}

std::unique_ptr<resizer::SafeImageStream> ImageVolumes::OpenImageStream(uint32_t holder) {
    const uint32_t index = ArchiveIndex(holder);
    if (!index || !reader_) return nullptr;
    return reader_->OpenStream(index);
}

bool ImageVolumes::CopyMbr(const LocalDisk& destination, uint32_t holder) {
    DaProcessor::SelectionSaver saved;
    Set(P::kComputer, computer_);
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return false;
    const da_value image_disk = Get(P::kCurDisk);
    {
        Planning plan;
        SelectMachine(destination.machine);
        Set(P::kCurDisk, destination.id);
        if (Get(P::kCurDisk) != destination.id) return false;
        Set(P::kCopyMbr, image_disk);
        if (Get(P::kError) != 0) return false;
    }
    return ApplyPartitionChanges();
}

BootAreaResult ImageVolumes::RestoreBootArea(const LocalDisk& destination, uint32_t holder,
                                             const KeptRegion& archive) {
    resizer::VolumeInfo volume;
    resizer::PartitionRecord record;
    const uint32_t index = ArchiveIndex(holder);
    if (!index || !reader_ || reader_->GetStreamInfo(index, volume, record).Failed())
        return BootAreaResult::kFailed;
    uint64_t first = 0, sectors = 0;
    {
        DaProcessor::SelectionSaver saved;
        Set(P::kComputer, computer_);
        Set(P::kId, holder);
        const auto* part = Get(P::kId) == holder ? ArchivePartition() : nullptr;
        if (!part) return BootAreaResult::kFailed;
        first = part->start;
        sectors = part->size;
    }
    const uint8_t type = record.typeByte;
    const bool active = record.boot, primary = record.mainTable;
    // The layer places a new partition on cylinder bounds; the entry must
    // lie exactly where the image's did, and logical partitions would need
    // their tables placed as the image had them: only primaries are made.
    if (!primary) return BootAreaResult::kFailed;
    {
        DaProcessor::SelectionSaver saved;
        std::optional<Clearance> found = ClearanceOn(destination, first, sectors, archive);
        if (!found) return BootAreaResult::kFailed;
        const Clearance& clear = *found;
        if (clear.blocked) return BootAreaResult::kBlocked;
        if (!clear.remove.empty()) {
            {
                Planning plan;
                SelectMachine(destination.machine);
                Set(P::kCurDisk, destination.id);
                for (uint32_t id : clear.remove) {
                    Set(P::kId, id);
                    Set(P::kDelete, 0);
                    if (Get(P::kError) != 0) return BootAreaResult::kFailed;
                }
            }
            if (!ApplyPartitionChanges()) return BootAreaResult::kFailed;
        }
    }
    stddisk* device = DeviceOf(destination);
    if (!device) return BootAreaResult::kFailed;
    try {
        Fdisk::Mbr::MbrDisk table(device);
        if (table.Parse().Failed()) return BootAreaResult::kFailed;
        // Made on the cylinder end the table keeps below it, then given the
        // image's exact extent. The table's free regions start on the track
        // after the partition before them: an image partition right behind
        // another (both on 1 MiB bounds) starts before that track, so its
        // entry is then made over the free region it reaches into and
        // moved; Move checks the exact extent against the other entries.
        uint64_t from = first, count = sectors;
        const std::vector<Fdisk::Mbr::Region> layout = table.Layout();
        const bool in_partition =
            std::any_of(layout.begin(), layout.end(), [&](const Fdisk::Mbr::Region& r) {
                return r.kind != Fdisk::Mbr::Region::Free && r.start <= first && first < r.End();
            });
        for (const Fdisk::Mbr::Region& free : layout) {
            if (in_partition || free.kind != Fdisk::Mbr::Region::Free || free.start <= first ||
                free.start >= first + sectors)
                continue;
            from = free.start;
            count = free.size;
            break;
        }
        const uint64_t made = table.CreatePrimary(from, count, type, false);
        table.Move(made, first, sectors);
        if (table.Commit().Failed()) return BootAreaResult::kFailed;
    } catch (const Common::Error&) {
        return BootAreaResult::kFailed;
    }
    if (active && !MarkActive(device, first)) return BootAreaResult::kFailed;
    // The layer's model reads the table again, so that no later commit
    // writes its old picture of the disk over the new entry.
    Common::Error error;
    refresh_partitions(device->computer(), 0, device, &error);
    if (error.Failed()) return BootAreaResult::kFailed;
    std::unique_ptr<Fdisk::SimpleDisk> stream = OpenVolumeStream(holder);
    if (!stream) return BootAreaResult::kFailed;
    return CopyBootArea(volume, stream.get(), device, first).Failed() ? BootAreaResult::kFailed
                                                                      : BootAreaResult::kRestored;
}

std::optional<Clearance> ClearanceOn(const LocalDisk& destination, uint64_t first, uint64_t sectors,
                                     const KeptRegion& archive) {
    DaProcessor::SelectionSaver saved;
    SelectMachine(destination.machine);
    Set(P::kCurDisk, destination.id);
    if (Get(P::kCurDisk) != destination.id) return std::nullopt;
    std::vector<LocalHolder> holders;
    EachHolder([&](uint32_t id) {
        LocalHolder h;
        h.id = id;
        h.first = Get(P::kBegin);
        h.sectors = Get(P::kSize);
        h.is_partition = Get(P::kIsPartition) != 0;
        holders.push_back(h);
    });
    for (LocalHolder& h : holders)
        h.kept = h.is_partition && (h.id == archive.id ||
                                    (h.first == archive.first && h.sectors == archive.sectors) ||
                                    IsProtectedPartition(h.id));
    return ClearForPartition(holders, first, sectors);
}

bool ImageVolumes::BlockedOn(const LocalDisk& destination, uint32_t holder,
                             const KeptRegion& archive) {
    uint64_t first = 0, sectors = 0;
    {
        DaProcessor::SelectionSaver saved;
        Set(P::kComputer, computer_);
        Set(P::kId, holder);
        const auto* part = Get(P::kId) == holder ? ArchivePartition() : nullptr;
        if (!part) return false;
        first = part->start;
        sectors = part->size;
    }
    const std::optional<Clearance> clear = ClearanceOn(destination, first, sectors, archive);
    return clear && clear->blocked;
}

LocalDisk FindLocalDisk(da_value machine, uint32_t n, const std::vector<da_value>& disks) {
    DaProcessor::SelectionSaver saved;
    SelectMachine(machine);
    LocalDisk found;
    found.machine = machine;
    if (!disks.empty()) {
        if (n >= disks.size()) return {};
        Set(P::kCurDisk, disks[n]);
        if (Get(P::kCurDisk) != disks[n]) return {};
        found.id = disks[n];
    } else {
        Set(P::kCurDisk, 0);
        for (int guard = 0; guard < 256 && !found.id; ++guard) {
            Set(P::kDiskNext, 0);
            const da_value disk = Get(P::kCurDisk);
            if (!disk) break;
            if (Get(P::kDiskHasBiosNum) && Get(P::kDiskBiosNum) == 0x80 + n) found.id = disk;
        }
        if (!found.id) return {};
    }
    // A disk that cannot be written is no destination: nothing of the
    // restore may land half on it.
    if (Get(P::kDiskIsReadWrite) == 0) return {};
    found.device = reinterpret_cast<stddisk*>(uintptr_t(Get(P::kDiskObject)));
    if (!found.device) return {};
    return found;
}

KeptRegion RegionOf(da_value machine, uint32_t holder) {
    DaProcessor::SelectionSaver saved;
    SelectMachine(machine);
    KeptRegion r;
    r.id = holder;
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return r;
    r.first = Get(P::kBegin);
    r.sectors = Get(P::kSize);
    return r;
}

bool FindSourcePartition(da_value machine, uint32_t holder, uint32_t& disk, uint32_t& partition) {
    DaProcessor::SelectionSaver saved;
    SelectMachine(machine);
    Set(P::kSortLetters, 7);
    Set(P::kSortNumber, 2);
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return false;
    disk = uint32_t(Get(P::kDiskNum));
    partition = uint32_t(Get(P::kNumber));
    return disk != 0 && partition != 0;
}

bool IsProtectedPartition(uint32_t holder) {
    DaProcessor::SelectionSaver saved;
    Set(P::kId, holder);
    if (Get(P::kId) != holder) return false;
    String label;
    if (!da_read_label_text(label, nullptr, 0)) return false;
    if (label == String(DaProcessor::kServiceLabel)) return true;
    return Get(P::kType) == 0xBC && label == String(DaProcessor::kLockzoneLabel);
}

bool ApplyPartitionChanges() {
    // A commit turns journaling back on as the layer was opened; the
    // queries that follow must stay out of the journal, or the next commit
    // replays them as commands (and fails on the first walk).
    const da_value was = Get(P::kTmp);
    const bool ok = DaProcessor::da_api_boot_restore_run().ok;
    Set(P::kTmp, was);
    return ok;
}

}  // namespace Flitback
