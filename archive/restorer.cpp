#include "archive/restorer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/backup_walk.h"
#include "archive/errors.h"
#include "archive/errors_archive.h"
#include "archive/path_errors.h"
#include "archive/stored_file.h"
#include "file/file_backup.h"
#include "file/name_utils.h"
#include "file/posix_dir.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "processor/plain_thread.h"
#include "processor/random.h"

namespace Archive {

namespace B = Processor::Bytes;
namespace PErr = Processor::Err;

namespace {

constexpr uint64_t kQueuedWork = 1024;

// Writing files is mostly waiting for the file system: more threads than
// this gain nothing on one disk.
constexpr uint32_t kMostWriters = 8;

uint32_t DefaultWriters() {
    const uint32_t processors = Processor::Plain::ProcessorCount();
    return processors > 1 ? std::min(processors, kMostWriters) : 0;
}

Common::Error Take(file_object* object) {
    return object->Failed() ? object->TakeError() : Common::Error();
}

std::u16string Text(const char16_t* s) {
    return s ? std::u16string(s) : std::u16string();
}

bool IsVolumeRoot(uint32_t type) {
    return type == FileType::SystemSettings || type == FileType::Home;
}

// Whether the folder is the mount root (the directory of all drives).
bool IsMountRoot(rio_dir* d) {
    std::unique_ptr<i_dir::iterator> own(d ? d->GetOwnEntry() : nullptr);
    const bool is = own && own->Succeeded() && own->GetType() == FileType::DriveLetterRoot;
    if (d) d->ResetError();
    return is;
}

// The name of a file record: u32 units, UTF-16 name, entry kind, depth.
struct FileRecord {
    std::u16string name;
    uint8_t kind = 0;
    uint32_t depth = 0;
};

void ReadFileRecord(ReaderImpl2& reader, FileRecord& out) {
    uint8_t kind = 0;
    FileReader2* record = reader.OpenNextRecord(kind);
    if (!record || kind != RecordKind::File) {
        if (reader.Failed() && reader.ErrorCode() != PErr::EndOfFile) throw reader.TakeError();
        Raise(COMMON_HERE, PErr::Corrupted);
    }
    std::vector<uint8_t> payload;
    ReadRecordPayload(record, 1 << 20, payload);
    reader.CloseRecord();
    if (reader.Failed()) throw reader.TakeError();
    B::ByteReader in(payload);
    const uint32_t units = in.Le32();
    if (units > kMaxStringUnits) Raise(COMMON_HERE, PErr::Corrupted);
    out.name.clear();
    for (uint32_t i = 0; i < units; ++i) out.name.push_back(char16_t(in.Le16()));
    out.kind = in.U8();
    out.depth = in.Le32();
}

std::u16string ChunkName(uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%08u", unsigned(number));
    return std::u16string(text, text + std::strlen(text));
}

// The elements of a split file, put back together from the chunk records
// that follow its file record: per chunk a file record named by the
// chunk's number, a kind-1 record and a kind-4 record of the chunk's
// bytes. Joined, the chunk bytes are the elements, each a kind byte, then
// [u32 length][bytes] blocks closed by two u32 zeros. A split file of a
// layout without chunk records is refused (0x4000e), a framing that breaks
// off is damage (0x4000d).
class SplitReader final : public file_backup_reader {
public:
    explicit SplitReader(ReaderImpl2* reader) : reader_(reader) {}

    i_file* NextElement(uint8_t& kind) override;

    // Exactly n bytes of the joined chunks; got < n only at their end.
    void ReadJoined(uint8_t* buffer, uint32_t n, uint32_t& got) {
        got = 0;
        while (got < n && Succeeded()) {
            if (!record_ && !NextChunk()) return;
            uint32_t count = 0;
            record_->Read(buffer + got, n - got, count);
            if (record_->Failed()) {
                SetError(record_->Error());
                return;
            }
            if (count == 0) {
                reader_->CloseRecord();
                record_ = nullptr;
                if (reader_->Failed()) SetError(reader_->TakeError());
                continue;
            }
            got += count;
        }
    }
    bool ReadWord(uint32_t& value) {
        uint8_t word[4];
        uint32_t got = 0;
        ReadJoined(word, 4, got);
        if (got != 4) {
            if (Succeeded()) RecordError(COMMON_HERE, PErr::Corrupted);
            return false;
        }
        value = B::GetLe32(word);
        return true;
    }

