#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {

void NTFSProcessor::CalculateParameters(const FormatParameters&, FSProcessor* source) {
    Raise(COMMON_HERE, source ? Err::ResizeImpossible : Err::FormatImpossible);
}

void NTFSProcessor::Format() {
    Raise(COMMON_HERE, Err::FormatImpossible);
}

}  // namespace resizer
