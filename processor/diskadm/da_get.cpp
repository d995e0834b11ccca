// da_get_param: every query of the administration layer. It never changes
// the model; its only side effect is the last-error word.
#include <cstring>

#include "processor/byte_order.h"

#include "processor/diskadm/da_archive_open.h"
#include "processor/diskadm/da_backup.h"
#include "processor/diskadm/da_context.h"
#include "processor/diskadm/da_fs_facts.h"
#include "processor/diskadm/da_fs_state.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_journal.h"
#include "processor/diskadm/da_snapshot.h"
#include "processor/diskadm/da_state.h"
#include "processor/string.h"
#include "storage/archive_disk.h"
#include "storage/da_computer.h"
#include "storage/emulated.h"
#include "storage/partitions.h"
#include "storage/stddisk.h"
#include "storage/vol_handler.h"

using namespace DaProcessor;
namespace P = DaParam;

namespace {

da_value Ptr(const void* p) {
    return da_value(reinterpret_cast<uintptr_t>(p));
}

std::u16string FromIcu(const icu::UnicodeString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), size_t(s.length()));
}

std::u16string FromNarrow(const std::string& s) {
    std::u16string out;
    for (char c : s) out.push_back(char16_t(uint8_t(c)));
    return out;
}

// The text a user reads for a stored error: the resizer's message for
// its own numbers, else the error's own text; "No error" for success.
std::u16string ErrorTextOf(const Common::Error& error) {
    if (!error || error.Code() == 0) return u"No error";
    String text;
    ErrorText(text, error);
    if (text.isEmpty()) return FromNarrow("Error " + std::to_string(error.Code()));
    return FromIcu(text);
}

da_value NewText(const std::u16string& t) {
    return da_make_text(t);
}

uint32_t DesiredOption(uint32_t bit) {
    const da_state& s = State();
    if (!(s.option_mask & bit)) return 0;
    return (s.option_values & bit) ? 2 : 1;
}