    class Element;

private:
    bool NextChunk() {
        uint8_t kind = 0;
        const uint64_t at = reader_->Position();
        FileReader2* record = reader_->OpenNextRecord(kind);
        if (!record || kind != RecordKind::File) {
            // The chunks end where something else begins.
            Rewind(at);
            return false;
        }
        std::vector<uint8_t> payload;
        // The stream keeps the error as its state.
        if (Common::Error e = Answered([&] { ReadRecordPayload(record, 1 << 20, payload); })) {
            SetError(e);
            return false;
        }
        reader_->CloseRecord();
        std::u16string name;
        if (payload.size() >= 4) {
            const uint32_t units = B::GetLe32(payload.data());
            if (units <= 16 && payload.size() >= 4 + 2 * size_t(units))
                for (uint32_t i = 0; i < units; ++i)
                    name.push_back(char16_t(B::GetLe16(payload.data() + 4 + 2 * i)));
        }
        if (name != ChunkName(chunks_ + 1)) {
            Rewind(at);
            return false;
        }
        ++chunks_;
        record = reader_->OpenNextRecord(kind);
        if (record && kind == BackupElement::Attributes) {
            record->SkipToEnd();
            reader_->CloseRecord();
            record = reader_->OpenNextRecord(kind);
        }
        if (!record || kind != BackupElement::Data) {
            SetError(reader_->Failed() ? reader_->TakeError()
                                       : Common::Error(COMMON_HERE, PErr::Corrupted));
            return false;
        }
        record_ = record;
        return true;
    }

    // Back to a record start; the open record is closed first, so that it
    // is not finished from the new position.
    void Rewind(uint64_t at) {
        reader_->CloseRecord();
        reader_->Seek(at);
        reader_->ResetError();
    }

    ReaderImpl2* reader_;
    FileReader2* record_ = nullptr;
    uint32_t chunks_ = 0;
    Element* open_ = nullptr;
    bool started_ = false;
};

class SplitReader::Element final : public i_file {
public:
    explicit Element(SplitReader* owner) : owner_(owner) {}
    ~Element() override {
        if (owner_) owner_->open_ = nullptr;
    }
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed() || ended_ || !owner_) return;
        if (left_ == 0) {
            uint32_t n = 0;
            if (!owner_->ReadWord(n)) return Stop();
            if (n == 0) {
                uint32_t second = 1;
                if (!owner_->ReadWord(second)) return Stop();
                if (second != 0) {
                    owner_->RecordError(COMMON_HERE, PErr::Corrupted);
                    return Stop();
                }
                ended_ = true;
                return;
            }
            left_ = n;
        }
        const uint32_t want = size < left_ ? size : left_;
        uint32_t got = 0;
        owner_->ReadJoined(static_cast<uint8_t*>(buffer), want, got);
        if (got != want) {
            if (owner_->Succeeded()) owner_->RecordError(COMMON_HERE, PErr::Corrupted);
            return Stop();
        }
        left_ -= got;
        count = got;
    }
    void Drain() {
        uint8_t buffer[4096];
        uint32_t n = 0;
        do Read(buffer, sizeof buffer, n);
        while (n != 0);
    }
    void Detach() { owner_ = nullptr; }
    bool Ended() const { return ended_; }

private:
    void Stop() { SetError(owner_->Error()); }

    SplitReader* owner_;
    uint32_t left_ = 0;
    bool ended_ = false;
};

i_file* SplitReader::NextElement(uint8_t& kind) {
    if (open_) {
        open_->Drain();
        open_->Detach();
        open_ = nullptr;
    }
    if (Failed()) return nullptr;
    uint32_t got = 0;
    ReadJoined(&kind, 1, got);
    if (got == 0) {
        // A split file without any chunk data cannot be put back together.
        if (Succeeded() && chunks_ == 0) RecordError(COMMON_HERE, PErr::NotSupported);
        return nullptr;
    }
    started_ = true;
    auto* element = new Element(this);
    open_ = element;
    return element;
}

}  // namespace

std::u16string MakeTempName(const std::u16string& name) {
    static const char16_t kAlphabet[] = u"0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::u16string out = name;
    for (char16_t& c : out)
        if (c == u':') c = u'_';
    uint8_t bytes[8];
    Processor::RandomBytes(bytes, sizeof bytes);
    out += u'~';
    for (uint8_t b : bytes) out += kAlphabet[b & 31];
    return out;
}

// ---------------------------------------------------------------------------
// The context.

RestoreContext::RestoreContext(Version version, rio_dir* target, RestoreCallback* callback,
                               const uint64_t* grand_total)
    : Slider(ReopenDirectory(static_cast<i_dir*>(target)), callback, grand_total),
      callback_(callback),
      top_(ReopenDirectory(target)),
      version_(version) {}

