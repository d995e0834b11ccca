#include "fdisk/ver2/md/md_super_place.h"

#include "fdisk/ver2/md/md_super.h"
#include "storage/simple_disk.h"

namespace Fdisk::MD {

std::optional<uint64_t> MemberSectors512(const SimpleDisk& member) {
    const uint32_t size = member.SectorSize();
    if (size < 512 || size % 512 != 0 || kBlockBytes % size != 0) return std::nullopt;
    const uint64_t per = size / 512;
    const uint64_t count = member.SectorCount();
    if (count > UINT64_MAX / per) return std::nullopt;
    return count * per;
}

std::optional<uint64_t> MDSuperPlaceWrapper::Locate(const SimpleDisk& member) const {
    const auto sectors = MemberSectors512(member);
    if (!sectors) return std::nullopt;
    return Locate(*sectors);
}

std::optional<uint64_t> MDSuperPlace90Wrapper::Locate(uint64_t n) const {
    if (n < 128) return std::nullopt;
    return (n & ~uint64_t(127)) - 128;
}

std::optional<uint64_t> MDSuperPlace100Wrapper::Locate(uint64_t n) const {
    if (n < 16) return std::nullopt;
    return (n - 16) & ~uint64_t(7);
}

std::optional<uint64_t> MDSuperPlace110Wrapper::Locate(uint64_t n) const {
    if (n < kBlockSectors) return std::nullopt;
    return 0;
}

std::optional<uint64_t> MDSuperPlace120Wrapper::Locate(uint64_t n) const {
    if (n < 8 + kBlockSectors) return std::nullopt;
    return 8;
}

}  // namespace Fdisk::MD