// Values of the record and of the layer that need no selection; false when
// the id is not one of them.
bool StateValue(uint32_t id, da_value* out) {
    const da_state& s = State();
    switch (id) {
        case P::kComputer:
            *out = da_value(uint32_t(s.computer_id));
            return true;
        case P::kCurDisk:
            *out = s.disk_id;
            return true;
        case P::kHolder:
            *out = Ptr(CurrentHolder());
            return true;
        case P::kUserProperty:
            // The operation list answers the old and new value of its entry.
            if (s.op_mode || s.backup_op_mode) return false;
            *out = s.user_property;
            return true;
        case P::kEasyVolShow:
            *out = s.easy_vol_show;
            return true;
        case P::kCancelFlag:
            *out = CancelFlag().load();
            return true;
        case P::kConsistency:
            *out = s.consistency;
            return true;
        case P::kDeactPart:
            *out = Ptr(FindHolderAnywhere(s.deact_part));
            return true;
        case P::kError:
            *out = s.last_error;
            return true;
        case P::kNoRelock:
            *out = s.no_relock;
            return true;
        case P::kOpMerge:
            *out = s.op_merge;
            return true;
        case P::kOpMode:
            *out = s.op_mode;
            return true;
        case P::kOpPart:
            *out = s.op_part;
            return true;
        case P::kOriginal:
            *out = s.original;
            return true;
        case P::kTmp:
            *out = s.tmp;
            return true;
        case P::kTraceDisk:
            *out = s.trace_disk;
            return true;
        case P::kTraceSector:
            *out = s.trace_sector;
            return true;
        case P::kBackupOpMode:
            *out = s.backup_op_mode;
            return true;
        case P::kBackupSpeed:
            *out = uint32_t(Backups().speed);
            return true;
        case P::kBackupVss:
            *out = Backups().vss;
            return true;
        case P::kBackupClose:
            *out = Backups().close_value;
            return true;
        case P::kStoreResizes:
            *out = s.store_resizes;
            return true;
        case P::kSortAdvanced:
            *out = SortSettings().all_holders;
            return true;
        case P::kSortSkipfree:
            *out = SortSettings().skip_free;
            return true;
        case P::kSortDescending:
            *out = SortSettings().descending;
            return true;
        case P::kSortNumber:
            *out = SortSettings().use_numbers;
            return true;
        case P::kSortComputer:
            *out = da_value(uint32_t(SortSettings().computer));
            return true;
        case P::kSortDisk:
            *out = SortSettings().disk;
            return true;
        case P::kSortLetters:
            *out = SortSettings().letter_slot;
            return true;
        case P::kSortNumbers:
            *out = SortSettings().number_scheme;
            return true;
        case P::kSortMethod:
            *out = SortSettings().method;
            return true;
        case P::kDesiredBlock:
            *out = s.desired_block;
            return true;
        case P::kDesiredFats:
            *out = s.desired_fats;
            return true;
        case P::kDesiredFs:
            *out = s.desired_fs;
            return true;
        case P::kDesiredInode:
            *out = s.inode_bytes;
            return true;
        case P::kDesiredRoot:
            *out = uint32_t(s.desired_root16) * 16;
            return true;
        case P::kDesiredOptFat12:
            *out = DesiredOption(1);
            return true;
        case P::kDesiredOptExt2SparseSuper:
            *out = DesiredOption(2);
            return true;
        case P::kDesiredOptExt2Filetype:
            *out = DesiredOption(4);
            return true;
        case P::kDesiredOptExt2DirPrealloc:
            *out = DesiredOption(32);
            return true;
        case P::kDesiredOptExt2DirIndex:
            *out = DesiredOption(64);
            return true;
        case P::kDesiredOptReiserfs35:
            *out = DesiredOption(512);
            return true;
        case P::kDesiredOptXfs4:
            *out = DesiredOption(1024);
            return true;
        case P::kOpNext:
            *out = s.op_current != 0;
            return true;
        case P::kOpCode:
            *out = s.op_current ? s.operations[s.op_current - 1].code : 0;
            return true;
        case P::kOpDuration:
            *out = s.op_current ? s.operations[s.op_current - 1].duration : 0;
            return true;
        case P::kOpLen:
            *out = s.operations.size();
            return true;
        case P::kHistoryLen:
            *out = Journal::Length();
            return true;
        case P::kStackLen:
            *out = s.stack.size();
            return true;
        case P::kFsLen:
            *out = da_value(FsRecordCount());
            return true;
        case P::kResizerError:
            *out = s.resizer_error.Code();
            return true;
        case P::kResizerErrorText:
            *out = KeepText(ErrorTextOf(s.resizer_error));
            return true;
        case P::kRefreshAllow:
            *out = Notification::Counter() >= 0;
            return true;
        case P::kRefreshPrevent:
            *out = da_value(int64_t(Notification::Counter()));
            return true;
        case P::kCanCreate:
            *out = any_creatable();
            return true;
        case P::kIsContext:
            *out = 0;
            return true;
        case P::kNeedRebootBefore:
            // In the operation list each entry answers its own need (the
            // list's reading further down); the word is the whole plan's.
            if (s.op_mode || s.backup_op_mode) return false;
            *out = s.reboot_word ? (s.reboot_word | 1) : 0;
            return true;
        case P::kSortSize:
            *out = SortedHolders().size();
            return true;
        default:
            return false;
    }
}

bool IsComputerId(uint32_t id) {
    switch (id) {
        case P::kComputerArchive:
        case P::kComputerLocal:
        case P::kComputerRemote:
        case P::kComputerEmulated:
        case P::kArchivePitCur:
        case P::kArchivePitUuid:
        case P::kArchivePitDesc:
        case P::kArchivePitTime:
        case P::kArchivePitType:
        case P::kStridComputer:
        case P::kSystemRestore:
        case P::kComputerUserWord:
        case P::kCanSetLetter:
        case P::kComputerError:
        case P::kDisks:
        case P::kFreeLetters:
        case P::kNeedRebootAfter:
            return true;
        default:
            return false;
    }
}

bool IsArchiveComputer(da_computer* c) {
    for (stddisk* d = c->disks.first; d; d = d->next)
        if (d->as_archive()) return true;
    return false;
}

