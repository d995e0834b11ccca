// libFuzzer entry point (built with -DFUZZ=ON under clang).
#include <cstddef>
#include <cstdint>

#include "backup/fuzz/disc_session_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return backupmedia::Fuzz::DiscSessionUdf(data, size);
}
