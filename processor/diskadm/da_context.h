// The operation context: one planned partition change, prepared in the
// administration state. A caller opens a context on a free region of the
// current disk (12 "create"), sets the wanted start, size, file system,
// type, letter and primary or logical, and reads at once where the
// partition will lie (250/253 free region, 259/260 full range, 289/290
// largest and smallest size, 275 primary locked, 266 filled). Nothing is
// written: 16 "flush" closes the context and gives its letter back.
//
// The smallest and largest sizes come from the image engine's partition
// processor through the slot below; until one is installed, a placement
// fails with error 5 (bounds failed) rather than guess.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_placement.h"

class da_computer;
class stddisk;

namespace DaProcessor {

// Mode words of the partition processor.
namespace ProcessorMode {
constexpr uint32_t kNewFileSystem = 0x2000;  // estimate: the new file system alone
constexpr uint32_t kInPlace = 0x2800;        // estimate / change in place
constexpr uint32_t kCreate = 0x6000;
constexpr uint32_t kChange = 0xA300;
constexpr uint32_t kMergeEstimate = 0x12800;
constexpr uint32_t kMerge = 0x1A300;
constexpr uint32_t kLabel = 0x1100;
}  // namespace ProcessorMode

// One call of the partition processor.
struct ProcessorRequest {
    uint32_t mode = 0;
    PartitionParameters* target = nullptr;
    const PartitionParameters* source = nullptr;
    const PartitionParameters* partner = nullptr;
    uint64_t start_reference = 0;
    std::u16string merge_directory;
    // Label mode: the 64-byte UTF-16 label to write.
    const uint8_t* label = nullptr;
    std::function<void(uint64_t done, uint64_t total)> progress;
    const volatile uint8_t* cancel = nullptr;
    // Estimate modes: smallest size while set, else the largest.
    bool computing_minimum = false;
    // In-place mode in a commit: the computer resizes the volume while it
    // stays in use (without it, 0x2800 is the estimate of a change).
    bool in_use = false;
    uint64_t size = 0;       // out: the estimated size
    bool keep_data = false;  // out
    // New-file-system estimate, out: the file system as its format would
    // make it in the target's region (blocks, free blocks, block size),
    // when the processor plans one; described tells.
    PartitionParameters description;
    bool described = false;
    // In-place estimate of a copy out of a partition recorded in an
    // archive: the item whose image the restore writes. The archive's image
    // engine answers for it, as the volume lies in the image, not on a disk.
    bool from_image = false;
    uint32_t image_item = 0;
    // With from_image: the copy may be resized by its file system's own
    // processor, so its bounds are those the processor plans from the
    // stored description (a restore written as the image is asks without).
    bool resize_image = false;
    // Out: the processor planned those bounds (the file system is one it
    // resizes); otherwise the size is the image's own.
    bool image_resized = false;
    // A change of a partition whose file system is only planned: nothing
    // is carried, the file system is described anew for its new place and
    // stays planned.
    bool planned_new = false;
    // A restore into an easy volume of one extent (a GPT partition, a
    // dynamic volume on one disk) of the easy-volume disk, chosen with 98
    // (a volume of several extents is refused): the image is written into the
    // volume where it lies, through the volume's own handler; no entry is
    // made or removed (the model keeps no table of its own for them).
    uint32_t volume_target_id = 0;
};

// The image engine's partition processor; filled from above.
class PartitionProcessor {
public:
    virtual ~PartitionProcessor() = default;
    virtual Common::Error Run(ProcessorRequest& request) = 0;
};
PartitionProcessor* PartitionProc();
PartitionProcessor* SetPartitionProcessor(PartitionProcessor* p);

struct OperationContext {
    uint32_t kind = 0;  // 0 none; 12 create (the parameter id)
    uint32_t disk_id = 0;
    bool dirty = false;
    std::unique_ptr<virt_fs> planned;
    PartitionParameters planned_parameters;  // the result of the last placement
    uint64_t desired_begin = 0;              // 0: not given
    uint64_t desired_size = 0;
    bool primary = true;
    bool active = false;
    bool hidden = false;
    uint8_t index = 4;         // 4: any
    uint8_t planned_type = 0;  // 0: from the file system
    bool type_needs_lba = true;
    bool bigend = false;
    uint32_t undelete = 0;
    uint32_t fs = 9;
    uint32_t block = 0;  // sectors per block wanted (0: the processor's)
    uint8_t planned_letter = 0;
    bool letter_chosen = false;
    uint8_t held_letter = 0;
    int32_t letter_computer = 0;
    Placement::Result placed;
    // A copy (10, 11): the partition copied and its file system as planned
    // (the record is used only for 10, a copy with its data).
    uint32_t source_id = 0;
    uint32_t source_disk_id = 0;
    bool has_source_record = false;
    PartitionParameters source_record;
    std::shared_ptr<const struct HolderSnapshot> before;
    // A change in place (8): the partition moved or resized, as it was.
    uint32_t target_id = 0;
    uint64_t target_begin = 0;
    uint64_t target_size = 0;
    uint8_t target_letter = 0;
    // A change of a GPT partition: the disk of the easy volume that shows
    // it (target_id names the volume there); disk_id is its GPT disk, and
    // the target's begin and size are its entry's.
    uint32_t gpt_volume_disk = 0;
    // A format (96): the file system of the partition is made new; its data
    // is not carried.
    bool format = false;
    // A copy that takes over the source's table index, primary and active
    // flags and letter (95).
    bool clone = false;
    // A merge (107, 108): the partition whose data joins the changed one;
    // with 107 it is deleted once its data is in.
    uint32_t partner_id = 0;
    bool partner_delete = false;
    PartitionParameters partner_record;
    uint64_t partner_begin = 0;
    uint64_t partner_size = 0;
    std::u16string merge_directory;
    std::shared_ptr<const struct HolderSnapshot> partner_snapshot;
    // An existing partition the new one takes the place of (98); it is
    // deleted when chosen.
    uint32_t chosen_target_id = 0;
    // The source is a partition recorded in an archive: its data comes
    // from the image (a restore); the item is its stream.
    bool from_image = false;
    uint32_t image_item = 0;
    // With from_image: the archived partition's own size (the size a
    // restore of the image as it is keeps), and whether the last placement
    // found the file system one its processor resizes.
    uint64_t image_stored_size = 0;
    bool image_resizable = false;
    // A change of a partition whose file system is only planned: nothing
    // is carried, the file system is described anew for its new place and
    // stays planned.
    bool planned_new = false;
    // A restore into an easy volume of one extent (a GPT partition, a
    // dynamic volume on one disk) of the easy-volume disk, chosen with 98
    // (a volume of several extents is refused): the image is written into the
    // volume where it lies, through the volume's own handler; no entry is
    // made or removed (the model keeps no table of its own for them).
    uint32_t volume_target_id = 0;
};

// Whether the context changes the current holder (kind 8 or 96 on it).
bool ContextOnCurrentHolder();
// Whether the context changes an existing partition (kinds 8 and 96).
bool IsChangeKind(uint32_t kind);

// A boot pointer that points into a region: found on the BIOS boot disk of
// a disk's computer for that disk (mode 0), or on the disk itself for the
// BIOS boot disk (mode 1); written later with the new place of the boot
// sector.
struct BootFixup {
    uint32_t mode = 0;
    stddisk* disk = nullptr;  // the disk whose pointer it is
    uint64_t sector = 0;
    uint8_t drive = 0;
    bool found = false;
};
BootFixup FindBootFixup(stddisk* disk, uint32_t mode, uint64_t begin, uint64_t size);
// Stores the sector and drive in the pointer (written to the disk's first
// sector in real mode). A sector the pointer's 32-bit field cannot hold is
// refused: last error 8 and the error hook, nothing changed.
bool WriteBootFixup(BootFixup& f, uint64_t sector, uint8_t drive);

// The origin a partition made from `source` records: the source's own
// origin, or the source itself when it has none or its data came from an
// image (0 without a source).
uint32_t OriginOf(const holder* source, bool from_image);

// The estimated duration of a listed entry that carries `sectors` of data
// on disk `d` (listing mode 2); a volume in use takes twice as long.
uint64_t EstimateDuration(const stddisk* d, uint64_t sectors, bool in_use);

// Carries out the open context as the mode asks (called by FlushContext):
// listing adds its entry to the operation list, planning and listing put the
// planned partition into the layout, real mode runs the partition processor
// and writes the new table entry.
void ApplyContext();
// The type byte the planned partition gets (the wanted one, else the
// default of its file system and size).
uint8_t ContextPartitionType();

OperationContext& Context();
bool ContextOpen();
// 12 "create" a new partition in free space; 10 "copy" the current
// partition with its data, 11 "copy_create" a partition like it without
// its data; 8 "context" changes the current partition: its start and size
// (it is moved or resized, its data with it). Answers the kind opened (11
// for a copy of a partition without a file system to copy), which the
// journal records. A start or size written while a partition is current
// opens kind 8 on it, or reuses the one open on it.
uint32_t OpenContext(uint32_t kind);
// 16 "flush": carries the context out as the mode asks (ApplyContext),
// gives the held letter back and closes it.
void FlushContext();
// Closes the context without carrying it out (the planned change is
// dropped).
void DiscardContext();
// Recomputes the placement; sets the last error as the placement says.
void PlaceContext();
// A wanted value written while a context plans a new partition; false when
// the id is not one of them.
bool ContextSet(uint32_t id, da_value v);
// A value of the planned partition; false when the id is not answered here.
bool ContextGet(uint32_t id, da_value* out);

// The free-letter sets of computers whose letters the layer manages.
void ManageLetters(int32_t computer_id, uint32_t free_set);
void ForgetLetters();
// Null when the computer's letters are not managed.
uint32_t* LetterSetOf(int32_t computer_id);

}  // namespace DaProcessor
