// A transfer buffer aligned to the sector size, as every sector transfer of
// the processors requires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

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
    SectorBuffer& operator=(SectorBuffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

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

// Buffers reused for a whole transfer: a job takes one, and gives it back
// when it is done with it, so that a transfer holds only as many as it has
// in flight at once (bounded by its queues) and the allocator never sees one
// buffer made and freed per chunk (freed blocks that glibc keeps in its
// per-thread arenas grow the process far beyond what it uses). Safe to
// share between threads.
template <class Buffer>
class BufferPool {
public:
    BufferPool() = default;
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A free buffer of the pool (its bytes are whatever its last user left),
    // or a new one from make() when none is free.
    template <class Make>
    Buffer Take(Make make) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                Buffer b = std::move(free_.back());
                free_.pop_back();
                return b;
            }
            ++made_;
        }
        return make();
    }
    // Keeps the buffer for the next Take (drops it when the list cannot
    // grow).
    void Give(Buffer&& b) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            free_.push_back(std::move(b));
        } catch (...) {
        }
    }
    // Buffers made so far: the most that were in use at once.
    size_t Made() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return made_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Buffer> free_;
    size_t made_ = 0;
};

}  // namespace resizer
