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
    // volume_bytes 0: the input rounded up to whole sectors.
    ReadOnlyDisk(const uint8_t* data, size_t size, size_t volume_bytes = 0)
        : bytes_(data, data + (volume_bytes ? std::min(size, volume_bytes) : size)) {
        bytes_.resize(volume_bytes ? volume_bytes : (size + 511) / 512 * 512);
        SetUp(512, bytes_.size() / 512 - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op != kRead) __builtin_trap();
        if (first > bytes_.size() / 512 || count > bytes_.size() / 512 - first)
            return Common::Error(COMMON_HERE, Err::ReadError, "beyond the volume");
        std::memcpy(buffer, bytes_.data() + first * 512, count * 512);
        return {};
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace resizer::Fuzz
