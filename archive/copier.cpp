/*
 * Copies a source tree into a target folder entry by entry, while a second thread adds up the file
 * sizes. Run builds the context and calls CopyAll, which passes the top-level entries to
 * CopyEntry. CopyEntry settles the name, has CopyData write the entry, then calls itself for what
 * lies below a folder or volume. Errors travel as exceptions, turned into values where cleanup or
 * a decision must come first. Renames and folder times are gathered on the way and left for
 * FinishRestoreRun.
 */
#include "archive/copier.h"

#include "archive/errors.h"
#include "archive/errors_archive.h"
#include "archive/path_errors.h"
#include "file/file_copy.h"
#include "file/name_utils.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace PErr = Processor::Err;
namespace Plain = Processor::Plain;

namespace {

// Deeper trees than this are not summed (the total is only for progress).
constexpr uint32_t kMaxSumDepth = 4096;

// An object that has not failed gives an empty error, which tests as false, so callers can put a
// fallback code in its place.
Common::Error Take(file_object* object) {
    return object->Failed() ? object->TakeError() : Common::Error();
}

// A null name becomes an empty string; building a std::u16string from a null pointer is undefined.
std::u16string Text(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

// A folder that could not be listed, or whose listing stopped on an error
// of its own rather than at its end, left entries uncopied: the copy must
// not end as if it were whole. Ignore goes on without them.
void CheckListing(RestoreContext& context, i_dir* directory, i_dir::iterator* it,
                  const std::u16string& name) {
    Common::Error e;
    // With no iterator the reason lies in the directory. If that holds no error either, ReadError
    // stands in, so the failure is still reported.
    if (!it) {
        e = Take(directory);
        if (!e) e = Common::Error(COMMON_HERE, PErr::ReadError);
    } else if (it->Failed() && it->Error().Code() != PErr::EndOfFile) {
        e = it->Error();
    }
    directory->ResetError();
    if (!e) return;
    if (context.Ask(nullptr, name, e) == RestoreAnswer::Ignore) return;
    throw e;
}

}  // namespace

// The thread starts in the constructor body, when all members, stop_ and done_ included, are
// initialised. Without a reopened directory or a thread, done_ stays false and Take never yields a
// total.
DirSizeCalculator::DirSizeCalculator(i_dir* source) : directory_(ReopenDirectory(source)) {
    if (directory_ && !Plain::Thread::Start(&thread_, &DirSizeCalculator::Main, this))
        thread_ = nullptr;
}

DirSizeCalculator::~DirSizeCalculator() {
    // Set before waiting, or the destructor would last until the whole tree had been walked.
    stop_ = true;
    Wait();
}

void DirSizeCalculator::Wait() {
    // A null handle means no thread or one already joined, so a second call does nothing.
    if (!thread_) return;
    Plain::Thread::Join(thread_);
    Plain::Thread::Release(thread_);
    thread_ = nullptr;
}

bool DirSizeCalculator::Take(uint64_t& total) const {
    // done_ is read before sum_, the reverse of the order in which Main stores them; a true flag
    // therefore guarantees the finished sum.
    if (!done_.load()) return false;
    total = sum_.load();
    return true;
}

uint32_t DirSizeCalculator::Main(void* arg) {
    auto* self = static_cast<DirSizeCalculator*>(arg);
    const uint64_t sum = self->Sum(self->directory_.get(), 0);
    // A stopped walk has only a partial sum, which must not be published as the total.
    if (!self->stop_) {
        self->sum_.store(sum);
        self->done_.store(true);
    }
    return 0;
}

// Sums depth first. A subfolder that cannot be opened adds nothing, and the directory's error is
// cleared so that its siblings are still counted.
uint64_t DirSizeCalculator::Sum(i_dir* directory, uint32_t depth) {
    uint64_t sum = 0;
    std::unique_ptr<i_dir::iterator> it(directory->Iterate());
    for (; it && it->Succeeded() && !stop_; it->Next()) {
        const uint32_t type = it->GetType();
        if (type < FileType::Directory) {
            const int64_t size = it->GetSize();
            if (size > 0) sum += uint64_t(size);
        } else if (depth < kMaxSumDepth) {
            std::unique_ptr<i_dir> sub(directory->OpenDirectoryAt(it.get()));
            directory->ResetError();
            if (sub) sum += Sum(sub.get(), depth + 1);
        }
    }
    return sum;
}

Copier::Copier(i_dir* source, rio_dir* target, uint32_t options, RestoreCallback* callback)
    : source_(source), target_(target), options_(options), callback_(callback) {}

std::unique_ptr<Copier> CreateCopier(i_dir* source, rio_dir* target, uint32_t options,
                                     RestoreCallback* callback) {
    return std::make_unique<Copier>(source, target, options, callback);
}

Common::Error Copier::Run() {
    // Lives until Run returns, when its destructor stops the thread even if the sum is unfinished.
    DirSizeCalculator sizes(source_);
    auto* context = new RestoreContext(HeaderVersion, target_, callback_, &grand_total_);
    SetContext(context);
    // Passes on a cancel that was requested before this context was set.
    if (IsCancelled()) context->Cancel();
    const Common::Error e = Answered([&] { CopyAll(*context, sizes); });
    // An abort leaves the files written under temporary names beside the
    // ones they were to replace: they go, and the originals stay.
    if (e && e.Code() != PErr::Cancelled) context->Rollback();
    return e;
}

void Copier::CopyAll(RestoreContext& context, DirSizeCalculator& sizes) {
    Common::Error cancelled;
    std::unique_ptr<i_dir::iterator> it(source_->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        uint64_t total = 0;
        // Zero means no total has been taken yet. The calculator is asked before each top-level
        // entry, not during one, so a total that becomes ready inside a large folder waits for the
        // next entry.
        if (grand_total_ == 0 && sizes.Take(total)) grand_total_ = total;
        try {
            CopyEntry(context, source_, it.get(), target_, options_, true);
        } catch (const Common::Error& e) {
            // A cancel ends the loop; the run is then rolled back.
            if (e.Code() != PErr::Cancelled) throw;
            // Kept rather than rethrown, because FinishRestoreRun below must still receive it.
            cancelled = e;
            break;
        }
    }
    // After a cancel the listing was left midway on purpose, so its state says nothing about
    // missing entries.
    if (!cancelled) CheckListing(context, source_, it.get(), std::u16string());
    FinishRestoreRun(context, cancelled, folder_times_);
}

// existed tells whether the target folder was there before the copy. If so, files get temporary
// names; in a folder the copy has just made there is nothing to replace, and they are written
// under their own.
void Copier::CopyEntry(RestoreContext& context, i_dir* source, i_dir::iterator* entry,
                       rio_dir* target, uint32_t options, bool existed) {
    const uint32_t type = entry->GetType();
    const std::u16string name = Text(entry->GetName());
    std::u16string target_name = name;
    if (type > FileType::Directory) {
        // A volume inside the source: a folder named after it.
        Processor::String shown =
            volume_display_name(name.c_str(), entry->GetSecondaryName(), nullptr);
        strip_invalid_name_characters(shown);
        target_name = std::u16string(shown.Buffer() ? shown.Buffer() : u"");
    }
    // The names of a mounted image come from outside.
    if (!is_confined_entry_name(target_name.c_str())) {
        Common::Error e = MakePathError(PErr::RenameError, COMMON_HERE, name);
        if (context.Ask(nullptr, name, e) == RestoreAnswer::Ignore) return;
        throw e;
    }
    std::u16string written = target_name;
    if (existed && type < FileType::Directory) written = MakeTempName(target_name);
    std::unique_ptr<i_dir::iterator> existing(target->FindEntry(target_name.c_str()));
    if (existing && existing->Failed()) existing.reset();
    target->ResetError();

    const int64_t size = entry->GetStoredSize();
    context.StartItem(size > 0 ? uint64_t(size) : 0);
    // Taken before the copy so that progress ends at an exact figure: with 1000 done and a size of
    // 300 it is set to 1300, whether the entry was written or skipped.
    const uint64_t done = context.Done();
    bool skipped = false;
    const Common::Error e = Answered([&] {
        CopyData(context, source, entry, target, options, written, existing.get(), skipped);
    });
    if (e) {
        // written is shared with CopyData by reference, so this removes the partial file under the
        // name last tried.
        if (!existing && !written.empty()) {
            target->RemoveFile(written.c_str());
            target->ResetError();
        }
        throw e;
    }
    if (skipped) {
        context.FinishItem();
        context.NoteDone(done + (size > 0 ? uint64_t(size) : 0));
        return;
    }
    const int64_t time = entry->GetModificationTime();
    const bool keep_times = !(options & RestoreOption::RenewTimes) && time != 0;
    if (keep_times && type != FileType::Regular && type < FileType::Directory && !written.empty()) {
        // No file takes the times here; a rename at commit keeps them.
        target->SetTimes(written.c_str(), time, 0);
        target->ResetError();
    }
    if (keep_times && type == FileType::Directory && !existing) {
        // The folder's time must wait, since writing its contents would change it again. The
        // parent is reopened because target may be closed by the caller before the times are set.
        if (rio_dir* parent = ReopenDirectory(target))
            folder_times_.push_back({std::unique_ptr<rio_dir>(parent), target_name, time});
    }
    if (!written.empty() && written != target_name) {
        if (type > FileType::Directory) {
            target_name = written;
        } else {
            context.QueueRename(target, written, target_name, done);
        }
    }
    context.FinishItem();
    context.NoteDone(done + (size > 0 ? uint64_t(size) : 0));
    if (type < FileType::Directory) return;

    // An empty name here means an existing folder was left as it is. Its contents are still
    // visited, and the options are applied to each of them separately.
    if (written.empty()) written = target_name;
    std::unique_ptr<i_dir> from(source->OpenDirectoryAt(entry));
    if (!from) {
        Common::Error e = Take(source);
        if (!e) e = Common::Error(COMMON_HERE, PErr::OpenError);
        if (context.Ask(nullptr, name, e) == RestoreAnswer::Ignore) return;
        throw e;
    }
    source->ResetError();
    // Only a real folder is copied into: a link there leads elsewhere.
    if (target->GetEntryType(written.c_str()) != FileType::Directory) {
        target->ResetError();
        Common::Error refused = MakePathError(PErr::RenameError, COMMON_HERE, name);
        if (context.Ask(nullptr, name, refused) == RestoreAnswer::Ignore) return;
        throw refused;
    }
    std::unique_ptr<rio_dir> into(target->OpenDirectory(written.c_str()));
    if (!into) {
        RaiseIfFailed(Take(target));
        Raise(COMMON_HERE, PErr::OpenError);
    }
    std::unique_ptr<i_dir::iterator> it(from->Iterate());
    // Whether this folder existed decides the naming one level down.
    for (; it && it->Succeeded(); it->Next())
        CopyEntry(context, from.get(), it.get(), into.get(),
                  options | RestoreOption::OriginalLocation, existing != nullptr);
    CheckListing(context, from.get(), it.get(), name);
}

// Reports through written and skipped. A name left in written means the entry was written under
// it; an empty one with skipped false means the existing entry was kept; an empty one with skipped
// true means the user chose Ignore.
void Copier::CopyData(RestoreContext& context, i_dir* source, i_dir::iterator* entry,
                      rio_dir* target, uint32_t options, std::u16string& written,
                      i_dir::iterator* existing, bool& skipped) {
    skipped = false;
    if (IsCancelled()) Raise(COMMON_HERE, PErr::Cancelled);
    if (existing) {
        const bool never = options & RestoreOption::Never;
        // Strictly older entries are held back: a source time of 100 against an existing 200 keeps
        // the target, while 200 against 200 replaces it.
        const bool older = (options & RestoreOption::OnlyOlder) &&
                           entry->GetModificationTime() < existing->GetModificationTime();
        if (never || older) {
            written.clear();
            return;
        }
    }
    const std::u16string name = Text(entry->GetName());
    context.SetName(name);
    const uint32_t type = entry->GetType();
    const bool special = type > FileType::Directory;
    // A volume has just its folder made here; CopyEntry fills it afterwards.
    if (special && !existing) {
        target->MakeDirectory(written.c_str(), nullptr);
        RaiseIfFailed(Take(target));
        return;
    }
    uint32_t flags = 0;
    if (options & RestoreOption::SkipSecurity) flags |= RestoreFlag::NoOwnerAndMode;
    if (options & RestoreOption::RenewTimes) flags |= RestoreFlag::NoTimes;
    std::unique_ptr<file_identifier> id(entry->GetIdentifier());
    if (!id) {
        // The entry's own error says why there is none (taken once: a
        // second take is empty and would pass the entry as copied).
        RaiseIfFailed(Take(entry));
        Raise(COMMON_HERE, PErr::NotFound);
    }
    // Repeats until the copy succeeds, is cancelled or is given up. The two automatic retries each
    // change something first, the mode or the name; an answer other than Abort or Ignore tries
    // again unchanged.
    for (;;) {
        if (IsCancelled()) Raise(COMMON_HERE, PErr::Cancelled);
        const Common::Error e =
            copy_entry(source, id.get(), target, written.c_str(), false, nullptr, &context, flags);
        if (!e || special) return;
        // A Cancelled code without a cancel of this run is treated like other failures and reaches
        // the callback.
        if (e.Code() == PErr::Cancelled && IsCancelled()) throw e;
        if (IsEndOfData(e) && !context.Immediate()) {
            context.SwitchToImmediate();
            continue;
        }
        if (FindErrorCode(e) == 0x8007007B && written.find(u':') != std::u16string::npos) {
            // For example "a:b" becomes "a_b". No colon is left afterwards, so this retry cannot
            // repeat itself.
            for (char16_t& c : written)
                if (c == u':') c = u'_';
            continue;
        }
        const int32_t answer = context.Ask(source, name, e);
        if (answer == RestoreAnswer::Abort) throw e;
        if (answer == RestoreAnswer::Ignore) {
            // Nothing of the entry is there: nothing to rename.
            written.clear();
            skipped = true;
            return;
        }
    }
}

}  // namespace Archive
