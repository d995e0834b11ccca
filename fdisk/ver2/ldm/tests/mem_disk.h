// A disk held in memory for the tests, with sectors that can be made to
// fail, and a counter of writes so that a test can check that nothing was
// written.
#pragma once

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "storage/simple_disk.h"

namespace LdmTest {

class MemDisk : public Fdisk::SimpleDisk {
public:
    explicit MemDisk(uint64_t sectors, uint32_t sector_size = 512)
        : data(sectors * sector_size, 0) {
        SetUp(sector_size, sectors ? sectors - 1 : 0, Fdisk::Geometry{63, 254, 0});
    }

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kWrite) ++writes;
        if (first > LastSector() || count > LastSector() + 1 - first)
            return Common::Error(COMMON_HERE, 0x40001, "beyond the end of the disk");
        for (uint64_t s = first; s < first + count; ++s)
            if ((op == kRead ? failing_reads : failing_writes).count(s))
                return Common::Error(COMMON_HERE, 0x40001, "simulated failure");
        uint8_t* at = data.data() + first * SectorSize();
        size_t n = size_t(count) * SectorSize();
        if (op == kRead)
            std::memcpy(buffer, at, n);
        else if (op == kWrite)
            std::memcpy(at, buffer, n);
        else
            return Common::Error(COMMON_HERE, 0x1003E9);
        return Common::Error();
    }

    uint8_t* Sector(uint64_t s) { return data.data() + s * SectorSize(); }

    std::vector<uint8_t> data;
    std::set<uint64_t> failing_reads;
    std::set<uint64_t> failing_writes;
    int writes = 0;
};

}  // namespace LdmTest
