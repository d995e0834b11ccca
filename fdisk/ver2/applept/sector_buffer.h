// A buffer for the map's sector I/O, aligned for direct device access and
// not cleared when allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Fdisk::ApplePT::Detail {

class SectorBuffer {
public:
    // Raises Fdisk::Error (Err::OutOfMemory) when the memory is not there.
    // The contents are not cleared.
    explicit SectorBuffer(size_t size);

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    void Clear();

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_;
};

}  // namespace Fdisk::ApplePT::Detail
