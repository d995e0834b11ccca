/*
 * Allocates memory aligned to 4096 bytes and releases it through a deleter that calls std::free,
 * the counterpart of std::aligned_alloc.
 */
#include "fdisk/ver2/applept/sector_buffer.h"

#include <cstdlib>
#include <cstring>

#include "fdisk/ver2/applept/errors.h"
#include "storage/simple_disk.h"

namespace Fdisk::ApplePT::Detail {

namespace {
// Covers every sector size a disk may have.
constexpr size_t kAlignment = 4096;
}  // namespace

SectorBuffer::SectorBuffer(size_t size) : size_(size) {
    // Rounded up to a multiple of the alignment, as aligned_alloc expects: 512 becomes 4096 and
    // 4097 becomes 8192. A size of 0 still gets one full unit.
    const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    void* p = std::aligned_alloc(kAlignment, rounded ? rounded : kAlignment);
    if (!p) throw Fdisk::Error(COMMON_HERE, Err::OutOfMemory);
    data_.reset(static_cast<uint8_t*>(p));
}

void SectorBuffer::Free::operator()(uint8_t* p) const {
    std::free(p);
}

void SectorBuffer::Clear() {
    // Covers the requested size only, not the padding from rounding.
    std::memset(data_.get(), 0, size_);
}

}  // namespace Fdisk::ApplePT::Detail
