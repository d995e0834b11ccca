#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_holder_names.h"
#include "processor/diskadm/da_label.h"
#include "processor/diskadm/da_names.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/diskadm/da_selection.h"
#include "processor/nls/size_format.h"
#include "processor/utilities_number_text.h"
#include "storage/holder.h"
#include "storage/part_types.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

uint16_t LetterOrZero(da_value v) {
    return v >= 'A' && v <= 'Z' ? uint16_t(v) : 0;
}

String HexText(uint8_t t) {
    char16_t buf[8];
    char16_t* end = FormatHex8(buf, t, 0);
    return String(buf, int32_t(end - buf));
}

// "7h", "83h", "0BCh": a leading 0 keeps a text starting with A-F a number.
String TypeByteText(uint8_t t) {
    String digits = HexText(t);
    if (digits.length() == 2 && digits.charAt(0) == u'0') digits.remove(0, 1);
    if (digits.charAt(0) >= u'A' && digits.charAt(0) <= u'F') digits.insert(0, u'0');
    digits.append(u'h');
    return digits;
}

String TypeCodeText(uint8_t t) {
    String out(u"0x");
    out.append(HexText(t));
    return out;
}

bool HasDefaultFileSystem(uint8_t t) {
    namespace T = PartTypes;
    return T::IsFat1216(t) || T::IsFat32(t) || T::IsNtfs(t) || t == T::kCompaqDiagnostics ||
           t == T::kLockzone || t == T::kLinuxSwap || t == T::kLinuxNative;
}

// Percent text: "<1" for 0, else the number appended.
void AppendPercent(String& out, double part, double whole) {
    const uint64_t p = whole > 0 ? uint64_t(part / whole * 100.0) : 0;
    if (p == 0)
        out = String(u"<1");
    else
        out.append(NumberText(p));
}

String Change(const String& initial, const String& now) {
    if (initial.isEmpty() || initial == now) return now;
    String out = initial;
    out.append(u" -> ");
    out.append(now);
    return out;
}

String LetterText(uint16_t l) {
    return l ? String(char16_t(l)) : String(u"-");
}

}  // namespace

bool PartitionTypeFits(uint8_t t, uint32_t fs) {
    if (DaFs::IsLinux(fs)) return t == PartTypes::kLinuxNative;
    switch (fs) {
        case DaFs::kNone:
            return t == PartTypes::kEmpty || PartTypes::IsExtended(t);
        case DaFs::kNtfs:
        case DaFs::kHpfs:
            return PartTypes::IsNtfs(t);
        case DaFs::kFat16:
            return PartTypes::IsFat1216(t);
        case DaFs::kFat32:
            return PartTypes::IsFat32(t);
        case DaFs::kLinuxSwap:
            return t == PartTypes::kLinuxSwap;
        default:
            return false;
    }
}

PartitionImpl::PartitionImpl(uint32_t partition_id)
    : DiskSpaceImpl(0, 0, 0), partition_id_(partition_id) {
    BrowseScope browsing;
    SelectionSaver saved;
    Select();
    computer_id_ = uint32_t(da_get_param(P::kComputer));
    disk_id_ = uint32_t(da_get_param(P::kCurDisk));
    first_sector_ = uint64_t(da_get_param(P::kBegin));
    // An easy volume starts at 0 of its collecting disk; one of a single
    // place (a GPT partition) shows where it lies on its own disk.
    if (da_get_param(P::kEasyVolDisk) != 0 && da_get_param(P::kVolLocationCnt) == 1) {
        if (const auto* l =
                reinterpret_cast<const vol_location*>(uintptr_t(da_get_param(P::kVolLocations))))
            first_sector_ = l->start;
    }
    EnsureFilled();
}

