// A version-0.90 superblock probed where the assembly looks for it: the
// input is the 4 KiB block at the 0.90 place (the last 64 KiB-aligned
// 64 KiB) of a 128 KiB member, the rest of which is zero.
#include <vector>

#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/md/md_super.h"
#include "fdisk/ver2/md/md_super90.h"
#include "fdisk/ver2/md/md_super_probe.h"
#include "processor/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr uint64_t kMember = 128 * 1024;
    constexpr uint64_t kPlace = 64 * 1024;
    if (size > kMember - kPlace) return 0;
    // The checksum recomputed, so that mutated blocks reach the checks
    // behind it.
    std::vector<uint8_t> block(data, data + size);
    if (block.size() < Fdisk::MD::kBlockBytes) block.resize(Fdisk::MD::kBlockBytes, 0);
    Processor::Bytes::PutLe32(&block[Fdisk::MD::MDSuper90Wrapper::kOffChecksum],
                              Fdisk::MD::MDSuper90Wrapper::WordSum(block.data()));
    auto image = Fdisk::FuzzKit::ImageOf(block.data(), block.size(), kPlace, kMember);
    if (!image) return 0;
    Fdisk::MD::MDSuperProbe probe = Fdisk::MD::MDFactory90::Create();
    if (!probe.IsValid(*image)) return 0;
    const Fdisk::MD::MDSuperWrapper& s = probe.Image();
    uint64_t sum = s.DataSize() + uint64_t(s.Level()) + s.RaidDisks() + s.Role() + s.Layout() +
                   s.MemberState() + s.MemberNumber() + s.ChunkSize() + s.DataOffset() +
                   s.UsedSize() + s.EventCount() + s.IsSameArray(s);
    Fdisk::FuzzKit::Keep(sum);
    return 0;
}
