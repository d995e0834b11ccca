// The volume record an archive keeps on a folder (file/volume_identity.h),
// read from outside bytes. What must hold: a record that reads back is
// written again to the very same bytes, and nothing else reads at all.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "file/volume_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    VolumeIdentity read;
    if (!DecodeVolumeIdentity(bytes, read)) return 0;
    if (read.fs_id == 0 || EncodeVolumeIdentity(read) != bytes) std::abort();
    return 0;
}
