// libFuzzer entry point (built with -DFUZZ=ON under clang).
#include <cstddef>
#include <cstdint>

#include "resizer/reiser4/fuzz/reiser4_volume_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return resizer::Fuzz::Reiser4Volume(data, size);
}
