// The fuzz input as a disk of 512-byte sectors for the processors' read
// paths: the bytes are padded with zeros to whole sectors (or to a volume
// size the caller names, cutting the input there), reads past the end are
// refused, and any write traps, so a fault that writes shows up at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "resizer/backup/errors.h"
#include "storage/simple_disk.h"

namespace resizer::Fuzz {

class ReadOnlyDisk final : public Fdisk::SimpleDisk {
public:
    // volume_bytes 0: the input rounded up to whole sectors. Only the input
    // is kept: the zeros beyond it are given out as they are read, since
    // filling a volume of many MiB for every input took most of a fuzz run.
    ReadOnlyDisk(const uint8_t* data, size_t size, size_t volume_bytes = 0)
        : bytes_(data, data + (volume_bytes ? std::min(size, volume_bytes) : size)),
          size_(volume_bytes ? volume_bytes : (size + 511) / 512 * 512) {
        SetUp(512, size_ / 512 - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op != kRead) __builtin_trap();
        if (first > size_ / 512 || count > size_ / 512 - first)
            return Common::Error(COMMON_HERE, Err::ReadError, "beyond the volume");
        const uint64_t from = first * 512, bytes = count * 512;
        const uint64_t held =
            from < bytes_.size() ? std::min<uint64_t>(bytes, bytes_.size() - from) : 0;
        uint8_t* out = static_cast<uint8_t*>(buffer);
        if (held) std::memcpy(out, bytes_.data() + from, size_t(held));
        std::memset(out + held, 0, size_t(bytes - held));
        return {};
    }

private:
    std::vector<uint8_t> bytes_;
    size_t size_;
};

}  // namespace resizer::Fuzz