int32_t PartitionImpl::GetRelation(Compare* other) {
    EnsureFilled();
    AutoRef<Partition> o = Processor::QueryFrom<Partition>(other);
    if (!o) return HolderRelation::kUnrelated;
    const bool same =
        o->PartitionId() == PartitionId() && o->FreeSectors() == FreeSectors() &&
        o->FreeBytes() == FreeBytes() && o->FileSystem() == FileSystem() &&
        o->FileSystemError() == FileSystemError() && o->Label() == Label() && o->Path() == Path() &&
        o->Letter() == Letter() && o->LetterScheme2() == LetterScheme2() &&
        o->LetterScheme3() == LetterScheme3() && o->HolderNumber() == HolderNumber() &&
        o->Number() == Number() && o->PartitionType() == PartitionType() &&
        o->CanMount() == CanMount() && o->CanSetLetter() == CanSetLetter() &&
        o->IsActive() == IsActive() && o->FormatFlag() == FormatFlag() &&
        o->IsFreeKnown() == IsFreeKnown() && o->IsHidden() == IsHidden() &&
        o->IsPrimary() == IsPrimary() && o->HasUsableFileSystem() == HasUsableFileSystem() &&
        o->IsLockzone() == IsLockzone() && o->IsVolume() == IsVolume() &&
        o->IsFileSystemUnusable() == IsFileSystemUnusable();
    return same ? HolderRelation::kSame : HolderRelation::kUnrelated;
}

AutoRef<Processor::BrowserItem> PartitionImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(
        new PartitionImpl(computer_id_, disk_id_, first_sector_, partition_id_));
}

bool PartitionImpl::Select() {
    da_set_param(P::kId, partition_id_);
    return true;
}

bool PartitionImpl::IsSelected() {
    return da_get_param(P::kId) == partition_id_;
}

uint32_t PartitionImpl::TypeCode() {
    // Primary, logical or volume is read by the fill.
    EnsureFilled();
    if (IsVolume()) return HolderType::kVolume;
    return IsPrimary() ? HolderType::kPrimary : HolderType::kLogical;
}

int32_t PartitionImpl::GetIcon(int32_t variant) {
    if (variant == 1) return GetIconMark() == 1 ? 11 : 12;
    if (IsLockzone()) return 10;
    if (IsPrimary()) return IsHidden() ? 5 : IsActive() ? 4 : 3;
    return IsHidden() ? 7 : 6;
}

AutoRef<Interface> PartitionImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<Partition>(this, id, exact);
    return r ? r : DiskSpaceImpl::FindInterface(id, exact);
}

bool PartitionImpl::Lock() {
    Select();
    return da_set_param(P::kLock, 1) != 0;
}

bool PartitionImpl::HasUsableFileSystem() {
    if (file_system_ == DaFs::kNone || file_system_ == DaFs::kLinuxSwap) return false;
    if ((file_system_ == DaFs::kFat16 || file_system_ == DaFs::kFat32) &&
        !PartitionTypeFits(type_, file_system_))
        return false;
    return file_system_error_ == 0;
}

bool PartitionImpl::IsFileSystemReachable() {
    if (!IsSelected()) return false;
    const da_value volume = da_get_param(P::kIsVolume);
    if (volume != 0) {
        const bool free =
            volume == 2 ? da_get_param(P::kOsUnlocked) != 0 : da_get_param(P::kLock) == 0;
        if (!free) {
            da_set_param(P::kPush, P::kId);
            da_set_param(P::kOpMode, 1);
            da_set_param(P::kOpMode, 0);
            da_set_param(P::kPop, 0);
            if (da_get_param(P::kDiscardRedo) == 0) return false;
        }
    }
    switch (file_system_) {
        case DaFs::kExt3:
        case DaFs::kExt2:
        case DaFs::kNtfs:
        case DaFs::kFat16:
        case DaFs::kFat32:
            return !IsLockzone();
        default:
            return false;
    }
}

