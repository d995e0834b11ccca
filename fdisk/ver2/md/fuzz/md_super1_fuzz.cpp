// A member probed for its superblock as the array assembly probes it, every
// version in turn (1.1 at sector 0, 1.2 at sector 8, 1.0 and 0.90 at the
// end): the input is the member's image.
#include <vector>

#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/md/md_super.h"
#include "fdisk/ver2/md/md_super1.h"
#include "fdisk/ver2/md/md_super_probe.h"
#include "processor/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The checksums at the 1.1, 1.2 and 1.0 places recomputed, so that
    // mutated superblocks reach the checks behind them.
    std::vector<uint8_t> bytes(data, data + size);
    const size_t end_place = bytes.size() >= 8192 ? (bytes.size() / 512 - 16) / 8 * 8 * 512 : 0;
    for (size_t at : {size_t(0), size_t(4096), end_place}) {
        if (at + Fdisk::MD::kBlockBytes > bytes.size()) continue;
        if (Processor::Bytes::GetLe32(&bytes[at]) != Fdisk::MD::kMagic) continue;
        Processor::Bytes::PutLe32(&bytes[at + Fdisk::MD::MDSuper1Wrapper::kOffChecksum],
                                  Fdisk::MD::MDSuper1Wrapper::Checksum(&bytes[at]));
    }
    auto image = Fdisk::FuzzKit::ImageOf(bytes.data(), bytes.size());
    if (!image) return 0;
    auto probe = Fdisk::MD::ProbeMember(*image);
    if (!probe) return 0;
    // What the assembly asks of a member's image.
    const Fdisk::MD::MDSuperWrapper& s = probe->Image();
    uint64_t sum = s.DataSize() + uint64_t(s.Level()) + s.RaidDisks() + s.Role() + s.Layout() +
                   s.MemberState() + s.MemberNumber() + s.ChunkSize() + s.DataOffset() +
                   s.UsedSize() + s.EventCount() + s.IsSameArray(s);
    Fdisk::FuzzKit::Keep(sum);
    return 0;
}
