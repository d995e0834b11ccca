#include "storage/filemove/mover_list.h"

#include <algorithm>

#include "file/posix_dir.h"
#include "storage/filemove/mounter.h"
#include "storage/filemove/mover_messages.h"
#include "storage/filemove/mover_objects.h"

namespace quarta_operation {

namespace {

constexpr uint32_t kReparsePoint = 0x400;
constexpr uint32_t kAttributeFlags = 0x4A00;  // sparse, compressed, encrypted

bool IsReparse(uint32_t attributes) {
    return attributes != FileAttribute::Unknown && (attributes & kReparsePoint);
}

}  // namespace

SimpleMoverList::SimpleMoverList(Mounter* a, Mounter* b, const MoverListFlags* flags)
    : a_(a), b_(b), flags_(flags) {
    direct_access_ = a_->IsDirectAccess();
}

SimpleMoverList::~SimpleMoverList() {
    // A list given up with copies waiting lets their sources go once the
    // copies are on the disk, rather than leave every such file twice.
    if (!waiting_.empty()) SettleWaiting();
}

void SimpleMoverList::AddObject(const std::u16string& source_folder, const std::u16string& name,
                                const std::u16string& target_folder,
                                const std::u16string& target_name, rio_dir* listed_folder) {
    ObjectRecord record;
    std::unique_ptr<rio_dir> opened;
    if (!listed_folder) opened.reset(a_->OpenFolder(source_folder));
    rio_dir* folder = listed_folder ? listed_folder : opened.get();
    std::unique_ptr<i_dir::iterator> entry;
    if (folder) folder->ResetError();
    if (folder) entry.reset(folder->FindEntry(name.c_str()));
    if (!entry || entry->Failed()) {
        plan_.AddEntry(source_folder, name, target_folder, target_name, record, 8);
        return;
    }
    uint32_t type = entry->GetType();
    record.link_count = entry->GetLinkCount();
    record.file_index = entry->GetFileIndex();
    uint32_t attributes = entry->GetAttributes();
    int64_t size = entry->GetSize();
    uint32_t flags = 0;
    // Without attributes a regular file is opened once: for its allocation
    // and, with the same open, to see that it can be moved at all.
    bool opened_file = false, open_tried = false;
    if (attributes != FileAttribute::Unknown) {
        flags = attributes & kAttributeFlags;
    } else if (type == FileType::Regular) {
        std::unique_ptr<rio_file> f(folder->OpenFileReadWriteAt(entry.get(), false));
        open_tried = true;
        opened_file = f && f->Succeeded();
        if (opened_file) {
            FileSys::AllocationMapMessage m;
            m.length = uint64_t(size > 0 ? size : 0);
            f->Control(&m);
            if (f->Succeeded() && RangesShowHoles(m.ranges, uint64_t(size > 0 ? size : 0)))
                flags = ObjectFlag::Sparse;
        } else {
            flags = ObjectFlag::Unreadable;
        }
        folder->ResetError();
    }
    if (type >= FileType::Directory && !IsReparse(attributes)) {
        record.kind = ObjectKind::Folder;
        folder_times_[source_folder + name] = {entry->GetModificationTime(),
                                               entry->GetCreationTime(), entry->GetAccessTime()};
        if (!direct_access_) {
            std::unique_ptr<i_dir> d(folder->OpenDirectoryAt(entry.get()));
            bool denied = !d || d->Failed();
            if (!denied) {
                std::unique_ptr<i_dir::iterator> it(d->Iterate());
                denied = d->ErrorCode() == Processor::Err::AccessDenied ||
                         (it && it->ErrorCode() == Processor::Err::AccessDenied);
            }
            if (denied) flags |= ObjectFlag::Unreadable;
            folder->ResetError();
        }
    } else if (type == FileType::SymLink || IsReparse(attributes)) {
        record.kind = ObjectKind::SymLink;
    } else if (type == FileType::CharDevice) {
        record.kind = ObjectKind::CharDevice;
    } else if (type == FileType::BlockDevice) {
        record.kind = ObjectKind::BlockDevice;
    } else if (type == FileType::Regular || type == 6) {
        record.kind = ObjectKind::Regular;
        if (!direct_access_ && open_tried) {
            if (!opened_file) flags |= ObjectFlag::Unreadable;
        } else if (!direct_access_) {
            bool cleared = false;
            if (attributes != FileAttribute::Unknown && (attributes & FileAttribute::ReadOnly)) {
                folder->SetAttributes(name.c_str(),
                                      attributes & ~uint32_t(FileAttribute::ReadOnly));
                cleared = folder->Succeeded();
                folder->ResetError();
            }
            std::unique_ptr<rio_file> f(folder->OpenFileReadWriteAt(entry.get(), false));
            if (!f || f->Failed()) flags |= ObjectFlag::Unreadable;
            f.reset();
            if (cleared) folder->SetAttributes(name.c_str(), attributes);
            folder->ResetError();
        }
    } else {
        record.kind = ObjectKind::Other;
    }
    int64_t stored = entry->GetStoredSize();
    record.stored_bytes = stored > 0 ? uint64_t(stored) : 0;
    uint64_t logical = size > 0 ? uint64_t(size) : 0;
    record.accounted_bytes = (CountsAllocation() || (flags & ObjectFlag::Sparse))
                                 ? std::max(record.stored_bytes, logical)
                                 : record.stored_bytes;
    examined_ += record.stored_bytes;
    record.flags = flags | ObjectFlag::Examined;
    plan_.AddEntry(source_folder, name, target_folder, target_name, record, 0);
}

MoverObjectBase* SimpleMoverList::NextMover() {
    // The destination mounted again after a partition change (asking its
    // free bytes would cost a file-system query on every step).
    b_->Mount();
    if (mover_) return mover_.get();
    for (;;) {
        MoveJob* job = plan_.NextJob();
        if (!job) {
            more_ = false;
            state_ = (GetFailedCount() == 0 && GetFinishedCount() == GetEntryCount()) ? 6 : 7;
            return nullptr;
        }
        job_ = *job;
        std::unique_ptr<MoverObjectBase> mover(CreateMover(job_));
        if (!mover) {
            job_.SetStatus(6);
            plan_.SetCurrentStatus(job_);
            failures_.push_back({job_.source_folder + job_.source_name, 0,
                                 "the object is no longer there to move"});
            continue;
        }
        mover->SetSameFileSystem(IsSameFileSystem());
        if (auto* file = dynamic_cast<MoverFile*>(mover.get())) {
            file->DeferFlushTo(&flush_);
            file->ShareCopyRoute(&copy_route_);
        }
        if (job_.record.kind == ObjectKind::Folder) {
            auto times = folder_times_.find(job_.source_folder + job_.source_name);
            if (times != folder_times_.end())
                mover->KeepTimes(times->second[0], times->second[1], times->second[2]);
        }
        job_.SetStatus(11);
        mover_ = std::move(mover);
        // The next file is read while this object works: its read no longer
        // waits for the disk when its turn comes.
        const PlanEntry* next = plan_.PeekNextEntry();
        if (next && next->record.kind == ObjectKind::Regular && next->record.stored_bytes != 0)
            a_->Preload(plan_.FolderPath(next->source_folder), next->name,
                        std::min<uint64_t>(next->record.stored_bytes, kMoveBlock));
        return mover_.get();
    }
}

bool SimpleMoverList::Conclude(MoverObjectBase* mover, MoveJob& job) {
    int32_t s = mover->GetObjectState();
    switch (s) {
        case MoverState::Finished:
            job.MarkDone();
            break;
        case MoverState::NoSpace:
            state_ = 4;
            job.SetStatus(7);
            break;
        case MoverState::MetadataFailed:
            job.MarkMetadataFailed();
            break;
        case MoverState::SourceFailed:
        case MoverState::SourceFolderFailed:
            job.SetStatus(8);
            break;
        case MoverState::TargetFailed:
        case MoverState::TargetFolderFailed:
            job.SetStatus(9);
            break;
        case 26:
        case 27:
        case 28:
        case MoverState::NoHardLinks:
            job.SetStatus(5);
            break;
        case MoverState::ReorderFailed:
            job.SetStatus(4);
            break;
        default:
            if (s < MoverState::Finished) return false;
            // A final code without a row of its own still ends the object
            // (it would otherwise be stepped for ever).
            job.SetStatus(9);
            break;
    }
    if (s != MoverState::Finished || !mover->FailureText().empty())
        failures_.push_back({job.source_folder + job.source_name, s, mover->FailureText()});
    return true;
}

void SimpleMoverList::FinishMover(MoverObjectBase* mover) {
    current_ = mover->GetDoneWork();
    more_ = true;
    state_ = 0;
    const int32_t s = mover->GetObjectState();
    if (s == MoverState::Copied) {
        // Its bytes are all in: it waits, out of the plan's working
        // entries, for the sync that lets its source go.
        done_ += current_;
        current_ = 0;
        waiting_bytes_ += mover->GetTotalWork();
        job_.SetStatus(13);
        plan_.SetCurrentStatus(job_);
        waiting_.push_back({std::move(mover_), job_, plan_.CursorIndex()});
        return;
    }
    if (!Conclude(mover, job_)) {
        if (s == MoverState::ShortOfSpace) state_ = 3;
        plan_.SetCurrentStatus(job_);
        current_ = mover->GetDoneWork();
        return;
    }
    done_ += current_;
    current_ = 0;
    plan_.SetCurrentStatus(job_);
    mover_.reset();
}

bool SimpleMoverList::SettleDue() {
    if (waiting_.size() >= kWaitingFiles || waiting_bytes_ >= kWaitingBytes) return true;
    const PlanEntry* next = plan_.PeekNextEntry();
    return !next || next->record.kind != ObjectKind::Regular;
}

void SimpleMoverList::SettleWaiting() {
    // The volume's own flush too: a driver's volume writes its caches.
    const bool synced = !flush_.Flush();
    const bool flushed = b_->Flush() && synced;
    for (Waiting& w : waiting_) {
        auto* file = static_cast<MoverFile*>(w.mover.get());
        // Settled, the object finishes in its next step (times, mode,
        // owner on the target).
        if (file->Settle(flushed)) file->Step();
        w.job.SetStatus(11);
        if (!Conclude(file, w.job)) {
            // Not final after its finishing step: it can only have failed
            // to finish, its source gone, its copy flushed.
            w.job.SetStatus(9);
            failures_.push_back({w.job.source_folder + w.job.source_name, file->GetObjectState(),
                                 "the moved file could not be finished"});
        }
        plan_.SetStatusAt(w.index, w.job);
    }
    waiting_.clear();
    waiting_bytes_ = 0;
    more_ = true;
    state_ = 0;
}

bool SimpleMoverList::Step(int32_t& state) {
    if (!mover_ && !waiting_.empty() && SettleDue()) {
        SettleWaiting();
        state = state_;
        return more_;
    }
    MoverObjectBase* mover = NextMover();
    if (mover) {
        if (mover->GetObjectState() < MoverState::Finished) mover->Step();
        FinishMover(mover);
    }
    if (state_ != 0 && !waiting_.empty()) {
        // The caller may stop here or change the volumes: nothing waits,
        // nothing stays open on the target.
        const int32_t s = state_;
        SettleWaiting();
        state_ = s;
    }
    state = state_;
    return more_;
}

uint64_t SimpleMoverListWithHardLink::GetMovedBytes() {
    return Plan().UnlinkedTotals().stored + Plan().LinkedTotals().stored;
}
uint64_t SimpleMoverListWithHardLink::GetNeededBytes() {
    return Plan().UnlinkedTotals().accounted + Plan().LinkedTotals().accounted;
}
uint64_t SimpleMoverListWithHardLink::GetUnfreedBytes() {
    return Plan().UnindexedTotals().stored + Plan().OutsideTotals().stored;
}
uint64_t SimpleMoverListWithHardLink::GetUnfreedNeeded() {
    return Plan().UnindexedTotals().accounted + Plan().OutsideTotals().accounted;
}

MoverObjectBase* SimpleMoverListWithHardLink::CreateMover(const MoveJob& job) {
    auto found = first_names_.find(job.record.file_index);
    if (job.record.file_index != 0 && found != first_names_.end())
        return new MoverHardLink(a_, b_, job.source_folder, job.source_name, job.target_folder,
                                 job.target_name, found->second);
    MoverObjectBase* mover = CreateMoverObject(a_, b_, job.source_folder, job.source_name,
                                               job.target_folder, job.target_name);
    if (job.record.link_count != 1 && job.record.file_index != 0)
        first_names_[job.record.file_index] = job.target_folder + job.target_name;
    return mover;
}

uint64_t SimpleMoverListWithoutHardLink::GetMovedBytes() {
    return Plan().AllTotals().stored;
}
uint64_t SimpleMoverListWithoutHardLink::GetNeededBytes() {
    return Plan().AllTotals().accounted;
}
uint64_t SimpleMoverListWithoutHardLink::GetUnfreedBytes() {
    return Plan().AllTotals().stored - Plan().UnlinkedTotals().stored -
           Plan().LinkedTotals().stored;
}
uint64_t SimpleMoverListWithoutHardLink::GetUnfreedNeeded() {
    return Plan().AllTotals().accounted - Plan().UnlinkedTotals().accounted -
           Plan().LinkedTotals().accounted;
}

MoverObjectBase* SimpleMoverListWithoutHardLink::CreateMover(const MoveJob& job) {
    return CreateMoverObject(a_, b_, job.source_folder, job.source_name, job.target_folder,
                             job.target_name);
}

// ---------------------------------------------------------------------------

MoverListImpl::MoverListImpl(Mounter* a, Mounter* b) : a_(a), b_(b) {}
MoverListImpl::~MoverListImpl() = default;

void MoverListImpl::CreateList() {
    list_.reset();
    if (flags_.hard_links)
        list_ = std::make_unique<SimpleMoverListWithHardLink>(a_, b_, &flags_);
    else
        list_ = std::make_unique<SimpleMoverListWithoutHardLink>(a_, b_, &flags_);
}

uint64_t MoverListImpl::GetTotalWork() {
    return list_ ? list_->GetMovedBytes() >> 9 : 0;
}

uint64_t MoverListImpl::GetDoneWork() {
    return list_ ? list_->GetDoneBytes() >> 9 : 0;
}

std::u16string MoverListImpl::TargetForm(std::u16string path) {
    const char16_t from = a_->GetSeparator(), to = b_->GetSeparator();
    if (from != to)
        for (char16_t& c : path)
            if (c == from) c = to;
    return path;
}

bool MoverListImpl::Excluded(const std::u16string& path) const {
    return std::binary_search(exclude_.begin(), exclude_.end(), path);
}

bool MoverListImpl::BuildPlan() {
    if (!(state_ == 1 || state_ == 2 || (state_ >= 10 && state_ <= 13))) {
        state_ = 2;
        return false;
    }
    CreateList();
    refused_.clear();
    // Paths of the journal and of batch texts: nothing outside the volumes.
    auto hostile = [](Mounter* m, const std::u16string& p) {
        return !IsConfinedPath(p) || m->HasLinkComponent(p);
    };
    for (const std::u16string& p : include_) {
        bool whole = p.empty() || (p.size() == 1 && (p[0] == u'\\' || p[0] == u'/'));
        if (!whole && hostile(a_, p)) refused_ = p;
    }
    for (const std::u16string& p : exclude_)
        if (!IsConfinedPath(p)) refused_ = p;
    if (hostile(b_, destination_)) refused_ = destination_;
    if (!refused_.empty()) {
        include_.clear();
        exclude_.clear();
        state_ = 2;
        return false;
    }
    exclude_.push_back(u"_RESTORE");
    exclude_.push_back(u"System Volume Information");
    for (std::u16string& p : exclude_) a_->EnsureTrailingSeparator(p);
    std::sort(exclude_.begin(), exclude_.end());
    std::u16string destination = destination_;
    // A destination given with '/' on a volume that separates with '\'.
    if (b_->GetSeparator() == u'\\')
        for (char16_t& c : destination)
            if (c == u'/') c = u'\\';
    if (!destination.empty()) b_->EnsureTrailingSeparator(destination);
    if (MovesWholeVolume()) {
        std::u16string saved = destination_;
        destination_ = destination;
        WalkRoot();
        destination_ = saved;
    } else {
        for (const std::u16string& p : include_) {
            if (p.empty() || (p.size() == 1 && (p[0] == u'\\' || p[0] == u'/'))) {
                std::u16string saved = destination_;
                destination_ = destination;
                WalkRoot();
                destination_ = saved;
                continue;
            }
            if (!a_->Exists(p)) continue;
            std::u16string path = p;
            a_->EnsureTrailingSeparator(path);
            auto [folder, name] = a_->SplitPath(path);
            WalkPath(path, destination + TargetForm(folder));
        }
        include_.clear();
        exclude_.clear();
    }
    state_ = 0;
    return true;
}

// One entry of a folder as its listing gives it.
struct ListedEntry {
    uint64_t index = 0;
    std::u16string name;
    uint32_t type = 0;
    uint32_t attributes = FileAttribute::Unknown;
};

namespace {

// The entries of a folder, in the order of their file indexes where the
// volume has them: the objects are then read about in the order their
// records (and mostly their data) lie on the disk, not in the hash order
// some file systems list names in. Entries without an index keep the
// listing's order. A local folder's listing gives index and type without
// reading each entry's status. No folder stays open afterwards.
std::vector<ListedEntry> EntriesInDiskOrder(rio_dir* dir) {
    std::vector<ListedEntry> entries;
    std::unique_ptr<i_dir::iterator> it(dir->Iterate());
    auto* local = dynamic_cast<posix_dir::iterator*>(it.get());
    for (; it && it->Succeeded(); it->Next())
        if (const char16_t* n = it->GetName()) {
            ListedEntry e;
            e.name = n;
            e.index = local ? local->ListedIndex() : it->GetFileIndex();
            e.type = it->GetType();
            e.attributes = it->GetAttributes();
            entries.push_back(std::move(e));
            it->ResetError();
        }
    it.reset();
    dir->ResetError();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.index < b.index; });
    return entries;
}

