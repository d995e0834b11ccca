#include "archive/clone.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "archive/errors.h"
#include "archive/errors_archive.h"
#include "archive/path_errors.h"
#include "archive/pit.h"
#include "archive/writer_async.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace {

Common::Error Damaged(uint64_t where) {
    return Common::Error(where, Processor::Err::Corrupted);
}

Common::Error Aborted(uint64_t where) {
    return MakePathError(Err::CloneAborted, where, u"");
}

}  // namespace

void CloneExtentMap::AddRaw(uint64_t offset, uint64_t length) {
    extents_.push_back(Extent{offset, int64_t(length), 0});
    normalised_ = false;
}

void CloneExtentMap::AddEntry(uint64_t offset, uint64_t size, uint64_t stored) {
    extents_.push_back(Extent{offset, int64_t(~size), stored});
    normalised_ = false;
}

void CloneExtentMap::Normalise() {
    if (normalised_) return;
    // Raw before entries at one offset, the longer raw first, so a raw
    // range is never swallowed by an entry that starts with it.
    std::sort(extents_.begin(), extents_.end(), [](const Extent& a, const Extent& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.length > b.length;
    });
    std::vector<Extent> kept;
    uint64_t end = 0;
    for (const Extent& e : extents_) {
        const bool absorbed =
            !kept.empty() &&
            (e.offset < end || (e.offset == end && kept.back().IsEntry() == e.IsEntry()));
        if (!absorbed) {
            if (!e.IsEntry() && e.length == 0) continue;
            kept.push_back(e);
            end = e.IsEntry() ? e.offset : e.offset + uint64_t(e.length);
            continue;
        }
        Extent& k = kept.back();
        if (!k.IsEntry() && !e.IsEntry() && e.offset + uint64_t(e.length) > end) {
            end = e.offset + uint64_t(e.length);
            k.length = int64_t(end - k.offset);
        } else if (k.IsEntry() && !e.IsEntry() && e.length > 0) {
            // A raw range at an entry's offset (never made by the scan):
            // keep it as raw, which copies the entry with it.
            k = e;
            end = e.offset + uint64_t(e.length);
        }
    }
    extents_ = std::move(kept);
    normalised_ = true;
}

void CloneExtentMap::Prepare() {
    Normalise();
    new_offsets_.assign(extents_.size(), kNotCopied);
}

size_t CloneExtentMap::IndexHolding(uint64_t offset) const {
    auto it = std::upper_bound(extents_.begin(), extents_.end(), offset,
                               [](uint64_t o, const Extent& e) { return o < e.offset; });
    if (it == extents_.begin()) return extents_.size();
    return size_t(it - extents_.begin()) - 1;
}

int64_t CloneExtentMap::RawLengthAt(uint64_t offset) const {
    const size_t i = IndexHolding(offset);
    if (i == extents_.size() || extents_[i].offset != offset || extents_[i].IsEntry()) return -1;
    return extents_[i].length;
}

uint64_t CloneExtentMap::TranslateRaw(uint64_t offset) const {
    const size_t i = IndexHolding(offset);
    if (i == extents_.size() || i >= new_offsets_.size()) return kNotCopied;
    const Extent& e = extents_[i];
    if (e.IsEntry() || offset - e.offset >= uint64_t(e.length)) return kNotCopied;
    if (new_offsets_[i] == kNotCopied) return kNotCopied;
    return new_offsets_[i] + (offset - e.offset);
}

uint64_t CloneExtentMap::Total() const {
    uint64_t total = 0;
    for (const Extent& e : extents_) total += e.Weight();
    return total;
}

Cloner::Cloner(Depository* depository, ri_file* source, o_file* output,
               const PasswordRecord& password, std::vector<uint32_t> selection,
               BackupCallback* callback)
    : depository_(depository),
      source_(source),
      cache_(source),
      output_(output),
      password_(password),
      selection_(std::move(selection)),
      callback_(callback) {
    if (password_.compression == 0) password_.compression = 1;
}

