// The partition manager's memory disk with what the database tests need on
// top: reads and writes that fail apart, and a count of writes so that a
// test can check that nothing was written.
#pragma once

#include <cstdint>
#include <set>

#include "testkit/mem_disk.h"

namespace LdmTest {

class MemDisk : public TestSupport::MemDisk {
public:
    using TestSupport::MemDisk::MemDisk;

    Common::Error IoOp(int op, uint64_t first, void* buffer, uint64_t count) override {
        if (op == kWrite) ++writes;
        for (uint64_t s = first; s < first + count; ++s)
            if ((op == kRead ? failing_reads : failing_writes).count(s))
                return Common::Error(COMMON_HERE, 0x40001, "simulated failure");
        return TestSupport::MemDisk::IoOp(op, first, buffer, count);
    }

    uint8_t* Sector(uint64_t s) { return Bytes(s); }

    std::set<uint64_t> failing_reads;
    std::set<uint64_t> failing_writes;
    int writes = 0;
};

}  // namespace LdmTest
