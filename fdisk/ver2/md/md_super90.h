// The version-0.90 superblock: 4096 bytes in the last complete 64 KiB block
// of the member, 32-bit little-endian words, with a descriptor per disk of
// the array and one for the member itself.
#pragma once

#include "fdisk/ver2/md/md_super.h"

namespace Fdisk::MD {

class MDSuper90Wrapper : public MDSuperWrapper {
public:
    // Byte offsets of the fields this system reads or builds.
    static constexpr uint32_t kOffMagic = 0;
    static constexpr uint32_t kOffMajor = 4;
    static constexpr uint32_t kOffMinor = 8;
    static constexpr uint32_t kOffPatch = 12;
    static constexpr uint32_t kOffUuid0 = 20;
    static constexpr uint32_t kOffCtime = 24;
    static constexpr uint32_t kOffLevel = 28;
    static constexpr uint32_t kOffSize = 32;  // KiB
    static constexpr uint32_t kOffNrDisks = 36;
    static constexpr uint32_t kOffRaidDisks = 40;
    static constexpr uint32_t kOffMdMinor = 44;
    static constexpr uint32_t kOffUuid1 = 52;
    static constexpr uint32_t kOffUuid2 = 56;
    static constexpr uint32_t kOffUuid3 = 60;
    static constexpr uint32_t kOffUtime = 128;
    static constexpr uint32_t kOffState = 132;
    static constexpr uint32_t kOffActiveDisks = 136;
    static constexpr uint32_t kOffWorkingDisks = 140;
    static constexpr uint32_t kOffFailedDisks = 144;
    static constexpr uint32_t kOffSpareDisks = 148;
    static constexpr uint32_t kOffChecksum = 152;
    static constexpr uint32_t kOffEventsLo = 156;
    static constexpr uint32_t kOffEventsHi = 160;
    static constexpr uint32_t kOffLayout = 256;
    static constexpr uint32_t kOffChunkSize = 260;  // bytes
    static constexpr uint32_t kOffDisks = 512;
    static constexpr uint32_t kOffThisDisk = 3968;
    // A disk descriptor: 32 words, of which five are used.
    static constexpr uint32_t kDescBytes = 128;
    static constexpr uint32_t kDescNumber = 0;
    static constexpr uint32_t kDescMajor = 4;
    static constexpr uint32_t kDescMinor = 8;
    static constexpr uint32_t kDescRole = 12;
    static constexpr uint32_t kDescState = 16;
    static constexpr uint32_t kDisks = 27;
    static constexpr uint32_t kMinorVersion = 90;

    bool IsSameArray(const MDSuperWrapper& other) const override;
    bool SameArray90(const MDSuper90Wrapper& image) const override;
    uint32_t ImageSize() const override { return kBlockBytes; }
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
    uint64_t DataOffset() const override { return 0; }
    uint64_t UsedSize() const override { return DataSize(); }
    uint64_t EventCount() const override;

    // The published 0.90 sum: 32-bit words added with the carry folded back;
    // what the writer stores.
    static uint32_t WordSum(const uint8_t* block);
    // Ones'-complement sum of the 16-bit words with the checksum word taken
    // as 0.
    static uint16_t HalfWordSum(const uint8_t* block);
    // Folds a stored or computed sum to 16 bits for comparison.
    static uint16_t Fold(uint32_t v);

protected:
    bool Valid(const uint8_t* block) const override;
    bool Fits(const uint8_t* block, uint64_t member_sectors, uint64_t super_sector) const override;

private:
    void WriteDescriptor(uint32_t offset, const MDMemberDescription& member);
    void RecountDisks();
};

}  // namespace Fdisk::MD
