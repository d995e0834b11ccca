// The backup walkers and the backup run of the administration layer.
//
// Before and while a backup runs, every partition marked for backup and
// every disk whose own areas are marked is walked in one fixed order: the
// pending backup steps are listed, the volumes locked and checked, each
// partition declared to the backup object, and finally every disk area and
// partition is handed to the backup object. The parameter ids 126 and 129
// to 134 and 24, 127 "backup_commit" reach these functions.
//
// Marks: a holder carries a backup mark 0 to 3, its disk a backup mode 0
// to 2. The effective mark is 3 when the holder's own mark is 3, else the
// larger of its mark and its disk's mode. Mark 3 is how the backup
// operation leaves a partition out ("backup_part" 3: the hidden backup
// partition, the partitions of the archive's own places), so a holder whose
// effective mark is 0 or 3 is never visited: leaving it out must win over a
// whole-disk mode. Mark 2 (and disk mode 2) asks for every sector.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/error.h"
#include "resizer/format_parameters.h"

class holder;
class stddisk;
class vol_handler;

namespace resizer {
class snapshot_volume;
}

namespace DaProcessor {

constexpr size_t kPartitionDescriptionSize = 564;
constexpr size_t kDiskDescriptionSize = 632;
using PartitionDescription = std::array<uint8_t, kPartitionDescriptionSize>;
using DiskDescription = std::array<uint8_t, kDiskDescriptionSize>;

// Offsets of the partition description (little-endian words).
namespace PartDesc {
constexpr size_t kEverySector = 0;
constexpr size_t kPrimary = 1;
constexpr size_t kActive = 2;
constexpr size_t kHidden = 4;  // u32, the hiding kind 0-2
constexpr size_t kType = 8;
constexpr size_t kLetters = 9;  // nine bytes, letter slots 0 to 8
constexpr size_t kValues = 20;  // three u32: the holder's numbers 0 to 2
constexpr size_t kIdentity = 32;
constexpr size_t kName = 48;  // UTF-16, at most 255 units, zero-ended
constexpr size_t kNameUnits = 255;
}  // namespace PartDesc

// Offsets of the disk description.
namespace DiskDesc {
constexpr size_t kIdentifier = 0;      // u32
constexpr size_t kLastSector = 4;      // u64
constexpr size_t kGeometry = 12;       // u32 cylinders (saturated), u32 heads, u32 sectors
constexpr size_t kSectorSize = 24;     // u32
constexpr size_t kHasBios = 28;        // u8
constexpr size_t kBiosNumber = 29;     // u8, the emulated number while emulation is on
constexpr size_t kValues = 32;         // four u32: bus type, host, bus, target
constexpr size_t kName = 48;           // 63 bytes of the model, zero-ended
constexpr size_t kComputerKind = 112;  // u32, the computer's value of 136
constexpr size_t kSystemName = 116;    // UTF-16, at most 255 units, zero-ended
constexpr size_t kNameBytes = 63;
constexpr size_t kSystemNameUnits = 255;
}  // namespace DiskDesc

// The options of a backup (id 130), owned by the layer once given.
class BackupParameters {
public:
    virtual ~BackupParameters() = default;
};

// A sector range of a disk's own areas.
struct BackupRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

// The backup object given to 132 "backup_prelock" and 127 "backup_commit":
// the archive writer. The layer calls Release once the run is over (which
// gives the object back to its maker); every other call leaves it alive.
// Each backing-up operation answers its error (none: done).
class Backup {
public:
    virtual ~Backup() = default;
    virtual void Release() = 0;
    virtual void SetParameters(const BackupParameters& parameters) = 0;
    // After the last holder: the archive is completed.
    virtual Common::Error Finish() = 0;
    virtual void DeclarePartition(const PartitionParameters& record,
                                  const PartitionDescription& description) = 0;
    virtual Common::Error Begin() = 0;
    virtual Common::Error BackUpDiskAreas(const DiskDescription& description, stddisk& disk,
                                          const std::vector<BackupRange>& ranges,
                                          const std::atomic<uint8_t>* cancel,
                                          resizer::ProgressFunction progress,
                                          bool location_disk) = 0;
    virtual Common::Error BackUpVolumeDisk(da_value computer_kind) = 0;
    // record carries the placement: disk, first sector, size, cancel flag.
    virtual Common::Error BackUpPartitionByImage(const PartitionParameters& record,
                                                 const PartitionDescription& description,
                                                 resizer::ProgressFunction progress,
                                                 bool shared_disk) = 0;
    // access: the volume's snapshot, or none when it refused.
    virtual Common::Error BackUpPartitionThroughVolume(resizer::snapshot_volume* access,
                                                       const PartitionParameters& record,
                                                       const PartitionDescription& description,
                                                       resizer::ProgressFunction progress,
                                                       bool shared_disk) = 0;
    // Whether the holders are to be visited in priority order (and locked
    // before the run).
    virtual bool Ordered() const = 0;
    // The holder the archive is written to (its identifier), 0 for none.
    virtual uint32_t ArchiveLocation() const = 0;
    virtual bool ExcludeArchiveLocation() const = 0;
};

// The volume access of a volume in use: a snapshot of it, or none. The
// platform's snapshot layer installs the opener; without one a volume in
// use is handed over without access (the backup object then refuses it).
using VolumeAccessOpener = std::unique_ptr<resizer::snapshot_volume> (*)(vol_handler* handler);
VolumeAccessOpener SetVolumeAccessOpener(VolumeAccessOpener opener);

// The backup record of the state.
struct BackupRecord {
    uint32_t close_value = 0;
    int32_t speed = -1;
    uint8_t vss = 0;
    std::unique_ptr<BackupParameters> parameters;
    Backup* registered = nullptr;
};
BackupRecord& Backups();

// The walkers. A visit answers nonzero to stop the walk.
class da_backup_base_loop {
public:
    explicit da_backup_base_loop(Backup* backup) : backup(backup) {}
    virtual ~da_backup_base_loop() = default;
    virtual uint32_t VisitDisk(stddisk* disk) {
        (void)disk;
        return 0;
    }
    virtual uint32_t VisitHolder(holder* h) = 0;

