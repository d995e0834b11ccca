// Copies of the dynamic-disk model: a whole computer, and one disk group
// into another computer.
#include <cstring>

#include "fdisk/ver2/ldm/ldm_model.h"

namespace Fdisk {

void CopyDiskGroup(LdmDiskGroup& copy, LdmDiskGroup& source, LdmComputer& target) {
    copy.computer = &target;
    for (const auto& d : target.disks) {
        if (d->host_guid == source.host_guid && d->group_guid == source.group_guid &&
            d->group_name == source.name)
            copy.AddMember(d.get());
    }
    copy.host_guid = source.host_guid;
    copy.group_guid = source.group_guid;
    copy.name = source.name;
    copy.ordinal = source.ordinal;
    copy.timestamp = source.timestamp;
    copy.vmdb_loaded = source.vmdb_loaded;
    std::memcpy(copy.vmdb, source.vmdb, sizeof copy.vmdb);
    copy.dirty_mark = source.dirty_mark;
    copy.next_log_commit_id = source.next_log_commit_id;
    copy.next_rid = source.next_rid;
    copy.incomplete = source.incomplete;
    copy.incomplete_reason = source.incomplete_reason;
    for (const auto& r : source.records) copy.AddRecord(std::make_unique<LdmRecord>(*r));
    copy.LinkRecords();
    // The copy of the source's primary: copied disks keep their object id.
    copy.primary = nullptr;
    if (source.primary)
        for (LdmDisk* d : copy.disks)
            if (d->id == source.primary->id) copy.primary = d;
    source.copy = &copy;
}

std::unique_ptr<LdmComputer> LdmComputer::DeepCopy() const {
    auto out = std::make_unique<LdmComputer>();
    for (const auto& d : disks) out->disks.push_front(std::make_unique<LdmDisk>(*d, out.get()));
    for (const auto& g : groups) {
        out->groups.push_front(std::make_unique<LdmDiskGroup>(out.get()));
        CopyDiskGroup(*out->groups.front(), *g, *out);
    }
    for (const auto& v : volume_infos) {
        LdmDiskGroup* group = v->group ? v->group->copy : nullptr;
        LdmRecord* record = group && v->volume ? group->FindRecord(v->volume->rid) : nullptr;
        out->volume_infos.push_front(std::make_unique<LdmVolumeInfo>(out.get(), group, record));
        LdmVolumeInfo* info = out->volume_infos.front().get();
        info->number = v->number;
        info->rid = v->rid;
        info->name = v->name;
        info->layout = v->layout;
        info->size = v->size;
        info->state = v->state;
        if (group) group->volume_infos.push_front(info);
    }
    for (const auto& g : groups) g->copy = nullptr;
    out->volume_counter = volume_counter;
    out->group_counter = group_counter;
    out->portions = portions;
    return out;
}

}  // namespace Fdisk
