// Probing a member for its superblock: an image of one format paired with
// the place rule of one version, made by the four factories in the order the
// versions are tried (0.90, 1.0, 1.1, 1.2). The array assembly's candidate
// disk holds one such pair beside its partition record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "fdisk/ver2/md/md_super.h"
#include "fdisk/ver2/md/md_super1.h"
#include "fdisk/ver2/md/md_super90.h"
#include "fdisk/ver2/md/md_super_place.h"
#include "processor/error.h"

namespace Fdisk {
class SimpleDisk;
}

namespace Fdisk::MD {

class MDSuperProbe {
public:
    MDSuperProbe(std::unique_ptr<MDSuperWrapper> image, std::unique_ptr<MDSuperPlaceWrapper> place);
    // Copies clone the image and the place.
    MDSuperProbe(const MDSuperProbe& other);
    MDSuperProbe& operator=(const MDSuperProbe& other);
    MDSuperProbe(MDSuperProbe&&) noexcept = default;
    MDSuperProbe& operator=(MDSuperProbe&&) noexcept = default;

    // The superblock's first sector (512-byte sectors) on this member.
    std::optional<uint64_t> Locate(const SimpleDisk& member) const;
    // Reads the 4 KiB at the place and checks it, also against the member's
    // size; a read error or a failed check answers false.
    bool IsValid(SimpleDisk& member);
    // The member's sectors (512-byte, from its start) that carry the
    // superblock: all 4 KiB read at the place.
    std::vector<uint64_t> MetadataSectors(const SimpleDisk& member) const;

    const MDSuperWrapper& Image() const { return *image_; }
    MDSuperWrapper& Image() { return *image_; }
    const MDSuperPlaceWrapper& Place() const { return *place_; }

private:
    std::unique_ptr<MDSuperWrapper> image_;
    std::unique_ptr<MDSuperPlaceWrapper> place_;
};

template <class Image, class Place>
class MDCandidateDiskFactoryTemplate {
public:
    // A fresh, empty image of the format with a place of the version.
    static MDSuperProbe Create() {
        return MDSuperProbe(std::make_unique<Image>(), std::make_unique<Place>());
    }
};

using MDFactory90 = MDCandidateDiskFactoryTemplate<MDSuper90Wrapper, MDSuperPlace90Wrapper>;
using MDFactory100 = MDCandidateDiskFactoryTemplate<MDSuper1Wrapper, MDSuperPlace100Wrapper>;
using MDFactory110 = MDCandidateDiskFactoryTemplate<MDSuper1Wrapper, MDSuperPlace110Wrapper>;
using MDFactory120 = MDCandidateDiskFactoryTemplate<MDSuper1Wrapper, MDSuperPlace120Wrapper>;

// The factories in the order members are probed.
using MDProbeFactory = MDSuperProbe (*)();
const std::array<MDProbeFactory, 4>& MDProbeFactories();

// The first version whose superblock is valid on the member, or nothing.
std::optional<MDSuperProbe> ProbeMember(SimpleDisk& member);

// Reads the 4 KiB block at a 512-byte sector of the member into block.
Common::Error ReadSuperBlock(SimpleDisk& member, uint64_t sector512, uint8_t* block);

}  // namespace Fdisk::MD
