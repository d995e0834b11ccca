#include "resizer/reiser4/fuzz/reiser4_volume_target.h"

#include <algorithm>
#include <vector>

#include "file/bitmap.h"
#include "resizer/fuzz/read_only_disk.h"
#include "resizer/reiser4/reiser4_processor.h"

namespace resizer::Fuzz {

namespace {

// The area below the master superblock holds nothing the processor reads.
constexpr size_t kSkipped = 65536;
// 1024 blocks: room for journal chains and one bitmap block.
constexpr size_t kVolumeBytes = 4u << 20;

}  // namespace

int Reiser4Volume(const uint8_t* data, size_t size) {
    std::vector<uint8_t> volume(kSkipped);
    volume.insert(volume.end(), data, data + std::min(size, kVolumeBytes - kSkipped));
    ReadOnlyDisk disk(volume.data(), volume.size(), kVolumeBytes);
    for (uint32_t mode : {1u, 0u}) {
        try {
            Reiser4Processor p;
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
