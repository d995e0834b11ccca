// Fuzz target of the boot-sector checks and the table walks: an input is
// the start of a volume. Whatever the bytes, the driver refuses the volume
// or opens it and every read-only walk ends inside it; nothing is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file/filesys/fat/fat_driver.h"
#include "file/filesys/fat/fat_table.h"
#include "processor/error.h"

namespace {

class FuzzDisk final : public Fdisk::SimpleDisk {
public:
    FuzzDisk(const uint8_t* data, size_t size, uint32_t sector_size)
        : bytes_(data, data + size / sector_size * sector_size) {
        SetUp(sector_size, bytes_.size() / sector_size - 1, Fdisk::Geometry{});
    }
    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        // A volume that was only read is never written.
        if (op != kRead) std::abort();
        const uint64_t ss = SectorSize();
        if (first > SectorCount() || count > SectorCount() - first)
            return Common::Error(COMMON_HERE, 0x40005);
        std::memcpy(buffer, bytes_.data() + first * ss, count * ss);
        return {};
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The boot sector's own sector-size field picks the disk's.
    const uint32_t sector_size = (size > 12 && data[11] == 0 && data[12] == 16) ? 4096 : 512;
    if (size < 2 * sector_size) return 0;
    FuzzDisk disk(data, size, sector_size);
    FATDriver* d = FATDriver::TryCreate(&disk, 0, disk.SectorCount(), nullptr);
    if (!d) return 0;
    try {
        uint64_t total = 0, free = 0, avail = 0;
        d->SpaceInfo(&total, &free, &avail);
        char16_t label[16];
        d->VolumeLabel(label, 16);
        if (d->RootCluster() != 0) (void)d->ChainRuns(d->RootCluster());
        for (uint32_t c = 2; c < d->ClusterCount() + 2 && c < 64; ++c) (void)d->ChainRuns(c);
        ClusterRun run{0, 0, 2};
        (void)d->Handler().FindFreeRun(run, true);
    } catch (const Common::Error&) {
    }
    delete d;
    return 0;
}
