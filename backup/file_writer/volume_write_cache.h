// The staging area of the multi-volume writer: one memory area of fixed
// size, allocated once, in which the staged bytes of the archive stream
// stay contiguous and in stream order. The writer takes aligned runs out of
// it for a volume file, with free room in front for the volume header, and
// forgets bytes once they are on the medium or taken back.
//
// Every failure is reported by the result (false or null); a failed
// operation never changes the held bytes. Data move only inside the area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "file/file_object.h"

namespace backupmedia {

class VolumeWriteCache {
public:
    // front: free bytes kept before the held bytes when the area is empty,
    // so that a header fits in front of the first run without a move. When
    // the area cannot be had the capacity is 0.
    explicit VolumeWriteCache(uint64_t capacity, uint32_t front = 0);
    VolumeWriteCache(const VolumeWriteCache&) = delete;
    VolumeWriteCache& operator=(const VolumeWriteCache&) = delete;

    uint64_t Capacity() const { return capacity_; }
    // False when the held bytes plus n would exceed the capacity.
    bool Append(const void* data, uint64_t n);
    bool AppendZeros(uint64_t n);
    uint64_t Held() const { return length_; }
    // Stream position of the first held byte.
    uint64_t Position() const { return position_; }
    // The held bytes [offset, offset + length) made contiguous with at
    // least room free bytes directly in front, the run's address less room
    // a multiple of alignment (a power of two), so that what is copied into
    // the room and the run can be written from an aligned address in one
    // piece; null when the area cannot give that (room is only free space
    // in front of the first held byte, so a run at offset > 0 cannot have
    // any).
    uint8_t* Window(uint64_t offset, uint64_t length, uint32_t room, uint32_t alignment);
    void DropFront(uint64_t n);
    void DropBack(uint64_t n);
    // The cache has no directory of its own: every message is 0x4000e.
    static uint32_t Control(control_message*) { return Processor::Err::NotSupported; }

private:
    bool MakeSpace(uint64_t n);

    std::unique_ptr<uint8_t[]> area_;
    uint64_t capacity_ = 0;
    uint32_t front_ = 0;
    uint64_t start_ = 0;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
};

}  // namespace backupmedia
