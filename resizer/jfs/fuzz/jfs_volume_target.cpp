#include "resizer/jfs/fuzz/jfs_volume_target.h"

#include <algorithm>
#include <cstring>
#include <memory>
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

// The fresh aggregate with the sectors written over it kept apart, so that
// an input costs what it touches, not a copy of the whole volume (which
// took most of a fuzz run). Writes trap while it is read-only.
class OverlayDisk final : public Fdisk::SimpleDisk {
public:
    explicit OverlayDisk(const std::vector<uint8_t>& base)
        : base_(base), written_(base.size() / 512) {
        SetUp(512, base_.size() / 512 - 1, Fdisk::Geometry{});
    }
    void Put(size_t at, const uint8_t* data, size_t size) {
        for (size_t done = 0; done < size;) {
            const size_t sector = (at + done) / 512, in = (at + done) % 512;
            const size_t n = std::min(size - done, 512 - in);
            std::memcpy(Sector(sector) + in, data + done, n);
            done += n;
        }
    }
    void SetReadOnly(bool read_only) { readOnly_ = read_only; }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (readOnly_ && op != kRead) __builtin_trap();
        if (op != kRead && op != kWrite) return {};
        if (first > written_.size() || count > written_.size() - first)
            return Common::Error(COMMON_HERE, Err::ReadError, "beyond the volume");
        uint8_t* at = static_cast<uint8_t*>(buffer);
        for (uint64_t k = 0; k < count; ++k, at += 512) {
            const size_t sector = size_t(first + k);
            if (op == kWrite)
                std::memcpy(Sector(sector), at, 512);
            else if (written_[sector])
                std::memcpy(at, written_[sector].get(), 512);
            else
                std::memcpy(at, base_.data() + sector * 512, 512);
        }
        return {};
    }

private:
    uint8_t* Sector(size_t sector) {
        std::unique_ptr<uint8_t[]>& s = written_[sector];
        if (!s) {
            s.reset(new uint8_t[512]);
            std::memcpy(s.get(), base_.data() + sector * 512, 512);
        }
        return s.get();
    }
    const std::vector<uint8_t>& base_;
    std::vector<std::unique_ptr<uint8_t[]>> written_;
    bool readOnly_ = false;
};

}  // namespace

int JfsLog(const uint8_t* data, size_t size) {
    uint32_t log_at = 0;
    const std::vector<uint8_t>& fresh = FreshVolume(log_at);
    // Left mounted, the log not redone, its pages from 2 on the input.
    OverlayDisk disk(fresh);
    const uint8_t mounted = 1, zero[4] = {};
    disk.Put(0x8000 + 40, &mounted, 1);
    disk.Put(log_at + 4096 + 28, zero, 4);
    const size_t room = fresh.size() - (log_at + 2 * 4096);
    disk.Put(log_at + 2 * 4096, data, std::min(size, room));
    // The walk in memory first, which must not write.
    disk.SetReadOnly(true);
    try {
        JFSProcessor p;
        p.SetPlacement(&disk, 0, 0, disk.SectorCount(), nullptr, nullptr, nullptr);
        p.ReadSuperblock();
        Bitmap used;
        p.GetBitmap(used);
    } catch (const Common::Error&) {
    }
    disk.SetReadOnly(false);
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