RestoreContext::~RestoreContext() = default;

int32_t RestoreContext::on_error(void* item, const char16_t* path) {
    Common::Error e;
    if (!item) e = MakePathError(Err::RestoreItemQuery, COMMON_HERE, Text(path));
    if (!callback_) return RestoreAnswer::Abort;
    const int32_t answer = callback_->OnRestoreError(nullptr, Text(path), e);
    if (answer == RestoreAnswer::Retry || answer == RestoreAnswer::Ignore) return answer;
    return RestoreAnswer::Abort;
}

int32_t RestoreContext::Ask(void* argument, const std::u16string& name,
                            const Common::Error& error) {
    if (!callback_) return RestoreAnswer::Abort;
    return callback_->OnRestoreError(argument, name, error);
}

i_dir* RestoreContext::Resolve(const std::vector<uint8_t>& text, Common::Error* error) {
    if (!callback_) return nullptr;
    return callback_->Resolve(text, version_, error);
}

void RestoreContext::QueueRename(rio_dir* directory, const std::u16string& written,
                                 const std::u16string& final_name, uint64_t done) {
    Rename record{written, final_name, std::unique_ptr<rio_dir>(ReopenDirectory(directory)), done};
    if (!record.directory) Raise(COMMON_HERE, PErr::OpenError);
    if (immediate_) {
        CommitRename(record);
        return;
    }
    AddToTotal(kQueuedWork, false);
    renames_.push_back(std::move(record));
}

void RestoreContext::QueueLink(const std::u16string& first, const std::u16string& link,
                               uint64_t done) {
    AddToTotal(kQueuedWork, false);
    links_.push_back(Link{first, link, done});
}

void RestoreContext::SwitchToImmediate() {
    if (immediate_) return;
    immediate_ = true;
    CommitPhases();
}

void RestoreContext::Commit() {
    CommitPhases();
    if (is_cancelled()) Rollback();
}

void RestoreContext::CommitPhases() {
    for (Rename& record : renames_) {
        if (is_cancelled()) break;
        if (!record.directory) continue;
        const Common::Error e = Answered([&] { CommitRename(record); });
        AddToTotal(uint64_t(0) - kQueuedWork, true);
        if (e) {
            if (e.Code() == PErr::Cancelled) break;
            throw e;
        }
        record.directory.reset();
    }
    if (immediate_) {
        // Done records are not needed for a rollback any more.
        std::erase_if(renames_, [](const Rename& r) { return !r.directory; });
    }
    for (auto it = links_.begin(); it != links_.end() && !is_cancelled();) {
        Common::Error e;
        for (;;) {
            top_->RemoveFile(it->link.c_str());
            top_->ResetError();
            top_->Link(it->link.c_str(), it->first.c_str());
            e = Take(top_.get());
            if (!e) break;
            const int32_t answer = Ask(nullptr, it->link, e);
            if (answer == RestoreAnswer::Retry) continue;
            if (answer == RestoreAnswer::Ignore) e.Reset();
            break;
        }
        AddToTotal(uint64_t(0) - kQueuedWork, true);
        it = links_.erase(it);
        if (e) {
            if (e.Code() == PErr::Cancelled) break;
            throw e;
        }
    }
}

void RestoreContext::RenameReplacing(rio_dir* directory, const std::u16string& from,
                                     const std::u16string& to) {
    directory->Rename(from.c_str(), to.c_str());
    Common::Error e = Take(directory);
    if (!e) return;
    if (e.Code() != PErr::AlreadyExists) throw e;
    const std::u16string aside = MakeTempName(to);
    directory->Rename(to.c_str(), aside.c_str());
    RaiseIfFailed(Take(directory));
    directory->Rename(from.c_str(), to.c_str());
    if (Common::Error again = Take(directory)) {
        std::unique_ptr<i_dir::iterator> now(directory->FindEntry(to.c_str()));
        directory->ResetError();
        if (now) {
            directory->RemoveFile(aside.c_str());
        } else {
            directory->Rename(aside.c_str(), to.c_str());
        }
        directory->ResetError();
        throw again;
    }
    directory->SetAttributes(aside.c_str(), 0);
    directory->ResetError();
    directory->RemoveFile(aside.c_str());
    if (directory->Failed()) {
        directory->ResetError();
        directory->Rename(to.c_str(), from.c_str());
        directory->Rename(aside.c_str(), to.c_str());
        directory->ResetError();
        Raise(COMMON_HERE, PErr::AlreadyExists);
    }
}

