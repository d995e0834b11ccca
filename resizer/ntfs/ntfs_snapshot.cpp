#include "resizer/ntfs/ntfs_processor.h"

namespace resizer {

void NTFSProcessor::PrepareSnapshot() {
    FSProcessor::PrepareSnapshot();
}

void NTFSProcessor::GetUnchangedBlocks(Bitmap& items, std::vector<uint8_t>& item_hashes,
                                       Bitmap& unchanged) {
    FSProcessor::GetUnchangedBlocks(items, item_hashes, unchanged);
}

}  // namespace resizer
