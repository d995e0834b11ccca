/*
 * Collects the objects of a file move and hands them out one by one as jobs. AddEntry files each
 * object in one of four groups, and EntryAt joins the groups into a single index range that the
 * cursor, the status updates and the filter share. An addition or a recount can shift those
 * indexes, so the entries belong in the plan before the first NextJob. A job is a copy: its new
 * status reaches the plan only through SetCurrentStatus or SetStatusAt.
 */
#include "storage/filemove/file_move_plan.h"

#include <algorithm>

#include "processor/byte_order.h"
#include "processor/md5.h"

namespace quarta_operation {

// Turns a working status into a final one and keeps its failure standing: 10 and 3 both count as
// failed, while 11, 12 and 1 do not. Other values stay as they are.
void MoveJob::MarkDone() {
    if (status == 10)
        status = 3;
    else if (status == 11 || status == 12)
        status = 1;
}

// Both results, 4 and 9, are final and failed, so a job at 11 or 12 becomes a failure here.
void MoveJob::MarkMetadataFailed() {
    if (status == 10)
        status = 4;
    else if (status == 11 || status == 12)
        status = 9;
}

bool IsFailedStatus(int32_t s) {
    // 2 and 10 are failed and still working, so a failed entry may yet be handed out by NextJob.
    return s >= 2 && s <= 10;
}
bool IsFinalStatus(int32_t s) {
    // Within 0 to 12, a status is either final or working, never both.
    return s == 1 || (s >= 3 && s <= 9);
}
bool IsWorkingStatus(int32_t s) {
    return s == 0 || s == 2 || s == 10 || s == 11 || s == 12;
}

// Hashes the path as little-endian UTF-16, so the key is the same on any host, then folds the 16
// digest bytes into 32 bits. Different paths can share a key; FolderIndex compares the paths
// themselves.
uint32_t FolderKey(const std::u16string& path) {
    std::vector<uint8_t> bytes(path.size() * 2);
    for (size_t i = 0; i < path.size(); ++i) Processor::Bytes::PutLe16(&bytes[i * 2], path[i]);
    uint8_t digest[16];
    Md5::Digest(bytes.data(), bytes.size(), digest);
    return Processor::Bytes::GetLe32(digest) ^ Processor::Bytes::GetLe32(digest + 4) ^
           Processor::Bytes::GetLe32(digest + 8) ^ Processor::Bytes::GetLe32(digest + 12);
}

void FileMovePlan::AddEntry(const std::u16string& source_folder, const std::u16string& name,
                            const std::u16string& target_folder, const std::u16string&,
                            const ObjectRecord& record, int32_t status) {
    // A folder's link count on POSIX file systems counts the ".." of its
    // subfolders, not names of it: a folder is never a hard-linked object,
    // and its bytes leave the source like any unlinked object's.
    const bool several_links = record.kind != ObjectKind::Folder && record.link_count != 1;
    // file_index is the key of hard_links_. Objects with index 0 would all be merged into one
    // there, so they are treated as unlinked and also totalled in unindexed_.
    bool linked = several_links && record.file_index != 0;
    if (several_links && record.file_index == 0) unindexed_.Add(record);
    // The order of the tests matters: a compressed object with several indexed links goes to
    // linked_, not to the compressed group.
    std::vector<PlanEntry>* group;
    if (record.kind == ObjectKind::Folder)
        group = &folder_group_;
    else if (linked)
        group = &linked_;
    else if (record.flags & ObjectFlag::Compressed)
        group = &compressed_group_;
    else
        group = &plain_;
    PlanEntry e;
    e.target_folder = FolderIndex(target_folder);
    e.source_folder = FolderIndex(source_folder);
    e.name = name;
    e.record = record;
    e.status = status;
    group->push_back(std::move(e));
    if (record.kind == ObjectKind::SymLink) ++symlinks_;
    if (record.flags & ObjectFlag::Sparse) ++sparse_;
    if (record.flags & ObjectFlag::Compressed) ++compressed_;
    if (record.flags & ObjectFlag::Encrypted) ++encrypted_;
    if (record.flags & ObjectFlag::Unreadable) ++unreadable_;
    if (linked) {
        // The pair holds the names seen in the plan and the link count of the first record. Two
        // names of an object with three links give (2, 3).
        auto it = hard_links_.find(record.file_index);
        if (it == hard_links_.end())
            hard_links_.emplace(record.file_index, std::make_pair(uint64_t(1), record.link_count));
        else
            ++it->second.first;
    } else {
        unlinked_.Add(record);
    }
    all_.Add(record);
    if (IsFailedStatus(status)) ++failed_;
    ++entries_;
    dirty_ = true;
}

uint32_t FileMovePlan::EntryCount() const {
    return uint32_t(compressed_group_.size() + plain_.size() + linked_.size() +
                    folder_group_.size());
}

PlanEntry* FileMovePlan::EntryAt(uint32_t index) {
    // This order defines the plan's indexes. With group sizes 2, 3, 1 and 0, index 4 becomes 2
    // after the first group and finds the third plain entry; index 5 finds the linked one.
    for (std::vector<PlanEntry>* g : {&compressed_group_, &plain_, &linked_, &folder_group_}) {
        if (index < g->size()) return &(*g)[index];
        index -= uint32_t(g->size());
    }
    return nullptr;
}

uint32_t FileMovePlan::FolderIndex(const std::u16string& path) {
    std::vector<uint32_t>& same_key = folder_map_[FolderKey(path)];
    for (uint32_t index : same_key)
        if (folders_[index] == path) return index;
    uint32_t index = uint32_t(folders_.size());
    folders_.push_back(path);
    same_key.push_back(index);
    return index;
}

const std::u16string& FileMovePlan::FolderPath(uint32_t index) const {
    // Static, so that the returned reference outlives the call.
    static const std::u16string empty;
    return index < folders_.size() ? folders_[index] : empty;
}

std::pair<uint64_t, uint64_t> FileMovePlan::HardLinkNames(uint64_t file_index) const {
    auto it = hard_links_.find(file_index);
    return it == hard_links_.end() ? std::make_pair(uint64_t(0), uint64_t(0)) : it->second;
}

void FileMovePlan::RecountLinkedTotals() {
    if (!dirty_) return;
    linked_totals_ = {};
    outside_ = {};
    auto complete = [this](const PlanEntry& e) {
        auto n = HardLinkNames(e.record.file_index);
        return n.first == n.second;
    };
    // Objects with all their names in the plan come first. Sorting by file_index then puts the
    // names of one object side by side, which the loop below relies on.
    std::stable_sort(linked_.begin(), linked_.end(), [&](const PlanEntry& a, const PlanEntry& b) {
        bool ca = complete(a), cb = complete(b);
        if (ca != cb) return ca;
        return a.record.file_index < b.record.file_index;
    });
    for (size_t i = 0; i < linked_.size();) {
        const PlanEntry& e = linked_[i];
        auto n = HardLinkNames(e.record.file_index);
        linked_totals_.Add(e.record);
        if (n.first != n.second) outside_.Add(e.record);
        // Steps over all names of the object, so its bytes count once: (2, 3) adds one record to
        // each total and moves on by 2. The minimum of 1 keeps the loop advancing.
        i += size_t(std::max<uint64_t>(n.first, 1));
    }
    dirty_ = false;
}

const ByteTotals& FileMovePlan::LinkedTotals() {
    RecountLinkedTotals();
    return linked_totals_;
}

const ByteTotals& FileMovePlan::OutsideTotals() {
    RecountLinkedTotals();
    return outside_;
}

MoveJob* FileMovePlan::NextJob() {
    // Must come before the cursor is used, since the recount may reorder linked_.
    RecountLinkedTotals();
    for (uint32_t count = EntryCount(); cursor_ < count; ++cursor_) {
        PlanEntry* e = EntryAt(cursor_);
        if (!IsWorkingStatus(e->status)) continue;
        auto job = std::make_unique<MoveJob>();
        job->source_folder = FolderPath(e->source_folder);
        job->source_name = e->name;
        job->target_folder = FolderPath(e->target_folder);
        job->target_name = e->name;
        job->record = e->record;
        job->status = e->status;
        // Destroys the previous job, so a pointer from an earlier call ends here. The cursor stays
        // on this entry, and the next call returns it again unless its status has stopped being a
        // working one.
        job_ = std::move(job);
        return job_.get();
    }
    return nullptr;
}

const PlanEntry* FileMovePlan::PeekNextEntry() {
    // Starts behind the cursor, which rests on the job in hand, and leaves it unmoved.
    for (uint32_t i = cursor_ + 1, count = EntryCount(); i < count; ++i) {
        const PlanEntry* e = EntryAt(i);
        if (IsWorkingStatus(e->status)) return e;
    }
    return nullptr;
}

void FileMovePlan::UpdateStatusCounts(uint32_t& failed, uint32_t& final_count, int32_t old_status,
                                      int32_t new_status) {
    // Adds the new standing and takes away the old: 11 to 9 raises both counts, 10 to 3 raises
    // only final_count.
    failed = failed + (IsFailedStatus(new_status) ? 1 : 0) - (IsFailedStatus(old_status) ? 1 : 0);
    final_count =
        final_count + (IsFinalStatus(new_status) ? 1 : 0) - (IsFinalStatus(old_status) ? 1 : 0);
}

void FileMovePlan::SetCurrentStatus(const MoveJob& job) {
    SetStatusAt(cursor_, job);
}

void FileMovePlan::SetStatusAt(uint32_t index, const MoveJob& job) {
    PlanEntry* e = EntryAt(index);
    if (!e) return;
    UpdateStatusCounts(failed_, final_, e->status, job.status);
    e->status = job.status;
}

ObjectsList* FileMovePlan::GetObjectsList() {
    if (!objects_) objects_ = std::make_unique<MoverContainerObjectsList>(this);
    return objects_.get();
}

void MoverContainerObjectsList::SetFilter(uint32_t mask) {
    if (mask == mask_) return;
    mask_ = mask;
    selection_.clear();
    for (uint32_t i = 0, n = plan_->EntryCount(); i < n; ++i) {
        const PlanEntry* e = plan_->EntryAt(i);
        uint32_t v = (e->record.kind << 16) | e->record.flags;
        uint32_t x = v & mask;
        // An entry needs a kind bit and a flag bit inside the mask, except that kind bits 1 to 4
        // suffice alone. Kind 1 with flag 4 passes mask 0x10004 but not 0x10000; kind 2 passes
        // 0x20000 whatever its flags.
        if (((x & 0xFFFF) && (x >> 16)) || (x & 0x1E0000)) selection_.push_back(i);
    }
}

const PlanEntry* MoverContainerObjectsList::Selected(uint32_t index) const {
    // index counts within the selection, whose items are plan indexes; past its end the getters
    // return empty values.
    return index < selection_.size() ? plan_->EntryAt(selection_[index]) : nullptr;
}

std::u16string MoverContainerObjectsList::GetFolder(uint32_t index) {
    const PlanEntry* e = Selected(index);
    return e ? plan_->FolderPath(e->source_folder) : std::u16string();
}

std::u16string MoverContainerObjectsList::GetEntryName(uint32_t index) {
    const PlanEntry* e = Selected(index);
    return e ? e->name : std::u16string();
}

std::u16string MoverContainerObjectsList::GetPath(uint32_t index) {
    const PlanEntry* e = Selected(index);
    // No separator is inserted, so the folder path has to end with its own.
    return e ? plan_->FolderPath(e->source_folder) + e->name : std::u16string();
}

uint32_t MoverContainerObjectsList::GetKindAndFlags(uint32_t index) {
    const PlanEntry* e = Selected(index);
    return e ? (e->record.kind << 16) | e->record.flags : 0;
}

}  // namespace quarta_operation