bool IsFolder(uint32_t type, uint32_t attributes) {
    return type >= FileType::Directory && !IsReparse(attributes);
}

}  // namespace

rio_dir* MoverListImpl::OpenListedFolder(const std::u16string& path) {
    rio_dir* dir = a_->OpenFolder(path);
    // Its entries are then reached by name relative to it, not by their
    // whole paths.
    if (auto* local = dynamic_cast<posix_dir*>(dir)) local->HoldDescriptor();
    return dir;
}

void MoverListImpl::WalkRoot() {
    std::vector<ListedEntry> entries;
    {
        std::unique_ptr<rio_dir> root(a_->OpenFolder(u""));
        if (!root || root->Failed()) return;
        entries = EntriesInDiskOrder(root.get());
    }
    WalkEntries(u"", entries, destination_);
}

void MoverListImpl::WalkEntries(const std::u16string& path, const std::vector<ListedEntry>& entries,
                                const std::u16string& destination) {
    char16_t sep = a_->GetSeparator();
    // The folder stays open for its files, never while the walk goes
    // deeper.
    std::unique_ptr<rio_dir> here;
    for (const ListedEntry& e : entries) {
        const std::u16string child = path + e.name + sep;
        if (Excluded(child)) continue;
        if (IsFolder(e.type, e.attributes)) {
            here.reset();
            // Looked at again just before it is entered: a link put in the
            // folder's place since the listing must not lead the walk out
            // of the volume.
            WalkPath(child, destination);
            continue;
        }
        if (!here) here.reset(OpenListedFolder(path));
        if (!here || here->Failed()) return;
        list_->AddObject(path, e.name, destination, e.name, here.get());
    }
}

