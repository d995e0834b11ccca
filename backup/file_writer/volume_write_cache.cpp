#include "backup/file_writer/volume_write_cache.h"

#include <cstring>
#include <new>

namespace backupmedia {

VolumeWriteCache::VolumeWriteCache(uint64_t capacity, uint32_t front) {
    if (capacity > SIZE_MAX) return;
    area_.reset(new (std::nothrow) uint8_t[size_t(capacity)]);
    if (!area_) return;
    capacity_ = capacity;
    front_ = capacity > front ? front : 0;
    start_ = front_;
}

bool VolumeWriteCache::MakeSpace(uint64_t n) {
    if (n > capacity_ || length_ > capacity_ - n) return false;
    if (length_ == 0) start_ = (front_ + n <= capacity_) ? front_ : 0;
    if (capacity_ - start_ - length_ >= n) return true;
    // Not enough behind the held bytes, but the area as a whole has room.
    std::memmove(area_.get(), area_.get() + start_, size_t(length_));
    start_ = 0;
    return true;
}

bool VolumeWriteCache::Append(const void* data, uint64_t n) {
    if (n == 0) return true;
    if (!MakeSpace(n)) return false;
    std::memcpy(area_.get() + start_ + length_, data, size_t(n));
    length_ += n;
    return true;
}

bool VolumeWriteCache::AppendZeros(uint64_t n) {
    if (n == 0) return true;
    if (!MakeSpace(n)) return false;
    std::memset(area_.get() + start_ + length_, 0, size_t(n));
    length_ += n;
    return true;
}

uint8_t* VolumeWriteCache::Window(uint64_t offset, uint64_t length, uint32_t room,
                                  uint32_t alignment) {
    if (!area_ || offset > length_ || length > length_ - offset) return nullptr;
    if (alignment == 0 || (alignment & (alignment - 1))) return nullptr;
    if (room && offset) return nullptr;
    // With room asked for, the room's start is what is aligned: the header
    // copied into it and the run go out in one write from that address.
    const uintptr_t base = reinterpret_cast<uintptr_t>(area_.get());
    auto fits = [&](uint64_t start) {
        return start >= room && (base + start + offset - room) % alignment == 0;
    };
    if (!fits(start_)) {
        // The smallest start that has the room and puts the write on the
        // alignment.
        uint64_t address = base + offset;
        address = (address + alignment - 1) & ~uint64_t(alignment - 1);
        const uint64_t start = address - base - offset + room;
        if (start > capacity_ || length_ > capacity_ - start) return nullptr;
        std::memmove(area_.get() + start, area_.get() + start_, size_t(length_));
        start_ = start;
    }
    return area_.get() + start_ + offset;
}

void VolumeWriteCache::DropFront(uint64_t n) {
    if (n > length_) n = length_;
    start_ += n;
    length_ -= n;
    position_ += n;
}

void VolumeWriteCache::DropBack(uint64_t n) {
    if (n > length_) n = length_;
    length_ -= n;
}

}  // namespace backupmedia
