// Groups whose members are memory disks, for the tests that read and write
// volumes: records made directly as in the model tests, disks of ids
// 100 + RID, placeholders for missing members.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "fdisk/ver2/ldm/disk_missing.h"
#include "fdisk/ver2/ldm/ldm_volume_rules.h"
#include "fdisk/ver2/ldm/ldmio.h"
#include "fdisk/ver2/ldm/tests/ldm_fixture.h"
#include "fdisk/ver2/ldm/tests/model_kit.h"

namespace LdmTest {

constexpr uint64_t kPub = 63;       // public region start of every member
constexpr uint64_t kPubSize = 512;  // its size

inline std::vector<uint8_t> Pattern(uint64_t sectors, uint32_t seed) {
    std::vector<uint8_t> d(sectors * 512);
    std::mt19937 rng(seed);
    for (auto& b : d) b = uint8_t(rng());
    return d;
}

// A group whose members are memory disks of ids 100 + RID.
class VolumeKit : public LdmTest::GroupKit {
public:
    Fdisk::LdmDisk* Disk(uint64_t rid, uint32_t type = Fdisk::LdmDiskType::kDynamic) {
        Fdisk::LdmDisk* d = Member(rid, type, kPub, kPubSize);
        if (type == Fdisk::LdmDiskType::kMissing) {
            auto placeholder = std::make_unique<Fdisk::DiskMissing>();
            placeholder->SetId(uint32_t(100 + rid));
            d->object = placeholder.get();
            missing_map[placeholder->GetId()] = placeholder.get();
            placeholders.push_back(std::move(placeholder));
        } else {
            auto t = std::make_unique<LdmTest::TestDisk>(
                uint32_t(100 + rid), std::make_unique<LdmTest::MemDisk>(kPub + kPubSize));
            d->object = t.get();
            disks[rid] = std::move(t);
        }
        return d;
    }
    LdmTest::MemDisk& Mem(uint64_t rid) { return disks.at(rid)->Mem(); }
    // Bytes of a sector of the public region.
    uint8_t* At(uint64_t rid, uint64_t sector) { return Mem(rid).Sector(kPub + sector); }

    Fdisk::Ldm::FindDiskFn Finder() {
        return [this](uint32_t id) -> Fdisk::Disk* {
            for (auto& [rid, d] : disks)
                if (d->GetId() == id) return d.get();
            return nullptr;
        };
    }

    Fdisk::SharedPtr<Fdisk::SimpleDisk> Device(const Fdisk::LdmRecord& volume) {
        Fdisk::LdmExtentMap extents;
        Common::Error e = Fdisk::Ldm::VolumeExtents(*group, volume, extents);
        EXPECT_FALSE(e.Failed());
        return Fdisk::Ldm::MakeVolumeDevice(
            extents, Fdisk::Ldm::LayoutCode(volume), volume.volume.vol_size,
            Fdisk::Ldm::FirstPlexStripeSize(volume), Finder(), missing_map);
    }

    std::map<uint64_t, std::unique_ptr<LdmTest::TestDisk>> disks;
    std::vector<std::unique_ptr<Fdisk::DiskMissing>> placeholders;
    Fdisk::Ldm::DiskMap missing_map;
};

}  // namespace LdmTest