Cloner::~Cloner() = default;

void Cloner::RemoveNeeded(uint64_t from, uint64_t to) {
    auto first = std::lower_bound(needed_.begin(), needed_.end(), from);
    auto last = std::upper_bound(first, needed_.end(), to);
    needed_.erase(first, last);
}

bool Cloner::HasNeededIn(uint64_t from, uint64_t to) const {
    auto first = std::lower_bound(needed_.begin(), needed_.end(), from);
    return first != needed_.end() && *first <= to;
}

Cloner::Answer Cloner::Policy(Common::Error& error) {
    if (!error) return Answer::GoOn;
    if (error.Code() == Err::CloneAborted) return Answer::Stop;
    if (error.Code() == Processor::Err::Cancelled && IsCancelled()) return Answer::Stop;
    const Common::Error wrapped = MakePathError(Err::CloneFailed, COMMON_HERE, u"", error);
    const int32_t answer =
        callback_ ? callback_->OnBackupError(nullptr, nullptr, wrapped) : BackupAnswer::Abort;
    if (answer == BackupAnswer::Abort) {
        error = Aborted(COMMON_HERE);
        return Answer::Stop;
    }
    if (answer == BackupAnswer::Retry) return Answer::Retry;
    error.Reset();
    return Answer::GoOn;
}

Common::Error Cloner::Run() {
    return Answered([&] { Clone(); });
}

template <class Step, class Undo>
void Cloner::Attempt(Step&& step, Undo&& undo) {
    for (;;) {
        Common::Error e = Answered(step);
        if (e) undo();
        const Answer a = Policy(e);
        if (a == Answer::Retry) continue;
        if (a == Answer::Stop) throw e;
        return;
    }
}

void Cloner::Clone() {
    std::sort(selection_.begin(), selection_.end());
    // A pit named twice is copied once.
    selection_.erase(std::unique(selection_.begin(), selection_.end()), selection_.end());
    if (selection_.empty() || selection_.back() >= depository_->PitCount())
        throw MakePathError(Err::CloneSelection, COMMON_HERE, u"");
    pit_ends_.assign(selection_.size(), 0);
    // The end of the newest complete pit: whatever a failed append left
    // behind it is no pit.
    uint64_t end = depository_->End();
    size_t slot = selection_.size();
    for (uint32_t number = depository_->PitCount(); number-- > 0;) {
        PitImpl& pit = GetPit(number);
        const bool selected = std::binary_search(selection_.begin(), selection_.end(), number);
        // Nothing below the lowest selected pit is read unless needed.
        if (!selected && needed_.empty() && number < selection_.front()) break;
        const bool recompress = password_.compression != pit.Data().Header().compression;
        if (selected) pit_ends_[--slot] = end;
        ScanPit(pit, end, selected, recompress);
        map_.Normalise();
    }
    // An item points at data that no pit holds.
    if (!needed_.empty()) throw Damaged(COMMON_HERE);

    map_.Prepare();
    total_ = map_.Total() + 1;
    SetContext(new Slider(nullptr, callback_, &total_));
    for (uint32_t number : selection_) {
        PitImpl& pit = GetPit(number);
        Attempt([&] { WritePit(pit); }, [] {});
        output_->Flush();
        if (output_->Failed()) throw Aborted(COMMON_HERE);
        ++new_pit_;
    }
    GetContext()->SetDone(total_);
}

PitImpl& Cloner::GetPit(uint32_t number) {
    Common::Error e;
    PitImpl* pit = depository_->GetPit(number, e);
    if (!pit) throw e ? e : Damaged(COMMON_HERE);
    return *pit;
}

