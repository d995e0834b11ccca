// The GPT header and entry array read as the GPT driver reads them, either
// copy: the input is the disk image.
#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/gpt/gpt_partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = Fdisk::FuzzKit::ImageOf(data, size);
    if (!image) return 0;
    // As the driver opens a disk behind a protective MBR: from LBA 1 to the end.
    Fdisk::Gpt::GptPartitions table(image.get(), 1, 0xFFFFFFFF);
    if (table.Load()) return 0;
    uint64_t sum = table.FromAlternate() + table.Damaged().size();
    for (const Fdisk::Gpt::GptEntry& e : table.GetLayout())
        sum += e.first_lba + e.last_lba + e.Name().size();
    Fdisk::FuzzKit::Keep(sum);
    return 0;
}
