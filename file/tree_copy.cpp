/*
 * Copies a tree in two passes: CollectCopyJobs walks the source and lists the entries, then
 * ExecuteCopyJobs opens, creates and fills one target after another. Target folders are made
 * through EnsureDirectory when a job needs them, so a subfolder without entries leaves no trace in
 * the target. Errors of single entries are gathered into the answer while the rest goes on;
 * trouble with a target folder or with creating a target ends the run.
 */
#include "file/tree_copy.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "file/error_text.h"
#include "file/name_utils.h"
#include "processor/trace.h"

using namespace Processor;

namespace {

constexpr uint32_t kCopyBlock = 102400;

template <class T>
using Own = std::unique_ptr<T>;

// Sends what the source entry knows of its attributes and times to the
// target. Failures here do not fail the copy: the data is there.
void CarryMetadata(CopyJob& job, ro_file* target) {
    Own<i_dir::iterator> entry(job.source.FindEntry());
    if (!entry) return;
    uint32_t attributes = entry->GetAttributes();
    rio_dir* dir = job.target.GetWritableDirectory();
    if (attributes != FileAttribute::Unknown && dir) {
        String name = job.target.GetName();
        static_cast<o_dir*>(dir)->SetAttributes(name.Buffer(), attributes);
        // The directory serves later jobs too, so a failure to set attributes must not stay behind
        // in it.
        dir->ResetError();
    }
    SetTimesMessage times;
    times.modification_time = entry->GetModificationTime();
    times.creation_time = entry->GetCreationTime();
    times.access_time = entry->GetAccessTime();
    // An access time alone is not worth a message; it only travels along with one of the other
    // two.
    if (times.modification_time != 0 || times.creation_time != 0) {
        target->Control(&times);
        target->ResetError();
    }
}

}  // namespace

int CopyStream(o_file* target, i_file* source) {
    std::vector<uint8_t> buffer(kCopyBlock);
    for (;;) {
        uint32_t count = 0;
        source->Read(buffer.data(), kCopyBlock, count);
        // Checked before the count, so bytes delivered together with an error are not written.
        // With full reads, 250000 bytes pass as blocks of 102400, 102400 and 45200, and a final
        // count of 0 ends the loop.
        if (source->Failed()) return 1;
        if (count == 0) return 0;
        o_file::WriteExact(target, buffer.data(), count);
        if (target->Failed()) return 2;
    }
}

// The flags are accepted but have no effect here.
bool CopyFile(o_file* target, i_file* source, uint32_t) {
    return CopyStream(target, source) == 0;
}

bool CollectCopyJobs(CopyJobList& jobs, rio_dir* target, i_dir* source, uint32_t flags) {
    Own<i_dir::iterator> it(source->Iterate());
    if (!it) return false;
    bool whole = true;
    for (; it->Succeeded(); it->Next()) {
        const char16_t* name = it->GetName();
        // A listed name that is not one entry of its folder (".." or a path,
        // as archives may hold) would land outside the target.
        if (!is_confined_entry_name(name)) {
            whole = false;
            continue;
        }
        if (it->GetType() == FileType::Directory && (flags & CopyFlag::Descend)) {
            // The target folder need not exist yet; ExecuteCopyJobs makes it before the first file
            // goes in. A subfolder that fails marks the result as incomplete, and its siblings are
            // still collected.
            Own<rio_dir> sub_target(target->OpenDirectory(name));
            Own<i_dir> sub_source(source->OpenDirectoryAt(it.get()));
            if (!sub_target || !sub_source ||
                !CollectCopyJobs(jobs, sub_target.get(), sub_source.get(), flags))
                whole = false;
            continue;
        }
        jobs.push_back(CopyJob{FileIdentifier::FromName(target, name),
                               FileIdentifier::FromIterator(source, it.get())});
    }
    // The normal end of a listing; anything else cut it short.
    if (it->ErrorCode() != Err::EndOfFile) whole = false;
    return whole;
}