da_value ComputerValue(uint32_t id) {
    da_computer* c = CurrentComputer();
    if (!c) {
        SetError(DaErr::kNoComputer);
        return id == P::kArchivePitCur ? da_value(0xFFFFFFFFu) : 0;
    }
    switch (id) {
        case P::kComputerArchive:
            return IsArchiveComputer(c);
        case P::kComputerLocal:
            return is_local_computer(c);
        case P::kComputerRemote:
            return c->is_remote();
        case P::kComputerEmulated:
            return is_emulated_computer(c);
        case P::kArchivePitCur:
            if (!IsArchiveComputer(c)) {
                SetError(DaErr::kNoComputer);
                return da_value(0xFFFFFFFFu);
            }
            return da_value(uint32_t(State().archive_pit));
        case P::kArchivePitUuid:
            // The identifier stays the archive's; valid while it is open.
            if (const uint8_t* id = da_archive_point_uuid(c, State().archive_pit))
                return da_value(uintptr_t(id));
            SetError(DaErr::kNoComputer);
            return 0;
        case P::kArchivePitDesc:
        case P::kArchivePitTime:
        case P::kArchivePitType: {
            if (!da_is_archive_point(c, State().archive_pit)) {
                SetError(DaErr::kNoComputer);
                return 0;
            }
            if (id == P::kArchivePitTime) return da_archive_point_time(c, State().archive_pit);
            if (id == P::kArchivePitType) return da_archive_point_type(c, State().archive_pit);
            // The address of the stored bytes (a std::vector<uint8_t> the
            // archive owns, valid while it is open): their length travels
            // with them, so no reader runs past an unterminated text.
            return da_value(uintptr_t(da_archive_point_description(c, State().archive_pit)));
        }
        case P::kStridComputer: {
            std::u16string t = ComputerText(c);
            return t.empty() ? 0 : NewText(t);
        }
        case P::kSystemRestore:
            return 1;
        case P::kComputerUserWord: {
            auto it = State().computer_user_words.find(c->computer_number);
            return it == State().computer_user_words.end() ? 0 : it->second;
        }
        case P::kCanSetLetter:
            return (c->option_bits >> 13) & 1;
        case P::kComputerError:
            return c->computer_error;
        case P::kDisks: {
            uint32_t n = 0;
            for (stddisk* d = c->disks.first; d; d = d->next)
                if (d != c->easy_volumes) ++n;
            return n;
        }
        case P::kFreeLetters:
            // Where the layer manages the letters, its set is what is free:
            // a letter a planned partition holds is not offered again.
            if (const uint32_t* managed = LetterSetOf(c->computer_number)) return *managed;
            return c->free_letter_mask();
        case P::kNeedRebootAfter:
            return c->need_reboot;
    }
    return 0;
}

bool ReadSector0Signature(stddisk* d, uint32_t* out) {
    if (d->is_easy_volumes() || d->SectorSize() < 512 || d->SectorCount() == 0) return false;
    std::vector<uint8_t> s(d->SectorSize());
    if (d->Read(0, s.data(), 1)) return false;
    *out = Processor::Bytes::GetLe32(s.data() + 440);
    return true;
}

