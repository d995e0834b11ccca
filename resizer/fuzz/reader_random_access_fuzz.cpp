// libFuzzer entry point (built with -DFUZZ=ON under clang).
#include <cstddef>
#include <cstdint>

#include "resizer/fuzz/reader_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return resizer::Fuzz::ReaderRandomAccess(data, size);
}