void Cloner::ScanPit(PitImpl& pit, uint64_t& end, bool selected, bool recompress) {
    if (end < kTrailerSize) throw Damaged(COMMON_HERE);
    uint8_t trailer[kTrailerSize];
    {
        ReaderImpl2 reader(&cache_, end - kTrailerSize, kTrailerSize);
        reader.ReadExact(trailer, kTrailerSize);
        if (reader.Failed()) throw reader.Error();
    }
    uint64_t header_position = 0;
    ReadTrailer(trailer, header_position);
    const uint64_t start = pit.Data().Header().pit_start;
    if (start > header_position || header_position > end - kTrailerSize) throw Damaged(COMMON_HERE);
    end = start;
    if (!selected && !HasNeededIn(start, header_position)) return;

    const Header::Slot& root = pit.Root();
    // A clone of a pit whose tree is damaged would lose files unseen.
    RaiseIfFailed(pit.Data().LoadError());

    std::vector<uint64_t> starts;
    bool bad = false;
    std::function<void(const Header::Slot&)> collect = [&](const Header::Slot& s) {
        for (const auto& c : s.Children()) {
            const Header::Item& item = *c;
            if (item.data_start >= start) {
                if (item.data_start >= header_position) bad = true;
                starts.push_back(item.data_start);
                const bool wanted =
                    selected || std::binary_search(needed_.begin(), needed_.end(), item.data_start);
                if (recompress && wanted)
                    map_.AddEntry(item.data_start, item.size, item.StoredLength());
            } else if (selected) {
                needed_.push_back(item.data_start);
            }
            collect(item);
        }
    };
    // Positions asked for by newer pits, held by this one.
    std::vector<uint64_t> asked;
    {
        auto first = std::lower_bound(needed_.begin(), needed_.end(), start);
        auto last = std::upper_bound(first, needed_.end(), header_position);
        asked.assign(first, last);
    }
    collect(root);
    if (bad) throw Damaged(COMMON_HERE);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // Every position a newer pit needs must start an entry of this pit.
    for (uint64_t p : asked)
        if (!std::binary_search(starts.begin(), starts.end(), p)) throw Damaged(COMMON_HERE);
    if (selected && !recompress) {
        map_.AddRaw(start, header_position - start);
    } else if (!selected && !recompress) {
        starts.push_back(header_position);
        for (uint64_t p : asked) {
            auto it = std::upper_bound(starts.begin(), starts.end(), p);
            if (it == starts.end()) throw Damaged(COMMON_HERE);
            map_.AddRaw(p, *it - p);
        }
    }
    RemoveNeeded(start, header_position);
    std::sort(needed_.begin(), needed_.end());
    needed_.erase(std::unique(needed_.begin(), needed_.end()), needed_.end());
}

void Cloner::CopyRecord(FileReader2* source, FileWriter* target) {
    Slider* slider = GetContext();
    uint64_t done = 0;
    for (;;) {
        auto block = target->GetBuffer(-1);
        if (!block) throw target->Failed() ? target->TakeError() : Damaged(COMMON_HERE);
        uint32_t n = 0;
        source->Read(block->data + block->offset, block->capacity - block->offset, n);
        // The range ending inside a record is damage too.
        if (source->Failed()) Raise(COMMON_HERE, source->ErrorCode());
        done += n;
        slider->report_progress(done);
        if (n == 0) return;
        if (IsCancelled()) Raise(COMMON_HERE, Processor::Err::Cancelled);
        block->count = n;
        target->PutBuffer(std::move(block));
        if (target->Failed()) throw target->TakeError();
    }
}

