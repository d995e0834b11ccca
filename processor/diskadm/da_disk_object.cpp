/*
 * Presents one disk of the disk layer as a browsable item. The layer keeps one current selection
 * that its parameters are read and written against, so the locking and search commands call Select
 * before issuing theirs. Fill reads the disk's properties into members, and Name and BuildText
 * then make texts mostly from those members. Fill does not call Select in its own body, and its
 * walk over the holders moves the layer's current holder.
 */
#include <memory>

#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/size_format.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

String ReadLayerText(uint32_t id) {
    // These texts stay the layer's: they are copied, never freed.
    return String(da_text(da_get_param(id)).c_str());
}

}  // namespace

// A disk is settled by its id alone, so a different id returns unrelated without trying the
// DiskSpace query. An object that is neither kind is unrelated too.
int32_t DiskImpl::GetRelation(Compare* other) {
    AutoRef<Disk> d = Processor::QueryFrom<Disk>(other);
    if (d) return d->DiskId() == disk_id_ ? HolderRelation::kSame : HolderRelation::kUnrelated;
    AutoRef<DiskSpace> s = Processor::QueryFrom<DiskSpace>(other);
    if (s && s->DiskId() == disk_id_) return HolderRelation::kInside;
    return HolderRelation::kUnrelated;
}

// Only the three identifying values are handed over; what Fill has read is not passed to the copy.
AutoRef<Processor::BrowserItem> DiskImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(new DiskImpl(computer_id_, disk_id_, archive_point_));
}

bool DiskImpl::Select() {
    da_set_param(P::kComputer, computer_id_);
    // -1 means no archive point: the layer's current one is then left as it is, and IsSelected
    // skips the same comparison.
    if (archive_point_ != -1) da_set_param(P::kArchivePitCur, uint32_t(archive_point_));
    da_set_param(P::kCurDisk, disk_id_);
    // Holder 0 leaves the disk itself selected, not a holder on it.
    da_set_param(P::kHolder, 0);
    return true;
}

bool DiskImpl::IsSelected() {
    if (da_get_param(P::kComputer) != computer_id_) return false;
    if (da_get_param(P::kCurDisk) != disk_id_) return false;
    return archive_point_ == -1 ||
           uint32_t(da_get_param(P::kArchivePitCur)) == uint32_t(archive_point_);
}

uint32_t DiskImpl::TypeCode() {
    // The kind is read by the fill: asked first, a GPT or dynamic disk
    // would answer as an ordinary one and the kind filters would miss it.
    EnsureFilled();
    if (IsEasyVolumes()) return HolderType::kDiskEasyVolumes;
    if (IsDynamic()) return HolderType::kDiskDynamic;
    if (IsUnsupported()) return HolderType::kDiskUnsupported;
    if (IsGpt()) return HolderType::kDiskGpt;
    return HolderType::kDisk;
}

AutoRef<Interface> DiskImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<Disk>(this, id, exact);
    return r ? r : HolderImpl::FindInterface(id, exact);
}

int32_t DiskImpl::SizeUnit() {
    std::unique_ptr<Processor::SizeFormat> f(Processor::SizeFormat::create());
    if (!f) return 0;
    return f->PickUnit(SizeBytes(), 0);
}

bool DiskImpl::Lock() {
    Select();
    return da_set_param(P::kDiskLock, 1) != 0;
}
bool DiskImpl::LockPartitionStructure() {
    Select();
    return da_set_param(P::kLockPartStruc, 1) != 0;
}
bool DiskImpl::FindInterior(uint64_t sector) {
    Select();
    // The command is journaled even when no holder holds the sector, so
    // its answer is a sequence number either way: the error word tells.
    const da_value r = da_set_param(P::kFindInterior, sector);
    return r != 0 && da_get_param(P::kError) == 0;
}
// Counterpart of LockPartitionStructure: the same parameter, written with 0 instead of 1.
bool DiskImpl::UnlockPartitionStructure() {
    Select();
    return da_set_param(P::kLockPartStruc, 0) != 0;
}

