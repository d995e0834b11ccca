// Commands on one partition and on a whole disk. Each follows the mode of
// the administration state: while planning it changes the layout of the
// disk model in memory; in listing mode it also adds an entry with its
// before and after snapshots to the operation list; in real mode (a commit)
// it calls the before-command hook with its id and writes through the disk
// model, whose table writes touch only the table sectors that changed.
// Failures go to the last-error word; in real mode the codes 8 and 28 stop
// the commit.
#pragma once

#include <atomic>
#include <cstdint>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_last_error.h"

namespace Fdisk {
class SimpleDisk;
}
class holder;
class stddisk;

namespace DaProcessor {

// Partition commands (the current holder).
void da_delete_holder(bool part_of_clear, bool internal);  // 13
void da_set_active();                                      // 2
void da_set_hidden(bool hidden);                           // 59
void da_set_index(uint8_t index);                          // 93
void da_set_type(uint8_t type);                            // 87
void da_set_letter(uint8_t letter);                        // 64
void da_set_label(const uint8_t (&label)[64]);             // 62
void da_wipe_holder(uint32_t passes);                      // 91
void da_set_lba_flag(uint8_t flag);                        // 63, the current disk
// Stores the user property; in real mode the host's set hook must agree
// (error 23 and the old value kept otherwise).
void da_set_user_property(da_value value);  // 89
void da_rechoose_holder_letter();

// Overwrites sectors [first, first + count) of a device `passes` times; the
// last pass writes zeros, the passes before alternate 0xFF and 0x00. The
// cancel flag is tested before every chunk.
enum class WipeResult { kDone, kFailed, kCancelled };
WipeResult da_wipe_region(Fdisk::SimpleDisk* device, uint64_t first, uint64_t count,
                          uint32_t passes, const std::atomic<uint8_t>* cancel = nullptr);
// The progress of a wipe as the u32 pair the progress hook takes, scaled
// so that the total of any disk fits.
void WipeProgress(uint64_t sectors, uint32_t passes, uint32_t pass, uint64_t written,
                  uint32_t* done, uint32_t* total);

// Disk commands (the current disk is the target).
void da_clear_disk(uint32_t passes, bool nested);            // 40
void da_copy_boot_code(uint32_t source_disk_id, bool lite);  // 46, 47
// Copies another disk onto the current one: its table structure, the data
// of every partition and every sector outside them. A copy that fails or is
// cancelled leaves the target cleared (error 8).
void da_copy_disk(uint32_t source_disk_id);      // 44
void da_copy_geometry(uint32_t source_disk_id);  // 45
// Checks the file systems of a disk's partitions; false when the cancel
// flag stopped it (with stop_at_first).
bool da_check_disk(stddisk* disk, bool stop_at_first);  // 28
// Checks the file system of one partition (a full read of its control
// structures, reported through the progress hook). A check that read the
// file system without a fault sets its check word, which stays set, so the
// counts it made are shown as known; a fault or a cancel leaves the word as
// it was. Answers the fault's error number (0 when none).
uint32_t da_check_partition(holder* partition);  // 26

// Shared by the commands.
namespace Modes {
bool Real();
bool Listing();
bool Tmp();
}  // namespace Modes
// Locks a holder at level 2 for a write; in real mode a refusal sets 28
// and answers false. Outside real mode nothing is locked.
bool LockForWrite(holder* h);
// The same for a change of the volume's data (format, resize, move, copy
// over it, label, wipe, delete): in real mode the volume table's driver of
// the holder is written back and closed too; a driver still in use refuses
// (28) and nothing is changed.
bool LockForDataChange(holder* h);
// Only the volume table's part of that, for a volume that stays in use
// (and cannot be locked) while its data changes.
bool ReleaseTableDrivers(holder* h);
// For a command that overwrites sectors [first, first + count) of a disk
// (a clear, a copy of a disk or of its boot code over it): in real mode
// every partition over them is locked, and every table driver over them
// written back and closed, whatever key it was opened under; a refusal (28)
// comes before any of the command's writes.
bool LockRegionForDataChange(stddisk* d, uint64_t first, uint64_t count);
// The table drivers over sectors of a disk alone (a volume made, copied or
// restored into freed space, where no partition is left to lock).
bool ReleaseRegionDrivers(stddisk* d, uint64_t first, uint64_t count);
// Writes the disk's changed tables in real mode; a failure sets 8.
bool RefreshDisk(stddisk* d);

}  // namespace DaProcessor
