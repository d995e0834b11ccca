// The bytes of a place's info file and of a stored pit description: every
// line either decodes or is refused with nothing kept, and a decoded line
// decodes the same way again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "processor/backup/pits.h"
#include "processor/backup/places.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using DaProcessor::PlaceInfoStatus;
    for (uint32_t n = 1; n <= 3; ++n) {
        Processor::String line;
        const PlaceInfoStatus status = DaProcessor::DecodePlaceInfoLine(data, size, n, line);
        if (status != PlaceInfoStatus::kRead && status != PlaceInfoStatus::kUndecodable)
            std::abort();
        if (status == PlaceInfoStatus::kUndecodable && !line.isEmpty()) std::abort();
        Processor::String again;
        if (DaProcessor::DecodePlaceInfoLine(data, size, n, again) != status || again != line)
            std::abort();
    }
    const Processor::String description = DaProcessor::DecodePitDescription(data, size);
    (void)description;
    return 0;
}