void RestoreContext::CommitRename(Rename& record) {
    if (record.written == record.final_name) return;
    for (;;) {
        const Common::Error e = Answered(
            [&] { RenameReplacing(record.directory.get(), record.written, record.final_name); });
        if (!e) return;
        if ((e.Code() == PErr::RenameError || FindErrorCode(e) == 0x8007007B) &&
            record.final_name.find(u':') != std::u16string::npos) {
            for (char16_t& c : record.final_name)
                if (c == u':') c = u'_';
            if (record.final_name == record.written) return;
            continue;
        }
        if (callback_ && callback_->AddPendingReplacement(record.directory.get(), record.written,
                                                          record.final_name))
            return;
        const int32_t answer = Ask(nullptr, record.final_name, e);
        if (answer == RestoreAnswer::Retry) continue;
        if (answer == RestoreAnswer::Ignore) return;
        throw e;
    }
}

void RestoreContext::Rollback() {
    for (auto it = renames_.rbegin(); it != renames_.rend(); ++it) {
        SetDone(it->done);
        if (it->directory && it->written != it->final_name) {
            rio_dir* d = it->directory.get();
            d->SetAttributes(it->written.c_str(), 0);
            d->ResetError();
            d->RemoveFile(it->written.c_str());
            if (d->Failed()) {
                d->ResetError();
                d->RemoveDirectory(it->written.c_str());
                d->ResetError();
            }
        }
        SetDone(it->done);
    }
    renames_.clear();
}

// ---------------------------------------------------------------------------
// The restorer.

Restorer::Restorer(Version version, const Header::Slot& slot, ri_file* archive, rio_dir* target,
                   uint32_t options, RestoreCallback* callback)
    : slot_(&slot),
      grand_total_(slot.TotalSize()),
      archive_(archive),
      archive_view_(archive, &archive_lock_),
      cache_(&archive_view_),
      writers_(DefaultWriters()),
      target_(target),
      options_(options),
      callback_(callback),
      version_(version) {}

Restorer::Restorer(Version version, const Header::Slot& root, ri_file* archive, rio_dir* target,
                   uint32_t options, i_dir* selection, RestoreCallback* callback)
    : holder_(std::make_unique<Header::Slot>()),
      archive_(archive),
      archive_view_(archive, &archive_lock_),
      cache_(&archive_view_),
      writers_(DefaultWriters()),
      target_(target),
      options_(options),
      callback_(callback),
      version_(version) {
    if (selection) Select(root, *holder_, selection);
    slot_ = holder_.get();
}

Restorer::~Restorer() = default;

void Restorer::Select(const Header::Slot& from, Header::Slot& to, i_dir* selection) {
    std::unique_ptr<i_dir::iterator> it(selection->Iterate());
    for (; it && it->Succeeded(); it->Next()) {
        const std::u16string name = Text(it->GetName());
        const Header::Item* found = nullptr;
        for (const auto& child : from.Children())
            if (child->name == name) {
                found = child.get();
                break;
            }
        if (!found) continue;
        auto clone = found->Clone(found->state == ItemState::Split);
        Header::Item* made = clone.get();
        to.AddChild(std::move(clone));
        if (found->state < ItemState::Absent) grand_total_ += found->size;
        if (it->GetType() >= FileType::Directory && found->state != ItemState::Split) {
            std::unique_ptr<i_dir> sub(selection->OpenDirectoryAt(it.get()));
            if (sub) Select(*found, *made, sub.get());
            selection->ResetError();
        }
    }
}

Common::Error Restorer::Run() {
    if (!flush_) flush_ = std::make_unique<deferred_flush>();
    const Common::Error e = Answered([&] { RunItems(); });
    // An abort leaves the files written under temporary names beside the
    // ones they were to replace: they go, and the originals stay.
    if (e && e.Code() != PErr::Cancelled)
        if (RestoreContext* context = GetContext()) context->Rollback();
    Common::Error synced = flush_->Flush();
    return e ? e : synced;
}

