// Fuzz target of the native batch text reader: whatever the bytes, the
// reader answers a code and reads nothing outside the text; the checked
// plan it builds stays within the limits the reader states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "processor/diskadm/da_batch_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DaProcessor::BatchPlan plan;
    const uint32_t code = DaProcessor::ParseBatchText(text, &plan);
    if (code > DaProcessor::BatchCode::kLast) std::abort();
    if (code != DaProcessor::BatchCode::kOk) return 0;
    for (const DaProcessor::BatchCommandLine& c : plan.commands)
        if (c.data.size() > DaProcessor::kMaxBatchBlock) std::abort();
    return 0;
}
