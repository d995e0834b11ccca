// The driver descriptor and the map entries read as the Apple driver reads
// them: the input is the disk image.
#include "fdisk/ver2/applept/apple_partitions_safe.h"
#include "fdisk/ver2/fuzz/image_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = Fdisk::FuzzKit::ImageOf(data, size);
    if (!image) return 0;
    Fdisk::ApplePT::ApplePartitionsSafe map(image.get());
    if (map.Load().Failed()) return 0;
    uint64_t sum = map.GetEntryCount() + map.BlockSize() + map.Capacity();
    for (const auto& e : map.Entries()) sum += e.FirstBlock() + e.BlockCount();
    Fdisk::FuzzKit::Keep(sum);
    return 0;
}