void Cloner::CopyRaw(WriterAsyncImpl& writer, size_t index, uint64_t pit_base) {
    const CloneExtentMap::Extent& extent = map_.At(index);
    // The records still in the pipeline go out first.
    if (writer.Finish()) throw Aborted(COMMON_HERE);
    FileWriter* out = writer.GetOutput();
    const uint64_t at = pit_base + out->Tell();
    if (pending_end_) *pending_end_ = at;
    pending_end_ = nullptr;
    ReaderImpl2 reader(&cache_, extent.offset, uint64_t(extent.length));
    uint64_t left = uint64_t(extent.length), done = 0;
    Common::Error e;
    while (left > 0) {
        if (IsCancelled()) {
            e = Common::Error(COMMON_HERE, Processor::Err::Cancelled);
            break;
        }
        auto block = out->GetBuffer(-1);
        if (!block) {
            e = out->Failed() ? out->TakeError() : Damaged(COMMON_HERE);
            break;
        }
        const uint32_t room = block->capacity - block->offset;
        const uint32_t want = left < room ? uint32_t(left) : room;
        uint32_t n = 0;
        reader.Read(block->data + block->offset, want, n);
        if (reader.Failed() || n != want) {
            e = reader.Failed() ? reader.Error()
                                : Common::Error(COMMON_HERE, Processor::Err::EndOfFile);
            break;
        }
        block->count = n;
        out->PutBuffer(std::move(block));
        if (out->Failed()) {
            e = out->TakeError();
            break;
        }
        left -= n;
        done += n;
        GetContext()->report_progress(done);
    }
    // Part of the range is in the new archive already: neither a retry nor
    // leaving it out can make that pit whole again.
    // A cancel stays a cancel, however much of the range went out.
    if (e && e.Code() == Processor::Err::Cancelled && IsCancelled()) throw e;
    if (e) throw done > 0 ? Aborted(COMMON_HERE) : e;
    map_.NewOffset(index) = at;
}

void Cloner::CopyEntry(WriterAsyncImpl& writer, size_t index, uint64_t pit_base) {
    const CloneExtentMap::Extent& extent = map_.At(index);
    Placed& placed = placed_[extent.offset];
    placed.start = pit_base;
    placed.end = pit_base;
    ReaderImpl2 reader(&cache_, extent.offset, extent.stored);
    uint8_t kind = 0;
    FileReader2* record = reader.OpenNextRecord(kind);
    if (!record) throw reader.Failed() ? reader.Error() : Damaged(COMMON_HERE);
    if (kind != RecordKind::File) throw Damaged(COMMON_HERE);
    std::unique_ptr<FileWriter> target;
    uint64_t* previous_end = pending_end_;
    if (previous_end) *previous_end = pit_base;
    Common::Error e = writer.OpenRecord(target, kind, &placed.start, previous_end);
    if (e) Raise(COMMON_HERE, e.Code());
    // Whatever this attempt writes, the entry before ends where it began.
    pending_end_ = nullptr;
    bool first = true;
    for (;;) {
        if (!first) {
            record = reader.OpenNextRecord(kind);
            if (!record) {
                if (reader.Failed() && reader.ErrorCode() != Processor::Err::EndOfFile)
                    throw reader.Error();
                break;
            }
            // A split file's chunks are entries of their own inside its
            // stored range; without a stored length the next file record
            // ends the entry.
            const bool chunk = kind == RecordKind::File && extent.stored > 0;
            if (kind >= RecordKind::LegacyPit && !chunk) break;
            e = writer.OpenRecord(target, kind);
            if (e) Raise(COMMON_HERE, e.Code());
        }
        first = false;
        CopyRecord(record, target.get());
        // A record whose check value is wrong fails here.
        reader.CloseRecord();
        if (reader.Failed()) throw reader.Error();
        target.reset();
    }
    pending_end_ = &placed.end;
}

void Cloner::CopyExtent(WriterAsyncImpl& writer, size_t index, uint64_t pit_base) {
    if (map_.At(index).IsEntry())
        CopyEntry(writer, index, pit_base);
    else
        CopyRaw(writer, index, pit_base);
}

bool Cloner::IsIgnored(uint64_t data_start) const {
    if (placed_.count(data_start)) return false;
    const size_t index = map_.IndexHolding(data_start);
    if (!ignored_.count(index)) return false;
    const CloneExtentMap::Extent& e = map_.At(index);
    return e.IsEntry() ? e.offset == data_start : data_start - e.offset < uint64_t(e.length);
}

