#include "archive/depository.h"

#include <vector>

#include "archive/errors_archive.h"
#include "archive/path_errors.h"
#include "archive/pit.h"
#include "processor/byte_order.h"
#include "processor/errors_runtime.h"

namespace Archive {

namespace B = Processor::Bytes;
namespace PErr = Processor::Err;

namespace {

Common::Error Damaged(uint64_t where) {
    return Common::Error(where, PErr::Corrupted);
}

// Reads exactly n bytes at offset; false with the file's error taken.
bool ReadAt(ri_file* file, uint64_t offset, uint8_t* out, uint32_t n, Common::Error& error) {
    file->SeekSet(int64_t(offset));
    uint32_t got = 0;
    while (file->Succeeded() && got < n) {
        uint32_t k = 0;
        file->Read(out + got, n - got, k);
        if (k == 0) break;
        got += k;
    }
    if (file->Failed()) {
        error = file->TakeError();
        return false;
    }
    if (got != n) {
        error = Common::Error(COMMON_HERE, PErr::EndOfFile);
        return false;
    }
    return true;
}

}  // namespace

Depository::Depository(ri_file* archive, Common::Error& error) : file_(archive), cache_(archive) {
    error.Reset();
    const int64_t size = file_->GetSize();
    if (file_->Failed()) {
        error = file_->TakeError();
        return;
    }
    if (size < int64_t(kTrailerSize)) return;
    uint8_t magic[4];
    if (!ReadAt(file_, uint64_t(size) - 4, magic, 4, error)) return;
    uint64_t trailer_end = uint64_t(size);
    if (B::GetLe32(magic) != kTrailerMagic) {
        trailer_end = FindLastGoodTrailer(uint64_t(size));
        if (trailer_end == 0) return;  // not an archive, or no pit survived
    }
    if (!ReadSection(trailer_end, error)) return;
    error.Reset();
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

bool Depository::ReadSection(uint64_t trailer_end, Common::Error& error) {
    cache_.ResetError();  // an earlier failed read is not this one's
    if (trailer_end < kTrailerSize) {
        error = Damaged(COMMON_HERE);
        return false;
    }
    const uint64_t trailer_start = trailer_end - kTrailerSize;
    uint8_t trailer[kTrailerSize];
    if (!ReadAt(file_, trailer_start, trailer, kTrailerSize, error)) return false;
    uint64_t header_position = 0;
    error = ReadTrailer(trailer, header_position);
    if (error) return false;
    if (header_position >= trailer_start) {
        error = Damaged(COMMON_HERE);
        return false;
    }
    ReaderImpl2 reader(&cache_, header_position, trailer_start - header_position);
    int read = 0;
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
    return read > 0;
}

bool Depository::LoadDownTo(uint32_t number, Common::Error& error) {
    for (;;) {
        if (pits_.empty()) return false;
        const PitHeader& front = pits_.front()->Data().Header();
        if (front.pit_number <= number) return true;
        // The section that ends just before the oldest pit loaded so far.
        if (!ReadSection(front.pit_start, error)) return false;
        error.Reset();
    }
}

PitImpl* Depository::GetPit(uint32_t number, Common::Error& error) {
    error.Reset();
    if (pits_.empty()) {
        error = MakePathError(Err::NoPit, COMMON_HERE, u"");
        return nullptr;
    }
    Common::Error load_error;
    if (number < pits_.front()->GetPitNumber()) LoadDownTo(number, load_error);
    for (auto& pit : pits_) {
        if (pit->GetPitNumber() == number) return pit.get();
        if (pit->GetPitNumber() > number) break;
    }
    error = MakePathError(Err::PitNotFound, COMMON_HERE, u"", load_error);
    return nullptr;
}

Common::Error Depository::Headers(std::vector<PitHeader>& out) {
    out.clear();
    Common::Error error;
    if (!pits_.empty() && pits_.front()->GetPitNumber() != 0 && !LoadDownTo(0, error))
        return error ? error : Damaged(COMMON_HERE);
    for (auto& pit : pits_) out.push_back(pit->Data().Header());
    return Common::Error();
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
        Common::Error e;
        if (!ReadAt(file_, start, window.data(), n, e)) return 0;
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

Common::Error Verifier::Run() {
    file_->SeekSet(0);
    const int64_t size = file_->GetSize();
    if (file_->Failed()) return file_->TakeError();
    size_ = uint64_t(size);
    SetContext(new Slider(nullptr, sink_, &size_));
    Slider& slider = *GetContext();
    if (size_ <= 4) return Damaged(COMMON_HERE);
    uint8_t magic[4];
    Common::Error e;
    if (!ReadAt(file_, size_ - 4, magic, 4, e)) return e;
    if (B::GetLe32(magic) != kTrailerMagic) return Damaged(COMMON_HERE);
    std::vector<uint8_t> block(0xFA000);
    CachedFile cache(file_);
    ReaderImpl2 reader(&cache, 0, 0);
    while (reader.Position() < size_) {
        uint8_t kind = 0;
        do {
            FileReader2* record = reader.OpenNextRecord(kind);
            if (!record) return reader.Failed() ? reader.Error() : Damaged(COMMON_HERE);
            if (record->Failed()) return record->Error();
            if (IsCancelled()) return Common::Error(COMMON_HERE, PErr::Cancelled);
            for (;;) {
                uint32_t n = 0;
                record->Read(block.data(), uint32_t(block.size()), n);
                slider.SetDone(reader.Position());
                if (record->Failed()) {
                    if (record->ErrorCode() == PErr::EndOfFile) return Damaged(COMMON_HERE);
                    return record->Error();
                }
                if (IsCancelled()) return Common::Error(COMMON_HERE, PErr::Cancelled);
                if (n == 0) break;
            }
            reader.CloseRecord();
            if (reader.Failed()) return reader.Error();
        } while (kind != RecordKind::End && kind != RecordKind::LegacyPit);
        if (reader.Position() + kTrailerSize > size_) return Damaged(COMMON_HERE);
        reader.Seek(reader.Position() + kTrailerSize);
        slider.SetDone(reader.Position());
    }
    return reader.Position() == size_ ? Common::Error() : Damaged(COMMON_HERE);
}

}  // namespace Archive
