// A transfer buffer aligned to the sector size, as every sector transfer of
// the processors requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "resizer/backup/errors.h"

namespace resizer {

class SectorBuffer {
public:
    SectorBuffer() = default;
    // bytes aligned to the larger of alignment and 4; NotEnoughMemory when
    // it cannot be had.
    SectorBuffer(size_t bytes, size_t alignment) { Allocate(bytes, alignment); }
    ~SectorBuffer() { std::free(data_); }
    SectorBuffer(const SectorBuffer&) = delete;
    SectorBuffer& operator=(const SectorBuffer&) = delete;
    SectorBuffer(SectorBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

    // Replaces what was held; the new bytes are zero.
    void Allocate(size_t bytes, size_t alignment) {
        size_t a = alignment < 4 ? 4 : alignment;
        // posix_memalign wants a power of two that is a multiple of the
        // pointer size.
        size_t p2 = sizeof(void*);
        while (p2 < a) p2 <<= 1;
        void* p = nullptr;
        if (bytes == 0 || posix_memalign(&p, p2, bytes) != 0 || !p) throw NotEnoughMemory();
        std::memset(p, 0, bytes);
        std::free(data_);
        data_ = static_cast<uint8_t*>(p);
        size_ = bytes;
    }
    void Release() noexcept {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace resizer