void Cloner::CopyItem(const Header::Item& from, std::unique_ptr<Header::Item>& out) {
    out.reset();
    if (IsIgnored(from.data_start)) return;
    auto copy = from.Clone(false);
    auto found = placed_.find(from.data_start);
    if (found != placed_.end()) {
        copy->MoveDataStart(found->second.start);
        // Written again, the entry's records have a length of their own.
        copy->SetStoredLength(
            found->second.end > found->second.start ? found->second.end - found->second.start : 0);
    } else {
        const uint64_t to = map_.TranslateRaw(from.data_start);
        if (to == CloneExtentMap::kNotCopied) throw Damaged(COMMON_HERE);
        copy->MoveDataStart(to);
    }
    for (const auto& c : from.Children()) {
        std::unique_ptr<Header::Item> child;
        CopyItem(*c, child);
        if (child) copy->AddChild(std::move(child));
    }
    out = std::move(copy);
}

void Cloner::CopyTree(const Header::Slot& from, Header::Slot& to) {
    for (const auto& c : from.Children()) {
        std::unique_ptr<Header::Item> copy;
        Attempt([&] { CopyItem(*c, copy); }, [] {});
        if (copy) to.AddChild(std::move(copy));
    }
}

void Cloner::WritePit(PitImpl& pit) {
    const uint64_t pit_base = written_;
    auto writer = CreateWriter(output_, DeflateLevel(password_.compression));
    Slider* slider = GetContext();
    pending_end_ = nullptr;
    const uint64_t pit_end = pit_ends_[new_pit_];
    size_t index = cursor_;
    for (; index < map_.Count() && map_.At(index).offset < pit_end; ++index) {
        const uint64_t offset = map_.At(index).offset;
        slider->StartItem(map_.At(index).Weight());
        Attempt([&] { CopyExtent(*writer, index, pit_base); },
                [&] {
                    // The attempt's positions are filled in before they are
                    // dropped or written anew.
                    if (writer->Finish()) throw Aborted(COMMON_HERE);
                    placed_.erase(offset);
                });
        if (map_.NewOffset(index) == CloneExtentMap::kNotCopied && !placed_.count(offset))
            ignored_.insert(index);
        slider->FinishItem();
    }
    if (writer->Finish()) throw Aborted(COMMON_HERE);
    FileWriter* out = writer->GetOutput();
    if (pending_end_) *pending_end_ = pit_base + out->Tell();
    pending_end_ = nullptr;

    const PitHeader& source = pit.Data().Header();
    std::unique_ptr<PitData> copy;
    Attempt(
        [&] {
            PitHeader header(source.comment, password_.password, 0, pit_base, new_pit_,
                             source.backup_kind, password_.compression);
            header.creation_time = source.creation_time;
            copy = std::make_unique<PitData>(std::move(header));
            CopyTree(pit.Root(), copy->Root());
        },
        [] {});
    uint64_t header_position = 0;
    Common::Error e;
    if (!copy->WriteHeaderSection(*writer, out, pit_base, header_position, e, false))
        throw Aborted(COMMON_HERE);
    if (writer->Finish()) throw Aborted(COMMON_HERE);
    if (Answered([&] { WriteTrailer(out, header_position); })) throw Aborted(COMMON_HERE);
    written_ = pit_base + out->Tell();
    writer.reset();
    if (output_->Failed()) throw Aborted(COMMON_HERE);
    cursor_ = index;
}

std::unique_ptr<Activity> CreatePitCopy(Essence& source, o_file* output,
                                        const PasswordRecord& password,
                                        const std::vector<uint32_t>& pits,
                                        BackupCallback* callback) {
    std::vector<uint32_t> numbers;
    numbers.reserve(pits.size());
    // 0 names no pit: it wraps to a number no archive has.
    for (uint32_t p : pits) numbers.push_back(p - 1);
    return source.CreateCloner(output, password, numbers, callback);
}

}  // namespace Archive
