// A message catalogue image checked and installed as the programs install
// theirs at start, then every message read back: the input is the file.
#include <cstdint>

#include "processor/catalogue.h"

using namespace Processor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // The count the image claims, so that the layout checks are reached.
    const uint32_t count = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    if (!LoadMessageCatalogue(data, size, count)) return 0;
    volatile uint64_t sum = 0;
    for (uint32_t n = 0; n < MessageCount() && n < 100000; ++n) {
        for (const char16_t* t = MessageText(n); *t; ++t) sum = sum + *t;
        for (const char* t = MessageNarrowText(n); *t; ++t) sum = sum + uint8_t(*t);
    }
    return 0;
}