void Restorer::RunItems() {
    auto* context = new RestoreContext(version_, target_, callback_, &grand_total_);
    SetContext(context);
    if (IsCancelled()) context->Cancel();
    if (writers_ > 0) {
        pool_ = std::make_unique<RestoreWriters>(
            archive_, &archive_lock_, writers_,
            [this](CachedFile& cache, WriteJob& job) { return WriteFile(cache, job); });
        if (!pool_->Start()) pool_.reset();
    }
    // The writers end with this run, whichever way it ends.
    struct StopWriters {
        std::unique_ptr<RestoreWriters>& pool;
        ~StopWriters() { pool.reset(); }
    } stop_writers{pool_};
    // The top folder's file system is noted before any file is written.
    if (pool_) flush_->Note(target_);
    Common::Error cancelled;
    for (const auto& child : slot_->Children()) {
        ItemJob job{child.get(), target_, u"", options_, true, true};
        try {
            RestoreItem(*context, job);
        } catch (const Common::Error& e) {
            // A cancel ends the loop; the run is then rolled back.
            if (e.Code() != PErr::Cancelled) throw;
            cancelled = e;
            break;
        }
    }
    // Every file is written (or has failed) before the commit's renames
    // and links and the folders' times.
    if (pool_) {
        pool_->Drain();
        if (!cancelled && !context->is_cancelled() && !IsCancelled()) {
            try {
                SettleFailed(*context);
            } catch (const Common::Error& e) {
                if (e.Code() != PErr::Cancelled) throw;
                cancelled = e;
            }
        } else {
            pool_->TakeFailed();
        }
        pool_.reset();
        // A cancel that came while the writers finished may have left files
        // unwritten: the run is cancelled, never reported whole.
        if (IsCancelled() && !cancelled) {
            context->Cancel();
            cancelled = Common::Error(COMMON_HERE, PErr::Cancelled);
        }
    }
    FinishRestoreRun(*context, cancelled, folder_times_);
}

bool Restorer::Handable(RestoreContext& context, const ItemJob& job, const std::u16string& written,
                        const std::u16string& target_name) const {
    const Header::Item& item = *job.item;
    // Only a folder the run made itself, where nothing is expected under
    // the name; only the local file system is written from several threads
    // at once (the volume drivers' folders are written in order).
    return pool_ && job.names && !job.existed && !job.top &&
           job.target->ClassTag() == posix_dir::Tag() && !context.Immediate() &&
           item.file_type == FileType::Regular && item.state != ItemState::Split &&
           item.link_group == 0 && written == target_name;
}

namespace {

// What a worker's restore asks: only whether the run was cancelled. Its
// failures are put to the user by the walker.
class WorkerCallback final : public backup_callback {
public:
    explicit WorkerCallback(std::function<bool()> cancelled) : cancelled_(std::move(cancelled)) {}
    void report_progress(uint64_t) override {}
    bool is_cancelled() override { return cancelled_(); }
    int32_t on_error(void*, const char16_t*) override { return RestoreAnswer::Abort; }

private:
    std::function<bool()> cancelled_;
};

}  // namespace

Common::Error Restorer::WriteFile(CachedFile& cache, WriteJob& job) {
    const Header::Item& item = *job.item;
    ReaderImpl2 reader(&cache, item.data_start, item.StoredLength());
    FileRecord record;
    if (Common::Error e = Answered([&] { ReadFileRecord(reader, record); })) return e;
    job.shown = record.name;
    RestoreContext* context = GetContext();
    WorkerCallback callback(
        [this, context] { return IsCancelled() || (context && context->is_cancelled()); });
    restore_context source;
    source.callback = &callback;
    source.flush = flush_.get();
    if (job.options & RestoreOption::SkipSecurity) source.flags |= RestoreFlag::NoOwnerAndMode;
    if (job.options & RestoreOption::RenewTimes) source.flags |= RestoreFlag::NoTimes;
    // The walker did not look: an entry there goes back to it untouched.
    const uint32_t there = job.folder->GetEntryType(job.name.c_str());
    job.folder->ResetError();
    if (there != FileType::Unknown) {
        job.found = true;
        return Common::Error();
    }
    DataReader plain(&reader);
    source.reader = &plain;
    return restore_entry(job.folder.get(), job.name.c_str(), source);
}

void Restorer::RestoreFound(RestoreContext& context, WriteJob& job) {
    const Header::Item& item = *job.item;
    std::unique_ptr<i_dir::iterator> existing(job.folder->FindEntry(job.name.c_str()));
    if (existing && existing->Failed()) existing.reset();
    job.folder->ResetError();
    if (existing) {
        const bool never = job.options & RestoreOption::Never;
        const bool older = (job.options & RestoreOption::OnlyOlder) &&
                           int64_t(item.modification_time) <= existing->GetModificationTime();
        if (never || older) return;
    }
    ItemJob again{job.item, job.folder.get(), u"", job.options, false, false};
    bool ignored = false;
    RunRestore(context, job.folder.get(), again, job.name, false, false, ignored);
}

