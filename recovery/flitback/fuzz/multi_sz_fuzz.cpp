// A multi-string value as a hive may hold it: any bytes. Reading stays
// within them, and the list built from what was read reads back the same.
#include <cstdint>
#include <cstdlib>

#include "recovery/flitback/multi_sz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using Flitback::MultiSz;
    MultiSz m(Processor::Binary::Copy(data, size));
    auto strings = m.Strings();
    MultiSz again = MultiSz::Of(strings);
    if (again.Strings() != strings) std::abort();
    for (uint32_t i = 0; i <= strings.size() && i < 8; ++i)
        if (m.Get(i) != (i < strings.size() ? strings[i] : Processor::String())) std::abort();
    if (!strings.empty() && !m.Contains(strings.back())) std::abort();
    MultiSz joined(Processor::String("d"));
    joined.AppendAll(m);
    if (joined.Strings().size() != strings.size() + 1) std::abort();
    return 0;
}
