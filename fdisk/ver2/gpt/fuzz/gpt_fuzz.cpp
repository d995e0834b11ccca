// The GPT header and entry array read as the GPT driver reads them, either
// copy: the input is the disk image.
#include <cstring>
#include <vector>

#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/gpt/gpt_format.h"
#include "fdisk/ver2/gpt/gpt_partitions.h"
#include "processor/byte_order.h"

namespace {

using Processor::Bytes::GetLe32;
using Processor::Bytes::GetLe64;
using Processor::Bytes::PutLe32;

// Recomputes the CRCs of a header at byte offset at and of the array it
// names (where both lie in the input), so that mutated inputs reach the
// checks behind the CRCs; inputs whose CRCs are wrong stay in the seeds.
void Reseal(std::vector<uint8_t>& b, size_t at) {
    if (b.size() < at + 512 || std::memcmp(&b[at], "EFI PART", 8) != 0) return;
    const uint64_t entries = GetLe64(&b[at + 72]) * 512;
    const uint64_t bytes = uint64_t(GetLe32(&b[at + 80])) * GetLe32(&b[at + 84]);
    if (entries < b.size() && bytes <= b.size() - entries)
        PutLe32(&b[at + 88], Fdisk::Gpt::Crc32(&b[size_t(entries)], size_t(bytes)));
    const uint32_t header_size = GetLe32(&b[at + 12]);
    if (header_size < 92 || header_size > 512) return;
    PutLe32(&b[at + 16], 0);
    PutLe32(&b[at + 16], Fdisk::Gpt::Crc32(&b[at], header_size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    Reseal(bytes, 512);
    if (bytes.size() >= 1024) Reseal(bytes, (bytes.size() / 512 - 1) * 512);
    auto image = Fdisk::FuzzKit::ImageOf(bytes.data(), bytes.size());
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
