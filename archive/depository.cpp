#include "archive/depository.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "archive/errors.h"
#include "archive/errors_archive.h"
#include "archive/path_errors.h"
#include "archive/pit.h"
#include "archive/shared_view.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"
#include "processor/plain_thread.h"

namespace Archive {

namespace B = Processor::Bytes;
namespace PErr = Processor::Err;

namespace {

Common::Error Damaged(uint64_t where) {
    return Common::Error(where, PErr::Corrupted);
}

// Reads exactly n bytes at offset; raises the file's error (taken from
// it) or 0x40002 when the file ends first.
void ReadAt(ri_file* file, uint64_t offset, uint8_t* out, uint32_t n) {
    file->SeekSet(int64_t(offset));
    uint32_t got = 0;
    while (file->Succeeded() && got < n) {
        uint32_t k = 0;
        file->Read(out + got, n - got, k);
        if (k == 0) break;
        got += k;
    }
    if (file->Failed()) throw file->TakeError();
    if (got != n) Raise(COMMON_HERE, PErr::EndOfFile);
}

}  // namespace

Depository::Depository(ri_file* archive, Common::Error& error) : file_(archive), cache_(archive) {
    AnsweredInto(error, [&] { Open(); });
}

void Depository::Open() {
    const int64_t size = file_->GetSize();
    if (file_->Failed()) throw file_->TakeError();
    if (size < int64_t(kTrailerSize)) return;
    uint8_t magic[4];
    ReadAt(file_, uint64_t(size) - 4, magic, 4);
    uint64_t trailer_end = uint64_t(size);
    if (B::GetLe32(magic) != kTrailerMagic) {
        trailer_end = FindLastGoodTrailer(uint64_t(size));
        if (trailer_end == 0) return;  // not an archive, or no pit survived
    }
    ReadSection(trailer_end);
    end_ = trailer_end;
    newest_ = pits_.back().get();
}

Depository::~Depository() = default;

uint32_t Depository::PitCount() const {
    return newest_ ? newest_->GetPitNumber() + 1 : 0;
}

bool Depository::CheckPassword(const std::u16string& password) const {
    return !newest_ || Archive::CheckPassword(newest_->Data().Header(), password);
}

void Depository::ReadSection(uint64_t trailer_end) {
    cache_.ResetError();  // an earlier failed read is not this one's
    if (trailer_end < kTrailerSize) throw Damaged(COMMON_HERE);
    const uint64_t trailer_start = trailer_end - kTrailerSize;
    uint8_t trailer[kTrailerSize];
    ReadAt(file_, trailer_start, trailer, kTrailerSize);
    uint64_t header_position = 0;
    ReadTrailer(trailer, header_position);
    if (header_position >= trailer_start) throw Damaged(COMMON_HERE);
    ReaderImpl2 reader(&cache_, header_position, trailer_start - header_position);
    int read = 0;
    // The error that ended the section: raised only when no pit was read.
    Common::Error error;
    for (;;) {
        std::unique_ptr<PitData> pit = PitData::Read(reader, error);
        if (!pit) break;
        const PitHeader& h = pit->Header();
        // Every pit lies before the one read last and has a lower number.
        bool in_order = h.pit_start <= header_position;
        if (!pits_.empty()) {
            const PitHeader& front = pits_.front()->Data().Header();
            in_order = in_order && h.pit_number < front.pit_number && h.pit_start < front.pit_start;
        }
        if (!in_order) {
            error = Damaged(COMMON_HERE);
            break;
        }
        const bool copies_follow = !(h.version < Version{1, 2});
        pits_.push_front(std::make_unique<PitImpl>(std::move(pit), this));
        ++read;
        if (!copies_follow) break;
    }
    if (read == 0) throw error;
}

void Depository::LoadDownTo(uint32_t number) {
    for (;;) {
        if (pits_.empty()) throw Damaged(COMMON_HERE);
        const PitHeader& front = pits_.front()->Data().Header();
        if (front.pit_number <= number) return;
        // The section that ends just before the oldest pit loaded so far.
        ReadSection(front.pit_start);
    }
}

PitImpl* Depository::GetPit(uint32_t number, Common::Error& error) {
    PitImpl* found = nullptr;
    AnsweredInto(error, [&] { found = &FindPit(number); });
    return found;
}

PitImpl& Depository::FindPit(uint32_t number) {
    if (pits_.empty()) throw MakePathError(Err::NoPit, COMMON_HERE, u"");
    // A failure to load older sections is only the cause of a pit not found.
    Common::Error load_error;
    if (number < pits_.front()->GetPitNumber()) load_error = Answered([&] { LoadDownTo(number); });
    for (auto& pit : pits_) {
        if (pit->GetPitNumber() == number) return *pit;
        if (pit->GetPitNumber() > number) break;
    }
    throw MakePathError(Err::PitNotFound, COMMON_HERE, u"", load_error);
}

void Depository::Headers(std::vector<PitHeader>& out) {
    out.clear();
    if (!pits_.empty() && pits_.front()->GetPitNumber() != 0) LoadDownTo(0);
    for (auto& pit : pits_) out.push_back(pit->Data().Header());
}

std::unique_ptr<i_file> Depository::OpenItem(const Header::Item& item, Common::Error& error) {
    return OpenStoredFile(file_, item, error);
}

bool Depository::SectionEndsAt(uint64_t header_position, uint64_t trailer_start) {
    ReaderImpl2 reader(&cache_, header_position, trailer_start - header_position);
    uint8_t kind = 0;
    bool first = true;
    while (FileReader2* record = reader.OpenNextRecord(kind)) {
        if (first && kind != RecordKind::PitHeader && kind != RecordKind::LegacyPit) return false;
        if (kind < RecordKind::LegacyPit) return false;
        first = false;
        record->SkipToEnd();
        reader.CloseRecord();
        if (reader.Failed()) return false;
        if (kind == RecordKind::End || kind == RecordKind::LegacyPit)
            return reader.Position() == trailer_start;
    }
    return false;
}

uint64_t Depository::FindLastGoodTrailer(uint64_t size) {
    constexpr uint32_t kStep = 1u << 20;
    std::vector<uint8_t> window(kStep + kTrailerSize);
    uint64_t end = size;  // the window covers [end - n, end)
    while (end >= kTrailerSize) {
        const uint64_t start = end > kStep + kTrailerSize ? end - kStep - kTrailerSize : 0;
        const uint32_t n = uint32_t(end - start);
        // A window that cannot be read ends the search.
        if (Answered([&] { ReadAt(file_, start, window.data(), n); })) return 0;
        for (uint32_t at = n - 4; at >= 8; --at) {
            if (B::GetLe32(&window[at]) != kTrailerMagic) continue;
            const uint64_t trailer_start = start + at - 8;
            const uint64_t header_position = B::GetLe64(&window[at - 8]);
            if (header_position < trailer_start && SectionEndsAt(header_position, trailer_start)) {
                cache_.ResetError();
                return trailer_start + kTrailerSize;
            }
            cache_.ResetError();
        }
        if (start == 0) break;
        end = start + kTrailerSize;  // the next window overlaps by a trailer
    }
    return 0;
}

namespace {

// A trailer names where its header section begins, and every reader
// starts there: a trailer whose magic or position is damaged leaves an
// archive that cannot be opened although every record is sound. The check
// keeps where the section's first header record began and holds each
// trailer against it.
class SectionStart {
public:
    void Record(uint8_t kind, uint64_t at) {
        if ((kind == RecordKind::PitHeader || kind == RecordKind::LegacyPit) && !known_) {
            start_ = at;
            known_ = true;
        }
    }
    void Trailer(ri_file* file, uint64_t at) {
        uint8_t bytes[kTrailerSize];
        ReadAt(file, at, bytes, kTrailerSize);
        uint64_t header_position = 0;
        ReadTrailer(bytes, header_position);
        if (!known_ || header_position != start_) throw Damaged(COMMON_HERE);
        known_ = false;
    }

private:
    uint64_t start_ = 0;
    bool known_ = false;
};

// Checks the records from start on, each pit's end record followed by its
// trailer, until the position reaches end; at says where it stopped and
// after_trailer whether that was right behind a trailer.
void CheckRange(ri_file* file, uint64_t start, uint64_t end, uint64_t size,
                std::vector<uint8_t>& block, const std::atomic<bool>& stop, uint64_t& at,
                bool& after_trailer) {
    CachedFile cache(file);
    ReaderImpl2 reader(&cache, start, 0);
    after_trailer = false;
    SectionStart section;
    while (reader.Position() < end) {
        uint8_t kind = 0;
        const uint64_t record_start = reader.Position();
        FileReader2* record = reader.OpenNextRecord(kind);
        if (!record) throw reader.Failed() ? reader.Error() : Damaged(COMMON_HERE);
        if (record->Failed()) throw record->Error();
        section.Record(kind, record_start);
        for (;;) {
            uint32_t n = 0;
            record->Read(block.data(), uint32_t(block.size()), n);
            if (record->Failed()) {
                if (record->ErrorCode() == PErr::EndOfFile) throw Damaged(COMMON_HERE);
                throw record->Error();
            }
            if (stop) Raise(COMMON_HERE, PErr::Cancelled);
            if (n == 0) break;
        }
        reader.CloseRecord();
        if (reader.Failed()) throw reader.Error();
        after_trailer = false;
        if (kind == RecordKind::End || kind == RecordKind::LegacyPit) {
            if (reader.Position() + kTrailerSize > size) throw Damaged(COMMON_HERE);
            section.Trailer(file, reader.Position());
            reader.Seek(reader.Position() + kTrailerSize);
            after_trailer = true;
        }
    }
    at = reader.Position();
}

// Where records begin, as the pits' item trees say: the places where the
// check can be cut into spans for its workers. Only hints: nothing read
// here is trusted.
std::vector<uint64_t> RecordStarts(ri_file* file, uint64_t size) {
    std::vector<uint64_t> starts;
    Common::Error error;
    Depository depository(file, error);
    if (error || !depository.HasPit()) return starts;
    std::vector<const Header::Item*> stack;
    for (uint32_t n = 0; n < depository.PitCount(); ++n) {
        PitImpl* pit = depository.GetPit(n, error);
        if (!pit) continue;
        for (const auto& child : pit->Root().Children()) stack.push_back(child.get());
        while (!stack.empty()) {
            const Header::Item* item = stack.back();
            stack.pop_back();
            if (item->data_start > 0 && item->data_start < size) starts.push_back(item->data_start);
            for (const auto& child : item->Children()) stack.push_back(child.get());
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

struct Span {
    uint64_t start = 0, end = 0;
    uint64_t at = 0;
    bool after_trailer = false;
    bool done = false;
    Common::Error error;
};

struct ParallelCheck {
    ri_file* file;
    uint64_t size;
    std::mutex file_lock;
    std::vector<Span> spans;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
    uint64_t done_bytes = 0;

    static uint32_t Main(void* self) {
        static_cast<ParallelCheck*>(self)->Work();
        return 0;
    }
    void Work() {
        SharedView view(file, &file_lock);
        std::vector<uint8_t> block(0x40000);
        for (;;) {
            const size_t i = next++;
            if (i >= spans.size()) return;
            Span& p = spans[i];
            // A span's failure is kept with it for the run to judge.
            if (!stop)
                p.error = Answered([&] {
                    CheckRange(&view, p.start, p.end, size, block, stop, p.at, p.after_trailer);
                });
            // The first failure ends the others: the whole check is run again
            // in order to name it.
            if (p.error) stop = true;
            std::lock_guard<std::mutex> guard(mutex);
            p.done = true;
            ++done;
            done_bytes += p.end - p.start;
            finished.notify_all();
        }
    }
};

}  // namespace

// The spans between record starts that the item trees name are checked on
// every processor; the check holds when each span ends exactly where the
// next begins and the last one behind a trailer at the end of the file,
// which is exactly the walk of one reader through the whole file. Anything
// else (a damaged tree, a wrong position, a damaged record) is decided by
// that one walk, which also names the first damage.
Common::Error Verifier::Run() {
    return Answered([&] { Check(); });
}

void Verifier::Check() {
    file_->SeekSet(0);
    const int64_t size = file_->GetSize();
    if (file_->Failed()) throw file_->TakeError();
    size_ = uint64_t(size);
    SetContext(new Slider(nullptr, sink_, &size_));
    Slider& slider = *GetContext();
    if (size_ <= 4) throw Damaged(COMMON_HERE);
    uint8_t magic[4];
    ReadAt(file_, size_ - 4, magic, 4);
    if (B::GetLe32(magic) != kTrailerMagic) throw Damaged(COMMON_HERE);

    const uint32_t workers = std::max(1u, Processor::Plain::ProcessorCount());
    const std::vector<uint64_t> starts =
        workers > 1 ? RecordStarts(file_, size_) : std::vector<uint64_t>();
    // Spans large enough that a worker's set-up does not count, small
    // enough that every worker gets several.
    const uint64_t span = std::max<uint64_t>(4u << 20, size_ / (uint64_t(workers) * 8));
    ParallelCheck check;
    check.file = file_;
    check.size = size_;
    uint64_t from = 0;
    for (uint64_t at : starts) {
        if (at - from < span) continue;
        check.spans.emplace_back();
        check.spans.back().start = from;
        check.spans.back().end = at;
        from = at;
    }
    check.spans.emplace_back();
    check.spans.back().start = from;
    check.spans.back().end = size_;
    if (check.spans.size() > 1) {
        std::vector<Processor::Plain::ThreadHandle> threads;
        const size_t wanted = std::min<size_t>(workers, check.spans.size());
        for (size_t i = 0; i < wanted; ++i) {
            Processor::Plain::ThreadHandle thread = nullptr;
            if (!Processor::Plain::Thread::Start(&thread, &ParallelCheck::Main, &check)) break;
            threads.push_back(thread);
        }
        if (threads.empty()) check.Work();
        {
            std::unique_lock<std::mutex> lock(check.mutex);
            while (check.done < check.spans.size()) {
                check.finished.wait_for(lock, std::chrono::milliseconds(100));
                slider.SetDone(check.done_bytes);
                if (IsCancelled()) check.stop = true;
            }
        }
        for (Processor::Plain::ThreadHandle thread : threads) {
            Processor::Plain::Thread::Join(thread);
            Processor::Plain::Thread::Release(thread);
        }
        if (IsCancelled()) Raise(COMMON_HERE, PErr::Cancelled);
        bool whole = true;
        for (size_t i = 0; i < check.spans.size() && whole; ++i) {
            const Span& p = check.spans[i];
            whole = !p.error && p.at == p.end;
        }
        whole = whole && check.spans.back().after_trailer;
        if (whole) {
            slider.SetDone(size_);
            return;
        }
        slider.SetDone(0);
    }
    CheckInOrder(slider);
}

void Verifier::CheckInOrder(Slider& slider) {
    std::vector<uint8_t> block(0xFA000);
    CachedFile cache(file_);
    ReaderImpl2 reader(&cache, 0, 0);
    SectionStart section;
    while (reader.Position() < size_) {
        uint8_t kind = 0;
        do {
            const uint64_t record_start = reader.Position();
            FileReader2* record = reader.OpenNextRecord(kind);
            if (!record) throw reader.Failed() ? reader.Error() : Damaged(COMMON_HERE);
            if (record->Failed()) throw record->Error();
            section.Record(kind, record_start);
            if (IsCancelled()) Raise(COMMON_HERE, PErr::Cancelled);
            for (;;) {
                uint32_t n = 0;
                record->Read(block.data(), uint32_t(block.size()), n);
                slider.SetDone(reader.Position());
                if (record->Failed()) {
                    if (record->ErrorCode() == PErr::EndOfFile) throw Damaged(COMMON_HERE);
                    throw record->Error();
                }
                if (IsCancelled()) Raise(COMMON_HERE, PErr::Cancelled);
                if (n == 0) break;
            }
            reader.CloseRecord();
            if (reader.Failed()) throw reader.Error();
        } while (kind != RecordKind::End && kind != RecordKind::LegacyPit);
        if (reader.Position() + kTrailerSize > size_) throw Damaged(COMMON_HERE);
        section.Trailer(file_, reader.Position());
        reader.Seek(reader.Position() + kTrailerSize);
        slider.SetDone(reader.Position());
    }
    if (reader.Position() != size_) throw Damaged(COMMON_HERE);
}

}  // namespace Archive