void PartitionImpl::Fill() {
    DiskSpaceImpl::Fill();
    if (da_get_param(P::kEasyVolDisk) != 0)
        class_ = 2;
    else {
        // The layer answers 118 with the planned-partition option, not the
        // holder's class, so the MBR numbering (primaries 1 to 4) decides
        // when it reads 0.
        const da_value n = da_get_param(P::kNumber);
        class_ = da_get_param(P::kPrimary) != 0 || (n >= 1 && n <= 4) ? 0 : 1;
    }
    holder_number_ = uint32_t(da_get_param(P::kCurrent));
    number_ = uint32_t(da_get_param(P::kNumber));
    // Only an entry of an MBR table (primary 1 to 4, logical 5 on) may
    // change its kind and place: a volume, an entry of a disk whose first
    // sector hides another layout (GPT, LDM and the like) and a partition
    // with no table number are taken as they are.
    plain_ = class_ == 2 || number_ == 0 || da_get_param(P::kDiskUnsup) != 0 ? 1 : 0;
    type_ = uint8_t(da_get_param(P::kType) & 0xFF);
    file_system_ = uint32_t(da_get_param(P::kFs));
    letter_ = uint8_t(LetterOrZero(da_get_param(P::kLetter)));
    free_sectors_ = uint64_t(da_get_param(P::kFree));
    can_mount_ = da_get_param(P::kCanMount) != 0;
    active_ = da_get_param(P::kActive) != 0;
    hidden_ = da_get_param(P::kHidden) != 0;
    free_known_ = da_get_param(P::kIsFreeKnown) != 0;
    no_holder_ = holder_word_ == 0;
    fs_unusable_ = da_get_param(P::kUnusableFs) != 0;
    da_read_label_text(label_, nullptr, file_system_);
    file_system_error_ = uint32_t(da_get_param(P::kFsError));
    useful_size_ = (uint64_t(uint32_t(da_get_param(P::kHolderCount314))) << 32) |
                   uint32_t(da_get_param(P::kUseful));
    format_ = da_get_param(P::kFormat) != 0;
    can_set_letter_ = da_get_param(P::kCanSetLetter) != 0;
    // Only the partition the open context plans takes the context's range:
    // a context elsewhere (a copy being placed on another region) leaves
    // every other partition its own size, and a range not yet computed reads
    // 0, which is no size at all.
    if (da_get_param(P::kIsContext) != 0) {
        const uint64_t full = uint64_t(da_get_param(P::kFullSize));
        if (full != 0) {
            first_sector_ = uint64_t(da_get_param(P::kFullBegin));
            sector_count_ = full;
        }
    }
    path_ = String(da_text(da_get_param(P::kPath)).c_str());
    system_name_ = String(da_text(da_get_param(P::kVolSysname)).c_str());

    da_set_param(P::kSortNumbers, 2);
    da_set_param(P::kOriginal, 1);
    HolderText(bios_initial_, 1, 0);
    da_set_param(P::kOriginal, 0);
    HolderText(bios_now_, 1, 0);
    da_set_param(P::kSortNumbers, 0);
    da_set_param(P::kOriginal, 1);
    HolderText(os_initial_, 2, 0);
    da_set_param(P::kOriginal, 0);
    HolderText(os_now_, 2, 0);

    da_set_param(P::kSortLetters, 2);
    da_set_param(P::kOriginal, 1);
    letter2_initial_ = LetterOrZero(da_get_param(P::kLetter));
    da_set_param(P::kOriginal, 0);
    letter2_now_ = LetterOrZero(da_get_param(P::kLetter));
    da_set_param(P::kSortLetters, 3);
    da_set_param(P::kOriginal, 1);
    letter3_initial_ = LetterOrZero(da_get_param(P::kLetter));
    da_set_param(P::kOriginal, 0);
    letter3_now_ = LetterOrZero(da_get_param(P::kLetter));
}

String PartitionImpl::FileSystemName() {
    static const char16_t* const kNames[] = {u"None", u"Reiser4", u"ReiserFS", u"JFS",
                                             u"Ext3", u"Ext2",    u"XFS",      u"NTFS",
                                             u"HPFS", u"FAT16",   u"FAT32",    u"Linux Swap"};
    if (file_system_ == DaFs::kFat16 && type_ == 12) return String(u"FAT12");
    if (file_system_ < 12) return String(kNames[file_system_]);
    return MessageOrDefault(DaMsg::kUnknown);
}

String PartitionImpl::TypeText() {
    const String n = file_system_ == DaFs::kFat16 ? String(u"FAT16") : FileSystemName();
    if (PartitionTypeFits(type_, file_system_) || type_ == PartTypes::kLockzone) {
        String out = n;
        if (PartTypes::IsLba(type_)) out.append(u" (LBA)");
        return out;
    }
    if (file_system_ == DaFs::kNone && !HasDefaultFileSystem(type_)) return TypeCodeText(type_);
    return FormatMessage(DaMsg::kFsPartition, {n, TypeCodeText(type_)});
}

