// The largest single allocation made by this thread while a probe is open:
// hostile archive fields must not make the reader ask for much memory.
#pragma once

#include <cstddef>

namespace ArchiveTest {

class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;
    size_t Largest() const;
};

}  // namespace ArchiveTest