void Restorer::Settle(RestoreContext& context, WriteJob& job) {
    if (IsCancelled() || context.is_cancelled()) Raise(COMMON_HERE, PErr::Cancelled);
    if (job.found) {
        RestoreFound(context, job);
        return;
    }
    const Common::Error& e = job.error;
    if (e.Code() == PErr::Cancelled) throw e;
    // A full target and a name the target refuses are answered by the
    // restore in order itself; anything else is put to the user first.
    const bool in_order = IsEndOfData(e) || FindErrorCode(e) == 0x8007007B;
    if (!in_order) {
        const std::u16string& shown = job.shown.empty() ? job.name : job.shown;
        const int32_t answer = context.Ask(job.folder.get(), shown, e);
        if (answer == RestoreAnswer::Abort) throw e;
        if (answer == RestoreAnswer::Ignore) return;
    }
    ItemJob again{job.item, job.folder.get(), u"", job.options, false, false};
    bool ignored = false;
    RunRestore(context, job.folder.get(), again, job.name, false, false, ignored);
}

void Restorer::SettleFailed(RestoreContext& context) {
    if (!pool_) return;
    std::vector<WriteJob> failed = pool_->TakeFailed();
    for (WriteJob& job : failed) Settle(context, job);
}

void FinishRestoreRun(RestoreContext& context, const Common::Error& error,
                      std::vector<FolderTime>& folder_times) {
    if (!context.is_cancelled() || (error && error.Code() != PErr::Cancelled)) {
        RaiseIfFailed(error);
        const Common::Error c = Answered([&] { context.Commit(); });
        if (!c) {
            for (auto it = folder_times.rbegin(); it != folder_times.rend(); ++it) {
                it->parent->SetTimes(it->name.c_str(), it->time, 0);
                it->parent->ResetError();
            }
        }
        folder_times.clear();
        RaiseIfFailed(c);
        return;
    }
    context.Rollback();
    Raise(COMMON_HERE, PErr::Cancelled);
}

