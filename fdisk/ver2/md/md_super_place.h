// Where a member's superblock lies: one rule per superblock version. Places
// are counted in 512-byte sectors from the start of the member, whatever the
// member's own sector size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace Fdisk {
class SimpleDisk;
}

namespace Fdisk::MD {

class MDSuperPlaceWrapper {
public:
    virtual ~MDSuperPlaceWrapper() = default;

    // First sector of the superblock on a member of member_sectors sectors;
    // nothing when the member is too small for the rule.
    virtual std::optional<uint64_t> Locate(uint64_t member_sectors) const = 0;
    virtual std::unique_ptr<MDSuperPlaceWrapper> Clone() const = 0;

    // The same for a member's sector I/O (its size is its last sector plus
    // one, in its own sectors).
    std::optional<uint64_t> Locate(const SimpleDisk& member) const;
};

// The four rules; each answers its place and copies itself.
template <class Self>
class MDSuperPlaceRule : public MDSuperPlaceWrapper {
public:
    std::unique_ptr<MDSuperPlaceWrapper> Clone() const override {
        return std::make_unique<Self>(static_cast<const Self&>(*this));
    }
    using MDSuperPlaceWrapper::Locate;
};

// 0.90: the last complete 64 KiB block, on a 64 KiB boundary.
class MDSuperPlace90Wrapper : public MDSuperPlaceRule<MDSuperPlace90Wrapper> {
public:
    std::optional<uint64_t> Locate(uint64_t member_sectors) const override;
    using MDSuperPlaceRule::Locate;
};

// 1.0: at least 8 KiB before the end, on a 4 KiB boundary.
class MDSuperPlace100Wrapper : public MDSuperPlaceRule<MDSuperPlace100Wrapper> {
public:
    std::optional<uint64_t> Locate(uint64_t member_sectors) const override;
    using MDSuperPlaceRule::Locate;
};

// 1.1: the start of the member.
class MDSuperPlace110Wrapper : public MDSuperPlaceRule<MDSuperPlace110Wrapper> {
public:
    std::optional<uint64_t> Locate(uint64_t member_sectors) const override;
    using MDSuperPlaceRule::Locate;
};

// 1.2: 4 KiB from the start.
class MDSuperPlace120Wrapper : public MDSuperPlaceRule<MDSuperPlace120Wrapper> {
public:
    std::optional<uint64_t> Locate(uint64_t member_sectors) const override;
    using MDSuperPlaceRule::Locate;
};

// A member's size in 512-byte sectors; nothing when its sector size is not
// a whole number of 512-byte sectors dividing 4 KiB (every place lies on a
// 4 KiB boundary, so such members could not be read at their places).
std::optional<uint64_t> MemberSectors512(const SimpleDisk& member);

}  // namespace Fdisk::MD
