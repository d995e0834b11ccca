// The version-1.x superblock: 256 bytes of little-endian fixed fields and a
// table of 16-bit roles, one per device number. Versions 1.0, 1.1 and 1.2
// share the layout and differ only in where it lies on the member.
#pragma once

#include "fdisk/ver2/md/md_super.h"

namespace Fdisk::MD {

class MDSuper1Wrapper : public MDSuperWrapper {
public:
    static constexpr uint32_t kOffMagic = 0;
    static constexpr uint32_t kOffMajor = 4;
    static constexpr uint32_t kOffFeatureMap = 8;
    static constexpr uint32_t kOffUuid = 16;
    static constexpr uint32_t kOffName = 32;
    static constexpr uint32_t kOffCtime = 64;
    static constexpr uint32_t kOffLevel = 72;
    static constexpr uint32_t kOffLayout = 76;
    static constexpr uint32_t kOffSize = 80;       // sectors of each member the array uses
    static constexpr uint32_t kOffChunkSize = 88;  // sectors
    static constexpr uint32_t kOffRaidDisks = 92;
    static constexpr uint32_t kOffDataOffset = 128;
    static constexpr uint32_t kOffDataSize = 136;
    static constexpr uint32_t kOffSuperOffset = 144;
    static constexpr uint32_t kOffRecoveryOffset = 152;
    static constexpr uint32_t kOffDevNumber = 160;
    static constexpr uint32_t kOffDeviceUuid = 168;
    static constexpr uint32_t kOffUtime = 192;
    static constexpr uint32_t kOffEvents = 200;
    static constexpr uint32_t kOffResyncOffset = 208;
    static constexpr uint32_t kOffChecksum = 216;
    static constexpr uint32_t kOffRolesCount = 220;
    static constexpr uint32_t kOffRoles = 256;
    static constexpr uint32_t kFixedBytes = 256;
    static constexpr uint32_t kMaxRoles = 1920;
    static constexpr uint32_t kNameBytes = 32;
    static constexpr uint64_t kMinDataSize = 10;

    // Feature-map bits of the published format.
    static constexpr uint32_t kFeatureBitmapOffset = 0x1;
    static constexpr uint32_t kFeatureRecoveryOffset = 0x2;  // the member is being rebuilt
    static constexpr uint32_t kFeatureReshapeActive = 0x4;
    static constexpr uint32_t kFeatureBadBlocks = 0x8;
    static constexpr uint32_t kFeatureReplacement = 0x10;
    static constexpr uint32_t kFeatureReshapeBackwards = 0x20;
    static constexpr uint32_t kFeatureNewOffset = 0x40;
    static constexpr uint32_t kFeatureRecoveryBitmap = 0x80;
    static constexpr uint32_t kFeatureClustered = 0x100;
    static constexpr uint32_t kFeatureJournal = 0x200;
    static constexpr uint32_t kFeaturePpl = 0x400;
    static constexpr uint32_t kFeatureMultiplePpls = 0x800;
    static constexpr uint32_t kFeatureRaid0Layout = 0x1000;
    // Features a member may carry and still be read: everything known except
    // a reshape in progress, during which part of the array lies in the old
    // geometry and part in the new one.
    static constexpr uint32_t kAcceptedFeatures =
        kFeatureBitmapOffset | kFeatureRecoveryOffset | kFeatureBadBlocks | kFeatureReplacement |
        kFeatureRecoveryBitmap | kFeatureClustered | kFeatureJournal | kFeaturePpl |
        kFeatureMultiplePpls | kFeatureRaid0Layout;

    bool IsSameArray(const MDSuperWrapper& other) const override;
    bool SameArray1(const MDSuper1Wrapper& image) const override;
    uint32_t ImageSize() const override { return kFixedBytes; }
    std::unique_ptr<MDSuperWrapper> Clone() const override;
    uint64_t DataSize() const override;
    MDUuid ArrayUuid() const override;
    int32_t Level() const override;
    uint32_t RaidDisks() const override;
    uint32_t Role() const override;
    uint32_t Layout() const override;
    uint32_t MemberState() const override;
    uint32_t MemberNumber() const override;
    uint64_t ChunkSize() const override;
    void MarkFaulty(uint32_t member_number) override;
    void Serialize(uint8_t* block) const override;
    void Build(const MDArrayDescription& array) override;
    void SetMember(const MDMemberDescription& member) override;
    uint64_t DataOffset() const override;
    uint64_t UsedSize() const override;
    uint64_t EventCount() const override;

    uint32_t FeatureMap() const;
    uint32_t RolesCount() const;
    uint64_t SuperOffset() const;
    std::string Name() const;

    // The published 1.x checksum over the fixed fields and the roles table.
    static uint32_t Checksum(const uint8_t* block);

protected:
    bool Valid(const uint8_t* block) const override;
    bool Fits(const uint8_t* block, uint64_t member_sectors, uint64_t super_sector) const override;

private:
    void SetRole(uint32_t number, const MDMemberDescription& member);
};

}  // namespace Fdisk::MD