// Disk values; false when the id is not one.
bool DiskValue(uint32_t id, da_value* out) {
    auto need = [&]() -> stddisk* {
        stddisk* d = CurrentDisk();
        if (!d) SetError(DaErr::kNoDisk);
        return d;
    };
    switch (id) {
        case P::kEasyVolDisk:
        case P::kDiskCheck:
        case P::kDiskNum:
        case P::kDiskData:
        case P::kDiskVexiroNum:
        case P::kLbaFlag:
        case P::kStridDisk:
        case P::kBackupDisk:
        case P::kDiskBiosNumEmu:
        case P::kDiskBiosNumEmuActive:
        case P::kDiskHasBiosNumEmu:
        case P::kDiskLock:
        case P::kDiskMigrated:
        case P::kDiskRestored:
        case P::kLockPartStruc:
        case P::kDiskArchivePit:
        case P::kDiskBiosEdd:
        case P::kDiskBiosExt:
        case P::kDiskBiosHdd:
        case P::kDiskControllerDesc:
        case P::kDiskCounterRead:
        case P::kDiskCounterWrite:
        case P::kDiskValue220:
        case P::kDiskFlag:
        case P::kDiskHwSerial:
        case P::kDiskIfaceType:
        case P::kDiskIfaceHost:
        case P::kDiskIfaceBus:
        case P::kDiskIfaceTarget:
        case P::kDiskIsBiosExt:
        case P::kDiskIsCopied:
        case P::kDiskIsMbrExt:
        case P::kDiskIsPresent:
        case P::kDiskIsReadWrite:
        case P::kDiskModel:
        case P::kDiskMsdosSize1:
        case P::kDiskNtSize1:
        case P::kDiskObject:
        case P::kDiskSize1:
        case P::kDiskSpeed:
        case P::kDiskSysname:
        case P::kDiskUnsup:
        case P::kLinuxIde:
        case P::kMaxCyl:
        case P::kMaxCylPts:
        case P::kMaxHead:
        case P::kMaxSect:
        case P::kSectorSize:
        case P::kDiskBiosNum:
        case P::kDiskHasBiosNum:
        case P::kDiskNtSerial:
        case P::kDiskNtSignature:
            break;
        default:
            return false;
    }
    stddisk* d = need();
    *out = 0;
    if (!d) return true;
    const Fdisk::Geometry& g = d->GetGeometry();
    switch (id) {
        case P::kEasyVolDisk:
            *out = d->is_easy_volumes();
            break;
        case P::kDiskCheck:
            *out = 1;
            break;  // no planned change can make it inconsistent yet
        case P::kDiskNum:
            *out = d->position();
            break;
        case P::kDiskData:
            *out = da_value(reinterpret_cast<uintptr_t>(d->user_data));
            break;
        case P::kDiskVexiroNum:
            *out = d->platform_number();
            break;
        case P::kLbaFlag:
            *out = d->lba_mode();
            break;
        case P::kStridDisk:
            *out = NewText(DiskText(d));
            break;
        case P::kBackupDisk:
            *out = d->backup_value;
            break;
        case P::kDiskBiosNumEmu:
            *out = d->emulated_bios_number;
            break;
        case P::kDiskBiosNumEmuActive:
            *out = d->bios_emulation;
            break;
        case P::kDiskHasBiosNumEmu:
            *out = d->has_emulated_bios_number;
            break;
        case P::kDiskLock:
            *out = !disk_locked(d);
            break;
        case P::kDiskMigrated:
            *out = d->migrated();
            break;
        case P::kDiskRestored:
            *out = d->restored();
            break;
        case P::kLockPartStruc:
            *out = d->root_holder() ? holder_lock_state(d->root_holder()) : 0;
            break;
        case P::kDiskArchivePit:
            // The archive point (its item index) a recorded disk belongs to;
            // a restore picks its point in time by it.
            *out = d->as_archive() ? d->as_archive()->point_item() : 0;
            break;
        case P::kDiskBiosEdd:
            *out = d->bios_edd();
            break;
        case P::kDiskBiosExt:
            *out = d->bios_ext_record() != nullptr;
            break;
        case P::kDiskBiosHdd:
            *out = d->bios_hdd();
            break;
        case P::kDiskControllerDesc:
            *out = KeepText(FromNarrow(d->controller_description));
            break;
        case P::kDiskCounterRead:
            *out = d->read_counter;
            break;
        case P::kDiskCounterWrite:
            *out = d->write_counter;
            break;
        case P::kDiskValue220:
            *out = d->window_sectors;
            break;
        case P::kDiskFlag:
            *out = d->disk_flag;
            break;
        case P::kDiskHwSerial:
            *out = KeepText(FromNarrow(d->hw_serial));
            break;
        case P::kDiskIfaceType:
            *out = d->bus_type;
            break;
        case P::kDiskIfaceHost:
            *out = d->host;
            break;
        case P::kDiskIfaceBus:
            *out = d->bus;
            break;
        case P::kDiskIfaceTarget:
            *out = d->target;
            break;
        case P::kDiskIsBiosExt:
            *out = d->is_bios_ext();
            break;
        case P::kDiskIsCopied:
            *out = d->is_copied();
            break;
        case P::kDiskIsMbrExt:
            *out = d->is_mbr_ext();
            break;
        case P::kDiskIsPresent:
            *out = d->present;
            break;
        case P::kDiskIsReadWrite:
            *out = d->is_read_write();
            break;
        case P::kDiskModel:
            *out = KeepText(FromNarrow(d->model));
            break;
        case P::kDiskMsdosSize1:
            *out = dos_addressable_size(d);
            break;
        case P::kDiskNtSize1:
            *out = nt_size(d);
            break;
        case P::kDiskObject:
            *out = Ptr(d);
            break;
        case P::kDiskSize1:
            *out = d->SectorCount();
            break;
        case P::kDiskSpeed:
            *out = d->speed;
            break;
        case P::kDiskSysname:
            *out = KeepText(FromIcu(d->system_name()));
            break;
        case P::kDiskUnsup:
            // The special type of the disk's MBR: 0xEE for a GPT disk, 0x42
            // for a dynamic one, 0 for an ordinary table.
            if (plain_disk* pd = as_plain(d))
                *out = pd->determine_scheme_code();
            else
                *out = d->scheme_code();
            break;
        case P::kLinuxIde:
            *out = d->linux_ide();
            break;
        case P::kMaxCyl:
            *out = g.max_cylinder;
            break;
        case P::kMaxCylPts:
            *out = d->bios_chs_capacity();
            break;
        case P::kMaxHead:
            *out = g.max_head;
            break;
        case P::kMaxSect:
            *out = g.sectors_per_track;
            break;
        case P::kSectorSize:
            *out = d->SectorSize();
            break;
        case P::kDiskBiosNum:
            *out = d->effective_bios_number();
            break;
        case P::kDiskHasBiosNum:
            *out = d->has_effective_bios_number();
            break;
        case P::kDiskNtSerial:
        case P::kDiskNtSignature: {
            uint32_t sig = 0;
            if (!ReadSector0Signature(d, &sig)) {
                SetError(DaErr::kDiskRefused);
                *out = 0;
            } else {
                *out = sig;
            }
            break;
        }
    }
    return true;
}

