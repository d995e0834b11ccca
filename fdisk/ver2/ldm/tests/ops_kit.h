// Groups of dynamic members with free space, for the tests of the
// database operations, and the records of a group as text, which a
// rolled-back operation must leave as they were.
#pragma once

#include <string>
#include <vector>

#include "fdisk/ver2/ldm/ldm_operations.h"
#include "fdisk/ver2/ldm/tests/volume_kit.h"

namespace LdmTest {

// The group's records as text, in list order: what a rollback restores.
inline std::string Records(const Fdisk::LdmDiskGroup& g) {
    std::string s;
    for (const auto& r : g.records)
        s += std::to_string(r->rid) + ":" + r->name + ":" + std::to_string(r->subdisk.size) + ":" +
             std::to_string(r->subdisk.plex_idx) + ":" + std::to_string(r->subdisk.flags) + ":" +
             std::to_string(r->plex.plx_flags) + ":" + std::to_string(r->volume.vol_size) + ";";
    return s;
}

// n dynamic members, disk records 1..n, free space from the kit's public
// region.
struct Group {
    VolumeKit k;
    explicit Group(int n, uint32_t stalled_rid = 0) {
        for (int i = 1; i <= n; ++i)
            k.Disk(i, uint64_t(i) == stalled_rid ? Fdisk::LdmDiskType::kStalled
                                                 : Fdisk::LdmDiskType::kDynamic);
        k.Link();
        k.group->next_rid = 100;
        k.group->RefreshFreeSpace();
    }
    Fdisk::Ldm::SpaceRequests Space(std::vector<uint64_t> sizes) {
        Fdisk::Ldm::SpaceRequests r;
        for (size_t i = 0; i < sizes.size(); ++i) r.push_back({i + 1, sizes[i], 0});
        return r;
    }
    Common::Error Create(uint32_t kind, uint64_t size, const Fdisk::Ldm::SpaceRequests& r,
                         uint32_t& id, uint64_t stripe = 8) {
        return Fdisk::Ldm::CreateVolume(*k.group, kind, size, 1, stripe, r, 7, id, 0);
    }
};

}  // namespace LdmTest
