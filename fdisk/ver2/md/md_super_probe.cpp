#include "fdisk/ver2/md/md_super_probe.h"

#include "fdisk/ver2/buffers.h"
#include "storage/simple_disk.h"

namespace Fdisk::MD {

MDSuperProbe::MDSuperProbe(std::unique_ptr<MDSuperWrapper> image,
                           std::unique_ptr<MDSuperPlaceWrapper> place)
    : image_(std::move(image)), place_(std::move(place)) {}

MDSuperProbe::MDSuperProbe(const MDSuperProbe& other)
    : image_(other.image_->Clone()), place_(other.place_->Clone()) {}

MDSuperProbe& MDSuperProbe::operator=(const MDSuperProbe& other) {
    if (this != &other) {
        auto image = other.image_->Clone();
        auto place = other.place_->Clone();
        image_ = std::move(image);
        place_ = std::move(place);
    }
    return *this;
}

std::optional<uint64_t> MDSuperProbe::Locate(const SimpleDisk& member) const {
    return place_->Locate(member);
}

Common::Error ReadSuperBlock(SimpleDisk& member, uint64_t sector512, uint8_t* block) {
    const uint32_t per = member.SectorSize() / 512;
    return member.Read(sector512 / per, block, kBlockBytes / member.SectorSize());
}

bool MDSuperProbe::IsValid(SimpleDisk& member) {
    const auto sectors = MemberSectors512(member);
    const auto at = place_->Locate(member);
    if (!sectors || !at) return false;
    // The member's sector size is a power of two dividing 4 KiB here.
    AlignedBuffer block(kBlockBytes, member.SectorSize());
    if (ReadSuperBlock(member, *at, block.Data())) return false;
    return image_->CheckOnMember(block.Data(), *sectors, *at);
}

std::vector<uint64_t> MDSuperProbe::MetadataSectors(const SimpleDisk& member) const {
    std::vector<uint64_t> list;
    if (const auto at = place_->Locate(member))
        for (uint64_t i = 0; i < kBlockSectors; ++i) list.push_back(*at + i);
    return list;
}

const std::array<MDProbeFactory, 4>& MDProbeFactories() {
    static const std::array<MDProbeFactory, 4> order = {
        &MDFactory90::Create, &MDFactory100::Create, &MDFactory110::Create, &MDFactory120::Create};
    return order;
}

std::optional<MDSuperProbe> ProbeMember(SimpleDisk& member) {
    for (MDProbeFactory make : MDProbeFactories()) {
        MDSuperProbe probe = make();
        if (probe.IsValid(member)) return probe;
    }
    return std::nullopt;
}

}  // namespace Fdisk::MD
