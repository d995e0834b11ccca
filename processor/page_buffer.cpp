#include "processor/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace Processor {

namespace {

size_t PageSize() {
    static const size_t page = [] {
        const long p = ::sysconf(_SC_PAGESIZE);
        return p > 0 ? size_t(p) : size_t(4096);
    }();
    return page;
}

size_t RoundToPages(size_t n) {
    const size_t page = PageSize();
    if (n > SIZE_MAX - page) throw std::bad_alloc();
    return (n + page - 1) / page * page;
}

// Freed mappings kept for the next buffer: mapping and unmapping each
// time cost page faults and, with many threads, interrupts to every core
// the process runs on. At most kKept bytes are kept; a kept mapping serves
// a request of at most its size and not much smaller.
constexpr size_t kKept = 16u << 20;

struct Kept {
    std::mutex mutex;
    std::vector<std::pair<uint8_t*, size_t>> mappings;
    size_t bytes = 0;
};

// Never destroyed: buffers may be freed on threads that outlive main.
Kept& TheKept() {
    static Kept* kept = new Kept;
    return *kept;
}

uint8_t* TakeMapping(size_t bytes, size_t& capacity) {
    Kept& kept = TheKept();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        size_t best = kept.mappings.size();
        for (size_t i = 0; i < kept.mappings.size(); ++i) {
            const size_t have = kept.mappings[i].second;
            if (have >= bytes && have - bytes <= bytes / 4 + 64 * 1024 &&
                (best == kept.mappings.size() || have < kept.mappings[best].second))
                best = i;
        }
        if (best < kept.mappings.size()) {
            uint8_t* p = kept.mappings[best].first;
            capacity = kept.mappings[best].second;
            kept.bytes -= capacity;
            kept.mappings[best] = kept.mappings.back();
            kept.mappings.pop_back();
            return p;
        }
    }
    void* fresh =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) throw std::bad_alloc();
    capacity = bytes;
    return static_cast<uint8_t*>(fresh);
}

void GiveMapping(uint8_t* p, size_t capacity) noexcept {
    Kept& kept = TheKept();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        if (kept.bytes + capacity <= kKept) {
            try {
                kept.mappings.emplace_back(p, capacity);
                kept.bytes += capacity;
                return;
            } catch (...) {
            }
        }
    }
    ::munmap(p, capacity);
}

}  // namespace

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_), mapped_(other.mapped_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.mapped_ = false;
}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        Clear();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        mapped_ = other.mapped_;
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
        other.mapped_ = false;
    }
    return *this;
}

void PageBuffer::Clear() noexcept {
    if (data_) {
        if (mapped_)
            GiveMapping(data_, capacity_);
        else
            std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
}

// Capacity n (a mapping: at least n, in pages, and kept when smaller);
// keeps min(n, size).
void PageBuffer::Reallocate(size_t n) {
    const size_t keep = std::min(n, size_);
    if (n == 0) {
        Clear();
        return;
    }
    if (n >= kMapped || (mapped_ && n > 0)) {
        const size_t bytes = RoundToPages(n);
        if (mapped_) {
            if (bytes == capacity_) return;
            if (bytes < capacity_) {
                // Pages never written take no memory; those written stay
                // for the mapping's next use.
                size_ = keep;
                return;
            }
            void* moved = ::mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED) throw std::bad_alloc();
            data_ = static_cast<uint8_t*>(moved);
            capacity_ = bytes;
            return;
        }
        size_t capacity = 0;
        uint8_t* fresh = TakeMapping(bytes, capacity);
        if (keep) std::memcpy(fresh, data_, keep);
        std::free(data_);
        data_ = fresh;
        capacity_ = capacity;
        mapped_ = true;
        size_ = keep;
        return;
    }
    void* grown = std::realloc(data_, n);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = n;
    size_ = keep;
}

void PageBuffer::Reserve(size_t n) {
    if (n > capacity_) Reallocate(n);
}

void PageBuffer::Resize(size_t n) {
    Reserve(n);
    size_ = n;
}

void PageBuffer::Append(const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    if (n > SIZE_MAX - size_) throw std::bad_alloc();
    const size_t at = size_;
    // Grown by halves again at least, so that many small appends copy
    // little.
    if (at + n > capacity_) Reserve(std::max(at + n, capacity_ + capacity_ / 2));
    Resize(at + n);
    std::memcpy(data_ + at, bytes, n);
}

void PageBuffer::Shrink() {
    if (size_ < capacity_) Reallocate(size_);
}

}  // namespace Processor
