#include "resizer/fat/fuzz/fat_volume_target.h"

#include <cstring>
#include <vector>

#include "resizer/fat/fs_fat.h"
#include "storage/simple_disk.h"

namespace resizer::Fuzz {

namespace {

// The input as a disk of 512-byte sectors (the tail padded with zeros).
class MemoryDisk final : public Fdisk::SimpleDisk {
public:
    MemoryDisk(const uint8_t* data, size_t size) : bytes_((size + 511) / 512 * 512 + 512) {
        if (size) std::memcpy(bytes_.data(), data, size);
        SetUp(512, bytes_.size() / 512 - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (first > bytes_.size() / 512 || count > bytes_.size() / 512 - first)
            return Common::Error(COMMON_HERE, Err::ReadError);
        if (!buffer) return Common::Error();
        uint8_t* at = bytes_.data() + first * 512;
        if (op == kRead)
            std::memcpy(buffer, at, size_t(count * 512));
        else
            std::memcpy(at, buffer, size_t(count * 512));
        return Common::Error();
    }

private:
    std::vector<uint8_t> bytes_;
};

template <typename P>
void Run(MemoryDisk& disk, uint32_t mode) {
    P p;
    p.SetPlacement(&disk, 512, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
    p.ReadSuperblock();
    try {
        p.ReadControlStructures(mode, nullptr);
        Bitmap used;
        p.GetBitmap(used);
        NumberArray regions;
        p.GetRegions(regions);
        VolumeInfo d;
        p.GetVolumeInfo(d);
    } catch (const Error&) {
    }
    Bitmap items, unchanged;
    std::vector<uint8_t> hashes;
    try {
        p.GetUnchangedBlocks(items, hashes, unchanged);
        p.GetUnchangedBlocks(items, hashes, unchanged);
    } catch (const Error&) {
    }
    FormatParameters label;
    label.labelGiven = true;
    std::memcpy(label.label, "FUZZED     ", 11);
    p.SetLabel(label);
}

}  // namespace

int FatVolume(const uint8_t* data, size_t size) {
    for (uint32_t mode : {0u, 3u, 4u}) {
        MemoryDisk disk(data, size);
        try {
            Run<FAT16Processor>(disk, mode);
        } catch (const Error&) {
        }
        try {
            Run<FAT32Processor>(disk, mode);
        } catch (const Error&) {
        }
    }
    if (size >= 512) {
        (void)Fat::DetectBootCode(data, false);
        (void)Fat::DetectBootCode(data, true);
    }
    return 0;
}

}  // namespace resizer::Fuzz
