#include "resizer/fuzz/superblock_targets.h"

#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "resizer/backup/errors.h"
#include "resizer/hpfs/hpfs_processor.h"
#include "resizer/swap/linux_swap_processor.h"
#include "resizer/xfs/xfs_processor.h"
#include "storage/simple_disk.h"

namespace resizer::Fuzz {

namespace {

// The input as a disk of 512-byte sectors; a write traps.
class MemoryDisk final : public Fdisk::SimpleDisk {
public:
    MemoryDisk(const uint8_t* data, size_t size) : bytes_(data, data + size) {
        bytes_.resize((size + 511) / 512 * 512);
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

template <typename P>
void Read(MemoryDisk& disk) {
    try {
        P p;
        p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        p.ReadSuperblock();
        VolumeInfo d;
        p.GetVolumeInfo(d);
        p.ReadControlStructures(0, nullptr);
        Bitmap used;
        p.GetBitmap(used);
    } catch (const Common::Error&) {
        // The processors' refusals and the disk's read errors.
    }
}

}  // namespace

int SuperblockVolume(const uint8_t* data, size_t size) {
    if (size < 512) return 0;
    MemoryDisk disk(data, size);
    Read<LinuxSwapProcessor>(disk);
    Read<HPFSProcessor>(disk);
    Read<XFSProcessor>(disk);
    return 0;
}

}  // namespace resizer::Fuzz
