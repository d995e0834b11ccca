#include "migrend/impl/memory_copy.h"

#include <algorithm>
#include <cstring>

#include "processor/error.h"
#include "processor/errors_runtime.h"

namespace Migrend {

void Serial2RandomThunkFile::Read(void* buffer, uint32_t size, uint32_t& count) {
    const uint64_t left = bytes_.size() - position_;
    count = uint32_t(std::min<uint64_t>(size, left));
    if (count) std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
}

int64_t Serial2RandomThunkFile::SeekSet(int64_t position) {
    position_ = position <= 0 ? 0 : std::min<uint64_t>(uint64_t(position), bytes_.size());
    return int64_t(position_);
}

int64_t Serial2RandomThunkFile::SeekCurrent(int64_t delta) {
    if (delta >= 0) {
        position_ += std::min<uint64_t>(uint64_t(delta), bytes_.size() - position_);
    } else {
        // The magnitude of the most negative offset does not fit int64_t.
        const uint64_t back = uint64_t(-(delta + 1)) + 1;
        position_ = back >= position_ ? 0 : position_ - back;
    }
    return int64_t(position_);
}

int64_t Serial2RandomThunkFile::SeekEnd(int64_t delta) {
    const uint64_t size = bytes_.size();
    position_ = delta <= 0 ? size : (uint64_t(delta) >= size ? 0 : size - uint64_t(delta));
    return int64_t(position_);
}

std::unique_ptr<ri_file> MakeRandomAccessCopy(si_file* source) {
    if (!source) throw Common::Error(COMMON_HERE, Processor::Err::OpenError);
    const int64_t size = source->GetSize();
    if (source->Failed()) throw source->Error();
    if (size < 0 || uint64_t(size) > kMemoryCopyLimit)
        throw Common::Error(COMMON_HERE, Processor::Err::NotSupported,
                            "the stream is too large to be held in memory");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    uint64_t done = 0;
    // To the end, whatever the size said, but never past the limit.
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= kMemoryCopyLimit + 1) break;
            bytes.resize(size_t(std::min<uint64_t>(bytes.size() + 65536, kMemoryCopyLimit + 1)));
        }
        uint32_t count = 0;
        const uint64_t want = std::min<uint64_t>(bytes.size() - done, 1u << 20);
        source->Read(bytes.data() + done, uint32_t(want), count);
        if (source->Failed()) throw source->Error();
        if (count == 0) break;
        done += count;
    }
    if (done > kMemoryCopyLimit)
        throw Common::Error(COMMON_HERE, Processor::Err::NotSupported,
                            "the stream is too large to be held in memory");
    if (done < uint64_t(size)) throw Common::Error(COMMON_HERE, Processor::Err::EndOfFile);
    bytes.resize(size_t(done));
    return std::make_unique<Serial2RandomThunkFile>(std::move(bytes));
}

}  // namespace Migrend
