// Names read from a place's folder: every name either parses into a valid
// key whose built name parses back to the same key, or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "processor/backup/servpart/qlz_names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string name;
    for (size_t i = 0; i + 1 < size; i += 2) name += char16_t(data[i] | (data[i + 1] << 8));
    const std::optional<DaProcessor::QLZFileKey> key = DaProcessor::ParseQLZFileName(name.c_str());
    if (!key) return 0;
    if (key->kind > 1 || key->index >= DaProcessor::kQLZIndexCount) std::abort();
    const std::u16string built = DaProcessor::BuildQLZFileName(*key);
    const std::optional<DaProcessor::QLZFileKey> again =
        DaProcessor::ParseQLZFileName(built.c_str());
    if (!again || !(*again == *key)) std::abort();
    return 0;
}
