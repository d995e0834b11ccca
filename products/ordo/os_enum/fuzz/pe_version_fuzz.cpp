// The version reader of Windows executables: the input is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "products/ordo/os_enum/boot_utils.h"

namespace {
volatile uint32_t g_answer = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ordo::byte_reader read = [&](uint64_t offset, void* buffer, uint32_t n) {
        if (offset > size || size - offset < n) return false;
        std::memcpy(buffer, data + offset, n);
        return true;
    };
    uint32_t major = 0, minor = 0;
    if (ordo::read_version_resource(read, major, minor)) g_answer = major ^ minor;
    return 0;
}