bool ExecuteCopyJobs(CopyJobList& jobs, uint32_t flags) {
    bool all = true;
    for (CopyJob& job : jobs) {
        if (!EnsureDirectory(job.target.GetWritableDirectory())) return false;
        Own<si_file> source(job.source.OpenForRead());
        if (!source) {
            all = false;
            continue;
        }
        // KeepExisting wins over Replace, and without either flag existing targets are kept as
        // well: 0x2 replaces, 0x6 and 0 do not.
        bool replace = (flags & CopyFlag::Replace) && !(flags & CopyFlag::KeepExisting);
        if (!replace) {
            // The source was opened first, so one that cannot be opened makes the answer false
            // even where the target exists and would have been kept.
            Own<i_dir::iterator> existing(job.target.FindEntry());
            if (existing) continue;  // kept on purpose
        }
        Own<ro_file> target(job.target.Create());
        if (!target) return false;
        int outcome = CopyStream(target.get(), source.get());
        if (outcome == 0) {
            if (flags & CopyFlag::CarryAttributes) CarryMetadata(job, target.get());
            continue;
        }
        // Closes the partial file before it is removed by name. Whether the removal worked is not
        // checked; the job counts as failed either way.
        target.reset();
        if (rio_dir* dir = job.target.GetWritableDirectory()) {
            String name = job.target.GetName();
            static_cast<o_dir*>(dir)->RemoveFile(name.Buffer());
        }
        all = false;
    }
    return all;
}

bool CopyTree(rio_dir* target_parent, const char16_t* name, i_dir* source, uint32_t flags) {
    if (!target_parent || !source) return false;
    // The result is owned and deleted here, so an empty name needs a second object for the parent
    // instead of the caller's pointer.
    Own<rio_dir> target(name && name[0] ? target_parent->OpenDirectory(name)
                                        : ReopenDirectory(target_parent));
    if (!target) return false;
    CopyJobList jobs;
    bool whole = CollectCopyJobs(jobs, target.get(), source, flags);
    // Done even when there are no jobs, so copying an empty source still creates the top folder.
    // An incomplete listing does not stop the copy, it only turns the answer false.
    if (!EnsureDirectory(target.get())) return false;
    bool copied = ExecuteCopyJobs(jobs, flags);
    return whole && copied;
}

bool EnsureDirectory(rio_dir* directory) {
    if (!directory) return false;
    if (Own<i_dir::iterator> own{directory->GetOwnEntry()}) return true;
    // Climbs until an ancestor exists, then creates on the way back. With only /a present, /a/b/c
    // asks for /a/b, which asks for /a; then /a/b is made and after it /a/b/c.
    Own<rio_dir> parent(directory->OpenDirectory(u".."));
    if (!parent) return false;
    Own<i_dir::iterator> parent_entry(parent->GetOwnEntry());
    if (parent_entry && parent_entry->GetType() == FileType::DriveLetterRoot) return true;
    // Clears what a failed lookup left in the parent, as its error code is read again after
    // MakeDirectory.
    parent->ResetError();
    // A directory that is its own parent is the root, and the recursion has to end there.
    if (parent->CompareDirectory(directory) == 0) return true;
    if (!EnsureDirectory(parent.get())) return false;
    // The local directories take the absolute path as it is.
    const char16_t* path = directory->GetNativePath();
    if (!path) return false;
    static_cast<o_dir*>(parent.get())->MakeDirectory(path, nullptr);
    uint32_t code = parent->ErrorCode();
    // A folder that someone else created in the meantime is as good as our own.
    return code == 0 || code == Err::AlreadyExists;
}

bool CreateDirectoryTraced(rio_dir* directory, const char16_t* name,
                           const file_attributes* attributes) {
    static_cast<o_dir*>(directory)->MakeDirectory(name, attributes);
    Common::Error e = directory->TakeError();
    if (!e || e.Code() == Err::AlreadyExists) return true;
    String text(u"Failed to create directory \"");
    text.append(String(name));
    text.append(u"\" in \"");
    text.append(String(directory->GetNativePath()));
    directory->ResetError();
    text.append(u"\" with error code: ");
    String reason = ErrorNumberText(e);
    // Without a text for the error the message falls back to the bare number, so code 5 reads
    // "0x5".
    if (reason.isEmpty()) {
        char hex[16];
        snprintf(hex, sizeof hex, "0x%x", e.Code());
        reason = String(hex);
    }
    text.append(reason);
    Trace::dispatch(Trace::Level::Warning, Trace::Module::Runtime, 103, text);
    return false;
}
