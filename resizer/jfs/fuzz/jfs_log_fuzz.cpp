// libFuzzer entry point (built with -DFUZZ=ON under clang).
#include <cstddef>
#include <cstdint>

#include "resizer/jfs/fuzz/jfs_volume_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return resizer::Fuzz::JfsLog(data, size);
}
