#include "products/imager/wizards/hidden_zone/zone_space.h"

#include "processor/backup/places.h"
#include "processor/diskadm/da_names.h"

double EstimateZoneSpace(const std::vector<ZoneSpaceRegion>& regions) {
    double sum = 0;
    for (const ZoneSpaceRegion& r : regions) {
        if (r.free_region || r.type == DaProcessor::kLockzoneType) {
            sum += r.size;
        } else if (r.checked) {
            // The partition keeps its used data and a tenth of it besides.
            const double left = r.size - 1.1 * (r.size - r.free);
            if (left > 0) sum += left;
        }
    }
    return sum;
}

bool CanTakePartInZoneResize(DaProcessor::Partition& partition) {
    if (partition.Label().compare(Processor::String(DaProcessor::kServiceLabel)) == 0) return false;
    const uint32_t fs = partition.FileSystem();
    if (fs == DaFs::kNone || fs == DaFs::kLinuxSwap) return false;
    if (partition.FileSystemError() != 0) return false;
    return da_fs_types_compatible(fs, fs);
}