bool IsContextResult(uint32_t id) {
    switch (id) {
        case P::kContextOp:
        case P::kFreeBegin:
        case P::kFreeSize:
        case P::kFullBegin:
        case P::kFullSize:
        case P::kIsContextFilled:
        case P::kIsPrimaryLocked:
        case P::kMaximum:
        case P::kMinimum:
            return true;
        default:
            return false;
    }
}

uint8_t LetterSlot() {
    return uint8_t(SortSettings().letter_slot);
}
uint32_t NumberScheme() {
    return SortSettings().number_scheme;
}

// The extended partition of the disk's main table that holds the holder.
holder* ExtendedOf(holder* h) {
    stddisk* d = h->disk();
    table_holder* root = d ? d->root_holder() : nullptr;
    if (!root) return nullptr;
    for (table_entry& e : root->entries) {
        const uint8_t t = e.type();
        if ((t == 0x05 || t == 0x0F || t == 0x85) && e.cell && e.cell != h &&
            h->start >= e.cell->start && h->start < e.cell->end())
            return e.cell;
    }
    return nullptr;
}

da_value HolderValue(uint32_t id) {
    da_state& s = State();
    holder* h = CurrentHolder();
    if (!h) {
        // Planned values of an operation context answer here once it exists.
        SetError(DaErr::kNoHolder);
        return 0;
    }
    virt_fs* fs = FsStateOf(h);
    vol_handler* vh = h->handler();
    switch (id) {
        case P::kActive:
            return h->is_active();
        case P::kCopy:
            return 0;
        case P::kMerge:
            return 0;
        case P::kFlag:
            return h->user_flag;
        case P::kHidden:
            return h->hiding_kind() != kVisible;
        case P::kId:
            return h->identifier();
        case P::kIndex:
            return h->index;
        case P::kBackupPart:
            return h->backup_value;
        case P::kLock:
            return holder_lock_state(h);
        case P::kMountLetter:
            return h->current_letter();
        case P::kRestored:
            return h->restored();
        case P::kIsFree:
            return h->is_free();
        case P::kIsMbr:
            return h->is_table() && h->parent == nullptr;
        case P::kIsPartition:
            return h->is_partition();
        case P::kIsTable:
            return h->is_table();
        case P::kIsTypePresent:
            return h->is_type_present();
        case P::kLdmVolGuid:
            return Ptr(h->guid());
        case P::kStructErrs:
            return h->flags;
        case P::kVolLocationCnt:
            return h->locations() ? h->locations()->size() : 0;
        case P::kVolLocations:
            return h->locations() && !h->locations()->empty() ? Ptr(h->locations()->data()) : 0;
        case P::kVolSysname:
            return vh ? KeepText(FromIcu(vh->system_name())) : 0;
        case P::kCurrent: {
            const uint32_t n = h->number(NumberScheme());
            return n > 65534 ? 0 : n;
        }
        case P::kType:
            return h->type();
        case P::kExtPartStart: {
            holder* e = ExtendedOf(h);
            if (!e) {
                SetError(DaErr::kNoHolder);
                return 0;
            }
            return e->start;
        }
        case P::kIsCreatable:
            return is_creatable(h);
        case P::kIsCreatableLog:
            return is_creatable_logical(h);
        case P::kIsCreatablePri:
            return is_creatable_primary(h);
        case P::kIsFsArchive:
            return 0;
        case P::kArchiveIndex:
            return 0;
        case P::kDisk:
        case P::kLetter:
        case P::kLetterFlags:
        case P::kNumber:
        case P::kBegin:
        case P::kSize:
            if (!s.original) {
                switch (id) {
                    case P::kDisk:
                        return DiskId(h->disk());
                    case P::kLetter:
                        return h->letter(LetterSlot());
                    case P::kLetterFlags:
                        return h->letter_flags(LetterSlot());
                    case P::kNumber:
                        return h->number(NumberScheme());
                    case P::kBegin:
                        return h->start;
                    default:
                        return h->size;
                }
            }
            if (!fs || !fs->initial) {
                SetError(DaErr::kNoHolder);
                return 0;
            }
            switch (id) {
                case P::kDisk:
                    return fs->initial->diskId;
                case P::kLetter:
                    return fs->initial_letters[std::min<uint32_t>(LetterSlot(), 8)];
                case P::kLetterFlags:
                    return fs->initial_letter_flags[std::min<uint32_t>(LetterSlot(), 8)];
                case P::kNumber:
                    return fs->initial_numbers[std::min<uint32_t>(NumberScheme(), 2)];
                case P::kBegin:
                    return fs->initial->firstSector;
                default:
                    return fs->initial->partitionSectors;
            }
        case P::kVolSystemRestore:
            SetError(vh ? DaErr::kNoSystemRestoreAnswer : DaErr::kNoHolder);
            return 0;
        case P::kDiscardRedo:
            return vh ? 1 : 0;
        case P::kIsVolume:
            if (!vh) return 0;
            if (vh->size_in_sectors() == 0 && vh->SectorCount() == 0) return 1;
            return vh->state_flag() ? 3 : 2;
        case P::kOsUnlocked:
            return 0;
        case P::kVolDevname:
            return vh ? KeepText(FromNarrow(vh->device_text())) : 0;
        case P::kVolFlags:
        case P::kVolumeValue318:
        case P::kVolumeValue322:
        case P::kVolWriteCounter:
            return 0;
        case P::kVolUnsupPs: {
            const std::vector<vol_location>* l = h->locations();
            if (!l || l->empty()) return 0xBB;
            return 0;
        }
        case P::kUserData:
        case P::kMergeDir:
        case P::kAdvBoot:
        case P::kUnusableFs:
            if (!fs) {
                SetError(DaErr::kNoHolder);
                return 0;
            }
            switch (id) {
                case P::kUserData:
                    return fs->user_data;
                case P::kAdvBoot:
                    return fs->adv_boot;
                case P::kUnusableFs:
                    return fs->unusable;
                default:
                    return 0;
            }
    }
    if (!fs) {
        SetError(DaErr::kNoHolder);
        return 0;
    }
    if (s.original && !fs->initial) {
        SetError(DaErr::kNoHolder);
        return 0;
    }
    // A planned label is what the planned view shows until the label run
    // writes it; the original view keeps the volume's own.
    if (id == P::kLabel && !s.original && fs->label_changed) return Ptr(fs->label.data());
    return da_holder_get_param(id, s.original ? fs->initial.get() : &fs->current);
}

}  // namespace