void DiskImpl::Fill() {
    HolderImpl::Fill();
    // Tested first, so for such a disk the kDiskUnsup code is not read at all.
    if (da_get_param(P::kEasyVolDisk) != 0) {
        kind_ = DiskKind::kEasyVolumes;
    } else {
        switch (da_get_param(P::kDiskUnsup)) {
            case 0:
                kind_ = DiskKind::kSupported;
                break;
            case 0x42:
                kind_ = DiskKind::kDynamic;
                break;
            case 0xEE:
                kind_ = DiskKind::kGpt;
                break;
            default:
                kind_ = DiskKind::kUnsupported;
        }
    }
    disk_number_ = uint32_t(da_get_param(P::kDiskNum));

    // One bit per drive letter, so duplicates merge and the list comes out alphabetical whatever
    // order the walk takes. Holders with C and E set bits 2 and 4, giving 0x14 and the text "C:,
    // E:".
    uint32_t mask = 0;
    da_set_param(P::kHolder, 0);
    // The walk ends when the layer answers holder 0; the bound keeps it finite if that never
    // comes.
    for (uint32_t guard = 0; guard < 100000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (da_get_param(P::kHolder) == 0) break;
        const da_value letter = da_get_param(P::kLetter);
        // The range test also keeps the shift within 0 to 25.
        if (letter >= 'A' && letter <= 'Z') mask |= 1u << (letter - 'A');
    }
    // Cleared first, or a second fill would append to the old list.
    letters_.remove();
    for (uint32_t i = 0; i < 26; ++i) {
        if (!(mask & (1u << i))) continue;
        if (!letters_.isEmpty()) letters_.append(u", ");
        letters_.append(char16_t(u'A' + i));
        letters_.append(u':');
    }

    sector_size_ = uint32_t(da_get_param(P::kSectorSize));
    // The layer answers 239 with the disk's sector count (as blockdev
    // counts it), 64-bit so that a disk of 2^32 sectors is not empty.
    sector_count_ = uint64_t(da_get_param(P::kDiskSize1));

    iface_type_ = uint32_t(da_get_param(P::kDiskIfaceType));
    if (iface_type_ != 0) {
        iface_host_ = uint32_t(da_get_param(P::kDiskIfaceHost));
        iface_bus_ = uint32_t(da_get_param(P::kDiskIfaceBus));
        iface_target_ = uint32_t(da_get_param(P::kDiskIfaceTarget));
    } else {
        // Zeroed so that no values of an earlier fill remain.
        iface_host_ = iface_bus_ = iface_target_ = 0;
    }
    in_archive_ = da_get_param(P::kComputerArchive) != 0;
    system_name_ = ReadLayerText(P::kDiskSysname);
    model_ = ReadLayerText(P::kDiskModel);
}

String DiskImpl::Name() {
    if (IsUnsupported()) {
        String kind;
        // Column 14 gives a text for a dynamic disk only; otherwise kind stays empty and the
        // general word is used. That column does not call Name, so the two methods cannot recurse
        // endlessly.
        BuildText(14, kind, 0);
        if (kind.isEmpty()) kind = MessageOrDefault(DaMsg::kUnsupported);
        return FormatMessage(DaMsg::kDiskNKind, {NumberText(disk_number_), kind});
    }
    if (IsEasyVolumes()) return MessageOrDefault(DaMsg::kEasyVolumes);
    // Read from the layer on each call, not kept by Fill, so the answer depends on the layer's
    // state at that moment.
    if (da_get_param(P::kComputerUserWord) == 3) return system_name_;
    return FormatMessage(DaMsg::kDiskN, {NumberText(disk_number_)});
}

// False means the column has no text here, and out is then untouched. True may still come with an
// empty text, as for the size of an easy-volumes disk.
bool DiskImpl::BuildText(uint32_t column, String& out, uint32_t) {
    switch (column) {
        case 0:
        case 5:
        case 6:
        case 7:
            out = Name();
            return true;
        case 8:
            if (IsEasyVolumes())
                out.remove();
            else
                SizeText(out, SizeBytes(), Processor::SizeUnits::kAuto);
            return true;
        case 9:
            out = NumberText(disk_number_);
            return true;
        case 10:
            out = system_name_;
            return true;
        case 11:
            out = model_;
            return true;
        case 12:
            // The messages must stay consecutive from kIfaceFirst: type 1 takes the first, type 11
            // the one ten further on. Type 0 falls to unknown.
            out = iface_type_ >= 1 && iface_type_ <= 11
                      ? MessageOrDefault(DaMsg::kIfaceFirst + iface_type_ - 1)
                      : MessageOrDefault(DaMsg::kUnknown);
            return true;
        case 13:
            // Position text for types 2 and 3 only. Host 0, bus 1, target 0 gives "(0)" followed
            // by the secondary and master words.
            if (iface_type_ != 2 && iface_type_ != 3) return false;
            out = String(u"(");
            out.append(NumberText(iface_host_));
            out.append(u") ");
            out.append(MessageOrDefault(iface_bus_ == 0 ? DaMsg::kPrimary : DaMsg::kSecondary));
            out.append(u' ');
            out.append(MessageOrDefault(iface_target_ == 0 ? DaMsg::kMaster : DaMsg::kSlave));
            return true;
        case 14:
            if (!IsDynamic()) return false;
            out = MessageOrDefault(DaMsg::kDynamic);
            return true;
        default:
            return false;
    }
}

}  // namespace DaProcessor
