#include "resizer/jfs/fuzz/jfs_volume_target.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file/bitmap.h"
#include "resizer/fuzz/read_only_disk.h"
#include "resizer/jfs/jfs_processor.h"

namespace resizer::Fuzz {

namespace {

// The smallest volume mkfs.jfs makes: the input is its start, so a small
// input still reaches the maps.
constexpr size_t kVolumeBytes = 16u << 20;

}  // namespace

namespace {

// A writable volume in memory for the replay onto it.
class MemoryDisk final : public Fdisk::SimpleDisk {
public:
    explicit MemoryDisk(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        SetUp(512, bytes_.size() / 512 - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op != kRead && op != kWrite) return {};
        if (first > bytes_.size() / 512 || count > bytes_.size() / 512 - first)
            return Common::Error(COMMON_HERE, Err::ReadError, "beyond the volume");
        uint8_t* at = bytes_.data() + first * 512;
        if (op == kRead)
            std::memcpy(buffer, at, count * 512);
        else
            std::memcpy(at, buffer, count * 512);
        return {};
    }
    std::vector<uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A fresh aggregate, made once by the processor's own Format.
const std::vector<uint8_t>& FreshVolume(uint32_t& log_at) {
    static std::vector<uint8_t> bytes;
    static uint32_t log_byte = 0;
    if (bytes.empty()) {
        MemoryDisk disk(std::vector<uint8_t>(kVolumeBytes, 0));
        JFSProcessor p;
        p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        p.CalculateParameters(FormatParameters{}, nullptr);
        p.Format();
        log_byte = p.LogAddress() * p.BlockSize();
        bytes = disk.Bytes();
    }
    log_at = log_byte;
    return bytes;
}

}  // namespace

int JfsLog(const uint8_t* data, size_t size) {
    uint32_t log_at = 0;
    std::vector<uint8_t> bytes = FreshVolume(log_at);
    // Left mounted, the log not redone, its pages from 2 on the input.
    bytes[0x8000 + 40] = 1;
    std::memset(&bytes[log_at + 4096 + 28], 0, 4);
    const size_t room = bytes.size() - (log_at + 2 * 4096);
    std::memcpy(&bytes[log_at + 2 * 4096], data, std::min(size, room));
    {
        ReadOnlyDisk disk(bytes.data(), bytes.size());
        try {
            JFSProcessor p;
            p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
            p.ReadSuperblock();
            Bitmap used;
            p.GetBitmap(used);
        } catch (const Common::Error&) {
        }
    }
    MemoryDisk disk(std::move(bytes));
    try {
        JFSProcessor p;
        p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        p.ReadSuperblock();
        p.FinishRestore(FormatParameters{});
    } catch (const Common::Error&) {
    }
    return 0;
}

int JfsVolume(const uint8_t* data, size_t size) {
    ReadOnlyDisk disk(data, size, kVolumeBytes);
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
