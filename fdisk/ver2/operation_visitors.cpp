#include "fdisk/ver2/operation_visitors.h"

#include "fdisk/ver2/apple_location.h"
#include "fdisk/ver2/errors.h"
#include "fdisk/ver2/gpt_location.h"
#include "fdisk/ver2/ldm_location.h"
#include "fdisk/ver2/mbr_location.h"
#include "fdisk/ver2/md_location.h"
#include "fdisk/ver2/raw_location.h"
#include "fdisk/ver2/unsupported_location.h"

namespace Fdisk::Operation {

void InvalidateDiskVisitor::Invalidate(uint32_t disk_id) {
    auto it = disks_.find(disk_id);
    if (it == disks_.end() || !it->second) throw Fdisk::Error(COMMON_HERE, Err::ObjectNotFound);
    Common::Error e = it->second->Invalidate();
    if (e.Failed()) throw Fdisk::Error(e);
}

void InvalidateDiskVisitor::Visit(MbrLocation& l) {
    Invalidate(l.GetDiskId());
}
void InvalidateDiskVisitor::Visit(GptLocation& l) {
    Invalidate(l.GetDiskId());
}
void InvalidateDiskVisitor::Visit(SFLocation& l) {
    Invalidate(l.GetDiskId());
}
void InvalidateDiskVisitor::Visit(RawLocation& l) {
    Invalidate(l.GetDiskId());
}
void InvalidateDiskVisitor::Visit(ApplePTLocation& l) {
    Invalidate(l.GetDiskId());
}
void InvalidateDiskVisitor::Visit(LdmLocation& l) {
    for (const auto& [ordinal, extent] : l.GetExtents()) Invalidate(extent.disk_id);
}

std::vector<uint32_t> LayerByDiskCuller::Cull(const PortionMap& portions, uint32_t disk_id) {
    result_.clear();
    disk_id_ = disk_id;
    for (const auto& [id, portion] : portions) {
        match_ = false;
        portion.GetLocation().Accept(*this);
        if (match_) result_.push_back(id);
    }
    return result_;
}

void LayerByDiskCuller::Visit(MbrLocation& l) {
    Match(l.GetDiskId());
}
void LayerByDiskCuller::Visit(GptLocation& l) {
    Match(l.GetDiskId());
}
void LayerByDiskCuller::Visit(SFLocation& l) {
    Match(l.GetDiskId());
}
void LayerByDiskCuller::Visit(RawLocation& l) {
    Match(l.GetDiskId());
}
void LayerByDiskCuller::Visit(ApplePTLocation& l) {
    Match(l.GetDiskId());
}
void LayerByDiskCuller::Visit(LdmLocation& l) {
    for (const auto& [ordinal, extent] : l.GetExtents()) Match(extent.disk_id);
}
void LayerByDiskCuller::Visit(MDLocation& l) {
    for (const MDMember& m : l.GetMembers()) Match(m.disk_id);
}
void LayerByDiskCuller::Visit(UnsupportedLocation& l) {
    for (const UnsupportedExtent& e : l.GetExtents()) Match(e[0]);
}

RawPortionSearcher::Found RawPortionSearcher::Search(const PortionMap& portions, uint32_t disk_id) {
    found_ = false;
    disk_id_ = disk_id;
    for (const auto& [id, portion] : portions) {
        portion.GetLocation().Accept(*this);
        if (found_) return {true, id};
    }
    return {};
}

void RawPortionSearcher::Visit(RawLocation& l) {
    if (l.GetDiskId() == disk_id_) found_ = true;
}

}  // namespace Fdisk::Operation