void Restorer::RestoreItem(RestoreContext& context, const ItemJob& job) {
    // Files the writers could not write are put to the callback first, in
    // the walk's order as far as it goes.
    SettleFailed(context);
    const Header::Item& item = *job.item;
    if (item.state != ItemState::Unchanged && item.state != ItemState::New &&
        item.state != ItemState::Changed && item.state != ItemState::Split)
        return;
    if (!job.target) Raise(COMMON_HERE, PErr::OpenError);
    const bool folder = item.file_type >= FileType::Directory;
    const bool root = IsVolumeRoot(item.file_type);

    // The name the item gets in the target, which must stay inside it.
    std::u16string target_name = item.name;
    bool into_target = false;
    // Original locations through the mount root: a drive ("X:", exactly a
    // letter and a colon) goes back onto that drive, which must be there.
    const bool onto_drive = job.top && (job.options & RestoreOption::OriginalLocation) &&
                            item.file_type > FileType::Directory && !root &&
                            is_valid_file_name(item.name.c_str(), true) && IsMountRoot(job.target);
    if (onto_drive) {
        std::unique_ptr<i_dir::iterator> drive(job.target->FindEntry(item.name.c_str()));
        const bool there = drive && drive->Succeeded() && drive->GetType() >= FileType::Directory;
        job.target->ResetError();
        if (!there) {
            Common::Error e = MakePathError(PErr::NotFound, COMMON_HERE, item.name);
            if (context.Ask(nullptr, item.name, e) == RestoreAnswer::Ignore) return;
            throw e;
        }
    } else if (job.top && !root && target_name == u"/") {
        into_target = true;
        target_name = u".";
    } else if (item.file_type > FileType::Directory ||
               (job.top && !is_confined_entry_name(target_name.c_str()))) {
        // A volume or a name stored as a path: its cleaned display name.
        Processor::String shown = volume_display_name(
            item.name.c_str(), item.display_name.empty() ? nullptr : item.display_name.c_str(),
            nullptr);
        strip_invalid_name_characters(shown);
        target_name = std::u16string(shown.Buffer() ? shown.Buffer() : u"");
    }
    if (!into_target && !onto_drive && !is_confined_entry_name(target_name.c_str())) {
        Common::Error e = MakePathError(PErr::RenameError, COMMON_HERE, item.name);
        if (context.Ask(nullptr, item.name, e) == RestoreAnswer::Ignore) return;
        throw e;
    }
    const char16_t separator = job.target->GetSeparator();
    const std::u16string relative =
        into_target ? job.relative
                    : (job.relative.empty() ? target_name : job.relative + separator + target_name);

    std::u16string written = target_name;
    if (job.existed && !folder && item.text.empty()) written = MakeTempName(target_name);

    // A name met before in this folder: what the writers have of it is
    // written first, and this item is restored in order over it.
    bool again = false;
    if (job.names && target_name == item.name && !job.names->insert(item.name).second) {
        again = true;
        pool_->Drain();
        SettleFailed(context);
    }
    // A new plain file is looked up by the writer that writes it.
    std::unique_ptr<rio_dir> hand;
    if (!again && !into_target && !onto_drive && Handable(context, job, written, target_name)) {
        hand.reset(ReopenDirectory(job.target));
        job.target->ResetError();
    }
    const bool looked = !hand;
    std::unique_ptr<i_dir::iterator> existing;
    if (!into_target && looked) {
        existing.reset(job.target->FindEntry(target_name.c_str()));
        if (existing && existing->Failed()) existing.reset();
        job.target->ResetError();
    }

    // A volume root of the first kind names its place through its text:
    // the folder the caller resolves it to takes its children, and the
    // root's own data is not restored. The second kind is restored as it
    // is.
    std::unique_ptr<rio_dir> resolved;
    if (item.file_type == FileType::SystemSettings) {
        Common::Error e;
        std::unique_ptr<i_dir> found(context.Resolve(item.text, &e));
        RaiseIfFailed(e);
        if (found) {
            resolved.reset(dynamic_cast<rio_dir*>(found.get()));
            if (!resolved) Raise(COMMON_HERE, PErr::OpenError);
            found.release();
        }
    }

    context.StartItem(item.size);
    const uint64_t done = context.Done();
    bool linked = false;
    bool skipped = false;
    if (resolved) {
        written.clear();
    } else if (onto_drive) {
        // The drive itself is not written: only what it holds.
        written.clear();
    } else if (!into_target) {
        ItemJob here = job;
        here.relative = relative;
        const Common::Error e = Answered([&] {
            RestoreData(context, here, written, target_name, existing.get(), hand, linked, skipped);
        });
        if (e || linked || skipped) {
            // What was not looked up may be someone else's.
            if (e && looked && !existing && !written.empty()) {
                job.target->RemoveFile(written.c_str());
                job.target->ResetError();
            }
            if (linked || !e) context.FinishItem();
            context.NoteDone(done + item.size);
            RaiseIfFailed(e);
            return;
        }
        const bool keep_times =
            !(job.options & RestoreOption::RenewTimes) && item.modification_time != 0;
        if (keep_times && item.file_type != FileType::Regular &&
            item.file_type < FileType::Directory && !written.empty()) {
            // Links, FIFOs and devices have no file to take the times
            // record; a rename at commit keeps the entry's own time.
            job.target->SetTimes(written.c_str(), int64_t(item.modification_time), 0);
            job.target->ResetError();
        }
        if (keep_times && item.file_type == FileType::Directory && !existing) {
            if (rio_dir* parent = ReopenDirectory(job.target))
                folder_times_.push_back({std::unique_ptr<rio_dir>(parent), target_name,
                                         int64_t(item.modification_time)});
        }
        if (!written.empty() && written != target_name) {
            if (item.file_type > FileType::Directory) {
                target_name = written;
            } else {
                context.QueueRename(job.target, written, target_name, done);
            }
        }
    } else {
        written.clear();
    }
    context.FinishItem();
    context.NoteDone(done + item.size);

    if (item.Children().empty() || !folder || item.state == ItemState::Split) return;
    std::unique_ptr<rio_dir> sub;
    const bool sub_from_target = !resolved;
    if (resolved) {
        sub = std::move(resolved);
    } else if (into_target) {
        sub.reset(ReopenDirectory(job.target));
    } else if (onto_drive) {
        sub.reset(job.target->OpenDirectory(target_name.c_str()));
    } else {
        const std::u16string& open = written.empty() ? target_name : written;
        // Only a real folder is restored into: a link there leads elsewhere.
        if (job.target->GetEntryType(open.c_str()) != FileType::Directory) {
            job.target->ResetError();
            Common::Error refused = MakePathError(PErr::RenameError, COMMON_HERE, item.name);
            if (context.Ask(nullptr, item.name, refused) == RestoreAnswer::Ignore) return;
            throw refused;
        }
        sub.reset(job.target->OpenDirectory(open.c_str()));
        // Its entries are looked up relative to it, not by their whole
        // paths; it lives only while its items are restored.
        if (auto* local = dynamic_cast<posix_dir*>(sub.get())) local->HoldDescriptor();
    }
    if (!sub) {
        RaiseIfFailed(Take(job.target));
        Raise(COMMON_HERE, PErr::OpenError);
    }
    // A folder that may lie on another file system is noted for the final
    // sync before the writers put anything into it.
    if (pool_ && !into_target) {
        flush_->Note(sub.get());
        sub->ResetError();
    }
    // A resolved place is a folder that was there before: what it holds is
    // replaced through temporary names, like any folder that existed.
    const bool sub_existed = into_target ? job.existed : (existing != nullptr || !sub_from_target);
    std::unordered_set<std::u16string_view> names;
    for (const auto& child : item.Children()) {
        ItemJob next{child.get(),
                     sub.get(),
                     relative,
                     job.options | RestoreOption::OriginalLocation,
                     sub_existed,
                     false,
                     pool_ && !sub_existed ? &names : nullptr};
        RestoreItem(context, next);
    }
}

