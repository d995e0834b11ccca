/*
 * Serves reads from ranges loaded ahead of time and passes the others to the wrapped stream. It
 * keeps a position of its own, so seeking moves no inner stream and each read that misses the kept
 * ranges seeks there first. Failures of the inner stream are taken over after the calls that may
 * cause them.
 */
#include "resizer/backup/tail_cache_file.h"

#include <cstring>

namespace resizer {

TailCacheFile::TailCacheFile(std::unique_ptr<ri_file> inner) : inner_(std::move(inner)) {
    TakeInner();
}

TailCacheFile::~TailCacheFile() = default;

bool TailCacheFile::TakeInner() {
    if (!inner_->Failed()) return false;
    SetError(inner_->TakeError());
    return true;
}

const std::vector<uint8_t>* TailCacheFile::Covering(uint64_t position, uint32_t size,
                                                    uint64_t& start) const {
    // The candidate is the last range starting at or before the position; neighbouring ranges are
    // not joined. With 100 bytes kept at 1000, a read of 20 at 1080 fits and one of 21 does not.
    // Comparing by subtraction avoids overflow in position + size.
    auto it = kept_.upper_bound(position);
    if (it == kept_.begin()) return nullptr;
    --it;
    start = it->first;
    if (position - start > it->second.size() || size > it->second.size() - (position - start))
        return nullptr;
    return &it->second;
}

bool TailCacheFile::Kept(uint64_t position, uint32_t size) const {
    uint64_t start = 0;
    return Covering(position, size, start) != nullptr;
}

Common::Error TailCacheFile::Keep(uint64_t position, uint32_t size) {
    if (Kept(position, size)) return Common::Error();
    if (position > uint64_t(INT64_MAX))
        return Common::MakeErrorRecord(COMMON_HERE, Processor::Err::ReadError);
    std::vector<uint8_t> bytes(size);
    // This moves the inner stream but not position_, so a Keep between two reads does not disturb
    // the reader. A failure is returned to the caller and not set on this stream.
    inner_->SeekSet(int64_t(position));
    if (!inner_->Failed()) i_file::ReadExact(inner_.get(), bytes.data(), size);
    if (inner_->Failed()) return inner_->TakeError();
    // Replaces a shorter range kept at the same start; a long enough one has already returned
    // above.
    kept_[position] = std::move(bytes);
    return Common::Error();
}

void TailCacheFile::Read(void* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    if (Failed() || position_ < 0) return;
    uint64_t start = 0;
    if (const std::vector<uint8_t>* bytes = Covering(uint64_t(position_), size, start)) {
        std::memcpy(buffer, bytes->data() + (uint64_t(position_) - start), size);
        count = size;
        position_ += size;
        return;
    }
    inner_->SeekSet(position_);
    if (TakeInner()) return;
    inner_->Read(buffer, size, count);
    // Advances by what was delivered, so a short read leaves the position just after its last
    // byte.
    position_ += count;
    TakeInner();
}

int64_t TailCacheFile::GetSize() {
    const int64_t size = inner_->GetSize();
    TakeInner();
    return size;
}

int64_t TailCacheFile::SeekSet(int64_t position) {
    return position_ = position;
}

int64_t TailCacheFile::SeekCurrent(int64_t delta) {
    return position_ += delta;
}

int64_t TailCacheFile::SeekEnd(int64_t delta) {
    position_ = GetSize() + delta;
    return position_;
}

void TailCacheFile::Control(control_message* message) {
    inner_->Control(message);
    TakeInner();
}

void TailCacheFile::LockShared(int64_t offset, int64_t length, bool wait) {
    inner_->LockShared(offset, length, wait);
    TakeInner();
}

void TailCacheFile::Unlock(int64_t offset, int64_t length) {
    inner_->Unlock(offset, length);
    TakeInner();
}

}  // namespace resizer