da_value da_holder_get_param(uint32_t id, const PartitionParameters* d) {
    if (!d) return 0;
    // A refused ext2/ext3 volume answers its superblock's values (the
    // refusal itself stays its error).
    if (d->error && d->shown.valid) {
        const ExtShown& x = d->shown;
        switch (id) {
            case P::kSernum:
                return Ptr(x.uuid);
            case P::kBlock:
                return x.blockBytes;
            case P::kBlocks:
                return x.blocks;
            case P::kBlocksFree:
                return x.freeBlocks;
            case P::kInode:
                return x.inodeBytes;
            case P::kInodes:
                return x.inodes;
            case P::kInodesFree:
                return x.freeInodes;
            case P::kInodeBytes:
                return x.bytesPerInode;
            case P::kJournal:
                return x.journalBlocks;
            case P::kOptExt2SparseSuper:
            case P::kOptExt2Filetype:
            case P::kOptExt2DirPrealloc:
            case P::kOptExt2DirIndex:
            case P::kOptExt2LargeFile:
            case P::kOptExt2ExtAttr:
            case P::kOptExt2MetaBg:
            case P::kOptExt2ResizeInode:
                return (x.options & DaParam::OptionBit(id)) ? 2 : 1;
            default:
                break;
        }
    }
    switch (id) {
        case P::kDisk:
            return d->diskId;
        case P::kBegin:
            return d->firstSector;
        case P::kSize:
            return d->partitionSectors;
        case P::kFs:
            return d->type;
        case P::kCheck:
            return d->check;
        case P::kLabel:
            return Ptr(d->label);
        case P::kSernum:
            return Ptr(d->volumeId);
        case P::kBlock:
            return d->blockBytes();
        case P::kBoot:
            return FsFactsOf(*d).reservedSectors;
        case P::kFats:
            return d->layoutWords[resizer::kLayoutC];
        case P::kInodeBytes:
            return FsFactsOf(*d).bytesPerInode;
        case P::kRootEntries:
            return FsFactsOf(*d).rootEntries;
        case P::kBlocks:
            return d->blockCount;
        case P::kBlocksBad:
            return d->badBlocks;
        case P::kBlocksFree:
            return d->freeBlocks;
        case P::kFree:
            // In sectors, as its readers (free sectors of a partition, a
            // place's free bytes times the sector size) take it.
            return uint64_t(d->sectorsPerBlock) * d->freeBlocks;
        case P::kFat:
            // Sectors of one FAT copy, as the data area's offset and the
            // used size take it.
            return FsFactsOf(*d).fatSectors;
        case P::kFatType:
            if (d->type == DaFs::kFat16) return (d->options() & 1) ? 12 : 16;
            if (d->type == DaFs::kFat32) return 32;
            return 0;
        case P::kFsSize:
            return d->fsSectors;
        case P::kFsWarnings:
            return d->warnings;
        case P::kFsError:
            return d->error.Code();
        case P::kFsErrorText:
            return KeepText(ErrorTextOf(d->error));
        case P::kInode:
            return FsFactsOf(*d).inodeBytes;
        case P::kInodes:
            return FsFactsOf(*d).inodes;
        case P::kInodesFree:
            return d->freeObjects;
        case P::kIsFreeKnown: {
            const FsProcessorRegistry* r = FsRegistry();
            return r && r->ReportsFree(d->type) && d->blockCount != 0;
        }
        case P::kJournal:
            return d->journalBlocks;
        case P::kLinksHard:
            return d->objectCounts[PartitionParameters::kLinksHard];
        case P::kLinksSym:
            return d->objectCounts[PartitionParameters::kLinksSym];
        case P::kDevsBlk:
            return d->objectCounts[PartitionParameters::kDevsBlk];
        case P::kDevsChar:
            return d->objectCounts[PartitionParameters::kDevsChar];
        case P::kDirs:
            return d->directoryCount;
        case P::kFifos:
            return d->objectCounts[PartitionParameters::kFifos];
        case P::kFiles:
            return d->fileCount;
        case P::kSockets:
            return d->objectCounts[PartitionParameters::kSockets];
        case P::kRootUsed:
            return FsFactsOf(*d).rootUsed;
        case P::kSafeShrinkSize:
            return d->shrinkLimit;
        // The bytes of file data the last full read counted, as a low and a
        // high word (the partition object joins them).
        case P::kUseful:
            return d->dataBytes & 0xFFFFFFFFu;
        case P::kHolderCount314:
            return d->dataBytes >> 32;
        case P::kOptFat12:
        case P::kOptExt2SparseSuper:
        case P::kOptExt2Filetype:
        case P::kOptExt2DirPrealloc:
        case P::kOptExt2DirIndex:
        case P::kOptReiserfs35:
        case P::kOptXfs4:
        case P::kOptExt2LargeFile:
        case P::kOptExt2ExtAttr:
        case P::kOptExt2MetaBg:
        case P::kOptExt2ResizeInode:
            return (d->options() & DaParam::OptionBit(id)) ? 2 : 1;
        case P::kCanMount:
            if (d->type == DaFs::kNtfs) return Mountable().ntfs;
            if (d->type == DaFs::kFat16) return 1;
            if (d->type == DaFs::kFat32) return Mountable().fat32;
            return 0;
    }
    SetError(DaErr::kNotHandled);
    return 0;
}

