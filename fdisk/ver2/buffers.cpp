/*
 * Owns heap blocks for sector I/O and hands out an aligned range inside them. The block pointer is
 * what gets freed, while the data pointer may lie further in, so the two must travel together. A
 * move empties its source, which keeps each block freed once.
 */
#include "fdisk/ver2/buffers.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "fdisk/ver2/errors.h"

namespace Fdisk {

namespace {
AlignedBuffer::AllocFn g_alloc = &std::malloc;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        Free();
        block_ = std::exchange(other.block_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ByteBuffer::~ByteBuffer() {
    Free();
}

void ByteBuffer::Free() {
    std::free(block_);
    block_ = nullptr;
    data_ = nullptr;
    size_ = 0;
}

AlignedBuffer::AlignedBuffer(size_t size, size_t alignment) {
    Allocate(size, alignment);
}

AlignedBuffer::AllocFn AlignedBuffer::SetAllocatorForTest(AllocFn fn) {
    return std::exchange(g_alloc, fn ? fn : &std::malloc);
}

void AlignedBuffer::Allocate(size_t size, size_t alignment) {
    Free();
    const bool power_of_two = alignment != 0 && (alignment & (alignment - 1)) == 0;
    // Refuses sizes for which size + alignment - 1 would wrap round to a small block.
    if (!power_of_two || size > SIZE_MAX - (alignment - 1))
        throw Fdisk::Error(COMMON_HERE, Err::AllocationFailed);
    const size_t total = size + alignment - 1;
    void* block = g_alloc(total ? total : 1);
    if (!block) throw Fdisk::Error(COMMON_HERE, Err::AllocationFailed);
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + alignment - 1) & ~(alignment - 1);
    block_ = block;
    data_ = reinterpret_cast<uint8_t*>(start);
    // With size and alignment 512, total is 1023. A block at 0x1010 starts its data at 0x1200, 496
    // bytes in, leaving 527.
    size_ = total - (start - reinterpret_cast<uintptr_t>(block));
}

}  // namespace Fdisk
