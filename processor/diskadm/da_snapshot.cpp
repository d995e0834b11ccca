#include "processor/diskadm/da_snapshot.h"

#include <algorithm>

#include "processor/diskadm/da_param_ids.h"
#include "storage/holder.h"
#include "storage/stddisk.h"

namespace DaProcessor {

namespace P = DaParam;

namespace {

HolderSnapshot Take(const holder* h) {
    HolderSnapshot s;
    s.id = h->identifier();
    s.disk_id = DiskId(h->disk());
    s.begin = h->start;
    s.size = h->size;
    s.type = h->type();
    s.index = h->index;
    s.letter = h->letter(kLetterSlotCurrent);
    s.letter_flags = h->letter_flags(kLetterSlotCurrent);
    s.number = h->number(0);
    s.active = h->is_active();
    s.hidden = h->hiding_kind() != kVisible;
    s.primary = h->is_primary();
    s.is_partition = h->is_partition();
    s.type_present = h->is_type_present();
    if (const std::vector<vol_location>* l = h->locations()) s.locations = *l;
    if (const virt_fs* fs = FsStateOf(h)) {
        s.has_description = true;
        s.description = fs->current;
        // A planned label is the holder's label from now on, though only the
        // commit's label run writes it into the file system.
        if (fs->label_changed)
            std::copy(fs->label.begin(), fs->label.end(), std::begin(s.description.label));
    }
    return s;
}

}  // namespace

std::shared_ptr<const HolderSnapshot> Snapshot(const holder* h) {
    if (!h) return nullptr;
    return std::make_shared<const HolderSnapshot>(Take(h));
}

std::shared_ptr<const HolderSnapshot> SnapshotWith(const holder* h, const PartitionParameters& p) {
    HolderSnapshot s = h ? Take(h) : HolderSnapshot{};
    s.has_description = true;
    s.description = p;
    // The place the description names: where the holder will be.
    s.disk_id = p.diskId;
    s.begin = p.firstSector;
    s.size = p.partitionSectors;
    s.is_partition = true;
    return std::make_shared<const HolderSnapshot>(s);
}

OperationNode* AddOperation(uint32_t code, std::shared_ptr<const HolderSnapshot> before,
                            std::shared_ptr<const HolderSnapshot> after, da_value parameter) {
    da_state& s = State();
    if (!s.listing) return nullptr;
    OperationNode n;
    // The reboot count runs on from the entry before: an entry that needs
    // no reboot of its own reads 0 as its difference.
    if (!s.operations.empty()) n.reboot_count = s.operations.back().reboot_count;
    n.code = code;
    n.before = std::move(before);
    n.after = std::move(after);
    n.parameter = parameter;
    s.operations.push_back(std::move(n));
    return &s.operations.back();
}

bool OperationListValue(uint32_t id, da_value* out) {
    da_state& s = State();
    if (!s.op_current || s.op_current > s.operations.size()) {
        SetError(DaErr::kNoHolder);
        *out = 0;
        return true;
    }
    const OperationNode& n = s.operations[s.op_current - 1];
    switch (id) {
        case P::kNeedRebootBefore: {
            const uint32_t prev =
                s.op_current > 1 ? s.operations[s.op_current - 2].reboot_count : 0;
            *out = n.reboot_count - prev;
            return true;
        }
        case P::kParameter:
            *out = n.parameter;
            return true;
        case P::kUserProperty:
            *out = s.op_part ? n.user_after : n.user_before;
            return true;
        default:
            break;
    }
    const HolderSnapshot* snap = nullptr;
    if (s.op_merge)
        snap = n.extra.get();
    else if (s.op_part)
        snap = n.after ? n.after.get() : n.before.get();
    else
        snap = n.before ? n.before.get() : n.after.get();
    if (!snap) {
        *out = 0;
        return true;
    }
    switch (id) {
        case P::kActive:
            *out = snap->active;
            return true;
        case P::kCurrent:
        case P::kNumber:
            *out = snap->number;
            return true;
        case P::kPrimary:
            *out = snap->primary;
            return true;
        case P::kHidden:
            *out = snap->hidden;
            return true;
        case P::kId:
            *out = snap->id;
            return true;
        case P::kLetter:
            *out = snap->letter;
            return true;
        case P::kLetterFlags:
            *out = snap->letter_flags;
            return true;
        case P::kType:
            *out = snap->type;
            return true;
        case P::kIndex:
            *out = snap->index;
            return true;
        case P::kDisk:
            *out = snap->disk_id;
            return true;
        case P::kBegin:
            *out = snap->begin;
            return true;
        case P::kSize:
            *out = snap->size;
            return true;
        case P::kIsFree:
        case P::kIsMbr:
        case P::kIsTable:
            *out = 0;
            return true;
        case P::kIsPartition:
            *out = 1;
            return true;
        case P::kIsTypePresent:
            *out = snap->type_present;
            return true;
        case P::kVolLocationCnt:
            *out = snap->locations.size();
            return true;
        case P::kVolLocations:
            *out = snap->locations.empty() ? 0 : da_value(uintptr_t(snap->locations.data()));
            return true;
        default:
            break;
    }
    *out = snap->has_description ? da_holder_get_param(id, &snap->description) : 0;
    return true;
}

}  // namespace DaProcessor