da_value da_get_param(uint32_t id) {
    da_state& s = State();
    if (id != P::kError) s.last_error = 0;
    da_value v = 0;
    if (ContextGet(id, &v)) return v;
    if (StateValue(id, &v)) return v;
    if (IsComputerId(id)) return ComputerValue(id);
    if (DiskValue(id, &v)) return v;
    if (IsContextResult(id)) {
        // The operation context is opened by the context commands; none is
        // open while they are not there.
        SetError(DaErr::kNoContext);
        return 0;
    }
    if (id == P::kClone || id == P::kDesiredBegin || id == P::kDesiredSize) {
        SetError(DaErr::kNoContext);
        return 0;
    }
    if (id == P::kStrid) {
        if (holder* h = CurrentHolder()) return NewText(HolderText(h));
        if (stddisk* d = CurrentDisk()) return NewText(DiskText(d));
        if (da_computer* c = CurrentComputer()) {
            std::u16string t = ComputerText(c);
            return t.empty() ? 0 : NewText(t);
        }
        SetError(DaErr::kNoComputer);
        return 0;
    }
    if (id == P::kStridPartition) {
        holder* h = CurrentHolder();
        if (!h) {
            SetError(DaErr::kNoHolder);
            return 0;
        }
        return NewText(HolderText(h));
    }
    if (s.op_mode || s.backup_op_mode) {
        // The operation list answers from the snapshots of its current node.
        da_value v = 0;
        if (OperationListValue(id, &v)) return v;
    }
    switch (id) {
        case P::kActive:
        case P::kCopy:
        case P::kMerge:
        case P::kFlag:
        case P::kHidden:
        case P::kId:
        case P::kIndex:
        case P::kBackupPart:
        case P::kLock:
        case P::kMountLetter:
        case P::kRestored:
        case P::kIsFree:
        case P::kIsMbr:
        case P::kIsPartition:
        case P::kIsTable:
        case P::kIsTypePresent:
        case P::kLdmVolGuid:
        case P::kStructErrs:
        case P::kVolLocationCnt:
        case P::kVolLocations:
        case P::kVolSysname:
        case P::kCurrent:
        case P::kType:
        case P::kExtPartStart:
        case P::kIsCreatable:
        case P::kIsCreatableLog:
        case P::kIsCreatablePri:
        case P::kIsFsArchive:
        case P::kArchiveIndex:
        case P::kDisk:
        case P::kLetter:
        case P::kLetterFlags:
        case P::kNumber:
        case P::kBegin:
        case P::kSize:
        case P::kVolSystemRestore:
        case P::kDiscardRedo:
        case P::kIsVolume:
        case P::kOsUnlocked:
        case P::kVolDevname:
        case P::kVolFlags:
        case P::kVolumeValue318:
        case P::kVolumeValue322:
        case P::kVolWriteCounter:
        case P::kVolUnsupPs:
        case P::kUserData:
        case P::kMergeDir:
        case P::kAdvBoot:
        case P::kUnusableFs:
        // Values of the file-system description.
        case P::kFs:
        case P::kCheck:
        case P::kLabel:
        case P::kSernum:
        case P::kBlock:
        case P::kBoot:
        case P::kFats:
        case P::kInodeBytes:
        case P::kRootEntries:
        case P::kBlocks:
        case P::kBlocksBad:
        case P::kBlocksFree:
        case P::kFree:
        case P::kFat:
        case P::kFatType:
        case P::kFsSize:
        case P::kFsWarnings:
        case P::kFsError:
        case P::kFsErrorText:
        case P::kInode:
        case P::kInodes:
        case P::kInodesFree:
        case P::kIsFreeKnown:
        case P::kJournal:
        case P::kLinksHard:
        case P::kLinksSym:
        case P::kDevsBlk:
        case P::kDevsChar:
        case P::kDirs:
        case P::kFifos:
        case P::kFiles:
        case P::kSockets:
        case P::kRootUsed:
        case P::kSafeShrinkSize:
        case P::kUseful:
        case P::kHolderCount314:
        case P::kOptFat12:
        case P::kOptExt2SparseSuper:
        case P::kOptExt2Filetype:
        case P::kOptExt2DirPrealloc:
        case P::kOptExt2DirIndex:
        case P::kOptReiserfs35:
        case P::kOptXfs4:
        case P::kOptExt2LargeFile:
        case P::kOptExt2ExtAttr:
        case P::kOptExt2MetaBg:
        case P::kOptExt2ResizeInode:
        case P::kCanMount:
            return HolderValue(id);
    }
    SetError(DaErr::kNotHandled);
    return 0;
}