void Restorer::RunRestore(RestoreContext& context, rio_dir* target, const ItemJob& job,
                          const std::u16string& written, bool split, bool clear_errors,
                          bool& ignored) {
    ignored = false;
    const Header::Item& item = *job.item;
    ReaderImpl2 reader(&cache_, item.data_start, item.StoredLength());
    FileRecord record;
    ReadFileRecord(reader, record);
    context.SetName(record.name);
    const uint64_t first = reader.Position();
    restore_context source;
    source.callback = &context;
    source.flush = flush_.get();
    if (job.options & RestoreOption::SkipSecurity) source.flags |= RestoreFlag::NoOwnerAndMode;
    if (job.options & RestoreOption::RenewTimes) source.flags |= RestoreFlag::NoTimes;
    std::u16string name = written;
    for (;;) {
        if (IsCancelled()) Raise(COMMON_HERE, PErr::Cancelled);
        // A failed attempt may have left a record open.
        reader.CloseRecord();
        reader.Seek(first);
        reader.ResetError();
        DataReader plain(&reader);
        SplitReader chunks(&reader);
        source.reader = split ? static_cast<file_backup_reader*>(&chunks) : &plain;
        const Common::Error e = restore_entry(target, name.c_str(), source);
        if (!e || clear_errors) return;
        if (e.Code() == PErr::Cancelled && IsCancelled()) throw e;
        if (IsEndOfData(e) && !context.Immediate()) {
            context.SwitchToImmediate();
            continue;
        }
        if (FindErrorCode(e) == 0x8007007B && name.find(u':') != std::u16string::npos) {
            for (char16_t& c : name)
                if (c == u':') c = u'_';
            continue;
        }
        const int32_t answer = context.Ask(target, record.name, e);
        if (answer == RestoreAnswer::Abort) throw e;
        if (answer == RestoreAnswer::Ignore) {
            // Nothing of the item is there: nothing to rename or link to.
            ignored = true;
            return;
        }
    }
}

void Restorer::RestoreData(RestoreContext& context, const ItemJob& job, std::u16string& written,
                           const std::u16string& target_name, i_dir::iterator* existing,
                           std::unique_ptr<rio_dir>& hand, bool& linked, bool& skipped) {
    skipped = false;
    const Header::Item& item = *job.item;
    if (IsCancelled()) Raise(COMMON_HERE, PErr::Cancelled);
    if (hand) {
        // A failure of the writers is settled before a later item.
        WriteJob handed;
        handed.folder = std::move(hand);
        handed.name = target_name;
        handed.item = &item;
        handed.options = job.options;
        pool_->Submit(std::move(handed));
        return;
    }
    if (existing) {
        const bool never = job.options & RestoreOption::Never;
        const bool older = (job.options & RestoreOption::OnlyOlder) &&
                           int64_t(item.modification_time) <= existing->GetModificationTime();
        if (never || older) {
            written.clear();
            return;
        }
    }
    // A later link of a group becomes a link to the first at commit.
    if (item.link_group != 0 && item.file_type < FileType::Directory) {
        auto found = links_.find(item.link_group);
        if (found != links_.end()) {
            context.QueueLink(found->second, job.relative, context.Done());
            linked = true;
            return;
        }
    }
    bool ignored = false;
    if (item.file_type > FileType::Directory && !IsVolumeRoot(item.file_type)) {
        if (existing && existing->GetType() == FileType::Directory) return;
        if (!existing) {
            job.target->MakeDirectory(written.c_str(), nullptr);
            RaiseIfFailed(Take(job.target));
            return;
        }
        RunRestore(context, job.target, job, written, false, true, ignored);
    } else {
        RunRestore(context, job.target, job, written, item.state == ItemState::Split, false,
                   ignored);
    }
    if (ignored) {
        written.clear();
        skipped = true;
        return;
    }
    if (item.link_group != 0 && item.file_type < FileType::Directory)
        links_.emplace(item.link_group, job.relative);
}

}  // namespace Archive
