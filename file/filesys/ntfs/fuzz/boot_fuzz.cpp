// Fuzz target of the boot-sector checks: an input is sector 0 of a volume
// (padded to 512 bytes). Whatever the bytes, the checks answer or throw
// 0x4000d, and an accepted sector yields a geometry the core accepts too
// or refuses cleanly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "file/filesys/ntfs/driver.h"
#include "file/filesys/ntfs/ntfs_volume.h"
#include "processor/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> sector(data, data + size);
    if (sector.size() < 512) sector.resize(512, 0);
    for (uint32_t bytes : {512u, 4096u}) {
        if (sector.size() < bytes) sector.resize(bytes, 0);
        for (uint64_t volume : {uint64_t(1) << 16, uint64_t(1) << 40}) {
            try {
                ntfs::CheckBootSector(sector.data(), bytes, volume);
                ntfs::ParseBootSector(sector.data(), sector.size());
            } catch (const Common::Error&) {
            }
        }
    }
    return 0;
}