    Backup* backup = nullptr;
    stddisk* last_disk = nullptr;
    uint32_t* result = nullptr;
};

class da_backup_op_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitDisk(stddisk* disk) override;
    uint32_t VisitHolder(holder* h) override;
};

class da_backup_count_locks_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitHolder(holder* h) override;
};

class da_backup_lock_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitHolder(holder* h) override;
};

class da_backup_count_checks_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitHolder(holder* h) override;
};

class da_backup_check_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitHolder(holder* h) override;
    uint32_t total = 0;
    uint32_t done = 0;
};

class da_backup_prepare_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitHolder(holder* h) override;
};

class da_backup_main_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitDisk(stddisk* disk) override;
    uint32_t VisitHolder(holder* h) override;
    uint32_t* failing_disk = nullptr;
    uint32_t* failing_holder = nullptr;
};

class da_backup_is_loop : public da_backup_base_loop {
public:
    using da_backup_base_loop::da_backup_base_loop;
    uint32_t VisitHolder(holder* h) override;
};

// The marks.
uint32_t EffectiveBackupMark(const holder* h);
// Whether a walk visits the holder (effective mark 1 or 2).
bool BackupVisits(const holder* h);

// The descriptions handed to the backup object.
PartitionDescription da_backup_describe_partition(holder* h);
DiskDescription da_backup_describe_disk(stddisk* d);
// The sector ranges of a disk's own areas the backup reads: every
// stretch outside the partitions for mode 2, else the table sectors.
std::vector<BackupRange> da_backup_disk_ranges(stddisk* d);
// The same for a disk whose table is a GPT behind a protective MBR: the
// protective MBR, both headers and both arrays (for mode 2 every sector
// outside its entries). Fails, naming the disk and the reason, when the
// table cannot be saved whole (a copy damaged, the backup header past the
// disk's end).
Common::Error da_backup_gpt_ranges(stddisk* d, std::vector<BackupRange>& out);

// Visits with the walker in the fixed order; answers the first nonzero
// visit (0 when the walk went through).
uint32_t da_backup_walk(da_backup_base_loop& loop);
// Every holder of every computer in model order until a visit stops it.
uint32_t da_backup_walk_all(da_backup_base_loop& loop);
bool da_backup_any_marked();

// The commands. Failures go to the last-error word: 4 no backup object,
// 21 the backup failed (reported through the error hook with id 127).
void da_backup_set_op_mode(bool on);                  // 129
void da_backup_set_params(BackupParameters* params);  // 130, taken over
// 132: answers nonzero when the volumes are locked (or nothing was to be
// locked).
da_value da_backup_prelock(Backup* backup);
// 127: answers 1 when every marked holder was backed up and the archive
// finished; the object is released in every case.
da_value da_backup_run(Backup* backup);
void da_backup_discard();  // 24

}  // namespace DaProcessor
