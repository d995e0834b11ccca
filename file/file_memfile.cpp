#include <string.h>

#include <new>
#include <vector>

#include "file/memory_file.h"

using namespace Processor;

namespace {

class MemoryFile final : public rio_file {
public:
    void Read(void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed() || size == 0 || position_ >= contents_.size()) return;
        uint64_t left = contents_.size() - position_;
        uint32_t n = left < size ? uint32_t(left) : size;
        memcpy(buffer, contents_.data() + position_, n);
        position_ += n;
        count = n;
    }

    void Write(const void* buffer, uint32_t size, uint32_t& count) override {
        count = 0;
        if (Failed() || size == 0 || position_ >= kMemoryFileLimit) return;
        uint64_t room = kMemoryFileLimit - position_;
        uint32_t n = room < size ? uint32_t(room) : size;
        uint64_t end = position_ + n;
        if (contents_.size() < end) contents_.resize(size_t(end), 0);
        memcpy(contents_.data() + position_, buffer, n);
        position_ = end;
        count = n;
    }

    // Any position is accepted; reads beyond the end give nothing, writes
    // there fill the gap with zeros.
    int64_t SeekSet(int64_t position) override {
        position_ = uint64_t(position);
        return int64_t(position_);
    }
    int64_t SeekCurrent(int64_t delta) override {
        position_ += uint64_t(delta);
        return int64_t(position_);
    }
    int64_t SeekEnd(int64_t delta) override {
        position_ = uint64_t(contents_.size()) + uint64_t(delta);
        return int64_t(position_);
    }

    int64_t GetSize() override { return int64_t(contents_.size()); }

    void SetSize(int64_t size) override {
        if (Failed()) return;
        if (uint64_t(size) == contents_.size()) return;
        if (size < 0 || uint64_t(size) > kMemoryFileLimit) {
            RecordError(COMMON_HERE, Err::WriteError);
            return;
        }
        contents_.resize(size_t(size), 0);
    }

private:
    std::vector<uint8_t> contents_;
    uint64_t position_ = 0;
};

}  // namespace

rio_file* create_memory_file() {
    return new (std::nothrow) MemoryFile;
}
