// A member probed for its superblock as the array assembly probes it, every
// version in turn (1.1 at sector 0, 1.2 at sector 8, 1.0 and 0.90 at the
// end): the input is the member's image.
#include "fdisk/ver2/fuzz/image_input.h"
#include "fdisk/ver2/md/md_super.h"
#include "fdisk/ver2/md/md_super_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = Fdisk::FuzzKit::ImageOf(data, size);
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