String PartitionImpl::Name() {
    if (IsServicePartition()) return MessageOrDefault(DaMsg::kOemZone);
    if (IsLockzone()) return MessageOrDefault(DaMsg::kLockzone);
    String out;
    if (da_get_param(P::kComputerUserWord) == 3) {
        BuildText(30, out, 0);
        if (!label_.isEmpty()) {
            out.append(u" (");
            out.append(label_);
            out.append(u')');
        }
        return out;
    }
    out = label_.isEmpty() ? FileSystemName() : label_;
    if (letter_) {
        out.append(u" (");
        out.append(char16_t(letter_));
        out.append(u":)");
    }
    return out;
}

bool PartitionImpl::BuildText(uint32_t column, String& out, uint32_t extra) {
    const uint64_t last = first_sector_ + sector_count_ - 1;
    switch (column) {
        case 0:
            out = Name();
            return true;
        case 5:
        case 6:
        case 7:
            if (no_holder_) return BuildText(18, out, extra);
            out = TypeText();
            return true;
        case 9:
            if (holder_number_ == 0) return RegionText(column, out);
            out = NumberText(holder_number_);
            return true;
        case 10:
            out = system_name_;
            return true;
        case 15:
            out = label_;
            return true;
        case 16:
            if (!letter_) return RegionText(column, out);
            out = String(char16_t(letter_));
            return true;
        case 17:
            out = TypeByteText(type_);
            return true;
        case 18:
            out = FileSystemName();
            return true;
        case 19: {
            String flags;
            if (IsPrimary()) flags = MessageOrDefault(DaMsg::kPri);
            if (IsActive()) {
                if (!flags.isEmpty()) flags.append(u',');
                flags.append(MessageOrDefault(DaMsg::kAct));
            }
            if (IsHidden()) {
                if (!flags.isEmpty()) flags.append(u',');
                flags.append(MessageOrDefault(DaMsg::kHid));
            }
            if (!flags.isEmpty()) out = flags;
            return true;
        }
        case 20:
            if (!free_known_) return RegionText(column, out);
            SizeText(out, FreeBytes(), Processor::SizeUnits::kAuto);
            return true;
        case 21:
            if (!free_known_) return RegionText(column, out);
            AppendPercent(out, FreeBytes(), SizeBytes());
            return true;
        case 22:
            if (!free_known_) return RegionText(column, out);
            SizeText(out, SizeBytes() - FreeBytes(), Processor::SizeUnits::kAuto);
            return true;
        case 23:
            if (!free_known_) return RegionText(column, out);
            AppendPercent(out, SizeBytes() - FreeBytes(), SizeBytes());
            return true;
        case 24:
            out = NumberText(first_sector_);
            return true;
        case 25:
            out = NumberText(last);
            return true;
        case 26:
        case 27: {
            const uint16_t initial = column == 26 ? letter2_initial_ : letter3_initial_;
            const uint16_t now = column == 26 ? letter2_now_ : letter3_now_;
            if (initial == 0 && now == 0) return RegionText(column, out);
            if (initial == now) {
                out = String(char16_t(now));
                return true;
            }
            out = LetterText(initial);
            out.append(u" -> ");
            out.append(LetterText(now));
            return true;
        }
        case 28:
            out = Change(bios_initial_, bios_now_);
            return true;
        case 29:
            if (bios_now_.isEmpty()) return RegionText(column, out);
            out = bios_now_;
            return true;
        case 30:
            out = Change(os_initial_, os_now_);
            return true;
        case 31:
            if (os_now_.isEmpty()) return BuildText(24, out, extra);
            out = os_now_;
            return true;
        case 33:
            SizeText(out, double(useful_size_), Processor::SizeUnits::kAuto);
            return true;
        case 34:
            out = path_;
            return true;
        default:
            return RegionText(column, out);
    }
}

}  // namespace DaProcessor
