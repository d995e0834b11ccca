// Byte buffers for sector I/O. An aligned buffer starts its usable bytes on
// a multiple of a power-of-two alignment, for devices that need aligned
// transfers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Fdisk {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    virtual ~ByteBuffer();

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    bool Empty() const { return block_ == nullptr; }

    // Gives the block back; the buffer is then empty.
    void Free();

protected:
    void* block_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

class AlignedBuffer : public ByteBuffer {
public:
    AlignedBuffer() = default;
    // Throws Fdisk::Error AllocationFailed, as Allocate.
    AlignedBuffer(size_t size, size_t alignment);
    AlignedBuffer(AlignedBuffer&&) noexcept = default;
    AlignedBuffer& operator=(AlignedBuffer&&) noexcept = default;
    ~AlignedBuffer() override = default;

    // Gives back any block held, then takes size + alignment - 1 bytes and
    // starts the usable bytes at the first multiple of the alignment. The
    // usable size is never less than size. A refused allocation, a size that
    // overflows or an alignment that is not a power of two throws
    // Fdisk::Error AllocationFailed and leaves the buffer empty.
    void Allocate(size_t size, size_t alignment);

    // The heap allocator used by Allocate; tests replace it to see a refusal.
    using AllocFn = void* (*)(size_t);
    static AllocFn SetAllocatorForTest(AllocFn fn);
};

}  // namespace Fdisk
