// A growable byte buffer for the large, short-lived buffers of the worker
// pipelines (the file archive's segments and their compressed output, file
// contents read ahead).
//
// A buffer of at least kMapped bytes lives in pages mapped for it alone,
// grown in place where the system can. Freed, its mapping is kept for the
// next such buffer of about its size (at most 16 MiB of them in all, the
// rest given back to the system at once); shrunk, it keeps its pages
// (those never written take no memory). Through the C allocator such
// buffers stay with the freeing thread's arena, and each large block freed
// makes the allocator keep larger ones from then on: with a dozen workers
// the process grew by several times what it held. Smaller buffers use the
// C allocator as before.
//
// Out of memory: the growing calls throw std::bad_alloc, as a vector does.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Processor {

class PageBuffer {
public:
    static constexpr size_t kMapped = 64 * 1024;

    PageBuffer() = default;
    ~PageBuffer() { Clear(); }
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    uint8_t* begin() noexcept { return data_; }
    uint8_t* end() noexcept { return data_ + size_; }
    const uint8_t* begin() const noexcept { return data_; }
    const uint8_t* end() const noexcept { return data_ + size_; }

    // Room for n bytes in all; the contents stay.
    void Reserve(size_t n);
    // n bytes; the first min(n, size) stay, new ones are undefined.
    void Resize(size_t n);
    void Append(const uint8_t* bytes, size_t n);
    // Gives back what lies beyond the size (a mapped buffer keeps its
    // pages: unwritten ones cost nothing, written ones serve again).
    void Shrink();
    // Frees everything.
    void Clear() noexcept;

private:
    void Reallocate(size_t n);

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace Processor
