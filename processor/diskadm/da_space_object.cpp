#include "processor/diskadm/da_api.h"
#include "processor/diskadm/da_holder_impl.h"
#include "processor/diskadm/da_object_texts.h"
#include "processor/diskadm/da_param_ids.h"
#include "processor/nls/size_format.h"

namespace DaProcessor {

namespace P = DaParam;

int32_t DiskSpaceImpl::GetRelation(Compare* other) {
    // The size compared is this object's snapshot, which the browser-item
    // face used for comparing has not read yet.
    EnsureFilled();
    AutoRef<DiskSpace> s = Processor::QueryFrom<DiskSpace>(other);
    if (s && s->FirstSector() == first_sector_ && s->DiskId() == disk_id_ &&
        s->SectorCount() == SectorCount())
        return HolderRelation::kSame;
    return HolderRelation::kUnrelated;
}

AutoRef<Processor::BrowserItem> DiskSpaceImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(
        new DiskSpaceImpl(computer_id_, disk_id_, first_sector_));
}

bool DiskSpaceImpl::Select() {
    // The disk id alone names the disk; the computer is left as it is.
    da_set_param(P::kCurDisk, disk_id_);
    da_set_param(P::kSortDisk, disk_id_);
    da_set_param(P::kHolder, 0);
    for (uint32_t guard = 0; guard < 100000; ++guard) {
        da_set_param(P::kNextDisk, 0);
        if (da_get_param(P::kHolder) == 0) return false;
        if (da_get_param(P::kBegin) == first_sector_) return true;
    }
    return false;
}

bool DiskSpaceImpl::IsSelected() {
    return da_get_param(P::kDisk) == disk_id_ && da_get_param(P::kBegin) == first_sector_;
}

AutoRef<Interface> DiskSpaceImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<DiskSpace>(this, id, exact);
    return r ? r : HolderImpl::FindInterface(id, exact);
}

void DiskSpaceImpl::Fill() {
    HolderImpl::Fill();
    sector_count_ = uint64_t(da_get_param(P::kSize));
    sector_size_ = uint32_t(da_get_param(P::kSectorSize));
    unsupported_code_ = uint32_t(da_get_param(P::kDiskUnsup) & 0xFF);
    holder_word_ = uint64_t(da_get_param(P::kHolder));
    read_write_ = da_get_param(P::kDiskIsReadWrite) != 0;
}

bool DiskSpaceImpl::RegionText(uint32_t column, String& out) {
    switch (column) {
        case 0:
        case 5:
        case 6:
        case 7: {
            uint32_t n = 0;
            switch (unsupported_code_) {
                case 0x42:
                    n = DaMsg::kDynamicDisk;
                    break;
                case 0x44:
                    n = DaMsg::kRoxioGoBack;
                    break;
                case 0x54:
                    n = DaMsg::kOntrackDdo;
                    break;
                case 0x55:
                    n = DaMsg::kEzBios;
                    break;
                case 0xEE:
                    n = DaMsg::kGpt;
                    break;
                default:
                    return false;
            }
            out = MessageOrDefault(n);
            return true;
        }
        case 8:
            SizeText(out, SizeBytes(), Processor::SizeUnits::kAuto);
            return true;
        case 18:
            return false;
        default:
            out.remove();
            return false;
    }
}

bool DiskSpaceImpl::BuildText(uint32_t column, String& out, uint32_t) {
    return RegionText(column, out);
}

// ---------------------------------------------------------------------------

int32_t FreeSpaceImpl::GetRelation(Compare* other) {
    if (!Processor::QueryFrom<FreeSpace>(other)) return HolderRelation::kUnrelated;
    return DiskSpaceImpl::GetRelation(other);
}

AutoRef<Processor::BrowserItem> FreeSpaceImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(
        new FreeSpaceImpl(computer_id_, disk_id_, first_sector_));
}

bool FreeSpaceImpl::BuildText(uint32_t column, String& out, uint32_t) {
    if (column == 0 || (column >= 5 && column <= 7)) {
        out = MessageOrDefault(DaMsg::kUnallocated);
        return true;
    }
    return RegionText(column, out);
}

AutoRef<Interface> FreeSpaceImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<FreeSpace>(this, id, exact);
    return r ? r : DiskSpaceImpl::FindInterface(id, exact);
}

AutoRef<Processor::BrowserItem> TableImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(new TableImpl(computer_id_, disk_id_, first_sector_));
}

AutoRef<Interface> TableImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<Table>(this, id, exact);
    return r ? r : DiskSpaceImpl::FindInterface(id, exact);
}

AutoRef<Processor::BrowserItem> MBRImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(new MBRImpl(computer_id_, disk_id_, first_sector_));
}

bool MBRImpl::BuildText(uint32_t column, String& out, uint32_t) {
    if (column == 0 || (column >= 5 && column <= 7)) {
        out = MessageOrDefault(DaMsg::kMbrTrack0);
        return true;
    }
    if (column == 8) {
        out.remove();
        return true;
    }
    return RegionText(column, out);
}

AutoRef<Interface> MBRImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<MBR>(this, id, exact);
    return r ? r : DiskSpaceImpl::FindInterface(id, exact);
}

AutoRef<Processor::BrowserItem> UnknownDiskSpaceImpl::Clone() {
    return AutoRef<Processor::BrowserItem>(
        new UnknownDiskSpaceImpl(computer_id_, disk_id_, first_sector_));
}

AutoRef<Interface> UnknownDiskSpaceImpl::FindInterface(uint32_t id, const MetaClass* exact) {
    AutoRef<Interface> r = FilledFace<UnknownDiskSpace>(this, id, exact);
    return r ? r : DiskSpaceImpl::FindInterface(id, exact);
}

}  // namespace DaProcessor