void MoverListImpl::WalkPath(const std::u16string& path, const std::u16string& destination) {
    if (Excluded(path)) return;
    auto [folder, name] = a_->SplitPath(path);
    uint32_t type, attributes;
    {
        std::unique_ptr<i_dir::iterator> entry(a_->GetEntry(folder, name));
        if (!entry || entry->Failed()) return;
        type = entry->GetType();
        attributes = entry->GetAttributes();
    }
    if (!IsFolder(type, attributes)) {
        list_->AddObject(folder, name, destination, name);
        return;
    }
    WalkFolder(path, destination);
}

void MoverListImpl::WalkFolder(const std::u16string& path, const std::u16string& destination) {
    auto [folder, name] = a_->SplitPath(path);
    // Target paths with the target's separator (a FAT or NTFS volume's is
    // not a local folder's).
    std::u16string inner = destination + name + b_->GetSeparator();
    // The entries first, so that no folder stays open while the walk goes
    // deeper.
    std::vector<ListedEntry> entries;
    {
        std::unique_ptr<rio_dir> dir(a_->OpenFolder(path));
        if (!dir || dir->Failed()) return;
        entries = EntriesInDiskOrder(dir.get());
    }
    WalkEntries(path, entries, inner);
    list_->AddObject(folder, name, destination, name);
}

bool MoverListImpl::Step() {
    if (!(state_ == 0 || state_ == 3 || state_ == 10 || state_ == 11)) return false;
    if (!list_) return false;
    int32_t s = 0;
    bool more = list_->Step(s);
    state_ = s;
    return more;
}

}  // namespace quarta_operation
