#include "resizer/jfs/fuzz/jfs_volume_target.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/errors.h"
#include "resizer/jfs/jfs_processor.h"
#include "storage/simple_disk.h"

namespace resizer::Fuzz {

namespace {

// The smallest volume mkfs.jfs makes: the input is its start, so a small
// input still reaches the maps.
constexpr size_t kVolumeBytes = 16u << 20;

// Reads only; a write traps, so a fault that writes is found.
class MemoryDisk final : public Fdisk::SimpleDisk {
public:
    MemoryDisk(const uint8_t* data, size_t size)
        : bytes_(data, data + std::min(size, kVolumeBytes)) {
        bytes_.resize(kVolumeBytes);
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

}  // namespace

int JfsVolume(const uint8_t* data, size_t size) {
    MemoryDisk disk(data, size);
    for (uint32_t mode : {1u, 0u}) {
        try {
            JFSProcessor p;
            p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
            p.ReadSuperblock();
            p.ReadControlStructures(mode, nullptr);
            Bitmap used;
            p.GetBitmap(used);
            VolumeInfo d;
            p.GetVolumeInfo(d);
        } catch (const Common::Error&) {
            // Every rejection is a named error.
        }
    }
    return 0;
}

}  // namespace resizer::Fuzz
